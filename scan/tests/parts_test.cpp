// The smaller parts beyond the headers: the export directory, the TLS
// directory and its callbacks, and the overlay with the certificate table
// counted apart.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/certificates.h"
#include "image/decode/clr.h"
#include "image/decode/exports.h"
#include "image/decode/overlay.h"
#include "image/decode/tls.h"
#include "image/format/named_values.h"
#include "image/decode/version_info.h"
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

// A ".rdata" section at RVA 0x2000, file offset 0x400, holding `bytes`, with
// the data directory entry `entry` pointing to its start, its Size 0 (the
// loader takes no account of these Sizes).
void add_rdata(TestImage* image, unsigned entry, std::vector<std::uint8_t> bytes) {
    add_data_section(image, 0x61746164722E, 0x2000, 0x400, entry, 0, std::move(bytes));
    image->data_directories.resize(16);
}

ScanRecord scan_all(const TestImage& image) {
    return scanned(build_image(image), "parts.exe", ScanSettings{false, PARTS_ALL});
}

TEST(Parts, TheExportDirectoryAndTheDllsOwnName) {
    std::vector<std::uint8_t> bytes(EXPORT_DIRECTORY_SIZE, 0);
    const std::uint64_t values[EXPORT_DIRECTORY_FIELD_COUNT] = {0, 0x5F5E1000, 1, 2, 0x2000 + 0x40, 1, 7, 5, 0, 0, 0};
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) {
        put_le(&bytes, EXPORT_DIRECTORY_FIELDS[f].offset[0], values[f], EXPORT_DIRECTORY_FIELDS[f].width[0]);
    }
    const std::string name = "Lib.dll";
    bytes.resize(0x40);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    TestImage t = x64_test_image();
    add_rdata(&t, PE_DIRECTORY_EXPORT, bytes);
    const ScanRecord r = scan_all(t);
    ASSERT_TRUE(r.exports.present && r.exports.readable) << r.exports.reason;
    EXPECT_EQ(r.exports.name, "Lib.dll");
    EXPECT_EQ(r.exports.fields[EXP_NumberOfFunctions], 7u);
    EXPECT_EQ(r.exports.fields[EXP_NumberOfNames], 5u);
    EXPECT_EQ(r.exports.fields[EXP_TimeDateStamp], 0x5F5E1000u);
    // A Name that points nowhere: the fields stand, and the name has a reason.
    TestImage broken = t;
    put_le(&broken.blobs.back().bytes, EXPORT_DIRECTORY_FIELDS[EXP_Name].offset[0], 0x90000, 4);
    const ScanRecord b = scan_all(broken);
    EXPECT_TRUE(b.exports.readable);
    EXPECT_EQ(b.exports.name_problem, "the export directory's Name's RVA 0x90000 is in no section");
    const std::string json = json_line(b);
    EXPECT_NE(json.find("\"name\":null,\"name_reason\":\"the export directory's Name's RVA 0x90000 is in no section\""),
              std::string::npos)
        << json;
}

// The callbacks are counted up to the zero that ends their array, and no
// further than the bound.
TEST(Parts, TlsCallbacksAreCountedToTheirEnd) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "PE32+" : "PE32");
        TestImage t = wide ? x64_test_image() : x86_test_image();
        const Layout layout = wide ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
        const std::uint64_t base = wide ? t.optional64.ImageBase : t.optional32.ImageBase;
        const unsigned width = wide ? 8 : 4;
        const auto with_callbacks = [&](std::size_t n) {
            std::vector<std::uint8_t> bytes(0x40, 0);
            put_le(&bytes, TLS_DIRECTORY_FIELDS[TLS_AddressOfCallBacks].offset[layout], base + 0x2000 + 0x40,
                   TLS_DIRECTORY_FIELDS[TLS_AddressOfCallBacks].width[layout]);
            for (std::size_t i = 0; i < n; ++i) put_le(&bytes, 0x40 + i * width, base + 0x1000 + i, width);
            put_le(&bytes, 0x40 + n * width, 0, width);
            TestImage image = t;
            add_rdata(&image, PE_DIRECTORY_TLS, bytes);
            return scan_all(image);
        };
        const ScanRecord three = with_callbacks(3);
        ASSERT_TRUE(three.tls.present && three.tls.readable) << three.tls.reason;
        EXPECT_EQ(three.tls.callbacks, 3u);
        EXPECT_EQ(three.tls.callbacks_problem, "");
        const ScanRecord many = with_callbacks(5000);
        EXPECT_EQ(many.tls.callbacks, MAX_TLS_CALLBACKS);
        EXPECT_EQ(many.tls.callbacks_problem, "more than 1024 TLS callbacks: the rest are not counted");
    }
}

