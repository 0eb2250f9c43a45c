// velmo-scan as a process: its command line, exit statuses, inputs and
// directory walks (POSIX systems).

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "image/format/named_values.h"
#include "testkit/capture.h"
#include "testkit/golden.h"
#include "testkit/image_builder.h"
#include "testkit/process_usage.h"
#include "testkit/spawn.h"
#include "scan/checks/checks.h"
#include "scan/forms/form_sarif.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "scan/tests/scan_testing.h"

using namespace velmo;

namespace {

// The --format that `args` give (the last one), "text" without one.
std::string form_of(const std::vector<std::string>& args) {
    std::string form = "text";
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if ((args[i] == "-f" || args[i] == "--format") && i + 1 < args.size()) {
            form = args[++i];
        } else if (args[i].rfind("--format=", 0) == 0) {
            form = args[i].substr(9);
        } else if (args[i].rfind("-f", 0) == 0 && args[i].size() > 2 && args[i][1] != '-') {
            form = args[i].substr(2);
        }
    }
    return form;
}

// Every run's output in a form for programs is read back by a real parser.
Ran scan(const std::vector<std::string>& args, const std::string& input = "", const std::string& cwd = "") {
    Ran ran = run_program(VELMO_SCAN_BINARY, args, input, cwd);
    const std::string form = form_of(args);
    const std::string problem = form == "jsonl"                       ? jsonl_problem(ran.out)
                                : form == "csv"                       ? csv_problem(ran.out)
                                : form == "sarif" && !ran.out.empty() ? sarif_problem(ran.out)
                                                                      : "";
    EXPECT_EQ(problem, "") << testing::PrintToString(args);
    return ran;
}

