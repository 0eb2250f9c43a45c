// The lists of the parts: each imported function (name or ordinal, hint,
// IAT slot), the bound imports, each export (ordinal, RVA, names,
// forwarder), the TLS callbacks' addresses, the entry point's place and the
// sections' long names; their bounds and reasons, in the records and in
// the CSV tables.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/bound_imports.h"
#include "image/decode/entry_point.h"
#include "image/decode/exports.h"
#include "image/decode/imports.h"
#include "image/decode/section_names.h"
#include "image/format/named_values.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

void put_le(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint64_t v, unsigned width) {
    if (bytes->size() < at + width) bytes->resize(at + width, 0);
    for (unsigned i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

ScanRecord scan_all(const TestImage& image) {
    return scanned(build_image(image), "lists.exe", ScanSettings{false, PARTS_ALL});
}

std::string name_of(const ImportList& list, std::size_t i) { return std::string(function_name(list, list.entries[i])); }

// Each function in table order with its hint, and its IAT slot taken from
// FirstThunk while the names come from OriginalFirstThunk's array.
TEST(Lists, ImportsGiveEachFunctionItsHintAndItsIatSlot) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        TestImage t = wide ? x64_test_image() : x86_test_image();
        const unsigned width = wide ? 8 : 4;
        add_import_directory(&t, {{"KERNEL32.dll", {"ExitProcess", "#9", "Sleep"}}, {"user32.dll", {"MessageBoxW"}}},
                             false, 0x3000, 0x800, {{0x167, 0, 0x5A1}, {0x2B}});
        // FirstThunk moved to its own array (zeros, as a file bound to no
        // DLL keeps it until the loader fills it): the names stay.
        constexpr std::uint32_t IAT = 0x3180;
        put_le(&t.blobs.back().bytes, IMPORT_DESCRIPTOR_FIELDS[IMP_FirstThunk].offset[0], IAT, 4);
        const ScanRecord r = scan_all(t);
        const ImportList& list = r.imports.imports;
        ASSERT_TRUE(list.readable) << list.reason;
        ASSERT_EQ(list.entries.size(), 4u);
        ASSERT_EQ(list.dlls.size(), 2u);
        EXPECT_EQ(list.dlls[0].first, 0u);
        EXPECT_EQ(list.dlls[0].listed, 3u);
        EXPECT_EQ(list.dlls[1].first, 3u);
        EXPECT_EQ(name_of(list, 0), "ExitProcess");
        EXPECT_EQ(list.entries[0].hint, 0x167);
        EXPECT_TRUE(list.entries[0].hint_read);
        EXPECT_EQ(list.entries[0].iat_rva, IAT);
        EXPECT_TRUE(list.entries[1].by_ordinal);
        EXPECT_EQ(list.entries[1].ordinal, 9);
        EXPECT_EQ(list.entries[1].iat_rva, IAT + width);
        EXPECT_EQ(name_of(list, 2), "Sleep");
        EXPECT_EQ(list.entries[2].hint, 0x5A1);
        EXPECT_EQ(list.entries[2].iat_rva, IAT + 2 * width);
        EXPECT_EQ(name_of(list, 3), "MessageBoxW");
        EXPECT_EQ(list.entries[3].hint, 0x2B);
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        EXPECT_NE(json.find("\"entries\":[{\"name\":\"ExitProcess\",\"hint\":359,\"iat_rva\":12672},{\"ordinal\":9,"
                            "\"iat_rva\":" + std::to_string(IAT + width) + "},{\"name\":\"Sleep\",\"hint\":1441,"),
                  std::string::npos)
            << json;
        // The CSV table: a row per function, with its image's path. The
        // builder puts user32.dll's thunks after KERNEL32.dll's thunks, its
        // name and the hints and names of its two functions by name.
        const std::uint32_t user32_iat = 0x3000 + 3 * 20 + 4 * width + 13 + (2 + 12) + (2 + 6);
        std::string csv;
        append_csv_header(CSV_IMPORTS, PARTS_ALL, &csv);
        append_csv_rows(r, CSV_IMPORTS, &csv);
        EXPECT_EQ(csv_problem(csv), "");
        EXPECT_EQ(csv, "path,directory,dll,index,name,ordinal,hint,iat_rva\r\n"
                       "lists.exe,imports,KERNEL32.dll,0,ExitProcess,,359,12672\r\n"
                       "lists.exe,imports,KERNEL32.dll,1,,9,," + std::to_string(IAT + width) + "\r\n"
                       "lists.exe,imports,KERNEL32.dll,2,Sleep,,1441," + std::to_string(IAT + 2 * width) + "\r\n"
                       "lists.exe,imports,user32.dll,0,MessageBoxW,,43," + std::to_string(user32_iat) + "\r\n");
    }
}

