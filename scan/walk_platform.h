#pragma once

// What the scan needs from the system: what a path is, the names in a
// directory, writing many texts at once, and threads. One implementation
// per platform.

#include <cstddef>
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

// Readies the allocator for `jobs` threads that each make and free records
// all the time.
void platform_tune_allocator(unsigned jobs);

// Readies the calling thread to work as one of a scan's workers: threads
// that open, read and close files of their own, whose descriptors no other
// thread uses.
void platform_begin_worker();

// A thread of a scan's pool.
struct PlatformThread {
    std::uint64_t handle;  // the platform's own: a pthread_t, or the std::thread it made
};

// Room for the stacks of a pool's threads, made at once before the first
// starts. (A stack made as its thread starts waits for the lock on the
// process's memory map, which the threads already running, touching new
// memory, hold all the time: a thread took up to milliseconds to start.)
struct PlatformStacks {
    void* base;        // null: each thread's stack is made as it starts
    std::size_t size;  // of one stack, its guard page among it
    unsigned count;
};

// Makes room for `count` stacks; on failure (or where the system makes
// stacks well itself) `stacks` says to make each as its thread starts.
void platform_make_stacks(unsigned count, PlatformStacks* stacks);

// Frees the stacks, once every thread that used one has ended.
void platform_free_stacks(PlatformStacks* stacks);

// Starts `run(argument)` on a new thread, on stack `index` of `stacks`
// (when they were made). False when no thread can be started.
bool platform_start_thread(void (*run)(void*), void* argument, const PlatformStacks& stacks, unsigned index,
                           PlatformThread* thread);

// Waits for a thread that platform_start_thread started to end.
void platform_join_thread(PlatformThread thread);

// Whether a stream is a terminal that a person watches.
bool platform_is_terminal(std::FILE* stream);

// The path of `name` in the directory `dir`.
std::string platform_join(const std::string& dir, const std::string& name);

}  // namespace velmo