std::string in_scratch(const std::string& name) { return scratch_dir() + "/" + name; }

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ScanCli, CommandLineErrorsAndHelp) {
    const Ran none = scan({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    // As GNU programs do: one line and a pointer, not the whole help.
    EXPECT_EQ(none.err, "velmo-scan: missing input: a PATH, or --files-from LIST\n"
                        "Try 'velmo-scan --help' for more information.\n");

    const Ran help = scan({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--files-from"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Ran version = scan({"--version"});
    EXPECT_EQ(version.status, 0);
    // The GNU form: name and version, then copyright, licence and warranty.
    EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), "velmo-scan (Velmo) " VELMO_VERSION "\n");
    EXPECT_NE(version.out.find("\nCopyright (c) 2026 The Velmo developers.\n"), std::string::npos);
    EXPECT_NE(version.out.find("\nLicense: MIT"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus", "x.exe"}, "--bogus"},
        {{"--bogus=1", "x.exe"}, "--bogus"},
        {{"-q"}, "-q"},
        {{"-Lq", "x.exe"}, "-q"},
        {{"--format"}, "--format"},
        {{"x.exe", "-j"}, "-j"},
        {{"--format", "xml", "x.exe"}, "xml"},
        {{"--format=xml", "x.exe"}, "xml"},
        {{"--jobs", "0", "x.exe"}, "--jobs"},
        {{"-j", "8x", "x.exe"}, "8x"},
        {{"--jobs", "1025", "x.exe"}, "1025"},
        {{"--require", "aslr,bogus", "x.exe"}, "bogus"},
        {{"--progress", "--no-progress", "x.exe"}, "--no-progress"},
        {{"--diff", "a.exe"}, "--diff"},
        {{"--diff", "a.exe", "b.exe", "c.exe"}, "--diff"},
        {{"--ignore", "CheckSum", "x.exe"}, "--ignore"},
        {{"--diff", "a.exe", "b.exe", "--ignore", "TimeDateStamp,Bogus"}, "no such field: 'Bogus'; the fields are status"},
        {{"--table", "sections", "x.exe"}, "--table goes with --format csv"},
        {{"--fields", "debug,bogus", "x.exe"}, "--fields: no such part: 'bogus'; the parts are headers"},
        {{"--fields", ",", "x.exe"}, "--fields: no part named"},
        {{"-f", "csv", "--table", "symbols", "x.exe"}, "'symbols' is not one of images, sections, data_directories"},
        {{"-f", "csv", "--table", "sections", "--diff", "a.exe", "b.exe"}, "--table goes with --format csv"},
        {{"--no-fuzzy-hashes", "x.exe"}, "--no-fuzzy-hashes goes with the content part"},
        {{"--fields", "content", "--no-fuzzy-hashes", "--diff", "a.exe", "b.exe"}, "--no-fuzzy-hashes goes with"},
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

// Options may come after the paths, short ones may be grouped, and "--"
// ends them, so that a path may begin with '-'.
TEST(ScanCli, OptionsAmongThePathsAsGnuToolsTakeThem) {
    const std::string dir = in_scratch("dashes");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir + "/-x64.exe", build_image(x64_test_image())));
    ASSERT_TRUE(write_file(dir + "/x86.exe", build_image(x86_test_image())));
    const Ran after = scan({"x86.exe", "--format", "jsonl", "-Lj2"}, "", dir);
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out.rfind("{\"path\":\"x86.exe\",\"status\":\"ok\"", 0), 0u) << after.out;
    const Ran ended = scan({"--format=csv", "--", "-x64.exe", "x86.exe"}, "", dir);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(lines(ended.out), 3u) << ended.out;  // the header row and a row for each
    EXPECT_NE(ended.out.find("\n-x64.exe,"), std::string::npos) << ended.out;
    const Ran not_ended = scan({"-x64.exe"}, "", dir);
    EXPECT_EQ(not_ended.status, 2);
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
    // A name cannot forge a line of its own.
    const Ran forged = scan({in_scratch("x\nvelmo-scan: y.exe: no such file")});
    EXPECT_EQ(forged.status, 1);
    EXPECT_EQ(forged.err, "velmo-scan: '" + in_scratch("x") + "'$'\\n''velmo-scan: y.exe: no such file': no such file\n");
    EXPECT_EQ(text.out.rfind(good + "\n", 0), 0u);

    // After --, a path may begin with '-'.
    ASSERT_TRUE(write_file(in_scratch("-x.exe"), build_image(x86_test_image())));
    const Ran dashed = scan({"-f", "csv", "--", "-x.exe"}, "", scratch_dir());
    EXPECT_EQ(dashed.status, 0);
    EXPECT_EQ(lines(dashed.out), 2u);  // the header row and one record

    // Output that cannot be written is an error, whatever was to be written:
    // records, the help, the version; to a full disk or a closed stream.
    struct Lost {
        std::string args;
        const char* redirect;
        const char* message;
    };
    const Lost lost[] = {
        {good, ">/dev/full", "velmo-scan: cannot write the output"},
        {"--help", ">/dev/full", "velmo-scan: cannot write the help"},
        {"--version", ">/dev/full", "velmo-scan: cannot write the version"},
        {"--help", ">&-", "velmo-scan: cannot write the help"},
        {"--version", ">&-", "velmo-scan: cannot write the version"},
    };
    for (const Lost& l : lost) {
        if (std::string(l.redirect) == ">/dev/full" && access("/dev/full", W_OK) != 0) continue;
        const Ran r = run_program("/bin/sh", {"-c", std::string("exec '") + VELMO_SCAN_BINARY + "' " + l.args + " " + l.redirect});
        EXPECT_EQ(r.status, 2) << l.args << " " << l.redirect;
        EXPECT_NE(r.err.find(l.message), std::string::npos) << l.args << " " << l.redirect << ": " << r.err;
    }
}

// A list that cannot be read is an error, not the end of the list; a line
// longer than any path is a record that says so, not a buffer that grows
// for as long as the line goes on.
TEST(ScanCli, AListThatCannotBeReadAndNamesLongerThanAnyPath) {
    const Ran directory = scan({"-f", "jsonl", "--files-from", "/"});
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.out, "");
    EXPECT_NE(directory.err.find("velmo-scan: /: the list cannot be read: "), std::string::npos) << directory.err;

    const std::string good = in_scratch("good.exe");
    ASSERT_TRUE(write_file(good, build_image(x64_test_image())));
    const std::string endless(200000, 'a');
    const Ran long_line = scan({"-f", "jsonl", "--files-from", "-"}, endless + "\n" + good + "\n");
    EXPECT_EQ(long_line.status, 1) << long_line.err;
    ASSERT_EQ(lines(long_line.out), 2u) << long_line.out.substr(0, 300);
    EXPECT_NE(long_line.out.find("\"reason\":\"a listed name longer than any path"), std::string::npos);
    EXPECT_LT(long_line.out.find('\n'), std::size_t{20000}) << "the record holds more of the line than any path";
    EXPECT_NE(long_line.out.find("\"path\":\"" + good + "\",\"status\":\"ok\""), std::string::npos);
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

    // A NUL in a line would end the name that the system opens: the name is
    // recorded as it is, with why it is not opened, in every form, and the
    // names around it are scanned.
    const std::string with_nul = a + std::string(1, '\0') + "junk";
    const std::string nul_list = a + "\n" + with_nul + "\n" + spaced + "\n";
    const Ran nul_in_line = scan({"-f", "jsonl", "--files-from", "-"}, nul_list);
    EXPECT_EQ(nul_in_line.status, 1);
    EXPECT_EQ(nul_in_line.out.substr(nul_in_line.out.find('\n') + 1, nul_in_line.out.rfind("{\"path\"") -
                                                                        nul_in_line.out.find('\n') - 1),
              "{\"path\":\"" + a + "\\u0000junk\",\"status\":\"ERR_OPEN_FAILED\",\"reason\":\"a name with a "
              "NUL byte in it, which no path can hold (not opened)\",\"schema_version\":6}\n");
    EXPECT_EQ(lines(nul_in_line.out), 3u);
    EXPECT_NE(nul_in_line.out.find("\"path\":\"" + a + "\",\"status\":\"ok\""), std::string::npos);
    EXPECT_NE(nul_in_line.out.find("\"path\":\"" + spaced + "\",\"status\":\"ok\""), std::string::npos);
    const Ran nul_in_text = scan({"--files-from", "-"}, nul_list);
    EXPECT_EQ(nul_in_text.status, 1);
    EXPECT_EQ(nul_in_text.err, "velmo-scan: '" + a + "'$'\\000''junk': a name with a NUL byte in it, which no "
                               "path can hold (not opened)\n");
    const Ran nul_in_csv = scan({"-f", "csv", "--files-from", "-"}, nul_list);
    EXPECT_EQ(nul_in_csv.status, 1);
    EXPECT_NE(nul_in_csv.out.find("\r\n" + with_nul + ",ERR_OPEN_FAILED,\"a name with a NUL byte in it,"),
              std::string::npos);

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

// The number after "key": in a JSON line, or -1.
long long number_after(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 3);
}

// True when the record's header values are those of one image, read to
// some point, and zero after it: what a file that was one of the images,
// then cut short (perhaps inside a field) and perhaps grown with zeros, holds.
bool one_image_cut_at_some_point(const std::string& line) {
    static const char* const keys[] = {"Machine", "NumberOfSections", "TimeDateStamp", "SizeOfOptionalHeader",
                                       "Characteristics", "Magic", "ImageBase", "SizeOfImage"};
    static const long long a[] = {332, 1, 1600000000, 224, 258, 267, 4194304, 8192};
    static const long long b[] = {34404, 1, 1700000000, 240, 34, 523, 5368709120LL, 8192};
    long long v[8];
    for (int i = 0; i < 8; ++i) v[i] = number_after(line, keys[i]);
    for (const long long* image : {a, b}) {
        int k = 0;
        while (k < 8 && v[k] == image[k]) ++k;
        if (k == 8) return true;
        // The cut may fall inside the field where they part: its low bytes
        // (the first in the file) are the image's, the rest zero.
        bool cut_inside = false;
        for (int kept = 0; kept < 8; ++kept) {
            const unsigned long long low = kept == 0 ? 0 : (~0ULL >> (64 - 8 * kept));
            cut_inside = cut_inside || static_cast<unsigned long long>(v[k]) ==
                                           (static_cast<unsigned long long>(image[k]) & low);
        }
        bool zeros = cut_inside;
        for (int i = k + 1; i < 8; ++i) zeros = zeros && v[i] == 0;
        if (zeros) return true;
    }
    return false;
}

// A writer that deletes, cuts, grows and replaces the files of a tree while
// a scan on many cores reads it: every record is one state of one file, and
// the scan ends normally.
// A FIFO named, on the command line or in a list, is not opened: its
// waiting writer would be let in, find its reader gone, and die of SIGPIPE.
TEST(ScanCli, AFifoNamedIsNeverOpenedAndGetsARecord) {
    const std::string fifo = in_scratch("waiting-fifo");
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {{"-f", "jsonl", fifo}, ""},
        {{"-f", "jsonl", "--files-from", "-"}, fifo + "\n"},
        {{"-f", "jsonl", "-j", "4", "--files-from", "-"}, fifo + "\n"},
    };
    for (const Case& c : cases) {
        const FifoWriter writer = start_fifo_writer(fifo);
        const Ran r = scan(c.args, c.input);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("\"reason\":\"a FIFO, not a regular file\""), std::string::npos) << r.out;
        std::string why;
        EXPECT_TRUE(fifo_writer_undisturbed(writer, &why)) << why << " (" << c.args.back() << ")";
    }
}

