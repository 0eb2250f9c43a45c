#pragma once

// Runs programs under test as processes (POSIX only): standard output, and
// standard error when asked, on pipes; TZ=UTC; SIGPIPE at its default.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmo {

struct Child {
    pid_t pid;
    int out;  // read end of its standard output, or -1 when it was given one
};

struct SpawnOptions {
    std::uint64_t address_space = 0;  // a limit (ulimit -v) in bytes, 0 for none
    std::string cwd;                  // "" keeps this process's
    int err = -1;                     // where its standard error goes; -1 keeps this process's
    int in = -1;                      // its standard input; -1 keeps this process's
    int out = -1;                     // its standard output; -1 for a pipe (Child::out)
};

Child spawn_program(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options = {});

// Reads a descriptor to its end and closes it.
std::string drain(int fd);

// The raw wait status.
int wait_for(pid_t pid);

struct Ran {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program to its end with `input` on its standard input.
Ran run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                const std::string& cwd = "");

// A run of a program that opens a file which this process holds a write
// lease on, as a file server holds one for its clients' oplocks: the
// program's open of it waits until the holder lets it go.
struct LeasedRun {
    bool leased;      // false: this system gives no lease (`why` says why), nothing was run
    std::string why;
    bool asked;       // the program asked for the file within ten seconds
    int status;       // the raw wait status
    std::string out;  // its standard output
};

// Runs `program` with `args` while holding a lease on `leased`, and gives
// the lease up once the program asks for the file (or after ten seconds).
LeasedRun run_against_lease(const std::string& leased, const std::string& program,
                            const std::vector<std::string>& args);

// A process that writes a line into the FIFO at `path` (made anew), and
// waits to be let in as writers do: until a reader opens the FIFO.
struct FifoWriter {
    pid_t pid;
    std::string path;
};
FifoWriter start_fifo_writer(const std::string& path);

// Whether the writer is still waiting, untouched, and then, once this
// process opens the FIFO, writes its whole line and ends well: what it does
// when no other process ever opened the FIFO meanwhile. Ends the writer
// either way; `why` says what went wrong.
bool fifo_writer_undisturbed(const FifoWriter& writer, std::string* why);

}  // namespace velmo