// A delay-loaded DLL's functions: their slots in its ImportAddressTableRVA,
// in the old form (addresses, ImageBase added) too.
TEST(Lists, DelayImportsTakeTheirSlotsFromTheirAddressTable) {
    for (const bool old_form : {false, true}) {
        SCOPED_TRACE(old_form ? "addresses" : "RVAs");
        TestImage t = x86_test_image();
        add_import_directory(&t, {{"late.dll", {"Later", "#3"}}}, true, 0x5000, 0x1800, {{7}});
        std::vector<std::uint8_t>& d = t.blobs.back().bytes;
        constexpr std::uint32_t IAT = 0x5100;
        const std::uint64_t base = old_form ? t.optional32.ImageBase : 0;
        put_le(&d, DELAY_IMPORT_DESCRIPTOR_FIELDS[DLY_ImportAddressTableRVA].offset[0], base + IAT, 4);
        if (old_form) {
            for (const unsigned f : {DLY_DllNameRVA, DLY_ImportNameTableRVA}) {
                const std::size_t at = DELAY_IMPORT_DESCRIPTOR_FIELDS[f].offset[0];
                const std::uint64_t rva = d[at] | d[at + 1] << 8 | d[at + 2] << 16 | std::uint64_t{d[at + 3]} << 24;
                put_le(&d, at, base + rva, 4);
            }
            put_le(&d, DELAY_IMPORT_DESCRIPTOR_FIELDS[DLY_Attributes].offset[0], 0, 4);
        }
        const ScanRecord r = scan_all(t);
        const ImportList& list = r.imports.delay_imports;
        ASSERT_TRUE(list.readable) << list.reason;
        ASSERT_EQ(list.entries.size(), 2u) << list.reason;
        EXPECT_EQ(name_of(list, 0), "Later");
        EXPECT_EQ(list.entries[0].hint, 7);
        EXPECT_EQ(list.entries[0].iat_rva, IAT);
        EXPECT_EQ(list.entries[1].ordinal, 3);
        EXPECT_EQ(list.entries[1].iat_rva, IAT + 4);
    }
}

// A function whose name cannot be read ends the list there: it is counted,
// not listed, and the reason says why; the imphash is left out.
TEST(Lists, AnImportsListCutShortKeepsWhatWasReadAndItsReason) {
    TestImage t = x64_test_image();
    add_import_directory(&t, {{"a.dll", {"one", "two"}}});
    // The second thunk points nowhere.
    put_le(&t.blobs.back().bytes, 2 * IMPORT_DESCRIPTOR_SIZE + 8, 0x70000, 8);
    const ScanRecord r = scan_all(t);
    const ImportList& list = r.imports.imports;
    ASSERT_TRUE(list.readable);
    EXPECT_EQ(list.reason, "an imported function's name's RVA 0x70002 is in no section");
    ASSERT_EQ(list.dlls.size(), 1u);
    EXPECT_EQ(list.dlls[0].functions, 2u);
    EXPECT_EQ(list.dlls[0].listed, 1u);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(name_of(list, 0), "one");
    EXPECT_EQ(r.imports.imphash, "");
    const std::string json = json_line(r);
    EXPECT_EQ(jsonl_problem(json), "");
    EXPECT_NE(json.find("\"functions\":2,\"by_ordinal\":0,\"entries\":[{\"name\":\"one\",\"hint\":0,\"iat_rva\":"),
              std::string::npos);
}

