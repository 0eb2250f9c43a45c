// The hardening verdicts and the checksum, on crafted images.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/pe_format.h"
#include "scan/checks.h"
#include "scan/record.h"
#include "testkit/capture.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

constexpr std::uint16_t DYNAMIC_BASE = 0x40, HIGH_ENTROPY_VA = 0x20, NX_COMPAT = 0x100, NO_SEH = 0x400,
                        GUARD_CF = 0x4000, FORCE_INTEGRITY = 0x80, APPCONTAINER = 0x1000;

// A second section, ".rdata" at RVA 0x2000, raw data at 0x400 to 0x800,
// where a load configuration can live.
IMAGE_SECTION_HEADER rdata() {
    IMAGE_SECTION_HEADER s{};
    s.Name = 0x61746164722E;
    s.VirtualSize = 0x400;
    s.VirtualAddress = 0x2000;
    s.SizeOfRawData = 0x400;
    s.PointerToRawData = 0x400;
    s.Characteristics = 0x40000040;
    return s;
}

TestImage with_directories(TestImage t, std::vector<std::pair<unsigned, IMAGE_DATA_DIRECTORY>> entries) {
    t.data_directories.resize(16);
    for (const auto& [index, entry] : entries) t.data_directories[index] = entry;
    return t;
}

// An image with .rdata holding a load configuration of `size` bytes.
TestImage with_load_config(TestImage t, std::uint32_t size, std::uint64_t se_table, std::uint64_t se_count,
                           std::uint32_t guard_flags, std::uint32_t rva = 0x2010) {
    t.file_header.NumberOfSections = 2;
    t.sections.push_back(rdata());
    const Layout layout = t.pe32_plus ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    t.blobs.push_back({0x400 + (rva - 0x2000), load_config_bytes(layout, size, se_table, se_count, guard_flags)});
    return with_directories(t, {{10, {rva, size}}});
}

TestImage x64_with(std::uint16_t dll) {
    TestImage t = x64_test_image();
    t.optional64.DllCharacteristics = dll;
    return t;
}

TestImage x86_with(std::uint16_t dll) {
    TestImage t = x86_test_image();
    t.optional32.DllCharacteristics = dll;
    return t;
}

struct Case {
    const char* name;
    TestImage image;
    Check check;
    Verdict verdict;
    const char* reason;  // a part of the reason
};

