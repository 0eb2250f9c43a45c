// The resources part: the tree walked to its data entries (with the loops,
// shared directories and bounds of hostile trees), the icon groups, the
// manifest, the version resource's string tables, and the forms that show
// them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/forms/formats.h"
#include "image/format/named_values.h"
#include "scan/record/manifest.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

// Builds small images with hand-made resource trees, scans them and checks both the record and its
// JSON and CSV forms. Most tests follow one path: resource_tree_bytes lays out a tree for RSRC_RVA
// and reports its offsets in a layout, put_le overwrites single fields at those offsets,
// image_with_tree puts the bytes in a section, and scan_resources gives the record. The version
// tests nest blocks instead, and the first manifest checks call the parser directly. put_le writes
// little-endian and fills with zeros whatever it must add to reach the field, so a write past the
// end also appends, which several tests use to grow a tree.
void put_le(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint64_t v, unsigned width) {
    if (bytes->size() < at + width) bytes->resize(at + width, 0);
    for (unsigned i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Data entries hold RVAs, not offsets in the tree, so a tree is only right at the address it was
// built for. The builder and image_with_tree must both use this value.
constexpr std::uint32_t RSRC_RVA = 0xA000;

// An image whose ".rsrc" holds `tree` (made for RSRC_RVA).
TestImage image_with_tree(std::vector<std::uint8_t> tree) {
    TestImage t = x64_test_image();
    // Taken before the call: the tree is moved in the same argument list, and the order in which
    // arguments are evaluated is not fixed.
    const auto size = static_cast<std::uint32_t>(tree.size());
    // 0x2A00 is where the section's bytes start in the file; the flattening test adds it back to
    // turn an RVA into an expected file offset.
    add_data_section(&t, 0x63727372E, RSRC_RVA, 0x2A00, PE_DIRECTORY_RESOURCE, size, std::move(tree));
    return t;
}

// One scan fills the resources, manifest and version parts alike, so the tests below read all
// three from the same record.
ScanRecord scan_resources(const TestImage& image) { return scanned(image, ScanSettings{false, PARTS_ALL | PART_RESOURCES}); }

std::string json_of(const ScanRecord& r) {
    std::string out;
    append_jsonl(r, &out);
    return out;
}

// Gives string keys and numeric ones one text form, so that a single comparison serves both kinds.
std::string key_text(const ResourceKey& k) { return k.named ? k.name : std::to_string(k.id); }

// Entries are compared with the resources by index, so this also holds the walk to the order of
// the tree: language 0x409 stays ahead of 0x407 and MYTYPE ahead of 9999, with no sorting by
// number.
TEST(Resources, TheTreeFlattenedToItsDataEntries) {
    // Covers a name with two languages, an entry with a code page, a type and name given as
    // strings (their numbers, 0, are then not expected anywhere), and a number that has no known
    // type name.
    const std::vector<TestResource> resources = {
        {3, 1, 0x409, {1, 2, 3}},
        {3, 2, 0x409, {4}},
        {3, 2, 0x407, {5, 6}, {}, {}, 1252},
        {0, 0, 0, bytes_of("zz"), "MYTYPE", "FIRST"},
        {9999, 7, 0, {7}},
    };
    // Receives the offsets, within the tree, of the directories and data entries, so a test can
    // spoil one field without searching for it.
    TestResourceLayout layout;
    const std::vector<std::uint8_t> tree = resource_tree_bytes(resources, RSRC_RVA, &layout);
    const ScanRecord r = scan_resources(image_with_tree(tree));
    ASSERT_TRUE(r.resources.present && r.resources.readable) << r.resources.reason;
    EXPECT_EQ(r.resources.problem, "");
    ASSERT_EQ(r.resources.entries.size(), resources.size());
    for (std::size_t i = 0; i < resources.size(); ++i) {
        SCOPED_TRACE(i);
        const ResourceEntry& e = r.resources.entries[i];
        const TestResource& want = resources[i];
        EXPECT_EQ(key_text(e.type), want.type_string.empty() ? std::to_string(want.type) : want.type_string);
        EXPECT_EQ(key_text(e.name), want.name_string.empty() ? std::to_string(want.name) : want.name_string);
        EXPECT_EQ(e.language.id, want.language);
        EXPECT_EQ(e.size, want.data.size());
        EXPECT_EQ(e.code_page, want.code_page);
        // The data entry's RVA lies in .rsrc, at its offset in the file.
        ASSERT_TRUE(e.mapped);
        // The distance from the start of the section is the same in memory and in the file: an RVA
        // of 0xA100 would give 0x2B00.
        EXPECT_EQ(e.file_offset, 0x2A00 + (e.data_rva - RSRC_RVA));
        // The tree starts at RSRC_RVA, so the same subtraction gives the place of the data in the
        // tree's own bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(tree.begin() + (e.data_rva - RSRC_RVA),
                                            tree.begin() + (e.data_rva - RSRC_RVA) + e.size),
                  want.data);
    }
    const std::string json = json_of(r);
    EXPECT_EQ(jsonl_problem(json), "");
    // Counts are per type and not per name: type 3 has two names but three data entries, since
    // name 2 comes in two languages. The types stand in the order they are first met.
    EXPECT_NE(json.find("\"counts\":[{\"type\":3,\"type_name\":\"RT_ICON\",\"count\":3},"
                        "{\"type\":\"MYTYPE\",\"type_name\":null,\"count\":1},"
                        "{\"type\":9999,\"type_name\":null,\"count\":1}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"type\":\"MYTYPE\",\"type_name\":null,\"name\":\"FIRST\",\"language\":0,"),
              std::string::npos)
        << json;

    // The CSV table: a row per data entry, an ID and a name in columns of their own.
    std::string csv;
    append_csv_header(CSV_RESOURCES, r.parts, &csv);
    append_csv_rows(r, CSV_RESOURCES, &csv);
    // The row with index 2 is type 3, name 2, language 0x407, which is 1031 in decimal. The empty
    // fields after the name and the language are the columns for string keys.
    const std::string third = "crafted.exe,2,3,RT_ICON,2,,1031,," + std::to_string(r.resources.entries[2].data_rva) +
                              "," + std::to_string(r.resources.entries[2].file_offset) + ",2,1252\r\n";
    EXPECT_NE(csv.find("path,index,type,type_name,name,name_string,language,language_string,rva,offset,size,code_page\r\n"),
              std::string::npos);
    EXPECT_NE(csv.find(third), std::string::npos) << csv;
    // With a string type the numeric column stays empty and the string goes into type_name; the
    // string name goes into name_string in the same way.
    EXPECT_NE(csv.find("crafted.exe,3,,MYTYPE,,FIRST,0,,"), std::string::npos) << csv;

    // A data entry whose RVA is in no section is listed, without an offset.
    std::vector<std::uint8_t> stray = tree;
    // The RVA is the first field of a data entry, so the entry's own offset is the place to write.
    // 0x900000 is the 9437184 looked for in the JSON below.
    put_le(&stray, layout.data_entries[1], 0x900000, 4);
    const ScanRecord s = scan_resources(image_with_tree(stray));
    ASSERT_EQ(s.resources.entries.size(), resources.size());
    EXPECT_FALSE(s.resources.entries[1].mapped);
    // The offset must be null and not 0, as 0 would read as a real place in the file.
    EXPECT_NE(json_of(s).find("\"rva\":9437184,\"offset\":null"), std::string::npos);
}

