// JSON lines: one object per record, written into a buffer of the thread's
// own with every write checked against its end.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "image/pe_values.h"
#include "image/status.h"
#include "scan/form_parts.h"
#include "scan/formats.h"

namespace velmo {

using namespace forms;

namespace {

// Turns a field table into JSON keys at compile time, in the table's order, so the key of field i
// is element i. Code that uses SH_Name or DBG_Type as an index into these arrays depends on that:
// reordering a table without its index constants would put numbers under the wrong keys.
template <std::size_t N>
constexpr std::array<JsonKey, N> json_keys_of(const FieldInfo (&table)[N]) {
    std::array<JsonKey, N> keys{};
    for (std::size_t i = 0; i < N; ++i) keys[i] = json_key_of(table[i].name);
    return keys;
}

// Checked by the static_asserts below because Cursor::key copies exactly KEY_COPY bytes whatever
// the key's length. A longer key would lose its tail while the cursor still moved on by the full
// size; a key of size 0 is refused as well.
template <std::size_t N>
constexpr bool keys_fit(const std::array<JsonKey, N>& keys) {
    for (const JsonKey& k : keys) {
        if (k.size == 0 || k.size > KEY_COPY) return false;
    }
    return true;
}

// These arrays run parallel to the field tables, so the loops further down walk a header's values
// and its keys with one index.
constexpr auto DOS_KEYS = json_keys_of(DOS_HEADER_FIELDS);
constexpr auto FILE_HEADER_KEYS = json_keys_of(FILE_HEADER_FIELDS);
constexpr auto OPTIONAL_HEADER_KEYS = json_keys_of(OPTIONAL_HEADER_FIELDS);
constexpr auto DATA_DIRECTORY_KEYS = json_keys_of(DATA_DIRECTORY_FIELDS);
constexpr auto SECTION_KEYS = json_keys_of(SECTION_HEADER_FIELDS);
constexpr auto DEBUG_KEYS = json_keys_of(DEBUG_DIRECTORY_FIELDS);
constexpr auto VC_FEATURE_KEYS = json_keys_of(VC_FEATURE_FIELDS);
constexpr auto EXPORT_KEYS = json_keys_of(EXPORT_DIRECTORY_FIELDS);
constexpr auto TLS_KEYS = json_keys_of(TLS_DIRECTORY_FIELDS);
constexpr auto COR20_KEYS = json_keys_of(COR20_FIELDS);
constexpr auto LOAD_CONFIG_KEYS = json_keys_of(LOAD_CONFIG_FIELDS);
// A field name too long for KEY_COPY stops the build here, so Cursor::key needs no length test
// when it runs.
static_assert(keys_fit(COR20_KEYS) && keys_fit(LOAD_CONFIG_KEYS));
static_assert(keys_fit(DEBUG_KEYS) && keys_fit(VC_FEATURE_KEYS) && keys_fit(EXPORT_KEYS) && keys_fit(TLS_KEYS));
static_assert(keys_fit(DOS_KEYS) && keys_fit(FILE_HEADER_KEYS) && keys_fit(OPTIONAL_HEADER_KEYS) &&
              keys_fit(DATA_DIRECTORY_KEYS) && keys_fit(SECTION_KEYS));

// The record's own keys.
#define VELMO_RECORD_KEY(id) constexpr JsonKey KEY_##id = json_key_of(#id);
// The macro turns the identifier itself into the key's text: path gives KEY_path, written as
// "path". Renaming an entry here therefore changes the output that readers of the records see.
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
VELMO_RECORD_KEY(debug)
VELMO_RECORD_KEY(debug_reason)
VELMO_RECORD_KEY(schema_version)
VELMO_RECORD_KEY(symbol_keys)
VELMO_RECORD_KEY(overlay)
VELMO_RECORD_KEY(machine_variant)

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
    // Start of the buffer. It changes when the buffer grows, so a position that must outlive a
    // write has to be kept as an offset from base, as json_flags does, and not as a pointer.
    char* base;
    // Next byte to write. base <= p <= end holds throughout, which is what lets ensure cast end -
    // p to an unsigned type.
    char* p;
    char* end;
    // The owner of the bytes when the buffer may be replaced by a larger one. It stays null for a
    // fixed buffer, and make_room then refuses.
    JsonBuffer* grow = nullptr;
    // Slots that json_flags indexes without a null test, so a cursor from fixed_cursor, which
    // leaves this null, must not be given to json_flags or to a writer that calls it.
    JsonFlagsWritten* flags = nullptr;  // a JsonBuffer's (JSON records only)
    bool short_of_room = false;

