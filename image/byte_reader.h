#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo {

// A read-only window on bytes that someone else owns. `data` is null for
// "no bytes at all".
struct ByteView {
    const std::uint8_t* data;
    std::size_t size;
};

// Reads `width` (1 to 8) bytes at `offset` as a little-endian unsigned value.
// Fails, leaving `out` untouched, when any of those bytes lies outside `view`.
bool read_le(ByteView view, std::uint64_t offset, unsigned width, std::uint64_t* out);

// Same assembly, but bytes past the end of `view` read as zero, the way a
// loader's zero-filled page would show them. Used for header fields of a file
// that ends inside its optional header.
std::uint64_t read_le_zero_filled(ByteView view, std::uint64_t offset, unsigned width);

}  // namespace velmo
