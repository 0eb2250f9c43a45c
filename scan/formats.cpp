#include "scan/formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/status.h"
#include "scan/checks.h"
#include "scan/names.h"

namespace velmo {

namespace {

const char* const LAYOUT_NAMES[] = {"PE32", "PE32+"};

// --- Values and their decoded forms ---------------------------------------

// The eight bytes of a section's Name up to its first NUL, each byte as the
// character of the same number (U+0000 to U+00FF), so that any name can be
// written and read back: as UTF-8 in `text`, whose length it returns.
constexpr std::size_t SECTION_NAME_UTF8_SIZE = 16;

std::size_t section_name_chars(std::uint64_t name, char (&text)[SECTION_NAME_UTF8_SIZE]) {
    std::size_t n = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(name >> (8 * i));
        if (c == 0) break;
        if (c < 0x80) {
            text[n++] = static_cast<char>(c);
        } else {
            text[n++] = static_cast<char>(0xC0 | (c >> 6));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return n;
}

// --- JSON keys -----------------------------------------------------------

// A key as a JSON record shows it, with the comma that comes before it
// (,"Name":), made once at compile time from the field lists. It is written
// with one copy of KEY_COPY bytes, which the record's room has slack for, so
// that a key costs no length count and no call.
constexpr std::size_t KEY_COPY = 48;

struct JsonKey {
    char text[KEY_COPY + 8];  // ,"Name": and zeros
    std::size_t size;
};

// A name too long to fit gives a key of size 0, which keys_fit refuses
// (at compile time) and the tests' records show (at run time).
constexpr JsonKey json_key_of(const char* name) {
    JsonKey k{};
    std::size_t n = 0;
    k.text[n++] = ',';
    k.text[n++] = '"';
    for (const char* c = name; *c != '\0'; ++c) {
        if (n + 2 > KEY_COPY) return JsonKey{};
        k.text[n++] = *c;
    }
    k.text[n++] = '"';
    k.text[n++] = ':';
    k.size = n;
    return k;
}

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

constexpr auto DOS_KEYS = json_keys_of(DOS_HEADER_FIELDS);
constexpr auto FILE_HEADER_KEYS = json_keys_of(FILE_HEADER_FIELDS);
constexpr auto OPTIONAL_HEADER_KEYS = json_keys_of(OPTIONAL_HEADER_FIELDS);
constexpr auto DATA_DIRECTORY_KEYS = json_keys_of(DATA_DIRECTORY_FIELDS);
constexpr auto SECTION_KEYS = json_keys_of(SECTION_HEADER_FIELDS);
static_assert(keys_fit(DOS_KEYS) && keys_fit(FILE_HEADER_KEYS) && keys_fit(OPTIONAL_HEADER_KEYS) &&
              keys_fit(DATA_DIRECTORY_KEYS) && keys_fit(SECTION_KEYS));

// The record's own keys.
#define VELMO_RECORD_KEY(id) constexpr JsonKey KEY_##id = json_key_of(#id);
VELMO_RECORD_KEY(path)
VELMO_RECORD_KEY(path_hex)
VELMO_RECORD_KEY(status)
VELMO_RECORD_KEY(reason)
VELMO_RECORD_KEY(file_size)
VELMO_RECORD_KEY(dos_header)
VELMO_RECORD_KEY(file_header)
VELMO_RECORD_KEY(optional_header)
VELMO_RECORD_KEY(layout)
VELMO_RECORD_KEY(magic_matches_layout)
VELMO_RECORD_KEY(data_directories)
VELMO_RECORD_KEY(sections)
VELMO_RECORD_KEY(zero_filled)
VELMO_RECORD_KEY(hardening)
VELMO_RECORD_KEY(checksum)
VELMO_RECORD_KEY(stored)
VELMO_RECORD_KEY(computed)
VELMO_RECORD_KEY(verdict)
#undef VELMO_RECORD_KEY

// The key of a decoded form: its name (the CSV column and the text form
// test for it) and its JSON form.
struct FormKey {
    const char* name;
    JsonKey json;
};

#define VELMO_FORM_KEY(id) constexpr FormKey KEY_##id{#id, json_key_of(#id)};
VELMO_FORM_KEY(Machine_name)
VELMO_FORM_KEY(TimeDateStamp_utc)
VELMO_FORM_KEY(Characteristics_flags)
VELMO_FORM_KEY(Magic_name)
VELMO_FORM_KEY(LinkerVersion)
VELMO_FORM_KEY(OperatingSystemVersion)
VELMO_FORM_KEY(ImageVersion)
VELMO_FORM_KEY(SubsystemVersion)
VELMO_FORM_KEY(Subsystem_name)
VELMO_FORM_KEY(DllCharacteristics_flags)
#undef VELMO_FORM_KEY

// The decoded form that follows a field, when it has one: a name (null
// when the format gives the value none), flag names, or a short text.
struct Decoded {
    const FormKey* key;  // null: the field has no decoded form
    enum Kind : unsigned char { NAME, FLAGS, TEXT } kind;
    const char* name;
    FlagKind flag_kind;
    std::uint32_t flags;
    char text[32];
};

Decoded no_form() { return Decoded{nullptr, Decoded::NAME, nullptr, FLAGS_FILE_CHARACTERISTICS, 0, {}}; }

Decoded name_form(const FormKey* key, const char* name) {
    Decoded d = no_form();
    d.key = key;
    d.name = name;
    return d;
}

Decoded flags_form(const FormKey* key, FlagKind kind, std::uint64_t value) {
    Decoded d = no_form();
    d.key = key;
    d.kind = Decoded::FLAGS;
    d.flag_kind = kind;
    d.flags = static_cast<std::uint32_t>(value);
    return d;
}

// "major.minor", the minor part with at least two digits: "4.00", "2.38".
Decoded version_form(const FormKey* key, std::uint64_t major, std::uint64_t minor) {
    Decoded d = no_form();
    d.key = key;
    d.kind = Decoded::TEXT;
    // Both parts are 8 or 16 bits wide: at most 5 digits each.
    char* const end = d.text + sizeof d.text;
    char* p = std::to_chars(d.text, end, major & 0xFFFF).ptr;
    *p++ = '.';
    if (minor < 10) *p++ = '0';
    p = std::to_chars(p, end, minor & 0xFFFF).ptr;
    *p = '\0';
    return d;
}

Decoded file_header_form(unsigned index, std::uint64_t v) {
    switch (index) {
        case FH_Machine: return name_form(&KEY_Machine_name, machine_name(static_cast<std::uint16_t>(v)));
        case FH_TimeDateStamp: {
            Decoded d = no_form();
            d.key = &KEY_TimeDateStamp_utc;
            d.kind = Decoded::TEXT;
            static_assert(sizeof d.text >= ISO8601_UTC_SIZE);
            iso8601_utc(static_cast<std::uint32_t>(v), d.text);
            return d;
        }
        case FH_Characteristics: return flags_form(&KEY_Characteristics_flags, FLAGS_FILE_CHARACTERISTICS, v);
        default: return no_form();
    }
}

Decoded optional_header_form(const ScanRecord& r, unsigned index) {
    const std::uint64_t* h = r.optional_header;
    switch (index) {
        case OH_Magic: return name_form(&KEY_Magic_name, magic_name(static_cast<std::uint16_t>(h[OH_Magic])));
        case OH_MinorLinkerVersion:
            return version_form(&KEY_LinkerVersion, h[OH_MajorLinkerVersion], h[OH_MinorLinkerVersion]);
        case OH_MinorOperatingSystemVersion:
            return version_form(&KEY_OperatingSystemVersion, h[OH_MajorOperatingSystemVersion],
                                h[OH_MinorOperatingSystemVersion]);
        case OH_MinorImageVersion: return version_form(&KEY_ImageVersion, h[OH_MajorImageVersion], h[OH_MinorImageVersion]);
        case OH_MinorSubsystemVersion:
            return version_form(&KEY_SubsystemVersion, h[OH_MajorSubsystemVersion], h[OH_MinorSubsystemVersion]);
        case OH_Subsystem:
            return name_form(&KEY_Subsystem_name, subsystem_name(static_cast<std::uint16_t>(h[OH_Subsystem])));
        case OH_DllCharacteristics:
            return flags_form(&KEY_DllCharacteristics_flags, FLAGS_DLL_CHARACTERISTICS, h[OH_DllCharacteristics]);
        default: return no_form();
    }
}

Decoded section_form(unsigned index, std::uint64_t v) {
    return index == SH_Characteristics ? flags_form(&KEY_Characteristics_flags, FLAGS_SECTION_CHARACTERISTICS, v)
                                       : no_form();
}

// Calls `each` with every flag name of `d`, the bits left over last.
template <typename Each>
void for_each_flag(const Decoded& d, Each each) {
    const char* names[MAX_FLAG_NAMES];
    std::uint32_t leftover = 0;
    const std::size_t n = flag_names(d.flag_kind, d.flags, names, &leftover);
    for (std::size_t i = 0; i < n; ++i) each(names[i], std::char_traits<char>::length(names[i]));
    if (leftover != 0) {
        const std::string text = leftover_bits_text(leftover);
        each(text.data(), text.size());
    }
}

bool in_layout(const ScanRecord& r, unsigned index) { return OPTIONAL_HEADER_FIELDS[index].width[r.layout] != 0; }

// --- JSON ---------------------------------------------------------------------

// The writers below run for every field of every record: the small ones
// are kept inline, and what is rare out of their way.
#if defined(__GNUC__)
#define VELMO_RARE __attribute__((noinline, cold))
#define VELMO_INLINE inline __attribute__((always_inline))
#else
#define VELMO_RARE
#define VELMO_INLINE inline
#endif

// Writes into room made beforehand, sized from an estimate of the record
// (json_room). Every write makes sure of its room first: when the estimate
// falls short, what was written moves into larger room (`grow`), so the
// estimate decides only how often that happens, never whether a write stays
// inside its room. A cursor over fixed room (no `grow`) that runs short
// writes no more and says so in `short_of_room`.
struct Cursor {
    char* base;
    char* p;
    char* end;
    JsonRoom* grow = nullptr;
    JsonFlagsWritten* flags = nullptr;  // a JsonRoom's (JSON records only)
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
        grow->room = std::move(larger);
        grow->size = size;
        ++grow->times_grown;
        base = grow->room.get();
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

// A cursor over fixed room `text` of `size` bytes.
Cursor fixed_cursor(char* text, std::size_t size) { return Cursor{text, text, text + size}; }

// Whether any of the eight bytes of `w` must be escaped in a JSON string:
// a control character, '"' or '\\'. (Bytes of 0x80 and up pass.)
inline bool needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    return (control | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

void json_string(const char* s, std::size_t n, Cursor* c) {
    c->put('"');
    // Eight bytes at a time while none needs escaping, as in nearly every
    // path and reason.
    std::size_t clean = 0;
    while (clean + 8 <= n) {
        std::uint64_t w = 0;
        std::memcpy(&w, s + clean, 8);
        if (needs_escape(w)) break;
        clean += 8;
    }
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = clean; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
        c->put(s + run, i - run);
        run = i + 1;
        if (ch == '"' || ch == '\\') {
            c->put('\\');
            c->put(static_cast<char>(ch));
        } else {
            static const char digits[] = "0123456789abcdef";
            const char esc[6] = {'\\', 'u', '0', '0', digits[ch >> 4], digits[ch & 15]};
            c->put(esc, sizeof esc);
        }
    }
    c->put(s + run, n - run);
    c->put('"');
}

void json_string(const std::string& s, Cursor* c) { json_string(s.data(), s.size(), c); }

// A section's Name as a JSON string, in the characters section_name_chars gives.
void json_section_name(std::uint64_t name, Cursor* c) {
    char text[SECTION_NAME_UTF8_SIZE];
    json_string(text, section_name_chars(name, text), c);
}

// "00" to "99", for writing decimal numbers two digits at a time.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The most characters a decimal number takes.
constexpr std::size_t MAX_DECIMAL = 20;

// A number in decimal. Nearly every header field fits in 32 bits: those
// are written in place from their last digit back, two digits at a time,
// once their length is known.
VELMO_INLINE void put_decimal(std::uint64_t v, Cursor* c) {
    if (!c->ensure(MAX_DECIMAL)) return;
    if (v < 10) {
        *c->p++ = static_cast<char>('0' + v);
        return;
    }
    if (v > UINT32_MAX) {
        c->p = std::to_chars(c->p, c->p + MAX_DECIMAL, v).ptr;
        return;
    }
    auto n = static_cast<std::uint32_t>(v);
    const unsigned length = 2 + (n >= 100) + (n >= 1000) + (n >= 10000) + (n >= 100000) + (n >= 1000000) +
                            (n >= 10000000) + (n >= 100000000) + (n >= 1000000000);
    char* at = c->p + length;
    c->p = at;
    while (n >= 100) {
        const std::uint32_t two = n % 100;
        n /= 100;
        at -= 2;
        std::memcpy(at, &DIGIT_PAIRS[2 * two], 2);
    }
    if (n >= 10) {
        std::memcpy(at - 2, &DIGIT_PAIRS[2 * n], 2);
    } else {
        at[-1] = static_cast<char>('0' + n);
    }
}

VELMO_INLINE void json_number(const JsonKey& key, std::uint64_t v, bool* first, Cursor* c) {
    c->key(key, first);
    put_decimal(v, c);
}

// A flag field's names as a JSON array; the arrays written last are kept.
void json_flags(const Decoded& d, Cursor* c) {
    const std::uint32_t hash = (d.flags ^ (static_cast<std::uint32_t>(d.flag_kind) << 28)) * 0x9E3779B1u;
    JsonFlagsWritten& slot = c->flags[hash >> (32 - JSON_FLAG_SLOT_BITS)];
    if (slot.used && slot.kind == d.flag_kind && slot.value == d.flags) {
        c->put(slot.json.data(), slot.json.size());
        return;
    }
    const std::size_t start = static_cast<std::size_t>(c->p - c->base);
    c->put('[');
    bool any = false;
    for_each_flag(d, [&](const char* name, std::size_t len) {
        if (any) c->put(',');
        any = true;
        c->put('"');
        c->put(name, len);
        c->put('"');
    });
    c->put(']');
    slot.used = true;
    slot.kind = d.flag_kind;
    slot.value = d.flags;
    if (c->short_of_room) return;  // not a whole array: nothing to keep
    slot.json.assign(c->base + start, static_cast<std::size_t>(c->p - c->base) - start);
}

void json_decoded(const Decoded& d, bool* first, Cursor* c) {
    if (d.key == nullptr) return;
    c->key(d.key->json, first);
    switch (d.kind) {
        case Decoded::NAME:
            if (d.name == nullptr) {
                c->put("null", 4);
            } else {
                c->put('"');
                c->put(d.name);
                c->put('"');
            }
            break;
        case Decoded::TEXT:
            c->put('"');
            c->put(d.text);
            c->put('"');
            break;
        case Decoded::FLAGS: json_flags(d, c); break;
    }
}

void json_strings(const std::vector<std::string>& list, Cursor* c) {
    c->put('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) c->put(',');
        json_string(list[i], c);
    }
    c->put(']');
}

// More than any record can take: a fixed part for the headers (their keys,
// numbers and flag names), a part per section, and the strings, escaped.
std::size_t json_room(const ScanRecord& r) {
    std::size_t room = 16384 + 12 * r.path.size() + 6 * r.reason.size() + 2048 * r.sections.size();
    for (const std::string& z : r.zero_filled) room += 6 * z.size() + 4;
    for (const CheckResult& c : r.checks) room += 6 * c.reason.size() + 64;
    return room;
}

const char* verdict_text(Verdict v) {
    switch (v) {
        case VERDICT_TRUE: return "true";
        case VERDICT_FALSE: return "false";
        case VERDICT_NOT_APPLICABLE: return "n/a";
    }
    return "n/a";
}

const char* checksum_verdict(const ScanRecord& r) {
    if (r.checksum_stored == 0) return "not set";
    return r.checksum_stored == r.checksum_computed ? "valid" : "mismatch";
}

std::string hex_bytes(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

// --- CSV ---------------------------------------------------------------------

void csv_cell(const std::string& s, bool first, std::string* out) {
    if (!first) out->push_back(',');
    append_csv_field(s, out);
}

}  // namespace

void append_csv_field(const std::string& s, std::string* out) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) {
        out->append(s);
        return;
    }
    out->push_back('"');
    for (const char c : s) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

void append_json_string(const std::string& s, std::string* out) {
    // Each byte takes at most six characters ("\u001f"), and the quotes two.
    std::string room(6 * s.size() + 2, '\0');
    Cursor c = fixed_cursor(room.data(), room.size());
    json_string(s, &c);
    out->append(room.data(), static_cast<std::size_t>(c.p - room.data()));
}

namespace {

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text.push_back('|');
        text.append(list[i]);
    }
    return text;
}

// --- Text --------------------------------------------------------------------

// Counts and version parts read best in decimal, everything else in hex.
constexpr bool starts_with(const char* s, const char* prefix) {
    for (; *prefix != '\0'; ++s, ++prefix) {
        if (*s != *prefix) return false;
    }
    return true;
}

constexpr bool decimal_field(const char* name) {
    return starts_with(name, "NumberOf") || starts_with(name, "Major") || starts_with(name, "Minor");
}

// The start of a field's line, "    Name" padded to 28 characters and a
// space (a section's fields two spaces further in), made once at compile
// time from the field lists, with whether the value is shown in decimal.
struct TextLabel {
    char text[64];
    std::size_t size;
    bool decimal;
};

constexpr TextLabel text_label_of(const char* name, std::size_t indent) {
    TextLabel label{};
    std::size_t n = 0;
    while (n < indent) label.text[n++] = ' ';
    for (const char* c = name; *c != '\0'; ++c) {
        if (n + 2 > sizeof label.text) return TextLabel{};
        label.text[n++] = *c;
    }
    while (n < indent + 28) label.text[n++] = ' ';
    label.text[n++] = ' ';
    label.size = n;
    label.decimal = decimal_field(name);
    return label;
}

template <std::size_t N>
constexpr std::array<TextLabel, N> text_labels_of(const FieldInfo (&table)[N], std::size_t indent) {
    std::array<TextLabel, N> labels{};
    for (std::size_t i = 0; i < N; ++i) labels[i] = text_label_of(table[i].name, indent);
    return labels;
}

template <std::size_t N>
constexpr bool labels_fit(const std::array<TextLabel, N>& labels) {
    for (const TextLabel& l : labels) {
        if (l.size == 0) return false;
    }
    return true;
}

constexpr auto DOS_LABELS = text_labels_of(DOS_HEADER_FIELDS, 4);
constexpr auto FILE_HEADER_LABELS = text_labels_of(FILE_HEADER_FIELDS, 4);
constexpr auto OPTIONAL_HEADER_LABELS = text_labels_of(OPTIONAL_HEADER_FIELDS, 4);
constexpr auto SECTION_LABELS = text_labels_of(SECTION_HEADER_FIELDS, 6);
static_assert(labels_fit(DOS_LABELS) && labels_fit(FILE_HEADER_LABELS) && labels_fit(OPTIONAL_HEADER_LABELS) &&
              labels_fit(SECTION_LABELS));

// The `n` characters of `s` and then spaces up to `width`, as printf's
// "%-*s" pads.
void append_padded(const char* s, std::size_t n, std::size_t width, std::string* out) {
    out->append(s, n);
    if (n < width) out->append(width - n, ' ');
}

void append_padded(const char* s, std::size_t width, std::string* out) {
    append_padded(s, std::strlen(s), width, out);
}

void append_hex(std::uint64_t v, std::string* out) {
    char text[2 + 16];
    out->append(text, hex_chars(v, text));
}

void append_decimal(std::uint64_t v, std::string* out) {
    char text[MAX_DECIMAL];
    Cursor c = fixed_cursor(text, sizeof text);
    put_decimal(v, &c);
    out->append(text, static_cast<std::size_t>(c.p - text));
}

// The decoded form as the text form and CSV show it: flags joined by '|'.
void append_decoded(const Decoded& d, std::string* out) {
    switch (d.kind) {
        case Decoded::NAME:
            if (d.name != nullptr) out->append(d.name);
            break;
        case Decoded::TEXT: out->append(d.text); break;
        case Decoded::FLAGS: {
            bool first = true;
            for_each_flag(d, [&](const char* name, std::size_t len) {
                if (!first) out->push_back('|');
                first = false;
                out->append(name, len);
            });
            break;
        }
    }
}

std::string decoded_cell(const Decoded& d) {
    std::string text;
    append_decoded(d, &text);
    return text;
}

void text_line(const TextLabel& label, std::uint64_t v, const Decoded& d, std::string* out) {
    out->append(label.text, label.size);
    if (label.decimal) {
        append_decimal(v, out);
    } else {
        append_hex(v, out);
    }
    if (d.key != nullptr) {
        out->append("  ");
        const std::size_t before = out->size();
        append_decoded(d, out);
        if (out->size() == before) out->append(d.kind == Decoded::FLAGS ? "(none)" : "(unknown)");
    }
    out->push_back('\n');
}

}  // namespace

std::string utf8_path(const std::string& path, bool* valid) {
    std::string text;
    *valid = true;
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            text.append(path, i, len);
            i += len;
        } else {
            text.append("\xEF\xBF\xBD");
            *valid = false;
            ++i;
        }
    }
    return text;
}

