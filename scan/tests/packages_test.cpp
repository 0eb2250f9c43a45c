// What programs were built from: the Go build information in both of its
// forms, cargo-auditable's dependency list, the .NET metadata tables with
// wide indexes, and their share of the CycloneDX SBOM.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>

#include "image/decode/cargo_audit.h"
#include "image/decode/clr_tables.h"
#include "image/format/named_values.h"
#include "image/decode/go_buildinfo.h"
#include "scan/forms/form_cyclonedx.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

ScanRecord scan_parts(const TestImage& image) {
    return scanned(build_image(image), "built.exe", ScanSettings{false, PARTS_ALL});
}

const char* const MODINFO =
    "path\texample.com/cmd/tool\n"
    "mod\texample.com/cmd\tv1.4.0\th1:abc=\n"
    "dep\tgithub.com/a/b\tv0.1.0\th1:def=\n"
    "dep\tgolang.org/x/sys\tv0.5.0\th1:ghi=\n"
    "=>\t../sys\t\n"
    "build\t-compiler=gc\n"
    "build\tGOOS=windows\n";

// The pointer form (Go before 1.18) with both pointer sizes, and the inline
// form after a lead that puts it at a later 16-byte boundary: the same
// modules, replacement and settings each time.
TEST(GoBuildInfo, BothFormsGiveTheModulesTheirReplacementsAndSettings) {
    struct Case {
        bool pe32_plus;
        bool inline_form;
        unsigned pointer_size;
        std::uint32_t lead;
        GoBuildInfoForm form;
    };
    for (const Case& k : {Case{true, false, 8, 0, GO_FORM_POINTER}, Case{false, false, 4, 0, GO_FORM_POINTER},
                          Case{true, true, 8, 48, GO_FORM_INLINE}}) {
        TestImage t = k.pe32_plus ? x64_test_image() : x86_test_image();
        add_go_buildinfo(&t, k.inline_form, k.pointer_size, "go1.16.15", MODINFO, k.lead);
        const ScanRecord r = scan_parts(t);
        const GoBuildInfo& g = r.go;
        SCOPED_TRACE(k.pointer_size);
        ASSERT_TRUE(g.present);
        EXPECT_EQ(g.reason, "");
        EXPECT_EQ(g.form, k.form);
        EXPECT_EQ(g.pointer_size, k.pointer_size);
        EXPECT_EQ(g.go_version, "go1.16.15");
        EXPECT_EQ(g.path, "example.com/cmd/tool");
        EXPECT_TRUE(g.has_main);
        EXPECT_EQ(g.main.path, "example.com/cmd");
        EXPECT_EQ(g.main.sum, "h1:abc=");
        ASSERT_EQ(g.deps.size(), 2u);
        EXPECT_FALSE(g.deps[0].replaced);
        EXPECT_TRUE(g.deps[1].replaced);
        EXPECT_EQ(g.deps[1].replace_path, "../sys");
        EXPECT_EQ(g.deps[1].replace_version, "");
        ASSERT_EQ(g.settings.size(), 2u);
        EXPECT_EQ(g.settings[1].first, "GOOS");
        EXPECT_EQ(g.settings[1].second, "windows");
        EXPECT_EQ(g.modinfo_problem, "");
        const std::string json = json_line(r);
        EXPECT_NE(json.find("{\"path\":\"golang.org/x/sys\",\"version\":\"v0.5.0\",\"sum\":\"h1:ghi=\","
                            "\"replace\":{\"path\":\"../sys\",\"version\":null,\"sum\":null}}"),
                  std::string::npos)
            << json;
    }
}

