#pragma once

// The inputs of a scan as one ordered stream of paths: the command line's
// paths in their order, then the lines of --files-from; each directory
// among them walked recursively, its entries in byte order of their names.
// Only one directory listing per level of the walk is held at a time, so a
// tree of any size streams.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/status.h"

namespace velmo {

struct InputOptions {
    bool follow_links;    // follow symbolic links met in a walk (loops are detected)
    bool null_separated;  // --files-from names are separated by NUL, not newline
};

struct WalkFrame {
    std::string dir;
    std::vector<std::string> names;  // sorted
    std::size_t next;
    std::uint64_t device;
    std::uint64_t inode;
};

struct Inputs {
    InputOptions options;
    std::vector<std::string> paths;
    std::size_t next_path;
    std::FILE* list;  // --files-from, or null
    std::vector<WalkFrame> walk;
};

// One input: a file to scan, or an entry that is not scanned and why.
struct Input {
    std::string path;
    bool scan;
    int status;          // when !scan
    std::string reason;  // when !scan
};

// Takes the next input; false at the end.
bool next_input(Inputs* inputs, Input* input);

}  // namespace velmo
