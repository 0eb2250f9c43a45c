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
    int out;  // read end of its standard output
};

struct SpawnOptions {
    std::uint64_t address_space = 0;  // a limit (ulimit -v) in bytes, 0 for none
    std::string cwd;                  // "" keeps this process's
    int err = -1;                     // where its standard error goes; -1 keeps this process's
    int in = -1;                      // its standard input; -1 keeps this process's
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

// A write lease on a file, as a file server takes one for its clients'
// oplocks: another process that opens the file is held until the holder
// lets it go.
struct Lease {
    int fd;
};

// Takes a lease on the file at `path`; false, with the reason in `why`,
// where this system gives none.
bool take_lease(const std::string& path, Lease* lease, std::string* why);

// Waits up to ten seconds for another process to ask for the file: true
// once one has.
bool lease_asked_for(const Lease& lease);

// Lets the file go and closes it; false when the lease cannot be given up.
bool give_up_lease(Lease* lease);

}  // namespace velmo
