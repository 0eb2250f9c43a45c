// Directory walks through the scan itself, on every platform (the Windows
// build runs this under Wine): names beyond ASCII, byte order, one record
// per entry.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>
#include <chrono>
#include <thread>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "scan/run/progress.h"
#include "scan/run/scan.h"
#include "scan/run/scan_platform.h"
#include "testkit/capture.h"
#include "testkit/process_usage.h"
#include "scan/tests/scan_testing.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

std::filesystem::path utf8(const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

// The paths of the records that a scan of `paths` writes, in order.
// A path as JSON writes it: Windows' '\\' escaped.
std::string json_path(std::string path) {
    for (std::size_t b = 0; (b = path.find('\\', b)) != std::string::npos; b += 2) path.insert(b, 1, '\\');
    return path;
}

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

// Every name given is accounted for: a directory named that holds no file
// at all (none in its subdirectories either) gets a record of its own; one
// that holds a file gives that file's record alone.
TEST(ScanWalk, ANamedDirectoryWithNoFilesGetsARecord) {
    const std::string empty = scratch_dir() + "/empty";
    const std::string hollow = scratch_dir() + "/hollow";
    const std::string one = scratch_dir() + "/one";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(hollow + "/a/b");
    std::filesystem::create_directories(one + "/a/b");
    write_image(utf8(one + "/a/b/x.exe"), x64_test_image());
    int status = -1;
    EXPECT_EQ(scanned_paths({empty}, &status), std::vector<std::string>{empty});
    EXPECT_EQ(status, SCAN_SOME_FAILED);
    EXPECT_EQ(read_text_file(scratch_dir() + "/records.jsonl"),
              "{\"path\":\"" + json_path(empty) + "\",\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"a directory with no files in it\",\"schema_version\":6}\n");
    const std::vector<std::string> found = scanned_paths({empty, hollow, one, scratch_dir() + "/none"}, &status);
    EXPECT_EQ(found, (std::vector<std::string>{empty, hollow, one + "/a/b/x.exe", scratch_dir() + "/none"}));
    EXPECT_EQ(status, SCAN_SOME_FAILED);
    EXPECT_EQ(scanned_paths({one}, &status), std::vector<std::string>{one + "/a/b/x.exe"});
    EXPECT_EQ(status, SCAN_ALL_REPORTED);
}

}  // namespace

namespace {

// What a scan with `options` writes to standard output; standard error's
// text and the exit status go to the others.
std::string run_with(const ScanOptions& options, std::string* err_text, int* status) {
    const std::string out_path = scratch_dir() + "/out.txt";
    const std::string err_path = scratch_dir() + "/err.txt";
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* err = std::fopen(err_path.c_str(), "wb");
    *status = run_scan(options, out, err);
    std::fclose(out);
    std::fclose(err);
    *err_text = read_text_file(err_path);
    const std::string text = read_text_file(out_path);
    EXPECT_EQ(form_problem(options.form, text), "") << text;
    return text;
}

std::string run_to_text(const std::vector<std::string>& paths, OutputForm form, unsigned jobs, std::string* err_text,
                        int* status, const std::string& files_from = "") {
    ScanOptions options;
    options.form = form;
    options.paths = paths;
    options.jobs = jobs;
    options.files_from = files_from;
    return run_with(options, err_text, status);
}

// Standard output and standard error in one stream, as `2>&1` makes them:
// each failure's line comes just before its record and after every record
// before it, on one job and on several, over enough records that they take
// many writes.
TEST(ScanOutput, FailureLinesComeBetweenTheRecordsInInputOrder) {
    const std::string dir = scratch_dir() + "/failures-between";
    std::filesystem::create_directories(dir);
    TestImage with_nx = x64_test_image();
    with_nx.optional64.DllCharacteristics = 0x100;  // NX_COMPAT
    TestImage without_nx = x64_test_image();
    without_nx.optional64.DllCharacteristics = 0;
    write_image(utf8(dir + "/nx.exe"), with_nx);
    write_image(utf8(dir + "/no-nx.exe"), without_nx);
    std::vector<std::string> paths;
    std::vector<std::string> lines_before;  // the line each input's record follows, or ""
    for (int i = 0; i < 400; ++i) {
        const int kind = i * 7 % 5;  // passes, fails the check, or is missing
        const std::string path = dir + (kind < 3 ? "/nx.exe" : kind == 3 ? "/no-nx.exe" : "/missing.exe");
        paths.push_back(path);
        // (A missing file's record says why; JSON lines give it no line of its own.)
        lines_before.push_back(kind == 3 ? "velmo-scan: " + path + ": fails nx\n" : "");
    }
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        ScanOptions options;
        options.form = FORM_JSONL;
        options.paths = paths;
        options.jobs = jobs;
        options.required = {CHECK_NX};
        const std::string both_path = scratch_dir() + "/both.txt";
        std::FILE* both = std::fopen(both_path.c_str(), "wb");
        ASSERT_NE(both, nullptr);
        EXPECT_EQ(run_scan(options, both, both), SCAN_REQUIREMENT_FAILED);
        std::fclose(both);
        const std::string text = read_text_file(both_path);
        std::size_t at = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE("input " + std::to_string(i));
            if (!lines_before[i].empty()) {
                ASSERT_EQ(text.compare(at, lines_before[i].size(), lines_before[i]), 0) << text.substr(at, 200);
                at = text.find('\n', at) + 1;
            }
            const std::string record_start = "{\"path\":\"" + json_path(paths[i]) + "\"";
            ASSERT_EQ(text.compare(at, record_start.size(), record_start), 0) << text.substr(at, 200);
            at = text.find('\n', at) + 1;
        }
        EXPECT_EQ(at, text.size());
    }
}

