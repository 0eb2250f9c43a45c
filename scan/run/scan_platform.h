#pragma once

// What the scan needs from the system: what a path is, the names in a
// directory, writing many texts at once, the pool's threads, whether a
// stream is a terminal, and how paths are joined. One implementation per
// platform.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/format/status.h"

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

// A name in a directory, and whether the listing itself says that it is a
// regular file (not a link, not a directory), which saves looking at it.
struct DirectoryEntry {
    std::string name;
    bool regular_file;
};

// The entries of the directory at `path`, without "." and "..", in no
// order. On failure returns a status and sets `problem`.
int platform_list_directory(const std::string& path, std::vector<DirectoryEntry>* entries, FileProblem* problem);

// A text to write: bytes that their owner keeps until they are written.
struct TextPiece {
    const char* data;
    std::size_t size;
};

// Writes `count` texts to `out` in order, after what its buffer holds, in
// as few system calls as the system allows and without copying them; false
// when they cannot all be written.
bool platform_write_texts(std::FILE* out, const TextPiece* texts, std::size_t count);

// The same through the stream itself, one text after the other: what either
// platform does where it has no better way.
inline bool write_texts_through(std::FILE* out, const TextPiece* texts, std::size_t count) {
    bool written = true;
    for (std::size_t i = 0; i < count; ++i) {
        written = std::fwrite(texts[i].data, 1, texts[i].size, out) == texts[i].size && written;
    }
    return written;
}

// The worker threads of a scan's pool, each of which opens, reads and closes
// files of its own and hands no descriptor to another thread. Where the
// platform allows, the stacks are made at once before the first thread
// starts, a few threads each start a share of the others, and each worker
// has a descriptor table of its own (see the performance notes).
struct WorkerThreads {
    void* state = nullptr;  // the platform's own; null while none was started
};

// Starts up to `count` threads that each run `run(argument)`; false when
// not even one could be started (then there is nothing to join).
bool platform_start_workers(unsigned count, void (*run)(void*), void* argument, WorkerThreads* threads);

// Waits for every thread that platform_start_workers started and frees what
// it made for them; nothing to do when none was started.
void platform_join_workers(WorkerThreads* threads);

// The longest path the platform takes, in bytes: a name of --files-from
// that is longer names no file.
std::size_t platform_longest_path();

// How many processors this process may run on (its affinity where the
// system keeps one, and on Linux its cgroups' CPU quotas), at least 1.
unsigned platform_usable_processors();

// The processors that a CPU quota of `quota` microseconds in every
// `period` allows, rounded up; 0 when it sets no limit (a quota below 0,
// as cgroup v1's -1, or a period of 0).
unsigned processors_of_quota(long long quota, long long period);

// The processors that the text of a cgroup v2 cpu.max file allows ("200000
// 100000"; "max 100000" sets no limit), or 0 for no limit or a text that
// says nothing readable.
unsigned processors_of_cpu_max(const std::string& text);

// Has `handler` called on SIGINT and SIGTERM (a signal ignored from the
// start stays ignored). On POSIX systems a blocking read is then
// interrupted by them rather than resumed, and worker threads never take
// them, so that the thread that reads the inputs sees them.
void platform_on_stop_signals(void (*handler)(int));

// Whether a stream is a terminal that a person watches.
bool platform_is_terminal(std::FILE* stream);

// Whether a stream reads a file on disk, which never waits for a writer
// (a pipe or a terminal may).
bool platform_is_disk_file(std::FILE* stream);

// The width of the terminal that `stream` writes to, in columns; 0 when it
// cannot be learned.
std::size_t platform_terminal_columns(std::FILE* stream);

// The path of `name` in the directory `dir`.
std::string platform_join(const std::string& dir, const std::string& name);

// The current directory in UTF-8, its parts parted by '/'; false when it
// cannot be learned (removed, or too long).
bool platform_current_directory(std::string* path);

}  // namespace velmo
