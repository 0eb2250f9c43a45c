// The debug directory: entries, the PDB a CODEVIEW record names, the other
// decoded types, the symbol servers' keys, and the traps of hostile files.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/debug_info.h"
#include "image/format/named_values.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/capture.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// The last eight bytes of the GUIDs used in this file. The tests pass the first three fields as
// numbers and this array as the rest, so 0x497B72F6, 0x390A, 0x44FC and DATA4 read back as
// 497b72f6-390a-44fc-878e-5a2d63b6cc4b.
constexpr std::uint8_t DATA4[8] = {0x87, 0x8E, 0x5A, 0x2D, 0x63, 0xB6, 0xCC, 0x4B};

// Lays a number out low byte first, whatever the byte order of the host, so le32(200) is C8 00 00
// 00. The tests join such words into the raw data of debug entries.
std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Builds a fresh image with these entries and scans it from memory. The name matters beyond
// messages: it is the file name in the record's pe symbol key.
ScanRecord with_debug(const std::vector<TestDebugEntry>& entries, const char* name = "app.exe") {
    TestImage image = x64_test_image();
    add_debug_directory(&image, entries);
    return scanned(build_image(image), name);
}

// The keys as the symbol servers' published conventions give them, for
// their own examples.
TEST(Debug, SymbolKeysFollowThePublishedConventions) {
    // The key is name, stamp and image size, then the name again. 0x542d5742 and 0x32000 run
    // together as 542d574232000, with no separator and no padding of the size; the name is
    // lowercased and, in the next case, loses its directories.
    EXPECT_EQ(pe_symbol_key("Foo.exe", 0x542d5742, 0x32000), "foo.exe/542d574232000/foo.exe");
    EXPECT_EQ(pe_symbol_key("dist/bin/Foo.exe", 0x542d5742, 0x32000), "foo.exe/542d574232000/foo.exe");
    EXPECT_EQ(pe_symbol_key("a.dll", 0x00000001, 0x1000), "a.dll/000000011000/a.dll");  // the stamp keeps 8 digits
    CodeView cv{};
    cv.format = CODEVIEW_RSDS;
    // These bytes are in the order the text prints them, so 49 7B 72 F6 gives 497b72f6 with no
    // swapping. A guid kept in the file's own little-endian field order would fail here.
    const std::uint8_t guid[16] = {0x49, 0x7B, 0x72, 0xF6, 0x39, 0x0A, 0x44, 0xFC,
                                   0x87, 0x8E, 0x5A, 0x2D, 0x63, 0xB6, 0xCC, 0x4B};
    std::copy(std::begin(guid), std::end(guid), cv.guid);
    cv.age = 1;
    cv.path = "Foo.pdb";
    EXPECT_EQ(pdb_symbol_key(cv), "foo.pdb/497b72f6390a44fc878e5a2d63b6cc4b1/foo.pdb");
    // Backslashes must split the path whatever system the test runs on, because PDB paths come
    // from the build machine.
    cv.path = "C:\\build\\obj\\Foo.pdb";
    // The age is appended in lowercase hex without padding: 0x2A becomes 2a right after the 32
    // digits of the GUID.
    cv.age = 0x2A;
    EXPECT_EQ(pdb_symbol_key(cv), "foo.pdb/497b72f6390a44fc878e5a2d63b6cc4b2a/foo.pdb");
    EXPECT_EQ(guid_text(cv.guid), "497b72f6-390a-44fc-878e-5a2d63b6cc4b");
    // Without a PDB name there is nothing to ask a server for, so the key is empty even though the
    // GUID and the age are still set.
    cv.path.clear();
    EXPECT_EQ(pdb_symbol_key(cv), "");
}

// Each decoded type from the bytes a linker writes, and the types that are
// only named.
// Only 'A'..'Z' change, whatever the bytes around them (the high ones of
// UTF-8 among them), at every place of an eight-byte word and past it.
TEST(Debug, LowercasingChangesTheAsciiCapitalsAlone) {
    std::string every;
    // The counter is an int because an eight-bit one would wrap before reaching 256 and the loop
    // would not end.
    for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
    for (std::size_t shift = 0; shift < 9; ++shift) {
        // Rotating keeps all 256 bytes but moves each one against the word boundaries: 'A' sits at
        // index 65 with shift 0, at 64 with shift 1 and at 57 with shift 8.
        const std::string text = every.substr(shift) + every.substr(0, shift);
        const std::string lowered = lower_ascii(text);
        ASSERT_EQ(lowered.size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
            // where it is unsigned they fail the second. Either way they are expected back
            // unchanged.
            const char want = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            ASSERT_EQ(lowered[i], want) << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " shift " << shift;
        }
    }
    // Twelve characters make one whole eight-byte word and a tail of four, so both must be
    // lowered.
    EXPECT_EQ(lower_ascii("KERNEL32.DLL"), "kernel32.dll");
    // C3 89 is a capital E with an acute accent in UTF-8; it stays as it is, since only ASCII
    // letters are folded.
    EXPECT_EQ(lower_ascii("GetProcAddress\xC3\x89"), "getprocaddress\xC3\x89");
}