// A build folder is not only images. With --images-only, the files met in
// a walk that are not PE files at all (no MZ, or no PE signature where
// e_lfanew points) are counted and not recorded, and leave the exit status
// alone; a broken image (its PE signature found) and a name given are
// recorded as ever. The summary counts them all.
TEST(ScanWalk, ImagesOnlyLeavesOutWhatIsNoPeFile) {
    const std::filesystem::path dir = std::filesystem::path(scratch_dir()) / "build-folder";
    std::filesystem::create_directories(dir / "sub");
    write_image(dir / "app.dll", x64_test_image());
    std::ofstream(dir / "README.txt", std::ios::binary) << "Build notes.\n";
    std::ofstream(dir / "sub" / "empty", std::ios::binary).close();
    TestImage far = x64_test_image();
    far.e_lfanew = 0x10000;  // MZ, and e_lfanew beyond the end of the file
    far.total_size = 0x400;
    write_image(dir / "sub" / "stub.exe", far);
    const std::string folder = dir.generic_string();
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        ScanOptions options;
        options.form = FORM_JSONL;
        options.paths = {folder};
        options.jobs = jobs;
        options.required = {CHECK_NX};
        options.summary = true;
        std::string err;
        int status = -1;
        std::string out = run_with(options, &err, &status);
        EXPECT_EQ(status, SCAN_SOME_FAILED) << "without --images-only, the README is a failure";
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
        EXPECT_EQ(err.substr(err.rfind("velmo-scan: 4 files")),
                  "velmo-scan: 4 files, 1 images, 0 skipped, 3 failed (ERR_NOT_AN_IMAGE 3)\n");

        options.images_only = true;
        out = run_with(options, &err, &status);
        EXPECT_EQ(status, SCAN_ALL_REPORTED) << err;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_NE(out.find("/app.dll\""), std::string::npos);
        EXPECT_EQ(err, "velmo-scan: 4 files, 1 images, 3 skipped, 0 failed\n");

        // A broken image is still an image, and a name given is recorded.
        TestImage cut = x64_test_image();
        cut.total_size = cut.e_lfanew + NT_OPTIONAL_HEADER - 1;
        write_image(dir / "sub" / "cut.exe", cut);
        options.paths = {folder, (dir / "README.txt").generic_string()};
        out = run_with(options, &err, &status);
        EXPECT_EQ(status, SCAN_SOME_FAILED);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
        EXPECT_NE(out.find("file header cut short"), std::string::npos);
        EXPECT_NE(out.find("/README.txt\",\"status\":\"ERR_NOT_AN_IMAGE\""), std::string::npos);
        EXPECT_EQ(err, "velmo-scan: 6 files, 1 images, 3 skipped, 2 failed (ERR_NOT_AN_IMAGE 2)\n");
        std::filesystem::remove(dir / "sub" / "cut.exe");
    }
}

