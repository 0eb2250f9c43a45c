// The velmo program as a process on POSIX systems: files that change while
// it runs, readers that go away, files too large for 32-bit sizes.

#include <csignal>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/capture.h"
#include "testkit/golden.h"
#include "testkit/image_builder.h"
#include "testkit/process_usage.h"
#include "testkit/spawn.h"

using namespace velmo;

#ifndef VELMO_BINARY
#error "VELMO_BINARY must name the program under test"
#endif


namespace {

// The program under test; VELMO_TEST_BINARY names another build of it, to
// show that a test fails on that build.
const char* program() {
    const char* other = std::getenv("VELMO_TEST_BINARY");
    return other != nullptr && *other != '\0' ? other : VELMO_BINARY;
}

// Starts velmo with `args`, standard output on a pipe; a non-zero
// `address_space` limits its address space (ulimit -v) to that many bytes.
Child spawn(const std::vector<std::string>& args, std::uint64_t address_space = 0) {
    SpawnOptions options;
    options.address_space = address_space;
    const Child child = spawn_program(program(), args, options);
    EXPECT_GT(child.pid, 0);
    return child;
}

std::string x86_report() {
    return read_text_file(std::string(VELMO_SOURCE_DIR) + "/report/tests/golden/x86.txt");
}

void sleep_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

// The file named by the last -f is removed while the program is held up
// writing earlier reports (the pipe is full and nobody reads it yet), so
// it is gone by the time the program reaches it.
TEST(Process, AFileThatVanishesBeforeItsTurnPrintsNothing) {
    const std::string a = scratch_dir() + "/a.exe";
    const std::string b = scratch_dir() + "/b.exe";
    ASSERT_TRUE(write_file(a, build_image(x86_test_image())));
    ASSERT_TRUE(write_file(b, build_image(x64_test_image())));
    std::vector<std::string> args;
    // Far more text than a pipe (64 KiB) and the program's output buffer
    // (64 KiB) hold together, so that it blocks long before it reaches b.
    const int reports = 300;
    for (int i = 0; i < reports; ++i) {
        args.push_back("-f");
        args.push_back(a);
    }
    args.push_back("-f");
    args.push_back(b);
    const Child child = spawn(args);
    int queued = 0;
    for (int waited = 0; waited < 10000 && queued < 60 * 1024; waited += 10) {
        sleep_ms(10);
        ioctl(child.out, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 60 * 1024) << "the program never filled its pipe";
    ASSERT_EQ(unlink(b.c_str()), 0);
    const std::string text = drain(child.out);
    const int status = wait_for(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string expected;
    for (int i = 0; i < reports; ++i) expected += x86_report();
    EXPECT_EQ(text, expected);
}

// A reader that goes away early, as `velmo ... | head -1` does, ends the
// program the usual POSIX way: SIGPIPE.
TEST(Process, AReaderThatLeavesEndsTheRunWithSigpipe) {
    const std::string a = scratch_dir() + "/a.exe";
    ASSERT_TRUE(write_file(a, build_image(x86_test_image())));
    std::vector<std::string> args;
    for (int i = 0; i < 200; ++i) {
        args.push_back("-f");
        args.push_back(a);
    }
    const Child child = spawn(args);
    char first[16];
    ASSERT_GT(read(child.out, first, sizeof first), 0);
    close(child.out);
    const int status = wait_for(child.pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// A file of 4 GiB and one byte, mostly a hole, reports like its first page.
TEST(Process, FileOfFourGibibytesAndOneByteReports) {
    const std::string path = scratch_dir() + "/huge.exe";
    ASSERT_TRUE(write_file(path, build_image(x86_test_image())));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>((std::uint64_t{1} << 32) + 1)), 0);
    const Child child = spawn({"-f", path, "-f", path});
    const std::string text = drain(child.out);
    const int status = wait_for(child.pid);
    unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, x86_report() + x86_report());
}

TEST(Process, FilesThatCannotBeReadPrintNothingAndTheRunGoesOn) {
    const std::string a = scratch_dir() + "/a.exe";
    ASSERT_TRUE(write_file(a, build_image(x86_test_image())));
    const std::string fifo = scratch_dir() + "/fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = scratch_dir() + "/locked.exe";
    ASSERT_TRUE(write_file(locked, build_image(x86_test_image())));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Without read permission the file cannot be opened, except by root,
    // whom permissions do not stop: then it reports like any other.
    const bool root = geteuid() == 0;
    const Child child = spawn({"-f", fifo, "-f", "/dev/zero", "-f", scratch_dir(), "-f", locked, "-f", a});
    const std::string text = drain(child.out);
    const int status = wait_for(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, root ? x86_report() + x86_report() : x86_report());
}

// A FIFO named on the command line is not opened: a writer waiting on it
// would be let in, find its reader gone, and die of SIGPIPE.
TEST(Process, AFifoNamedIsNeverOpened) {
    const FifoWriter writer = start_fifo_writer(scratch_dir() + "/waiting-fifo");
    const Child child = spawn({"-f", writer.path});
    EXPECT_EQ(drain(child.out), "");
    EXPECT_EQ(wait_for(child.pid), 0);
    std::string why;
    EXPECT_TRUE(fifo_writer_undisturbed(writer, &why)) << why;
}

// --- Files that change while they are read ---------------------------------

std::string x64_report() {
    return read_text_file(std::string(VELMO_SOURCE_DIR) + "/report/tests/golden/x64.txt");
}

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// True when `text` is `first` followed by any number of the `blocks`, one
// after another: every -f gave one whole report of a state of the file, or
// nothing.
bool only_whole_reports(std::string text, const std::string& first, const std::vector<std::string>& blocks) {
    if (text.compare(0, first.size(), first) != 0) return false;
    std::size_t at = first.size();
    while (at < text.size()) {
        bool matched = false;
        for (const std::string& b : blocks) {
            if (text.compare(at, b.size(), b) == 0) {
                at += b.size();
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        if (pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return;
    }
}

enum class Writer {
    IN_PLACE,  // rewrites the file where it stands, then cuts it to the new size
    LINKER,    // truncates the file on open, then writes it in 4 KiB pieces
};

struct RaceCase {
    const char* name;
    Writer writer;
    std::vector<std::uint8_t> first;   // the two states the writer alternates
    std::vector<std::uint8_t> second;
    std::vector<std::string> reports;  // what either state may report
};

// For the in-place writer the second state is the first one's beginning
// with an e_lfanew that points past its end (it reports nothing): a reader
// that takes e_lfanew from one state and the NT headers from another reads
// beyond the end of the file.
RaceCase in_place_case(const char* name, std::size_t size, std::size_t cut, std::uint32_t far_e_lfanew) {
    std::vector<std::uint8_t> a = padded(build_image(x64_test_image()), size);
    std::vector<std::uint8_t> b(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
    for (int i = 0; i < 4; ++i) b[0x3C + i] = static_cast<std::uint8_t>(far_e_lfanew >> (8 * i));
    return RaceCase{name, Writer::IN_PLACE, a, b, {x64_report()}};
}

RaceCase linker_case(const char* name, std::size_t size) {
    return RaceCase{name, Writer::LINKER, padded(build_image(x64_test_image()), size),
                    padded(build_image(x86_test_image()), size), {x64_report(), x86_report()}};
}

// Under a writer racing it, every -f gives the report of one state of the
// file or nothing; never a signal, and the reports of earlier files are
// never lost. Large files take the mapped path, small ones the read path.
TEST(Process, AWriterRacingTheReadsNeverCrashesItNorMixesStates) {
    const std::vector<RaceCase> cases = {
        in_place_case("mapped, rewritten in place", 128 * 1024, 8 * 1024, 0x8000),
        linker_case("mapped, written as a linker does", 128 * 1024),
        in_place_case("read whole, rewritten in place", 16 * 1024, 8 * 1024, 0x3000),
        linker_case("read whole, written as a linker does", 16 * 1024),
    };
    const std::string good = scratch_dir() + "/good.exe";
    ASSERT_TRUE(write_file(good, build_image(x86_test_image())));
    for (const RaceCase& c : cases) {
        const std::string race = scratch_dir() + "/race.exe";
        ASSERT_TRUE(write_file(race, c.first)) << c.name;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop.load()) {
                for (const std::vector<std::uint8_t>* state : {&c.first, &c.second}) {
                    if (c.writer == Writer::IN_PLACE) {
                        const int fd = open(race.c_str(), O_WRONLY);
                        write_all(fd, *state, state->size());
                        if (ftruncate(fd, static_cast<off_t>(state->size())) != 0) stop = true;
                        close(fd);
                    } else {
                        const int fd = open(race.c_str(), O_WRONLY | O_TRUNC);
                        write_all(fd, *state, 4096);
                        close(fd);
                    }
                }
            }
        });
        std::vector<std::string> args = {"-f", good};
        for (int i = 0; i < 2000; ++i) {
            args.push_back("-f");
            args.push_back(race);
        }
        for (int round = 0; round < 6; ++round) {
            const Child child = spawn(args);
            const std::string text = drain(child.out);
            const int status = wait_for(child.pid);
            ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
            EXPECT_TRUE(only_whole_reports(text, x86_report(), c.reports))
                << c.name << ": a report that no state of the file gives, in " << text.size() << " bytes";
        }
        stop = true;
        writer.join();
    }
}

// An image larger than the machine's memory is mapped for its address
// space alone, and reports.
TEST(Process, AnImageLargerThanMemoryReports) {
    const std::uint64_t memory = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::string path = scratch_dir() + "/larger-than-memory.exe";
    ASSERT_TRUE(write_file(path, build_image(x64_test_image())));
    if (truncate(path.c_str(), static_cast<off_t>(memory / 2 * 3)) != 0) {
        unlink(path.c_str());
        GTEST_SKIP() << "this file system cannot hold a sparse file of " << memory / 2 * 3 << " bytes";
    }
    const Child child = spawn({"-f", path});
    const std::string text = drain(child.out);
    const int status = wait_for(child.pid);
    unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, x64_report());
}

// With less address space than the file's size (ulimit -v), the image
// cannot be mapped; its headers are read instead, and it reports.
TEST(Process, AnImageLargerThanTheAddressSpaceLimitReports) {
    if (built_with_sanitizers()) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v";
    const std::string path = scratch_dir() + "/larger-than-limit.exe";
    ASSERT_TRUE(write_file(path, build_image(x64_test_image())));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(std::uint64_t{2} << 30)), 0);
    const std::string small = scratch_dir() + "/first-pages.exe";
    ASSERT_TRUE(write_file(small, padded(build_image(x64_test_image()), 4096)));
    const Child child = spawn({"-f", path, "-f", small}, std::uint64_t{1} << 30);
    const std::string text = drain(child.out);
    const int status = wait_for(child.pid);
    unlink(path.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, x64_report() + x64_report());
}

// A file that another process holds a lease on (as a file server does for
// its clients' oplocks) is read once the holder lets it go.
TEST(Process, AFileUnderALeaseIsReadOnceTheLeaseIsGivenUp) {
    const std::string path = scratch_dir() + "/leased.exe";
    ASSERT_TRUE(write_file(path, build_image(x86_test_image())));
    const LeasedRun r = run_against_lease(path, program(), {"-f", path});
    if (!r.leased) GTEST_SKIP() << "no lease can be taken here: " << r.why;
    EXPECT_TRUE(r.asked) << "the program never asked for the file";
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, x86_report());
}

}  // namespace
