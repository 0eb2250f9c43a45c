#include "image/byte_reader.h"

#include <bit>
#include <cstring>

namespace velmo {

namespace {

// True when [offset, offset + width) lies inside a window of `size` bytes,
// written so that no addition can wrap.
bool in_bounds(std::size_t size, std::uint64_t offset, std::uint64_t width) {
    return offset <= size && width <= size - offset;
}

}  // namespace

bool read_le(ByteView view, std::uint64_t offset, unsigned width, std::uint64_t* out) {
    if (view.data == nullptr || width == 0 || width > 8 || !in_bounds(view.size, offset, width)) {
        return false;
    }
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The file's byte order is the machine's: the bytes are the value.
        std::memcpy(&value, view.data + offset, width);
    } else {
        for (unsigned i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(view.data[offset + i]) << (8 * i);
        }
    }
    *out = value;
    return true;
}

std::uint64_t read_le_zero_filled(ByteView view, std::uint64_t offset, unsigned width) {
    if (width > 8) {
        return 0;
    }
    std::uint64_t value = 0;
    if (read_le(view, offset, width, &value)) {
        return value;  // the whole field is inside the view, as nearly always
    }
    for (unsigned i = 0; i < width; ++i) {
        std::uint64_t byte = 0;
        // Offsets near the top of the 64-bit range cannot wrap: once offset + i
        // would overflow, every later byte is past the end anyway.
        if (offset <= UINT64_MAX - i && read_le(view, offset + i, 1, &byte)) {
            value |= byte << (8 * i);
        }
    }
    return value;
}

}  // namespace velmo