// The overlay starts where the last section's raw data end, and the
// certificate table is counted apart, wherever it lies after them.
TEST(Parts, TheOverlayLeavesTheCertificateTableOut) {
    TestImage t = x64_test_image();  // one section, raw data up to 0x400
    t.total_size = 0x1000;
    EXPECT_EQ(scan_all(t).overlay.offset, 0x400u);
    EXPECT_EQ(scan_all(t).overlay.size, 0xC00u);
    t.data_directories.resize(16);
    t.data_directories[PE_DIRECTORY_SECURITY] = {0xE00, 0x200};  // a file offset, at the end
    Overlay o = scan_all(t).overlay;
    EXPECT_EQ(o.size, 0xA00u);
    EXPECT_EQ(o.certificate_table_offset, 0xE00u);
    EXPECT_EQ(o.certificate_table_size, 0x200u);
    t.total_size = 0x400 + 0x200;  // only the certificate table follows
    t.data_directories[PE_DIRECTORY_SECURITY] = {0x400, 0x200};
    o = scan_all(t).overlay;
    EXPECT_EQ(o.offset, 0x400u);
    EXPECT_EQ(o.size, 0u);
    t.data_directories[PE_DIRECTORY_SECURITY] = {0x400, 0x7FFFFFFF};  // a Size that lies
    o = scan_all(t).overlay;
    EXPECT_EQ(o.certificate_table_size, 0x200u);
    EXPECT_EQ(o.size, 0u);
}

// The Rich header's entries and checksum, on images whose key is the
// checksum and on one whose key is not; a "Rich" without its "DanS".
TEST(Parts, TheRichHeaderAndItsChecksum) {
    // Right after the DOS header, with an e_lfanew each of whose bytes the
    // checksum leaves out, and with its key the last bytes before the NT
    // headers: the builder's key is the checksum.
    for (const auto& [at, e_lfanew] :
         {std::pair<std::uint32_t, std::uint32_t>{0x40, 0x100}, {0x80, 0xC8}, {0x40, 0x1C4}, {0x40, 0x68}}) {
        SCOPED_TRACE("at " + hex_text(at) + ", e_lfanew " + hex_text(e_lfanew));
        TestImage t = x64_test_image();
        t.e_lfanew = e_lfanew;
        t.rich_at = at;
        t.rich_entries = {{0x01047A61, 12}, {0x00FF7A61, 3}};
        const ScanRecord r = scan_all(t);
        ASSERT_TRUE(r.rich.present);
        EXPECT_EQ(r.rich.problem, "");
        EXPECT_EQ(r.rich.offset, at);
        EXPECT_EQ(r.rich.entries.size(), 2u);
        EXPECT_EQ(r.rich.checksum_computed, r.rich.key);
    }
    TestImage t = x64_test_image();
    t.e_lfanew = 0x100;
    t.rich_entries = {{0x01047A61, 12}, {0x00FF7A61, 3}};
    const ScanRecord good = scan_all(t);
    ASSERT_TRUE(good.rich.present);
    ASSERT_EQ(good.rich.problem, "");
    EXPECT_EQ(good.rich.offset, 0x80u);
    ASSERT_EQ(good.rich.entries.size(), 2u);
    EXPECT_EQ(good.rich.entries[0].product_id, 0x0104u);
    EXPECT_EQ(good.rich.entries[0].build, 0x7A61u);
    EXPECT_EQ(good.rich.entries[1].count, 3u);
    EXPECT_EQ(good.rich.checksum_computed, good.rich.key);
    EXPECT_EQ(good.rich.hash.size(), 32u);
    t.rich_bad_key = true;
    const ScanRecord edited = scan_all(t);
    EXPECT_EQ(edited.rich.entries.size(), 2u);
    EXPECT_NE(edited.rich.checksum_computed, edited.rich.key);
    std::string json = json_line(edited);
    EXPECT_NE(json.find("\"checksum_valid\":false"), std::string::npos) << json;
    // "DanS" overwritten: the header is reported broken, not decoded.
    std::vector<std::uint8_t> bytes = build_image(t);
    bytes[0x80] ^= 0xFF;
    const ScanRecord broken = scanned(bytes, "broken.exe", ScanSettings{false, PARTS_ALL});
    EXPECT_TRUE(broken.rich.present);
    EXPECT_EQ(broken.rich.problem, "\"Rich\" without its \"DanS\" before it");
    json = json_line(broken);
    EXPECT_NE(json.find("\"rich_header\":null,\"rich_header_reason\":\"\\\"Rich\\\" without its \\\"DanS\\\" before it\""),
              std::string::npos)
        << json;
    EXPECT_FALSE(scan_all(x64_test_image()).rich.present);
}