// The summary counts each file once: an image that fails a check of
// --require (any number of its checks) among the failed, as the exit status
// counts it, not among the images.
TEST(ScanWalk, TheSummaryCountsTheImagesThatFailTheGate) {
    const std::filesystem::path dir = std::filesystem::path(scratch_dir()) / "gated";
    TestImage good = x64_test_image();
    good.optional64.DllCharacteristics = 0x0160;  // HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT
    good.data_directories.resize(16);
    good.data_directories[5] = {0x5000, 0x40};
    TestImage no_nx = good;
    no_nx.optional64.DllCharacteristics = 0x0020;  // and no ASLR either
    write_image(dir / "good.dll", good);
    write_image(dir / "no-nx.dll", no_nx);
    std::ofstream(dir / "notes.txt", std::ios::binary) << "notes\n";
    const std::string folder = dir.generic_string();
    const struct {
        std::vector<unsigned> required;
        std::vector<std::string> paths;
        int status;
        const char* summary;
    } cases[] = {
        {{}, {folder}, SCAN_SOME_FAILED, "velmo-scan: 3 files, 2 images, 0 skipped, 1 failed (ERR_NOT_AN_IMAGE 1)\n"},
        {{CHECK_NX}, {folder}, SCAN_REQUIREMENT_FAILED,
         "velmo-scan: 3 files, 1 images, 0 skipped, 2 failed (ERR_NOT_AN_IMAGE 1, --require 1)\n"},
        {{CHECK_ASLR, CHECK_NX}, {folder, folder + "/no-nx.dll"}, SCAN_REQUIREMENT_FAILED,
         "velmo-scan: 4 files, 1 images, 0 skipped, 3 failed (ERR_NOT_AN_IMAGE 1, --require 2)\n"},
        {{CHECK_NX}, {folder + "/good.dll", folder + "/no-nx.dll"}, SCAN_REQUIREMENT_FAILED,
         "velmo-scan: 2 files, 1 images, 0 skipped, 1 failed (--require 1)\n"},
        {{CHECK_NX}, {folder + "/good.dll"}, SCAN_ALL_REPORTED, "velmo-scan: 1 files, 1 images, 0 skipped, 0 failed\n"},
    };
    for (const auto& c : cases) {
        for (const OutputForm form : {FORM_JSONL, FORM_TEXT}) {
            for (const unsigned jobs : {1u, 4u}) {
                SCOPED_TRACE(c.summary);
                ScanOptions options;
                options.form = form;
                options.paths = c.paths;
                options.jobs = jobs;
                options.required = c.required;
                options.summary = true;
                std::string err;
                int status = -1;
                run_with(options, &err, &status);
                EXPECT_EQ(status, c.status) << err;
                EXPECT_EQ(err.substr(err.rfind("velmo-scan: ")), c.summary);
            }
        }
    }
}

