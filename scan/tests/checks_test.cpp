// The hardening verdicts and the checksum, on crafted images.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/checksum.h"
#include "image/format/windows_names.h"
#include "scan/checks/checks.h"
#include "scan/record/record.h"
#include "testkit/capture.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// Bits of the optional header's DllCharacteristics. The cases combine them, as in DYNAMIC_BASE |
// GUARD_CF, which is 0x4040.
constexpr std::uint16_t DYNAMIC_BASE = 0x40, HIGH_ENTROPY_VA = 0x20, NX_COMPAT = 0x100, NO_SEH = 0x400,
                        GUARD_CF = 0x4000, FORCE_INTEGRITY = 0x80, APPCONTAINER = 0x1000;

// Sets entries by their index, which must be below 16, and keeps the others, so helpers can be
// applied one after another. Of two pairs with the same index, the later one stands.
TestImage with_directories(TestImage t, std::vector<std::pair<unsigned, IMAGE_DATA_DIRECTORY>> entries) {
    t.data_directories.resize(16);
    for (const auto& [index, entry] : entries) t.data_directories[index] = entry;
    return t;
}

// An image with .rdata holding a load configuration of `size` bytes.
TestImage with_load_config(TestImage t, std::uint32_t size, std::uint64_t se_table, std::uint64_t se_count,
                           std::uint32_t guard_flags, std::uint32_t rva = 0x2010) {
    // Adds .rdata as the second section and raises the count to match. The helper expects an image
    // with one section.
    t.file_header.NumberOfSections = 2;
    t.sections.push_back(rdata_section());
    const Layout layout = t.pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    // .rdata lies at RVA 0x2000 and file offset 0x400, so RVA 0x2010 becomes offset 0x410. The
    // same sum for RVA 0x9000 puts the bytes where no section maps them, which one of the cases
    // wants.
    t.blobs.push_back({0x400 + (rva - 0x2000), load_config_bytes(layout, size, se_table, se_count, guard_flags)});
    // Entry 10 is LOAD_CONFIG. Its Size is the same as the structure's here; later tests make the
    // two differ.
    return with_directories(t, {{10, {rva, size}}});
}

// An image whose load configuration has what strict CFG asks: a check
// function, a function table of 12 entries, and `guard_flags`.
TestImage with_cfg(TestImage t, std::uint32_t size, std::uint32_t guard_flags, bool check_function = true,
                   bool function_table = true) {
    t.file_header.NumberOfSections = 2;
    t.sections.push_back(rdata_section());
    const Layout layout = t.pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    // Pointers in a load configuration are virtual addresses, not RVAs, so ImageBase is added:
    // with 0x140000000, RVA 0x2200 is stored as 0x140002200.
    const std::uint64_t base = t.pe32_plus ? t.optional64.ImageBase : t.optional32.ImageBase;
    // Either pointer can be left zero to show that the check misses it. The count of 12 stays, so
    // a function table that is missing still claims entries.
    t.blobs.push_back({0x410, load_config_bytes(layout, size,
                                                {{LC_GuardCFCheckFunctionPointer, check_function ? base + 0x2200 : 0},
                                                 {LC_GuardCFFunctionTable, function_table ? base + 0x2210 : 0},
                                                 {LC_GuardCFFunctionCount, 12},
                                                 {LC_GuardFlags, guard_flags}})});
    return with_directories(t, {{10, {0x2010, size}}});
}

// An image whose load configuration's SecurityCookie is `cookie_address`,
// and whose .rdata holds `cookie` at RVA 0x2300 (file offset 0x700).
TestImage with_cookie(TestImage t, std::uint64_t cookie_address, std::uint64_t cookie, std::uint32_t size = 0) {
    // The address and the value are separate arguments: the value is written at RVA 0x2300
    // wherever `cookie_address` points. A case can thus aim the pointer at a place that holds no
    // cookie, or at none that can be read.
    t.file_header.NumberOfSections = 2;
    t.sections.push_back(rdata_section());
    const Layout layout = t.pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    // 0 asks for a size that takes in SecurityCookie in either layout. A case passes a smaller one
    // to end the structure before that field.
    if (size == 0) size = t.pe32_plus ? 160 : 92;
    t.blobs.push_back({0x410, load_config_bytes(layout, size, {{LC_SecurityCookie, cookie_address}})});
    std::vector<std::uint8_t> value;
    // Little-endian, in the width of the image's pointers: 0x1234 becomes 34 12 and then six zeros
    // in PE32+, or two in PE32.
    for (int i = 0; i < (t.pe32_plus ? 8 : 4); ++i) value.push_back(static_cast<std::uint8_t>(cookie >> (8 * i)));
    t.blobs.push_back({0x700, value});
    return with_directories(t, {{10, {0x2010, size}}});
}