// The .NET header with its flags, and the metadata root's version string;
// a root without its signature gives a reason and the header stands.
TEST(Parts, TheDotNetHeaderAndItsMetadataVersion) {
    std::vector<std::uint8_t> bytes(0x100, 0);
    put_le(&bytes, COR20_FIELDS[COR_cb].offset[0], COR20_SIZE, 4);
    put_le(&bytes, COR20_FIELDS[COR_MajorRuntimeVersion].offset[0], 2, 2);
    put_le(&bytes, COR20_FIELDS[COR_MinorRuntimeVersion].offset[0], 5, 2);
    put_le(&bytes, COR20_FIELDS[COR_MetaData_VirtualAddress].offset[0], 0x2080, 4);
    put_le(&bytes, COR20_FIELDS[COR_Flags].offset[0], PE_COR_ILONLY | PE_COR_32BITPREFERRED, 4);
    put_le(&bytes, 0x80 + METADATA_ROOT_FIELDS[MDR_Signature].offset[0], 0x424A5342, 4);
    put_le(&bytes, 0x80 + METADATA_ROOT_FIELDS[MDR_Length].offset[0], 12, 4);
    const std::string version = "v4.0.30319";
    std::copy(version.begin(), version.end(), bytes.begin() + 0x80 + METADATA_ROOT_SIZE);
    TestImage t = x86_test_image();
    add_rdata(&t, PE_DIRECTORY_COM_DESCRIPTOR, bytes);
    const ScanRecord r = scan_all(t);
    ASSERT_TRUE(r.dotnet.present && r.dotnet.readable) << r.dotnet.reason;
    EXPECT_EQ(r.dotnet.metadata_version, "v4.0.30319");
    EXPECT_EQ(r.dotnet.metadata_problem, "");
    const std::string json = json_line(r);
    EXPECT_NE(json.find("\"Flags\":131073,\"Flags_flags\":[\"ILONLY\",\"32BITPREFERRED\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"metadata_version\":\"v4.0.30319\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"assembly\":{\"Module\":null,\"Assembly\":null,\"AssemblyRef\":[],\"identity_reason\":"
                        "\"the .NET metadata has no #~ stream of tables\"}"),
              std::string::npos)
        << json;
    t.blobs.back().bytes[0x80] = 0;  // no "BSJB"
    const ScanRecord broken = scan_all(t);
    EXPECT_TRUE(broken.dotnet.readable);
    EXPECT_EQ(broken.dotnet.fields[COR_MajorRuntimeVersion], 2u);
    EXPECT_EQ(broken.dotnet.metadata_problem, "the .NET metadata has no BSJB signature");
    // Without a metadata root there are no tables: the identity says why.
    const std::string broken_json = json_line(broken);
    EXPECT_NE(broken_json.find("\"AssemblyRef\":[],\"identity_reason\":\"the .NET metadata has no BSJB signature\"}"),
              std::string::npos)
        << broken_json;
}

