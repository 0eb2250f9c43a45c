// The anomalies: each code on an image made to show it, the images that
// show none, and the code's place in the record, the manual, the schema and
// the docs.

#include "scan/checks/anomalies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/format/named_values.h"
#include "scan/forms/formats.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// The codes a record shows.
std::set<std::string> codes_of(const ScanRecord& r) {
    // The loop number indexes both the record's results and anomaly_info, so the two stay in step.
    // A set sorts the codes by name and loses the table's order; tests that care about the order
    // look at the written output instead.
    std::set<std::string> codes;
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        if (r.anomalies.results[a].found) codes.insert(anomaly_info(a).code);
    }
    return codes;
}

// Turns the set into one string so that a failed comparison prints the codes themselves. A space
// follows each code, the last included: one code gives "section_name_not_printable " and an empty
// set gives "", which is what the tests compare with.
std::string listed(const std::set<std::string>& codes) {
    std::string text;
    for (const std::string& c : codes) text += c + " ";
    return text;
}

// Selects the full set of parts, so that the anomalies are in the record whatever the defaults
// are. The checksum stays off unless asked for, since the mismatch anomaly depends on it.
ScanSettings all_parts(bool checksum = false) { return ScanSettings{checksum, PARTS_ALL}; }

// Works on its own copy and returns it, so a caller has to assign the result back. The resize
// comes first because the list may be shorter than 16, and `index` must therefore be below 16.
TestImage with_entry(TestImage t, unsigned index, IMAGE_DATA_DIRECTORY entry) {
    t.data_directories.resize(16);
    t.data_directories[index] = entry;
    return t;
}

// An image that shows an anomaly: how it is made from the default x86
// image, and a piece of the detail it gives.
struct Case {
    // The code that must be found. Others may show on the same image: a single odd field often
    // breaks more than one rule.
    Anomaly anomaly;
    // Compared as a substring. A trailing comma, as in "FileAlignment 0x100,", pins the end of the
    // number, which would otherwise match 0x1000 as well.
    const char* detail;
    // A plain function pointer, which a lambda without captures converts to. An entry can
    // therefore change just the image it is handed.
    void (*make)(TestImage* t);
    // Whether the scan computes the checksum. Off unless the entry ends in `true`, as the one for
    // the checksum mismatch does.
    bool checksum = false;
};