// Whether `text` is whole JSON lines, each a record: how many, or -1.
long whole_records(const std::string& text) {
    long count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos || text.compare(at, 9, "{\"path\":\"") != 0 || text[end - 1] != '}') return -1;
        at = end + 1;
    }
    return count;
}

// A scan that is sent `signal` `settle` after its first output (by then it
// has started, its handlers are in place and it is well into its list,
// however loaded the machine), its output read all the while.
struct Stopped {
    int status;  // the raw wait status
    std::string out;
};

Stopped scan_stopped_by(int signal, std::chrono::milliseconds settle, const std::vector<std::string>& args,
                        const SpawnOptions& options = {}) {
    const Child child = spawn_program(VELMO_SCAN_BINARY, args, options);
    Stopped stopped{0, ""};
    std::atomic<bool> some{false};
    std::thread reader([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(child.out, buffer, sizeof buffer);
            if (got <= 0) break;
            stopped.out.append(buffer, static_cast<std::size_t>(got));
            some = true;
        }
        close(child.out);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!some && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(settle);
    kill(child.pid, signal);
    stopped.status = wait_for(child.pid);
    reader.join();
    return stopped;
}

// SIGINT and SIGTERM stop the scan: no more files are taken, the records
// of those taken are written whole, and the exit status is 128 + the
// signal. Asked while the scan waits for more of its list, it has written
// every record of the names before; asked in the middle of a long list, it
// has written some.
TEST(ScanCli, AStopSignalEndsTheScanWithWholeRecords) {
    const std::string image = in_scratch("signal.exe");
    ASSERT_TRUE(write_file(image, build_image(x64_test_image())));
    std::string names;
    for (int i = 0; i < 100; ++i) names += image + "\n";
    std::string long_list;
    for (int i = 0; i < 300000; ++i) long_list += image + "\n";
    const std::string long_list_file = in_scratch("long-list.txt");
    ASSERT_TRUE(write_file(long_list_file, std::vector<std::uint8_t>(long_list.begin(), long_list.end())));
    for (const char* jobs : {"1", "4"}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs + ", signal " + std::to_string(signal));
            int list[2];
            ASSERT_EQ(pipe(list), 0);
            ASSERT_EQ(write(list[1], names.data(), names.size()), static_cast<ssize_t>(names.size()));
            SpawnOptions from_pipe;
            from_pipe.in = list[0];
            const Stopped waiting = scan_stopped_by(signal, std::chrono::milliseconds(300),
                                                    {"-j", jobs, "-f", "jsonl", "--files-from", "-"}, from_pipe);
            close(list[0]);
            close(list[1]);
            ASSERT_TRUE(WIFEXITED(waiting.status));
            EXPECT_EQ(WEXITSTATUS(waiting.status), 128 + signal);
            EXPECT_EQ(whole_records(waiting.out), 100);

            const Stopped busy = scan_stopped_by(signal, std::chrono::milliseconds(0),
                                                 {"-j", jobs, "-f", "jsonl", "--files-from", long_list_file});
            ASSERT_TRUE(WIFEXITED(busy.status));
            EXPECT_EQ(WEXITSTATUS(busy.status), 128 + signal);
            const long records = whole_records(busy.out);
            EXPECT_GE(records, 0) << "a cut record";
            EXPECT_LT(records, 300000);
        }
    }
}

