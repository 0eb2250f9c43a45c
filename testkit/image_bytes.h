#pragma once

// The one little-endian writer of the test image builder's files.

#include <cstdint>
#include <vector>

namespace velmo {

// Writes `value`'s low `width` bytes at `offset` of `out`, little-endian,
// growing `out` with zeros to hold them.
inline void put(std::vector<std::uint8_t>* out, std::uint64_t offset, std::uint64_t value, unsigned width) {
    if (out->size() < offset + width) {
        out->resize(static_cast<std::size_t>(offset + width), 0);
    }
    for (unsigned i = 0; i < width; ++i) {
        (*out)[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace velmo
