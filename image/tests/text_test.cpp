// The small text helpers that every reader and form shares.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "image/format/text.h"

using namespace velmo;

namespace {

TEST(Text, TimeStampsInIso8601Utc) {
    // 0x7FFFFFFF and 0x80000000 are one second apart and must stay so, which a signed 32-bit stamp
    // would break. 2000 is a leap year although it is a century, since 400 divides it.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},           {0x6553F100, "2023-11-14T22:13:20Z"},
        {951782400, "2000-02-29T00:00:00Z"},   {0x7FFFFFFF, "2038-01-19T03:14:07Z"},
        {0x80000000, "2038-01-19T03:14:08Z"},  {0xFFFFFFFF, "2106-02-07T06:28:15Z"},
    };
    for (const auto& [stamp, text] : cases) EXPECT_EQ(iso8601_utc(stamp), text);
}

TEST(Text, HexadecimalOfNumbersAndBytes) {
    const std::pair<std::uint64_t, const char*> numbers[] = {
        {0, "0x0"}, {0x1f, "0x1f"}, {0xABCDEF, "0xabcdef"}, {~std::uint64_t{0}, "0xffffffffffffffff"}};
    for (const auto& [v, text] : numbers) {
        EXPECT_EQ(hex_text(v), text);
        // The text already in the string must survive the append.
        std::string appended = "=";
        append_hex(v, &appended);
        EXPECT_EQ(appended, std::string("=") + text);
    }
    std::string digits;
    // The count is a minimum: 0xA is padded to "000a", 0x12345 keeps its five digits although two
    // are asked for, and 0 still gives one digit.
    append_hex_digits(0xA, 4, &digits);
    append_hex_digits(0x12345, 2, &digits);
    append_hex_digits(0, 1, &digits);
    EXPECT_EQ(digits, "000a123450");
    const std::uint8_t bytes[] = {0x00, 0x9F, 0xA0, 0xFF};
    std::string lower, upper;
    append_hex_bytes(bytes, sizeof bytes, false, &lower);
    append_hex_bytes(bytes, sizeof bytes, true, &upper);
    EXPECT_EQ(lower, "009fa0ff");
    EXPECT_EQ(upper, "009FA0FF");
}

TEST(Text, LowercaseAndPathsAndLists) {
    // Eight bytes at once and the rest one by one; bytes past 0x7F and the
    // neighbours of 'A' and 'Z' stay as they are.
    EXPECT_EQ(lower_ascii("@AZ[`az{KERNEL32.DLL\xC1\xDA"), "@az[`az{kernel32.dll\xC1\xDA");
    // Exactly one eight-byte word, with no rest. 0xC1 is 'A' (0x41) with the top bit set, so
    // ignoring that bit would change it.
    const std::string high = "\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1";
    EXPECT_EQ(lower_ascii(high), high);
    // Both kinds of slash separate parts, and the last of either counts.
    EXPECT_EQ(last_path_part("C:\\build\\out/app.pdb"), "app.pdb");
    EXPECT_EQ(last_path_part("app.pdb"), "app.pdb");
    EXPECT_EQ(last_path_part("dir/"), "");
    // Empty items are dropped, between commas as well as after the last one.
    EXPECT_EQ(split_list("aslr,,nx,"), (std::vector<std::string>{"aslr", "nx"}));
    EXPECT_EQ(split_list(""), std::vector<std::string>{});
}

}  // namespace