// What is no build information, or broken build information: each says why
// (or is not there at all).
TEST(GoBuildInfo, BrokenOrMisplacedBuildInformation) {
    // A header off the 16-byte grid is not looked at.
    TestImage off = x64_test_image();
    add_go_buildinfo(&off, true, 8, "go1.20", MODINFO, 8);
    EXPECT_FALSE(scan_parts(off).go.present);
    // A pointer size the Go tools never write.
    TestImage odd = x64_test_image();
    add_go_buildinfo(&odd, true, 5, "go1.20", MODINFO);
    EXPECT_NE(scan_parts(odd).go.reason.find("pointer size of 5"), std::string::npos);
    // Pointers that lead outside the image.
    TestImage away = x64_test_image();
    add_go_buildinfo(&away, false, 8, "go1.16", MODINFO);
    away.blobs.back().bytes[16 + 7] = 0x7F;  // the version's address, far past the image
    const ScanRecord a = scan_parts(away);
    EXPECT_TRUE(a.go.present);
    EXPECT_NE(a.go.reason, "");
    EXPECT_NE(json_line(a).find("\"go\":null,\"go_reason\":"), std::string::npos);
    // No version at all.
    TestImage empty = x64_test_image();
    add_go_buildinfo(&empty, true, 8, "", MODINFO);
    EXPECT_EQ(scan_parts(empty).go.reason, "the Go build information names no Go version");
    // Module information without its markers is none; a line Go never
    // writes stops it, the lines before it kept.
    TestImage bare = x64_test_image();
    add_go_buildinfo(&bare, true, 8, "go1.21.0", std::string());
    EXPECT_EQ(scan_parts(bare).go.reason, "");
    EXPECT_FALSE(scan_parts(bare).go.has_main);
    GoBuildInfo g;
    decode_go_modinfo("path\tx\ndep\ta\tv1\nfrobnicate\tnow\ndep\tb\tv2\n", &g);
    EXPECT_EQ(g.deps.size(), 1u);
    EXPECT_EQ(g.modinfo_problem, "line 3 of the module information is none that Go writes");
    decode_go_modinfo("=>\t../x\n", &g);
    EXPECT_EQ(g.modinfo_problem, "line 1 of the module information replaces no module");
}

const char* const CARGO_JSON =
    R"({"packages":[{"name":"tool","version":"0.3.1","source":"local","root":true,"dependencies":[1,2]},)"
    R"({"name":"serde","version":"1.0.195","source":"crates.io","dependencies":[2]},)"
    R"({"name":"cc","version":"1.0.83","source":"crates.io","kind":"build"},)"
    R"({"name":"fork","version":"0.1.0+git","source":"git"}]})";