TEST(Hardening, EveryVerdictAndItsTraps) {
    const IMAGE_DATA_DIRECTORY relocs{0x5000, 0x40};
    TestImage stripped = with_directories(x64_with(DYNAMIC_BASE), {{5, relocs}});
    stripped.file_header.Characteristics |= 0x0001;
    const std::uint16_t cf = DYNAMIC_BASE | GUARD_CF;
    const Case cases[] = {
        {"ASLR", with_directories(x64_with(DYNAMIC_BASE), {{5, relocs}}), CHECK_ASLR, VERDICT_TRUE, "64 bytes of relocations"},
        {"DYNAMIC_BASE without relocations", x64_with(DYNAMIC_BASE), CHECK_ASLR, VERDICT_FALSE, "BASERELOC entry is empty"},
        {"DYNAMIC_BASE with RELOCS_STRIPPED", stripped, CHECK_ASLR, VERDICT_FALSE, "RELOCS_STRIPPED"},
        {"no DYNAMIC_BASE", x64_with(0), CHECK_ASLR, VERDICT_FALSE, "DYNAMIC_BASE is not set"},
        {"high entropy", with_directories(x64_with(DYNAMIC_BASE | HIGH_ENTROPY_VA), {{5, relocs}}),
         CHECK_HIGH_ENTROPY_VA, VERDICT_TRUE, "aslr holds"},
        {"high entropy without ASLR", x64_with(HIGH_ENTROPY_VA), CHECK_HIGH_ENTROPY_VA, VERDICT_FALSE, "aslr is not"},
        {"high entropy in PE32", x86_with(HIGH_ENTROPY_VA), CHECK_HIGH_ENTROPY_VA, VERDICT_NOT_APPLICABLE, "PE32"},
        {"NX", x64_with(NX_COMPAT), CHECK_NX, VERDICT_TRUE, "NX_COMPAT is set"},
        {"no NX", x64_with(0), CHECK_NX, VERDICT_FALSE, "NX_COMPAT is not set"},
        {"CFG", with_load_config(x64_with(cf), 160, 0, 0, 0x10500), CHECK_CFG, VERDICT_TRUE, "CF_INSTRUMENTED"},
        {"GUARD_CF without instrumented code", with_load_config(x64_with(cf), 160, 0, 0, 0x400), CHECK_CFG,
         VERDICT_FALSE, "lack CF_INSTRUMENTED"},
        {"a load configuration smaller than GuardFlags", with_load_config(x64_with(cf), 144, 0, 0, 0x100), CHECK_CFG,
         VERDICT_FALSE, "ends before GuardFlags"},
        {"a load configuration cut short by the end of the file", [&] {
             TestImage t = with_load_config(x64_with(cf), 160, 0, 0, 0x100);
             for (int i = 0; i < 4; ++i) t.blobs.back().bytes[i] = 0xFF;  // Size 0xFFFFFFFF
             t.data_directories[10].Size = 0xFFFFFFFF;
             t.total_size = 0x410 + 0x60;  // the file ends 0x60 bytes into it, before GuardFlags
             return t;
         }(), CHECK_CFG, VERDICT_FALSE, "cut short: 96 of its 4294967295 bytes lie in the file"},
        {"a load configuration in no section", with_load_config(x64_with(cf), 160, 0, 0, 0x100, 0x9000), CHECK_CFG,
         VERDICT_FALSE, "is in no section"},
        {"GUARD_CF without a load configuration", x64_with(cf), CHECK_CFG, VERDICT_FALSE, "no LOAD_CONFIG"},
        {"no GUARD_CF", x64_with(0), CHECK_CFG, VERDICT_FALSE, "GUARD_CF is not set"},
        {"CFG in PE32", with_load_config(x86_with(cf), 92, 0, 0, 0x100), CHECK_CFG, VERDICT_TRUE, "CF_INSTRUMENTED"},
        {"SafeSEH table", with_load_config(x86_with(0), 72, 0x402000, 7, 0), CHECK_SAFE_SEH, VERDICT_TRUE, "7 handlers"},
        {"NO_SEH", x86_with(NO_SEH), CHECK_SAFE_SEH, VERDICT_TRUE, "no SEH handlers"},
        {"SEH without a table", with_load_config(x86_with(0), 64, 0, 0, 0), CHECK_SAFE_SEH, VERDICT_FALSE,
         "no SafeSEH handler table"},
        {"SafeSEH in PE32+", x64_with(0), CHECK_SAFE_SEH, VERDICT_NOT_APPLICABLE, "only x86"},
        {"FORCE_INTEGRITY", x64_with(FORCE_INTEGRITY), CHECK_FORCE_INTEGRITY, VERDICT_TRUE, "is set"},
        {"APPCONTAINER", x64_with(APPCONTAINER), CHECK_APPCONTAINER, VERDICT_TRUE, "is set"},
        {"no APPCONTAINER", x64_with(0), CHECK_APPCONTAINER, VERDICT_FALSE, "is not set"},
        {"signed", [] {
             TestImage t = with_directories(x64_test_image(), {{4, {0x400, 0x100}}});
             t.total_size = 0x500;
             return t;
         }(), CHECK_SIGNED, VERDICT_TRUE, "not verified"},
        {"a certificate table past the end", with_directories(x64_test_image(), {{4, {0x400, 0x100}}}), CHECK_SIGNED,
         VERDICT_FALSE, "outside the file"},
        {"unsigned", x64_test_image(), CHECK_SIGNED, VERDICT_FALSE, "no SECURITY"},
        {"managed", with_directories(x64_test_image(), {{14, {0x2008, 0x48}}}), CHECK_MANAGED, VERDICT_TRUE, ".NET"},
        {"native", x64_test_image(), CHECK_MANAGED, VERDICT_FALSE, "no COM_DESCRIPTOR"},
    };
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
    for (const std::uint64_t claimed : {std::uint64_t{160}, LOAD_CONFIG_READ_LIMIT, LOAD_CONFIG_READ_LIMIT + 1,
                                        std::uint64_t{13000}, std::uint64_t{0xFFFFFFFF}}) {
        TestImage t = with_load_config(x64_with(DYNAMIC_BASE | GUARD_CF), 160, 0, 0, 0x10500);
        t.sections.back().SizeOfRawData = 0x8000;  // room in the section and the file for all of 13000 bytes
        t.sections.back().VirtualSize = 0x8000;
        t.total_size = 0x400 + 0x8000;
        t.data_directories[10].Size = static_cast<std::uint32_t>(claimed);
        const ScanRecord r = scanned(t);
        std::uint64_t offset = 0, length = 0;
        std::string why;
        ASSERT_TRUE(locate_load_config(r, &offset, &length, &why)) << claimed << ": " << why;
        EXPECT_EQ(offset, 0x410u) << claimed;
        EXPECT_EQ(length, std::min(claimed, LOAD_CONFIG_READ_LIMIT)) << claimed;
        EXPECT_EQ(r.checks[CHECK_CFG].verdict, VERDICT_TRUE) << claimed << ": " << r.checks[CHECK_CFG].reason;

        const std::string path = scratch_dir() + "/load_config.exe";
        ASSERT_TRUE(write_file(path, build_image(t)));
        HeaderWindow window{};
        ScanRecord from_file{};
        scan_file(path, &window, &from_file);
        EXPECT_EQ(from_file.checks[CHECK_CFG].verdict, VERDICT_TRUE) << claimed << ": " << from_file.checks[CHECK_CFG].reason;
        EXPECT_EQ(from_file.load_config.size, 160u) << claimed;
    }
}

