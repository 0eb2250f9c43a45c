// The SARIF log's names for the images and its results.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/checks/checks.h"
#include "scan/forms/form_sarif.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

// Relative to the scan's root wherever the path allows it, a file: URI
// elsewhere, and every byte that is not unreserved percent-encoded. '\\'
// separates the parts of a path on Windows only: elsewhere it is a byte of
// a name, and encoded as the others are.
TEST(Sarif, ArtifactsAreNamedRelativeToTheRoot) {
    constexpr bool WINDOWS = true, POSIX = false;
    const struct {
        bool backslash_separates;
        const char* path;
        const char* root;
        const char* uri;
        bool relative;
    } cases[] = {
        {POSIX, "build/app.exe", "/src/tree", "build/app.exe", true},
        // Made plain as the names lead: one file, one name.
        {POSIX, "./build/./app.exe", "/src/tree", "build/app.exe", true},
        {POSIX, "build/../build/x.efi", "/src/tree", "build/x.efi", true},
        {POSIX, "build//x.efi", "/src/tree", "build/x.efi", true},
        {POSIX, "a/b/../../x.efi", "/src/tree", "x.efi", true},
        {POSIX, "/src/tree/build/../x.efi", "/src/tree", "x.efi", true},
        {POSIX, "/src/tree/./build/x.efi", "/src/tree/.", "build/x.efi", true},
        {POSIX, "/src/../src/tree/x.efi", "/src/tree", "x.efi", true},
        {POSIX, "/../x.efi", "/src/tree", "file:///x.efi", false},
        // Above the root: no longer under it.
        {POSIX, "../x.efi", "/src/tree", "file:///src/x.efi", false},
        {POSIX, "../tree/x.efi", "/src/tree", "x.efi", true},
        {POSIX, "build/../../x.efi", "/src/tree", "file:///src/x.efi", false},
        {POSIX, "..\\x.efi", "/w", "..%5Cx.efi", true},
        {WINDOWS, "out\\..\\out\\app.exe", "C:/src", "out/app.exe", true},
        {WINDOWS, "C:\\src\\..\\src\\app.exe", "C:\\src", "app.exe", true},
        {WINDOWS, "..\\app.exe", "C:\\src\\tree", "file:///C:/src/app.exe", false},
        {WINDOWS, "\\\\server\\share\\x\\..\\app.exe", "C:/src", "file:////server/share/app.exe", false},
        {POSIX, "/src/tree/build/app.exe", "/src/tree", "build/app.exe", true},
        {POSIX, "/src/tree/build/app.exe", "/src/tree/", "build/app.exe", true},
        {POSIX, "/src/treetop/app.exe", "/src/tree", "file:///src/treetop/app.exe", false},
        {POSIX, "/opt/app.exe", "/src/tree", "file:///opt/app.exe", false},
        {WINDOWS, "C:\\src\\out\\app.exe", "C:/src", "out/app.exe", true},
        {WINDOWS, "D:\\app.exe", "C:/src", "file:///D:/app.exe", false},
        {WINDOWS, "\\\\server\\share\\app.exe", "C:/src", "file:////server/share/app.exe", false},
        {WINDOWS, "out\\my app #1.exe", "C:/src", "out/my%20app%20%231.exe", true},
        {WINDOWS, "a:b.exe", "C:/src", "a%3Ab.exe", true},
        // The names a build tree may hold, on POSIX systems.
        {POSIX, "back\\slash.exe", "/w", "back%5Cslash.exe", true},
        {POSIX, "C:\\src\\app.exe", "/w", "C%3A%5Csrc%5Capp.exe", true},
        {POSIX, "\\lead.exe", "/w", "%5Clead.exe", true},
        {POSIX, "/w/dir\\x/app.exe", "/w", "dir%5Cx/app.exe", true},
        {POSIX, "/w\\x/app.exe", "/w", "file:///w%5Cx/app.exe", false},
        {POSIX, "/w\\x/app.exe", "/w\\x", "app.exe", true},
        {POSIX, "/opt/back\\slash#1?.exe", "/w", "file:///opt/back%5Cslash%231%3F.exe", false},
        {POSIX, "100%.dll", "/", "100%25.dll", true},
        {POSIX, "my app.exe", "/w", "my%20app.exe", true},
        {POSIX, "#1.exe", "/w", "%231.exe", true},
        {POSIX, "what?.exe", "/w", "what%3F.exe", true},
        {POSIX, "caf\xC3\xA9/\xE6\x97\xA5.dll", "/", "caf%C3%A9/%E6%97%A5.dll", true},
        {POSIX, "bad\xFF\x80.dll", "/w", "bad%FF%80.dll", true},
        {POSIX, "a:b.exe", "/w", "a%3Ab.exe", true},
        {POSIX, "/w/a:b/c.exe", "/x", "file:///w/a:b/c.exe", false},
        {POSIX, "new\nline\t[x]@;=+$,&'!*().exe", "/w", "new%0Aline%09%5Bx%5D%40%3B%3D%2B%24%2C%26%27%21%2A%28%29.exe",
         true},
    };
    for (const auto& c : cases) {
        bool relative = !c.relative;
        EXPECT_EQ(artifact_uri(c.path, c.root, &relative, c.backslash_separates), c.uri) << c.path;
        EXPECT_EQ(relative, c.relative) << c.path;
    }
    // The root, the base of the relative names, in the same way.
    EXPECT_NE(sarif_log({CHECK_ASLR}, "/src/we\\ird dir", "1", "", POSIX)
                  .find("\"SRCROOT\":{\"uri\":\"file:///src/we%5Cird%20dir/\"}"),
              std::string::npos);
    EXPECT_NE(sarif_log({CHECK_ASLR}, "C:\\src\\tree", "1", "", WINDOWS)
                  .find("\"SRCROOT\":{\"uri\":\"file:///C:/src/tree/\"}"),
              std::string::npos);
}