#ifndef _WIN32
// A build tree has links: with --images-only, a link that the walk does not
// follow (any without --follow; with it, one back up the walk or to nothing)
// is no PE file of the tree, and is counted as skipped like one. Without
// --images-only each still has its record.
TEST(ScanWalk, ImagesOnlyCountsLinksNotFollowedAsSkipped) {
    const std::filesystem::path dir = std::filesystem::path(scratch_dir()) / "linked-build";
    std::filesystem::create_directories(dir / "sub");
    write_image(dir / "app.dll", x64_test_image());
    write_image(dir / "sub" / "x.exe", x86_test_image());
    std::ofstream(dir / "README.txt", std::ios::binary) << "Build notes.\n";
    std::filesystem::create_symlink("app.dll", dir / "link-file");
    std::filesystem::create_symlink("README.txt", dir / "link-text");
    std::filesystem::create_symlink("sub", dir / "link-dir");
    std::filesystem::create_symlink("nowhere.dll", dir / "dangling");
    std::filesystem::create_symlink("..", dir / "sub" / "up");
    const std::string folder = dir.generic_string();
    const struct {
        bool follow;
        bool images_only;
        int status;
        std::vector<std::string> records;  // path below the folder, and status
        const char* summary;
    } cases[] = {
        {false, true, SCAN_ALL_REPORTED, {"app.dll ok", "sub/x.exe ok"},
         "velmo-scan: 8 files, 2 images, 6 skipped, 0 failed\n"},
        {true, true, SCAN_ALL_REPORTED, {"app.dll ok", "link-dir/x.exe ok", "link-file ok", "sub/x.exe ok"},
         "velmo-scan: 9 files, 4 images, 5 skipped, 0 failed\n"},
        {false, false, SCAN_SOME_FAILED,
         {"README.txt ERR_NOT_AN_IMAGE", "app.dll ok", "dangling ERR_OPEN_FAILED", "link-dir ERR_OPEN_FAILED",
          "link-file ERR_OPEN_FAILED", "link-text ERR_OPEN_FAILED", "sub/up ERR_OPEN_FAILED", "sub/x.exe ok"},
         "velmo-scan: 8 files, 2 images, 0 skipped, 6 failed (ERR_OPEN_FAILED 5, ERR_NOT_AN_IMAGE 1)\n"},
        {true, false, SCAN_SOME_FAILED,
         {"README.txt ERR_NOT_AN_IMAGE", "app.dll ok", "dangling ERR_OPEN_FAILED", "link-dir/up ERR_OPEN_FAILED",
          "link-dir/x.exe ok", "link-file ok", "link-text ERR_NOT_AN_IMAGE", "sub/up ERR_OPEN_FAILED", "sub/x.exe ok"},
         "velmo-scan: 9 files, 4 images, 0 skipped, 5 failed (ERR_OPEN_FAILED 3, ERR_NOT_AN_IMAGE 2)\n"},
    };
    for (const auto& c : cases) {
        for (const unsigned jobs : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.follow ? "-L " : "") + (c.images_only ? "-I " : "") + std::to_string(jobs) +
                         " jobs");
            ScanOptions options;
            options.form = FORM_JSONL;
            options.paths = {folder};
            options.jobs = jobs;
            options.inputs.follow_links = c.follow;
            options.images_only = c.images_only;
            options.summary = true;
            std::string err;
            int status = -1;
            const std::string out = run_with(options, &err, &status);
            EXPECT_EQ(status, c.status) << err;
            std::vector<std::string> records;
            static const std::regex record(R"re(\{"path":"([^"]*)","status":"([A-Za-z_]*)")re");
            for (std::sregex_iterator m(out.begin(), out.end(), record), end; m != end; ++m) {
                records.push_back((*m)[1].str().substr(folder.size() + 1) + " " + (*m)[2].str());
            }
            EXPECT_EQ(records, c.records) << out;
            EXPECT_EQ(err.substr(err.rfind("velmo-scan: ")), c.summary);
        }
    }
    // A link followed to nothing says so.
    ScanOptions options;
    options.form = FORM_JSONL;
    options.paths = {folder};
    options.inputs.follow_links = true;
    std::string err;
    int status = -1;
    const std::string out = run_with(options, &err, &status);
    EXPECT_NE(out.find("/dangling\",\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"a symbolic link whose target "
                       "cannot be looked at: no such file\""),
              std::string::npos)
        << out;
}
#endif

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
        // 0: the default jobs, learnt as the workers first start.
        for (unsigned jobs : {0u, 2u, 8u, 33u}) {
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

// Names of --files-from are not looked at before a worker opens them; one
// that is a directory is walked in its place all the same, before the
// names after it, however many batches its walk and the names around it
// take.
TEST(ScanJobs, ListedDirectoriesAreWalkedInTheirPlace) {
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "listed";
    const std::string top = root.generic_string();
    std::vector<std::string> names;
    for (int d = 0; d < 3; ++d) {
        const std::filesystem::path dir = root / ("dir" + std::to_string(d));
        std::filesystem::create_directories(dir / "inner");
        for (int f = 0; f < 25 * d; ++f) write_image(dir / ("f" + std::to_string(f) + ".exe"), x64_test_image());
        write_image(dir / "inner" / "deep.exe", x86_test_image());
        for (int f = 0; f < 20; ++f) {
            const std::filesystem::path file = root / ("loose" + std::to_string(d) + "_" + std::to_string(f) + ".exe");
            write_image(file, x86_test_image());
            names.push_back(file.generic_string());
        }
        names.push_back(dir.generic_string());
        names.push_back(top + "/missing.exe");
    }
    // A listed directory with no files: one record, in its place.
    std::filesystem::create_directories(root / "empty" / "inner");
    names.insert(names.begin() + 30, (root / "empty").generic_string());
    std::string list_text;
    for (const std::string& n : names) list_text += n + "\n";
    const std::string list = scratch_dir() + "/list.txt";
    std::ofstream(list, std::ios::binary) << list_text;

    std::string err_one, err_many;
    int status_one = -1, status_many = -1;
    const std::string one = run_to_text({}, FORM_JSONL, 1, &err_one, &status_one, list);
    EXPECT_EQ(status_one, SCAN_SOME_FAILED);
    // dir1's entries (f0 ... f9, f1x, f2x, then inner/) stand between the
    // name before it and the one after it.
    const std::string dir1 = top + "/dir1";
    const std::size_t before = one.find(top + "/loose1_19.exe");
    const std::size_t first = one.find(dir1 + "/f0.exe");
    const std::size_t deep = one.find(dir1 + "/inner/deep.exe");
    const std::size_t after = one.find(top + "/loose2_0.exe");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(before, first);
    EXPECT_LT(first, deep);
    EXPECT_LT(deep, after);
    EXPECT_EQ(one.find("\"path\":\"" + dir1 + "\""), std::string::npos) << "a directory has no record of its own";
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 3 * 20 + (0 + 25 + 50) + 3 + 3 + 1);
    const std::size_t empty_record =
        one.find("{\"path\":\"" + top + "/empty\",\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"a directory with no files in it\",\"schema_version\":6}");
    EXPECT_GT(empty_record, one.find(top + "/loose1_7.exe"));
    EXPECT_LT(empty_record, one.find(top + "/loose1_8.exe"));
    for (unsigned jobs : {0u, 2u, 8u, 33u}) {  // 0: the default jobs
        EXPECT_EQ(run_to_text({}, FORM_JSONL, jobs, &err_many, &status_many, list), one) << jobs << " jobs";
        EXPECT_EQ(status_many, status_one);
    }
}

