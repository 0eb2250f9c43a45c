#pragma once

// What the directory walk needs from the system: what a path is, and the
// names in a directory. One implementation per platform.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/status.h"

namespace velmo {

enum EntryKind : unsigned char {
    ENTRY_FILE,
    ENTRY_DIRECTORY,
    ENTRY_LINK,   // a symbolic link (or Windows reparse point), not followed
    ENTRY_OTHER,  // FIFO, socket, device: `problem` says which
    ENTRY_NONE,   // cannot be looked at: `problem` says why
};

struct EntryInfo {
    EntryKind kind;
    FileProblem problem;
    // Together they name a directory, so that a walk that follows links
    // knows when it comes back to one of its own ancestors.
    std::uint64_t device;
    std::uint64_t inode;
};

// Looks at `path`, through a symbolic link when `follow_links`.
EntryInfo platform_entry_info(const std::string& path, bool follow_links);

// The names in the directory at `path`, without "." and "..", in no order.
// On failure returns a status and sets `problem`.
int platform_list_directory(const std::string& path, std::vector<std::string>* names, FileProblem* problem);

// Whether a stream is a terminal that a person watches.
bool platform_is_terminal(std::FILE* stream);

// The path of `name` in the directory `dir`.
std::string platform_join(const std::string& dir, const std::string& name);

}  // namespace velmo