// Where a rule can be broken in more than one way, as with the entry point past the image, in the
// headers or at 0, the code has an entry for each of these, told apart by the detail. A new
// anomaly needs an entry here, or the end of the first test fails.
const Case CASES[] = {
    // SizeOfCode lands on e_lfanew: the two must agree.
    {ANOMALY_NT_HEADERS_IN_DOS_HEADER, "e_lfanew 0x20",
     [](TestImage* t) {
         // The signature (4 bytes) and the file header (20) put the optional header at 0x20 + 24 =
         // 0x38. SizeOfCode is 4 bytes into it, at 0x3C, which is where the DOS header keeps
         // e_lfanew. The same four bytes serve both fields, so both are given 0x20.
         t->e_lfanew = 0x20;
         t->optional32.SizeOfCode = 0x20;
     }},
    {ANOMALY_DOS_STUB_MISSING, "e_lfanew 0x40", [](TestImage* t) { t->e_lfanew = 0x40; }},
    {ANOMALY_PE_HEADER_BEYOND_FIRST_PAGE, "e_lfanew 0x1000",
     [](TestImage* t) {
         // 0x1000 is the first offset past a 4 KiB page. The headers then run to 0x1000 + 0x18 +
         // 0xE0 + 0x28 = 0x1120 with one section header, and SizeOfHeaders is raised to 0x1200 to
         // take them in.
         t->e_lfanew = 0x1000;
         t->optional32.SizeOfHeaders = 0x1200;
     }},
    {ANOMALY_HEADERS_CUT_SHORT, "optional_header.", [](TestImage* t) { t->total_size = 0x80 + 24 + 0x40; }},
    {ANOMALY_OPTIONAL_HEADER_MAGIC_MISMATCH, "Magic 0x20b, Machine 0x14c (32-bit)",
     [](TestImage* t) { t->optional32.Magic = 0x20B; }},
    {ANOMALY_OPTIONAL_HEADER_MAGIC_MISMATCH, "Magic 0x107", [](TestImage* t) { t->optional32.Magic = 0x107; }},
    {ANOMALY_SIZE_OF_OPTIONAL_HEADER_UNUSUAL, "SizeOfOptionalHeader 0xe8, not 0xe0",
     [](TestImage* t) { t->file_header.SizeOfOptionalHeader = 0xE8; }},
    {ANOMALY_NUMBER_OF_RVA_AND_SIZES_NOT_16, "NumberOfRvaAndSizes 10",
     [](TestImage* t) {
         // The optional header shrinks with the count: 96 fixed bytes in PE32 and 10 entries of 8
         // bytes make 176. Changing the count alone would leave two fields that contradict each
         // other.
         t->optional32.NumberOfRvaAndSizes = 10;
         t->file_header.SizeOfOptionalHeader = 96 + 80;
     }},
    {ANOMALY_NO_SECTIONS, "NumberOfSections 0",
     [](TestImage* t) {
         // The section list and the header's count are set separately, here and wherever a case
         // changes the number of sections.
         t->sections.clear();
         t->file_header.NumberOfSections = 0;
     }},
    {ANOMALY_FILE_ALIGNMENT_INVALID, "FileAlignment 0x300", [](TestImage* t) { t->optional32.FileAlignment = 0x300; }},
    {ANOMALY_FILE_ALIGNMENT_INVALID, "FileAlignment 0x100,", [](TestImage* t) { t->optional32.FileAlignment = 0x100; }},
    {ANOMALY_SECTION_ALIGNMENT_INVALID, "SectionAlignment 0x800",
     [](TestImage* t) { t->optional32.SectionAlignment = 0x800; }},
    {ANOMALY_SECTION_ALIGNMENT_INVALID, "SectionAlignment 0x100,",
     [](TestImage* t) { t->optional32.SectionAlignment = 0x100; }},
    {ANOMALY_IMAGE_BASE_NOT_ALIGNED, "ImageBase 0x401000", [](TestImage* t) { t->optional32.ImageBase = 0x401000; }},
    {ANOMALY_SIZE_OF_IMAGE_NOT_ALIGNED, "SizeOfImage 0x2100", [](TestImage* t) { t->optional32.SizeOfImage = 0x2100; }},
    {ANOMALY_SECTIONS_BEYOND_SIZE_OF_IMAGE, "SizeOfImage 0x1000: sections[0] (.text) ends at RVA 0x2000",
     [](TestImage* t) { t->optional32.SizeOfImage = 0x1000; }},
    {ANOMALY_SIZE_OF_HEADERS_ZERO, "SizeOfHeaders 0", [](TestImage* t) { t->optional32.SizeOfHeaders = 0; }},
    {ANOMALY_HEADERS_OVERLAP_FIRST_SECTION, "sections[0] (.text)'s raw data at 0x200",
     [](TestImage* t) { t->optional32.SizeOfHeaders = 0x400; }},
    {ANOMALY_HEADERS_OVERLAP_FIRST_SECTION, "sections[0] (.text) at RVA 0x1000",
     [](TestImage* t) { t->optional32.SizeOfHeaders = 0x1200; }},
    {ANOMALY_SECTION_NAME_NOT_PRINTABLE, "sections[0] (.text\\x01)",
     [](TestImage* t) { t->sections[0].Name = 0x01747865742E; }},
    {ANOMALY_SECTIONS_NOT_IN_ADDRESS_ORDER, "sections[1] (.text) at RVA 0x1000 after 0x2000",
     [](TestImage* t) {
         // .rdata, at RVA 0x2000, now comes before .text, at 0x1000. SizeOfImage goes from 0x2000
         // to 0x3000 so that the image still takes in .rdata's page.
         t->sections = {rdata_section(), text_section()};
         t->file_header.NumberOfSections = 2;
         t->optional32.SizeOfImage = 0x3000;
     }},
    {ANOMALY_SECTIONS_OVERLAP_VIRTUAL, "sections[0] (.text) and sections[1] (.rdata) share RVA 0x1800",
     [](TestImage* t) {
         // .text reaches up to RVA 0x2000, so a .rdata that starts at 0x1800 lies in its second
         // half. The detail gives the first address that both claim.
         t->sections = {text_section(), rdata_section()};
         t->sections[1].VirtualAddress = 0x1800;
         t->file_header.NumberOfSections = 2;
     }},
    // Out of order: found through the sections sorted by RVA.
    {ANOMALY_SECTIONS_OVERLAP_VIRTUAL, "sections[1] (.text) and sections[0] (.rdata) share RVA 0x2000",
     [](TestImage* t) {
         // .text now ends at 0x1000 + 0x1800 = 0x2800, past the start of .rdata at 0x2000.
         // Comparing neighbours in table order would see .rdata first; the detail names the
         // section with the lower address first, though its index is 1.
         t->sections = {rdata_section(), text_section()};
         t->sections[1].VirtualSize = 0x1800;
         t->file_header.NumberOfSections = 2;
         t->optional32.SizeOfImage = 0x3000;
     }},
    {ANOMALY_SECTIONS_OVERLAP_RAW, "sections[0] (.text) and sections[1] (.rdata) share file offset 0x200",
     [](TestImage* t) {
         // Both sections take their bytes from file offset 0x200, while their addresses stay apart
         // at 0x1000 and 0x2000. The overlap is thus in the file and not in memory.
         t->sections = {text_section(), rdata_section()};
         t->sections[1].PointerToRawData = 0x200;
         t->file_header.NumberOfSections = 2;
         t->optional32.SizeOfImage = 0x3000;
     }},
    {ANOMALY_RAW_DATA_BEYOND_FILE, "the file ends at 0x300: sections[0] (.text) ends at 0x400",
     [](TestImage* t) { t->total_size = 0x300; }},
    {ANOMALY_RAW_SIZE_EXCEEDS_VIRTUAL_SIZE, "SizeOfRawData 0x400, VirtualSize 0x10",
     [](TestImage* t) {
         // Raw data is padded to FileAlignment, so a raw size somewhat above VirtualSize is
         // ordinary. Here 0x10 rounds up to 0x200, and 0x400 is twice that.
         t->sections[0].VirtualSize = 0x10;
         t->sections[0].SizeOfRawData = 0x400;
     }},
    {ANOMALY_ENTRY_POINT_OUTSIDE_SECTIONS, "AddressOfEntryPoint 0x3000, past SizeOfImage 0x2000",
     [](TestImage* t) { t->optional32.AddressOfEntryPoint = 0x3000; }},
    {ANOMALY_ENTRY_POINT_OUTSIDE_SECTIONS, "AddressOfEntryPoint 0x100, in the headers",
     [](TestImage* t) { t->optional32.AddressOfEntryPoint = 0x100; }},
    // An EXE runs from its entry point even when it is 0: from the MZ.
    {ANOMALY_ENTRY_POINT_OUTSIDE_SECTIONS, "AddressOfEntryPoint 0x0",
     [](TestImage* t) { t->optional32.AddressOfEntryPoint = 0; }},
    {ANOMALY_ENTRY_POINT_IN_WRITABLE_SECTION,
     "AddressOfEntryPoint 0x1000 in sections[0] (.text), Characteristics 0xe0000020",
     [](TestImage* t) { t->sections[0].Characteristics |= PE_SCN_MEM_WRITE; }},
    {ANOMALY_ENTRY_POINT_NOT_EXECUTABLE, "in sections[0] (.text), Characteristics 0x40000020",
     [](TestImage* t) { t->sections[0].Characteristics = PE_SCN_CNT_CODE | PE_SCN_MEM_READ; }},
    {ANOMALY_DIRECTORY_OUTSIDE_IMAGE, "SizeOfImage 0x2000: IMPORT ends at RVA 0x2100",
     [](TestImage* t) {
         *t = with_entry(*t, PE_DIRECTORY_IMPORT, {0x1F00, 0x200});
     }},
    {ANOMALY_DIRECTORY_SIZE_WITHOUT_ADDRESS, "BASERELOC Size 0x10",
     [](TestImage* t) {
         *t = with_entry(*t, PE_DIRECTORY_BASERELOC, {0, 0x10});
     }},
    {ANOMALY_CERTIFICATE_TABLE_OUTSIDE_FILE, "SECURITY ends at 0x1300, the file at 0x400",
     [](TestImage* t) {
         *t = with_entry(*t, PE_DIRECTORY_SECURITY, {0x300, 0x1000});
     }},
    {ANOMALY_RESERVED_DIRECTORY_NOT_ZERO, "RESERVED VirtualAddress 0x1000, Size 0x8",
     [](TestImage* t) {
         *t = with_entry(*t, PE_DIRECTORY_RESERVED, {0x1000, 8});
     }},
    {ANOMALY_CHECKSUM_MISMATCH, "CheckSum 0x1234, computed ", [](TestImage* t) { t->optional32.CheckSum = 0x1234; },
     true},
    {ANOMALY_TIMESTAMP_IN_FUTURE, "TimeDateStamp 4294967280 (2106-02-07T06:28:00Z)",
     [](TestImage* t) { t->file_header.TimeDateStamp = 0xFFFFFFF0; }},
};

