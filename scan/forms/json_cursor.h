#pragma once

// What the JSON writers share (form_json.cpp, the record and its headers;
// form_json_parts.cpp, the parts beyond them): the cursor they write
// with, the keys made from the field lists, and the small writers. For
// those two files only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "scan/forms/form_parts.h"
#include "scan/forms/formats.h"

namespace velmo::forms {

template <std::size_t N>
constexpr std::array<JsonKey, N> json_keys_of(const FieldInfo (&table)[N]) {
    std::array<JsonKey, N> keys{};
    for (std::size_t i = 0; i < N; ++i) keys[i] = json_key_of(table[i].name);
    return keys;
}

template <std::size_t N>
constexpr bool keys_fit(const std::array<JsonKey, N>& keys) {
    for (const JsonKey& k : keys) {
        if (k.size == 0 || k.size > KEY_COPY) return false;
    }
    return true;
}

// The writers below run for every field of every record: the small ones
// are kept inline, and what is rare out of their way.
#if defined(__GNUC__)
#define VELMO_RARE __attribute__((noinline, cold))
#define VELMO_INLINE inline __attribute__((always_inline))
#else
#define VELMO_RARE
#define VELMO_INLINE inline
#endif

// Writes into a buffer made beforehand, sized from an estimate of the
// record (json_size_estimate). Every write makes sure of its room first:
// when the estimate falls short, what was written moves into a larger
// buffer (`grow`), so the estimate decides only how often that happens,
// never whether a write stays inside the buffer. A cursor over a fixed
// buffer (no `grow`) that runs short writes no more and says so in
// `short_of_room`.
struct Cursor {
    char* base;
    char* p;
    char* end;
    JsonBuffer* grow = nullptr;
    JsonFlagsWritten* flags = nullptr;  // a JsonBuffer's (JSON records only)
    bool short_of_room = false;

    // Room for `n` more bytes at `p`; false when there is none to be had.
    // The check is all that the writes inline; making room is rare.
    bool ensure(std::size_t n) {
        if (static_cast<std::size_t>(end - p) >= n) [[likely]] return true;
        return make_room(n);
    }
    VELMO_RARE bool make_room(std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(p - base);
        if (grow == nullptr || n > SIZE_MAX / 2 - used) {
            short_of_room = true;
            end = p;  // nothing more fits
            return false;
        }
        const std::size_t size = std::max(2 * grow->size, used + n);
        std::unique_ptr<char[]> larger(new char[size]);
        std::memcpy(larger.get(), base, used);
        grow->bytes = std::move(larger);
        grow->size = size;
        ++grow->times_grown;
        base = grow->bytes.get();
        p = base + used;
        end = base + size;
        return true;
    }
    void put(char c) {
        if (ensure(1)) *p++ = c;
    }
    void put(const char* s, std::size_t n) {
        if (!ensure(n)) return;
        std::memcpy(p, s, n);
        p += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    // A text of the program's own, its length known when it is built.
    template <std::size_t N>
    void lit(const char (&s)[N]) {
        put(s, N - 1);
    }
    // A key made beforehand, without its comma when it is the first.
    void key(const JsonKey& k, bool* first) {
        const std::size_t skip = *first ? 1 : 0;
        *first = false;
        if (!ensure(KEY_COPY)) return;
        std::memcpy(p, k.text + skip, KEY_COPY);
        p += k.size - skip;
    }
};


// Whether any of the eight bytes of `w` must be escaped in a JSON string:
// a control character, '"' or '\\'. (Bytes of 0x80 and up pass.)
VELMO_INLINE bool needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    return (control | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

// Whether each of the eight bytes of `w` stands in a JSON string as it is.
VELMO_INLINE bool plain_word(std::uint64_t w) { return (w & 0x8080808080808080u) == 0 && !needs_escape(w); }

// Whether the `n` bytes at `s` stand in a JSON string as they are: ASCII
// without a control character, '"' or '\\'. Whole words, the last one
// overlapping the one before it.
VELMO_INLINE bool json_plain(const char* s, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char ch = static_cast<unsigned char>(s[i]);
            if (ch < 0x20 || ch >= 0x80 || ch == '"' || ch == '\\') return false;
        }
        return true;
    }
    std::uint64_t w = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&w, s + i, 8);
        if (!plain_word(w)) return false;
    }
    std::memcpy(&w, s + n - 8, 8);
    return plain_word(w);
}

