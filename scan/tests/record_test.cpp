#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/read/image.h"
#include "image/format/windows_names.h"
#include "scan/checks/checks.h"
#include "scan/forms/formats.h"
#include "scan/forms/names.h"
#include "scan/record/record.h"
#include "testkit/capture.h"
#include "testkit/golden.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// Writes v lowest byte first, as PE fields are stored: 0x12345 becomes 45 23 01 00. The vector is
// not grown, so at + 4 must not exceed its size.
void put32(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The name is the header's eight name bytes read as one little-endian number, so the text runs
// from the lowest byte up: 0x617461642E is 2E 64 61 74 61, ".data". The raw size is 0x200 even
// when raw is 0; a caller that wants no raw data must clear it afterwards.
IMAGE_SECTION_HEADER section(std::uint64_t name, std::uint32_t rva, std::uint32_t raw, std::uint32_t characteristics) {
    IMAGE_SECTION_HEADER s{};
    s.Name = name;
    s.VirtualSize = 0x800;
    s.VirtualAddress = rva;
    s.SizeOfRawData = 0x200;
    s.PointerToRawData = raw;
    s.Characteristics = characteristics;
    return s;
}

// The name is passed to the scan as the path, so it is part of the pinned JSON and not just a
// label for failures.
struct Crafted {
    const char* name;
    TestImage image;
};

// Images that show one feature each; their records are pinned, whole, in
// golden/crafted.jsonl.
std::vector<Crafted> crafted_images() {
    TestImage arm64 = x64_test_image();
    arm64.file_header.Machine = 0xAA64;
    arm64.file_header.Characteristics = 0x2022;  // DLL
    arm64.optional64.DllCharacteristics = 0x4160 | 0x1000 | 0x0080;  // GUARD_CF, APPCONTAINER, FORCE_INTEGRITY
    TestImage arm_pe32 = x86_test_image();
    arm_pe32.file_header.Machine = 0x01C4;  // ARMNT, PE32 by its Magic
    TestImage riscv_magic_mismatch = x64_test_image();
    riscv_magic_mismatch.file_header.Machine = 0x5064;
    riscv_magic_mismatch.optional64.Magic = 0x10B;  // read as PE32 by Magic; the bytes are PE32+
    TestImage x86_plus_magic = x86_test_image();
    x86_plus_magic.optional32.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    TestImage directories = x64_test_image();
    directories.data_directories = {{0x3000, 0x40}, {0x3100, 0x28}, {0x4000, 0x1000}};
    // Grown to all 16 entries before the indexed writes below, since the list above has only
    // three; the entries between stay zero.
    directories.data_directories.resize(16);
    directories.data_directories[5] = {0x5000, 0x20};      // BASERELOC
    directories.data_directories[14] = {0x2008, 0x48};     // COM_DESCRIPTOR
    TestImage sections = x86_test_image();
    sections.file_header.NumberOfSections = 3;
    sections.sections = {text_section(), section(0x61746164722E, 0x2000, 0x400, 0x40000040),  // .rdata
                         section(0xE9E8E7E6E5E4E32E, 0x3000, 0x600, 0xC0F00040 | 0x0100 | 0x10)};  // bytes >= 0x80, odd bits
    TestImage odd_flags = x86_test_image();
    odd_flags.file_header.Characteristics = 0xFFFF;
    odd_flags.optional32.DllCharacteristics = 0xFFFF;
    odd_flags.optional32.Subsystem = 4;  // no name
    odd_flags.file_header.TimeDateStamp = 0xFFFFFFFF;
    TestImage few_directories = x64_test_image();
    few_directories.optional64.NumberOfRvaAndSizes = 2;
    // In PE32+ 112 bytes come before the data directories and each directory takes 8, so two of
    // them end the optional header at 128 bytes and the section table follows there.
    few_directories.file_header.SizeOfOptionalHeader = 112 + 16;
    TestImage many_directories = x64_test_image();
    many_directories.optional64.NumberOfRvaAndSizes = 0xFFFFFFFF;  // only 16 are read
    TestImage cut_in_optional = x64_test_image();
    // The file ends 60 bytes into the optional header, although its file header still declares the
    // full size.
    cut_in_optional.total_size = cut_in_optional.e_lfanew + NT_OPTIONAL_HEADER + 60;
    TestImage cut_in_sections = x86_test_image();
    cut_in_sections.file_header.NumberOfSections = 4;
    cut_in_sections.sections = {text_section()};
    // 0xE0 is the size of a PE32 optional header and 40 that of a section header. The file
    // therefore holds the first of the four declared sections whole and 20 bytes, half, of the
    // second.
    cut_in_sections.total_size = cut_in_sections.e_lfanew + NT_OPTIONAL_HEADER + 0xE0 + 40 + 20;
    return {
        {"x86", x86_test_image()},
        {"x64", x64_test_image()},
        {"arm64 dll", arm64},
        {"armnt", arm_pe32},
        {"riscv64 with the PE32 magic", riscv_magic_mismatch},
        {"x86 with the PE32+ magic", x86_plus_magic},
        {"data directories", directories},
        {"three sections", sections},
        {"every flag bit", odd_flags},
        {"two data directories", few_directories},
        {"NumberOfRvaAndSizes all ones", many_directories},
        {"cut in the optional header", cut_in_optional},
        {"cut in the section table", cut_in_sections},
    };
}

TEST(ScanRecord, CraftedImagesGiveTheirPinnedRecords) {
    std::string all;
    for (const Crafted& c : crafted_images()) all += json_line(scanned(build_image(c.image), c.name));
    EXPECT_EQ(compare_with_golden("scan/tests/golden/crafted.jsonl", all), "");
}

TEST(ScanRecord, EveryReasonForFilesWithoutHeaders) {
    std::vector<std::uint8_t> x86 = build_image(x86_test_image());
    std::vector<std::uint8_t> no_mz = x86;
    no_mz[0] = 'Z';
    std::vector<std::uint8_t> lfanew_past_end = x86;
    put32(&lfanew_past_end, 0x3C, 0x12345);
    std::vector<std::uint8_t> no_pe = x86;
    no_pe[0x81] = 'X';
    std::vector<std::uint8_t> pe_cut = x86;
    pe_cut.resize(0x82);
    std::vector<std::uint8_t> file_header_cut = x86;
    file_header_cut.resize(0x80 + 4 + 19);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", {}, ERR_NOT_AN_IMAGE, "empty file"},
        {"shorter than a DOS header", {'M', 'Z'}, ERR_NOT_AN_IMAGE, "file too short for a DOS header (2 bytes)"},
        {"no MZ", no_mz, ERR_NOT_AN_IMAGE, "no MZ signature"},
        {"e_lfanew past the end", lfanew_past_end, ERR_NOT_AN_IMAGE, "e_lfanew 0x12345 beyond the end of the file"},
        {"no PE signature", no_pe, ERR_NOT_AN_IMAGE, "no PE signature at 0x80"},
        {"PE signature cut short", pe_cut, ERR_NOT_AN_IMAGE, "no PE signature at 0x80"},
        {"file header cut short", file_header_cut, ERR_NOT_AN_IMAGE, "file header cut short"},
    };
    HeaderWindow window{};
    ScanRecord from_file{};
    for (const Case& c : cases) {
        const ScanRecord r = scanned(c.bytes, c.name);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        // The file was opened: its size is known, whatever its headers.
        const std::string line = std::string("{\"path\":\"") + c.name + "\",\"status\":\"ERR_NOT_AN_IMAGE\",\"reason\":\"" +
                                 c.reason + "\",\"file_size\":" + std::to_string(c.bytes.size()) +
                                 ",\"schema_version\":6}\n";
        EXPECT_EQ(json_line(r), line);
        // The same from a file, read through the header window.
        const std::string path = scratch_dir() + "/" + c.name;
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        }
        scan_file(path, &window, &from_file);
        from_file.path = c.name;
        EXPECT_EQ(json_line(from_file), line) << c.name;
        std::string row;
        append_csv_rows(from_file, CSV_IMAGES, &row);
        EXPECT_EQ(row.rfind(std::string(c.name) + ",ERR_NOT_AN_IMAGE," + c.reason + "," + std::to_string(c.bytes.size()) +
                                ",",
                            0),
                  0u)
            << row;
    }
}