TEST(Debug, EveryEntryIsListedAndTheBuildsOwnTypesAreDecoded) {
    std::vector<std::uint8_t> repro = le32(32);
    for (std::uint8_t b = 0; b < 32; ++b) repro.push_back(b);
    std::vector<std::uint8_t> features;
    for (const std::uint32_t count : {0u, 120u, 118u, 3u, 0u}) {
        const std::vector<std::uint8_t> b = le32(count);
        features.insert(features.end(), b.begin(), b.end());
    }
    const ScanRecord r = with_debug({
        debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_rsds(0x497B72F6, 0x390A, 0x44FC, DATA4, 3, "D:\\out\\App.pdb")),
        debug_entry(PE_DEBUG_TYPE_VC_FEATURE, features),
        debug_entry(PE_DEBUG_TYPE_POGO, {'L', 'T', 'C', 'G', 0, 0, 0, 0}),
        debug_entry(PE_DEBUG_TYPE_REPRO, repro),
        debug_entry(PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS, le32(PE_DLL_EX_CET_COMPAT | PE_DLL_EX_FORWARD_CFI_COMPAT)),
        debug_entry(99, {1, 2, 3}),
    });
    ASSERT_EQ(r.status, STATUS_OK) << r.reason;
    ASSERT_TRUE(r.debug.readable) << r.debug.reason;
    ASSERT_EQ(r.debug.entries.size(), 6u);
    const DebugEntry& cv = r.debug.entries[0];
    EXPECT_EQ(cv.codeview.format, CODEVIEW_RSDS);
    EXPECT_EQ(guid_text(cv.codeview.guid), "497b72f6-390a-44fc-878e-5a2d63b6cc4b");
    EXPECT_EQ(cv.codeview.age, 3u);
    EXPECT_EQ(cv.codeview.path, "D:\\out\\App.pdb");
    EXPECT_EQ(cv.data_problem, "");
    EXPECT_TRUE(r.debug.entries[1].has_vc_feature);
    EXPECT_EQ(r.debug.entries[1].vc_feature[VCF_Gs], 118u);
    EXPECT_EQ(r.debug.entries[1].vc_feature[VCF_Sdl], 3u);
    EXPECT_TRUE(r.debug.entries[3].has_repro_hash);
    EXPECT_EQ(r.debug.entries[3].repro_hash.size(), 32u);
    EXPECT_TRUE(reproducible(r.debug));
    EXPECT_EQ(r.debug.entries[4].ex_dll_characteristics, 0x41u);

    const std::string json = json_line(r);
    for (const char* part : {
             "\"Type\":2,\"Type_name\":\"CODEVIEW\"",
             "\"codeview\":{\"CvSignature\":1396986706,\"format\":\"RSDS\",\"Signature_guid\":\"497b72f6-390a-44fc-878e-5a2d63b6cc4b\","
             "\"Age\":3,\"PdbFileName\":\"D:\\\\out\\\\App.pdb\"}",
             "\"vc_feature\":{\"PreVC11\":0,\"CCpp\":120,\"Gs\":118,\"Sdl\":3,\"GuardN\":0}",
             "\"Type\":13,\"Type_name\":\"POGO\"",
             "\"hash\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"",
             "\"ExDllCharacteristics\":65,\"ExDllCharacteristics_flags\":[\"CET_COMPAT\",\"FORWARD_CFI_COMPAT\"]",
             "\"Type\":99,\"Type_name\":null",
             "\"entries_in_directory\":6,\"reproducible\":true},\"symbol_keys\":{\"pe\":\"app.exe/6553f1002000/app.exe\","
             "\"pdb\":\"app.pdb/497b72f6390a44fc878e5a2d63b6cc4b3/app.pdb\"}",
         }) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }

    const ScanRecord old = with_debug({debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_nb10(0x3F2A5B01, 2, "old.pdb")),
                                       debug_entry(PE_DEBUG_TYPE_REPRO, {})});
    EXPECT_EQ(old.debug.entries[0].codeview.format, CODEVIEW_NB10);
    EXPECT_EQ(pdb_symbol_key(old.debug.entries[0].codeview), "old.pdb/3f2a5b012/old.pdb");
    // The REPRO entry of .NET's compilers has no data: reproducible, no hash.
    EXPECT_FALSE(old.debug.entries[1].has_repro_hash);
    EXPECT_EQ(old.debug.entries[1].data_problem, "");
    EXPECT_TRUE(reproducible(old.debug));
}