// Whether the process `pid` holds `path` open (read from /proc).
bool holds_open(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(it->path(), ignored) == path) return true;
    }
    return false;
}

// A stop signal is obeyed within the read of a huge file whole (the
// checksum, the Authenticode digest): a sparse image of 40 GiB, which takes
// tens of seconds to read, is given up within moments. The record of the
// file before it is whole, and that of the file given up says why. The
// bound is generous for a loaded machine, and far below a whole read.
TEST(ScanCli, AStopSignalGivesUpAHugeFileBeingReadWhole) {
    if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc to see what the scan holds open";
    const std::string small = in_scratch("small.exe");
    ASSERT_TRUE(write_file(small, build_image(x64_test_image())));
    struct Case {
        const char* option;
        std::string image;
        const char* jobs;
        int signal;
        const char* reason;
    };
    const std::string signed_image = std::string(VELMO_SIGNED_DIR) + "/sha256-timestamped.exe";
    const Case cases[] = {
        {"--checksum", small, "1", SIGINT, "the file cannot be read whole for its checksum: the scan was stopped first"},
        {"--checksum", small, "4", SIGTERM, "the file cannot be read whole for its checksum: the scan was stopped first"},
        {"--verify-signature", signed_image, "1", SIGTERM, "the file cannot be read whole for its digest: the scan was stopped first"},
        {"--verify-signature", signed_image, "4", SIGINT, "the file cannot be read whole for its digest: the scan was stopped first"},
    };
    const std::uint64_t huge_size = std::uint64_t{40} << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " --jobs " + c.jobs + ", signal " + std::to_string(c.signal));
        const std::string huge = in_scratch("huge.exe");
        const std::string head = read_text_file(c.image);
        ASSERT_TRUE(write_file(huge, std::vector<std::uint8_t>(head.begin(), head.end())));
        ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(huge_size)), 0);
        struct stat st {};
        ASSERT_EQ(stat(huge.c_str(), &st), 0);
        if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (std::uint64_t{64} << 20)) {
            unlink(huge.c_str());
            GTEST_SKIP() << "the scratch folder's file system has no sparse files";
        }
        int list[2];
        ASSERT_EQ(pipe(list), 0);
        const std::string names = small + "\n" + huge + "\n";
        ASSERT_EQ(write(list[1], names.data(), names.size()), static_cast<ssize_t>(names.size()));
        close(list[1]);
        SpawnOptions from_pipe;
        from_pipe.in = list[0];
        const Child child = spawn_program(VELMO_SCAN_BINARY,
                                          {"-j", c.jobs, "-f", "jsonl", "--fields", "file_header,signatures", c.option,
                                           "--files-from", "-"},
                                          from_pipe);
        close(list[0]);
        Stopped stopped{0, ""};
        std::thread reader([&] { stopped.out = drain(child.out); });
        // Signalled once it holds the huge file open (its handlers are in
        // place long before), and a moment into reading it.
        bool open_seen = false;
        for (int waited = 0; !open_seen && waited < 60000; waited += 2) {
            open_seen = holds_open(child.pid, std::filesystem::weakly_canonical(huge).string());
            if (!open_seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(open_seen) << "the scan never opened the huge file";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto signalled = std::chrono::steady_clock::now();
        kill(child.pid, c.signal);
        stopped.status = wait_for(child.pid);
        const auto took = std::chrono::steady_clock::now() - signalled;
        reader.join();
        unlink(huge.c_str());
        ASSERT_TRUE(WIFEXITED(stopped.status));
        EXPECT_EQ(WEXITSTATUS(stopped.status), 128 + c.signal);
        EXPECT_LT(took, std::chrono::seconds(10)) << "the huge file was not given up";
        ASSERT_EQ(whole_records(stopped.out), 2) << stopped.out.substr(0, 600);
        const std::string second = stopped.out.substr(stopped.out.find('\n') + 1);
        EXPECT_EQ(second.rfind("{\"path\":\"" + huge + "\"", 0), 0u) << second.substr(0, 300);
        EXPECT_NE(second.find(c.reason), std::string::npos) << second.substr(0, 600);
    }
}

// With its output failing (a full disk), the scan stops at the first write
// that fails: it takes no more of its list, which here never ends (a pipe
// left open), and says so once, with exit status 2 (no line for the files
// without headers among those it had taken, whose records are lost too).
TEST(ScanCli, AFailedWriteStopsTheScan) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string image = in_scratch("full.exe");
    ASSERT_TRUE(write_file(image, build_image(x64_test_image())));
    std::string names;
    while (names.size() < 40000) names += image + "\n" + in_scratch("missing.exe") + "\n";  // within what a pipe holds
    for (const char* form : {"jsonl", "text", "csv"}) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(form) + " --jobs " + jobs);
            int list[2];
            ASSERT_EQ(pipe(list), 0);
            ASSERT_EQ(write(list[1], names.data(), names.size()), static_cast<ssize_t>(names.size()));
            const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            const std::string err_file = in_scratch("full-err.txt");
            const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(err, 0);
            SpawnOptions options;
            options.in = list[0];
            options.out = full;
            options.err = err;
            const Child child = spawn_program(VELMO_SCAN_BINARY, {"-j", jobs, "-f", form, "--files-from", "-"}, options);
            close(full);
            close(err);
            // It ends by itself, or is ended after a minute: it then waits
            // for more names, as a scan that did not stop would.
            int status = 0;
            bool ended = false;
            for (int waited = 0; !ended && waited < 60000; waited += 10) {
                ended = waitpid(child.pid, &status, WNOHANG) == child.pid;
                if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!ended) {
                kill(child.pid, SIGKILL);
                status = wait_for(child.pid);
            }
            close(list[1]);
            // Names it never took are still in the pipe.
            const std::string left = drain(list[0]);
            EXPECT_TRUE(ended) << "the scan went on after its output failed";
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 2);
            EXPECT_GT(left.size(), std::size_t{0});
            EXPECT_EQ(read_text_file(err_file), "velmo-scan: cannot write the output: " + std::string(std::strerror(ENOSPC)) + "\n");
        }
    }
}