TEST(ScanRecord, ReasonsForFilesThatCannotBeOpened) {
    HeaderWindow window{};
    ScanRecord r{};
    scan_file(scratch_dir() + "/no-such.exe", &window, &r);
    EXPECT_EQ(r.status, ERR_OPEN_FAILED);
    EXPECT_EQ(r.reason, "no such file");
    scan_file(scratch_dir(), &window, &r);
    EXPECT_EQ(r.status, ERR_OPEN_FAILED);
    EXPECT_EQ(r.reason, "a directory");
    // No size for a file that was not opened, even in a record that held
    // one for the file before.
    const std::string empty = scratch_dir() + "/empty";
    { std::ofstream out(empty, std::ios::binary); }
    scan_file(empty, &window, &r);
    EXPECT_NE(json_line(r).find(",\"file_size\":0,"), std::string::npos) << json_line(r);
    scan_file(scratch_dir() + "/no-such.exe", &window, &r);
    r.path = "no-such.exe";
    EXPECT_EQ(json_line(r), "{\"path\":\"no-such.exe\",\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"no such file\","
                            "\"schema_version\":6}\n");
    std::string row;
    append_csv_rows(r, CSV_IMAGES, &row);
    EXPECT_EQ(row.rfind("no-such.exe,ERR_OPEN_FAILED,no such file,,", 0), 0u) << row;
}

