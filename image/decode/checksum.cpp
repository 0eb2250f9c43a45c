#include "checksum.h"

#include <bit>
#include <cstring>

namespace velmo {

void checksum_add(ChecksumState* st, const std::uint8_t* bytes, std::size_t length) {
    // Words in lanes of a 64-bit sum, four at a time; each lane has room
    // for 2^16 words before it spills into the next, so the lanes are
    // emptied into the total long before.
    std::uint64_t lanes_even = 0;
    std::uint64_t lanes_odd = 0;
    std::size_t i = 0;
    std::uint64_t pending = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&x, bytes + i, 8);
        } else {
            for (int k = 0; k < 8; ++k) x |= std::uint64_t{bytes[i + k]} << (8 * k);
        }
        lanes_even += x & 0x0000FFFF0000FFFFull;
        lanes_odd += (x >> 16) & 0x0000FFFF0000FFFFull;
        if (++pending == 32768) {
            st->sum += (lanes_even & 0xFFFFFFFF) + (lanes_even >> 32) + (lanes_odd & 0xFFFFFFFF) + (lanes_odd >> 32);
            lanes_even = lanes_odd = 0;
            pending = 0;
        }
    }
    st->sum += (lanes_even & 0xFFFFFFFF) + (lanes_even >> 32) + (lanes_odd & 0xFFFFFFFF) + (lanes_odd >> 32);
    for (; i < length; ++i) {
        st->sum += ((st->at + i) % 2 == 0) ? bytes[i] : std::uint64_t{bytes[i]} << 8;
    }
    // The CheckSum field counts as zero: take back what its bytes added.
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::uint64_t pos = st->checksum_offset + k;
        if (pos >= st->at && pos < st->at + length) {
            const std::uint64_t b = bytes[pos - st->at];
            st->sum -= pos % 2 == 0 ? b : b << 8;
        }
    }
    st->at += length;
}

std::uint32_t checksum_finish(const ChecksumState& st, std::uint64_t file_size) {
    std::uint64_t sum = st.sum;
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added as a 32-bit number, as the loader does.
    return static_cast<std::uint32_t>(sum + file_size);
}

}  // namespace velmo
