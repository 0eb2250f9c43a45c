// The scan library as other programs call it: what it gives is what
// velmo-scan writes for the same request.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/run/scan.h"
#include "scan/scan_api.h"
#include "scan/tests/scan_testing.h"
#include "testkit/capture.h"
#include "testkit/image_builder.h"

namespace velmo {
namespace {

// Checks the text that scan_to_receiver and scan_bytes_to_text hand back against a reference:
// program_text gives run_scan the same request and reads the written file back. Gathered is the
// receiver's state, reached through the untyped context pointer, so a test can look at both the
// joined text and the number of calls. Images are written under scratch_dir() first, because both
// sides read the same paths from disk. The remaining tests cover a receiver that refuses more,
// requests that are turned down, and the schema text.
struct Gathered {
    std::string text;
    std::size_t calls = 0;
    std::size_t stop_after = 0;  // 0: never stop
};

// The count goes up before the comparison, so with stop_after = 1 the first call keeps its piece
// and then returns false; with 3 the answers are true, true, false.
bool gather(void* context, const char* text, std::size_t size) {
    auto* g = static_cast<Gathered*>(context);
    g->text.append(text, size);
    ++g->calls;
    return g->stop_after == 0 || g->calls < g->stop_after;
}

std::string file_text(const std::string& path) {
    // Binary mode keeps line ends as written, which the exact comparisons need. A file that cannot
    // be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What velmo-scan writes for the same options, through run_scan into a file.
std::string program_text(const ScanRequest& request) {
    ScanOptions options;
    options.form = request.csv ? FORM_CSV : FORM_JSONL;
    options.paths = request.paths;
    options.jobs = request.jobs;
    options.checksum = request.checksum;
    std::string why;
    // An empty list leaves options.parts at its default, so the "" cases compare the defaults of
    // both sides.
    if (!request.fields.empty()) {
        EXPECT_TRUE(parts_of_list(request.fields, &options.parts, &why)) << why;
    }
    const std::string out = scratch_dir() + "/program.out";
    std::FILE* f = std::fopen(out.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    run_scan(options, f, nullptr);
    // Closing flushes the buffered tail; read any earlier, the file could come back short.
    std::fclose(f);
    const std::string text = file_text(out);
    EXPECT_EQ(form_problem(options.form, text), "") << text;
    return text;
}

std::vector<std::string> a_tree() {
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "tree";
    for (int i = 0; i < 60; ++i) {
        const std::filesystem::path p = root / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".exe");
        std::filesystem::create_directories(p.parent_path());
        // Nine of the 60 files (3, 10, 17 and so on up to 59) hold plain text, so the output also
        // covers files that are no image.
        if (i % 7 == 3) {
            std::ofstream(p, std::ios::binary) << "not an image";
        } else {
            write_image(p, i % 2 == 0 ? x86_test_image() : x64_test_image());
        }
    }
    // The folder makes the scan find the files itself, while the second path names a file that is
    // never created.
    return {root.string(), (root / "missing.exe").string()};
}

TEST(ScanApi, GivesWhatTheProgramWritesInEveryFormAndOnAnyJobs) {
    const std::vector<std::string> paths = a_tree();
    for (const bool csv : {false, true}) {
        for (const unsigned jobs : {1u, 3u, 8u}) {
            for (const char* fields : {"", "all", "file_header,imports"}) {
                ScanRequest request;
                request.paths = paths;
                request.jobs = jobs;
                request.fields = fields;
                request.csv = csv;
                // Tying the checksum to one job count compares both settings without doubling the
                // 18 combinations.
                request.checksum = jobs == 3;
                Gathered g;
                std::string problem;
                ASSERT_EQ(scan_to_receiver(request, gather, &g, &problem), SCAN_CALL_DONE) << problem;
                EXPECT_EQ(g.text, program_text(request)) << "csv " << csv << ", " << jobs << " jobs, " << fields;
                EXPECT_NE(g.text.find("missing.exe"), std::string::npos);
            }
        }
    }
}

TEST(ScanApi, AReceiverThatHasHadEnoughStopsTheScan) {
    std::vector<std::string> paths;
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "many";
    std::filesystem::create_directories(root);
    for (int i = 0; i < 2000; ++i) {
        const std::filesystem::path p = root / ("f" + std::to_string(i) + ".exe");
        write_image(p, x64_test_image());
        paths.push_back(p.string());
    }
    ScanRequest request;
    request.paths = paths;
    request.jobs = 4;
    Gathered g;
    g.stop_after = 1;
    std::string problem;
    EXPECT_EQ(scan_to_receiver(request, gather, &g, &problem), SCAN_CALL_STOPPED);
    EXPECT_EQ(g.calls, 1u);  // nothing after the refusal
    ASSERT_FALSE(g.text.empty());
    EXPECT_EQ(g.text.back(), '\n');  // whole records
    // The reference scans all 2000 files to the end. Being strictly shorter shows that output was
    // still to come, so the file count must stay too large for one piece.
    EXPECT_LT(g.text.size(), program_text(request).size());
}

TEST(ScanApi, BadRequestsAreRefusedBeforeAnyRead) {
    ScanRequest request;
    request.paths = {scratch_dir()};
    std::string problem;
    for (const char* fields : {"bogus", "headers,bogus", ","}) {
        request.fields = fields;
        // Cleared each round, so that a message left by the previous list cannot satisfy the check
        // below.
        problem.clear();
        EXPECT_FALSE(scan_request_valid(request, &problem)) << fields;
        EXPECT_FALSE(problem.empty());
        Gathered g;
        EXPECT_EQ(scan_to_receiver(request, gather, &g, &problem), SCAN_CALL_BAD_REQUEST) << fields;
        EXPECT_EQ(g.calls, 0u);
    }
    request.fields = "headers";
    EXPECT_TRUE(scan_request_valid(request, &problem));
    // The fields are valid here, which leaves the null receiver as the reason for the refusal.
    EXPECT_EQ(scan_to_receiver(request, nullptr, nullptr, &problem), SCAN_CALL_BAD_REQUEST);
}

TEST(ScanApi, BytesInMemoryGiveTheRecordOfAFileThatHoldsThem) {
    const std::string path = (std::filesystem::path(scratch_dir()) / "one.exe").string();
    TestImage image = x64_test_image();
    image.file_header.TimeDateStamp = 0x5F000000;
    write_image(path, image);
    // write_image builds its own bytes from the same TestImage, so the comparison relies on
    // build_image giving equal bytes both times.
    const std::vector<std::uint8_t> bytes = build_image(image);
    for (const char* fields : {"", "all"}) {
        ScanRequest request;
        request.paths = {path};
        request.jobs = 1;
        request.fields = fields;
        std::string text, problem;
        ASSERT_EQ(scan_bytes_to_text(bytes.data(), bytes.size(), path, request, &text, &problem), SCAN_CALL_DONE);
        EXPECT_EQ(text, program_text(request)) << fields;
    }
    ScanRequest bad;
    bad.fields = "nope";
    // Filled beforehand to show that a refused call leaves the caller's text as it was.
    std::string text = "untouched", problem;
    EXPECT_EQ(scan_bytes_to_text(bytes.data(), bytes.size(), "x", bad, &text, &problem), SCAN_CALL_BAD_REQUEST);
    EXPECT_EQ(text, "untouched");
}

TEST(ScanApi, TheSchemaIsTheInstalledFile) {
    const std::string schema = scan_record_schema();
    EXPECT_EQ(schema, file_text(VELMO_SCAN_SCHEMA_FILE));
}

}  // namespace
}  // namespace velmo
