// The SARIF log's names for the images and its results.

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
        {POSIX, "./build/./app.exe", "/src/tree", "build/./app.exe", true},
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