// The documented JSON, compressed as cargo-auditable compresses it: the
// packages, their kinds and dependencies, and in the SBOM a pkg:cargo purl
// for the registry's packages only, and the root's place in the graph.
TEST(CargoAudit, TheDependencyListAndItsComponents) {
    TestImage t = x64_test_image();
    if (!add_cargo_audit_section(&t, CARGO_JSON) || !cargo_audit_supported()) {
        GTEST_SKIP() << "this build has no zlib or no JSON parser for cargo-auditable's list";
    }
    const ScanRecord r = scan_parts(t);
    ASSERT_TRUE(r.cargo.present);
    EXPECT_EQ(r.cargo.reason, "");
    ASSERT_EQ(r.cargo.packages.size(), 4u);
    EXPECT_TRUE(r.cargo.packages[0].root);
    EXPECT_EQ(r.cargo.packages[0].dependencies, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(r.cargo.packages[1].kind, "runtime");
    EXPECT_EQ(r.cargo.packages[2].kind, "build");
    EXPECT_EQ(r.cargo.packages[3].source, "git");
    const std::string json = json_line(r);
    EXPECT_NE(json.find(R"({"name":"cc","version":"1.0.83","source":"crates.io","kind":"build","root":false,"dependencies":[]})"),
              std::string::npos)
        << json;
    SbomEntry e;
    make_sbom_entry(r, "/", &e);
    const std::string doc = cyclonedx_document({e}, SbomMetadata{"2027-01-01T00:00:00Z", "", "1", "built.exe"});
    EXPECT_EQ(jsonl_problem(doc), "");
    EXPECT_NE(doc.find("\"purl\":\"pkg:cargo/serde@1.0.195\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"purl\":\"pkg:cargo/cc@1.0.83\""), std::string::npos);
    EXPECT_EQ(doc.find("pkg:cargo/tool"), std::string::npos);  // local: no registry's name
    EXPECT_EQ(doc.find("pkg:cargo/fork"), std::string::npos);
    // The image depends on the root alone; the root on serde and cc, serde on cc.
    EXPECT_NE(doc.find("{\"ref\":\"file:built.exe\",\"dependsOn\":[\"file:built.exe#cargo:0\"]}"), std::string::npos)
        << doc;
    EXPECT_NE(doc.find("{\"ref\":\"file:built.exe#cargo:1\",\"dependsOn\":[\"file:built.exe#cargo:2\"]}"),
              std::string::npos);
}

TEST(CargoAudit, ListsThatCannotBeReadSayWhy) {
    struct Case {
        std::string json;
        bool compress;
        const char* reason;
    };
    const Case cases[] = {
        {CARGO_JSON, false, "the dependency list cannot be inflated: it is not a whole zlib stream"},
        {"{\"packages\":[", true, "the dependency list is not JSON"},
        {"{\"crates\":[]}", true, "the dependency list has no \"packages\" array"},
        {R"({"packages":[{"name":"a","version":"1","dependencies":[7]}]})", true,
         "package 0 depends on no package of the list"},
        {R"({"packages":[{"name":"a"}]})", true, "package 0 of the dependency list is not a name and version"},
        {R"({"packages":[{"name":"a","version":"1","root":"yes"}]})", true, "package 0's \"root\" is not true or false"},
        // The package it depends on is left out with the broken one after it.
        {R"({"packages":[{"name":"a","version":"1","dependencies":[1]},{"name":"b"}]})", true,
         "package 1 of the dependency list is not a name and version"},
    };
    for (const Case& k : cases) {
        TestImage t = x64_test_image();
        if (!add_cargo_audit_section(&t, k.json, k.compress) || !cargo_audit_supported()) {
            GTEST_SKIP() << "this build has no zlib or no JSON parser for cargo-auditable's list";
        }
        const ScanRecord r = scan_parts(t);
        EXPECT_TRUE(r.cargo.present);
        EXPECT_EQ(r.cargo.reason, k.reason) << k.json;
        for (const CargoPackage& p : r.cargo.packages) {
            for (std::uint32_t d : p.dependencies) EXPECT_LT(d, r.cargo.packages.size()) << k.json;
        }
        // A list read in part keeps the packages before the fault.
        const std::string json = json_line(r);
        if (r.cargo.packages.empty()) {
            EXPECT_NE(json.find("\"cargo\":null,\"cargo_reason\":"), std::string::npos) << json;
        } else {
            EXPECT_NE(json.find("\"cargo\":{\"packages\":[{\"name\":\"a\""), std::string::npos) << json;
        }
    }
    EXPECT_FALSE(scan_parts(x64_test_image()).cargo.present);
}

TEST(CycloneDx, PurlsTimesAndSerialNumbers) {
    EXPECT_EQ(purl_encoded("github.com/a b/c@d", true), "github.com/a%20b/c%40d");
    EXPECT_EQ(purl_encoded("v1.0.0+incompatible", false), "v1.0.0%2Bincompatible");
    std::string t;
    ASSERT_TRUE(iso8601_of_seconds(1700000000, &t));
    EXPECT_EQ(t, "2023-11-14T22:13:20Z");
    ASSERT_TRUE(iso8601_of_seconds(951782400, &t));  // a leap day
    EXPECT_EQ(t, "2000-02-29T00:00:00Z");
    EXPECT_FALSE(iso8601_of_seconds(-1, &t));
    EXPECT_TRUE(valid_sbom_time("2027-01-04T11:00:00Z"));
    for (const char* bad : {"2027-01-04 11:00:00Z", "2027-13-04T11:00:00Z", "2027-01-04T11:00:00", "yesterday"}) {
        EXPECT_FALSE(valid_sbom_time(bad)) << bad;
    }
    EXPECT_TRUE(valid_sbom_serial("urn:uuid:01234567-89ab-4def-8123-456789abcdef"));
    EXPECT_FALSE(valid_sbom_serial("01234567-89ab-4def-8123-456789abcdef"));
    EXPECT_FALSE(valid_sbom_serial("urn:uuid:01234567-89ab-4def-8123-456789abcdeg"));
}

// Two components of one path get bom-refs of their own, their nested
// components with them; the serial number made from the document is a
// version 3 UUID and the same for the same files.
TEST(CycloneDx, RefsStayUniqueAndTheDocumentIsTheSameForTheSameFiles) {
    TestImage t = x64_test_image();
    add_go_buildinfo(&t, true, 8, "go1.21.0", MODINFO);
    const ScanRecord r = scan_parts(t);
    SbomEntry e;
    make_sbom_entry(r, "/", &e);
    const SbomMetadata meta{"2027-01-01T00:00:00Z", "", "1", "x"};
    const std::string doc = cyclonedx_document({e, e}, meta);
    EXPECT_EQ(jsonl_problem(doc), "");
    EXPECT_EQ(doc, cyclonedx_document({e, e}, meta));
    EXPECT_NE(doc.find("\"bom-ref\":\"file:built.exe#2#pkg:golang/golang.org/x/sys@v0.5.0\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("{\"ref\":\"file:built.exe#2\",\"dependsOn\":[\"file:built.exe#2#pkg:golang/example.com/cmd@v1.4.0\"]}"),
              std::string::npos);
    const std::size_t serial = doc.find("\"serialNumber\":\"urn:uuid:");
    ASSERT_NE(serial, std::string::npos);
    EXPECT_EQ(doc[serial + 25 + 14], '3') << doc.substr(serial, 60);  // the version digit
    EXPECT_NE(doc, cyclonedx_document({e}, meta));
}

}  // namespace

namespace {

void put_at(std::vector<std::uint8_t>* b, std::size_t at, std::uint64_t v, unsigned width) {
    if (b->size() < at + width) b->resize(at + width, 0);
    for (unsigned i = 0; i < width; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append(std::vector<std::uint8_t>* b, std::uint64_t v, unsigned width) { put_at(b, b->size(), v, width); }

// .NET metadata whose heaps take 4-byte indexes and whose Param table has
// more rows than a 2-byte index reaches: the rows before the Assembly row
// (MethodDef's ParamList among them) are as wide as the runtime makes them.
// The assembly's key and the AssemblyRef's whole key are the ECMA key,
// whose token is known.
std::vector<std::uint8_t> wide_metadata(std::uint32_t metadata_rva) {
    constexpr std::uint32_t PARAMS = 70000;
    const std::uint8_t ecma_key[16] = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> tables;
    append(&tables, 0, 4);
    append(&tables, 2, 1);
    append(&tables, 0, 1);
    append(&tables, 0x07, 1);  // HeapSizes: every heap index 4 bytes
    append(&tables, 1, 1);
    append(&tables, (1ull << 0x00) | (1ull << 0x06) | (1ull << 0x08) | (1ull << 0x20) | (1ull << 0x23), 8);
    append(&tables, 0, 8);
    for (std::uint32_t rows : {1u, 1u, PARAMS, 1u, 1u}) append(&tables, rows, 4);
    // #Strings: "", "Lib.dll" at 1, "Lib" at 9, "de-DE" at 13, "mscorlib" at 19.
    const std::string strings("\0Lib.dll\0Lib\0de-DE\0mscorlib\0", 28);
    // Module: Generation, Name, Mvid, EncId, EncBaseId.
    append(&tables, 0, 2);
    append(&tables, 1, 4);
    append(&tables, 1, 4);
    append(&tables, 0, 4);
    append(&tables, 0, 4);
    // MethodDef: RVA, ImplFlags, Flags, Name, Signature, ParamList (4 bytes: 70000 rows).
    for (auto [v, w] : {std::pair{0u, 4u}, {0u, 2u}, {0u, 2u}, {9u, 4u}, {0u, 4u}, {1u, 4u}}) append(&tables, v, w);
    tables.resize(tables.size() + std::size_t{PARAMS} * 8, 0);  // Param: Flags, Sequence, Name
    // Assembly: HashAlgId, 1.2.3.4, Flags (PublicKey), PublicKey, Name, Culture.
    for (auto [v, w] : {std::pair{0x8004u, 4u}, {1u, 2u}, {2u, 2u}, {3u, 2u}, {4u, 2u}, {1u, 4u}, {1u, 4u}, {9u, 4u},
                        {13u, 4u}}) {
        append(&tables, v, w);
    }
    // AssemblyRef: 4.0.0.0, Flags (a whole key), PublicKeyOrToken, Name, Culture, HashValue.
    for (auto [v, w] : {std::pair{4u, 2u}, {0u, 2u}, {0u, 2u}, {0u, 2u}, {1u, 4u}, {1u, 4u}, {19u, 4u}, {0u, 4u},
                        {0u, 4u}}) {
        append(&tables, v, w);
    }
    std::vector<std::uint8_t> guids = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56,
                                       0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67};
    std::vector<std::uint8_t> blobs = {0, 16};
    blobs.insert(blobs.end(), ecma_key, ecma_key + 16);
    // The root, its version string, four stream headers, then the streams.
    std::vector<std::uint8_t> m;
    append(&m, 0x424A5342, 4);
    append(&m, 1, 2);
    append(&m, 1, 2);
    append(&m, 0, 4);
    append(&m, 12, 4);
    for (char ch : std::string("v4.0.30319\0\0", 12)) m.push_back(static_cast<std::uint8_t>(ch));
    append(&m, 0, 2);
    append(&m, 4, 2);
    const std::vector<std::uint8_t> strings_bytes(strings.begin(), strings.end());
    const std::pair<const char*, const std::vector<std::uint8_t>*> list[] = {
        {"#~", &tables}, {"#Strings", &strings_bytes}, {"#GUID", &guids}, {"#Blob", &blobs}};
    std::size_t headers = 0;
    for (const auto& [name, bytes] : list) headers += 8 + ((std::strlen(name) + 4) & ~std::size_t{3});
    std::size_t at = m.size() + headers;
    for (const auto& [name, bytes] : list) {
        append(&m, at, 4);
        append(&m, bytes->size(), 4);
        const std::size_t padded = (std::strlen(name) + 4) & ~std::size_t{3};
        for (std::size_t i = 0; i < padded; ++i) m.push_back(i < std::strlen(name) ? static_cast<std::uint8_t>(name[i]) : 0);
        at += (bytes->size() + 3) & ~std::size_t{3};
    }
    for (const auto& [name, bytes] : list) {
        m.insert(m.end(), bytes->begin(), bytes->end());
        m.resize((m.size() + 3) & ~std::size_t{3}, 0);
    }
    // The COR20 header before it.
    std::vector<std::uint8_t> all(COR20_SIZE, 0);
    put_at(&all, COR20_FIELDS[COR_cb].offset[0], COR20_SIZE, 4);
    put_at(&all, COR20_FIELDS[COR_MetaData_VirtualAddress].offset[0], metadata_rva, 4);
    put_at(&all, COR20_FIELDS[COR_MetaData_Size].offset[0], m.size(), 4);
    all.resize(metadata_rva - 0x8000, 0);
    all.insert(all.end(), m.begin(), m.end());
    return all;
}

TEST(DotNetTables, WideIndexesAndWholeKeysGiveTheIdentity) {
    TestImage t = x64_test_image();
    add_data_section(&t, section_name_of(".text2"), 0x8000, 0x2400, PE_DIRECTORY_COM_DESCRIPTOR, COR20_SIZE,
                     wide_metadata(0x8100));
    t.data_directories.resize(16);
    const ScanRecord r = scan_parts(t);
    const DotNetIdentity& id = r.dotnet.identity;
    ASSERT_TRUE(id.read) << id.problem;
    EXPECT_EQ(id.problem, "");
    EXPECT_EQ(id.module_name, "Lib.dll");
    ASSERT_TRUE(id.has_mvid);
    ASSERT_TRUE(id.has_assembly);
    EXPECT_EQ(id.name, "Lib");
    EXPECT_EQ(id.culture, "de-DE");
    EXPECT_EQ(id.hash_alg, 0x8004u);
    EXPECT_EQ(id.public_key_token, "b77a5c561934e089");
    ASSERT_EQ(id.refs.size(), 1u);
    EXPECT_EQ(id.refs[0].name, "mscorlib");
    EXPECT_EQ(id.refs[0].public_key_token, "b77a5c561934e089");
    const std::string json = json_line(r);
    EXPECT_NE(json.find("\"assembly\":{\"Module\":{\"Name\":\"Lib.dll\","
                        "\"Mvid\":\"12345678-1234-5678-9abc-def001234567\"},"
                        "\"Assembly\":{\"Name\":\"Lib\",\"version\":\"1.2.3.4\",\"Culture\":\"de-DE\",\"Flags\":1,"
                        "\"HashAlgId\":32772,\"PublicKey\":\"00000000000000000400000000000000\","
                        "\"public_key_token\":\"b77a5c561934e089\"},\"AssemblyRef\":[{\"Name\":\"mscorlib\","),
              std::string::npos)
        << json.substr(0, 2000);
    // The default parts hold the .NET header but not the identity, whose
    // tokens would load libcrypto.
    const ScanRecord plain = scanned(build_image(t), "built.exe", ScanSettings{false, PARTS_DEFAULT});
    EXPECT_TRUE(plain.dotnet.present);
    EXPECT_FALSE(plain.dotnet.identity.read);
    const std::string plain_json = json_line(plain);
    EXPECT_NE(plain_json.find("\"dotnet\":{\"cb\":"), std::string::npos);
    EXPECT_EQ(plain_json.find("\"assembly\""), std::string::npos);
    EXPECT_EQ(plain_json.find("Mvid"), std::string::npos);
    // Tables that run past their stream say so, and give no identity.
    TestImage cut = x64_test_image();
    std::vector<std::uint8_t> bytes = wide_metadata(0x8100);
    put_at(&bytes, 0x100 + 0x20 + 4, 1000, 4);  // the #~ stream's size
    add_data_section(&cut, section_name_of(".text2"), 0x8000, 0x2400, PE_DIRECTORY_COM_DESCRIPTOR, COR20_SIZE, bytes);
    cut.data_directories.resize(16);
    const ScanRecord c = scan_parts(cut);
    EXPECT_FALSE(c.dotnet.identity.has_assembly);
    EXPECT_EQ(c.dotnet.identity.problem, "the #~ stream's tables run past its end");
}

}  // namespace