// A list of many directories, side by side and between files (a missing
// name and a file that is no image among them), gives the records of the
// same names with each directory's files listed by hand in its place, on
// one job and on more, whichever batch each directory and its walk fall in.
TEST(ScanJobs, ListedDirectoriesGiveWhatTheirFilesListedByHandGive) {
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "mixed";
    std::vector<std::string> listed, by_hand;
    const auto add_file = [&](const std::filesystem::path& file) {
        listed.push_back(file.generic_string());
        by_hand.push_back(file.generic_string());
    };
    for (int d = 0; d < 40; ++d) {
        const std::filesystem::path dir = root / ("d" + std::to_string(d));
        std::filesystem::create_directories(dir);
        listed.push_back(dir.generic_string());
        for (int f = 0; f < 1 + d % 4; ++f) {
            const std::filesystem::path file = dir / ("f" + std::to_string(f) + ".exe");
            write_image(file, f % 2 == 0 ? x64_test_image() : x86_test_image());
            by_hand.push_back(file.generic_string());
        }
        if (d % 3 == 0) {  // otherwise the next directory follows at once
            const std::filesystem::path loose = root / ("loose" + std::to_string(d) + ".exe");
            write_image(loose, x86_test_image());
            add_file(loose);
        }
        if (d == 17) add_file(root / "missing.exe");
        if (d == 23) {
            std::ofstream(root / "notes.txt", std::ios::binary) << "not an image";
            add_file(root / "notes.txt");
        }
    }
    const auto write_list = [&](const char* name, const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += n + "\n";
        const std::string path = scratch_dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string listed_file = write_list("listed.txt", listed);
    const std::string by_hand_file = write_list("by_hand.txt", by_hand);
    for (OutputForm form : {FORM_JSONL, FORM_TEXT}) {
        std::string err_hand, err;
        int status_hand = -1, status = -1;
        const std::string expected = run_to_text({}, form, 1, &err_hand, &status_hand, by_hand_file);
        EXPECT_EQ(status_hand, SCAN_SOME_FAILED);
        if (form == FORM_JSONL) {
            EXPECT_EQ(static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')), by_hand.size());
        }
        for (unsigned jobs : {1u, 2u, 8u}) {
            EXPECT_EQ(run_to_text({}, form, jobs, &err, &status, listed_file), expected)
                << "form " << int(form) << ", " << jobs << " jobs";
            EXPECT_EQ(err, err_hand) << jobs << " jobs";
            EXPECT_EQ(status, status_hand) << jobs << " jobs";
        }
    }
}

// Fewer inputs than a batch holds are scanned without starting the workers;
// what they give is still what one job gives: a listed directory walked in
// its place (its walk, of more files than a batch, with workers), failures
// in their order, and nothing at all for no inputs.
TEST(ScanJobs, AFewInputsGiveWhatOneJobGives) {
    const std::filesystem::path root = std::filesystem::path(scratch_dir()) / "few";
    std::filesystem::create_directories(root / "dir");
    for (int f = 0; f < 30; ++f) write_image(root / "dir" / ("f" + std::to_string(f) + ".exe"), x64_test_image());
    const std::string file = (root / "one.exe").generic_string();
    write_image(file, x86_test_image());
    const std::string dir = (root / "dir").generic_string();
    const std::string missing = (root / "missing.exe").generic_string();
    const auto list_of = [&](const std::string& name, const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names) text += n + "\n";
        const std::string path = scratch_dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::string files_from;
    };
    const std::vector<Case> cases = {
        {"one file", {file}, ""},
        {"a file, a directory, a missing name", {file, dir, missing}, ""},
        {"the same, listed", {}, list_of("three.txt", {file, dir, missing})},
        {"an empty list", {}, list_of("none.txt", {})},
    };
    for (const Case& c : cases) {
        std::string err_one, err_many;
        int status_one = -1, status_many = -1;
        const std::string one = run_to_text(c.paths, FORM_JSONL, 1, &err_one, &status_one, c.files_from);
        const std::string many = run_to_text(c.paths, FORM_JSONL, 8, &err_many, &status_many, c.files_from);
        EXPECT_EQ(many, one) << c.what;
        EXPECT_EQ(err_many, err_one) << c.what;
        EXPECT_EQ(status_many, status_one) << c.what << "\n" << err_many;
    }
    std::string err;
    int status = -1;
    const std::string three = run_to_text({file, dir, missing}, FORM_JSONL, 8, &err, &status);
    EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 1 + 30 + 1);
    EXPECT_EQ(status, SCAN_SOME_FAILED) << err;
}