// Every write is of whole records, so two scans appending to one file
// (`>>`) leave whole lines, whatever the jobs.
TEST(ScanCli, TwoScansAppendingToOneFileLeaveWholeLines) {
    const std::string image = in_scratch("append.exe");
    ASSERT_TRUE(write_file(image, build_image(x64_test_image())));
    std::string list;
    for (int i = 0; i < 5000; ++i) list += image + "\n";
    const std::string list_file = in_scratch("append-list.txt");
    ASSERT_TRUE(write_file(list_file, std::vector<std::uint8_t>(list.begin(), list.end())));
    for (const char* jobs : {"1", "8"}) {
        const std::string both = in_scratch("both.jsonl");
        unlink(both.c_str());
        const int fd = open(both.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        SpawnOptions options;
        options.out = fd;
        const Child first = spawn_program(VELMO_SCAN_BINARY, {"-j", jobs, "-f", "jsonl", "--files-from", list_file}, options);
        const Child second = spawn_program(VELMO_SCAN_BINARY, {"-j", jobs, "-f", "jsonl", "--files-from", list_file}, options);
        close(fd);
        EXPECT_EQ(wait_for(first.pid), 0);
        EXPECT_EQ(wait_for(second.pid), 0);
        EXPECT_EQ(whole_records(read_text_file(both)), 10000) << "--jobs " << jobs;
    }
}

// Records whose memory cannot be had under an address-space limit (images
// of 65,535 sections, whose JSON takes tens of megabytes) get the status
// ERR_OUT_OF_MEMORY, and the scan goes on: every image gets a whole record.
// Names listed in a file, read from a pipe, and scanned on eight jobs give
// the same records in every form: images with imports of many sizes, one
// whose imphash text is too long to be held (hashed as it is read), and
// files without imports, not images, or missing. Each imphash is the one
// made for the image alone.
TEST(ScanCli, ImphashesOfAListOnePipeAndEightJobsAreEachImagesOwn) {
    const std::string dir = in_scratch("together");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string names;
    std::vector<std::string> imphashes;  // made for each image alone, in the scan's order
    for (int i = 0; i < 150; ++i) {
        const std::string path = dir + "/f" + std::to_string(i) + ".dll";
        names += path + "\n";
        imphashes.emplace_back();
        if (i == 77) {
            ASSERT_TRUE(write_file(path, std::vector<std::uint8_t>(300, 'x')));  // not an image
            continue;
        }
        if (i == 91) continue;  // missing
        TestImage t = i % 2 == 0 ? x86_test_image() : x64_test_image();
        if (i % 10 != 3) {
            std::vector<TestImport> dlls;
            for (int d = 0; d <= i % 4; ++d) {
                std::vector<std::string> functions;
                const int count = i == 40 ? 3000 : 1 + (i * 7 + d * 13) % 40;
                for (int f = 0; f < count; ++f) {
                    functions.push_back(f % 9 == 8 ? "#" + std::to_string(f + 1)
                                                   : "Function" + std::to_string(f) + std::string(i == 40 ? 40 : i % 37, 'x'));
                }
                dlls.push_back({"LIB" + std::to_string(d) + ".dll", functions});
            }
            add_import_directory(&t, dlls);
        }
        const std::vector<std::uint8_t> bytes = build_image(t);
        imphashes.back() = scanned(bytes, path, ScanSettings{false, PARTS_ALL}).imports.imphash;
        ASSERT_EQ(imphashes.back().empty(), i % 10 == 3);
        ASSERT_TRUE(write_file(path, bytes));
    }
    const std::string list = in_scratch("together.txt");
    ASSERT_TRUE(write_file(list, std::vector<std::uint8_t>(names.begin(), names.end())));
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-f", "jsonl"}, {"-f", "csv"}, {"-f", "text"}}) {
        SCOPED_TRACE(form[1]);
        std::vector<std::string> args = form;
        args.insert(args.end(), {"--fields", "all", "--no-progress"});
        const auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> a = args;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        const Ran together = scan(with({"-j", "1", "--files-from", list}));
        const Ran piped = scan(with({"-j", "1", "--files-from", "-"}), names);
        const Ran parallel = scan(with({"-j", "8", "--files-from", list}));
        EXPECT_EQ(together.status, 1);  // the missing file and the one not an image
        EXPECT_EQ(together.out, piped.out);
        EXPECT_EQ(together.err, piped.err);
        EXPECT_EQ(together.out, parallel.out);
        if (form[1] == "jsonl") {
            ASSERT_EQ(lines(together.out), imphashes.size());  // the missing file's record among them
            std::size_t at = 0;
            for (const std::string& imphash : imphashes) {
                const std::size_t end = together.out.find('\n', at);
                const std::string line = together.out.substr(at, end - at);
                at = end + 1;
                if (imphash.empty()) {
                    EXPECT_EQ(line.find("\"imphash\":\""), std::string::npos) << line;
                } else {
                    EXPECT_NE(line.find("\"imphash\":\"" + imphash + "\""), std::string::npos) << line;
                }
            }
        }
    }
}