// The header window read from a file holds what the decoders need, wherever
// the headers lie: the record equals the one made from the whole file.
TEST(ScanRecord, TheHeaderWindowGivesTheRecordOfTheWholeFile) {
    TestImage far = x64_test_image();
    far.e_lfanew = 0x9000;  // past the first read, in a window of its own
    TestImage big_table = x86_test_image();
    big_table.file_header.NumberOfSections = 300;  // the table reaches past the first read
    for (int i = 1; i < 300; ++i) big_table.sections.push_back(section(0x30317865742E + i, 0x1000u * i, 0, 0x20));
    TestImage large_optional = x64_test_image();
    large_optional.file_header.SizeOfOptionalHeader = 0x3000;
    large_optional.file_header.NumberOfSections = 2;
    large_optional.sections.push_back(section(0x617461642E, 0x2000, 0x4000, 0x40));
    TestImage straddling = x64_test_image();
    straddling.e_lfanew = 0xFF0;  // begins inside the first read and ends past it
    TestImage far_and_cut = far;
    far_and_cut.total_size = far.e_lfanew + NT_OPTIONAL_HEADER + 100;
    const TestImage images[] = {x86_test_image(), x64_test_image(), far, big_table, large_optional, straddling,
                                 far_and_cut};
    HeaderWindow window{};
    for (const TestImage& t : images) {
        const std::vector<std::uint8_t> bytes = build_image(t);
        const std::string path = scratch_dir() + "/window.exe";
        ASSERT_TRUE(write_file(path, bytes));
        ScanRecord from_file{};
        scan_file(path, &window, &from_file);
        EXPECT_EQ(json_line(from_file), json_line(scanned(bytes, path))) << "e_lfanew " << t.e_lfanew;
        EXPECT_LE(window.head_size + window.nt_size, 4096 + nt_headers_extent(t.file_header.SizeOfOptionalHeader,
                                                                                    t.file_header.NumberOfSections));
    }
}