// A .NET image: a COR20 header at RVA 0x4000 whose Flags are `flags`.
TestImage with_cor20(TestImage t, std::uint32_t flags) {
    // Fills in what the header needs: its own size of 72 at offset 0, the runtime version 2.5 at
    // offsets 4 and 6, and Flags at 16. The rest stays zero, so it describes no metadata.
    std::vector<std::uint8_t> cor20(72, 0);
    cor20[0] = 72;
    cor20[4] = 2;
    cor20[6] = 5;
    for (int i = 0; i < 4; ++i) cor20[16 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
    // Entry 14 is COM_DESCRIPTOR, which is what makes the image a .NET one. Bit 1 of `flags` marks
    // it as IL-only.
    add_data_section(&t, 0x74656E2E, 0x4000, 0x800, 14, 72, cor20);  // ".net"
    return t;
}

// An image with an EX_DLLCHARACTERISTICS debug entry holding `bits`.
TestImage with_ex_dll(TestImage t, std::uint32_t bits) {
    // The entry's data is the four bytes of `bits` in little-endian order, and 20 is the debug
    // type of EX_DLLCHARACTERISTICS. Bit 1 is CET_COMPAT.
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    add_debug_directory(&t, {debug_entry(20, data)});
    return t;
}

// An image whose second section ("extra") has `characteristics`, and the
// sizes given.
TestImage with_section(TestImage t, std::uint32_t characteristics, std::uint32_t virtual_size = 0x100,
                       std::uint32_t raw_size = 0x200) {
    IMAGE_SECTION_HEADER s{};
    // The characters are stored from the low byte up, so the value reads backwards: 0x65 is "e",
    // the first letter.
    s.Name = 0x6172747865;  // "extra"
    s.VirtualSize = virtual_size;
    s.VirtualAddress = 0x2000;
    s.SizeOfRawData = raw_size;
    // A section without bytes in the file has no place in it either, so its pointer is 0.
    s.PointerToRawData = raw_size == 0 ? 0 : 0x400;
    s.Characteristics = characteristics;
    // Sets the count and does not add to it. A case that calls this more than once has to correct
    // the count itself.
    t.file_header.NumberOfSections = 2;
    t.sections.push_back(s);
    return t;
}

// Replaces the whole field, so the default image's own flags are gone and x64_with(0) has none
// set.
TestImage x64_with(std::uint16_t dll) {
    TestImage t = x64_test_image();
    t.optional64.DllCharacteristics = dll;
    return t;
}

// The same for PE32, whose optional header is a separate member of the test image.
TestImage x86_with(std::uint16_t dll) {
    TestImage t = x86_test_image();
    t.optional32.DllCharacteristics = dll;
    return t;
}

// One verdict to check. This Case and the anomaly tests' own are in unnamed namespaces of two
// source files, so they do not clash.
struct Case {
    const char* name;
    // Held by value: the image is built when the table is, and later changes to the image it came
    // from do not reach it.
    TestImage image;
    Check check;
    Verdict verdict;
    const char* reason;  // a part of the reason
};

// Scans a crafted image for each row and looks at one check. The images that need several steps
// are made first, by name; shorter ones are made in the table itself.
TEST(Hardening, EveryVerdictAndItsTraps) {
    // 0x40 bytes, which the ASLR reason reports as "64 bytes of relocations".
    const IMAGE_DATA_DIRECTORY relocs{0x5000, 0x40};
    TestImage stripped = with_directories(x64_with(DYNAMIC_BASE), {{5, relocs}});
    // 0x0001 is RELOCS_STRIPPED. The image also has DYNAMIC_BASE and a filled relocation entry, so
    // this flag alone has to turn the verdict.
    stripped.file_header.Characteristics |= 0x0001;
    const std::uint16_t cf = DYNAMIC_BASE | GUARD_CF;
    // Taken from the default images, so that the addresses made from them stay right if those
    // images change. The reasons quote such addresses in full, though: 0x140002300 is this base
    // plus 0x2300.
    const std::uint64_t x64_base = x64_test_image().optional64.ImageBase;
    const std::uint64_t x86_base = x86_test_image().optional32.ImageBase;
    // This image and the next differ in LARGE_ADDRESS_AWARE (0x0020) alone. The bit is cleared
    // here and set there explicitly, so neither depends on what the default image has.
    TestImage no_laa = with_directories(x64_with(DYNAMIC_BASE | HIGH_ENTROPY_VA), {{5, relocs}});
    no_laa.file_header.Characteristics &= static_cast<std::uint16_t>(~0x0020);
    TestImage laa = with_directories(x64_with(DYNAMIC_BASE | HIGH_ENTROPY_VA), {{5, relocs}});
    laa.file_header.Characteristics |= 0x0020;
    // Three bases around the limit. 0x100000000 is 4 GiB exactly and counts as above; 0xFFFF0000
    // is the last multiple of 64 KiB below it, the step in which image bases go.
    TestImage low_base = x64_test_image();
    low_base.optional64.ImageBase = 0x400000;
    TestImage base_at_4gib = x64_test_image();
    base_at_4gib.optional64.ImageBase = 0x100000000;
    TestImage base_below_4gib = x64_test_image();
    base_below_4gib.optional64.ImageBase = 0xFFFF0000;
    // IA64's pages are 8 KiB.
    TestImage ia64 = x64_test_image();
    // Keeps the default SectionAlignment of 0x1000, which is enough for x64 and too small for this
    // machine. The copy below raises it to a full page.
    ia64.file_header.Machine = PE_MACHINE_IA64;
    TestImage ia64_8k = ia64;
    ia64_8k.optional64.SectionAlignment = 0x2000;
    // CET_COMPAT is set, and the verdict is still "not applicable": the check has to look at the
    // machine before the bit.
    TestImage arm64 = with_ex_dll(x64_test_image(), 1);
    arm64.file_header.Machine = 0xAA64;
    TestImage imports_in_text = x64_test_image();
    imports_in_text.data_directories.resize(16);
    imports_in_text.data_directories[1] = {0x1000, 0x28};  // the .text section's RVA
    // GuardFlags 0x10500 holds both bits that the CFG check asks for, CF_INSTRUMENTED (0x100) and
    // CF_FUNCTION_TABLE_PRESENT (0x400). The cases with 0x400 or 0x100 alone each lack one of
    // them, and the reason names that one. The case with everything missing pins the order in
    // which the reasons are joined.
    const Case cases[] = {
        {"ASLR", with_directories(x64_with(DYNAMIC_BASE), {{5, relocs}}), CHECK_ASLR, VERDICT_TRUE, "64 bytes of relocations"},
        {"DYNAMIC_BASE without relocations", x64_with(DYNAMIC_BASE), CHECK_ASLR, VERDICT_FALSE, "BASERELOC entry is empty"},
        {"DYNAMIC_BASE with RELOCS_STRIPPED", stripped, CHECK_ASLR, VERDICT_FALSE, "RELOCS_STRIPPED"},
        {"no DYNAMIC_BASE", x64_with(0), CHECK_ASLR, VERDICT_FALSE, "DYNAMIC_BASE is not set"},
        {"high entropy", laa, CHECK_HIGH_ENTROPY_VA, VERDICT_TRUE, "LARGE_ADDRESS_AWARE are set"},
        {"high entropy without LARGE_ADDRESS_AWARE", no_laa, CHECK_HIGH_ENTROPY_VA, VERDICT_FALSE,
         "not set: LARGE_ADDRESS_AWARE"},
        {"high entropy without DYNAMIC_BASE", x64_with(HIGH_ENTROPY_VA), CHECK_HIGH_ENTROPY_VA, VERDICT_FALSE,
         "not set: DYNAMIC_BASE"},
        {"no high entropy", x64_with(0), CHECK_HIGH_ENTROPY_VA, VERDICT_FALSE, "not set: HIGH_ENTROPY_VA, DYNAMIC_BASE"},
        {"high entropy in PE32", x86_with(HIGH_ENTROPY_VA), CHECK_HIGH_ENTROPY_VA, VERDICT_NOT_APPLICABLE, "PE32"},
        {"ImageBase above 4 GiB", x64_test_image(), CHECK_IMAGE_BASE_ABOVE_4GB, VERDICT_TRUE, "0x140000000"},
        {"ImageBase below 4 GiB", low_base, CHECK_IMAGE_BASE_ABOVE_4GB, VERDICT_FALSE, "0x400000 is below 4 GiB"},
        {"ImageBase at 4 GiB", base_at_4gib, CHECK_IMAGE_BASE_ABOVE_4GB, VERDICT_TRUE,
         "0x100000000 is at or above 4 GiB"},
        {"ImageBase just below 4 GiB", base_below_4gib, CHECK_IMAGE_BASE_ABOVE_4GB, VERDICT_FALSE,
         "0xffff0000 is below 4 GiB"},
        {"ImageBase of PE32", x86_test_image(), CHECK_IMAGE_BASE_ABOVE_4GB, VERDICT_NOT_APPLICABLE, "PE32"},
        {"NX", x64_with(NX_COMPAT), CHECK_NX, VERDICT_TRUE, "NX_COMPAT is set"},
        {"no NX", x64_with(0), CHECK_NX, VERDICT_FALSE, "NX_COMPAT is not set"},
        {"CFG", with_cfg(x64_with(cf), 160, 0x10500), CHECK_CFG, VERDICT_TRUE, "a function table of 12 entries"},
        {"GUARD_CF without instrumented code", with_cfg(x64_with(cf), 160, 0x400), CHECK_CFG, VERDICT_FALSE,
         "lack CF_INSTRUMENTED"},
        {"GUARD_CF without a function table flag", with_cfg(x64_with(cf), 160, 0x100), CHECK_CFG, VERDICT_FALSE,
         "lack CF_FUNCTION_TABLE_PRESENT"},
        {"GUARD_CF without a check function", with_cfg(x64_with(cf), 160, 0x10500, false), CHECK_CFG, VERDICT_FALSE,
         "GuardCFCheckFunctionPointer is zero"},
        {"GUARD_CF without a function table", with_cfg(x64_with(cf), 160, 0x10500, true, false), CHECK_CFG,
         VERDICT_FALSE, "GuardCFFunctionTable is zero"},
        {"GUARD_CF with nothing behind it", with_cfg(x64_with(cf), 160, 0, false, false), CHECK_CFG, VERDICT_FALSE,
         "GuardCFCheckFunctionPointer is zero, GuardCFFunctionTable is zero, GuardFlags lack CF_INSTRUMENTED, "
         "GuardFlags lack CF_FUNCTION_TABLE_PRESENT"},
        {"a load configuration smaller than GuardFlags", with_load_config(x64_with(cf), 144, 0, 0, 0x100), CHECK_CFG,
         VERDICT_FALSE, "ends before GuardFlags"},
        {"a load configuration cut short by the end of the file", [&] {
             // Starts from a structure of 160 bytes, then damages its own Size, the entry's Size
             // and the file's length, in that order.
             TestImage t = with_load_config(x64_with(cf), 160, 0, 0, 0x100);
             // The load configuration is the last blob that the helper adds, and its first four
             // bytes are its Size. Another blob added after it would make this write to the wrong
             // one.
             for (int i = 0; i < 4; ++i) t.blobs.back().bytes[i] = 0xFF;  // Size 0xFFFFFFFF
             t.data_directories[10].Size = 0xFFFFFFFF;
             // 0x60 is the 96 in the expected reason. GuardFlags lies at offset 144 in PE32+, so
             // it is cut off even though the claimed Size would cover it.
             t.total_size = 0x410 + 0x60;  // the file ends 0x60 bytes into it, before GuardFlags
             return t;
         }(), CHECK_CFG, VERDICT_FALSE, "cut short: 96 of its 4294967295 bytes lie in the file"},
        {"a load configuration in no section", with_load_config(x64_with(cf), 160, 0, 0, 0x100, 0x9000), CHECK_CFG,
         VERDICT_FALSE, "is in no section"},
        {"GUARD_CF without a load configuration", x64_with(cf), CHECK_CFG, VERDICT_FALSE, "no LOAD_CONFIG"},
        {"no GUARD_CF", x64_with(0), CHECK_CFG, VERDICT_FALSE, "GUARD_CF is not set"},
        {"CFG in PE32", with_cfg(x86_with(cf), 92, 0x10500), CHECK_CFG, VERDICT_TRUE, "GuardFlags 0x10500"},
        {"CFG of an IL-only image", with_cor20(x64_with(0), 1), CHECK_CFG, VERDICT_NOT_APPLICABLE, "IL-only"},
        {"CFG of a mixed .NET image", with_cor20(x64_with(0), 0), CHECK_CFG, VERDICT_FALSE, "GUARD_CF is not set"},
        {"SafeSEH table", with_load_config(x86_with(0), 72, 0x402000, 7, 0), CHECK_SAFE_SEH, VERDICT_TRUE, "7 handlers"},
        {"NO_SEH", x86_with(NO_SEH), CHECK_SAFE_SEH, VERDICT_TRUE, "no SEH handlers"},
        {"SEH without a table", with_load_config(x86_with(0), 64, 0, 0, 0), CHECK_SAFE_SEH, VERDICT_FALSE,
         "no SafeSEH handler table"},
        {"SafeSEH in PE32+", x64_with(0), CHECK_SAFE_SEH, VERDICT_NOT_APPLICABLE, "only x86"},
        {"SafeSEH of an IL-only image", with_cor20(x86_with(0), 1), CHECK_SAFE_SEH, VERDICT_NOT_APPLICABLE, "IL-only"},
        {"a stack cookie", with_cookie(x64_test_image(), x64_base + 0x2300, DEFAULT_COOKIE_PE32_PLUS), CHECK_GS,
         VERDICT_TRUE, "SecurityCookie is 0x140002300"},
        {"a zero SecurityCookie", with_cookie(x64_test_image(), 0, 0), CHECK_GS, VERDICT_FALSE, "is zero"},
        {"a load configuration that ends before SecurityCookie", with_cookie(x64_test_image(), x64_base + 0x2300, 0, 88),
         CHECK_GS, VERDICT_FALSE, "ends before SecurityCookie"},
        {"no load configuration, no cookie", x64_test_image(), CHECK_GS, VERDICT_FALSE, "no load configuration"},
        {"the stack cookie of an IL-only image", with_cor20(x64_test_image(), 1), CHECK_GS, VERDICT_NOT_APPLICABLE,
         "IL-only"},
        {"the default cookie", with_cookie(x64_test_image(), x64_base + 0x2300, DEFAULT_COOKIE_PE32_PLUS),
         CHECK_GS_COOKIE_DEFAULT, VERDICT_TRUE, "the default 0x2b992ddfa232"},
        {"the default cookie of PE32", with_cookie(x86_test_image(), x86_base + 0x2300, DEFAULT_COOKIE_PE32),
         CHECK_GS_COOKIE_DEFAULT, VERDICT_TRUE, "the default 0xbb40e64e"},
        {"a cookie set in the file", with_cookie(x64_test_image(), x64_base + 0x2300, 0x1234),
         CHECK_GS_COOKIE_DEFAULT, VERDICT_FALSE, "holds 0x1234, not the default"},
        {"the PE32 default in PE32+", with_cookie(x64_test_image(), x64_base + 0x2300, DEFAULT_COOKIE_PE32),
         CHECK_GS_COOKIE_DEFAULT, VERDICT_FALSE, "holds 0xbb40e64e"},
        {"a cookie in no section", with_cookie(x64_test_image(), x64_base + 0x90000, DEFAULT_COOKIE_PE32_PLUS),
         CHECK_GS_COOKIE_DEFAULT, VERDICT_FALSE, "cannot be read: SecurityCookie's RVA 0x90000 is in no section"},
        {"a cookie below ImageBase", with_cookie(x64_test_image(), 0x1000, DEFAULT_COOKIE_PE32_PLUS),
         CHECK_GS_COOKIE_DEFAULT, VERDICT_FALSE, "lies below ImageBase"},
        {"a cookie past the end of the file", [&] {
             // RVA 0x23FC is file offset 0x7FC, and the eight bytes from there would run to 0x804.
             // The value that the helper wrote at 0x700 plays no part.
             TestImage t = with_cookie(x64_test_image(), x64_base + 0x23FC, DEFAULT_COOKIE_PE32_PLUS);
             t.total_size = 0x7FE;  // cuts the section's raw data at the cookie's third byte
             return t;
         }(), CHECK_GS_COOKIE_DEFAULT, VERDICT_FALSE, "cannot be read"},
        {"no cookie, no verdict on it", x64_test_image(), CHECK_GS_COOKIE_DEFAULT, VERDICT_NOT_APPLICABLE,
         "no stack cookie"},
        {"CET", with_ex_dll(x64_test_image(), 1), CHECK_CET_COMPAT, VERDICT_TRUE, "holds CET_COMPAT"},
        {"an EX_DLLCHARACTERISTICS entry without CET", with_ex_dll(x64_test_image(), 0x40), CHECK_CET_COMPAT,
         VERDICT_FALSE, "0x40 lacks CET_COMPAT"},
        {"no EX_DLLCHARACTERISTICS entry", x64_test_image(), CHECK_CET_COMPAT, VERDICT_FALSE,
         "no EX_DLLCHARACTERISTICS"},
        {"CET on ARM64", arm64, CHECK_CET_COMPAT, VERDICT_NOT_APPLICABLE, "x86 and x64 code only"},
        {"CET of an IL-only image", with_cor20(x64_test_image(), 1), CHECK_CET_COMPAT, VERDICT_NOT_APPLICABLE,
         "IL-only"},
        {"a writable and executable section", with_section(x64_test_image(), 0xE0000020),
         CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS, VERDICT_FALSE, "writable and executable: extra"},
        {"an empty writable and executable section", with_section(x64_test_image(), 0xE0000020, 0, 0),
         CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS, VERDICT_TRUE, "an empty one that is maps nothing"},
        {"a writable and executable section of zeros only", with_section(x64_test_image(), 0xE0000080, 0x1000, 0),
         CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS, VERDICT_FALSE, "writable and executable: extra"},
        {"eleven writable and executable sections", [] {
             // The eleven sections share one address and one name, as this check looks at their
             // flags. Eight names are listed and the rest are counted: 11 - 8 = 3.
             TestImage t = x64_test_image();
             for (int i = 0; i < 11; ++i) t = with_section(t, 0xE0000020);
             // 11 sections and .text. It has to come after the loop, because with_section sets the
             // count back to 2.
             t.file_header.NumberOfSections = 12;
             return t;
         }(), CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS, VERDICT_FALSE,
         "extra, extra, extra, extra, extra, extra, extra, extra and 3 more"},
        {"no writable and executable section", with_section(x64_test_image(), 0xC0000040),
         CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS, VERDICT_TRUE, "no section is writable and executable"},
        {"a shared writable section", with_section(x64_test_image(), 0xD0000040), CHECK_NO_SHARED_WRITABLE_SECTIONS,
         VERDICT_FALSE, "shared and writable: extra"},
        {"a shared section that is not writable", with_section(x64_test_image(), 0x50000040),
         CHECK_NO_SHARED_WRITABLE_SECTIONS, VERDICT_TRUE, "no section is shared and writable"},
        {"page alignment", x64_test_image(), CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE, VERDICT_TRUE, "0x1000 is at least"},
        {"alignment below a page", [] {
             // A lambda, called on the spot, makes an image that no helper covers. It captures
             // nothing, since it starts from the default image.
             TestImage t = x64_test_image();
             t.optional64.SectionAlignment = 0x200;
             return t;
         }(), CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE, VERDICT_FALSE, "0x200 is below the page of 0x1000"},
        {"IA64 with 4 KiB alignment", ia64, CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE, VERDICT_FALSE,
         "0x1000 is below the page of 0x2000"},
        {"IA64 with 8 KiB alignment", ia64_8k, CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE, VERDICT_TRUE,
         "0x2000 is at least the page of 0x2000"},
        {"imports in a data section", [] {
             // The function changes the image through a pointer, so it cannot be used inside the
             // row as the helpers that return a copy can.
             TestImage t = x64_test_image();
             add_import_directory(&t, {{"KERNEL32.dll", {"ExitProcess"}}});
             return t;
         }(), CHECK_IMPORTS_NOT_EXECUTABLE, VERDICT_TRUE, "which is not executable"},
        {"imports in the code", imports_in_text, CHECK_IMPORTS_NOT_EXECUTABLE, VERDICT_FALSE, "which is executable"},
        {"no imports", x64_test_image(), CHECK_IMPORTS_NOT_EXECUTABLE, VERDICT_NOT_APPLICABLE, "no IMPORT"},
        {"isolation", x64_with(0), CHECK_ISOLATION, VERDICT_TRUE, "NO_ISOLATION is not set"},
        {"NO_ISOLATION", x64_with(0x200), CHECK_ISOLATION, VERDICT_FALSE, "NO_ISOLATION is set"},
        {"FORCE_INTEGRITY", x64_with(FORCE_INTEGRITY), CHECK_FORCE_INTEGRITY, VERDICT_TRUE, "is set"},
        {"APPCONTAINER", x64_with(APPCONTAINER), CHECK_APPCONTAINER, VERDICT_TRUE, "is set"},
        {"no APPCONTAINER", x64_with(0), CHECK_APPCONTAINER, VERDICT_FALSE, "is not set"},
        {"signed", [] {
             // The address in entry 4, SECURITY, is a file offset and not an RVA. The table runs
             // from 0x400 to 0x500, the very end of the file, which still counts as inside.
             TestImage t = with_directories(x64_test_image(), {{4, {0x400, 0x100}}});
             t.total_size = 0x500;
             return t;
         }(), CHECK_SIGNED, VERDICT_TRUE, "not verified"},
        {"a certificate table past the end", with_directories(x64_test_image(), {{4, {0x400, 0x100}}}), CHECK_SIGNED,
         VERDICT_FALSE, "outside the file"},
        {"a certificate table one byte past the end", [] {
             // One byte more than in the case above: the table now ends at 0x501 in a file of
             // 0x500 bytes.
             TestImage t = with_directories(x64_test_image(), {{4, {0x400, 0x101}}});
             t.total_size = 0x500;
             return t;
         }(), CHECK_SIGNED, VERDICT_FALSE, "outside the file"},
        {"unsigned", x64_test_image(), CHECK_SIGNED, VERDICT_FALSE, "a file signed in a catalog shows as unsigned"},
        {"managed", with_directories(x64_test_image(), {{14, {0x2008, 0x48}}}), CHECK_MANAGED, VERDICT_TRUE, ".NET"},
        {"native", x64_test_image(), CHECK_MANAGED, VERDICT_FALSE, "no COM_DESCRIPTOR"},
    };
    // A failed verdict or reason does not stop the loop, so one run shows all the rows that are
    // wrong; an image that does not scan ends it. The reason is checked too, as a verdict can be
    // right for the wrong cause.
    for (const Case& c : cases) {
        const ScanRecord r = scanned(c.image);
        ASSERT_EQ(r.status, STATUS_OK) << c.name;
        EXPECT_EQ(r.checks[c.check].verdict, c.verdict) << c.name << ": " << r.checks[c.check].reason;
        EXPECT_NE(r.checks[c.check].reason.find(c.reason), std::string::npos) << c.name << ": " << r.checks[c.check].reason;
    }
}

// A LOAD_CONFIG entry may claim any size; what is read of it is bounded by
// LOAD_CONFIG_READ_LIMIT wherever the section and the file would allow
// more, and the fields it holds are read all the same, from memory and
// through the file's header window alike.
TEST(Hardening, ALoadConfigurationEntryOfAnySizeIsReadNoFurtherThanTheLimit) {
    // The claimed sizes run from the true one, over the limit and one past it, to the largest that
    // the field can hold.
    for (const std::uint64_t claimed : {std::uint64_t{160}, LOAD_CONFIG_READ_LIMIT, LOAD_CONFIG_READ_LIMIT + 1,
                                        std::uint64_t{13000}, std::uint64_t{0xFFFFFFFF}}) {
        // The structure's own Size stays 160 throughout. Just the directory entry's Size changes,
        // below.
        TestImage t = with_cfg(x64_with(DYNAMIC_BASE | GUARD_CF), 160, 0x10500);
        // Without this room the section's raw data or the end of the file would cut the read
        // first, and the limit would not be what is tested.
        t.sections.back().SizeOfRawData = 0x8000;  // room in the section and the file for all of 13000 bytes
        t.sections.back().VirtualSize = 0x8000;
        // 0x400 is where .rdata starts in the file, so the file ends exactly with the section's
        // raw data.
        t.total_size = 0x400 + 0x8000;
        t.data_directories[10].Size = static_cast<std::uint32_t>(claimed);
        const ScanRecord r = scanned(t);
        std::uint64_t offset = 0, available = 0;
        std::string why;
        // Asserted because the offset and the size checked next mean nothing if the place was not
        // found.
        ASSERT_TRUE(locate_load_config(r, &offset, &available, &why)) << claimed << ": " << why;
        // RVA 0x2010 less the section's 0x2000, plus its file offset 0x400.
        EXPECT_EQ(offset, 0x410u) << claimed;
        // The same for a claim of 160 as for one of 0xFFFFFFFF: what is available depends on the
        // section, the file and the limit, not on the entry.
        EXPECT_EQ(available, LOAD_CONFIG_READ_LIMIT) << claimed;
        // The structure's own Size says how much is read, not the entry's.
        EXPECT_EQ(r.load_config.bytes_read, 160u) << claimed;
        // The claim itself is kept in the record as it stands, even where it cannot be true.
        EXPECT_EQ(r.load_config.directory_size, claimed) << claimed;
        EXPECT_EQ(r.checks[CHECK_CFG].verdict, VERDICT_TRUE) << claimed << ": " << r.checks[CHECK_CFG].reason;

        // The same image once more through a file, since scan_file gets at the bytes in a
        // different way from a scan of memory. The file is written anew in each round.
        const std::string path = scratch_dir() + "/load_config.exe";
        ASSERT_TRUE(write_file(path, build_image(t)));
        HeaderWindow window{};
        ScanRecord from_file{};
        scan_file(path, &window, &from_file);
        EXPECT_EQ(from_file.checks[CHECK_CFG].verdict, VERDICT_TRUE) << claimed << ": " << from_file.checks[CHECK_CFG].reason;
        EXPECT_EQ(from_file.load_config.size, 160u) << claimed;
    }
}

// As the linker writes an x86 image: the LOAD_CONFIG entry's Size is 64
// whatever the structure holds, and the structure's own Size (72 with the
// SafeSEH fields, 92 with the guard fields, 192 in newer toolsets) says how
// far it reaches. It is read that far, cut only at its section's raw data,
// the file and the read limit, from memory and from the file alike.
TEST(Hardening, AnX86LoadConfigurationIsReadByItsOwnSizeNotTheEntrys) {
    // The structure has to reach this far for the CFG check to see its flags. It is an end and not
    // a start, so a read of exactly 92 bytes is enough.
    const std::uint64_t guard_flags_end = 92;  // GuardFlags ends there in PE32
    // What the linker writes, and what the scan should make of it.
    struct LinkerCase {
        std::uint32_t size;          // the structure's own Size
        std::uint32_t rva;           // where it lies in .rdata (RVA 0x2000, 0x400 bytes of raw data)
        // The smallest of the structure's Size, the raw data left in the section after `rva`, and
        // the read limit.
        std::uint64_t bytes_read;
        // Whether the read takes in SEHandlerCount, which ends at offset 72 in PE32.
        bool safe_seh;
    };
    // The last three rows are cut by the end of the raw data at RVA 0x2400. 80 bytes still hold
    // the SafeSEH fields but not GuardFlags; 68 end just before SEHandlerCount; and from 0x2010
    // there are 0x3F0 bytes left, whatever the Size says.
    const LinkerCase cases[] = {
        {72, 0x2010, 72, true},
        {92, 0x2010, 92, true},
        {192, 0x2010, 192, true},
        {192, 0x2400 - 80, 80, true},     // the raw data ends 80 bytes into it: past SEHandlerCount
        {192, 0x2400 - 68, 68, false},    // ... 68 bytes into it: before SEHandlerCount
        {0xFFFFFFFF, 0x2010, 0x3F0, true},  // a Size past the raw data's end
    };
    for (const LinkerCase& c : cases) {
        // Adds the row's numbers to the messages of failures in this round, so the expectations
        // below need not repeat them.
        SCOPED_TRACE("Size " + std::to_string(c.size) + " at " + hex_text(c.rva));
        TestImage t = x86_with(DYNAMIC_BASE | GUARD_CF);
        t.file_header.NumberOfSections = 2;
        t.sections.push_back(rdata_section());
        // The full structure of 192 bytes in each round, with its fields filled in. What the scan
        // finds thus depends on how far it reads, not on what is there.
        std::vector<std::uint8_t> bytes =
            load_config_bytes(LAYOUT_PE32, 192,
                              {{LC_SEHandlerTable, 0x402200}, {LC_SEHandlerCount, 7}, {LC_GuardFlags, 0x10500},
                               {LC_GuardCFCheckFunctionPointer, 0x402300}, {LC_GuardCFFunctionTable, 0x402310}});
        // Overwrites the structure's own Size, its first four bytes, with the row's. The fields
        // past that Size stay in place and must be ignored.
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(c.size >> (8 * i));
        // Trims the structure to what the section's raw data can hold, so that the blob does not
        // make the file longer. At 0x2010 there is room for 1008 bytes and nothing is cut; at
        // 0x2400 - 80 it is cut to 80.
        bytes.resize(std::min<std::uint64_t>(bytes.size(), 0x2400 - c.rva));
        t.blobs.push_back({0x400 + (c.rva - 0x2000), bytes});
        // An entry Size of 64 ends just before SEHandlerTable. A scan that went by it would miss
        // the handler table and the guard fields in each of the rows.
        t = with_directories(t, {{10, {c.rva, 64}}});
        const std::string path = scratch_dir() + "/linker.exe";
        ASSERT_TRUE(write_file(path, build_image(t)));
        HeaderWindow window{};
        ScanRecord from_file{};
        scan_file(path, &window, &from_file);
        // The list holds copies of both records, one from memory and one from the file, and the
        // same expectations apply to both.
        for (const ScanRecord& r : {scanned(t), from_file}) {
            const LoadConfig& lc = r.load_config;
            // The other fields say nothing if the load configuration was not found, so the test
            // stops here and prints why.
            ASSERT_TRUE(lc.present) << lc.absent_because;
            EXPECT_EQ(lc.size, c.size);
            EXPECT_EQ(lc.directory_size, 64u);
            EXPECT_EQ(lc.bytes_read, c.bytes_read);
            // `covered` tells a field that was read from one that the structure does not reach.
            // The value alone cannot, as zero is possible in both cases.
            EXPECT_EQ(lc.covered[LC_SEHandlerCount], c.safe_seh);
            EXPECT_EQ(lc.covered[LC_GuardFlags], c.bytes_read >= guard_flags_end);
            // This field ends at offset 108 in PE32, so a structure of 92 bytes has GuardFlags and
            // still lacks it.
            EXPECT_EQ(lc.covered[LC_GuardAddressTakenIatEntryTable], c.bytes_read >= 108);
            // With the count out of reach the handler table does not count, although the bytes
            // before the cut hold its address.
            EXPECT_EQ(r.checks[CHECK_SAFE_SEH].verdict, c.safe_seh ? VERDICT_TRUE : VERDICT_FALSE)
                << r.checks[CHECK_SAFE_SEH].reason;
            if (c.safe_seh) {
                EXPECT_NE(r.checks[CHECK_SAFE_SEH].reason.find("7 handlers"), std::string::npos);
            }
            // The image has GUARD_CF in its header in each row. The verdict therefore turns on
            // whether GuardFlags could be read: true for 92 bytes and more, false for 72, 80 and
            // 68.
            EXPECT_EQ(r.checks[CHECK_CFG].verdict, c.bytes_read >= guard_flags_end ? VERDICT_TRUE : VERDICT_FALSE)
                << r.checks[CHECK_CFG].reason;
        }
    }
}

// The checksum of bytes held whole, by the image library's own sum (whose
// own tests hold it to the plain one).
std::uint32_t whole_checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksum_offset) {
    // Feeds the bytes in one call, where the scan takes them in pieces, so the two agree only if
    // the joins between pieces are handled rightly. The state is given the CheckSum field's offset
    // so that the field is left out, and the length goes in at the end because it is part of a PE
    // checksum.
    ChecksumState state{0, 0, checksum_offset};
    checksum_add(&state, bytes.data(), bytes.size());
    return checksum_finish(state, bytes.size());
}

