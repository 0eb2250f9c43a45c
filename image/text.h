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

// Writes two hexadecimal digits for each of the `n` bytes at `to`,
// lowercase unless `upper`.
inline void put_hex_bytes(const std::uint8_t* bytes, std::size_t n, bool upper, char* to) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        to[2 * i] = digits[bytes[i] >> 4];
        to[2 * i + 1] = digits[bytes[i] & 15];
    }
}

// The same appended to `out`.
inline void append_hex_bytes(const std::uint8_t* bytes, std::size_t n, bool upper, std::string* out) {
    const std::size_t at = out->size();
    out->resize(at + 2 * n);
    put_hex_bytes(bytes, n, upper, out->data() + at);
}

}  // namespace velmo