#ifndef _WIN32
// The progress line gives a total only once every input is known: not
// while a listed directory is being walked, though the list has ended. The
// list (a FIFO) gives its one name after the second that the line waits
// for, and the directory holds more files than are in flight at once.
TEST(ScanJobs, NoTotalIsShownWhileAListedDirectoryIsWalked) {
    const std::filesystem::path tree = std::filesystem::path(scratch_dir()) / "tree";
    std::filesystem::create_directories(tree);
    constexpr int FILES = 150;
    for (int f = 0; f < FILES; ++f) {
        const std::filesystem::path file = tree / ("image" + std::to_string(f) + ".exe");
        write_image(file, x64_test_image());
        // A hole for the checksum to read, so that the walk takes a while.
        std::filesystem::resize_file(file, std::uintmax_t{16} << 20);
    }
    const std::string list = scratch_dir() + "/list";
    ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
    std::thread lister([&] {
        std::FILE* names = std::fopen(list.c_str(), "wb");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        std::fprintf(names, "%s\n", tree.generic_string().c_str());
        std::fclose(names);
    });

    ScanOptions options;
    options.form = FORM_JSONL;
    options.files_from = list;
    options.jobs = 2;
    options.checksum = true;
    options.progress = true;
    std::string shown;
    int status = -1;
    const std::string records = run_with(options, &shown, &status);
    lister.join();
    EXPECT_EQ(status, SCAN_ALL_REPORTED);
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), FILES);
    EXPECT_NE(shown.find(" files/s"), std::string::npos) << "no progress line was shown";
    const std::regex total(R"(velmo-scan: (\d+)/(\d+) files \()");
    for (auto m = std::sregex_iterator(shown.begin(), shown.end(), total); m != std::sregex_iterator(); ++m) {
        EXPECT_EQ(std::stoul((*m)[2].str()), static_cast<unsigned long>(FILES)) << shown;
    }
}

// The inputs counted ahead of a walk, for the progress line's total, are
// the records the scan gives: the files of the trees walked, a listed
// directory's in its place, a directory with no files and a name that is
// no file once each; a count that is stopped gives no total.
TEST(ScanProgress, TheInputsCountedAheadAreTheRecordsOfTheScan) {
    const std::filesystem::path tree = std::filesystem::path(scratch_dir()) / "counted";
    for (const char* name : {"a.exe", "sub/b.dll", "sub/deeper/c.exe", "sub/deeper/readme.txt", "other/d.exe"}) {
        ASSERT_TRUE(write_image(tree / name, x64_test_image()));
    }
    std::filesystem::create_directories(tree / "sub" / "empty");
    std::filesystem::create_directories(tree / "nothing");
    const std::string list = scratch_dir() + "/counted.txt";
    {
        std::ofstream names(list, std::ios::binary);
        names << (tree / "sub").string() << "\n" << (tree / "a.exe").string() << "\n" << (tree / "nothing").string()
              << "\n" << (tree / "gone.exe").string() << "\n";
    }
    ScanOptions options;
    options.form = FORM_JSONL;
    options.paths = {tree.string(), (tree / "other" / "d.exe").string(), (tree / "missing").string()};
    options.files_from = list;
    std::string err;
    int status = -1;
    const std::string records = run_with(options, &err, &status);
    const volatile std::sig_atomic_t go_on = 0, stop = 1;
    std::uint64_t total = 0;
    ASSERT_TRUE(count_inputs(options.paths, options.files_from, options.inputs, &go_on, &total));
    EXPECT_EQ(total, static_cast<std::uint64_t>(std::count(records.begin(), records.end(), '\n'))) << records;
    EXPECT_EQ(total, 5u + 1 + 1 + 3 + 1 + 1 + 1);  // the tree, the two names, the list's four
    std::uint64_t untouched = 7;
    EXPECT_FALSE(count_inputs(options.paths, options.files_from, options.inputs, &stop, &untouched));
    EXPECT_EQ(untouched, 7u);
    EXPECT_FALSE(count_inputs(options.paths, scratch_dir() + "/no-list", options.inputs, &go_on, &untouched));
}

