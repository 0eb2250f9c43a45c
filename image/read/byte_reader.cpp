#include "byte_reader.h"

namespace velmo {

std::uint64_t read_le_cut_short(ByteView view, std::uint64_t offset, unsigned width) {
    if (width > 8) {
        return 0;
    }
    std::uint64_t value = 0;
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