// Builds a fresh default image for each entry, lets the entry spoil it, and scans it. The wanted
// code must be found with the wanted piece of detail; further codes on the image are no failure,
// and are listed when the wanted one is missing.
TEST(Anomalies, EachCodeShowsOnAnImageMadeForIt) {
    std::set<unsigned> covered;
    for (const Case& c : CASES) {
        TestImage t = x86_test_image();
        c.make(&t);
        const ScanRecord r = scanned(t, all_parts(c.checksum));
        const char* code = anomaly_info(c.anomaly).code;
        // An odd image must still scan as a PE image: the anomalies are findings about it, not
        // reasons to refuse it. The ASSERT ends the test at the first image that is refused, while
        // the checks below it go on to the next entry.
        ASSERT_EQ(r.status, STATUS_OK) << code << ": " << r.reason;
        const AnomalyFound& found = r.anomalies.results[c.anomaly];
        EXPECT_TRUE(found.found) << code << " not found; found: " << listed(codes_of(r));
        EXPECT_NE(found.detail.find(c.detail), std::string::npos) << code << ": " << found.detail;
        // Recorded even when the expectations above failed, so the loop below reports codes that
        // lack an entry and does not repeat those whose entry failed.
        covered.insert(c.anomaly);
    }
    // Holds CASES to the table: an anomaly added to the table without an image here fails by name.
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        EXPECT_TRUE(covered.count(a) != 0) << anomaly_info(a).code << " has no image that shows it";
    }
}