TEST(ScanCli, RecordsThatCannotHaveTheirMemoryAreReportedAndTheScanGoesOn) {
    if (built_with_sanitizers()) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
    TestImage huge = x86_test_image();
    huge.file_header.NumberOfSections = 65535;
    huge.sections.assign(65535, text_section());
    const std::vector<std::uint8_t> bytes = build_image(huge);
    const std::string dir = in_scratch("huge");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(write_file(dir + "/h" + std::to_string(i / 10) + std::to_string(i % 10) + ".exe", bytes));
    for (const char* jobs : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        SpawnOptions options;
        options.address_space = std::uint64_t{200} << 20;
        const Child child = spawn_program(VELMO_SCAN_BINARY, {"-j", jobs, "-f", "jsonl", dir}, options);
        const std::string out = drain(child.out);
        const int status = wait_for(child.pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(whole_records(out), 16);
        std::size_t ok = 0, out_of_memory = 0;
        for (std::size_t at = 0; (at = out.find("\"status\":\"", at)) != std::string::npos; ++at) {
            if (out.compare(at + 10, 4, "ok\",") == 0) ++ok;
            if (out.compare(at + 10, 18, "ERR_OUT_OF_MEMORY\"") == 0) ++out_of_memory;
        }
        EXPECT_EQ(ok + out_of_memory, 16u);
        if (std::string(jobs) != "1") {
            // Eight records of tens of megabytes in flight cannot all fit.
            EXPECT_GT(out_of_memory, 0u);
        }
        EXPECT_EQ(WEXITSTATUS(status), out_of_memory != 0 ? 1 : 0);
    }
}

TEST(ScanCli, AWriterRacingAScanOfThousandsOfFiles) {
    const std::string root = in_scratch("race");
    const std::string spare = in_scratch("spare");
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(spare.c_str(), 0755), 0);
    std::vector<std::uint8_t> a = build_image(x86_test_image());
    a.resize(8192);
    std::vector<std::uint8_t> b = build_image(x64_test_image());
    b.resize(128 * 1024);
    const std::vector<std::uint8_t> zeros(4096, 0);
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        ASSERT_TRUE(write_file(root + "/f" + std::to_string(i) + ".exe", i % 2 ? a : b));
    }
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::mt19937 random(12345);
        int n = 0;
        while (!stop.load()) {
            const std::string path = root + "/f" + std::to_string(random() % files) + ".exe";
            struct stat st {};
            switch (random() % 4) {
                case 0: unlink(path.c_str()); break;
                case 1:  // cut short, anywhere
                    if (stat(path.c_str(), &st) == 0) {
                        (void)truncate(path.c_str(), static_cast<off_t>(random() % (st.st_size + 1)));
                    }
                    break;
                case 2: {  // replaced whole, as a linker's rename does
                    const std::string fresh = spare + "/" + std::to_string(n++);
                    if (write_file(fresh, random() % 2 ? a : b)) rename(fresh.c_str(), path.c_str());
                    break;
                }
                default: {  // grown
                    std::FILE* f = std::fopen(path.c_str(), "ab");
                    if (f != nullptr) {
                        std::fwrite(zeros.data(), 1, zeros.size(), f);
                        std::fclose(f);
                    }
                }
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        const Ran r = scan({"-f", "jsonl", "-j", "8", "race"}, "", scratch_dir());
        ASSERT_LT(r.status, 2) << "status " << r.status << ": " << r.err;
        std::size_t records = 0;
        for (std::size_t at = 0, end = 0; at < r.out.size(); at = end + 1, ++records) {
            end = r.out.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "a record without its line end";
            const std::string line = r.out.substr(at, end - at);
            ASSERT_EQ(line.rfind("{\"path\":\"race/f", 0), 0u) << line.substr(0, 80);
            ASSERT_EQ(line.back(), '}');
            if (line.find("\"status\":\"ok\"") != std::string::npos) {
                EXPECT_TRUE(one_image_cut_at_some_point(line)) << "no state of the file gives " << line;
            }
        }
        EXPECT_GT(records, 0u);
    }
    stop = true;
    writer.join();
}

// Over 100,000 files the scan holds no more descriptors and no more memory
// than over a few.
TEST(ScanCli, DescriptorsAndMemoryStayFlatOverAHundredThousandFiles) {
    if (open_descriptor_count() < 0) GTEST_SKIP() << "no /proc to count descriptors and memory in";
    const std::string good = in_scratch("good.exe");
    const std::string cut = in_scratch("cut.exe");
    ASSERT_TRUE(write_file(good, build_image(x64_test_image())));
    std::vector<std::uint8_t> bytes = build_image(x86_test_image());
    bytes.resize(0x100);
    ASSERT_TRUE(write_file(cut, bytes));
    const std::vector<std::string> paths = {good, cut, in_scratch("missing.exe"), scratch_dir()};
    HeaderWindow window{};
    ScanRecord record{};
    std::string out;
    const auto round = [&](int files) {
        for (int i = 0; i < files; ++i) {
            scan_file(paths[i % paths.size()], &window, &record);
            out.clear();
            append_jsonl(record, &out);
        }
    };
    round(1000);
    const int fds = open_descriptor_count();
    const long kib = process_status_kib("VmRSS");
    round(100000);
    EXPECT_EQ(open_descriptor_count(), fds);
    // The address sanitizer keeps freed blocks in quarantine, so resident
    // memory grows there without a leak; its leak checker covers that build.
    if (!built_with_sanitizers()) {
        EXPECT_LT(process_status_kib("VmRSS") - kib, 1024);
    }
}

