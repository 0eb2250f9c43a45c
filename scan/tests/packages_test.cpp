// What programs were built from: the Go build information in both of its
// forms, cargo-auditable's dependency list, and their share of the
// CycloneDX SBOM.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/cargo_audit.h"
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