// Well-formed images, as linkers write them, with and without --checksum.
TEST(Anomalies, WellFormedImagesShowNone) {
    // The counterpart of the first test: rules that are too strict would show here as codes on
    // ordinary images.
    std::vector<TestImage> images = {x86_test_image(), x64_test_image()};
    // An image with imports and exports, so that directory entries which are in use get checked
    // too. SizeOfImage is set by hand to take in what the two calls add.
    TestImage more = x64_test_image();
    add_import_directory(&more, {{"KERNEL32.dll", {"ExitProcess", "#12"}}});
    add_export_directory(&more, "more.dll", 2, 1);
    more.optional64.SizeOfImage = 0x7000;
    images.push_back(more);
    // SectionAlignment below the page, equal to FileAlignment: the format allows it.
    TestImage low = x86_test_image();
    // Addresses equal file offsets here: headers from 0 to 0x200, the section from 0x200 to 0x400,
    // and SizeOfImage 0x400. The fields have to move together; an entry point left at 0x1000, for
    // example, would lie past the end of the image.
    low.optional32.SectionAlignment = 0x200;
    low.optional32.SizeOfHeaders = 0x200;
    low.optional32.SizeOfImage = 0x400;
    low.sections[0].VirtualAddress = 0x200;  // where it lies in the file
    low.sections[0].VirtualSize = 0x200;
    low.optional32.AddressOfEntryPoint = 0x200;
    images.push_back(low);
    // By reference, since the loop body writes the checksum into the image before it scans again.
    for (TestImage& t : images) {
        // Each with its own checksum (which the CheckSum field is left out of).
        const std::uint32_t sum = scanned(t, all_parts(true)).checksum_computed;
        (t.pe32_plus ? t.optional64.CheckSum : t.optional32.CheckSum) = sum;
        // With the computed value stored, the scan with the checksum compares two equal numbers. A
        // stored 0 would pass as well, but because it counts as not set, and the comparison would
        // go untested.
        for (const bool checksum : {false, true}) {
            const ScanRecord r = scanned(t, all_parts(checksum));
            ASSERT_EQ(r.status, STATUS_OK) << r.reason;
            EXPECT_EQ(listed(codes_of(r)), "") << "with checksum " << checksum << ": "
                                               << r.anomalies.results[ANOMALY_SECTIONS_BEYOND_SIZE_OF_IMAGE].detail;
        }
    }
}