// A file that another process holds a lease on is read once the holder
// lets it go, by whichever worker thread took it: its own descriptors are
// where it reopens the file.
TEST(ScanCli, AFileUnderALeaseIsReadOnceTheLeaseIsGivenUp) {
    const std::string dir = in_scratch("leases");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) {
        paths.push_back(dir + "/f" + std::to_string(i) + ".exe");
        ASSERT_TRUE(write_file(paths.back(), build_image(i % 2 == 0 ? x64_test_image() : x86_test_image())));
    }
    const Ran unleased = scan({"--jobs", "1", "--format", "jsonl", dir});
    ASSERT_EQ(unleased.status, 0) << unleased.err;
    ASSERT_EQ(lines(unleased.out), paths.size());
    // Sixteen inputs are scanned by the worker threads, this one among them.
    const LeasedRun leased_run =
        run_against_lease(paths.back(), VELMO_SCAN_BINARY, {"--jobs", "8", "--format", "jsonl", dir});
    if (!leased_run.leased) GTEST_SKIP() << "no lease can be taken here: " << leased_run.why;
    EXPECT_TRUE(leased_run.asked) << "the scan never asked for the file";
    ASSERT_TRUE(WIFEXITED(leased_run.status));
    EXPECT_EQ(WEXITSTATUS(leased_run.status), 0);
    const auto record_of = [&](const std::string& text) {
        const std::size_t at = text.find(paths.back() + "\"");
        return at == std::string::npos ? std::string("none") : text.substr(at, text.find('\n', at) - at).substr(0, 200);
    };
    EXPECT_TRUE(leased_run.out == unleased.out) << "the leased file's record: " << record_of(leased_run.out);
}

// A build gate: every image must pass the checks named; one that fails
// gives a line naming it and its failed checks, and exit status 3, which
// wins over "some input gave no headers" (1). A check that does not apply
// (n/a) does not fail.
TEST(ScanCli, RequireGatesABuild) {
    const std::string dir = in_scratch("dist");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    TestImage good = x64_test_image();
    good.optional64.DllCharacteristics = 0x0160;  // HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT
    good.data_directories.resize(16);
    good.data_directories[5] = {0x5000, 0x40};
    TestImage no_nx = good;
    no_nx.optional64.DllCharacteristics = 0x0060;
    TestImage x86 = x86_test_image();  // high_entropy_va does not apply to it
    x86.optional32.DllCharacteristics = 0x0140;
    x86.data_directories.resize(16);
    x86.data_directories[5] = {0x5000, 0x40};
    ASSERT_TRUE(write_file(dir + "/good.dll", build_image(good)));
    ASSERT_TRUE(write_file(dir + "/no-nx.dll", build_image(no_nx)));
    ASSERT_TRUE(write_file(dir + "/x86.exe", build_image(x86)));
    ASSERT_TRUE(write_file(in_scratch("notes.txt"), {'n', 'o', 't', 'e', 's', '\n'}));

    const std::vector<std::string> gate = {"--require", "aslr,nx,high_entropy_va", "-f", "jsonl"};
    std::vector<std::string> args = gate;
    args.push_back("dist");
    Ran r = scan(args, "", scratch_dir());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "velmo-scan: dist/no-nx.dll: fails nx\n");
    EXPECT_EQ(lines(r.out), 3u);

    args = gate;
    args.insert(args.end(), {"dist/good.dll", "dist/x86.exe"});
    r = scan(args, "", scratch_dir());
    EXPECT_EQ(r.status, 0) << r.err;

    args.push_back("notes.txt");
    r = scan(args, "", scratch_dir());
    EXPECT_EQ(r.status, 1) << r.err;  // a file without headers fails no check

    args.push_back("dist/no-nx.dll");
    r = scan(args, "", scratch_dir());
    EXPECT_EQ(r.status, 3);

    r = scan({"--require", "aslr,speed", "dist"}, "", scratch_dir());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no such check: speed"), std::string::npos) << r.err;
}

// The checksum adds the length as the loader does, a 32-bit number, also
// for a file of more than 4 GiB: such a file of zeros after its headers has
// the checksum of its headers alone, with the longer length.
TEST(ScanCli, ChecksumOfAFileOverFourGibibytes) {
    if (built_with_sanitizers()) GTEST_SKIP() << "reading 4 GiB under the sanitizers takes too long for the suite";
    const std::vector<std::uint8_t> head = build_image(x64_test_image());
    const std::string small = in_scratch("head.exe");
    const std::string huge = in_scratch("huge.exe");
    ASSERT_TRUE(write_file(small, head));
    ASSERT_TRUE(write_file(huge, head));
    const std::uint64_t size = (std::uint64_t{1} << 32) + 6;
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(size)), 0);
    HeaderWindow window{};
    ScanRecord a{}, b{};
    scan_file(small, &window, &a, ScanSettings{true});
    scan_file(huge, &window, &b, ScanSettings{true});
    unlink(huge.c_str());
    ASSERT_TRUE(a.has_checksum);
    ASSERT_TRUE(b.has_checksum);
    EXPECT_EQ(b.checksum_computed, static_cast<std::uint32_t>(a.checksum_computed - head.size() + size));
}