namespace {

bool ascii(const std::string& s) {
    unsigned char any = 0;
    for (const char ch : s) any |= static_cast<unsigned char>(ch);
    return any < 0x80;
}

// Which fields have a decoded form after them, as the forms themselves say,
// worked out once, so that the fields without one cost no call each.
struct HeaderForms {
    std::array<bool, FILE_HEADER_FIELD_COUNT> file_header;
    std::array<bool, OPTIONAL_HEADER_FIELD_COUNT> optional_header;
};

const HeaderForms& header_forms() {
    static const HeaderForms forms = [] {
        HeaderForms all{};
        const ScanRecord none{};
        for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
            all.file_header[i] = file_header_form(i, 0).key != nullptr;
        }
        for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
            all.optional_header[i] = optional_header_form(none, i).key != nullptr;
        }
        return all;
    }();
    return forms;
}

// One data directory entry's opening, {"name":"EXPORT","VirtualAddress":,
// made once for each entry.
const std::array<JsonKey, MAX_DATA_DIRECTORIES>& directory_openings() {
    static const std::array<JsonKey, MAX_DATA_DIRECTORIES> openings = [] {
        std::array<JsonKey, MAX_DATA_DIRECTORIES> all{};
        for (std::uint32_t d = 0; d < MAX_DATA_DIRECTORIES; ++d) {
            const std::string text = std::string("{\"name\":\"") + data_directory_name(d) + "\"" +
                                     std::string(DATA_DIRECTORY_KEYS[DD_VirtualAddress].text,
                                                 DATA_DIRECTORY_KEYS[DD_VirtualAddress].size);
            if (text.size() <= KEY_COPY) {
                std::memcpy(all[d].text, text.data(), text.size());
                all[d].size = text.size();
            }
        }
        return all;
    }();
    return openings;
}

