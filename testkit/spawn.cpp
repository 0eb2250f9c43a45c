/*
 * Starts programs with fork and execve, collects their output through pipes and reaps them.
 * spawn_program is the base: run_program and run_against_lease start their child with it, then
 * drain its output before they wait for it, so that a full pipe cannot block the child for good.
 * The FIFO pair forks a writer of its own, and the second call reaps the process that the first
 * one started.
 */
#include "testkit/spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo {

Child spawn_program(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return Child{-1, -1};
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, which must not grow or change from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Set before the fork, as setenv is not safe after it; this process keeps the setting too.
    setenv("TZ", "UTC", 1);
    // Only calls that are safe after fork() run in the child. Every pipe is
    // made close-on-exec, so the child keeps only the ends it is given.
    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across execve, so the default is restored here.
        signal(SIGPIPE, SIG_DFL);
        // The copies dup2 makes are not close-on-exec, which is why they outlive execve while the
        // originals do not.
        dup2(options.out >= 0 ? options.out : fds[1], 1);
        if (options.err >= 0) dup2(options.err, 2);
        if (options.in >= 0) dup2(options.in, 0);
        close(fds[0]);
        close(fds[1]);
        if (options.address_space != 0) {
            const rlimit limit{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // There is no PATH search, and a relative program is resolved after the chdir above.
        // execve returns only on failure, which shows as exit status 127.
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // While this copy of the write end is open, a reader of the pipe would never see its end.
    close(fds[1]);
    if (options.out >= 0) {
        close(fds[0]);
        return Child{pid, -1};
    }
    return Child{pid, fds[0]};
}

std::string drain(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // Zero is the end of the data, reached once every holder of the write end has closed it;
        // an error ends the loop as well and keeps the text so far.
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

Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                const std::string& cwd) {
    int err[2], in[2];
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return Ran{-1, "", ""};
    SpawnOptions options;
    options.cwd = cwd;
    options.err = err[1];
    options.in = in[0];
    const Child child = spawn_program(program, args, options);
    // The child has its own copies; with err[1] still open here, the errors thread would never
    // finish.
    close(err[1]);
    close(in[0]);
    // Input and error output are served beside standard output, so that
    // no pipe fills up and stalls the program.
    std::thread feeder([&] {
        std::size_t at = 0;
        while (at < input.size()) {
            const ssize_t put = write(in[1], input.data() + at, input.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        // Gives the program its end of input, also when input is empty.
        close(in[1]);
    });
    std::string err_text;
    std::thread errors([&] { err_text = drain(err[0]); });
    Ran r{};
    r.out = drain(child.out);
    feeder.join();
    errors.join();
    // err_text may be read only after the join above. A program killed by signal 9 gives status
    // 137.
    const int status = wait_for(child.pid);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = err_text;
    return r;
}

LeasedRun run_against_lease(const std::string& leased, const std::string& program,
                            const std::vector<std::string>& args) {
    LeasedRun run{false, "", false, 0, ""};
    const int fd = open(leased.c_str(), O_RDWR);
    if (fd < 0) {
        run.why = std::strerror(errno);
        return run;
    }
    // The holder is told to give its lease up by a signal (SIGIO unless set).
    signal(SIGIO, SIG_IGN);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        // Read before close, which may change errno.
        run.why = std::strerror(errno);
        close(fd);
        signal(SIGIO, SIG_DFL);
        return run;
    }
    run.leased = true;
    const Child child = spawn_program(program, args);
    // A break is under way once the lease reads as what it is to become.
    for (int waited = 0; waited < 10000 && !run.asked; waited += 5) {
        run.asked = fcntl(fd, F_GETLEASE) != F_WRLCK;
        if (!run.asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Lets the program's blocked open go on. It has to precede drain, which would otherwise wait
    // for a program that is itself waiting for the lease.
    fcntl(fd, F_SETLEASE, F_UNLCK);
    run.out = drain(child.out);
    run.status = wait_for(child.pid);
    close(fd);
    signal(SIGIO, SIG_DFL);
    return run;
}

namespace {

// An array, so that sizeof gives the length: 15 with the null, 14 written.
const char FIFO_LINE[] = "written whole\n";

}  // namespace

FifoWriter start_fifo_writer(const std::string& path) {
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0) {
        return FifoWriter{-1, path};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // Blocks until some process opens the FIFO for reading.
        const int fd = ::open(path.c_str(), O_WRONLY);
        const bool whole = fd >= 0 && ::write(fd, FIFO_LINE, sizeof FIFO_LINE - 1) == sizeof FIFO_LINE - 1;
        ::_exit(whole ? 0 : 3);
    }
    // The writer is in its open() before anything reads the FIFO.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return FifoWriter{pid, path};
}

bool fifo_writer_undisturbed(const FifoWriter& writer, std::string* why) {
    if (writer.pid <= 0) {
        *why = "no FIFO writer could be started";
        return false;
    }
    // A writer that was let in has written, or died of SIGPIPE, by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    // With WNOHANG, 0 means that the writer is still running, here waiting in its open. Any other
    // result means it has ended early.
    if (::waitpid(writer.pid, &status, WNOHANG) != 0) {
        *why = WIFSIGNALED(status) ? "the writer was killed by signal " + std::to_string(WTERMSIG(status))
                                   : "the writer was let in and ended with " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    // This open lets the writer in, and drain reads until the writer exits and its end closes.
    const int fd = ::open(writer.path.c_str(), O_RDONLY);
    const std::string line = fd >= 0 ? drain(fd) : "";
    ::waitpid(writer.pid, &status, 0);
    if (line != FIFO_LINE || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "the writer's line did not come through whole: \"" + line + "\"";
        return false;
    }
    return true;
}

}  // namespace velmo