// What looks odd but is not: each must show nothing.
TEST(Anomalies, WhatTheFormatAllowsIsNoAnomaly) {
    // Each image comes close to an entry of CASES and differs in the one thing that makes it
    // acceptable.
    struct NotOne {
        const char* what;
        TestImage image;
        bool checksum;
    };
    std::vector<NotOne> cases;
    // The same entry point of 0 is an anomaly in the table above, where the image is an EXE. The
    // DLL flag alone makes the difference.
    TestImage dll = x86_test_image();
    dll.file_header.Characteristics |= PE_FILE_DLL;
    dll.optional32.AddressOfEntryPoint = 0;
    cases.push_back({"a DLL without an entry point", dll, false});
    // The scan computes a checksum here, and a stored 0 is still not reported as differing from
    // it.
    TestImage unset = x86_test_image();
    unset.optional32.CheckSum = 0;
    cases.push_back({"a CheckSum of 0 is not set", unset, true});
    // 0x1234 is the value that gives a mismatch in CASES. With the checksum left out of the scan
    // there is nothing to compare it with, and the check must stay silent rather than compare with
    // an empty result.
    TestImage unchecked = x86_test_image();
    unchecked.optional32.CheckSum = 0x1234;
    cases.push_back({"a checksum not computed", unchecked, false});
    // The stamp is the one that CASES reports as lying in the future. The REPRO entry marks it as
    // not being a time, so the rule must look at the debug directory before it judges the stamp.
    // SizeOfImage is raised for what the debug directory adds.
    TestImage repro = x86_test_image();
    repro.file_header.TimeDateStamp = 0xFFFFFFF0;
    add_debug_directory(&repro, {debug_entry(PE_DEBUG_TYPE_REPRO, std::vector<std::uint8_t>(36, 0xAB))});
    repro.optional32.SizeOfImage = 0x3000;
    cases.push_back({"a TimeDateStamp that a REPRO entry says is a hash", repro, false});
    // The reverse of the BASERELOC entry in CASES, which has a size and no address. A range of no
    // bytes cannot reach outside the image.
    TestImage zero_size = x86_test_image();
    zero_size = with_entry(zero_size, PE_DIRECTORY_DEBUG, {0x1800, 0});
    cases.push_back({"an entry with an address but no size", zero_size, false});
    for (const NotOne& c : cases) {
        const ScanRecord r = scanned(c.image, all_parts(c.checksum));
        ASSERT_EQ(r.status, STATUS_OK) << c.what << ": " << r.reason;
        EXPECT_EQ(listed(codes_of(r)), "") << c.what;
    }
}