// The shapes change the file's length and the place of the CheckSum field, the two things that can
// go wrong when 16-bit words are summed in pieces.
TEST(Checksum, TheScanReadsTheWholeFileInPieces) {
    struct Shape {
        const char* name;
        std::uint32_t e_lfanew;
        // The length to cut or extend the file to.
        std::size_t size;  // 0: natural
    };
    // CheckSum starts 24 + 64 bytes after e_lfanew and is 4 bytes long. A file that ends at + 24 +
    // 66 holds half of the field, and one that ends at + 24 + 50 holds none of it. An odd e_lfanew
    // puts the field across the 16-bit words of the sum. The last shape is 3 MiB and 7 bytes, so
    // its end fills no whole word.
    const Shape shapes[] = {
        {"natural", 0x80, 0},
        {"odd size: the last byte stands alone", 0x80, 0x2001},
        {"e_lfanew not a multiple of 4", 0x82, 0},
        {"e_lfanew odd", 0x81, 0x1233},
        {"optional header cut short", 0x80, 0x80 + 24 + 50},
        {"cut inside the CheckSum field", 0x80, 0x80 + 24 + 66},
        {"larger than one piece of the whole-file read", 0x80, (1 << 20) * 3 + 7},
    };
    for (const Shape& shape : shapes) {
        TestImage t = x86_test_image();
        t.e_lfanew = shape.e_lfanew;
        t.total_size = shape.size;
        std::vector<std::uint8_t> bytes = build_image(t);
        // Scatters values over the part after the first section, so that a piece skipped or read
        // twice changes the sum. The step of 97 is odd, so they fall on even and odd offsets in
        // turn. Files of 0x400 bytes or less are left as they are.
        for (std::size_t i = 0x400; i < bytes.size(); i += 97) bytes[i] = static_cast<std::uint8_t>(i * 31);
        ScanRecord r{};
        // Called directly and not through `scanned`, because the bytes were changed after the
        // image was built.
        scan_memory(ByteView{bytes.data(), bytes.size()}, &r, ScanSettings{true});
        ASSERT_EQ(r.status, STATUS_OK) << shape.name;
        // A checksum that was not computed must not pass for one that is zero.
        ASSERT_TRUE(r.has_checksum) << shape.name;
        // The offset is worked out from e_lfanew, as the field moves with the headers. For 0x80 it
        // is 0xD8.
        EXPECT_EQ(r.checksum_computed, whole_checksum(bytes, shape.e_lfanew + 24 + 64)) << shape.name;
        // The same through a file and the header window.
        const std::string path = scratch_dir() + "/checksum.exe";
        ASSERT_TRUE(write_file(path, bytes));
        HeaderWindow window{};
        ScanRecord from_file{};
        scan_file(path, &window, &from_file, ScanSettings{true});
        // Compared with the result from memory, which was checked against the whole sum just
        // above.
        EXPECT_EQ(from_file.checksum_computed, r.checksum_computed) << shape.name;
    }
    // A stored checksum that is right, one that is not, and none.
    TestImage t = x86_test_image();
    // The CheckSum field is left out of the sum, so the value computed with 0 in it also holds for
    // the images below, which differ in that field alone.
    t.optional32.CheckSum = 0;
    const std::vector<std::uint8_t> bytes = build_image(t);
    const std::uint32_t right = whole_checksum(bytes, 0x80 + 24 + 64);
    // Right, off by one, and not set. The scan reports the stored and the computed value side by
    // side in the three cases; the computed one must not depend on the stored one.
    for (const std::uint32_t stored : {right, right + 1, 0u}) {
        t.optional32.CheckSum = stored;
        const ScanRecord r = scanned(t, ScanSettings{true});
        EXPECT_EQ(r.checksum_stored, stored);
        EXPECT_EQ(r.checksum_computed, right);
    }
}

}  // namespace
