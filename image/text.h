#pragma once

// Small pieces of text that several readers make: UTF-8 from code points,
// hexadecimal from bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmo {

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF; the
// caller has dealt with surrogates).
inline void append_utf8(std::uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Appends two hexadecimal digits for each of the `n` bytes, lowercase
// unless `upper`.
inline void append_hex_bytes(const std::uint8_t* bytes, std::size_t n, bool upper, std::string* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out->push_back(digits[bytes[i] >> 4]);
        out->push_back(digits[bytes[i] & 15]);
    }
}

}  // namespace velmo
