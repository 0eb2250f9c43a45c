/*
 * Turns raw values of a scan record into the short texts that the output forms print. The form
 * functions choose by field index and fill a Decoded, whose null key means that the field has
 * nothing to add; append_decoded later renders it according to its kind. The header table is built
 * by running those same functions once, so it follows their switches without a second list. The
 * remaining helpers write keys, verdicts, numbers and paths, mostly by appending to a string the
 * caller owns. Apart from that table, built on first use, nothing is kept between calls.
 */
#include "scan/forms/form_parts.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "image/format/text.h"

namespace velmo::forms {

// Takes the lowest byte of `name` first. Each of the eight bytes gives at most two, which is why
// 16 are enough, and no NUL is written: the returned length is the only end mark.
std::size_t section_name_chars(std::uint64_t name, char (&text)[SECTION_NAME_UTF8_SIZE]) {
    std::size_t n = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(name >> (8 * i));
        if (c == 0) break;
        if (c < 0x80) {
            text[n++] = static_cast<char>(c);
        } else {
            // A byte from 0x80 up needs two bytes in UTF-8: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9
            // (0x80 | 0x29).
            text[n++] = static_cast<char>(0xC0 | (c >> 6));
            text[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return n;
}


// The base that the other forms start from. Kind NAME with a null name makes append_decoded write
// nothing, so even a form without a key can be rendered.
Decoded no_form() { return Decoded{nullptr, Decoded::NAME, nullptr, FLAGS_FILE_CHARACTERISTICS, 0, {}}; }

Decoded name_form(const FormKey* key, const char* name) {
    Decoded d = no_form();
    d.key = key;
    d.name = name;
    return d;
}

// Keeps the low 32 bits of `value` only. The names are not looked up here but when for_each_flag
// walks the form.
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
    // to_chars writes no NUL, hence the explicit one at the end. The longest text is 5 + 1 + 5
    // digits and point, well inside the 32 bytes.
    char* p = std::to_chars(d.text, end, major & 0xFFFF).ptr;
    *p++ = '.';
    // Pads a one-digit minor part: 14 and 5 give "14.05", while 14 and 38 give "14.38".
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
        // A version hangs on its minor field and reads the major one from the record too; the
        // major field's own index falls to the default, so the pair is shown once.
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


// The first match wins when several entries qualify. The result points into `r`, so it must not
// outlive the record or a change to its debug entries.
const CodeView* pdb_of(const ScanRecord& r) {
    for (const DebugEntry& e : r.debug.entries) {
        const CodeViewFormat f = e.codeview.format;
        if (f == CODEVIEW_RSDS || f == CODEVIEW_NB10) return &e.codeview;
    }
    return nullptr;
}

std::string pe_key(const ScanRecord& r) {
    return pe_symbol_key(r.path, static_cast<std::uint32_t>(r.file_header[FH_TimeDateStamp]),
                         static_cast<std::uint32_t>(r.optional_header[OH_SizeOfImage]));
}

std::string pdb_key(const ScanRecord& r) {
    const CodeView* cv = pdb_of(r);
    return cv == nullptr ? "" : pdb_symbol_key(*cv);
}

// Any format but RSDS takes the signature branch, so pass what pdb_of returned, after a null
// check. Zeros pad the signature: 0x1A2B gives "00001a2b".
std::string pdb_id(const CodeView& cv) {
    if (cv.format == CODEVIEW_RSDS) return guid_text(cv.guid);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(cv.signature));
    return text;
}

std::string entropy_text(double bits) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.6f", bits);
    // snprintf returns the length it wanted, not what it stored; a text that would have been cut
    // off is given as empty instead.
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n)) : "";
}

// One text for each entry, in the record's order, with repeated types kept.
std::vector<std::string> debug_type_list(const ScanRecord& r) {
    std::vector<std::string> types;
    for (const DebugEntry& e : r.debug.entries) {
        const char* name = debug_type_name(static_cast<std::uint32_t>(e.fields[DBG_Type]));
        types.push_back(name != nullptr ? name : std::to_string(e.fields[DBG_Type]));
    }
    return types;
}

// A width of 0 in the field table marks a field that the layout lacks.
bool in_layout(const ScanRecord& r, unsigned index) { return OPTIONAL_HEADER_FIELDS[index].width[r.layout] != 0; }

const char* verdict_text(Verdict v) {
    switch (v) {
        case VERDICT_TRUE: return "true";
        case VERDICT_FALSE: return "false";
        case VERDICT_NOT_APPLICABLE: return "n/a";
    }
    return "n/a";
}

const char* checksum_verdict(const ScanRecord& r) {
    // Tested before the comparison, so that a stored zero reads as "not set" and not as a
    // mismatch.
    if (r.checksum_stored == 0) return "not set";
    return r.checksum_stored == r.checksum_computed ? "valid" : "mismatch";
}

std::string hex_bytes(const std::string& s) {
    std::string text;
    append_hex_bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), false, &text);
    return text;
}

std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text.push_back('|');
        text.append(list[i]);
    }
    return text;
}

// ORs the bytes together: bit 7 survives if a single byte has it. An empty string counts as ASCII.
bool ascii(const std::string& s) {
    unsigned char any = 0;
    for (const char ch : s) any |= static_cast<unsigned char>(ch);
    return any < 0x80;
}