// The checks' keys, made once.
const std::array<JsonKey, CHECK_COUNT>& check_keys() {
    static const std::array<JsonKey, CHECK_COUNT> keys = [] {
        std::array<JsonKey, CHECK_COUNT> all{};
        for (unsigned k = 0; k < CHECK_COUNT; ++k) all[k] = json_key_of(check_name(k));
        return all;
    }();
    return keys;
}

// A section header, field by field at compile time: its Name as a string,
// the numbers, and the names of its Characteristics.
void json_section(const IMAGE_SECTION_HEADER& section, Cursor* c) {
    bool inner = true;
    c->put('{');
    c->key(SECTION_KEYS[SH_Name], &inner);
    json_section_name(section.Name, c);
#define VELMO_SECTION_NUMBER(name, ...)                                \
    if constexpr (SH_##name != SH_Name) {                              \
        c->key(SECTION_KEYS[SH_##name], &inner);                       \
        put_decimal(section.name, c);                                  \
        if constexpr (SH_##name == SH_Characteristics) {               \
            json_decoded(section_form(SH_##name, section.name), &inner, c); \
        }                                                              \
    }
    VELMO_SECTION_HEADER_FIELDS(VELMO_SECTION_NUMBER)
#undef VELMO_SECTION_NUMBER
    c->put('}');
}

}  // namespace

void append_jsonl(const ScanRecord& r, std::string* out) {
    JsonRoom room;
    append_jsonl(r, &room, out);
}

void append_jsonl(const ScanRecord& r, JsonRoom* room, std::string* out) {
    // The room is never cleared, not even when it is made: it is written
    // before it is read, and pages that no record reaches are never touched
    // (a page first touched costs microseconds on some systems).
    constexpr std::size_t FIRST_ROOM = std::size_t{256} << 10;
    const std::size_t needed = json_room(r);
    if (room->size < needed) {
        room->size = std::max(needed, FIRST_ROOM);
        room->room.reset(new char[room->size]);
    }
    Cursor cursor{room->room.get(), room->room.get(), room->room.get() + room->size, room, room->flags.data()};
    Cursor* c = &cursor;
    bool first = true;
    c->put('{');
    // Most paths are ASCII, which is UTF-8 as it stands.
    bool valid = true;
    c->key(KEY_path, &first);
    if (ascii(r.path)) {
        json_string(r.path, c);
    } else {
        json_string(utf8_path(r.path, &valid), c);
    }
    if (!valid) {
        c->key(KEY_path_hex, &first);
        json_string(hex_bytes(r.path), c);
    }
    c->key(KEY_status, &first);
    c->put('"');
    if (r.status == STATUS_OK) {
        c->lit("ok");
    } else {
        c->put(status_name(r.status));
    }
    c->put('"');
    if (r.status != STATUS_OK) {
        c->key(KEY_reason, &first);
        json_string(r.reason, c);
    } else {
        json_number(KEY_file_size, r.file_size, &first, c);

        c->key(KEY_dos_header, &first);
        bool inner = true;
        c->put('{');
        for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) json_number(DOS_KEYS[i], r.dos_header[i], &inner, c);
        c->put('}');

        const HeaderForms& forms = header_forms();
        c->key(KEY_file_header, &first);
        inner = true;
        c->put('{');
        for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
            json_number(FILE_HEADER_KEYS[i], r.file_header[i], &inner, c);
            if (forms.file_header[i]) json_decoded(file_header_form(i, r.file_header[i]), &inner, c);
        }
        c->put('}');

        c->key(KEY_optional_header, &first);
        inner = true;
        c->put('{');
        c->key(KEY_layout, &inner);
        c->put('"');
        c->put(LAYOUT_NAMES[r.layout]);
        c->put('"');
        c->key(KEY_magic_matches_layout, &inner);
        if (r.magic_matches_layout) {
            c->lit("true");
        } else {
            c->lit("false");
        }
        for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
            if (!in_layout(r, i)) continue;
            json_number(OPTIONAL_HEADER_KEYS[i], r.optional_header[i], &inner, c);
            if (forms.optional_header[i]) json_decoded(optional_header_form(r, i), &inner, c);
        }
        c->put('}');

        c->key(KEY_data_directories, &first);
        c->put('[');
        const auto& openings = directory_openings();
        for (std::size_t d = 0; d < r.data_directories.size(); ++d) {
            if (d > 0) c->put(',');
            bool whole = false;  // an opening has no comma of its own to leave out
            c->key(openings[d], &whole);
            put_decimal(r.data_directories[d].VirtualAddress, c);
            inner = false;
            json_number(DATA_DIRECTORY_KEYS[DD_Size], r.data_directories[d].Size, &inner, c);
            c->put('}');
        }
        c->put(']');

        c->key(KEY_sections, &first);
        c->put('[');
        for (std::size_t s = 0; s < r.sections.size(); ++s) {
            if (s > 0) c->put(',');
            json_section(r.sections[s], c);
        }
        c->put(']');

        c->key(KEY_zero_filled, &first);
        json_strings(r.zero_filled, c);

        c->key(KEY_hardening, &first);
        c->put('{');
        inner = true;
        const auto& checks = check_keys();
        for (unsigned k = 0; k < CHECK_COUNT; ++k) {
            c->key(checks[k], &inner);
            c->lit("{\"verdict\":");
            switch (r.checks[k].verdict) {
                case VERDICT_TRUE: c->lit("true"); break;
                case VERDICT_FALSE: c->lit("false"); break;
                case VERDICT_NOT_APPLICABLE: c->lit("null"); break;
            }
            c->lit(",\"reason\":");
            json_string(r.checks[k].reason, c);
            c->put('}');
        }
        c->put('}');
        if (r.has_checksum) {
            c->key(KEY_checksum, &first);
            bool in_checksum = true;
            c->put('{');
            json_number(KEY_stored, r.checksum_stored, &in_checksum, c);
            json_number(KEY_computed, r.checksum_computed, &in_checksum, c);
            c->key(KEY_verdict, &in_checksum);
            c->put('"');
            c->put(checksum_verdict(r));
            c->put('"');
            c->put('}');
        }
    }
    c->lit("}\n");
    out->append(c->base, static_cast<std::size_t>(c->p - c->base));
}