// A result for each required check that the image fails, none for those it
// passes or that do not apply, and the rules once each in the order asked.
TEST(Sarif, OneResultPerFailedRequiredCheck) {
    ScanRecord r = scanned(x64_test_image());
    r.path = "out/app.exe";
    ASSERT_EQ(r.checks[CHECK_ASLR].verdict, VERDICT_FALSE);
    ASSERT_EQ(r.checks[CHECK_NX].verdict, VERDICT_TRUE);
    ASSERT_EQ(r.checks[CHECK_SAFE_SEH].verdict, VERDICT_NOT_APPLICABLE);
    const std::vector<unsigned> required = {CHECK_ASLR, CHECK_NX, CHECK_SAFE_SEH, CHECK_GS, CHECK_ASLR};
    std::string results;
    append_sarif_results(r, {CHECK_ASLR, CHECK_NX, CHECK_SAFE_SEH, CHECK_GS}, "/src", &results);
    const std::string log = sarif_log(required, "/src", "1.2.3", results);
    EXPECT_EQ(sarif_problem(log, 2), "");
    std::size_t count = 0;
    for (std::size_t at = log.find("\"ruleId\""); at != std::string::npos; at = log.find("\"ruleId\"", at + 1)) ++count;
    EXPECT_EQ(count, 2u) << log;
    EXPECT_NE(log.find("{\"ruleId\":\"aslr\",\"level\":\"error\",\"message\":{\"text\":\"aslr fails: "), std::string::npos);
    EXPECT_NE(log.find("{\"ruleId\":\"gs\",\"level\":\"error\""), std::string::npos);
    EXPECT_NE(log.find("\"artifactLocation\":{\"uri\":\"out/app.exe\",\"uriBaseId\":\"SRCROOT\"}"), std::string::npos);
    EXPECT_NE(log.find("\"originalUriBaseIds\":{\"SRCROOT\":{\"uri\":\"file:///src/\"}}"), std::string::npos);
    // The rules: aslr, nx, safe_seh, gs, each once.
    const std::size_t rules = log.find("\"rules\":[");
    const std::size_t end = log.find("]}}", rules);
    std::vector<std::string> ids;
    for (std::size_t at = log.find("{\"id\":\"", rules); at != std::string::npos && at < end;
         at = log.find("{\"id\":\"", at + 1)) {
        const std::size_t from = at + 7;
        ids.push_back(log.substr(from, log.find('"', from) - from));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"aslr", "nx", "safe_seh", "gs"}));
    EXPECT_EQ(log.substr(log.size() - 6), "}]}]}\n");
}

// Each rule says how much its failure weighs (code scanning ranks alerts by
// it) and, where the build knows the manual's place, links the check's row
// of it; the manual's table has a row for each check with the same weight.
TEST(Sarif, RulesHaveASeverityAndTheirPlaceInTheManual) {
    std::vector<unsigned> every;
    for (unsigned c = 0; c < CHECK_COUNT; ++c) every.push_back(c);
    const std::string base = "https://example.org/velmo/blob/HEAD/docs/velmo-scan.md";
    const std::string linked = sarif_log(every, "/src", "1", "", false, base.c_str());
    const std::string plain = sarif_log(every, "/src", "1", "", false, "");
    EXPECT_EQ(sarif_problem(linked, 0), "");
    EXPECT_EQ(plain.find("\"helpUri\""), std::string::npos) << plain;
    std::ifstream in(VELMO_SCAN_DOCS_FILE);
    std::stringstream docs;
    docs << in.rdbuf();
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        const CheckInfo& info = check_info(c);
        const std::string name = info.name;
        ASSERT_NE(info.security_severity, nullptr) << name;
        char* end = nullptr;
        const double severity = std::strtod(info.security_severity, &end);
        EXPECT_TRUE(*end == '\0' && severity >= 0.0 && severity <= 10.0) << name << ": " << info.security_severity;
        const std::size_t rule = linked.find("{\"id\":\"" + name + "\"");
        ASSERT_NE(rule, std::string::npos) << name;
        const std::string text = linked.substr(rule, linked.find("}}", linked.find("\"properties\"", rule)) - rule);
        EXPECT_NE(text.find("\"helpUri\":\"" + base + "#check-" + name + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"security-severity\":\"" + std::string(info.security_severity) + "\""), std::string::npos)
            << text;
        EXPECT_NE(text.find("docs/velmo-scan.md#check-" + name), std::string::npos) << text;
        // The row that the link leads to, with the same severity.
        const std::size_t row = docs.str().find("| <a id=\"check-" + name + "\"></a>`" + name + "`");
        ASSERT_NE(row, std::string::npos) << "docs/velmo-scan.md has no row for " << name;
        const std::string line = docs.str().substr(row, docs.str().find('\n', row) - row);
        EXPECT_NE(line.find(std::string(" | ") + info.security_severity + " | "), std::string::npos) << line;
    }
}