// The version resource through the resource tree: the fixed versions and
// the strings (a key given twice keeps its first value); a tree that is not
// three levels deep, and a resource that is not VS_VERSION_INFO, give reasons.
TEST(Parts, TheVersionResourceAndItsStrings) {
    TestImage t = x64_test_image();
    add_version_resource(&t, 0x000A0000, 0x47BA0001,
                         {{"CompanyName", "Wine"}, {"ProductName", "Velmo"}, {"CompanyName", "Other"}}, 0x2000, 0x400);
    const ScanRecord r = scan_all(t);
    ASSERT_TRUE(r.version.present && r.version.readable) << r.version.reason;
    ASSERT_TRUE(r.version.has_fixed);
    EXPECT_EQ(version_text(r.version.fixed.file_version_ms, r.version.fixed.file_version_ls), "10.0.18362.1");
    EXPECT_EQ(r.version.language, "040904b0");
    using Strings = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.version.strings, (Strings{{"CompanyName", "Wine"}, {"ProductName", "Velmo"}}));
    EXPECT_EQ(r.version.strings_problem, "");
    std::string json = json_line(r);
    EXPECT_NE(json.find("\"strings\":{\"CompanyName\":\"Wine\",\"ProductName\":\"Velmo\"},\"strings_reason\":null"),
              std::string::npos)
        << json;

    // The language level's entry made a subdirectory: four levels deep.
    TestImage deep = t;
    std::vector<std::uint8_t>& tree = deep.blobs.back().bytes;
    tree[2 * 24 + 23] |= 0x80;
    const ScanRecord d = scan_all(deep);
    EXPECT_FALSE(d.version.readable);
    EXPECT_EQ(d.version.reason, "the resource tree's version entry is not three levels deep");
    // The resource's key spoiled.
    TestImage spoiled = t;
    spoiled.blobs.back().bytes[88 + 6] = 'X';
    const ScanRecord b = scan_all(spoiled);
    EXPECT_FALSE(b.version.readable);
    EXPECT_EQ(b.version.reason, "the version resource does not start with VS_VERSION_INFO");
    json = json_line(b);
    EXPECT_NE(json.find("\"version\":null,\"version_reason\":"), std::string::npos) << json;
    // No resource directory at all: no version, and no reason.
    EXPECT_FALSE(scan_all(x64_test_image()).version.present);
}