// Spoils ten section names and leaves the rest regular, so that one anomaly has more places than
// its detail will name.
TEST(Anomalies, ADetailNamesFourPlacesAndCountsTheRest) {
    TestImage t = x86_test_image();
    t.sections.clear();
    for (std::uint32_t i = 0; i < 10; ++i) {
        IMAGE_SECTION_HEADER s = text_section();
        // The name is stored in little-endian order, so the low byte comes first: for i = 0 the
        // value 0x7F61 gives the bytes 61 7F, "a" and then the unprintable DEL. The letters differ
        // so that the detail shows which sections it names.
        s.Name = 0x7F00 | ('a' + i);  // "a\x7f", "b\x7f", ...
        // Addresses go up a page at a time, from 0x1000 to 0xA000, and the last section ends at
        // 0xB000, the SizeOfImage set below. Overlapping or unordered sections would add codes of
        // their own.
        s.VirtualAddress = 0x1000 * (i + 1);
        s.PointerToRawData = 0x200 * (i + 1);
        t.sections.push_back(s);
    }
    t.file_header.NumberOfSections = 10;
    t.optional32.SizeOfImage = 0xB000;
    const ScanRecord r = scanned(t, all_parts());
    // One code and its trailing space: the ten places count as a single anomaly.
    EXPECT_EQ(listed(codes_of(r)), "section_name_not_printable ");
    // Ten sections less the four named leaves "6 more".
    EXPECT_EQ(r.anomalies.results[ANOMALY_SECTION_NAME_NOT_PRINTABLE].detail,
              "sections[0] (a\\x7f); sections[1] (b\\x7f); sections[2] (c\\x7f); sections[3] (d\\x7f); and 6 more");
}

// Gives an image two anomalies and reads the record's JSON line as text, so the order of keys and
// of list elements is part of what is tested.
TEST(Anomalies, TheJsonRecordListsThemInTheTablesOrderOnlyWhenAsked) {
    TestImage t = x86_test_image();
    t.optional32.ImageBase = 0x401000;
    t.sections[0].Name = 0x0A2E;  // ".\n": escaped in the detail, not in JSON
    std::string out;
    append_jsonl(scanned(t, all_parts()), &out);
    // An empty string means that the line is well formed; otherwise the text of the problem shows
    // in the failure.
    EXPECT_EQ(jsonl_problem(out), "");
    // The whole object is written out, so a change to its keys, or to their order, fails here.
    const std::string base = std::string("{\"code\":\"image_base_not_aligned\",\"text\":\"") +
                             anomaly_info(ANOMALY_IMAGE_BASE_NOT_ALIGNED).text +
                             "\",\"detail\":\"ImageBase 0x401000\"}";
    const std::string name = "{\"code\":\"section_name_not_printable\"";
    const std::size_t list = out.find("\"anomalies\":[");
    ASSERT_NE(list, std::string::npos) << out;
    // 13 is the length of "\"anomalies\":[", so the object must start right after the bracket: the
    // image base comes first in the list, although the section's name is odd too.
    EXPECT_EQ(out.find(base), list + 13) << out;
    // Searched from the start of the list, so that a match earlier in the record does not count.
    EXPECT_NE(out.find(name, list), std::string::npos) << out;
    // The detail holds one backslash, as \x0a, and JSON doubles it. The C++ literal doubles both
    // again, hence the four here.
    EXPECT_NE(out.find("\"detail\":\"sections[0] (.\\\\x0a)\""), std::string::npos) << out;

    // The append functions add to the string they are given, so it is emptied before each new
    // record.
    out.clear();
    append_jsonl(scanned(x86_test_image(), all_parts()), &out);
    // Without anomalies the key stays, with an empty list. A reader can thus tell "looked and
    // found none" from "not looked", where the key is missing, as checked next.
    EXPECT_NE(out.find("\"anomalies\":[],"), std::string::npos) << out;
    out.clear();
    // The image is the one with two anomalies, so the key is missing because the part was left
    // out, not because there was nothing to list.
    append_jsonl(scanned(t, ScanSettings{false, PARTS_ALL & ~PART_ANOMALIES}), &out);
    EXPECT_EQ(out.find("anomalies"), std::string::npos) << out;
    // The part belongs to the default ones, and its name selects it.
    EXPECT_NE(PARTS_DEFAULT & PART_ANOMALIES, 0u);
    EXPECT_EQ(part_by_name("anomalies"), PART_ANOMALIES);
}