// The progress line for people: done of the total, the share and the time
// left when the inputs are known; the directory being walked when not; and
// never wider than the terminal, whose last column it leaves free.
TEST(ScanProgress, TheLineSaysWhatIsKnownAndFitsTheTerminal) {
    const std::string dir = "/srv/builds/nightly/2026-12-24/x86_64-windows/deeply/nested/output/folder";
    const std::string none;
    struct Case {
        ProgressState state;
        double seconds;
        std::size_t columns;
        std::string line;
    };
    const Case cases[] = {
        {{250, 1000, &none}, 2.0, 200, "velmo-scan: 250/1000 files (25%), 125 files/s, 0:06 left"},
        {{1000, 1000, &none}, 4.0, 200, "velmo-scan: 1000/1000 files (100%), 250 files/s, 0:00 left"},
        {{500, 0, &dir}, 2.0, 200, "velmo-scan: 500 files, 250 files/s, in " + dir},
        {{500, 0, &dir}, 2.0, 60, "velmo-scan: 500 files, 250 files/s, in /srv/b...tput/folder"},
        {{250, 1000, &none}, 2.0, 40, "velmo-scan: 250/1000 files (25%), 125 f"},
        {{7200, 14400, &none}, 1.0, 200, "velmo-scan: 7200/14400 files (50%), 7200 files/s, 0:01 left"},
        {{3600, 14400000, &none}, 1.0, 200, "velmo-scan: 3600/14400000 files (0%), 3600 files/s, 1:06:39 left"},
    };
    for (const Case& c : cases) {
        const std::string line = progress_line(c.state, c.seconds, c.columns);
        EXPECT_EQ(line, c.line);
        EXPECT_LT(line.size(), c.columns);
    }
}
#endif

// The pool's threads: as many as asked each run once, several at a time,
// with room on their stacks for a worker's locals, and all are waited for;
// a pool can be started again after that.
TEST(ScanThreads, EveryWorkerRunsOnceAndIsWaitedFor) {
    struct Shared {
        std::atomic<unsigned> runs{0};
        std::atomic<unsigned> running{0};
        std::atomic<unsigned> most{0};
    };
    for (const unsigned count : {1u, 3u, 4u, 5u, 8u, 33u}) {
        for (int again = 0; again < 2; ++again) {
            Shared shared;
            const auto run = [](void* argument) {
                Shared* s = static_cast<Shared*>(argument);
                const unsigned now = ++s->running;
                unsigned most = s->most.load();
                while (now > most && !s->most.compare_exchange_weak(most, now)) {
                }
                volatile unsigned char locals[1 << 18];  // an eighth of a worker's stack, touched
                for (std::size_t i = 0; i < sizeof locals; i += 4096) locals[i] = static_cast<unsigned char>(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --s->running;
                ++s->runs;
            };
            WorkerThreads threads;
            ASSERT_TRUE(platform_start_workers(count, run, &shared, &threads)) << count;
            platform_join_workers(&threads);
            EXPECT_EQ(threads.state, nullptr);
            EXPECT_EQ(shared.runs.load(), count) << count;
            EXPECT_GT(shared.most.load(), count > 1 ? 1u : 0u) << count << " threads never ran at once";
        }
    }
}

#if defined(__linux__)
// --jobs by default: as many as the processors the process may run on, not
// the machine's count (taskset, a container's cpuset).
TEST(ScanThreads, TheDefaultJobsAreTheProcessorsThatMayBeUsed) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(default_jobs(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    unsigned on_one = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) on_one = default_jobs();
    });
    pinned.join();
    EXPECT_EQ(on_one, 1u);
}
#endif

#ifndef _WIN32
// A cgroup's CPU quota limits the default jobs as the affinity does: "the
// container may use 1.5 processors" gives two jobs.
TEST(ScanThreads, CpuQuotasAreReadAsProcessors) {
    struct Case {
        const char* cpu_max;
        unsigned processors;
    };
    for (const Case& c : {Case{"max 100000\n", 0}, Case{"200000 100000\n", 2}, Case{"150000 100000", 2},
                          Case{"50000 100000\n", 1}, Case{"100000 0\n", 0}, Case{"", 0}, Case{"garbage", 0}}) {
        EXPECT_EQ(processors_of_cpu_max(c.cpu_max), c.processors) << c.cpu_max;
    }
    EXPECT_EQ(processors_of_quota(-1, 100000), 0u);  // cgroup v1: no quota
    EXPECT_EQ(processors_of_quota(250000, 100000), 3u);
    EXPECT_EQ(processors_of_quota(1, 100000), 1u);
}
#endif