// For x86 and x64 every value agrees with what velmo decodes and reports.
TEST(ScanRecord, ValuesAgreeWithVelmosDecoders) {
    for (const Crafted& c : crafted_images()) {
        const std::vector<std::uint8_t> bytes = build_image(c.image);
        const ScanRecord r = scanned(bytes, c.name);
        // Both views start out null because the one that is set afterwards tells whether the image
        // was taken as PE32 or PE32+.
        NtHeadersView nt32{nullptr, 0}, nt64{nullptr, 0};
        // Images that velmo's own decoder does not accept offer nothing to compare with and are
        // passed over.
        if (locate_nt_headers(ByteView{bytes.data(), bytes.size()}, &nt32, &nt64) != STATUS_OK) continue;
        // The agreement is required in one direction: whatever velmo can locate, the scan must
        // read with STATUS_OK. The scan may accept more than that.
        ASSERT_EQ(r.status, STATUS_OK) << c.name;
        IMAGE_FILE_HEADER fh{};
        decode_file_header(nt32.data != nullptr ? nt32 : nt64, &fh);
        EXPECT_EQ(r.file_header[FH_Machine], fh.Machine) << c.name;
        EXPECT_EQ(r.file_header[FH_TimeDateStamp], fh.TimeDateStamp) << c.name;
        EXPECT_EQ(r.file_header[FH_Characteristics], fh.Characteristics) << c.name;
        if (nt32.data != nullptr) {
            IMAGE_OPTIONAL_HEADER32 h{};
            decode_optional_header32(nt32, &h);
            EXPECT_EQ(r.layout, LAYOUT_PE32) << c.name;
            // BaseOfData exists in PE32 only, which is why the other branch does not compare it.
            EXPECT_EQ(r.optional_header[OH_BaseOfData], h.BaseOfData) << c.name;
            EXPECT_EQ(r.optional_header[OH_ImageBase], h.ImageBase) << c.name;
            EXPECT_EQ(r.optional_header[OH_LoaderFlags], h.LoaderFlags) << c.name;
        } else {
            IMAGE_OPTIONAL_HEADER64 h{};
            decode_optional_header64(nt64, &h);
            EXPECT_EQ(r.layout, LAYOUT_PE32_PLUS) << c.name;
            EXPECT_EQ(r.optional_header[OH_ImageBase], h.ImageBase) << c.name;
            EXPECT_EQ(r.optional_header[OH_SizeOfHeapCommit], h.SizeOfHeapCommit) << c.name;
            EXPECT_EQ(r.optional_header[OH_LoaderFlags], h.LoaderFlags) << c.name;
        }
    }
}