void append_csv_header(std::string* out) {
    bool first = true;
    for (const char* column : {"path", "status", "reason", "file_size"}) {
        csv_cell(column, first, out);
        first = false;
    }
    for (const FieldInfo& f : DOS_HEADER_FIELDS) csv_cell(f.name, false, out);
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        csv_cell(FILE_HEADER_FIELDS[i].name, false, out);
        const Decoded d = file_header_form(i, 0);
        if (d.key != nullptr) csv_cell(d.key->name, false, out);
    }
    csv_cell("layout", false, out);
    csv_cell("magic_matches_layout", false, out);
    ScanRecord none{};
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        csv_cell(OPTIONAL_HEADER_FIELDS[i].name, false, out);
        const Decoded d = optional_header_form(none, i);
        if (d.key != nullptr) csv_cell(d.key->name, false, out);
    }
    csv_cell("data_directories", false, out);
    csv_cell("sections", false, out);
    csv_cell("zero_filled", false, out);
    for (unsigned k = 0; k < CHECK_COUNT; ++k) csv_cell(check_name(k), false, out);
    for (const char* column : {"checksum_stored", "checksum_computed", "checksum_verdict"}) csv_cell(column, false, out);
    out->append("\r\n");
}

namespace {

// A number's cell (never quoted), or an empty one when `shown` is false.
void csv_number(bool shown, std::uint64_t v, std::string* out) {
    out->push_back(',');
    if (shown) append_decimal(v, out);
}

}  // namespace