// The bound import directory, as linkers put it: each DLL's time stamp and
// name (offsets from the directory's start), its forwarder references.
TEST(Lists, BoundImportsAndTheirForwarders) {
    const auto directory = [](bool ended) {
        std::vector<std::uint8_t> b;
        // kernel32.dll with one forwarder reference to ntdll.dll, then user32.dll.
        const std::uint32_t stamps[] = {0x11111111, 0x22222222, 0x33333333};
        put_le(&b, 0, stamps[0], 4);
        put_le(&b, 4, 0x20, 2);
        put_le(&b, 6, 1, 2);
        put_le(&b, 8, stamps[1], 4);
        put_le(&b, 12, 0x2D, 2);
        put_le(&b, 16, stamps[2], 4);
        put_le(&b, 20, 0x37, 2);
        put_le(&b, 24, ended ? 0 : 0x44444444, 4);  // the zeroed end, or an entry whose name is not there
        put_le(&b, 28, ended ? 0 : 0x7000, 2);
        b.resize(32, 0);
        for (const char* name : {"kernel32.dll", "ntdll.dll", "user32.dll"}) {
            b.insert(b.end(), name, name + std::char_traits<char>::length(name));
            b.push_back(0);
        }
        return b;
    };
    {
        TestImage t = x86_test_image();
        add_data_section(&t, 0x61746164722E, 0x2000, 0x400, PE_DIRECTORY_BOUND_IMPORT, 0, directory(true));
        const ScanRecord r = scan_all(t);
        const BoundImports& b = r.bound_imports;
        ASSERT_TRUE(b.present && b.readable) << b.reason;
        EXPECT_EQ(b.reason, "");
        ASSERT_EQ(b.dlls.size(), 2u);
        EXPECT_EQ(b.dlls[0].name, "kernel32.dll");
        EXPECT_EQ(b.dlls[0].time_date_stamp, 0x11111111u);
        ASSERT_EQ(b.dlls[0].forwarders.size(), 1u);
        EXPECT_EQ(b.dlls[0].forwarders[0].name, "ntdll.dll");
        EXPECT_EQ(b.dlls[0].forwarders[0].time_date_stamp, 0x22222222u);
        EXPECT_EQ(b.dlls[1].name, "user32.dll");
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        EXPECT_NE(json.find("\"bound_imports\":{\"dlls\":[{\"name\":\"kernel32.dll\",\"TimeDateStamp\":286331153,"
                            "\"forwarders\":[{\"name\":\"ntdll.dll\",\"TimeDateStamp\":572662306}]},"),
                  std::string::npos)
            << json;
    }
    {
        // An entry whose name lies past the directory's section: the list
        // keeps the DLLs before it, and says why it stopped.
        TestImage t = x86_test_image();
        add_data_section(&t, 0x61746164722E, 0x2000, 0x400, PE_DIRECTORY_BOUND_IMPORT, 0, directory(false));
        const BoundImports& b = scan_all(t).bound_imports;
        ASSERT_TRUE(b.readable);
        EXPECT_EQ(b.dlls.size(), 2u);
        EXPECT_EQ(b.reason, "a bound import's module name's RVA 0x9000 is in no section");
    }
    {
        TestImage t = x86_test_image();
        t.data_directories.resize(16);
        t.data_directories[PE_DIRECTORY_BOUND_IMPORT] = {0x90000, 0};
        const ScanRecord r = scan_all(t);
        EXPECT_TRUE(r.bound_imports.present);
        EXPECT_FALSE(r.bound_imports.readable);
        EXPECT_EQ(r.bound_imports.reason, "the BOUND_IMPORT entry's RVA 0x90000 is in no section");
        EXPECT_NE(json_line(r).find("\"bound_imports\":null,\"bound_imports_reason\":\"the BOUND_IMPORT entry's RVA "
                                    "0x90000 is in no section\""),
                  std::string::npos);
    }
}

