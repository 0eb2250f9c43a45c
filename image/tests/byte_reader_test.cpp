/*
 * Checks the little-endian readers on nine bytes that count up from 1, so each expected value
 * shows which offsets it was built from. The strict reader must refuse a range that is not wholly
 * inside the view, while the zero-filling one must still give a value.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "image/read/byte_reader.h"

using namespace velmo;

namespace {

const std::uint8_t BYTES[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
const ByteView VIEW{BYTES, sizeof BYTES};

TEST(ReadLe, AssemblesLittleEndianValuesOfEveryWidth) {
    struct Case {
        std::uint64_t offset;
        unsigned width;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 1, 0x01}, {0, 2, 0x0201}, {1, 4, 0x05040302}, {0, 8, 0x0807060504030201}, {1, 8, 0x0908070605040302},
        {8, 1, 0x09},
    };
    for (const Case& c : cases) {
        std::uint64_t value = 0;
        ASSERT_TRUE(read_le(VIEW, c.offset, c.width, &value)) << c.offset << "/" << c.width;
        EXPECT_EQ(value, c.expected) << c.offset << "/" << c.width;
    }
}

TEST(ReadLe, RefusesAnyByteOutsideAndLeavesTheOutputAlone) {
    struct Case {
        std::uint64_t offset;
        unsigned width;
    };
    // At UINT64_MAX - 3 with width 8 the end wraps round to 4, which a plain offset + width
    // comparison would accept. Widths 0 and 9 are refused even though their bytes lie inside the
    // view.
    const Case cases[] = {
        {9, 1}, {8, 2}, {2, 8}, {UINT64_MAX, 1}, {UINT64_MAX - 3, 8}, {0, 0}, {0, 9},
    };
    for (const Case& c : cases) {
        std::uint64_t value = 0xDEAD;
        EXPECT_FALSE(read_le(VIEW, c.offset, c.width, &value)) << c.offset << "/" << c.width;
        EXPECT_EQ(value, 0xDEADu);
    }
    std::uint64_t value = 0xDEAD;
    EXPECT_FALSE(read_le(ByteView{nullptr, 0}, 0, 1, &value));
    EXPECT_EQ(value, 0xDEADu);
}

TEST(ReadLeZeroFilled, BytesPastTheEndReadAsZero) {
    // Offsets 6 to 8 give 07 08 09 and offset 9 counts as zero in the top byte.
    EXPECT_EQ(read_le_zero_filled(VIEW, 6, 4), 0x090807u);
    EXPECT_EQ(read_le_zero_filled(VIEW, 9, 4), 0u);
    EXPECT_EQ(read_le_zero_filled(VIEW, UINT64_MAX - 1, 8), 0u);
    EXPECT_EQ(read_le_zero_filled(ByteView{nullptr, 0}, 0, 8), 0u);
    EXPECT_EQ(read_le_zero_filled(VIEW, 0, 2), 0x0201u);
}

}  // namespace
