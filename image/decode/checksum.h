#pragma once

// The PE checksum of a file of `file_size` bytes whose CheckSum field lies
// at `checksum_offset`: the 16-bit one's-complement sum of its words with
// carries folded, the CheckSum field left out, plus the file's length.
// Fed in pieces of even length (but the last), in file order.

#include <cstddef>
#include <cstdint>

namespace velmo {

struct ChecksumState {
    std::uint64_t sum;
    std::uint64_t at;  // file offset of the next byte
    std::uint64_t checksum_offset;
};
void checksum_add(ChecksumState* state, const std::uint8_t* bytes, std::size_t length);
std::uint32_t checksum_finish(const ChecksumState& state, std::uint64_t file_size);

}  // namespace velmo