// Probes each index with zero values, which works only while a form's key depends on the index and
// never on the value. A form that set its key for some values only could be recorded here as
// absent.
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

// "00" to "99", for writing decimal numbers two digits at a time.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// 10^k for k = 0..9: a 32-bit number of k + 1 digits is below POWERS_OF_TEN[k + 1].
constexpr std::array<std::uint32_t, 10> POWERS_OF_TEN = {1,      10,      100,      1000,      10000,
                                                         100000, 1000000, 10000000, 100000000, 1000000000};

char* write_decimal(std::uint64_t v, char* p) {
    // Nearly every header field fits in 32 bits: those are written in place
    // from their last digit back, two digits at a time, once their length
    // is known. The length comes from the highest bit set (1233 / 4096 is
    // just above log10 2), less one when the number is below that power of ten.
    if (v < 10) {
        *p++ = static_cast<char>('0' + v);
        return p;
    }
    // to_chars takes the wider numbers; 20 characters hold the largest 64-bit value. No branch
    // writes a NUL.
    if (v > UINT32_MAX) return std::to_chars(p, p + MAX_DECIMAL, v).ptr;
    auto n = static_cast<std::uint32_t>(v);
    // The one-digit branch above must come first: zero has bit width 0 and would get length 0. For
    // 999 and 1000 the width is 10 and log is 3; 999 is below 1000, so its length is 3, and 1000
    // gets 4. The widest input, 32 bits, gives log 9, the table's last index.
    const unsigned log = (static_cast<unsigned>(std::bit_width(n)) * 1233) >> 12;
    const unsigned length = log + 1 - (n < POWERS_OF_TEN[log] ? 1 : 0);
    char* const end = p + length;
    char* at = end;
    // 12345 has length 5: the loop writes "45", then "23", and leaves 1 for the single-digit
    // branch, which lands exactly on `p`.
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
    return end;
}

void append_decimal(std::uint64_t v, std::string* out) {
    char text[MAX_DECIMAL];
    out->append(text, static_cast<std::size_t>(write_decimal(v, text) - text));
}

void append_decoded(const Decoded& d, std::string* out) {
    switch (d.kind) {
        case Decoded::NAME:
            if (d.name != nullptr) out->append(d.name);
            break;
        case Decoded::TEXT: out->append(d.text); break;
        case Decoded::FLAGS: {
            bool first = true;
            // Leftover bits arrive through the same callback, so they get the same separator as
            // the names.
            for_each_flag(d, [&](const char* name, std::size_t len) {
                if (!first) out->push_back('|');
                first = false;
                out->append(name, len);
            });
            break;
        }
    }
}


}  // namespace velmo::forms

namespace velmo {

std::string utf8_path(const std::string& path, bool* valid) {
    std::string text;
    *valid = true;
    const std::size_t n = path.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // The lead byte gives the sequence length; 0 marks a byte that can't start one, such as a
        // stray continuation byte.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length check comes first and stops the loop below from reading past the end of a
        // truncated sequence.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            std::uint32_t cp = c & (0x7F >> len);
            // The mask has left the lead byte's payload, and each further byte adds six bits: E2
            // 82 AC gives 2, then 0x82, then 0x20AC.
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(path[i + k]) & 0x3F);
            // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes
            // to 0, below 0x80, and is refused.
            const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            text.append(path, i, len);
            i += len;
        } else {
            // Writes U+FFFD and moves on by one byte only, so that a valid character right after a
            // bad byte is still found. A path ending in E2 82 gets two of them.
            text.append("\xEF\xBF\xBD");
            *valid = false;
            ++i;
        }
    }
    return text;
}

// A path without control characters is appended unchanged, even with spaces or quotes in it.
// Otherwise the whole path is written in shell quoting: a, newline, b becomes 'a'$'\n''b'.
void append_name_for_people(const std::string& path, std::string* out) {
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    bool any = false;
    for (const char ch : path) any = any || control(static_cast<unsigned char>(ch));
    if (!any) {
        out->append(path);
        return;
    }
    enum { PLAIN, QUOTED, ESCAPED } state = PLAIN;  // outside quotes, in '...', in $'...'
    // Closes the open quote before opening the next kind; staying in the same state writes
    // nothing, so runs of like characters share one pair of quotes.
    const auto enter = [&](decltype(state) next) {
        if (state == next) return;
        if (state != PLAIN) out->push_back('\'');
        if (next == QUOTED) out->push_back('\'');
        if (next == ESCAPED) out->append("$'");
        state = next;
    };
    for (const char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (control(c)) {
            enter(ESCAPED);
            static const char letters[] = "abtnvfr";  // \a (7) to \r (13)
            if (c >= 7 && c <= 13) {
                out->push_back('\\');
                out->push_back(letters[c - 7]);
            } else {
                // Three octal digits for the controls without a letter: 0x1B is \033 and 0x7F is
                // \177.
                const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                      static_cast<char>('0' + (c & 7))};
                out->append(octal, sizeof octal);
            }
        } else if (c == '\'') {
            // A single quote can't stand inside '...', so the quotes are closed and it is written
            // with a backslash outside them.
            enter(PLAIN);
            out->append("\\'");
        } else {
            enter(QUOTED);
            out->push_back(ch);
        }
    }
    // Closes whatever quote the last character left open.
    enter(PLAIN);
}

}  // namespace velmo