// The checksum as the format defines it, written plainly: 16-bit words,
// the CheckSum field as zero, carries folded, the length added.
std::uint32_t plain_checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksum_offset) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t lo = bytes[i];
        std::uint32_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        if (i >= checksum_offset && i < checksum_offset + 4) lo = 0;
        if (i + 1 >= checksum_offset && i + 1 < checksum_offset + 4) hi = 0;
        sum += lo | (hi << 8);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + bytes.size());
}

TEST(Checksum, AgreesWithThePlainSumWhereOthersGoWrong) {
    struct Shape {
        const char* name;
        std::uint32_t e_lfanew;
        std::size_t size;  // 0: natural
    };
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
        for (std::size_t i = 0x400; i < bytes.size(); i += 97) bytes[i] = static_cast<std::uint8_t>(i * 31);
        ScanRecord r{};
        scan_memory(ByteView{bytes.data(), bytes.size()}, &r, ScanSettings{true});
        ASSERT_EQ(r.status, STATUS_OK) << shape.name;
        ASSERT_TRUE(r.has_checksum) << shape.name;
        EXPECT_EQ(r.checksum_computed, plain_checksum(bytes, shape.e_lfanew + 24 + 64)) << shape.name;
        // The same through a file and the header window.
        const std::string path = scratch_dir() + "/checksum.exe";
        ASSERT_TRUE(write_file(path, bytes));
        HeaderWindow window{};
        ScanRecord from_file{};
        scan_file(path, &window, &from_file, ScanSettings{true});
        EXPECT_EQ(from_file.checksum_computed, r.checksum_computed) << shape.name;
    }
    // A stored checksum that is right, one that is not, and none.
    TestImage t = x86_test_image();
    t.optional32.CheckSum = 0;
    const std::vector<std::uint8_t> bytes = build_image(t);
    const std::uint32_t right = plain_checksum(bytes, 0x80 + 24 + 64);
    for (const std::uint32_t stored : {right, right + 1, 0u}) {
        t.optional32.CheckSum = stored;
        const ScanRecord r = scanned(t, ScanSettings{true});
        EXPECT_EQ(r.checksum_stored, stored);
        EXPECT_EQ(r.checksum_computed, right);
    }
}

}  // namespace