// A directory reached twice (a loop back to the root, or two types sharing
// one directory) is walked once, and the record says so; a language entry
// that is a directory is not followed.
TEST(Resources, LoopsAndSharedDirectoriesAreWalkedOnce) {
    // Type 3 has two names and type 5 has one. Each case below spoils one pointer and so loses
    // exactly one of the three entries.
    const std::vector<TestResource> resources = {{3, 1, 0x409, {1}}, {3, 2, 0x409, {2}}, {5, 1, 0, {3}}};
    TestResourceLayout layout;
    const std::vector<std::uint8_t> tree = resource_tree_bytes(resources, RSRC_RVA, &layout);
    struct Case {
        const char* what;
        std::size_t at;         // the OffsetToData spoiled
        std::uint32_t target;
        std::size_t listed;
        std::string problem;
    };
    // The layout is indexed by resource, so [1] is the directory of type 3, which the first two
    // resources share.
    const std::uint32_t type3 = layout.type_directories[1];
    // A directory is a 16-byte header and then 8-byte entries, each an id or name followed by
    // OffsetToData, so the second entry's pointer is at 16 + 8 + 4 = 28. The top bit of
    // OffsetToData marks a subdirectory and the other bits are an offset from the start of the
    // tree: 0x80000000 alone is the root. The last case aims at a directory already walked and
    // still expects the depth message, so the level has to be judged before the repeat.
    const Case cases[] = {
        {"the second name points back to the root", layout.type_directories[1] + 16 + 8 + 4, 0x80000000u, 2,
         "the resource directory at offset 0 is reached a second time (a loop or a shared directory): it is walked once"},
        {"the second type shares the first's directory", 16 + 8 + 4, 0x80000000u | type3, 2,
         "the resource directory at offset " + std::to_string(type3) +
             " is reached a second time (a loop or a shared directory): it is walked once"},
        {"a type's entry points to data", 16 + 8 + 4, layout.data_entries[0], 2,
         "a resource entry above the language level points to data: it is not listed"},
        {"a language entry is a directory", layout.name_directories[0] + 16 + 4, 0x80000000u | type3, 2,
         "a resource tree deeper than three levels: the deeper directories are not walked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the intact tree, so the spoiled fields never add up.
        std::vector<std::uint8_t> spoiled = tree;
        put_le(&spoiled, c.at, c.target, 4);
        const ScanRecord r = scan_resources(image_with_tree(spoiled));
        // A damaged branch doesn't make the tree unreadable: the entries that can be reached are
        // listed and the damage goes into problem. Only a root that can't be read clears readable,
        // as checked after the loop.
        ASSERT_TRUE(r.resources.readable) << r.resources.reason;
        EXPECT_EQ(r.resources.entries.size(), c.listed);
        EXPECT_EQ(r.resources.problem, c.problem);
        EXPECT_NE(json_of(r).find(",\"reason\":\"" + c.problem + "\"}"), std::string::npos);
    }

    // The root outside every section: the part's own reason; the version part
    // has none (it finds no tree).
    TestImage lost = image_with_tree(tree);
    // Only the directory's address is changed; the section and its tree stay in the image, so the
    // failure comes from the lookup of the root.
    lost.data_directories[PE_DIRECTORY_RESOURCE].VirtualAddress = 0x700000;
    const ScanRecord r = scan_resources(lost);
    // Present tells that the image names a resource directory, readable that the directory could
    // be read; here the two differ.
    EXPECT_TRUE(r.resources.present);
    EXPECT_FALSE(r.resources.readable);
    EXPECT_NE(r.resources.reason.find("a resource directory"), std::string::npos) << r.resources.reason;
    EXPECT_NE(json_of(r).find("\"resources\":null,\"resources_reason\":"), std::string::npos);
}

// The walk's bounds: data entries listed, and bytes read (here of names).
TEST(Resources, TheBoundsCutTheWalkAndSaySo) {
    {
        // Five names of 4096 languages each, every language pointing at one
        // data entry: 20480 rows in a tree of some 160 KiB.
        std::vector<TestResource> resources;
        // One type with five names, each with a single language, which gives five name entries
        // whose pointers can be turned to the large directories.
        for (std::uint32_t n = 0; n < 5; ++n) resources.push_back({10, n + 1, 0, {1}});
        TestResourceLayout layout;
        std::vector<std::uint8_t> tree = resource_tree_bytes(resources, RSRC_RVA, &layout);
        // Grow each name's directory in place to 4096 entries: rebuild them
        // at the end of the tree.
        for (std::size_t n = 0; n < 5; ++n) {
            // Each new directory starts where the tree now ends. The offset must be read before
            // the writes below, which make the tree longer.
            const auto at = static_cast<std::uint32_t>(tree.size());
            // Offset 14 of the header is the count of entries with numeric ids. The write also
            // creates the rest of the header as zeros, so the count of named entries before it is
            // 0.
            put_le(&tree, at + 14, MAX_RESOURCE_ENTRIES, 2);
            for (std::uint32_t i = 0; i < MAX_RESOURCE_ENTRIES; ++i) {
                put_le(&tree, at + 16 + 8 * i, i, 4);
                // Without the top bit the pointer means a data entry. Many languages may share
                // one, as only directories are checked for being reached twice.
                put_le(&tree, at + 20 + 8 * i, layout.data_entries[0], 4);
            }
            // Turns name n from its small directory to the new one; the old one stays in the tree
            // but nothing points to it.
            put_le(&tree, layout.type_directories[1] + 16 + 8 * n + 4, 0x80000000u | at, 4);
        }
        const ScanRecord r = scan_resources(image_with_tree(tree));
        ASSERT_TRUE(r.resources.readable) << r.resources.reason;
        // Four directories of 4096 fill the limit of 16384 exactly, so the cut falls at the fifth.
        // The rows listed before it are kept.
        EXPECT_EQ(r.resources.entries.size(), MAX_RESOURCE_DATA_ENTRIES);
        EXPECT_EQ(r.resources.problem, "more than 16384 resource data entries: the rest are not listed");
    }
    {
        // Twenty-four names that all point to one string of 60000 UTF-16
        // units: the bytes read pass 1 MiB after some seventeen of them,
        // and the rest of the tree is not read.
        std::vector<TestResource> resources;
        for (std::uint32_t n = 0; n < 24; ++n) {
            TestResource r{10, 0, 0, {1}};
            // The names must differ, or the builder would be given the same resource 24 times;
            // they are replaced by the long string below.
            r.name_string = std::string(1, static_cast<char>('a' + n));
            resources.push_back(r);
        }
        TestResourceLayout layout;
        std::vector<std::uint8_t> tree = resource_tree_bytes(resources, RSRC_RVA, &layout);
        const auto at = static_cast<std::uint32_t>(tree.size());
        // A name string is a 16-bit count of UTF-16 units and then the units, so 60000 units take
        // 2 + 120000 bytes.
        put_le(&tree, at, 60000, 2);
        tree.resize(at + 2 + 2 * 60000, 'n');
        // Here the first half of an entry is written, not its pointer: with the top bit set it is
        // the offset of a name string instead of a numeric id. All 24 entries use the same string,
        // so the tree stays far smaller than the total of the names read from it.
        for (std::uint32_t n = 0; n < 24; ++n) put_le(&tree, layout.type_directories[1] + 16 + 8 * n, 0x80000000u | at, 4);
        const ScanRecord r = scan_resources(image_with_tree(tree));
        ASSERT_TRUE(r.resources.readable) << r.resources.reason;
        EXPECT_LT(r.resources.entries.size(), resources.size());
        // With the check above, this shows that the walk was cut part of the way: it gave neither
        // all the entries nor none.
        EXPECT_GT(r.resources.entries.size(), 0u);
        EXPECT_EQ(r.resources.problem, "the resource tree is larger than 1048576 bytes: the rest is not read");

        // The same string as the name of 24 languages of one resource: the
        // bound cuts within that directory.
        std::vector<TestResource> languages;
        // One type and one name, so all 24 entries lie in a single language directory and the
        // limit has to be checked between its entries, not just between directories.
        for (std::uint32_t n = 0; n < 24; ++n) languages.push_back({10, 1, n, {1}});
        TestResourceLayout in_one;
        std::vector<std::uint8_t> one = resource_tree_bytes(languages, RSRC_RVA, &in_one);
        const auto string_at = static_cast<std::uint32_t>(one.size());
        put_le(&one, string_at, 60000, 2);
        one.resize(string_at + 2 + 2 * 60000, 'n');
        // The entries of the language directory get the string as their key; their pointers to
        // data are left as built.
        for (std::uint32_t n = 0; n < 24; ++n) put_le(&one, in_one.name_directories[0] + 16 + 8 * n, 0x80000000u | string_at, 4);
        const ScanRecord l = scan_resources(image_with_tree(one));
        ASSERT_TRUE(l.resources.readable) << l.resources.reason;
        EXPECT_LT(l.resources.entries.size(), languages.size());
        EXPECT_EQ(l.resources.problem, "the resource tree is larger than 1048576 bytes: the rest is not read");
    }
}

// Builds an icon group: a 6-byte header, then 14 bytes for each icon, given as width, height,
// colours, bits, bytes and id. The count is passed apart from the icons so that a header can claim
// more than follow it.
std::vector<std::uint8_t> group_icon(const std::vector<std::vector<unsigned>>& icons, std::uint16_t count) {
    std::vector<std::uint8_t> b;
    // Starting at offset 2 leaves the first two bytes zero, as the reserved field of the header
    // must be.
    put_le(&b, 2, 1, 2);
    put_le(&b, 4, count, 2);
    for (const auto& i : icons) {
        // Fixed before the four single bytes are added, because the wider fields are placed
        // relative to the start of this icon.
        const std::size_t at = b.size();
        b.push_back(static_cast<std::uint8_t>(i[0]));  // width
        b.push_back(static_cast<std::uint8_t>(i[1]));  // height
        b.push_back(static_cast<std::uint8_t>(i[2]));  // colours
        b.push_back(0);
        put_le(&b, at + 4, 1, 2);     // planes
        put_le(&b, at + 6, i[3], 2);  // bits
        put_le(&b, at + 8, i[4], 4);  // bytes
        put_le(&b, at + 12, i[5], 2);  // id
    }
    return b;
}

TEST(Resources, TheIconGroups) {
    const std::vector<TestResource> resources = {
        {3, 1, 0, {0}},
        {14, 101, 0x409, group_icon({{0, 0, 0, 32, 22476, 1}, {16, 16, 16, 4, 296, 2}}, 2)},
        {14, 102, 0x409, group_icon({{48, 48, 0, 8, 3752, 3}}, 3)},  // lists three, holds one
    };
    const ScanRecord r = scan_resources(image_with_tree(resource_tree_bytes(resources, RSRC_RVA)));
    ASSERT_EQ(r.resources.icon_groups.size(), 2u);
    const IconGroup& g = r.resources.icon_groups[0];
    // The entry is an index into the flattened list, which is how a group is tied to its name and
    // language: the icon at 0 comes first, so this group is 1.
    EXPECT_EQ(g.entry, 1u);
    ASSERT_EQ(g.icons.size(), 2u);
    EXPECT_EQ(g.icons[0].width, 256u);  // a 0 byte: 256
    EXPECT_EQ(g.icons[0].bit_count, 32u);
    EXPECT_EQ(g.icons[0].bytes_in_res, 22476u);
    EXPECT_EQ(g.icons[1].color_count, 16u);
    EXPECT_EQ(g.icons[1].id, 2u);
    EXPECT_EQ(g.problem, "");
    // The header promises three icons but the data ends after the first, at 6 + 14 = 20 bytes. The
    // icon that is whole is kept and the shortfall is told in problem.
    EXPECT_EQ(r.resources.icon_groups[1].icons.size(), 1u);
    EXPECT_EQ(r.resources.icon_groups[1].problem, "the icon group lists 3 icons but holds 1");
    const std::string json = json_of(r);
    EXPECT_NE(json.find("\"icon_groups\":[{\"entry\":1,\"name\":101,\"language\":1033,\"icons\":[{\"width\":256,"
                        "\"height\":256,\"color_count\":0,\"planes\":1,\"bit_count\":32,\"size\":22476,\"id\":1}"),
              std::string::npos)
        << json;
}

// Runs the parser on bare text, with no image. Presence is set here by hand, and the size is taken
// from the string so that NULs within it or at its end reach the parser.
Manifest parsed(const std::string& xml) {
    Manifest m{};
    m.present = true;
    parse_manifest(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), &m);
    return m;
}

