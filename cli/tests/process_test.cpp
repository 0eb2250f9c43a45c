// The velmo program as a process on POSIX systems: files that change while
// it runs, readers that go away, files too large for 32-bit sizes.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/capture.h"
#include "testkit/golden.h"
#include "testkit/image_builder.h"

#ifndef VELMO_BINARY
#error "VELMO_BINARY must name the program under test"
#endif

extern char** environ;

namespace {

struct Child {
    pid_t pid;
    int out;  // read end of its standard output
};

// Starts velmo with `args`, standard output on a pipe, SIGPIPE at its
// default whatever this process does with it, and TZ=UTC.
Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = {VELMO_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    setenv("TZ", "UTC", 1);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, VELMO_BINARY, &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    return Child{pid, fds[0]};
}

std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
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

}  // namespace
