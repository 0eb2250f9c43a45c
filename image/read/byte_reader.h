#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmo {

// A read-only window on bytes that someone else owns. `data` is null for
// "no bytes at all".
struct ByteView {
    const std::uint8_t* data;
    std::size_t size;
};

// The bytes of `view` from `offset` on; no bytes when `offset` is at or
// past its end. The one place where a view is cut, so that no pointer past
// the end is ever formed.
inline ByteView view_from(ByteView view, std::uint64_t offset) {
    if (view.data == nullptr || offset >= view.size) {
        return ByteView{nullptr, 0};
    }
    const std::size_t at = static_cast<std::size_t>(offset);
    return ByteView{view.data + at, view.size - at};
}

// Reads `width` (1 to 8) bytes at `offset` as a little-endian unsigned value.
// Fails, leaving `out` untouched, when any of those bytes lies outside `view`.
// Inline: every header field of every file comes through here.
inline bool read_le(ByteView view, std::uint64_t offset, unsigned width, std::uint64_t* out) {
    // [offset, offset + width) inside the view, written so that no addition
    // can wrap.
    if (view.data == nullptr || width == 0 || width > 8 || offset > view.size || width > view.size - offset) {
        return false;
    }
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The file's byte order is the machine's: the bytes are the value.
        // A copy of a constant size is a single load.
        const std::uint8_t* at = view.data + offset;
        switch (width) {
            case 1: value = *at; break;
            case 2: { std::uint16_t v; std::memcpy(&v, at, 2); value = v; break; }
            case 4: { std::uint32_t v; std::memcpy(&v, at, 4); value = v; break; }
            case 8: std::memcpy(&value, at, 8); break;
            default: std::memcpy(&value, at, width); break;
        }
    } else {
        for (unsigned i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(view.data[offset + i]) << (8 * i);
        }
    }
    *out = value;
    return true;
}

// The field, or 0 unless all of it lies in `view`: for structures whose
// every field is checked against its bounds before it counts.
inline std::uint64_t read_le_or_zero(ByteView view, std::uint64_t offset, unsigned width) {
    std::uint64_t value = 0;
    return read_le(view, offset, width, &value) ? value : 0;
}

// The bytes of a field that reaches past the end of `view`, those past it
// as zero.
std::uint64_t read_le_cut_short(ByteView view, std::uint64_t offset, unsigned width);

// Same assembly, but bytes past the end of `view` read as zero, the way a
// loader's zero-filled page would show them. Used for header fields of a file
// that ends inside its optional header.
inline std::uint64_t read_le_zero_filled(ByteView view, std::uint64_t offset, unsigned width) {
    std::uint64_t value = 0;
    if (read_le(view, offset, width, &value)) {
        return value;  // the whole field is inside the view, as nearly always
    }
    return read_le_cut_short(view, offset, width);
}

}  // namespace velmo