TEST(ScanNames, AgreeWithThePeFormatsTables) {
    // Typed from the PE format's tables, independently of names.cpp.
    const std::pair<std::uint16_t, const char*> machines[] = {
        {0x014C, "I386"},        {0x8664, "AMD64"},   {0xAA64, "ARM64"},       {0xA641, "ARM64EC"},
        {0xA64E, "ARM64X"},      {0x01C4, "ARMNT"},   {0x0200, "IA64"},        {0x0EBC, "EBC"},
        {0x5032, "RISCV32"},     {0x5064, "RISCV64"}, {0x5128, "RISCV128"},    {0x6232, "LOONGARCH32"},
        {0x6264, "LOONGARCH64"}, {0x0000, "UNKNOWN"}, {0x01C2, "THUMB"},       {0x0166, "R4000"},
    };
    for (const auto& [value, name] : machines) {
        ASSERT_NE(machine_name(value), nullptr) << std::hex << value;
        EXPECT_STREQ(machine_name(value), name);
    }
    // A value without a name gives nullptr and not a substitute text, so a caller has to check
    // before using the result as a string.
    EXPECT_EQ(machine_name(0x1234), nullptr);
    EXPECT_STREQ(subsystem_name(10), "EFI_APPLICATION");
    EXPECT_STREQ(subsystem_name(16), "WINDOWS_BOOT_APPLICATION");
    EXPECT_EQ(subsystem_name(4), nullptr);
    EXPECT_STREQ(data_directory_name(0), "EXPORT");
    EXPECT_STREQ(data_directory_name(14), "COM_DESCRIPTOR");
    EXPECT_STREQ(data_directory_name(15), "RESERVED");
    // There are 16 data directories, 0 to 15, so this is the first index past the end.
    EXPECT_EQ(data_directory_name(16), nullptr);

    using Names = std::vector<std::string>;
    // Names come in order of their bits, lowest first: 0x2102 is 0x0002, 0x0100 and 0x2000.
    EXPECT_EQ(file_characteristics_flags(0x2102), (Names{"EXECUTABLE_IMAGE", "32BIT_MACHINE", "DLL"}));
    EXPECT_EQ(file_characteristics_flags(0x0040), (Names{"0x40"}));  // reserved, shown as left over
    // Bits without a name are gathered into one hexadecimal item after the named ones, so 0x1
    // comes last here although it is the lowest bit.
    EXPECT_EQ(dll_characteristics_flags(0x40E0 | 0x1000 | 0x0001),
              (Names{"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "FORCE_INTEGRITY", "APPCONTAINER", "GUARD_CF", "0x1"}));
    // Alignment is a four-bit number in bits 20 to 23, not a set of flags: n stands for 2 to the
    // power n - 1, so 5 gives 16 bytes and 0xE below gives 8192. Its name goes before those of the
    // single bits.
    EXPECT_EQ(section_characteristics_flags(0x60500020), (Names{"ALIGN_16BYTES", "CNT_CODE", "MEM_EXECUTE", "MEM_READ"}));
    EXPECT_EQ(section_characteristics_flags(0x00E00000), (Names{"ALIGN_8192BYTES"}));
    // 0xF in the alignment field has no name, so it is left over whole and merged with the unnamed
    // low bit into one item.
    EXPECT_EQ(section_characteristics_flags(0x00F00001), (Names{"0xF00001"}));  // no such alignment
    EXPECT_EQ(section_characteristics_flags(0), Names{});
}

// The JSON writer counts a number's digits before it writes them, from its
// highest bit: every length from one digit to twenty, each side of every
// power of ten, and of every power of two.
TEST(ScanFormats, NumbersOfEveryLengthInJson) {
    std::vector<std::uint64_t> values = {0, UINT32_MAX, std::uint64_t{UINT32_MAX} + 1, UINT64_MAX};
    for (unsigned bit = 1; bit < 64; ++bit) {
        values.push_back((std::uint64_t{1} << bit) - 1);
        values.push_back(std::uint64_t{1} << bit);
    }
    for (std::uint64_t ten = 10; ten <= 10000000000000000000u; ten *= 10) {
        values.push_back(ten - 1);
        values.push_back(ten);
        if (ten > UINT64_MAX / 10) break;
    }
    for (const std::uint64_t v : values) {
        TestImage image = x64_test_image();
        image.optional64.ImageBase = v;
        image.optional64.CheckSum = static_cast<std::uint32_t>(v);
        const std::string line = json_line(scanned(image));
        EXPECT_NE(line.find("\"ImageBase\":" + std::to_string(v) + ","), std::string::npos) << v;
        EXPECT_NE(line.find("\"CheckSum\":" + std::to_string(static_cast<std::uint32_t>(v)) + ","),
                  std::string::npos)
            << v;
    }
}

// A JSON record is written into a buffer made from an estimate of its size,
// and every write is checked against the buffer's end. Records as large as the
// format allows (thousands of sections, each flag bit set, names to escape,
// a path of nothing but control characters) come out whole, in one buffer
// reused from record to record, and the estimate is large enough that none
// of them has to be moved into a larger one.
TEST(ScanFormats, JsonRecordsOfAnySizeComeOutWholeFromTheirEstimatedBuffer) {
    constexpr std::uint16_t SECTIONS = 4000;
    TestImage many = x86_test_image();
    many.file_header.NumberOfSections = SECTIONS;
    many.file_header.SizeOfOptionalHeader = 0xE0;
    for (std::uint16_t k = 0; k < SECTIONS; ++k) {
        // A name of eight bytes that are each written as U+FFFD, and every
        // Characteristics bit, so that each section's JSON is as long as it gets.
        IMAGE_SECTION_HEADER s = section(0xFFFEFDFCFBFAF9F8u, 0x1000u * (k + 1), 0, 0xFFFFFFFFu);
        s.SizeOfRawData = 0;
        s.VirtualSize = 0xFFFFFFFFu;
        many.sections.push_back(s);
    }
    many.optional32.DllCharacteristics = 0xFFFF;
    many.file_header.Characteristics = 0xFFFF;
    ScanRecord big = scanned(build_image(many), std::string(300, '\x01'));
    ASSERT_EQ(big.status, STATUS_OK) << big.reason;
    ASSERT_EQ(big.sections.size(), SECTIONS);
    const ScanRecord small = scanned(build_image(x64_test_image()), "x64.exe");

    JsonBuffer buffer;
    std::string reused;
    const ScanRecord* const order[] = {&small, &big, &small, &big};
    for (const ScanRecord* r : order) append_jsonl(*r, &buffer, &reused);
    EXPECT_EQ(buffer.times_grown, 0u) << "a record did not fit the buffer made from its estimate";
    const std::string big_alone = json_line(big);
    const std::string small_alone = json_line(small);
    EXPECT_EQ(reused, small_alone + big_alone + small_alone + big_alone);
    // Whole: every section, and the record's closing brace last.
    std::size_t names = 0;
    for (std::size_t at = 0; (at = big_alone.find("{\"Name\":", at)) != std::string::npos; ++at) ++names;
    EXPECT_EQ(names, SECTIONS);
    EXPECT_EQ(big_alone.substr(big_alone.size() - 21), ",\"schema_version\":6}\n");
    EXPECT_EQ(std::count(big_alone.begin(), big_alone.end(), '\n'), 1);
}

TEST(ScanFormats, PathsThatAreNotUtf8StayValidJsonAndRecoverable) {
    struct Case {
        std::string path;
        bool valid;
        std::string shown;
    };
    const Case cases[] = {
        {"plain.exe", true, "plain.exe"},
        {"\xC3\xBC.exe", true, "\xC3\xBC.exe"},
        {"bad\xFF.exe", false, "bad\xEF\xBF\xBD.exe"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"cut\xE6\x97", false, "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        bool valid = true;
        EXPECT_EQ(utf8_path(c.path, &valid), c.shown);
        EXPECT_EQ(valid, c.valid);
    }
    ScanRecord r{};
    r.path = "a\"b\\c\n\xFF";
    r.status = ERR_OPEN_FAILED;
    r.reason = "no such file";
    EXPECT_EQ(json_line(r), "{\"path\":\"a\\\"b\\\\c\\u000a\xEF\xBF\xBD\",\"path_hex\":\"6122625c630aff\","
                        "\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"no such file\",\"schema_version\":6}\n");
}

// Names in the text form and in messages: as they are, unless a control
// character could forge a line or drive a terminal; then in the shell's
// quoting that GNU tools use, which gives the bytes back.
TEST(ScanFormats, NamesWithControlCharactersAreQuotedAsGnuToolsQuoteThem) {
    // Only a control character brings on quoting, so the name with just an apostrophe stays as it
    // is. Once quoting starts, plain runs go in '...', neighbouring control characters share one
    // $'...' with octal escapes such as \033, and an apostrophe is written as \' between two
    // quoted runs.
    const std::pair<std::string, std::string> cases[] = {
        {"plain.exe", "plain.exe"},
        {"it's here.exe", "it's here.exe"},
        {"new\nline.exe", "'new'$'\\n''line.exe'"},
        {"a\tb'c", "'a'$'\\t''b'\\''c'"},
        {"\x1b[31mred", "$'\\033''[31mred'"},
        {"\n", "$'\\n'"},
        {"a\x7f\x01", "'a'$'\\177\\001'"},
    };
    for (const auto& [name, shown] : cases) {
        std::string out;
        append_name_for_people(name, &out);
        EXPECT_EQ(out, shown);
    }
    std::string text;
    append_text(scanned(build_image(x86_test_image()), "two\nlines.exe"), &text);
    // With a start position of 0, rfind can match only at the very beginning, so this checks a
    // prefix without searching the rest.
    EXPECT_EQ(text.rfind("'two'$'\\n''lines.exe'\n  dos_header\n", 0), 0u) << text.substr(0, 80);
}

// The rows of CSV text, each as its cells, as RFC 4180 reads them.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back().push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back().push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            if (i + 1 < text.size()) rows.emplace_back(1);
        } else {
            rows.back().back().push_back(c);
        }
    }
    // This reader is the Windows build's too; where libcsv is there, it
    // must read what libcsv reads.
    EXPECT_EQ(csv_problem(text), "") << text;
#if VELMO_REAL_PARSERS
    velmo_fuzz::CsvRows parsed;
    velmo_fuzz::csv_problem(text, &parsed);
    EXPECT_EQ(parsed, rows) << text;
#endif
    return rows;
}

// A table's rows for `records`, each cell under its column's name.
std::vector<std::map<std::string, std::string>> csv_table(CsvTable table, const std::vector<ScanRecord>& records) {
    std::string text;
    append_csv_header(table, PARTS_DEFAULT, &text);
    // Taken by value because parts is changed below and the caller's records must stay as they
    // are.
    for (ScanRecord r : records) {
        r.parts = PARTS_DEFAULT;  // as a scan gives every record its parts, those without headers too
        append_csv_rows(r, table, &text);
    }
    const auto rows = csv_rows(text);
    std::vector<std::map<std::string, std::string>> named;
    // Row 0 holds the column names, so the data starts at 1.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
        std::map<std::string, std::string> cells;
        // Stops at the shorter of the two rows: a wrong number of cells has been reported just
        // above, and this keeps the loop from reading past either row.
        for (std::size_t c = 0; c < rows[i].size() && c < rows[0].size(); ++c) cells[rows[0][c]] = rows[i][c];
        named.push_back(cells);
    }
    return named;
}

