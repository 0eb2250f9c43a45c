// JSON lines: one object per record, written into a buffer of the thread's
// own with every write checked against its end.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "image/format/status.h"
#include "image/format/text.h"
#include "scan/forms/form_json_anomalies.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/formats.h"
#include "scan/forms/json_cursor.h"

namespace velmo {

using namespace forms;

namespace {

// Turns one ScanRecord into a single line of JSON. append_jsonl sizes the buffer with
// json_size_estimate, then writes the record front to back through one Cursor and appends the
// finished line to the caller's string. Keys are ready-made text with a leading comma, and a bool
// for each open object, passed by pointer, tells whether that comma is left out. json_string does
// the escaping for text from outside, while fixed names are put as they stand. json_flags keeps
// the arrays it wrote in slots of the JsonBuffer, so records sharing a buffer share them too.
constexpr auto DOS_KEYS = json_keys_of(DOS_HEADER_FIELDS);
constexpr auto FILE_HEADER_KEYS = json_keys_of(FILE_HEADER_FIELDS);
constexpr auto OPTIONAL_HEADER_KEYS = json_keys_of(OPTIONAL_HEADER_FIELDS);
constexpr auto DATA_DIRECTORY_KEYS = json_keys_of(DATA_DIRECTORY_FIELDS);
constexpr auto SECTION_KEYS = json_keys_of(SECTION_HEADER_FIELDS);
// Checked at compile time, so a field name too long for a JsonKey stops the build instead of
// failing while a record is written.
static_assert(keys_fit(DOS_KEYS) && keys_fit(FILE_HEADER_KEYS) && keys_fit(OPTIONAL_HEADER_KEYS) &&
              keys_fit(DATA_DIRECTORY_KEYS) && keys_fit(SECTION_KEYS));

// The record's own keys.
#define VELMO_RECORD_KEY(id) constexpr JsonKey KEY_##id = json_key_of(#id);
// Each identifier is also the key's text: VELMO_RECORD_KEY(path_hex) defines KEY_path_hex from
// "path_hex". Renaming one here therefore changes the output.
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
VELMO_RECORD_KEY(schema_version)

// A cursor over the fixed buffer `text` of `size` bytes.
Cursor fixed_cursor(char* text, std::size_t size) { return Cursor{text, text, text + size}; }

}  // namespace

namespace forms {

// Writes the quotes and the escaped text. Characters that need no escape are not copied one by
// one: they gather in a run that goes out when an escape or the end is reached. For a"b the quote
// at index 1 sends out a, then \", and the last put writes b. Bytes of 0x80 and above pass through
// unchanged, so the caller must bring valid UTF-8.
void json_string(const char* s, std::size_t n, Cursor* c) {
    c->put('"');
    // Eight bytes at a time while none needs escaping, as in nearly every
    // path and reason.
    std::size_t clean = 0;
    while (clean + 8 <= n) {
        std::uint64_t w = 0;
        std::memcpy(&w, s + clean, 8);
        // The word is only tested, not written. The loop below finds the exact byte, starting at
        // `clean`, while `run` stays 0 so that the skipped bytes still go out with the first run.
        if (needs_escape(w)) break;
        clean += 8;
    }
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = clean; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
        c->put(s + run, i - run);
        // The next run starts after the escaped character, which is written in its escaped form
        // only.
        run = i + 1;
        if (ch == '"' || ch == '\\') {
            c->put('\\');
            c->put(static_cast<char>(ch));
        } else {
            char esc[6] = {'\\', 'u', '0', '0', 0, 0};
            put_hex_byte(ch, false, esc + 4);
            c->put(esc, sizeof esc);
        }
    }
    c->put(s + run, n - run);
    c->put('"');
}

void json_string(const std::string& s, Cursor* c) { json_string(s.data(), s.size(), c); }

}  // namespace forms

namespace {

// A section's Name as a JSON string, in the characters section_name_chars gives.
void json_section_name(std::uint64_t name, Cursor* c) {
    char text[SECTION_NAME_UTF8_SIZE];
    // section_name_chars fills `text` and returns its length, so no terminator is needed; both
    // happen before json_string reads the buffer.
    json_string(text, section_name_chars(name, text), c);
}

}  // namespace