void append_csv_row(const ScanRecord& r, std::string* out) {
    const bool ok = r.status == STATUS_OK;
    csv_cell(r.path, true, out);
    csv_cell(ok ? "ok" : status_name(r.status), false, out);
    csv_cell(ok ? "" : r.reason, false, out);
    csv_number(ok, r.file_size, out);
    for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) csv_number(ok, r.dos_header[i], out);
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        csv_number(ok, r.file_header[i], out);
        const Decoded d = file_header_form(i, r.file_header[i]);
        if (d.key != nullptr) csv_cell(ok ? decoded_cell(d) : "", false, out);
    }
    csv_cell(ok ? LAYOUT_NAMES[r.layout] : "", false, out);
    csv_cell(ok ? (r.magic_matches_layout ? "true" : "false") : "", false, out);
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        csv_number(ok && in_layout(r, i), r.optional_header[i], out);
        const Decoded d = optional_header_form(r, i);
        if (d.key != nullptr) csv_cell(ok ? decoded_cell(d) : "", false, out);
    }
    csv_number(ok, r.data_directories.size(), out);
    csv_number(ok, r.sections.size(), out);
    csv_cell(ok ? joined(r.zero_filled) : "", false, out);
    for (unsigned k = 0; k < CHECK_COUNT; ++k) csv_cell(ok ? verdict_text(r.checks[k].verdict) : "", false, out);
    const bool sum = ok && r.has_checksum;
    csv_number(sum, r.checksum_stored, out);
    csv_number(sum, r.checksum_computed, out);
    csv_cell(sum ? checksum_verdict(r) : "", false, out);
    out->append("\r\n");
}