TEST(ScanFormats, CsvQuotesAsRfc4180Says) {
    ScanRecord r{};
    r.path = "a,\"b\"";
    r.status = ERR_OPEN_FAILED;
    r.reason = "no such file";
    std::string row;
    append_csv_rows(r, CSV_IMAGES, &row);
    // The comma and the quotes in the path make the cell quoted, with each inner quote doubled,
    // while the plain cells after it stay bare.
    EXPECT_EQ(row.rfind("\"a,\"\"b\"\"\",ERR_OPEN_FAILED,no such file,", 0), 0u) << row;
    EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
    const auto rows = csv_table(CSV_IMAGES, {r});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("path"), r.path);
}

// Verdicts are true, false or an empty cell where the check does not apply,
// each with its reason; a record without headers has only its path, status
// and reason.
TEST(ScanFormats, CsvCellsHoldOneTypeEachAndEmptyWhereNothingApplies) {
    const ScanRecord x86 = scanned(build_image(x86_test_image()), "x86.exe");
    const ScanRecord x64 = scanned(build_image(x64_test_image()), "x64.exe");
    ScanRecord missing{};
    missing.path = "missing.exe";
    missing.status = ERR_OPEN_FAILED;
    missing.reason = "no such file";
    const auto rows = csv_table(CSV_IMAGES, {x86, x64, missing});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("high_entropy_va"), "");  // PE32 has no high-entropy addresses
    // The reason is filled in even where the verdict cell is empty, so a reader can tell why the
    // check does not apply.
    EXPECT_EQ(rows[0].at("high_entropy_va_reason"), x86.checks[CHECK_HIGH_ENTROPY_VA].reason);
    EXPECT_NE(rows[0].at("high_entropy_va_reason"), "");
    EXPECT_EQ(rows[1].at("nx"), "true");
    EXPECT_EQ(rows[1].at("aslr"), "false");  // no relocations
    EXPECT_EQ(rows[1].at("aslr_reason"), x64.checks[CHECK_ASLR].reason);
    // Numbers are written in decimal: 8192 is 0x2000.
    EXPECT_EQ(rows[0].at("BaseOfData"), "8192");
    EXPECT_EQ(rows[1].at("BaseOfData"), "");  // not in PE32+
    EXPECT_EQ(rows[1].at("magic_matches_layout"), "true");
    // Goes through every column and not a chosen few, so a new column that is filled in for a
    // record without headers fails here.
    for (const auto& [column, cell] : rows[2]) {
        if (column == "path" || column == "status" || column == "reason") continue;
        EXPECT_EQ(cell, "") << column;
    }
    for (const auto& row : rows) {
        for (const auto& [column, cell] : row) EXPECT_NE(cell, "n/a") << column;
    }
}