// A PDB name that is not UTF-8 is the file's bytes, not the user's: every
// form that writes it, or the symbol server's key made of it, gives U+FFFD
// for each bad byte (and JSON the bytes in hexadecimal beside it).
TEST(Debug, APdbNameThatIsNotUtf8IsValidTextInEveryForm) {
    const ScanRecord r =
        with_debug({debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_rsds(1, 2, 3, DATA4, 1, "D:\\\xff\xfe.pdb"))});
    const std::string key = "\xef\xbf\xbd\xef\xbf\xbd.pdb/000000010002000387" "8e5a2d63b6cc4b1/\xef\xbf\xbd\xef\xbf\xbd.pdb";
    std::string row;
    append_csv_rows(r, CSV_IMAGES, &row);
    bool valid = false;
    utf8_path(row, &valid);
    EXPECT_TRUE(valid) << row;
    EXPECT_NE(row.find("," + key + ","), std::string::npos) << row;
    const std::string json = json_line(r);
    EXPECT_NE(json.find("\"pdb\":\"" + key + "\",\"pdb_hex\":"), std::string::npos) << json;
}

// What a hostile file does to the debug directory, and what the record says:
// each bound holds and gives its reason, and the rest of the record stands.
TEST(Debug, HostileDirectoriesGiveAReasonAndTheRestOfTheRecordStands) {
    struct Case {
        const char* name;
        TestImage image;
        std::string debug_reason;  // the directory's; empty when it is read
        std::string data_reason;   // the first entry's
    };
    std::vector<Case> cases;
    const auto base = [] { return x64_test_image(); };
    {
        TestImage t = base();
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_rsds(1, 2, 3, DATA4, 1, "a.pdb"))});
        t.data_directories[PE_DIRECTORY_DEBUG].VirtualAddress = 0x9000;
        cases.push_back({"RVA in no section", t, "the DEBUG entry's RVA 0x9000 is in no section", ""});
    }
    {
        TestImage t = base();
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, {})});
        t.data_directories[PE_DIRECTORY_DEBUG].Size = 27;
        cases.push_back({"Size short of an entry", t, "the DEBUG entry's Size 0x1b holds no whole entry", ""});
    }
    {
        TestImage t = base();
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, {})});
        t.sections.back().SizeOfRawData = 0;  // all of .rdata uninitialised
        cases.push_back({"uninitialised", t, "the DEBUG entry points into a section's uninitialised part", ""});
    }
    {
        // The path runs to the end of the file without its NUL.
        TestImage t = base();
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_rsds(1, 2, 3, DATA4, 1, "cut.pdb", false))});
        t.total_size = 0x400 + DEBUG_DIRECTORY_SIZE + CODEVIEW_RSDS_SIZE + 7;
        t.sections.back().SizeOfRawData = 0x200;
        t.sections.back().VirtualSize = 0x200;
        cases.push_back({"path without its NUL at the end of the file", t, "",
                         "the PDB path has no end within the 31 bytes read of the CODEVIEW entry's data"});
    }
    {
        // An RSDS record of its fixed fields alone: no path at all.
        TestImage t = base();
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_rsds(1, 2, 3, DATA4, 1, "", false))});
        cases.push_back({"RSDS without a path", t, "",
                         "the PDB path has no end within the 24 bytes read of the CODEVIEW entry's data"});
    }
    {
        // A path of 64 KiB: no more than the read limit is read.
        TestImage t = base();
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW,
                                             codeview_rsds(1, 2, 3, DATA4, 1, std::string(65536, 'p'), false))});
        cases.push_back({"path of 64 KiB", t, "",
                         "the PDB path has no end within the 4096 bytes read of the CODEVIEW entry's data"});
    }
    {
        TestImage t = base();
        TestDebugEntry far = debug_entry(PE_DEBUG_TYPE_CODEVIEW, {});
        far.place_data = false;
        far.fields[DBG_SizeOfData] = 64;
        far.fields[DBG_PointerToRawData] = 0x7FFFFFF0;
        add_debug_directory(&t, {far});
        cases.push_back({"data outside the file", t, "",
                         "the CODEVIEW entry's data lies outside the file (PointerToRawData 0x7ffffff0)"});
    }
    for (const std::uint32_t before_end : {0u, 1u}) {
        // PointerToRawData at the file's end: outside it; at its last byte:
        // one byte of data.
        TestImage t = base();
        TestDebugEntry at_end = debug_entry(PE_DEBUG_TYPE_CODEVIEW, {});
        at_end.place_data = false;
        at_end.fields[DBG_SizeOfData] = 64;
        at_end.fields[DBG_PointerToRawData] = 0x800 - before_end;
        add_debug_directory(&t, {at_end});
        t.total_size = 0x800;
        cases.push_back({before_end == 0 ? "data at the file's end" : "data at the file's last byte", t, "",
                         before_end == 0 ? "the CODEVIEW entry's data lies outside the file (PointerToRawData 0x800)"
                                         : "the CODEVIEW entry's data is shorter than its signature"});
    }
    {
        TestImage t = base();
        TestDebugEntry nowhere = debug_entry(PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS, {});
        nowhere.place_data = false;
        nowhere.fields[DBG_SizeOfData] = 4;
        nowhere.fields[DBG_AddressOfRawData] = 0x50000;
        add_debug_directory(&t, {nowhere});
        cases.push_back({"data at an RVA in no section", t, "",
                         "the EX_DLLCHARACTERISTICS entry's data's RVA 0x50000 is in no section"});
    }
    {
        TestImage t = base();
        std::vector<std::uint8_t> repro = le32(200);
        repro.resize(20);
        add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_REPRO, repro)});
        cases.push_back({"REPRO hash longer than its data", t, "", "the REPRO entry's hash of 200 bytes is cut short at 16"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanRecord r = scanned(build_image(c.image), "hostile.exe");
        ASSERT_EQ(r.status, STATUS_OK) << r.reason;
        EXPECT_EQ(r.checks[CHECK_NX].verdict, VERDICT_TRUE);  // the rest of the record stands
        EXPECT_EQ(r.debug.readable, c.debug_reason.empty());
        EXPECT_EQ(r.debug.reason, c.debug_reason);
        if (!c.debug_reason.empty()) {
            const std::string json = json_line(r);
            EXPECT_NE(json.find("\"debug\":null,\"debug_reason\":\"" + c.debug_reason + "\""), std::string::npos) << json;
            continue;
        }
        ASSERT_FALSE(r.debug.entries.empty());
        EXPECT_EQ(r.debug.entries[0].data_problem, c.data_reason);
    }
}

