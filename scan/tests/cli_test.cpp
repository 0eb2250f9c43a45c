// velmo-scan as a process: its command line, exit statuses, inputs and
// directory walks (POSIX systems).

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/capture.h"
#include "testkit/golden.h"
#include "testkit/image_builder.h"
#include "testkit/spawn.h"

using namespace velmo;

namespace {

Ran scan(const std::vector<std::string>& args, const std::string& input = "", const std::string& cwd = "") {
    return run_program(VELMO_SCAN_BINARY, args, input, cwd);
}

std::string in_scratch(const std::string& name) { return scratch_dir() + "/" + name; }

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ScanCli, CommandLineErrorsAndHelp) {
    const Ran none = scan({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Usage: velmo-scan"), std::string::npos);

    const Ran help = scan({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--files-from"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Ran version = scan({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "velmo-scan " VELMO_VERSION "\n");

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus", "x.exe"}, "--bogus"},
        {{"-q"}, "-q"},
        {{"--format"}, "--format"},
        {{"--format", "xml", "x.exe"}, "xml"},
    };
    for (const Case& c : cases) {
        const Ran r = scan(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(lines(r.err), 2u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'velmo-scan --help' for more information."), std::string::npos) << r.err;
    }
}

TEST(ScanCli, ExitStatusSaysWhetherEveryInputWasReported) {
    const std::string good = in_scratch("good.exe");
    ASSERT_TRUE(write_file(good, build_image(x64_test_image())));
    const Ran ok = scan({"--format", "jsonl", good, good});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(lines(ok.out), 2u);

    // A missing file is a record, not a usage error; the others still report.
    const Ran some = scan({"-f", "jsonl", good, in_scratch("missing.exe"), good});
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(lines(some.out), 3u);
    EXPECT_NE(some.out.find("\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"no such file\""), std::string::npos);
    EXPECT_EQ(some.err, "");

    // Text for people: the failure on standard error, the reports on output.
    const Ran text = scan({good, in_scratch("missing.exe")});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "velmo-scan: " + in_scratch("missing.exe") + ": no such file\n");
    EXPECT_EQ(text.out.rfind(good + "\n", 0), 0u);

    // After --, a path may begin with '-'.
    ASSERT_TRUE(write_file(in_scratch("-x.exe"), build_image(x86_test_image())));
    const Ran dashed = scan({"-f", "csv", "--", "-x.exe"}, "", scratch_dir());
    EXPECT_EQ(dashed.status, 0);
    EXPECT_EQ(lines(dashed.out), 2u);  // the header row and one record

    if (access("/dev/full", W_OK) == 0) {
        const Ran full = run_program("/bin/sh", {"-c", std::string("exec '") + VELMO_SCAN_BINARY + "' " + good + " >/dev/full"});
        EXPECT_EQ(full.status, 2);
        EXPECT_NE(full.err.find("velmo-scan: cannot write the output"), std::string::npos) << full.err;
    }
}

TEST(ScanCli, FilesFromTakesLinesOrNulSeparatedNames) {
    const std::string a = in_scratch("a.exe");
    const std::string spaced = in_scratch("with space.exe");
    const std::string newline = in_scratch("new\nline.exe");
    for (const std::string& p : {a, spaced, newline}) ASSERT_TRUE(write_file(p, build_image(x86_test_image())));

    const Ran listed = scan({"-f", "csv", "--files-from", "-"}, a + "\n\n" + spaced + "\r\n");
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(lines(listed.out), 3u);

    const Ran nul = scan({"-f", "jsonl", "-0", "--files-from", "-"}, a + std::string(1, '\0') + newline + std::string(1, '\0'));
    EXPECT_EQ(nul.status, 0) << nul.out;
    ASSERT_EQ(lines(nul.out), 2u);
    EXPECT_NE(nul.out.find("new\\u000aline.exe"), std::string::npos);

    // Command-line paths first, then the list.
    const std::string list = in_scratch("list.txt");
    ASSERT_TRUE(write_file(list, std::vector<std::uint8_t>(spaced.begin(), spaced.end())));
    const Ran both = scan({"-f", "jsonl", "--files-from", list, a});
    EXPECT_LT(both.out.find("a.exe"), both.out.find("with space.exe"));

    const Ran missing_list = scan({"--files-from", in_scratch("no-list.txt")});
    EXPECT_EQ(missing_list.status, 2);
}

// A tree with every kind of entry, walked in byte order of names.
TEST(ScanCli, DirectoryWalksInNameOrderAndSaysWhatItPassesOver) {
    const std::string root = in_scratch("tree");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(root + "/B.exe", build_image(x86_test_image())));
    ASSERT_TRUE(write_file(root + "/a.dll", build_image(x64_test_image())));
    ASSERT_TRUE(write_file(root + "/sub/deeper/c.exe", build_image(x64_test_image())));
    ASSERT_TRUE(write_file(root + "/sub/readme.txt", {'h', 'i', '\n'}));
    ASSERT_TRUE(write_file(root + "/bad\xFF.exe", build_image(x86_test_image())));
    ASSERT_EQ(symlink("a.dll", (root + "/link-to-a.dll").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "/sub/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (root + "/socket").c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const Ran walked = scan({"-f", "jsonl", "tree"}, "", scratch_dir());
    EXPECT_EQ(walked.status, 1);
    EXPECT_EQ(compare_with_golden("scan/tests/golden/walk.jsonl", walked.out), "");

    const Ran followed = scan({"-f", "jsonl", "--follow", "tree"}, "", scratch_dir());
    EXPECT_EQ(compare_with_golden("scan/tests/golden/walk_follow.jsonl", followed.out), "");
    close(s);
}

}  // namespace
