#pragma once

// The pieces that every output form is made of: the decoded forms of the
// fields that have one (names, flags, versions, dates), section names as
// text, keys made at compile time from the field lists, numbers in decimal.
// For the form writers only (form_json.cpp, form_csv.cpp, form_text.cpp,
// and diff.cpp, which shows values as the text form does).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scan/checks/checks.h"
#include "scan/forms/names.h"
#include "scan/record/record.h"

namespace velmo::forms {

inline const char* const LAYOUT_NAMES[] = {"PE32", "PE32+"};

// Counts and version parts read best in decimal, every other header field
// (addresses, sizes, flags) in hexadecimal: in the text form and in --diff.
constexpr bool starts_with(const char* s, const char* prefix) {
    for (; *prefix != '\0'; ++s, ++prefix) {
        if (*s != *prefix) return false;
    }
    return true;
}

constexpr bool shown_in_decimal(const char* name) {
    return starts_with(name, "NumberOf") || starts_with(name, "Major") || starts_with(name, "Minor");
}

// The eight bytes of a section's Name up to its first NUL, each byte as the
// character of the same number (U+0000 to U+00FF), so that any name can be
// written and read back: as UTF-8 in `text`, whose length it returns.
inline constexpr std::size_t SECTION_NAME_UTF8_SIZE = 16;

std::size_t section_name_chars(std::uint64_t name, char (&text)[SECTION_NAME_UTF8_SIZE]);

// --- JSON keys -----------------------------------------------------------

// A key as a JSON record shows it, with the comma that comes before it
// (,"Name":), made once at compile time from the field lists. It is written
// with one copy of KEY_COPY bytes, which the record's buffer has slack for, so
// that a key costs no length count and no call.
inline constexpr std::size_t KEY_COPY = 48;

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



// The key of a decoded form: its name (the CSV column and the text form
// test for it) and its JSON form.
struct FormKey {
    const char* name;
    JsonKey json;
};

#define VELMO_FORM_KEY(id) inline constexpr FormKey KEY_##id{#id, json_key_of(#id)};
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

// The decoded form of a file header field, of an optional header field (of
// the record's layout), and of a section header field; one whose key is
// null for a field without one.
Decoded file_header_form(unsigned index, std::uint64_t v);
Decoded optional_header_form(const ScanRecord& r, unsigned index);
Decoded section_form(unsigned index, std::uint64_t v);
Decoded no_form();
// The flags of `value` as a decoded form of `kind`, under `key` (null for a
// value whose field has no key of its own).
Decoded flags_form(const FormKey* key, FlagKind kind, std::uint64_t value);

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

// Whether the record's layout has the optional header field `index`.
bool in_layout(const ScanRecord& r, unsigned index);

// Which fields have a decoded form after them, worked out once, so that the
// fields without one cost no call each.
struct HeaderForms {
    std::array<bool, FILE_HEADER_FIELD_COUNT> file_header;
    std::array<bool, OPTIONAL_HEADER_FIELD_COUNT> optional_header;
};
const HeaderForms& header_forms();

const char* verdict_text(Verdict v);        // "true", "false", "n/a"
const char* checksum_verdict(const ScanRecord& r);  // "valid", "mismatch", "not set"
std::string hex_bytes(const std::string& s);  // the bytes as lowercase hexadecimal digits
std::string joined(const std::vector<std::string>& list);  // joined by '|'
std::string entropy_text(double bits);  // an entropy in every form: six decimals, "7.123456"
bool ascii(const std::string& s);

// The most characters a decimal number takes.
inline constexpr std::size_t MAX_DECIMAL = 20;

// Writes `v` in decimal at `at`, which has room for MAX_DECIMAL characters,
// and returns the end of what it wrote.
char* write_decimal(std::uint64_t v, char* at);

// Appends `v` in decimal (in hexadecimal: append_hex of image/format/text.h).
void append_decimal(std::uint64_t v, std::string* out);

// The debug directory's facts as every form shows them: the CODEVIEW
// record that names the image's PDB (the first RSDS or NB10 one; null when
// there is none), and the symbol servers' keys.
const CodeView* pdb_of(const ScanRecord& r);
std::string pe_key(const ScanRecord& r);
std::string pdb_key(const ScanRecord& r);  // empty without a PDB path
// The PDB's identity as text: the GUID (RSDS) or the signature's eight
// hexadecimal digits (NB10).
std::string pdb_id(const CodeView& cv);
// The texts of a .NET version ("4.0.0.0") and of an MVID, in the 8-4-4-4-12
// form (form_json_packages.cpp).
std::string dotnet_version_text(const std::uint16_t v[4]);
std::string mvid_text(const std::uint8_t guid[16]);
// The debug entries' type names (a number for a type without one).
std::vector<std::string> debug_type_list(const ScanRecord& r);

// The decoded form as the text form and CSV show it: flags joined by '|'.
void append_decoded(const Decoded& d, std::string* out);

}  // namespace velmo::forms