// The tables of parts: one row per section or entry, with the image's path
// and the part's index, and none for a record without headers.
TEST(ScanFormats, CsvTablesOfSectionsAndDataDirectoriesHaveARowPerPart) {
    TestImage two = x64_test_image();
    two.file_header.NumberOfSections = 2;
    IMAGE_SECTION_HEADER data = text_section();
    data.Name = 0x617461642E;  // ".data"
    data.VirtualAddress = 0x2000;
    data.Characteristics = 0xC0000040;
    two.sections.push_back(data);
    const ScanRecord image = scanned(build_image(two), "two.exe");
    // A record without headers in a buffer that held an image before it.
    ScanRecord missing = image;
    missing.path = "missing.exe";
    missing.status = ERR_OPEN_FAILED;
    // The record without headers comes first, so any rows made from the sections it still holds
    // would push those of two.exe off indexes 0 and 1.
    const auto sections = csv_table(CSV_SECTIONS, {missing, image});
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].at("path"), "two.exe");
    EXPECT_EQ(sections[1].at("index"), "1");
    EXPECT_EQ(sections[1].at("Name"), ".data");
    EXPECT_EQ(sections[1].at("VirtualAddress"), "8192");
    // 0xC0000040 in decimal; the column after it gives the same bits as names joined by a bar.
    EXPECT_EQ(sections[1].at("Characteristics"), "3221225536");
    EXPECT_EQ(sections[1].at("Characteristics_flags"), "CNT_INITIALIZED_DATA|MEM_READ|MEM_WRITE");
    EXPECT_EQ(sections[0].at("Name"), ".text");
    const auto directories = csv_table(CSV_DATA_DIRECTORIES, {image, missing});
    ASSERT_EQ(directories.size(), image.data_directories.size());
    EXPECT_EQ(directories[1].at("name"), "IMPORT");
    EXPECT_EQ(directories[15].at("index"), "15");
}

