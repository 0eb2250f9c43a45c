// Directory walks through the scan itself, on every platform (the Windows
// build runs this under Wine): names beyond ASCII, byte order, one record
// per entry.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scan.h"
#include "testkit/capture.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

std::filesystem::path utf8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

// The paths of the records that a scan of `paths` writes, in order.
std::vector<std::string> scanned_paths(const std::vector<std::string>& paths, int* status) {
    ScanOptions options;
    options.form = FORM_JSONL;
    options.paths = paths;
    const std::string out_path = scratch_dir() + "/records.jsonl";
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* err = std::fopen((scratch_dir() + "/errors.txt").c_str(), "wb");
    *status = run_scan(options, out, err);
    std::fclose(out);
    std::fclose(err);
    std::vector<std::string> found;
    const std::string text = read_text_file(out_path);
    for (std::size_t at = 0; (at = text.find("{\"path\":\"", at)) != std::string::npos;) {
        at += 9;
        std::string path = text.substr(at, text.find('"', at) - at);
        // Windows' folders are written with '\', which JSON escapes.
        for (std::size_t b = 0; (b = path.find("\\\\", b)) != std::string::npos; ++b) path.erase(b, 1);
        found.push_back(path);
    }
    return found;
}

TEST(ScanWalk, NamesBeyondAsciiInByteOrder) {
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "tree";
    const std::string sub = "\xC3\xBC" "ber";                  // "über"
    const std::string jp = "\xE6\x97\xA5\xE6\x9C\xAC.dll";   // "日本.dll"
    std::filesystem::create_directories(root / utf8(sub));
    write_image(root / utf8(jp), x64_test_image());
    write_image(root / "Zeta.exe", x86_test_image());
    write_image(root / "alpha.exe", x86_test_image());
    write_image(root / utf8(sub) / utf8("\xC3\xA9t\xC3\xA9.exe"), x64_test_image());  // "été.exe"
    int status = -1;
    const std::string top = scratch_dir() + "/tree";
    const std::vector<std::string> found = scanned_paths({top}, &status);
    EXPECT_EQ(status, SCAN_ALL_REPORTED);
    // Bytes: 'Z' < 'a' < 0xC3 (ü) < 0xE6 (日).
    const std::vector<std::string> expected = {top + "/Zeta.exe", top + "/alpha.exe",
                                               top + "/" + sub + "/\xC3\xA9t\xC3\xA9.exe", top + "/" + jp};
    EXPECT_EQ(found, expected);
}

TEST(ScanWalk, AnEmptyDirectoryGivesNoRecordAndAMissingPathOne) {
    const std::string empty = scratch_dir() + "/empty";
    std::filesystem::create_directories(empty);
    int status = -1;
    EXPECT_TRUE(scanned_paths({empty}, &status).empty());
    EXPECT_EQ(status, SCAN_ALL_REPORTED);
    const std::vector<std::string> found = scanned_paths({empty, scratch_dir() + "/none"}, &status);
    EXPECT_EQ(found, std::vector<std::string>{scratch_dir() + "/none"});
    EXPECT_EQ(status, SCAN_SOME_FAILED);
}

}  // namespace

namespace {

std::string run_to_text(const std::vector<std::string>& paths, OutputForm form, unsigned jobs, std::string* err_text,
                        int* status) {
    ScanOptions options;
    options.form = form;
    options.paths = paths;
    options.jobs = jobs;
    const std::string out_path = scratch_dir() + "/out.txt";
    const std::string err_path = scratch_dir() + "/err.txt";
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* err = std::fopen(err_path.c_str(), "wb");
    *status = run_scan(options, out, err);
    std::fclose(out);
    std::fclose(err);
    *err_text = read_text_file(err_path);
    return read_text_file(out_path);
}

// Many jobs give the same bytes as one, in every form, failures and the
// order of their lines on standard error included.
TEST(ScanJobs, ManyJobsWriteWhatOneWrites) {
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "many";
    for (int d = 0; d < 12; ++d) {
        const std::filesystem::path dir = root / ("d" + std::to_string(d));
        std::filesystem::create_directories(dir);
        for (int f = 0; f < 40; ++f) {
            const std::filesystem::path p = dir / ("f" + std::to_string(f) + ".exe");
            switch ((d * 40 + f) % 5) {
                case 0: write_image(p, x86_test_image()); break;
                case 1: write_image(p, x64_test_image()); break;
                case 2: std::ofstream(p, std::ios::binary) << "not an image"; break;
                case 3: std::ofstream(p, std::ios::binary).close(); break;
                default: {
                    TestImage t = x64_test_image();
                    t.file_header.NumberOfSections = static_cast<std::uint16_t>(f);
                    t.total_size = 0x200 + 20 * f;
                    write_image(p, t);
                }
            }
        }
    }
    const std::vector<std::string> paths = {root.string(), scratch_dir() + "/missing.exe"};
    for (OutputForm form : {FORM_JSONL, FORM_CSV, FORM_TEXT}) {
        std::string err_one, err_many;
        int status_one = -1, status_many = -1;
        const std::string one = run_to_text(paths, form, 1, &err_one, &status_one);
        for (unsigned jobs : {2u, 8u, 33u}) {
            const std::string many = run_to_text(paths, form, jobs, &err_many, &status_many);
            EXPECT_EQ(many, one) << "form " << int(form) << ", " << jobs << " jobs";
            EXPECT_EQ(err_many, err_one) << "form " << int(form) << ", " << jobs << " jobs";
            EXPECT_EQ(status_many, status_one);
        }
        EXPECT_EQ(status_one, SCAN_SOME_FAILED);
        if (form == FORM_TEXT) {
            EXPECT_EQ(std::count(err_one.begin(), err_one.end(), '\n'), 12 * 40 * 2 / 5 + 1);
        }
    }
}

}  // namespace
