#pragma once

#include <cstdint>

namespace velmo {

// What the system says of an open file's content at one moment: its size
// and when it was last written and changed, in the system's own units. Two
// stamps of one file that differ mean that it was written in between (as
// finely as the file system keeps its times).
struct FileStamp {
    std::uint64_t size;
    std::uint64_t written;
    std::uint64_t changed;
};

inline bool same_stamp(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.written == b.written && a.changed == b.changed;
}

// How many times in all a file that keeps changing while it is read is
// read before it is given up as changing.
constexpr int CHANGED_FILE_READS = 4;

}  // namespace velmo