// A directory whose Size claims a million entries: the first 64 are read,
// and all are counted.
TEST(Debug, ADirectoryOfAMillionEntriesIsReadNoFurtherThanItsBound) {
    // A hundred real entries, more than the bound, so the reading stops because of the bound and
    // not because the entries run out.
    std::vector<TestDebugEntry> entries(100, debug_entry(PE_DEBUG_TYPE_POGO, {}));
    TestImage t = x64_test_image();
    add_debug_directory(&t, entries);
    // 28,000,000 bytes, which divided by 28 gives the count of 1000000 expected below.
    t.data_directories[PE_DIRECTORY_DEBUG].Size = 1000000 * DEBUG_DIRECTORY_SIZE;
    // Widened so that the section's virtual range covers the claimed Size; 0x10000000 is about 268
    // million bytes.
    t.sections.back().VirtualSize = 0x10000000;
    const ScanRecord r = scanned(build_image(t), "many.exe");
    ASSERT_TRUE(r.debug.readable) << r.debug.reason;
    EXPECT_EQ(r.debug.entries.size(), MAX_DEBUG_ENTRIES);
    EXPECT_EQ(r.debug.entries_in_directory, 1000000u);
}

// Read through the header window from a file (the directory and the data
// beyond the first read), the record is the one read from memory.
TEST(Debug, TheHeaderWindowReadsWhatTheWholeFileHolds) {
    TestImage t = x64_test_image();
    add_debug_directory(&t, {debug_entry(PE_DEBUG_TYPE_CODEVIEW, codeview_rsds(7, 8, 9, DATA4, 5, "far.pdb"))},
                        0x3000);
    const std::vector<std::uint8_t> bytes = build_image(t);
    const std::filesystem::path file = std::filesystem::path(scratch_dir()) / "far.exe";
    ASSERT_TRUE(write_file(file.string(), bytes));
    HeaderWindow window{};
    ScanRecord from_file{};
    scan_file(file.string(), &window, &from_file);
    ScanRecord from_memory{};
    scan_memory(ByteView{bytes.data(), bytes.size()}, &from_memory);
    from_memory.path = from_file.path;
    const std::string a = json_line(from_file);
    EXPECT_EQ(a, json_line(from_memory));
    EXPECT_NE(a.find("\"PdbFileName\":\"far.pdb\""), std::string::npos) << a;
}

}  // namespace