// Every slot of the export address table that exports something, in its
// order: its ordinal (Base added), its RVA, the names the name table gives
// it (two here), a forwarder string inside the EXPORT entry's range; a
// slot of RVA 0 without a name is left out.
TEST(Lists, ExportsGiveEachSlotItsOrdinalRvaNamesAndForwarder) {
    TestImage t = x64_test_image();
    add_export_table(&t, "lists.dll", 5,
                     {{0x1010, {"Zeta", "Alpha"}, ""}, {0, {}, ""}, {0x1020, {}, ""}, {0, {"Fwd"}, "NTDLL.RtlFoo"}});
    const ScanRecord r = scan_all(t);
    const Exports& e = r.exports;
    ASSERT_TRUE(e.readable) << e.reason;
    EXPECT_EQ(e.entries_problem, "");
    EXPECT_EQ(e.name, "lists.dll");
    ASSERT_EQ(e.entries.size(), 3u);
    EXPECT_EQ(e.entries[0].ordinal, 5u);
    EXPECT_EQ(e.entries[0].rva, 0x1010u);
    ASSERT_EQ(e.entries[0].names, 2u);
    EXPECT_EQ(export_text(e, e.entry_names[e.entries[0].first_name]), "Alpha");  // the name table's order
    EXPECT_EQ(export_text(e, e.entry_names[e.entries[0].first_name + 1]), "Zeta");
    EXPECT_FALSE(e.entries[0].forwarded);
    EXPECT_EQ(e.entries[1].ordinal, 7u);
    EXPECT_EQ(e.entries[1].names, 0u);
    EXPECT_EQ(e.entries[2].ordinal, 8u);
    EXPECT_TRUE(e.entries[2].forwarded);
    EXPECT_EQ(export_text(e, e.entries[2].forwarder), "NTDLL.RtlFoo");
    const std::string json = json_line(r);
    EXPECT_EQ(jsonl_problem(json), "");
    EXPECT_NE(json.find("\"entries\":[{\"ordinal\":5,\"rva\":4112,\"names\":[\"Alpha\",\"Zeta\"]},{\"ordinal\":7,"
                        "\"rva\":4128,\"names\":[]},{\"ordinal\":8,\"rva\":"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"names\":[\"Fwd\"],\"forwarder\":\"NTDLL.RtlFoo\"}],\"entries_reason\":null"),
              std::string::npos)
        << json;
    std::string csv;
    append_csv_header(CSV_EXPORTS, PARTS_ALL, &csv);
    append_csv_rows(r, CSV_EXPORTS, &csv);
    EXPECT_EQ(csv_problem(csv), "");
    EXPECT_EQ(csv.substr(0, csv.find("lists.exe,lists.dll,8")),
              "path,dll,ordinal,rva,names,forwarder\r\n"
              "lists.exe,lists.dll,5,4112,Alpha|Zeta,\r\n"
              "lists.exe,lists.dll,7,4128,,\r\n");
    EXPECT_NE(csv.find(",Fwd,NTDLL.RtlFoo\r\n"), std::string::npos) << csv;
}

