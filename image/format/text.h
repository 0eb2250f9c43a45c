#pragma once

// Small pieces of text that every reader and form makes: UTF-8 from code
// points, hexadecimal (the one writer of it), ASCII in lowercase, the last
// part of a path.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The hexadecimal digit of `v` (0 to 15), lowercase unless `upper`.
inline char hex_digit(unsigned v, bool upper = false) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}

// Writes two hexadecimal digits for each of the `n` bytes at `to`,
// lowercase unless `upper`.
inline void put_hex_bytes(const std::uint8_t* bytes, std::size_t n, bool upper, char* to) {
    for (std::size_t i = 0; i < n; ++i) {
        to[2 * i] = hex_digit(bytes[i] >> 4, upper);
        to[2 * i + 1] = hex_digit(bytes[i], upper);
    }
}

// The same for one byte.
inline void put_hex_byte(unsigned char byte, bool upper, char* to) { put_hex_bytes(&byte, 1, upper, to); }

// The same appended to `out`.
inline void append_hex_bytes(const std::uint8_t* bytes, std::size_t n, bool upper, std::string* out) {
    const std::size_t at = out->size();
    out->resize(at + 2 * n);
    put_hex_bytes(bytes, n, upper, out->data() + at);
}

// `v` in lowercase hexadecimal without a prefix, at least `digits` digits.
inline void append_hex_digits(std::uint64_t v, int digits, std::string* out) {
    char text[16];
    int n = 0;
    do {
        text[n++] = hex_digit(static_cast<unsigned>(v & 15));
        v >>= 4;
    } while (v != 0);
    while (n < digits) text[n++] = '0';
    while (n > 0) out->push_back(text[--n]);
}

// A value as people read it in reasons and the text form, "0x1f", in
// `text`, whose length it returns (no allocation).
inline std::size_t hex_chars(std::uint64_t value, char (&text)[2 + 16]) {
    text[0] = '0';
    text[1] = 'x';
    return static_cast<std::size_t>(std::to_chars(text + 2, text + sizeof text, value, 16).ptr - text);
}

// The same as a string, and appended to `out`.
inline std::string hex_text(std::uint64_t value) {
    char text[2 + 16];
    return std::string(text, hex_chars(value, text));
}
inline void append_hex(std::uint64_t value, std::string* out) {
    char text[2 + 16];
    out->append(text, hex_chars(value, text));
}

// The text with its ASCII letters in lowercase.
std::string lower_ascii(std::string text);

// One byte so.
inline char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same for eight bytes at once: in each byte below 0x80, 0x20 is set
// when it lies in 'A'..'Z' (the imphash lowers every imported name).
inline std::uint64_t lower_ascii_word(std::uint64_t x) {
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    const std::uint64_t low7 = x & (0x7F * ONES);
    const std::uint64_t from_a = low7 + (0x80 - 'A') * ONES;  // top bit: >= 'A'
    const std::uint64_t past_z = low7 + (0x7F - 'Z') * ONES;  // top bit: > 'Z'
    const std::uint64_t upper = (from_a ^ past_z) & ~x & (0x80 * ONES);
    return x | upper >> 2;
}

// The last part of a path, after its last '/' or '\\'.
inline std::string last_path_part(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The names of a comma-separated list ("aslr,nx"), without empty ones.
std::vector<std::string> split_list(const std::string& list);

// The TimeDateStamp as ISO 8601 UTC: "2023-11-14T22:13:20Z", for every
// 32-bit value (2038 and after too).
std::string iso8601_utc(std::uint32_t stamp);
// The same into a buffer, with its NUL.
inline constexpr std::size_t ISO8601_UTC_SIZE = 21;
void iso8601_utc(std::uint32_t stamp, char text[ISO8601_UTC_SIZE]);

}  // namespace velmo