// Goes from a full manifest to UTF-16, to input that must be refused, and then to manifests inside
// an image, where the choice of entry and the size limit come in.
TEST(Resources, TheManifest) {
    // The XML parser is optional in the build; without it none of the values below could be
    // filled, so the test is skipped and not failed.
    if (!manifest_parser_built()) GTEST_SKIP() << "this build parses no XML";
    // Mixes the forms a reader has to cope with: a byte order mark, default and prefixed
    // namespaces, spaces around a value, an attribute that is missing and one that is there but
    // empty.
    const std::string full =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\" "
        "xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\">\n"
        "  <assemblyIdentity type=\"win32\" name=\"Velmo.Test\" version=\"1.2.3.4\" processorArchitecture=\"amd64\"/>\n"
        "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
        "    <requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n"
        "  </requestedPrivileges></security></trustInfo>\n"
        "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\n"
        "    <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
        "    <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
        "  </application></compatibility>\n"
        "  <asmv3:application><asmv3:windowsSettings>\n"
        "    <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\"> true/pm </dpiAware>\n"
        "    <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>\n"
        "  </asmv3:windowsSettings></asmv3:application>\n"
        "  <dependency><dependentAssembly>\n"
        "    <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
        "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
        "  </dependentAssembly></dependency>\n"
        "  <dependency><dependentAssembly><assemblyIdentity name=\"Other\" processorArchitecture=\"\"/>"
        "</dependentAssembly></dependency>\n"
        "</assembly>\n";
    {
        // Padded with NULs, as resource compilers leave it.
        const Manifest m = parsed(full + std::string(3, '\0'));
        // NUL is not a legal character in XML, so this holds only if the padding is dropped before
        // the text is parsed.
        ASSERT_TRUE(m.readable) << m.reason;
        ASSERT_TRUE(m.has_identity);
        // The assemblyIdentity directly under the root is the manifest's own; those inside
        // dependentAssembly must go to dependencies and not replace it.
        EXPECT_EQ(m.identity.name, "Velmo.Test");
        EXPECT_EQ(m.identity.processor_architecture, "amd64");
        // A missing attribute has no value at all, which differs from an empty one, as the second
        // dependency shows below.
        EXPECT_FALSE(m.identity.public_key_token.has_value());
        ASSERT_TRUE(m.has_execution_level);
        EXPECT_EQ(m.execution_level, "requireAdministrator");
        EXPECT_EQ(m.ui_access, "false");
        // The spaces around the text in the element are trimmed.
        EXPECT_EQ(m.dpi_aware, "true/pm");
        EXPECT_EQ(m.dpi_awareness, "PerMonitorV2");
        EXPECT_EQ(m.supported_os, (std::vector<std::string>{"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                                                            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}));
        ASSERT_EQ(m.dependencies.size(), 2u);
        EXPECT_EQ(m.dependencies[0].name, "Microsoft.Windows.Common-Controls");
        EXPECT_EQ(m.dependencies[0].version, "6.0.0.0");
        EXPECT_EQ(m.dependencies[0].processor_architecture, "*");
        EXPECT_EQ(m.dependencies[0].public_key_token, "6595b64144ccf1df");
        EXPECT_EQ(m.dependencies[1].processor_architecture, "");  // there, empty
        EXPECT_FALSE(m.dependencies[1].version.has_value());
        EXPECT_EQ(m.problem, "");
    }
    {
        // In UTF-16 (little-endian, with its byte order mark), padded.
        std::string utf16 = "\xFF\xFE";
        const std::string xml = "<assembly><dpiAware>true</dpiAware></assembly>";
        // Each character here is ASCII, so its UTF-16 little-endian form is the byte itself and
        // then a zero.
        for (const char ch : xml) utf16 += std::string{ch, '\0'};
        const Manifest m = parsed(utf16 + std::string(4, '\0'));
        ASSERT_TRUE(m.readable) << m.reason;
        EXPECT_EQ(m.dpi_aware, "true");
    }
    struct Refused {
        const char* what;
        std::string xml;
        std::string reason;
    };
    // The reasons are compared whole, with their positions. Columns count from 0: in the second
    // case column 24 is the name in the closing tag, after 22 characters of opening tags and the
    // two of the slash and bracket.
    const Refused refused[] = {
        {"entities that expand a billion times",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
         "<assembly><dpiAware>&lol2;</dpiAware></assembly>",
         "the manifest has a document type declaration: it is not parsed"},
        {"an unclosed element", "<assembly><dependency></assembly>",
         "the manifest is not well-formed XML: mismatched tag at line 1, column 24"},
        {"not XML", "MZ\x90", "the manifest is not well-formed XML: not well-formed (invalid token) at line 1, column 2"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        const Manifest m = parsed(c.xml);
        EXPECT_FALSE(m.readable);
        EXPECT_EQ(m.reason, c.reason);
        // A refused manifest must leave no value behind, even where the text has a dpiAware
        // element, as in the first case.
        EXPECT_FALSE(m.dpi_aware.has_value());
    }

    // In an image: the first RT_MANIFEST entry, and its row; one larger
    // than the bound is not parsed.
    const std::vector<TestResource> resources = {{3, 1, 0, {0}}, {24, 1, 0x409, bytes_of(full)}, {24, 2, 0x409, bytes_of("<x/>")}};
    const ScanRecord r = scan_resources(image_with_tree(resource_tree_bytes(resources, RSRC_RVA)));
    ASSERT_TRUE(r.manifest.present && r.manifest.readable) << r.manifest.reason;
    // Entry 0 is an icon, so the first manifest is 1; the second manifest, at 2, is not the one
    // taken.
    EXPECT_EQ(r.manifest.entry, 1u);
    const std::string json = json_of(r);
    EXPECT_NE(json.find("\"requestedExecutionLevel\":{\"level\":\"requireAdministrator\",\"uiAccess\":\"false\"},"
                        "\"dpiAware\":\"true/pm\",\"dpiAwareness\":\"PerMonitorV2\""),
              std::string::npos)
        << json;
    std::string large = full;
    // The text ends with the closing tag and a newline, 12 characters, so the spaces go in just
    // before that tag. The XML stays well-formed and its size is the only ground for refusing it.
    large.insert(large.size() - 12, std::string(MAX_MANIFEST_BYTES, ' '));
    const ScanRecord l =
        scan_resources(image_with_tree(resource_tree_bytes({{24, 1, 0x409, bytes_of(large)}}, RSRC_RVA)));
    EXPECT_TRUE(l.manifest.present);
    EXPECT_FALSE(l.manifest.readable);
    EXPECT_EQ(l.manifest.reason, "the manifest is " + std::to_string(large.size()) +
                                     " bytes, more than the 65536 that are parsed");
    EXPECT_NE(json_of(l).find("\"manifest\":null,\"manifest_reason\":\"the manifest is "), std::string::npos);
}

// The version resource's string tables, and the one a reader shows: that
// of the first Translation, else 040904b0, else the first.
TEST(Resources, TheVersionStringTables) {
    // The length of a text value counts UTF-16 units with the ending NUL, not bytes: "English"
    // gives 8. The 1 after it marks the value as text.
    const auto string_block = [](const std::string& key, const std::string& value) {
        return version_block(key, utf16_text(value), static_cast<std::uint16_t>(value.size() + 1), 1, {});
    };
    const auto table = [&](const std::string& key, const std::string& company) {
        return version_block(key, {}, 0, 1, {string_block("CompanyName", company)});
    };
    // The value is binary, so its length is in bytes: two 16-bit numbers, 4 in all, with type 0.
    // Put together as hex digits they name a table: 0x040c and 0x04b0 give 040c04b0.
    const auto translation = [](std::uint16_t language, std::uint16_t code_page) {
        std::vector<std::uint8_t> value;
        put_le(&value, 0, language, 2);
        put_le(&value, 2, code_page, 2);
        return version_block("VarFileInfo", {}, 0, 1, {version_block("Translation", value, 4, 0, {})});
    };
    using Blocks = std::vector<std::vector<std::uint8_t>>;
    struct Case {
        const char* what;
        Blocks children;
        std::string language;
        std::string company;
    };
    // The middle key has a capital B, so a match against 040904b0 has to ignore case, while the
    // key is shown as it is written. It is not first, so picking it can't be mistaken for the last
    // fallback.
    const Blocks three = {table("040704b0", "Deutsch"), table("040904B0", "English"), table("040c04b0", "Francais")};
    const auto with = [&](std::vector<std::uint8_t> var) {
        Blocks b = {version_block("StringFileInfo", {}, 0, 1, three)};
        // The Translation goes in ahead of the string tables, so it is the VarFileInfo block that
        // comes first among the children.
        b.insert(b.begin(), std::move(var));
        return b;
    };
    // Each case takes away the ground of the one before it: a Translation with a table, then none,
    // then one (0x0411) that matches no table, then no 040904b0 either.
    const Case cases[] = {
        {"the first Translation's table", with(translation(0x040c, 0x04b0)), "040c04b0", "Francais"},
        {"no Translation: 040904b0, in any case", {version_block("StringFileInfo", {}, 0, 1, three)}, "040904B0", "English"},
        {"a Translation without its table: 040904b0", with(translation(0x0411, 0x04b0)), "040904B0", "English"},
        {"neither: the first",
         {version_block("StringFileInfo", {}, 0, 1, {table("041104b0", "Nihongo"), table("040704b0", "Deutsch")})},
         "041104b0", "Nihongo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage t = x64_test_image();
        add_version_resource_bytes(&t, version_block("VS_VERSION_INFO", {}, 0, 0, c.children));
        const ScanRecord r = scan_resources(t);
        ASSERT_TRUE(r.version.readable) << r.version.reason;
        EXPECT_EQ(r.version.language, c.language);
        // Only the chosen table's strings are here, not those of the three tables merged, so there
        // is one CompanyName.
        ASSERT_EQ(r.version.strings.size(), 1u);
        EXPECT_EQ(r.version.strings[0].second, c.company);
        EXPECT_EQ(r.version.tables_problem, "");
    }
    TestImage t = x64_test_image();
    add_version_resource_bytes(&t, version_block("VS_VERSION_INFO", {}, 0, 0, with(translation(0x0407, 0x04b0))));
    const ScanRecord r = scan_resources(t);
    // Choosing a table doesn't drop the others: all stay in tables, in the order of the resource.
    ASSERT_EQ(r.version.tables.size(), 3u);
    EXPECT_EQ(r.version.tables[2].language, "040c04b0");
    EXPECT_EQ(r.version.tables[2].strings[0].second, "Francais");
    const std::string json = json_of(r);
    // The chosen table appears twice, as language and strings for a simple reader and again in its
    // place within string_tables.
    EXPECT_NE(json.find("\"language\":\"040704b0\",\"strings\":{\"CompanyName\":\"Deutsch\"},\"strings_reason\":null,"
                        "\"string_tables\":[{\"language\":\"040704b0\",\"strings\":{\"CompanyName\":\"Deutsch\"},"
                        "\"reason\":null},{\"language\":\"040904B0\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"translations\":[\"040704b0\"],\"tables_reason\":null"), std::string::npos) << json;

    // A version resource in many languages: the neutral one, else English
    // (US), else the first, as GetFileVersionInfo gives it on such a system.
    const auto info = [&](const std::string& key, const std::string& company) {
        return version_block("VS_VERSION_INFO", {}, 0, 0, {version_block("StringFileInfo", {}, 0, 1, {table(key, company)})});
    };
    struct Languages {
        std::vector<std::uint32_t> languages;
        std::string company;
    };
    // The neutral language stands last and English second, so a reader that just takes the first
    // entry would fail the first two cases. Only the last one, with neither, expects the first.
    const Languages choices[] = {
        {{0x0401, 0x0409, 0x0000}, "0000"}, {{0x0401, 0x0409, 0x0407}, "0409"}, {{0x0401, 0x0407}, "0401"}};
    for (const Languages& c : choices) {
        std::vector<TestResource> resources;
        for (const std::uint32_t language : c.languages) {
            char key[16];
            std::snprintf(key, sizeof key, "%04x", language);
            // The same type and name in each language gives one version resource with several
            // language entries, not several resources. The company is the language in four hex
            // digits, such as 0409.
            resources.push_back({16, 1, language, info(std::string(key) + "04b0", key)});
        }
        TestImage many = x64_test_image();
        add_resources(&many, resources);
        const ScanRecord m = scan_resources(many);
        ASSERT_TRUE(m.version.readable) << m.version.reason;
        ASSERT_EQ(m.version.strings.size(), 1u);
        EXPECT_EQ(m.version.strings[0].second, c.company);
    }
}

}  // namespace