// --fields: a record holds the parts asked for, and no other, in JSON and
// in CSV; the imports only when asked for.
TEST(ScanFormats, ARecordHoldsThePartsAskedForAndNoOther) {
    const std::vector<std::uint8_t> bytes = build_image(x64_test_image());
    const auto keys = [&](unsigned parts) {
        ScanRecord r = scanned(bytes, "x64.exe", ScanSettings{false, parts});
        const std::string json = json_line(r);
        std::vector<std::string> found;
        for (const char* key : {"\"file_size\"", "\"dos_header\"", "\"file_header\"", "\"sections\"", "\"hardening\"", "\"debug\"",
                                "\"symbol_keys\"", "\"imports\"", "\"delay_imports\"", "\"schema_version\""}) {
            if (json.find(std::string(key) + ":") != std::string::npos) found.push_back(key);
        }
        std::string header;
        append_csv_header(CSV_IMAGES, parts, &header);
        std::string row;
        append_csv_rows(r, CSV_IMAGES, &row);
        EXPECT_EQ(csv_rows(header)[0].size(), csv_rows(row)[0].size());
        return found;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(PART_DEBUG), (Keys{"\"file_size\"", "\"debug\"", "\"schema_version\""}));
    EXPECT_EQ(keys(PARTS_DEFAULT), (Keys{"\"file_size\"", "\"dos_header\"", "\"file_header\"", "\"sections\"", "\"hardening\"",
                                         "\"debug\"", "\"symbol_keys\"", "\"schema_version\""}));
    EXPECT_EQ(keys(PARTS_ALL).size(), 10u);
    EXPECT_EQ(keys(PART_FILE_HEADER | PART_DEBUG),
              (Keys{"\"file_size\"", "\"file_header\"", "\"debug\"", "\"schema_version\""}));
    EXPECT_EQ(keys(PART_SECTIONS), (Keys{"\"file_size\"", "\"sections\"", "\"schema_version\""}));
    EXPECT_EQ(part_by_name("imports"), PART_IMPORTS);
    EXPECT_EQ(part_by_name("all"), PARTS_ALL);
    EXPECT_EQ(part_by_name("file_headers"), 0u);
    EXPECT_EQ(part_by_name("file_header"), PART_FILE_HEADER);
    EXPECT_EQ(part_by_name("headers"), PART_HEADERS);
}

TEST(ScanFormats, TextForPeopleHasAnAlignedLinePerField) {
    std::string text;
    append_text(scanned(build_image(x86_test_image()), "x86.exe"), &text);
    // Pins the whole text, so spacing and the order of the fields count as much as the values.
    EXPECT_EQ(compare_with_golden("scan/tests/golden/x86.txt", text), "");
}

}  // namespace