    // Room for `n` more bytes at `p`; false when there is none to be had.
    // The check is all that the writes inline; making room is rare.
    bool ensure(std::size_t n) {
        // Compares the room left with n instead of computing p + n, which could run past the end
        // of the buffer before the test is made.
        if (static_cast<std::size_t>(end - p) >= n) [[likely]] return true;
        return make_room(n);
    }
    VELMO_RARE bool make_room(std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(p - base);
        // The second test keeps used + n at or below SIZE_MAX / 2, so the sum below cannot wrap
        // round to a small size.
        if (grow == nullptr || n > SIZE_MAX / 2 - used) {
            short_of_room = true;
            // With end pulled back to p, every later request for one byte or more fails as well.
            // Without this a short write could still fit after a long one was dropped, leaving a
            // gap in the middle of the text.
            end = p;  // nothing more fits
            return false;
        }
        // At least doubling keeps the number of moves small when many little writes follow. With a
        // size of 100, 90 used and 30 wanted, the new size is max(200, 120) = 200; with 300 wanted
        // it is 390.
        const std::size_t size = std::max(2 * grow->size, used + n);
        std::unique_ptr<char[]> larger(new char[size]);
        // The copy has to come before the assignment to grow->bytes, since that assignment frees
        // the old buffer that base still points into.
        std::memcpy(larger.get(), base, used);
        grow->bytes = std::move(larger);
        grow->size = size;
        ++grow->times_grown;
        // base, p and end all point into the freed buffer at this stage, so the three are set
        // again together, p at the same offset as before.
        base = grow->bytes.get();
        p = base + used;
        end = base + size;
        return true;
    }
    // Writes the byte as it is, with no escaping; this suits punctuation and text already known to
    // need none. A byte that finds no room is dropped, and short_of_room records it.
    void put(char c) {
        if (ensure(1)) *p++ = c;
    }
    // Writes all n bytes or none, so a fixed buffer that runs short never ends in part of a piece.
    void put(const char* s, std::size_t n) {
        if (!ensure(n)) return;
        std::memcpy(p, s, n);
        p += n;
    }
    // For zero-terminated text that needs no escaping, such as names from the program's tables.
    // Bytes that come from a file go through json_string instead.
    void put(const char* s) { put(s, std::strlen(s)); }
    // A text of the program's own, its length known when it is built.
    template <std::size_t N>
    void lit(const char (&s)[N]) {
        // N counts the terminating zero of the literal, which must stay out of the output.
        put(s, N - 1);
    }
    // A key made beforehand, without its comma when it is the first.
    void key(const JsonKey& k, bool* first) {
        // The key's text begins with its comma, so the first key in an object starts one byte
        // further in. For path the text is ,"path": with size 8; as a first key it is written as
        // "path": and p moves by 7.
        const std::size_t skip = *first ? 1 : 0;
        *first = false;
        // Room is needed for the whole fixed-size copy, not just for the key: a copy of constant
        // length compiles to a few moves. The bytes beyond the key are leftovers that the next
        // write covers, or that lie past p and are not part of the output. The source is read up
        // to skip + KEY_COPY bytes, so JsonKey's text must be at least KEY_COPY + 1 long.
        if (!ensure(KEY_COPY)) return;
        std::memcpy(p, k.text + skip, KEY_COPY);
        p += k.size - skip;
    }
};

// A cursor over the fixed buffer `text` of `size` bytes.
Cursor fixed_cursor(char* text, std::size_t size) { return Cursor{text, text, text + size}; }

// Whether any of the eight bytes of `w` must be escaped in a JSON string:
// a control character, '"' or '\\'. (Bytes of 0x80 and up pass.)
inline bool needs_escape(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    // A zero byte becomes 0xff when 1 is taken from it and its complement has the top bit set, so
    // 0x80 survives the mask. The XORs below turn the character looked for into that zero byte.
    const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // For the byte 0x1f, 0x1f - 0x20 gives 0xff and ~0x1f is 0xe0, so the top bit stays. For 'A',
    // 0x41 - 0x20 is 0x21 and nothing stays. For 0xc3 the ~w term clears the bit, which is how
    // UTF-8 bytes pass.
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    return (control | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

// Writes the n bytes in quotes, copying stretches that need no escape in one piece and escaping
// the bytes between them. Bytes of 0x80 and up are copied unchanged, so the caller must hand over
// valid UTF-8; json_file_text and append_jsonl convert first. Zero bytes inside the text are
// handled, as the length is given and not searched for.
void json_string(const char* s, std::size_t n, Cursor* c) {
    c->put('"');
    // Eight bytes at a time while none needs escaping, as in nearly every
    // path and reason.
    std::size_t clean = 0;
    while (clean + 8 <= n) {
        std::uint64_t w = 0;
        // memcpy reads the word from any address, where a cast pointer would need s + clean to be
        // aligned.
        std::memcpy(&w, s + clean, 8);
        // clean stays at the start of this word, and the loop below goes through its bytes one at
        // a time to find the one that needs escaping.
        if (needs_escape(w)) break;
        clean += 8;
    }
    // Starts at 0 and not at clean: the stretch passed by the loop above has been checked but not
    // written, and goes out with the first piece.
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = clean; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
        // For ab"c this writes ab when i is 2, sets run to 3 and adds \", and the put after the
        // loop writes the final c. Two escapes in a row make this a write of no bytes.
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

// A number in decimal.
VELMO_INLINE void put_decimal(std::uint64_t v, Cursor* c) {
    // Asks for the longest number's room once, so write_decimal needs no checks of its own. It
    // returns the position after the last digit, which becomes p.
    if (c->ensure(MAX_DECIMAL)) c->p = write_decimal(v, c->p);
}

VELMO_INLINE void json_number(const JsonKey& key, std::uint64_t v, bool* first, Cursor* c) {
    c->key(key, first);
    put_decimal(v, c);
}

// A flag field's names as a JSON array; the arrays written last are kept.
void json_flags(const Decoded& d, Cursor* c) {
    // The kind goes into the top four bits so that equal values of different kinds tend to land in
    // different slots. The multiplication spreads the low bits upwards, and the shift below then
    // takes the topmost JSON_FLAG_SLOT_BITS bits as the index, which therefore stays below 1 <<
    // JSON_FLAG_SLOT_BITS.
    const std::uint32_t hash = (d.flags ^ (static_cast<std::uint32_t>(d.flag_kind) << 28)) * 0x9E3779B1u;
    JsonFlagsWritten& slot = c->flags[hash >> (32 - JSON_FLAG_SLOT_BITS)];
    // Two values can share a slot, so kind and value are both compared; a collision costs a
    // rewrite and never gives the wrong names.
    if (slot.used && slot.kind == d.flag_kind && slot.value == d.flags) {
        c->put(slot.json.data(), slot.json.size());
        return;
    }
    // An offset, because the writes below may move the buffer and leave a pointer to the old one.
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

// Adds the readable form of a number after the number itself, under the key that the form brings
// with it. A form without a key stands for a field that has nothing to add, and leaves both the
// output and first untouched. Names and texts are written unescaped, so they must hold no quote,
// backslash or control character.
void json_decoded(const Decoded& d, bool* first, Cursor* c) {
    if (d.key == nullptr) return;
    c->key(d.key->json, first);
    switch (d.kind) {
        case Decoded::NAME:
            // A value that has no known name still gets its key, with null, so a reader can tell
            // an unknown value from a field that is never decoded.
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
    // The factor 6 is the longest escape of one byte. Strings of the file's own bytes get 12, as
    // they may be written a second time in hexadecimal. A path of 100 bytes with 5 sections and no
    // reason starts at 16384 + 1200 + 3200 = 20784. A new field in the record should add its share
    // here, or the buffer grows midway and is copied.
    std::size_t size = 16384 + 12 * r.path.size() + 6 * r.reason.size() + 640 * r.sections.size();
    for (const std::string& z : r.zero_filled) size += 6 * z.size() + 4;
    for (const CheckResult& c : r.checks) size += 6 * c.reason.size() + 64;
    size += 6 * r.debug.reason.size() + 512;
    size += 256 + 64 * r.rich.entries.size() + 6 * r.rich.problem.size();
    size += 4096 + 6 * r.load_config.absent_because.size();
    size += 1024 + 6 * (r.version.reason.size() + r.version.strings_problem.size() + r.version.language.size());
    for (const auto& [key, value] : r.version.strings) size += 6 * (key.size() + value.size()) + 8;
    size += 2048 + 12 * r.dotnet.metadata_version.size() + 6 * (r.dotnet.reason.size() + r.dotnet.metadata_problem.size());
    size += 1024 + 12 * r.exports.name.size() + 6 * (r.exports.reason.size() + r.exports.name_problem.size()) +
            6 * (r.tls.reason.size() + r.tls.callbacks_problem.size());
    for (const ImportList* list : {&r.imports.imports, &r.imports.delay_imports}) {
        size += 6 * list->reason.size() + 256;
        for (const ImportedDll& dll : list->dlls) size += 12 * dll.name.size() + 96;
    }
    for (const DebugEntry& e : r.debug.entries) {
        size += 1024 + 12 * e.codeview.path.size() + 6 * e.data_problem.size() + 2 * e.repro_hash.size();
    }
    return size;
}

// One data directory entry's opening, {"name":"EXPORT","VirtualAddress":,
// made once for each entry.
const std::array<JsonKey, MAX_DATA_DIRECTORIES>& directory_openings() {
    static const std::array<JsonKey, MAX_DATA_DIRECTORIES> openings = [] {
        std::array<JsonKey, MAX_DATA_DIRECTORIES> all{};
        for (std::uint32_t d = 0; d < MAX_DATA_DIRECTORIES; ++d) {
            // The key's text brings its own leading comma, which separates it from the name before
            // it. The opening itself starts with a brace and has no comma, unlike other keys.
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
    // Name is written ahead of the loop because it is a string and not a number; the test in the
    // macro then leaves it out there.
    c->key(SECTION_KEYS[SH_Name], &inner);
    json_section_name(section.Name, c);
// Expands once per header field, with the field's name serving as index, key and struct member.
// The tests use constants, so the code that remains for a section is a straight run of writes with
// no branches on the field. The flag names come straight after the Characteristics number they
// explain.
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

// A string of the file's own bytes (a PDB path): as UTF-8, with `hex_key`
// and its bytes in hexadecimal beside it when they are not valid UTF-8.
void json_file_text(const std::string& text, const char* hex_key, Cursor* c) {
    bool valid = true;
    if (ascii(text)) {
        json_string(text, c);
    } else {
        json_string(utf8_path(text, &valid), c);
    }
    if (!valid) {
        c->put(',');
        c->put('"');
        c->put(hex_key);
        c->lit("\":");
        json_string(hex_bytes(text), c);
    }
}

// Which members appear depends on the format: RSDS has guid, Age and PdbFileName, NB10 has
// Signature, Age and PdbFileName, and anything else has just CvSignature with a null format. The
// signature is written in every case, so an unknown one can still be looked up.
void json_codeview(const CodeView& cv, Cursor* c) {
    c->lit("{\"CvSignature\":");
    put_decimal(cv.cv_signature, c);
    c->lit(",\"format\":");
    switch (cv.format) {
        case CODEVIEW_RSDS: c->lit("\"RSDS\""); break;
        case CODEVIEW_NB10: c->lit("\"NB10\""); break;
        default: c->lit("null"); break;
    }
    if (cv.format == CODEVIEW_RSDS) {
        c->lit(",\"guid\":\"");
        c->put(guid_text(cv.guid).c_str());
        c->put('"');
    }
    if (cv.format == CODEVIEW_NB10) {
        c->lit(",\"Signature\":");
        put_decimal(cv.signature, c);
    }
    if (cv.format == CODEVIEW_RSDS || cv.format == CODEVIEW_NB10) {
        c->lit(",\"Age\":");
        put_decimal(cv.age, c);
        c->lit(",\"PdbFileName\":");
        json_file_text(cv.path, "PdbFileName_hex", c);
    }
    c->put('}');
}

void json_debug_entry(const DebugEntry& e, Cursor* c) {
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < DEBUG_DIRECTORY_FIELD_COUNT; ++f) {
        json_number(DEBUG_KEYS[f], e.fields[f], &inner, c);
        // Type_name has to follow within the loop to sit next to its number; the remaining fields
        // come after it.
        if (f == DBG_Type) {
            c->lit(",\"Type_name\":");
            const char* name = debug_type_name(static_cast<std::uint32_t>(e.fields[DBG_Type]));
            if (name == nullptr) {
                c->lit("null");
            } else {
                c->put('"');
                c->put(name);
                c->put('"');
            }
        }
    }
    // Adds what the entry's data holds, by type. For a repro entry the hash key is always there,
    // with null when the entry has no hash; for the other types the member is left out when there
    // is nothing to show.
    switch (e.fields[DBG_Type]) {
        case PE_DEBUG_TYPE_CODEVIEW:
            if (e.codeview.format != CODEVIEW_NONE) {
                c->lit(",\"codeview\":");
                json_codeview(e.codeview, c);
            }
            break;
        case PE_DEBUG_TYPE_REPRO:
            c->lit(",\"hash\":");
            if (e.has_repro_hash) {
                c->put('"');
                for (const std::uint8_t b : e.repro_hash) {
                    static const char digits[] = "0123456789abcdef";
                    c->put(digits[b >> 4]);
                    c->put(digits[b & 15]);
                }
                c->put('"');
            } else {
                c->lit("null");
            }
            break;
        case PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS:
            if (e.has_ex_dll_characteristics) {
                c->lit(",\"ExDllCharacteristics\":");
                put_decimal(e.ex_dll_characteristics, c);
                c->lit(",\"ExDllCharacteristics_flags\":");
                // Builds a form by hand to reuse the flag writer. json_flags reads just the kind
                // and the value and takes no key, which is why the key is written separately above
                // and json_decoded is not used.
                Decoded d = no_form();
                d.kind = Decoded::FLAGS;
                d.flag_kind = FLAGS_EX_DLL_CHARACTERISTICS;
                d.flags = e.ex_dll_characteristics;
                json_flags(d, c);
            }
            break;
        case PE_DEBUG_TYPE_VC_FEATURE:
            if (e.has_vc_feature) {
                c->lit(",\"vc_feature\":{");
                bool counts = true;
                for (unsigned i = 0; i < VC_FEATURE_FIELD_COUNT; ++i) {
                    json_number(VC_FEATURE_KEYS[i], e.vc_feature[i], &counts, c);
                }
                c->put('}');
            }
            break;
        default: break;
    }
    // May appear together with the members above, since it is tested by itself and not in place of
    // them.
    if (!e.data_problem.empty()) {
        c->lit(",\"data_reason\":");
        json_string(e.data_problem, c);
    }
    c->put('}');
}

// The debug directory, or null and the reason it cannot be read.
void json_debug(const ScanRecord& r, bool* first, Cursor* c) {
    c->key(KEY_debug, first);
    if (!r.debug.readable) {
        c->lit("null");
        c->key(KEY_debug_reason, first);
        json_string(r.debug.reason, c);
        return;
    }
    c->lit("{\"entries\":[");
    for (std::size_t i = 0; i < r.debug.entries.size(); ++i) {
        if (i > 0) c->put(',');
        json_debug_entry(r.debug.entries[i], c);
    }
    // The directory's own count, kept apart from the array since it is a separate value in the
    // record and need not equal the array's length.
    c->lit("],\"entries_in_directory\":");
    put_decimal(r.debug.entries_in_directory, c);
    c->lit(",\"reproducible\":");
    if (reproducible(r.debug)) {
        c->lit("true");
    } else {
        c->lit("false");
    }
    c->put('}');
}

// Serves both import lists, which differ in their keys and in whether they have an imphash. An
// unreadable list becomes null with its reason beside it in the record. A readable one always has
// a "reason" member inside its object, null when there is nothing to report, so a list can carry
// both DLLs and a reason.
void json_import_list(const ImportList& list, const char* key, const char* reason_key, bool with_hash,
                      const std::string& imphash, bool* first, Cursor* c) {
    if (!*first) c->put(',');
    *first = false;
    c->put('"');
    c->put(key);
    c->lit("\":");
    if (!list.readable) {
        c->lit("null,\"");
        c->put(reason_key);
        c->lit("\":");
        json_string(list.reason, c);
        return;
    }
    c->lit("{\"dlls\":[");
    for (std::size_t i = 0; i < list.dlls.size(); ++i) {
        if (i > 0) c->put(',');
        c->lit("{\"name\":");
        json_file_text(list.dlls[i].name, "name_hex", c);
        c->lit(",\"functions\":");
        put_decimal(list.dlls[i].functions, c);
        c->lit(",\"by_ordinal\":");
        put_decimal(list.dlls[i].by_ordinal, c);
        c->put('}');
    }
    c->put(']');
    if (with_hash) {
        c->lit(",\"imphash\":");
        // An empty hash means there is none to give, and is written as null and not as an empty
        // string.
        if (imphash.empty()) {
            c->lit("null");
        } else {
            c->put('"');
            c->put(imphash.c_str());
            c->put('"');
        }
    }
    c->lit(",\"reason\":");
    if (list.reason.empty()) {
        c->lit("null");
    } else {
        json_string(list.reason, c);
    }
    c->put('}');
}

// A part that is absent, or present but unreadable: null, and the reason
// beside it in the second case. True when the part itself is to be written.
bool json_part_opening(bool present, bool readable, const std::string& reason, const char* key, bool* first,
                       Cursor* c) {
    if (!*first) c->put(',');
    *first = false;
    c->put('"');
    c->put(key);
    c->lit("\":");
    if (present && readable) return true;
    c->lit("null");
    if (present) {
        c->lit(",\"");
        c->put(key);
        c->lit("_reason\":");
        json_string(reason, c);
    }
    return false;
}

void json_exports(const ScanRecord& r, bool* first, Cursor* c) {
    const Exports& e = r.exports;
    if (!json_part_opening(e.present, e.readable, e.reason, "exports", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) json_number(EXPORT_KEYS[f], e.fields[f], &inner, c);
    c->lit(",\"name\":");
    // A name that cannot be read does not cost the rest of the directory: the numbers above stand,
    // and the name alone is null with its reason.
    if (e.name_problem.empty()) {
        json_file_text(e.name, "name_hex", c);
    } else {
        c->lit("null,\"name_reason\":");
        json_string(e.name_problem, c);
    }
    c->put('}');
}

void json_tls(const ScanRecord& r, bool* first, Cursor* c) {
    const Tls& t = r.tls;
    if (!json_part_opening(t.present, t.readable, t.reason, "tls", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < TLS_DIRECTORY_FIELD_COUNT; ++f) json_number(TLS_KEYS[f], t.fields[f], &inner, c);
    c->lit(",\"callbacks\":");
    // The count is written even when there is a problem, so it has to be read together with
    // callbacks_reason.
    put_decimal(t.callbacks, c);
    c->lit(",\"callbacks_reason\":");
    if (t.callbacks_problem.empty()) {
        c->lit("null");
    } else {
        json_string(t.callbacks_problem, c);
    }
    c->put('}');
}

void json_dotnet(const ScanRecord& r, bool* first, Cursor* c) {
    const DotNet& d = r.dotnet;
    if (!json_part_opening(d.present, d.readable, d.reason, "dotnet", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < COR20_FIELD_COUNT; ++f) {
        json_number(COR20_KEYS[f], d.fields[f], &inner, c);
        // Flags gets its names right after the number. The fields are held as 64-bit values, while
        // the flag writer works on 32 bits, hence the cast.
        if (f == COR_Flags) {
            c->lit(",\"Flags_flags\":");
            Decoded flags = no_form();
            flags.kind = Decoded::FLAGS;
            flags.flag_kind = FLAGS_COR20;
            flags.flags = static_cast<std::uint32_t>(d.fields[f]);
            json_flags(flags, c);
        }
    }
    c->lit(",\"metadata_version\":");
    if (d.metadata_problem.empty()) {
        json_file_text(d.metadata_version, "metadata_version_hex", c);
    } else {
        c->lit("null,\"metadata_reason\":");
        json_string(d.metadata_problem, c);
    }
    c->put('}');
}

// The load configuration's fields that its Size covers, GuardFlags
// decoded, and what its CHPE metadata makes of the machine.
void json_load_config(const ScanRecord& r, bool* first, Cursor* c) {
    const LoadConfig& lc = r.load_config;
    c->key(KEY_machine_variant, first);
    // Written before the part's opening, so the key is present in the record even when the load
    // configuration is absent or unreadable.
    const char* variant = machine_variant(r, lc);
    if (variant == nullptr) {
        c->lit("null");
    } else {
        c->put('"');
        c->put(variant);
        c->put('"');
    }
    // The size test comes first because a record may have fewer directories than this index, and
    // && stops before the access. An entry with a zero address or size counts as absent, which
    // gives null with no reason; an entry that is there while lc.present is false gives null with
    // absent_because.
    const bool entry = PE_DIRECTORY_LOAD_CONFIG < r.data_directories.size() &&
                       r.data_directories[PE_DIRECTORY_LOAD_CONFIG].VirtualAddress != 0 &&
                       r.data_directories[PE_DIRECTORY_LOAD_CONFIG].Size != 0;
    if (!json_part_opening(entry, lc.present, lc.absent_because, "load_config", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < LOAD_CONFIG_FIELD_COUNT; ++f) {
        // A field outside the structure's stated size is left out altogether and not written as 0,
        // which would look like a value read from the file.
        if (!lc.covered[f]) continue;
        json_number(LOAD_CONFIG_KEYS[f], lc.fields[f], &inner, c);
        if (f == LC_GuardFlags) {
            c->lit(",\"GuardFlags_flags\":");
            Decoded flags = no_form();
            flags.kind = Decoded::FLAGS;
            flags.flag_kind = FLAGS_GUARD;
            flags.flags = static_cast<std::uint32_t>(lc.fields[f]);
            json_flags(flags, c);
        }
    }
    c->lit(",\"bytes_read\":");
    put_decimal(lc.bytes_read, c);
    c->put('}');
}

void json_version(const ScanRecord& r, bool* first, Cursor* c) {
    const VersionInfo& v = r.version;
    if (!json_part_opening(v.present, v.readable, v.reason, "version", first, c)) return;
    c->lit("{\"fixed\":");
    if (!v.has_fixed) {
        c->lit("null");
    } else {
        const FixedFileInfo& f = v.fixed;
        // Each version is kept as two 32-bit halves, high and low, that version_text joins into
        // one text. That text needs no escaping, so it goes between quotes already in the
        // literals.
        c->lit("{\"FileVersion\":\"");
        c->put(version_text(f.file_version_ms, f.file_version_ls).c_str());
        c->lit("\",\"ProductVersion\":\"");
        c->put(version_text(f.product_version_ms, f.product_version_ls).c_str());
        c->lit("\",\"FileFlagsMask\":");
        put_decimal(f.file_flags_mask, c);
        c->lit(",\"FileFlags\":");
        put_decimal(f.file_flags, c);
        c->lit(",\"FileOS\":");
        put_decimal(f.file_os, c);
        c->lit(",\"FileType\":");
        put_decimal(f.file_type, c);
        c->lit(",\"FileSubtype\":");
        put_decimal(f.file_subtype, c);
        c->put('}');
    }
    c->lit(",\"language\":");
    if (v.language.empty()) {
        c->lit("null");
    } else {
        json_string(v.language, c);
    }
    c->lit(",\"strings\":{");
    for (std::size_t i = 0; i < v.strings.size(); ++i) {
        if (i > 0) c->put(',');
        // Keys as well as values come from the file, so both are escaped, and the comma is handled
        // by index because these keys are not JsonKeys.
        json_string(v.strings[i].first, c);
        c->put(':');
        json_string(v.strings[i].second, c);
    }
    c->lit("},\"strings_reason\":");
    if (v.strings_problem.empty()) {
        c->lit("null");
    } else {
        json_string(v.strings_problem, c);
    }
    c->put('}');
}

void json_overlay(const ScanRecord& r, bool* first, Cursor* c) {
    c->key(KEY_overlay, first);
    c->lit("{\"offset\":");
    put_decimal(r.overlay.offset, c);
    c->lit(",\"size\":");
    put_decimal(r.overlay.size, c);
    c->lit(",\"certificate_table\":");
    // A size of 0 stands for no certificate table. The literal closes the overlay object too,
    // hence the early return; the other path closes two objects at its end.
    if (r.overlay.certificate_table_size == 0) {
        c->lit("null}");
        return;
    }
    c->lit("{\"offset\":");
    put_decimal(r.overlay.certificate_table_offset, c);
    c->lit(",\"size\":");
    put_decimal(r.overlay.certificate_table_size, c);
    c->lit("}}");
}

void json_rich(const ScanRecord& r, bool* first, Cursor* c) {
    const RichHeader& rich = r.rich;
    // An empty problem text plays the part of readable here, so a header with a problem is written
    // as null and its reason, without entries.
    if (!json_part_opening(rich.present, rich.problem.empty(), rich.problem, "rich_header", first, c)) return;
    c->lit("{\"offset\":");
    put_decimal(rich.offset, c);
    c->lit(",\"key\":");
    put_decimal(rich.key, c);
    c->lit(",\"checksum_computed\":");
    put_decimal(rich.checksum_computed, c);
    c->lit(",\"checksum_valid\":");
    // Validity is not stored in the record but follows from the two numbers above, so the three
    // members cannot disagree.
    if (rich.checksum_computed == rich.key) {
        c->lit("true");
    } else {
        c->lit("false");
    }
    c->lit(",\"entries\":[");
    for (std::size_t i = 0; i < rich.entries.size(); ++i) {
        if (i > 0) c->put(',');
        c->lit("{\"product_id\":");
        put_decimal(rich.entries[i].product_id, c);
        c->lit(",\"build\":");
        put_decimal(rich.entries[i].build, c);
        c->lit(",\"count\":");
        put_decimal(rich.entries[i].count, c);
        c->put('}');
    }
    c->lit("],\"hash\":\"");
    c->put(rich.hash.c_str());
    c->lit("\"}");
}

// The symbol servers' keys: the image's from its headers, its PDB's from the
// debug directory (null without a PDB path).
void json_symbol_keys(const ScanRecord& r, bool* first, Cursor* c) {
    // The PE key is written without a test for emptiness, while an empty PDB key becomes null.
    c->key(KEY_symbol_keys, first);
    c->lit("{\"pe\":");
    json_file_text(pe_key(r), "pe_hex", c);
    c->lit(",\"pdb\":");
    const std::string pdb = pdb_key(r);
    if (pdb.empty()) {
        c->lit("null");
    } else {
        json_file_text(pdb, "pdb_hex", c);
    }
    c->put('}');
}

}  // namespace

void append_json_string(const std::string& s, std::string* out) {
    // Each byte takes at most six characters ("\u001f"), and the quotes two.
    std::string text(6 * s.size() + 2, '\0');
    Cursor c = fixed_cursor(text.data(), text.size());
    json_string(s, &c);
    out->append(text.data(), static_cast<std::size_t>(c.p - text.data()));
}

// For a single record. The buffer and its flag slots are dropped on return, so a loop over many
// files gains by keeping one JsonBuffer and calling the other overload.
void append_jsonl(const ScanRecord& r, std::string* out) {
    JsonBuffer buffer;
    append_jsonl(r, &buffer, out);
}

// Appends one whole line for the record to out. The buffer can be reused for record after record
// but by one thread at a time, since both its bytes and its flag slots are written. The order of
// the writes is the order of the members in the output; out itself is touched once, at the end, so
// an exception on the way leaves it as it was.
void append_jsonl(const ScanRecord& r, JsonBuffer* buffer, std::string* out) {
    // The buffer is never cleared, not even when it is made: it is written
    // before it is read, and pages that no record reaches are never touched
    // (a page first touched costs microseconds on some systems).
    constexpr std::size_t FIRST_SIZE = std::size_t{256} << 10;
    const std::size_t needed = json_size_estimate(r);
    // The old bytes are replaced without copying, as the previous record has already been appended
    // to its output. FIRST_SIZE is 262144 bytes, well above the estimate for a small record, so
    // later records usually fit without a new allocation.
    if (buffer->size < needed) {
        buffer->size = std::max(needed, FIRST_SIZE);
        buffer->bytes.reset(new char[buffer->size]);
    }
    char* const start = buffer->bytes.get();
    // The cursor gets the buffer's address as well as its bytes, so that make_room can replace
    // them and the larger buffer stays with the caller for the next record.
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
    // path_hex is there just for a path that is not valid UTF-8, where the converted text may no
    // longer name the file exactly.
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
    // A record that failed has its path, status and reason and then goes straight to
    // schema_version; the other parts are not looked at.
    if (r.status != STATUS_OK) {
        c->key(KEY_reason, &first);
        json_string(r.reason, c);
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
            // inner is shared by the headers, so it must be set again for each new object. Left
            // false by the DOS header, it would put a comma right after the brace.
            inner = true;
            c->put('{');
            for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
                json_number(FILE_HEADER_KEYS[i], r.file_header[i], &inner, c);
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
                // Fields that the image's layout does not have are left out, so the set of members
                // differs between layouts.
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
            // The position in the record picks the opening, and with it the name, so the record
            // must not hold more than MAX_DATA_DIRECTORIES entries.
            for (std::size_t d = 0; d < r.data_directories.size(); ++d) {
                if (d > 0) c->put(',');
                bool whole = false;  // an opening has no comma of its own to leave out
                c->key(openings[d], &whole);
                put_decimal(r.data_directories[d].VirtualAddress, c);
                // The opening has already written members of this object, so Size must bring its
                // comma.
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
                json_section(r.sections[s], c);
            }
            c->put(']');
        }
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
                // A verdict has three outcomes, and null stands for a check that does not apply,
                // which a reader must not take for false.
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
        // Goes by the record's own has_checksum and not by a bit of r.parts as the parts around it
        // do.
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
        if ((r.parts & PART_DEBUG) != 0) json_debug(r, &first, c);
        if ((r.parts & PART_SYMBOL_KEYS) != 0) json_symbol_keys(r, &first, c);
        if ((r.parts & PART_IMPORTS) != 0) {
            json_import_list(r.imports.imports, "imports", "imports_reason", true, r.imports.imphash, &first, c);
            // The empty string is a placeholder: with_hash is false, so it is never read and no
            // imphash member is written.
            json_import_list(r.imports.delay_imports, "delay_imports", "delay_imports_reason", false, "", &first, c);
        }
        if ((r.parts & PART_EXPORTS) != 0) json_exports(r, &first, c);
        if ((r.parts & PART_TLS) != 0) json_tls(r, &first, c);
        if ((r.parts & PART_OVERLAY) != 0) json_overlay(r, &first, c);
        if ((r.parts & PART_RICH) != 0) json_rich(r, &first, c);
        if ((r.parts & PART_DOTNET) != 0) json_dotnet(r, &first, c);
        if ((r.parts & PART_LOAD_CONFIG) != 0) json_load_config(r, &first, c);
        if ((r.parts & PART_VERSION) != 0) json_version(r, &first, c);
    }
    // Outside the branch on the status, so records of failures carry it too. It always has members
    // before it, and thus its comma.
    json_number(KEY_schema_version, SCHEMA_VERSION, &first, c);
    c->lit("}\n");
    // Reads from c->base and not from start, which points to freed memory if the buffer has grown
    // on the way.
    out->append(c->base, static_cast<std::size_t>(c->p - c->base));
}

}  // namespace velmo