// The version resource at its edges: a fixed file info of fewer than its 52
// bytes, by wValueLength or by the end of its block, is none (and the
// strings after it stand); a block shorter than its own 6-byte header ends
// the strings; surrogates pair only within D800-DBFF then DC00-DFFF, and
// any other is U+FFFD; the strings stop at their bound with a reason; the
// resource reads as zeros past its section's raw data within VirtualSize;
// RT_VERSION past the first 4096 entries of the tree's first directory is
// not looked for.
TEST(Parts, TheVersionResourceAtItsEdges) {
    std::vector<std::uint8_t> fixed(52, 0);
    const std::uint32_t fixed_values[] = {0xFEEF04BD, 0x00010000, 0x00020003, 0x00040005};
    for (std::size_t i = 0; i < std::size(fixed_values); ++i) put_le(&fixed, 4 * i, fixed_values[i], 4);
    const auto first = [&](std::size_t n) { return std::vector<std::uint8_t>(fixed.begin(), fixed.begin() + n); };
    // A String block whose value is the UTF-16 units given and a NUL.
    const auto string_block = [](const std::string& key, std::vector<std::uint16_t> units) {
        units.push_back(0);
        std::vector<std::uint8_t> value;
        for (const std::uint16_t u : units) put_le(&value, value.size(), u, 2);
        return version_block(key, value, static_cast<std::uint16_t>(units.size()), 1, {});
    };
    // A block of `length` bytes: its header alone, cut.
    const auto short_block = [](std::uint16_t length) {
        std::vector<std::uint8_t> b(length, 0);
        put_le(&b, 0, length, 2);
        return b;
    };
    const auto info_of = [&](std::vector<std::uint8_t> value, std::uint16_t value_length,
                             std::vector<std::vector<std::uint8_t>> strings) {
        std::vector<std::vector<std::uint8_t>> children;
        if (!strings.empty()) {
            children.push_back(version_block("StringFileInfo", {}, 0, 1, {version_block("040904b0", {}, 0, 1, strings)}));
        }
        return version_block("VS_VERSION_INFO", value, value_length, 0, children);
    };
    const std::vector<std::uint8_t> ab = string_block("A", {'b'});
    using Strings = std::vector<std::pair<std::string, std::string>>;
    struct VersionCase {
        std::string what;
        std::vector<std::uint8_t> info;
        bool has_fixed;
        Strings strings;
        std::string strings_problem;
    };
    std::vector<VersionCase> cases = {
        {"a fixed file info of 52 bytes", info_of(fixed, 52, {ab}), true, {{"A", "b"}}, ""},
        {"a string of every kind of UTF-16 unit", info_of(fixed, 52, {
             string_block("pair", {0xD83D, 0xDE00}),  // U+1F600
             string_block("last pair", {0xDBFF, 0xDFFF}),  // U+10FFFF
             string_block("first pair", {0xD800, 0xDC00}),  // U+10000
             string_block("lone high", {0xDBFF, 'x'}),
             string_block("lone high at the end", {0xD800}),
             string_block("lone low", {0xDFFF, 0xDC00}),
             string_block("two highs", {0xDBFF, 0xDBFF, 0xDFFF}),
             string_block("past the surrogates", {0xD7FF, 0xE000, 0xFFFF}),
             string_block("past ASCII", {'a', 0x80, 0x7FF, 0x800}),
         }), true, {
             {"pair", "\xF0\x9F\x98\x80"},
             {"last pair", "\xF4\x8F\xBF\xBF"},
             {"first pair", "\xF0\x90\x80\x80"},
             {"lone high", "\xEF\xBF\xBDx"},
             {"lone high at the end", "\xEF\xBF\xBD"},
             {"lone low", "\xEF\xBF\xBD\xEF\xBF\xBD"},
             {"two highs", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
             {"past the surrogates", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
             {"past ASCII", "a\xC2\x80\xDF\xBF\xE0\xA0\x80"},
         }, ""},
        {"a String block of 4 bytes", info_of(fixed, 52, {short_block(4), ab}), true, {},
         "a String block of the version resource is broken"},
        {"a String block of 5 bytes", info_of(fixed, 52, {short_block(5), ab}), true, {},
         "a String block of the version resource is broken"},
        {"a String block of its 6-byte header alone", info_of(fixed, 52, {short_block(6), ab}), true,
         {{"", ""}, {"A", "b"}}, ""},
    };
    for (const std::size_t n : {48u, 49u, 50u, 51u}) {
        // wValueLength says n: what follows it is read as the children.
        cases.push_back({"wValueLength " + std::to_string(n), info_of(first(n), static_cast<std::uint16_t>(n), {ab}),
                         false, {{"A", "b"}}, ""});
        // wValueLength says 52, but the block ends n bytes into it.
        cases.push_back({"a block that ends " + std::to_string(n) + " bytes into its fixed file info",
                         info_of(first(n), 52, {}), false, {}, ""});
    }
    // The strings are read up to their bound, with a reason past it.
    for (const std::size_t count : {MAX_VERSION_STRINGS, MAX_VERSION_STRINGS + 1}) {
        std::vector<std::vector<std::uint8_t>> blocks;
        Strings read;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string key = "k" + std::to_string(i);
            blocks.push_back(string_block(key, {'v'}));
            if (i < MAX_VERSION_STRINGS) read.emplace_back(key, "v");
        }
        cases.push_back({std::to_string(count) + " strings", info_of(fixed, 52, blocks), true, read,
                         count > MAX_VERSION_STRINGS ? "more than 64 version strings: the rest are not read" : ""});
    }
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage t = x64_test_image();
        add_version_resource_bytes(&t, c.info);
        const ScanRecord r = scan_all(t);
        ASSERT_TRUE(r.version.present && r.version.readable) << r.version.reason;
        EXPECT_EQ(r.version.has_fixed, c.has_fixed);
        if (c.has_fixed) {
            EXPECT_EQ(version_text(r.version.fixed.file_version_ms, r.version.fixed.file_version_ls), "2.3.4.5");
        }
        EXPECT_EQ(r.version.strings, c.strings);
        EXPECT_EQ(r.version.strings_problem, c.strings_problem);
    }

    // A resource whose last bytes lie past its section's raw data, within
    // its VirtualSize, reads there as the zeros the loader puts, not as the
    // file's next bytes: here the NUL of the last string's value.
    {
        TestImage t = x64_test_image();
        add_version_resource_bytes(&t, info_of(fixed, 52, {ab}));
        std::vector<std::uint8_t>& tree = t.blobs.back().bytes;
        tree[tree.size() - 2] = 'X';
        tree[tree.size() - 1] = 'X';
        t.sections.back().SizeOfRawData = static_cast<std::uint32_t>(tree.size() - 2);
        t.sections.back().VirtualSize = 0x1000;
        const ScanRecord r = scan_all(t);
        ASSERT_TRUE(r.version.present && r.version.readable) << r.version.reason;
        EXPECT_EQ(r.version.strings, (Strings{{"A", "b"}}));
        EXPECT_EQ(r.version.strings_problem, "");
        // Past VirtualSize too there is nothing: the resource is cut short.
        t.sections.back().VirtualSize = t.sections.back().SizeOfRawData;
        const ScanRecord cut = scan_all(t);
        EXPECT_FALSE(cut.version.readable);
        EXPECT_EQ(cut.version.reason, "the version resource does not start with VS_VERSION_INFO");
    }

    // The first directory's entries are read up to the bound: RT_VERSION as
    // the last of them is found, one after it is not.
    for (const std::uint32_t named : {4095u, 4096u}) {
        SCOPED_TRACE(std::to_string(named) + " named entries before RT_VERSION");
        TestImage t = x64_test_image();
        add_version_resource_bytes(&t, info_of(fixed, 52, {ab}), named);
        const ScanRecord r = scan_all(t);
        const bool within = named + 1 <= MAX_RESOURCE_ENTRIES;
        EXPECT_EQ(r.version.present, within);
        EXPECT_EQ(r.version.has_fixed, within);
        EXPECT_EQ(r.version.strings, within ? (Strings{{"A", "b"}}) : Strings{});
    }
}

}  // namespace

