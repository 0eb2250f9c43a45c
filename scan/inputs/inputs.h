#pragma once

// The inputs of a scan as one ordered stream of paths: the command line's
// paths in their order, then the lines of --files-from; each directory
// among them walked recursively, its entries in byte order of their names.
// Only one directory listing per level of the walk is held at a time, so a
// tree of any size streams.

#include <cstdint>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "image/format/status.h"
#include "scan/run/scan_platform.h"

namespace velmo {

struct InputOptions {
    bool follow_links;    // follow symbolic links met in a walk (loops are detected)
    bool null_separated;  // --files-from names are separated by NUL, not newline
};

struct WalkFrame {
    std::string prefix;  // what comes before an entry's name in its path: the directory and a separator
    std::vector<DirectoryEntry> entries;  // sorted by name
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
    std::string name;  // the list's name being read
    // A walk begun by start_walk_in_place is under way: next_input gives
    // its entries and then returns false once, rather than going on to the
    // inputs after it.
    bool in_place = false;
    // The directory named (on the command line or in the list) whose walk
    // is under way, and whether it has given no input yet: one that gives
    // none at all gets a record of its own, so that every name is
    // accounted for.
    std::string walk_root;
    bool walk_root_empty = false;
    // Set to a signal's number when the scan is to stop (ScanOptions::stop):
    // a read of the list that a signal interrupts then ends the list.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Why the list stopped early: the error of a read of it that failed
    // (an errno value), or 0.
    int list_error = 0;
};

// One input: a file to scan, or an entry that is not scanned and why.
struct Input {
    std::string path;
    bool scan;
    int status;          // when !scan
    std::string reason;  // when !scan
    // A name of --files-from, which is not looked at before it is opened
    // (so that the thread that reads the list does no more than read it):
    // when opening it finds a directory, start_walk walks it in its place.
    bool may_be_directory;
    // An entry met in a directory walk, not a name given (--images-only
    // leaves out those that are not PE files).
    bool walked;
    // A symbolic link of the walk that is not followed (when !scan): any,
    // without --follow; with it, one back to a directory above it or to
    // nothing. --images-only counts it as skipped.
    bool unfollowed_link;
};

// Takes the next input; false at the end (and at a read of the list that
// failed: `list_error` then says why). `input`'s strings keep their memory
// from one input to the next. A listed name longer than any path the
// platform allows gives an input that is not scanned, and never more
// memory than that longest path; so does a name (listed, or a path) with
// a NUL in it.
bool next_input(Inputs* inputs, Input* input);

// How many names the list file at `path` holds, read as --files-from reads
// it; false when it cannot be read.
bool count_listed_names(const std::string& path, bool null_separated, std::uint64_t* count);

// Begins the walk of the directory at `path`, so that its entries are the
// next inputs. False when it is not one any more, or cannot be listed:
// `instead` is then the input to take in its place (the file to scan, or
// the record of why the directory cannot be walked).
bool start_walk(Inputs* inputs, const std::string& path, Input* instead);

// The same for a name of --files-from that turned out to be a directory
// after the inputs after it were taken: its entries are the next inputs,
// and their end is told apart (see Inputs::in_place), so that they can be
// put in its place. The walk must be empty.
bool start_walk_in_place(Inputs* inputs, const std::string& path, Input* instead);

}  // namespace velmo
