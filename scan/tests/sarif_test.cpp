// The SARIF log's names for the images and its results.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/checks.h"
#include "scan/form_sarif.h"
#include "scan/record.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

// Relative to the scan's root wherever the path allows it, a file: URI
// elsewhere, and every byte that is not unreserved percent-encoded.
TEST(Sarif, ArtifactsAreNamedRelativeToTheRoot) {
    const struct {
        const char* path;
        const char* root;
        const char* uri;
        bool relative;
    } cases[] = {
        {"build/app.exe", "/src/tree", "build/app.exe", true},
        {"./build/./app.exe", "/src/tree", "build/./app.exe", true},
        {"/src/tree/build/app.exe", "/src/tree", "build/app.exe", true},
        {"/src/tree/build/app.exe", "/src/tree/", "build/app.exe", true},
        {"/src/treetop/app.exe", "/src/tree", "file:///src/treetop/app.exe", false},
        {"/opt/app.exe", "/src/tree", "file:///opt/app.exe", false},
        {"C:\\src\\out\\app.exe", "C:/src", "out/app.exe", true},
        {"D:\\app.exe", "C:/src", "file:///D:/app.exe", false},
        {"out\\my app #1.exe", "C:/src", "out/my%20app%20%231.exe", true},
        {"caf\xC3\xA9/100%.dll", "/", "caf%C3%A9/100%25.dll", true},
        {"bad\xFF.dll", "/w", "bad%FF.dll", true},
        {"a:b.exe", "/w", "a%3Ab.exe", true},
    };
    for (const auto& c : cases) {
        bool relative = !c.relative;
        EXPECT_EQ(artifact_uri(c.path, c.root, &relative), c.uri) << c.path;
        EXPECT_EQ(relative, c.relative) << c.path;
    }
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
