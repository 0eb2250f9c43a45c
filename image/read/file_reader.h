#pragma once

// How the decoders of the parts beyond the headers (imports, exports, ...)
// get the file's bytes: a function of the caller's that reads a range of
// the file, through the header window or from a file held in memory, and
// gives a view that stays good while the decoders read that file (until
// the caller reads its next file).

#include <cstdint>
#include <string>

#include "byte_reader.h"

namespace velmo {

struct FileReader {
    void* context;
    // Exactly `size` bytes at `offset`, or false and why not.
    bool (*read)(void* context, std::uint64_t offset, std::uint64_t size, ByteView* bytes, std::string* why);
};

inline bool read_bytes(const FileReader& reader, std::uint64_t offset, std::uint64_t size, ByteView* bytes,
                       std::string* why) {
    return reader.read(reader.context, offset, size, bytes, why);
}

}  // namespace velmo