// Texts written in one go come after what the stream holds, whole and in
// order, even when the system takes them a piece at a time (a pipe whose
// reader is slow).
TEST(ScanOutput, TextsAreWrittenWholeAndInOrder) {
    std::vector<std::string> texts;
    std::string expected = "held by the stream\n";
    for (int i = 0; i < 150; ++i) {
        // Empty ones, and some larger than a pipe holds, so that one text
        // takes several writes.
        const std::size_t size = i % 7 == 3 ? 0 : i % 50 == 10 ? 300000 : static_cast<std::size_t>(i * 997 % 40000);
        texts.push_back(std::string(size, char('a' + i % 26)));
        expected += texts.back();
    }
    std::vector<TextPiece> pieces;
    for (const std::string& t : texts) pieces.push_back(TextPiece{t.data(), t.size()});

    const std::string path = scratch_dir() + "/texts.txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("held by the stream\n", file);
    EXPECT_TRUE(platform_write_texts(file, pieces.data(), pieces.size()));
    std::fclose(file);
    EXPECT_EQ(read_text_file(path), expected);

#ifndef _WIN32
    // A signal that interrupts a write into a full pipe makes it return
    // what it has written so far: here, many times, in the middle of texts.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);  // no SA_RESTART
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string received;
    std::thread reader([&] {
        char piece[1000];
        for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) > 0;) {
            received.append(piece, static_cast<std::size_t>(n));
            if (received.size() % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::atomic<bool> writing{true};
    const pthread_t writer = pthread_self();
    std::thread interrupter([&] {
        while (writing) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::FILE* out = fdopen(ends[1], "wb");
    std::fputs("held by the stream\n", out);
    EXPECT_TRUE(platform_write_texts(out, pieces.data(), pieces.size()));
    writing = false;
    interrupter.join();
    std::fclose(out);
    reader.join();
    close(ends[0]);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
#endif
}

}  // namespace

#ifndef _WIN32
namespace {

struct SmallStackScan {
    const ScanOptions* options;
    std::string out;
    std::string err;
    int status;
};

void* scan_on_this_stack(void* argument) {
    SmallStackScan* s = static_cast<SmallStackScan*>(argument);
    s->out = run_with(*s->options, &s->err, &s->status);
    return nullptr;
}

}  // namespace

// No large buffers on the stack: the scan's own thread (the one that takes
// the inputs and writes the records) does its work on a 16 KiB stack, as
// under ulimit -s 16, on one job and on several, in every form, and writes
// what it writes on a large stack. A first run on this thread binds every
// symbol that the scan calls, so that the small stack holds the scan alone.
// (Not under the sanitizers, whose own frames are larger.)
TEST(ScanOutput, TheScanRunsOnASixteenKibibyteStack) {
    if (built_with_sanitizers()) GTEST_SKIP() << "the sanitizers' frames do not fit a 16 KiB stack";
    const std::filesystem::path dir = std::filesystem::path(scratch_dir()) / "small-stack";
    std::filesystem::create_directories(dir / "inner");
    for (int i = 0; i < 40; ++i) {
        write_image(dir / ("f" + std::to_string(i) + ".exe"), i % 2 == 0 ? x64_test_image() : x86_test_image());
    }
    std::ofstream(dir / "inner" / "not-an-image.exe", std::ios::binary) << "MZ";
    struct Case {
        OutputForm form;
        unsigned jobs;
        bool checksum;
        unsigned parts = PARTS_DEFAULT;
    };
    // The content part's digests and counts, whose tables are kept off the
    // stack, fit it too.
    for (const Case c : {Case{FORM_TEXT, 1, false}, Case{FORM_JSONL, 1, true}, Case{FORM_CSV, 4, true},
                         Case{FORM_JSONL, 4, false}, Case{FORM_JSONL, 1, true, PARTS_DEFAULT | PART_CONTENT}}) {
        SCOPED_TRACE(std::to_string(c.form) + " form, " + std::to_string(c.jobs) + " jobs");
        ScanOptions options;
        options.form = c.form;
        options.paths = {dir.generic_string()};
        options.jobs = c.jobs;
        options.checksum = c.checksum;
        options.parts = c.parts;
        std::string err;
        int status = -1;
        const std::string expected = run_with(options, &err, &status);
        ASSERT_EQ(status, SCAN_SOME_FAILED) << err;

        SmallStackScan small{&options, "", "", -1};
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attributes, 16384), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, scan_on_this_stack, &small), 0);
        pthread_attr_destroy(&attributes);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        EXPECT_EQ(small.status, status);
        EXPECT_EQ(small.out, expected);
        EXPECT_EQ(small.err, err);
    }
}
#endif
