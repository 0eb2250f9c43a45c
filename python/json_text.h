#pragma once

// What both readers of velmo-scan's JSON lines (the record objects and the
// frame's columns) take from the text alike.

#include <cstdint>

namespace velmo_python {

// Deeper than any record velmo-scan writes (its nesting is fixed by the schema).
inline constexpr int MAX_JSON_DEPTH = 32;

// The four hexadecimal digits of a \uXXXX escape at `p`, or false.
inline bool hex4(const char* p, const char* end, std::uint32_t* out) {
    if (end - p < 4) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
    }
    *out = v;
    return true;
}

}  // namespace velmo_python