// The certificate table's entries, each 8-byte aligned; a length below the
// entry's own header or past the table ends them with a reason, and those
// before stand.
TEST(Parts, CertificateTableEntriesAndTheirTraps) {
    const auto entry = [](std::uint32_t length, std::uint16_t type) {
        std::vector<std::uint8_t> e(8, 0);
        for (int i = 0; i < 4; ++i) e[i] = static_cast<std::uint8_t>(length >> (8 * i));
        e[4] = 0x00;
        e[5] = 0x02;  // REVISION_2_0
        e[6] = static_cast<std::uint8_t>(type);
        return e;
    };
    const auto table_of = [](std::vector<std::vector<std::uint8_t>> parts, std::size_t pad_to) {
        std::vector<std::uint8_t> t;
        for (auto& p : parts) {
            t.insert(t.end(), p.begin(), p.end());
            while (t.size() % 8 != 0) t.push_back(0);
        }
        t.resize(pad_to == 0 ? t.size() : pad_to, 0);
        return t;
    };
    std::vector<std::uint8_t> first = entry(13, 2);  // 8 + 5 bytes, padded to 16
    first.resize(13, 0xAB);
    std::vector<std::uint8_t> second = entry(8, 1);
    const struct {
        const char* what;
        std::vector<std::uint8_t> table;
        std::size_t entries;
        const char* reason;  // a part of it; empty for none
    } cases[] = {
        {"two entries, the first padded", table_of({first, second}, 0), 2, ""},
        {"padding after the last", table_of({first}, 20), 1, ""},
        {"a length below the header", table_of({first, entry(4, 2)}, 0), 1, "4 bytes long, less than its own 8-byte"},
        {"a length that lies", table_of({entry(4096, 2)}, 64), 0, "says it is 4096 bytes long, but the table holds 64"},
        {"an empty table", {}, 0, ""},
    };
    for (const auto& c : cases) {
        CertificateTable t{};
        decode_certificate_table(ByteView{c.table.data(), c.table.size()}, 0x1000, &t);
        EXPECT_EQ(t.entries.size(), c.entries) << c.what;
        if (*c.reason == '\0') {
            EXPECT_EQ(t.reason, "") << c.what;
        } else {
            EXPECT_NE(t.reason.find(c.reason), std::string::npos) << c.what << ": " << t.reason;
        }
    }
    CertificateTable two{};
    const std::vector<std::uint8_t> both = table_of({first, second}, 0);
    decode_certificate_table(ByteView{both.data(), both.size()}, 0x1000, &two);
    ASSERT_EQ(two.entries.size(), 2u);
    EXPECT_EQ(two.entries[1].offset, 0x1010u);
    EXPECT_EQ(two.entries[1].fields[WC_wCertificateType], 1u);
    EXPECT_EQ(two.entries[0].fields[WC_wRevision], 0x200u);
}