// Every load configuration gives a JSON object that a real parser reads and
// the schema admits, whatever its own Size says (0 to 3 hold not even Size itself): its Size,
// the entry's Size and the bytes read; one whose Size field the end of its
// section's raw data cuts gives null and a reason.
TEST(ScanCli, LoadConfigurationsOfEverySizeGiveJsonThatParses) {
    struct SizeCase {
        const char* name;
        std::uint32_t size;            // the structure's own Size
        std::uint32_t directory_size;  // the entry's
        std::uint32_t at;              // into the section's 0x200 bytes of raw data
        const char* parsed;            // Size, directory_size, bytes_read and the number of keys, or the reason
    };
    const SizeCase cases[] = {
        {"size0.exe", 0, 320, 0, "0 320 4 3"},
        {"size1.exe", 1, 320, 0, "1 320 4 3"},
        {"size3.exe", 3, 320, 0, "3 320 4 3"},
        {"size4.exe", 4, 4, 0, "4 4 4 3"},
        {"size160.exe", 160, 64, 0, "160 64 160 32"},
        {"size_huge.exe", 0xFFFFFFFF, 320, 0x100, "4294967295 320 256 47"},
        {"cut.exe", 320, 320, 0x1FE,
         "null the load configuration's Size field is cut short: 2 of its bytes lie in the file and its section"},
    };
    std::vector<std::string> args = {"-f", "jsonl", "--fields", "load_config", "--no-progress"};
    std::string expected;
    for (const SizeCase& c : cases) {
        TestImage t = x64_test_image();
        std::vector<std::uint8_t> bytes(0x200, 0);
        const std::vector<std::uint8_t> lc = load_config_bytes(LAYOUT_PE32_PLUS, 320, {{LC_SecurityCookie, 0x140008100}});
        std::copy(lc.begin(), lc.begin() + (0x200 - c.at < lc.size() ? 0x200 - c.at : lc.size()), bytes.begin() + c.at);
        for (unsigned i = 0; i < 4 && c.at + i < bytes.size(); ++i) bytes[c.at + i] = static_cast<std::uint8_t>(c.size >> (8 * i));
        add_data_section(&t, 0x67666E632E, 0x8000, 0x2400, PE_DIRECTORY_LOAD_CONFIG, c.directory_size, bytes);
        t.data_directories[PE_DIRECTORY_LOAD_CONFIG].VirtualAddress += c.at;
        const std::string path = in_scratch(c.name);
        ASSERT_TRUE(write_file(path, build_image(t)));
        args.push_back(path);
        expected += std::string(c.name) + " " + c.parsed + "\n";
    }
    const Ran scanned = scan(args);
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    const char* parse =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "for line in sys.stdin:\n"
        "    r = json.loads(line)\n"
        "    jsonschema.validate(r, schema)\n"
        "    name = r['path'].rsplit('/', 1)[-1]\n"
        "    lc = r['load_config']\n"
        "    if lc is None:\n"
        "        print(name, 'null', r['load_config_reason'])\n"
        "    else:\n"
        "        print(name, lc['Size'], lc['directory_size'], lc['bytes_read'], len(lc))\n";
    const Ran parsed = run_program(VELMO_PYTHON, {"-c", parse, VELMO_SCAN_SCHEMA_FILE}, scanned.out);
    ASSERT_EQ(parsed.status, 0) << parsed.err << scanned.out;
    EXPECT_EQ(parsed.out, expected) << scanned.out;
}

}  // namespace

namespace {

// The SARIF log names a file by one plain name however the path to it was
// written, and each rule, with its help link, is valid SARIF 2.1.0 by the
// schema's validator (URI formats checked).
TEST(ScanCli, SarifNamesPlainAndRulesThatCodeScanningRanks) {
    ASSERT_TRUE(write_image(in_scratch("build/x.efi"), x64_test_image()));
    const Ran ran = scan({"--require", "aslr", "-f", "sarif", "build/../build/x.efi", "./build//x.efi"}, "",
                         scratch_dir());
    EXPECT_EQ(ran.status, 3) << ran.err;
    std::size_t names = 0;
    for (std::size_t at = ran.out.find("\"uri\":\"build/x.efi\",\"uriBaseId\""); at != std::string::npos;
         at = ran.out.find("\"uri\":\"build/x.efi\",\"uriBaseId\"", at + 1)) {
        ++names;
    }
    EXPECT_EQ(names, 2u) << ran.out;
    EXPECT_NE(ran.out.find("\"security-severity\":\"7.5\""), std::string::npos) << ran.out;
#ifdef VELMO_SARIF_VALIDATOR
    std::vector<unsigned> every;
    for (unsigned c = 0; c < CHECK_COUNT; ++c) every.push_back(c);
    for (const char* base : {"https://example.org/velmo/blob/HEAD/docs/velmo-scan.md", ""}) {
        const std::string log_path = in_scratch("rules.sarif");
        {
            std::FILE* f = std::fopen(log_path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const std::string log = sarif_log(every, scratch_dir(), "1.0", "", false, base);
            std::fwrite(log.data(), 1, log.size(), f);
            std::fclose(f);
        }
        const Ran valid = run_program(VELMO_PYTHON, {VELMO_SARIF_VALIDATOR, VELMO_SARIF_SCHEMA, log_path});
        EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    }
    const Ran log_valid = [&] {
        const std::string path = in_scratch("scan.sarif");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(ran.out.data(), 1, ran.out.size(), f);
        std::fclose(f);
        return run_program(VELMO_PYTHON, {VELMO_SARIF_VALIDATOR, VELMO_SARIF_SCHEMA, path});
    }();
    EXPECT_EQ(log_valid.status, 0) << log_valid.out << log_valid.err;
#endif
}

}  // namespace