// Copies `n` bytes, most of them a few dozen, in whole words (the last
// one overlapping the one before it).
VELMO_INLINE void copy_short(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// The writes below go to `p`, inside room that one Cursor::ensure made for
// them all, and give the end of what they wrote.
template <std::size_t N>
VELMO_INLINE char* raw_lit(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}
// `n` bytes that json_plain passes, as a JSON string (n + 2 bytes).
VELMO_INLINE char* raw_plain_string(char* p, const char* s, std::size_t n) {
    *p++ = '"';
    copy_short(p, s, n);
    p += n;
    *p++ = '"';
    return p;
}

// A number in decimal.
VELMO_INLINE void put_decimal(std::uint64_t v, Cursor* c) {
    if (c->ensure(MAX_DECIMAL)) c->p = write_decimal(v, c->p);
}

VELMO_INLINE void json_number(const JsonKey& key, std::uint64_t v, bool* first, Cursor* c) {
    c->key(key, first);
    put_decimal(v, c);
}

// A JSON string of `n` bytes that must be valid UTF-8, escaped.
void json_string(const char* s, std::size_t n, Cursor* c);
void json_string(const std::string& s, Cursor* c);

// A text (valid UTF-8) as a JSON string, or null when it is empty.
inline void json_string_or_null(const std::string& text, Cursor* c) {
    if (text.empty()) {
        c->lit("null");
    } else {
        json_string(text, c);
    }
}

// A value's name (ASCII) as a JSON string, or null for a value without one.
inline void json_name_or_null(const char* name, Cursor* c) {
    if (name == nullptr) {
        c->lit("null");
    } else {
        c->put('"');
        c->put(name);
        c->put('"');
    }
}

// A flag field's names as a JSON array.
void json_flags(const Decoded& d, Cursor* c);

// The parts beyond the headers and the verdicts that the record holds
// (its RecordParts), each as a key and its value, and how many bytes they
// may take at most, for the record's buffer.
void append_json_parts(const ScanRecord& r, bool* first, Cursor* c);
std::size_t json_parts_size_estimate(const ScanRecord& r);

// A part's key, and null with its reason (KEY_reason) when it is present
// but cannot be read, or plain null when it is not present: false then,
// true when the caller writes its value.
bool json_part_opening(bool present, bool readable, const std::string& reason, const char* key, bool* first,
                       Cursor* c);

// The Go build information, cargo-auditable's list and the .NET assembly's
// identity, and their share of the estimate (form_json_packages.cpp).
void append_json_packages(const ScanRecord& r, bool* first, Cursor* c);
std::size_t json_packages_size_estimate(const ScanRecord& r);

// The certificate table and its signatures (form_json_signatures.cpp), and
// their share of the estimate.
void json_signatures(const ScanRecord& r, bool* first, Cursor* c);
std::size_t json_signatures_size_estimate(const ScanRecord& r);
// The content part (form_json_content.cpp), and its share of the estimate.
void json_content(const ScanRecord& r, bool* first, Cursor* c);
std::size_t json_content_size_estimate(const ScanRecord& r);

// The resources part (form_json_resources.cpp), and its share of the estimate.
void json_resources(const ScanRecord& r, bool* first, Cursor* c);
std::size_t json_resources_size_estimate(const ScanRecord& r);
// The lists (form_json_lists.cpp): a DLL's functions, the bound imports,
// the exports' entries, the TLS callbacks, the entry point and a section's
// long name, and their share of the estimate.
void json_import_entries(const ImportList& list, const ImportedDll& dll, Cursor* c);
void json_bound_imports(const ScanRecord& r, bool* first, Cursor* c);
void json_export_entries(const Exports& e, Cursor* c);
void json_tls_callbacks(const ScanRecord& r, Cursor* c);
void json_entry_point(const ScanRecord& r, bool* first, Cursor* c);
void json_section_long_name(const ScanRecord& r, std::size_t section, Cursor* c);
std::size_t json_lists_size_estimate(const ScanRecord& r);

}  // namespace velmo::forms