// The export entries' bounds and the tables that cannot be read: the
// fields and the DLL's name stand, the entries read are kept, and the
// reason says where they stopped.
TEST(Lists, ExportEntriesMeetTheirBoundsWithAReason) {
    const auto with = [](unsigned field, std::uint64_t value) {
        TestImage t = x86_test_image();
        add_export_table(&t, "lists.dll", 1, {{0x1010, {"a"}, ""}, {0x1020, {"b"}, ""}});
        put_le(&t.blobs.back().bytes, EXPORT_DIRECTORY_FIELDS[field].offset[0], value, 4);
        return scan_all(t);
    };
    const struct {
        const char* what;
        unsigned field;
        std::uint64_t value;
        std::size_t entries;
        const char* reason;
    } cases[] = {
        {"more slots than the bound", EXP_NumberOfFunctions, 70000, 2,
         "more than 65536 export address table entries: the rest are not read"},
        {"a table that runs past its section", EXP_NumberOfFunctions, 200, 2,
         "the export address table is cut short after 118 entries"},
        {"no table", EXP_AddressOfFunctions, 0, 0, "AddressOfFunctions is 0: no export address table"},
        {"a name table nowhere", EXP_AddressOfNames, 0x90000, 2, "the export name table's RVA 0x90000 is in no section"},
        {"more names than the bound", EXP_NumberOfNames, 70000, 2,
         "more than 65536 exported names: the rest are not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanRecord r = with(c.field, c.value);
        ASSERT_TRUE(r.exports.readable) << r.exports.reason;
        EXPECT_EQ(r.exports.name, "lists.dll");
        EXPECT_EQ(r.exports.entries_problem, c.reason);
        // The slots past the two real ones hold the section's other bytes:
        // of those only the two real ones are checked.
        ASSERT_GE(r.exports.entries.size(), c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(r.exports.entries[0].rva, 0x1010u);
        }
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        EXPECT_NE(json.find(std::string("\"entries_reason\":\"") + c.reason + "\""), std::string::npos);
    }
}

// A name table that points every entry at one long name: the bytes kept
// of the names are bounded, and the reason says where they stopped.
TEST(Lists, ExportNamesAreBoundedInBytes) {
    std::vector<std::string> names;
    for (int i = 0; i < 2200; ++i) names.push_back(std::string(490, 'n') + std::to_string(10000 + i));
    TestImage t = x64_test_image();
    add_export_table(&t, "big.dll", 1, {{0x1010, names, ""}});
    std::vector<std::uint8_t>& b = t.blobs.back().bytes;
    const std::size_t table = EXPORT_DIRECTORY_SIZE + 4;  // after the one slot
    for (std::size_t i = 1; i < names.size(); ++i) {
        for (unsigned k = 0; k < 4; ++k) b[table + 4 * i + k] = b[table + k];
    }
    const ScanRecord r = scan_all(t);
    ASSERT_TRUE(r.exports.readable) << r.exports.reason;
    EXPECT_EQ(r.exports.entries_problem,
              "the exported names and forwarder strings take more than 1024 KiB: the rest are not read");
    EXPECT_EQ(r.exports.entry_names.size(), MAX_EXPORT_TEXT / 495);
    EXPECT_LE(r.exports.text.size(), MAX_EXPORT_TEXT);
    ASSERT_EQ(r.exports.entries.size(), 1u);
    EXPECT_EQ(jsonl_problem(json_line(r)), "");
}

// The names of the lists as JSON strings, whatever their bytes: every
// length around a word of eight, and a byte that must be escaped, a
// character beyond ASCII or bytes that are no UTF-8 at the start, in the
// middle and in the last bytes of a name.
TEST(Lists, NamesAreWrittenAsJsonStringsWhateverTheirBytes) {
    const struct {
        std::string name;
        std::string json;
        std::string hex;  // the bytes beside the text, where they are no UTF-8
    } cases[] = {
        {"A", "\"A\"", ""},
        {"Abc", "\"Abc\"", ""},
        {"Seven_7", "\"Seven_7\"", ""},
        {"Exactly8", "\"Exactly8\"", ""},
        {"Nine_char", "\"Nine_char\"", ""},
        {"SixteenBytesName", "\"SixteenBytesName\"", ""},
        {"SeventeenBytes_17", "\"SeventeenBytes_17\"", ""},
        {"A\"_then_plain_bytes", "\"A\\\"_then_plain_bytes\"", ""},
        {"Q\"uote", "\"Q\\\"uote\"", ""},
        {"LongerName\"", "\"LongerName\\\"\"", ""},
        {"Back\\slash", "\"Back\\\\slash\"", ""},
        {"Tab\tX", "\"Tab\\u0009X\"", ""},
        {"SixteenBytesNam\x01", "\"SixteenBytesNam\\u0001\"", ""},
        {"EightAnd\x1f", "\"EightAnd\\u001f\"", ""},
        {"Del\x7f", "\"Del\x7f\"", ""},
        {"Caf\xc3\xa9_and_more", "\"Caf\xc3\xa9_and_more\"", ""},
        {"Twelve_bytes\xc3\xa9", "\"Twelve_bytes\xc3\xa9\"", ""},
        {"Bad\xff", "\"Bad\xef\xbf\xbd\"", "426164ff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        TestImage t = x64_test_image();
        add_import_directory(&t, {{"KERNEL32.dll", {c.name}}});
        add_export_table(&t, "lists.dll", 1, {{0x1010, {c.name}, ""}, {0, {"Fwd"}, c.name}});
        const ScanRecord r = scan_all(t);
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        const auto hex = [&](const char* key) { return c.hex.empty() ? "" : ",\"" + std::string(key) + "\":\"" + c.hex + "\""; };
        EXPECT_NE(json.find("{\"name\":" + c.json + hex("name_hex") + ",\"hint\":"), std::string::npos) << json;
        EXPECT_NE(json.find("\"names\":[" + c.json + "]}"), std::string::npos) << json;  // an array has no hex key
        EXPECT_NE(json.find("\"forwarder\":" + c.json + hex("forwarder_hex") + "}"), std::string::npos) << json;
    }
}

// The callbacks' addresses in their order, each with its RVA; one below
// ImageBase has none.
TEST(Lists, TlsCallbacksGiveTheirAddressesAndRvas) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        TestImage t = wide ? x64_test_image() : x86_test_image();
        const std::uint64_t base = wide ? t.optional64.ImageBase : t.optional32.ImageBase;
        add_tls_directory(&t, 3);
        // The last callback below ImageBase.
        const std::size_t array = TLS_DIRECTORY_SIZE[wide ? LAYOUT_PE32_PLUS : LAYOUT_PE32];
        put_le(&t.blobs.back().bytes, array + 2 * (wide ? 8 : 4), 0x500, wide ? 8 : 4);
        const ScanRecord r = scan_all(t);
        ASSERT_TRUE(r.tls.readable) << r.tls.reason;
        ASSERT_EQ(r.tls.callback_addresses, (std::vector<std::uint64_t>{base + 0x1000, base + 0x1001, 0x500}));
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        EXPECT_NE(json.find("\"callback_list\":[{\"address\":" + std::to_string(base + 0x1000) +
                            ",\"rva\":4096},{\"address\":" + std::to_string(base + 0x1001) +
                            ",\"rva\":4097},{\"address\":1280,\"rva\":null}]"),
                  std::string::npos)
            << json;
    }
}