namespace forms {

// A flag field's names as a JSON array; the arrays written last are kept.
void json_flags(const Decoded& d, Cursor* c) {
    // The kind goes into the top four bits, so that equal flag values of different kinds tend to
    // land in different slots. The multiplication spreads the bits, and the shift keeps the top
    // JSON_FLAG_SLOT_BITS of them as the index, which stays within 2 to that power slots. The
    // cursor must have its `flags` set, as append_jsonl's has.
    const std::uint32_t hash = (d.flags ^ (static_cast<std::uint32_t>(d.flag_kind) << 28)) * 0x9E3779B1u;
    JsonFlagsWritten& slot = c->flags[hash >> (32 - JSON_FLAG_SLOT_BITS)];
    // Two fields can share a slot, so the kind and the whole value are compared before the kept
    // text is used; on a mismatch the new array takes the slot over.
    if (slot.used && slot.kind == d.flag_kind && slot.value == d.flags) {
        c->put(slot.json.data(), slot.json.size());
        return;
    }
    const std::size_t start = static_cast<std::size_t>(c->p - c->base);
    c->put('[');
    bool any = false;
    // The names go out without escaping, so none may hold a quote, a backslash or a control
    // character. With no flag set the result is [].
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

}  // namespace forms

namespace {

// Writes the readable form that follows a field's number, as a further member of the same object.
// A null key means the field has no such form, and then not even a comma is written. A NAME
// without a name still gets its key, with null, so a value without a name can be told from a field
// that is never decoded.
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

// More than any record can take, and not much more: a fixed part for the
// headers (their keys, numbers and flag names), a part per section (the
// longest, with every flag and a name of escapes, takes about 575 bytes),
// and the strings, escaped.
std::size_t json_size_estimate(const ScanRecord& r) {
    // A path byte may be written twice, in `path` and in `path_hex`: a control character takes 6
    // and 2 characters, a byte replaced by U+FFFD 3 and 2, so 12 leaves a margin. A reason is
    // written once and takes at most 6 for each byte.
    std::size_t size = 16384 + 12 * r.path.size() + 6 * r.reason.size() + 640 * r.sections.size();
    // The 4 covers the two quotes and the comma of a list element.
    for (const std::string& z : r.zero_filled) size += 6 * z.size() + 4;
    for (const CheckResult& c : r.checks) size += 6 * c.reason.size() + 64;
    size += json_parts_size_estimate(r);
    // The same test guards json_anomalies in append_jsonl. The two must change together, or the
    // part would be written without being counted.
    if ((r.parts & PART_ANOMALIES) != 0) size += json_anomalies_size_estimate(r);
    return size;
}

// One data directory entry's opening, {"name":"EXPORT","VirtualAddress":,
// made once for each entry.
const std::array<JsonKey, MAX_DATA_DIRECTORIES>& directory_openings() {
    // A function's static is initialised once even when several threads arrive together, and is
    // only read afterwards.
    static const std::array<JsonKey, MAX_DATA_DIRECTORIES> openings = [] {
        std::array<JsonKey, MAX_DATA_DIRECTORIES> all{};
        for (std::uint32_t d = 0; d < MAX_DATA_DIRECTORIES; ++d) {
            // The VirtualAddress key brings its own leading comma, which here separates it from
            // the name, so none is added between the two pieces.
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
void json_section(const ScanRecord& r, std::size_t s, Cursor* c) {
    // Name is written by hand because it is a string, and the macro then skips it.
    // json_section_long_name writes its own leading comma, so it has to come after a member, here
    // Name.
    const IMAGE_SECTION_HEADER& section = r.sections[s];
    bool inner = true;
    c->put('{');
    c->key(SECTION_KEYS[SH_Name], &inner);
    json_section_name(section.Name, c);
    json_section_long_name(r, s, c);
#define VELMO_SECTION_NUMBER(name, ...)                                \
    if constexpr (SH_##name != SH_Name) {                              \
        c->key(SECTION_KEYS[SH_##name], &inner);                       \
        put_decimal(section.name, c);                                  \
        if constexpr (SH_##name == SH_Characteristics) {               \
            json_decoded(section_form(SH_##name, section.name), &inner, c); \
        }                                                              \
    }
    // Expands to one block for each field, in the header's order. Characteristics is written
    // twice: as its number, then through json_decoded as flag names.
    VELMO_SECTION_HEADER_FIELDS(VELMO_SECTION_NUMBER)
#undef VELMO_SECTION_NUMBER
    c->put('}');
}

}  // namespace

void append_json_string(const std::string& s, std::string* out) {
    // Each byte takes at most six characters ("\u001f"), and the quotes two.
    std::string text(6 * s.size() + 2, '\0');
    // This cursor has no buffer or flag slots behind it, which is enough for json_string but not
    // for json_flags.
    Cursor c = fixed_cursor(text.data(), text.size());
    json_string(s, &c);
    out->append(text.data(), static_cast<std::size_t>(c.p - text.data()));
}

void append_jsonl(const ScanRecord& r, std::string* out) {
    // A buffer for this one call: its memory and its kept flag arrays go when the call ends.
    // Callers with many records should use the overload that takes a JsonBuffer and pass the same
    // one each time.
    JsonBuffer buffer;
    append_jsonl(r, &buffer, out);
}

void append_jsonl(const ScanRecord& r, JsonBuffer* buffer, std::string* out) {
    // The buffer is never cleared, not even when it is made: it is written
    // before it is read, and pages that no record reaches are never touched
    // (a page first touched costs microseconds on some systems).
    constexpr std::size_t FIRST_SIZE = std::size_t{256} << 10;
    // Worked out before anything is written, because the buffer does not grow in mid-record. A
    // first record needing 20000 bytes gets 262144, and a later one needing 300000 gets a new
    // array of that size; the buffer never shrinks.
    const std::size_t needed = json_size_estimate(r);
    if (buffer->size < needed) {
        buffer->size = std::max(needed, FIRST_SIZE);
        buffer->bytes.reset(new char[buffer->size]);
    }
    char* const start = buffer->bytes.get();
    // The flag slots belong to the buffer and not to the cursor, so arrays kept from one record
    // serve the next. This is also why a buffer must not be used by two threads at once.
    Cursor cursor{start, start, start + buffer->size, buffer, buffer->flags.data()};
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
    // `path` may have lost bytes that are not UTF-8, so the exact path is added in hexadecimal.
    // For an ASCII path `valid` is still true and no key is written.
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
    // A record that failed has only its reason and, where known, the file's size; no part is
    // written for it, whatever `parts` asks for.
    if (r.status != STATUS_OK) {
        c->key(KEY_reason, &first);
        json_string(r.reason, c);
        if (r.has_file_size) json_number(KEY_file_size, r.file_size, &first, c);
    } else {
        json_number(KEY_file_size, r.file_size, &first, c);

        const HeaderForms& forms = header_forms();
        bool inner = true;
        if ((r.parts & PART_DOS_HEADER) != 0) {
            c->key(KEY_dos_header, &first);
            c->put('{');
            for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) json_number(DOS_KEYS[i], r.dos_header[i], &inner, c);
            c->put('}');
        }
        if ((r.parts & PART_FILE_HEADER) != 0) {
            c->key(KEY_file_header, &first);
            inner = true;
            c->put('{');
            for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
                json_number(FILE_HEADER_KEYS[i], r.file_header[i], &inner, c);
                // The table tells beforehand which fields have a readable form, which saves
                // building a Decoded for the others.
                if (forms.file_header[i]) json_decoded(file_header_form(i, r.file_header[i]), &inner, c);
            }
            c->put('}');
        }
        if ((r.parts & PART_OPTIONAL_HEADER) != 0) {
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
                // A field that the image's layout lacks gets no key at all, rather than a zero
                // that could be taken for a stored value.
                if (!in_layout(r, i)) continue;
                json_number(OPTIONAL_HEADER_KEYS[i], r.optional_header[i], &inner, c);
                if (forms.optional_header[i]) json_decoded(optional_header_form(r, i), &inner, c);
            }
            c->put('}');
        }
        if ((r.parts & PART_DATA_DIRECTORIES) != 0) {
            c->key(KEY_data_directories, &first);
            c->put('[');
            const auto& openings = directory_openings();
            // The openings are indexed without a check, so the record must hold no more than
            // MAX_DATA_DIRECTORIES entries.
            for (std::size_t d = 0; d < r.data_directories.size(); ++d) {
                if (d > 0) c->put(',');
                bool whole = false;  // an opening has no comma of its own to leave out
                c->key(openings[d], &whole);
                put_decimal(r.data_directories[d].VirtualAddress, c);
                // The opening already holds two members, so Size needs its comma:
                // {"name":"EXPORT","VirtualAddress":4096,"Size":80}.
                inner = false;
                json_number(DATA_DIRECTORY_KEYS[DD_Size], r.data_directories[d].Size, &inner, c);
                c->put('}');
            }
            c->put(']');
        }
        if ((r.parts & PART_SECTIONS) != 0) {
            c->key(KEY_sections, &first);
            c->put('[');
            for (std::size_t s = 0; s < r.sections.size(); ++s) {
                if (s > 0) c->put(',');
                json_section(r, s, c);
            }
            c->put(']');
        }
        // Any one bit of PART_HEADERS is enough for this list to be written, and an empty list is
        // written as [].
        if ((r.parts & PART_HEADERS) != 0) {
            c->key(KEY_zero_filled, &first);
            json_strings(r.zero_filled, c);
        }

        if ((r.parts & PART_HARDENING) != 0) {
            c->key(KEY_hardening, &first);
            c->put('{');
            bool inner = true;
            const auto& checks = check_keys();
            for (unsigned k = 0; k < CHECK_COUNT; ++k) {
                c->key(checks[k], &inner);
                c->lit("{\"verdict\":");
                // The verdict has three values in JSON, with null for a check that does not apply,
                // so a reader must not take null for false.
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
        }
        // This part depends on has_checksum and not on a bit of `parts`.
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
        append_json_parts(r, &first, c);
        if ((r.parts & PART_ANOMALIES) != 0) json_anomalies(r, &first, c);
    }
    // Written last and for failed records too, so every line carries its schema version.
    json_number(KEY_schema_version, SCHEMA_VERSION, &first, c);
    c->lit("}\n");
    // The caller's string is touched only here, with the whole line and its newline in one append.
    out->append(c->base, static_cast<std::size_t>(c->p - c->base));
}

}  // namespace velmo
