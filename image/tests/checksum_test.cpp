// The PE checksum against the sum written plainly, fed whole and in pieces
// of every kind the callers use.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "image/decode/checksum.h"

using namespace velmo;

namespace {

// The checksum as the format defines it, written plainly: 16-bit words,
// the CheckSum field as zero, carries folded, the length added.
std::uint32_t plain_checksum(const std::vector<std::uint8_t>& bytes, std::uint64_t checksum_offset) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t lo = bytes[i];
        // An odd last byte is the low half of a word whose high half is zero.
        std::uint32_t hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        // Each half is tested by itself because the field may start at an odd offset: at 0xD9 the
        // word at 0xD8 loses only its high byte and the word at 0xDC only its low one.
        if (i >= checksum_offset && i < checksum_offset + 4) lo = 0;
        if (i + 1 >= checksum_offset && i + 1 < checksum_offset + 4) hi = 0;
        sum += lo | (hi << 8);
        // Adds the carry back in, so 0xFFFF + 0xFFFF = 0x1FFFE becomes 0xFFFF.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + bytes.size());
}

// Feeds the bytes in order through one state, the last piece being whatever remains. The piece
// size must not be 0, or the loop would never advance; empty input goes straight to the finish.
std::uint32_t in_pieces(const std::vector<std::uint8_t>& bytes, std::uint64_t checksum_offset, std::size_t piece) {
    ChecksumState state{0, 0, checksum_offset};
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        checksum_add(&state, bytes.data() + at, n);
    }
    return checksum_finish(state, bytes.size());
}

TEST(Checksum, AgreesWithThePlainSumWhereOthersGoWrong) {
    struct Shape {
        const char* name;
        std::size_t size;
        std::uint64_t checksum_offset;
        std::uint8_t fill;  // every byte, where the carries matter most: 0xFF
    };
    const Shape shapes[] = {
        {"even size", 0x2000, 0x80 + 24 + 64, 0},
        {"odd size: the last byte stands alone", 0x2001, 0x80 + 24 + 64, 0},
        {"CheckSum at an offset not a multiple of 4", 0x2000, 0x82 + 24 + 64, 0},
        {"CheckSum at an odd offset", 0x1233, 0x81 + 24 + 64, 0},
        {"cut inside the CheckSum field", 0x80 + 24 + 66, 0x80 + 24 + 64, 0},
        {"CheckSum past the end", 0x80, 0x80 + 24 + 64, 0},
        {"all ones: carries in every word", 0x30001, 0x80 + 24 + 64, 0xFF},
        {"more words than a lane holds before it is emptied", (1 << 20) * 3 + 7, 0x80 + 24 + 64, 0xFF},
        {"empty", 0, 0x80 + 24 + 64, 0},
    };
    for (const Shape& shape : shapes) {
        std::vector<std::uint8_t> bytes(shape.size, shape.fill);
        if (shape.fill == 0) {
            // A step of 7 is odd, so the values written fall on low and high halves of words in
            // turn, and swapped halves would change the sum.
            for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<std::uint8_t>(i * 31 + 5);
        }
        const std::uint32_t want = plain_checksum(bytes, shape.checksum_offset);
        // The first size feeds everything in one call. The others are even, so only the last piece
        // can have an odd length; pieces of 2 split the CheckSum field between calls.
        for (const std::size_t piece : {bytes.size() + 1, std::size_t{2}, std::size_t{4096}, std::size_t{1} << 20}) {
            EXPECT_EQ(in_pieces(bytes, shape.checksum_offset, piece), want) << shape.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