// Where the entry point lies: a file offset where a byte of the file is
// loaded there, the section that holds it, and a reason where there is no
// offset.
TEST(Lists, TheEntryPointsOffsetAndSection) {
    const struct {
        const char* what;
        std::uint32_t rva;
        bool has_offset;
        std::uint64_t offset;
        bool in_section;
        const char* reason;
    } cases[] = {
        {"in .text", 0x1010, true, 0x210, true, ""},
        {"in the headers", 0x40, true, 0x40, false, ""},
        {"past .text's raw data", 0x1800, false, 0, true, "the entry point points into a section's uninitialised part"},
        {"in no section", 0x9000, false, 0, false, "the entry point's RVA 0x9000 is in no section"},
        {"none", 0, false, 0, false, "AddressOfEntryPoint is 0: no entry point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage t = x64_test_image();
        t.optional64.AddressOfEntryPoint = c.rva;
        const ScanRecord r = scanned(t, ScanSettings{false, PARTS_DEFAULT});
        const EntryPoint& e = r.entry_point;
        EXPECT_EQ(e.rva, c.rva);
        EXPECT_EQ(e.has_offset, c.has_offset);
        if (c.has_offset) {
            EXPECT_EQ(e.offset, c.offset);
        }
        EXPECT_EQ(e.in_section, c.in_section);
        if (c.in_section) {
            EXPECT_EQ(e.section, 0u);
        }
        EXPECT_EQ(e.offset_problem, c.reason);
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        const std::string section = c.in_section ? "{\"index\":0,\"Name\":\".text\"}" : "null";
        const std::string offset = c.has_offset ? std::to_string(c.offset)
                                                : std::string("null,\"offset_reason\":\"") + c.reason + "\"";
        EXPECT_NE(json.find("\"entry_point\":{\"rva\":" + std::to_string(c.rva) + ",\"offset\":" + offset +
                            ",\"section\":" + section + "}"),
                  std::string::npos)
            << json;
    }
}

// A section named "/N": its long name from the COFF string table after the
// symbol table, or the reason it cannot be read; other names get no key.
TEST(Lists, SectionsLongNamesFromTheStringTable) {
    const auto with = [](std::uint64_t name, std::uint32_t symbols_at, std::vector<std::uint8_t> table) {
        TestImage t = x64_test_image();
        t.sections[0].Name = name;
        t.file_header.PointerToSymbolTable = symbols_at;
        t.file_header.NumberOfSymbols = 2;
        t.blobs.push_back({0x400 + 2 * COFF_SYMBOL_SIZE, std::move(table)});
        return scanned(t, ScanSettings{false, PARTS_DEFAULT | PART_SECTION_NAMES});
    };
    std::vector<std::uint8_t> table = {0, 0, 0, 0};
    for (const char* s : {".debug_info", ".text.startup"}) {
        table.insert(table.end(), s, s + std::char_traits<char>::length(s));
        table.push_back(0);
    }
    const std::uint64_t slash_16 = 0x36312F;  // "/16"
    const struct {
        const char* what;
        std::uint64_t name;
        std::uint32_t symbols_at;
        std::vector<std::uint8_t> table;
        bool present;
        const char* long_name;
        const char* reason;
    } cases[] = {
        {"a long name", slash_16, 0x400, table, true, ".text.startup", ""},
        {"no symbol table", slash_16, 0, table, true, "", "PointerToSymbolTable is 0: no string table"},
        {"past the file", 0x39393939392F, 0x400, table, true, "",
         "the string table's offset 99999 lies past the file's end"},
        {"without its NUL", slash_16, 0x400, std::vector<std::uint8_t>(16 + 300, 'x'), true, "",
         "the long name has no end within 256 bytes"},
        {"a short name", 0x747865742E, 0x400, table, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScanRecord r = with(c.name, c.symbols_at, c.table);
        ASSERT_EQ(r.section_long_names.size(), 1u);
        const SectionLongName& n = r.section_long_names[0];
        EXPECT_EQ(n.present, c.present);
        EXPECT_EQ(n.name, c.long_name);
        EXPECT_EQ(n.reason, c.reason);
        const std::string json = json_line(r);
        EXPECT_EQ(jsonl_problem(json), "");
        if (!c.present) {
            EXPECT_EQ(json.find("long_name"), std::string::npos);
        } else if (n.readable) {
            EXPECT_NE(json.find(std::string("\",\"long_name\":\"") + c.long_name + "\",\"VirtualSize\""), std::string::npos)
                << json;
        } else {
            EXPECT_NE(json.find(std::string("\"long_name\":null,\"long_name_reason\":\"") + c.reason + "\""),
                      std::string::npos)
                << json;
        }
        // The sections table's last two columns: the long name, or why it
        // cannot be read (both empty for a name that is not "/N").
        std::string csv;
        append_csv_header(CSV_SECTIONS, r.parts, &csv);
        append_csv_rows(r, CSV_SECTIONS, &csv);
        EXPECT_EQ(csv_problem(csv), "");
        EXPECT_NE(csv.find(",Characteristics_flags,long_name,long_name_reason\r\n"), std::string::npos) << csv;
        const std::string reason = std::string(c.reason).find(',') != std::string::npos
                                       ? std::string("\"") + c.reason + "\"" : std::string(c.reason);
        EXPECT_EQ(csv.substr(csv.rfind("MEM_READ,") + 9), std::string(c.long_name) + "," + reason + "\r\n") << csv;
    }
    // Without the part, no such columns.
    std::string csv;
    append_csv_header(CSV_SECTIONS, PARTS_DEFAULT, &csv);
    EXPECT_EQ(csv.find("long_name"), std::string::npos) << csv;
}

}  // namespace