void append_text(const ScanRecord& r, std::string* out) {
    if (r.status != STATUS_OK) return;
    out->append(r.path);
    out->append("\n  dos_header\n");
    for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) text_line(DOS_LABELS[i], r.dos_header[i], no_form(), out);
    out->append("  file_header\n");
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        text_line(FILE_HEADER_LABELS[i], r.file_header[i], file_header_form(i, r.file_header[i]), out);
    }
    out->append("  optional_header (");
    out->append(LAYOUT_NAMES[r.layout]);
    out->append(r.magic_matches_layout ? ")\n" : "; Magic names another layout)\n");
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        if (in_layout(r, i)) text_line(OPTIONAL_HEADER_LABELS[i], r.optional_header[i], optional_header_form(r, i), out);
    }
    out->append("  data_directories\n");
    for (std::size_t d = 0; d < r.data_directories.size(); ++d) {
        out->append("    ");
        append_padded(data_directory_name(static_cast<std::uint32_t>(d)), 16, out);
        out->append(" VirtualAddress ");
        char address[2 + 16];
        append_padded(address, hex_chars(r.data_directories[d].VirtualAddress, address), 12, out);
        out->append(" Size ");
        append_hex(r.data_directories[d].Size, out);
        out->push_back('\n');
    }
    out->append("  sections\n");
    for (const IMAGE_SECTION_HEADER& s : r.sections) {
        out->append("    ");
        char name[SECTION_NAME_UTF8_SIZE];
        out->append(name, section_name_chars(s.Name, name));
        out->push_back('\n');
        for (unsigned i = 1; i < SECTION_HEADER_FIELD_COUNT; ++i) {
            const std::uint64_t v = section_field(s, i);
            text_line(SECTION_LABELS[i], v, section_form(i, v), out);
        }
    }
    if (!r.zero_filled.empty()) {
        out->append("  zero_filled (past the end of the file)\n    ");
        out->append(joined(r.zero_filled));
        out->push_back('\n');
    }
    out->append("  hardening\n");
    for (unsigned k = 0; k < CHECK_COUNT; ++k) {
        out->append("    ");
        append_padded(check_name(k), 28, out);
        out->push_back(' ');
        append_padded(verdict_text(r.checks[k].verdict), 5, out);
        out->push_back(' ');
        out->append(r.checks[k].reason);
        out->push_back('\n');
    }
    if (r.has_checksum) {
        char line[128];
        std::snprintf(line, sizeof line, "  checksum\n    %-28s %s  (stored 0x%x, computed 0x%x)\n", "CheckSum",
                      checksum_verdict(r), r.checksum_stored, r.checksum_computed);
        out->append(line);
    }
    out->push_back('\n');
}

}  // namespace velmo
