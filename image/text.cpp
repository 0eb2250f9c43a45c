/*
 * Lowers ASCII letters eight bytes at a time, then the last 0 to 7 bytes singly.
 */
#include "image/text.h"

#include <cstring>

namespace velmo {

std::string lower_ascii(std::string s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x = 0;
        // Copying avoids an unaligned 64-bit access.
        std::memcpy(&x, s.data() + i, 8);
        x = lower_ascii_word(x);
        std::memcpy(s.data() + i, &x, 8);
    }
    for (; i < s.size(); ++i) s[i] = lower_ascii_char(s[i]);
    return s;
}

}  // namespace velmo