// The text form's block and CSV's column and table: each anomaly with its
// code and text, in the table's order; none, and no block, without any or
// without the part.
TEST(Anomalies, TheTextFormAndCsvShowThemWithTheirCodes) {
    // Two anomalies, as one would show neither the separator between codes nor the order of rows.
    TestImage t = x86_test_image();
    t.optional32.ImageBase = 0x401000;
    t.optional32.AddressOfEntryPoint = 0x3000;
    const ScanRecord odd = scanned(t, all_parts());
    const std::string base_text = anomaly_info(ANOMALY_IMAGE_BASE_NOT_ALIGNED).text;
    const std::string entry_text = anomaly_info(ANOMALY_ENTRY_POINT_OUTSIDE_SECTIONS).text;

    std::string text;
    append_text(odd, &text);
    // Both codes are padded to one column: image_base_not_aligned has 22 characters and gets 7
    // spaces, entry_point_outside_sections has 28 and gets 1. The texts come from the table, so
    // rewording one there does not break this.
    const std::string block = "  anomalies\n    image_base_not_aligned       " + base_text +
                              " (ImageBase 0x401000)\n    entry_point_outside_sections " + entry_text +
                              " (AddressOfEntryPoint 0x3000, past SizeOfImage 0x2000)\n";
    EXPECT_NE(text.find(block), std::string::npos) << text;

    std::string csv;
    // The header is built from the record's parts, so that its columns match those of the rows
    // that follow.
    append_csv_header(CSV_IMAGES, odd.parts, &csv);
    append_csv_rows(odd, CSV_IMAGES, &csv);
    EXPECT_EQ(csv_problem(csv), "");
    // The line end in the searched text pins anomaly_codes as the last column, and likewise the
    // codes as the last cell. They share one cell, joined by "|".
    EXPECT_NE(csv.find(",assembly_AssemblyRef,anomaly_codes\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",image_base_not_aligned|entry_point_outside_sections\r\n"), std::string::npos) << csv;

    csv.clear();
    append_csv_header(CSV_ANOMALIES, odd.parts, &csv);
    append_csv_rows(odd, CSV_ANOMALIES, &csv);
    EXPECT_EQ(csv_problem(csv), "");
    // The anomalies table has one row per anomaly. Quotes stand around a cell that needs them,
    // such as the detail with a comma; the image base's text is expected bare and the entry
    // point's quoted. Adding a comma to the first text, or taking the last one out of the second,
    // means changing the quotes here.
    EXPECT_EQ(csv, "path,code,text,detail\r\n" + odd.path + ",image_base_not_aligned," + base_text +
                       ",ImageBase 0x401000\r\n" + odd.path + ",entry_point_outside_sections,\"" + entry_text +
                       "\",\"AddressOfEntryPoint 0x3000, past SizeOfImage 0x2000\"\r\n");
    // The table is found by its name, and it is tied to the part that fills it.
    CsvTable table{};
    EXPECT_TRUE(csv_table_by_name("anomalies", &table));
    EXPECT_EQ(table, CSV_ANOMALIES);
    EXPECT_EQ(csv_table_part(CSV_ANOMALIES), PART_ANOMALIES);

    // A well-formed image: an empty cell, no rows, no block.
    const ScanRecord plain = scanned(x86_test_image(), all_parts());
    text.clear();
    append_text(plain, &text);
    EXPECT_EQ(text.find("anomalies"), std::string::npos) << text;
    csv.clear();
    append_csv_rows(plain, CSV_IMAGES, &csv);
    // The row has to end in an empty cell: a comma and the line end. The cell is kept so that the
    // row has as many columns as the header.
    EXPECT_EQ(csv.substr(csv.size() - 3), ",\r\n") << csv;
    csv.clear();
    append_csv_rows(plain, CSV_ANOMALIES, &csv);
    // The anomalies table gets its rows from the anomalies, so an image without them adds nothing,
    // not even an empty row.
    EXPECT_EQ(csv, "");

    // Without the part: neither the block, nor the column, nor rows.
    const ScanRecord without = scanned(t, ScanSettings{false, PARTS_ALL & ~PART_ANOMALIES});
    // Scans the image with the two anomalies again, so what is missing below is missing because of
    // the part.
    text.clear();
    append_text(without, &text);
    EXPECT_EQ(text.find("anomalies"), std::string::npos) << text;
    csv.clear();
    append_csv_header(CSV_IMAGES, without.parts, &csv);
    append_csv_rows(without, CSV_IMAGES, &csv);
    // The header drops the column along with the part, and the row must not carry the codes
    // either.
    EXPECT_EQ(csv.find("anomaly_codes"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("image_base_not_aligned"), std::string::npos) << csv;
    csv.clear();
    append_csv_rows(without, CSV_ANOMALIES, &csv);
    EXPECT_EQ(csv, "");
}

// Binary mode keeps the line ends as they are. A file that cannot be opened gives an empty string
// and no error, so the test has to check for that itself.
std::string file_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual as plain text: its escapes undone, its lines joined.
std::string manual_words(std::string text) {
    // Copies the text character by character and drops the formatting that would stop a plain
    // search: "a\-b", a line break and "c" become "a-b c". Other backslash sequences are copied
    // unchanged.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound on i keeps the look at the following character inside the text; a backslash at
        // the very end is copied like other characters.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '&')) {
            if (text[i + 1] == '-') out.push_back('-');
            // Skips the second character of the escape: "\-" leaves a hyphen, and "\&", which
            // prints nothing, leaves nothing.
            ++i;
        } else if (text[i] == '\n') {
            // A text may be wrapped anywhere in the manual, so a line break counts as the space
            // that it stands for.
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Compares three files with the anomaly table. Their paths come from macros that the build has to
// define.
TEST(Anomalies, TheManualTheSchemaAndTheDocsNameEveryCodeWithItsText) {
    const std::string manual = file_text(VELMO_SCAN_MANUAL_FILE);
    const std::string words = manual_words(manual);
    const std::string docs = file_text(VELMO_SCAN_DOCS_FILE);
    const std::string schema = file_text(VELMO_SCAN_SCHEMA_FILE);
    // Guards against a missing file, which reads as empty. The schema needs no such line: the
    // search for its key fails on an empty text.
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(docs.empty());
    // The schema's enum of codes (the first enum after the part's key): the
    // table's codes in its order, and nothing else.
    const std::size_t part = schema.find("\"anomalies\": {");
    ASSERT_NE(part, std::string::npos);
    // If this search finds nothing, the next one starts at npos and finds nothing either, so the
    // check on `close` covers both.
    const std::size_t open = schema.find("\"enum\": [", part);
    const std::size_t close = schema.find(']', open);
    ASSERT_NE(close, std::string::npos);
    std::vector<std::string> listed_codes;
    // `open` + 9 is just past the bracket of "\"enum\": [". The loop goes from one opening quote
    // to the next: q moves to the closing quote in the body, and the step looks for a quote after
    // it. This relies on codes without quotes or brackets in them.
    for (std::size_t q = schema.find('"', open + 9); q < close; q = schema.find('"', q + 1)) {
        const std::size_t end = schema.find('"', q + 1);
        listed_codes.push_back(schema.substr(q + 1, end - q - 1));
        q = end;
    }
    std::vector<std::string> table_codes;
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) table_codes.push_back(anomaly_info(a).code);
    // Vectors compare element by element, so a code in the wrong place fails as much as one that
    // is missing or extra.
    EXPECT_EQ(listed_codes, table_codes) << "the schema's enum of codes is not the table's";
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyInfo& info = anomaly_info(a);
        // Searched in the raw manual, because the line break after the code is part of the match.
        // It keeps a code from matching at the start of a longer one.
        EXPECT_NE(manual.find(std::string(".B ") + info.code + "\n"), std::string::npos)
            << info.code << " not in the manual";
        EXPECT_NE(words.find(info.text), std::string::npos) << info.code << "'s text not in the manual";
        // A whole row of the table: the code in backquotes, its text and what it applies to.
        // Rewording in the source has to be repeated in the docs to the letter.
        EXPECT_NE(docs.find(std::string("| `") + info.code + "` | " + info.text + " | " + info.applies + " |"),
                  std::string::npos)
            << info.code << " not in the docs' table";
    }
}

}  // namespace
