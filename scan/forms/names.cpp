/*
 * Turns numeric header values into names and flag words into lists of names. The tables are built
 * at compile time by expanding value lists from the included headers, so a lookup is a linear scan
 * over constant data. Single values go through `find_name`, which gives null for an unknown one.
 * Flag words go through `flag_names`, which picks the table by kind and hands back the bits no
 * entry claimed, and `flag_strings` turns both results into strings.
 */
#include "scan/forms/names.h"

#include <cstdio>
#include <iterator>

#include "image/format/field_layouts.h"
#include "image/format/named_values.h"

namespace velmo {

namespace {

// Each list calls the macro once per value; `id` is dropped here, leaving one initializer with its
// trailing comma.
#define VELMO_NAMED(id, value, name) {value, name},

constexpr NamedValue MACHINES[] = {VELMO_MACHINE_VALUES(VELMO_NAMED)};
constexpr NamedValue SUBSYSTEMS[] = {VELMO_SUBSYSTEM_VALUES(VELMO_NAMED)};
constexpr NamedValue MAGICS[] = {VELMO_MAGIC_VALUES(VELMO_NAMED)};
constexpr NamedValue FILE_CHARACTERISTICS[] = {VELMO_FILE_CHARACTERISTICS_VALUES(VELMO_NAMED)};
constexpr NamedValue DLL_CHARACTERISTICS[] = {VELMO_DLL_CHARACTERISTICS_VALUES(VELMO_NAMED)};
constexpr NamedValue SECTION_CHARACTERISTICS[] = {VELMO_SECTION_CHARACTERISTICS_VALUES(VELMO_NAMED)};
constexpr NamedValue EX_DLL_CHARACTERISTICS[] = {VELMO_EX_DLL_CHARACTERISTICS_VALUES(VELMO_NAMED)};
constexpr NamedValue COR20_FLAGS[] = {VELMO_COR20_FLAG_VALUES(VELMO_NAMED)};
constexpr NamedValue GUARD_FLAGS[] = {VELMO_GUARD_FLAG_VALUES(VELMO_NAMED)};
constexpr NamedValue WIN_CERT_REVISIONS[] = {VELMO_WIN_CERT_REVISION_VALUES(VELMO_NAMED)};
constexpr NamedValue WIN_CERT_TYPES[] = {VELMO_WIN_CERT_TYPE_VALUES(VELMO_NAMED)};

#undef VELMO_NAMED

// `index` is dropped, so a name's place in the list is what ties it to its directory number.
#define VELMO_DIRECTORY_NAME(id, index, name) name,
constexpr const char* DATA_DIRECTORIES[] = {VELMO_DATA_DIRECTORY_VALUES(VELMO_DIRECTORY_NAME)};
#undef VELMO_DIRECTORY_NAME
// Catches a missing or extra entry, but not two entries in the wrong order.
static_assert(std::size(DATA_DIRECTORIES) == MAX_DATA_DIRECTORIES);

// The first match wins when two entries share a value.
template <std::size_t N>
const char* find_name(const NamedValue (&table)[N], std::uint32_t value) {
    for (const NamedValue& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

// Appends after the `count` names already in `names` and returns the new total. Nothing here
// checks the room: `names` must hold `count` plus one for each entry that can match.
template <std::size_t N>
std::size_t named_bits(std::uint32_t value, const NamedValue (&table)[N], const char** names, std::size_t count,
                       std::uint32_t* leftover) {
    std::uint32_t left = value;
    for (const NamedValue& entry : table) {
        // An entry of several bits matches only when all of them are set. The test reads `value`,
        // not `left`, so entries that share bits can both be named.
        if ((value & entry.value) == entry.value) {
            names[count++] = entry.name;
            left &= ~entry.value;
        }
    }
    *leftover = left;
    return count;
}

// Indexed by the alignment field less one: entry i stands for 2^i bytes.
constexpr const char* SECTION_ALIGNMENTS[] = {
    "ALIGN_1BYTES",   "ALIGN_2BYTES",   "ALIGN_4BYTES",    "ALIGN_8BYTES",    "ALIGN_16BYTES",
    "ALIGN_32BYTES",  "ALIGN_64BYTES",  "ALIGN_128BYTES",  "ALIGN_256BYTES",  "ALIGN_512BYTES",
    "ALIGN_1024BYTES", "ALIGN_2048BYTES", "ALIGN_4096BYTES", "ALIGN_8192BYTES",
};

std::vector<std::string> flag_strings(FlagKind kind, std::uint32_t value) {
    const char* names[MAX_FLAG_NAMES];
    std::uint32_t leftover = 0;
    const std::size_t n = flag_names(kind, value, names, &leftover);
    std::vector<std::string> out(names, names + n);
    // The number comes last, after the names, and is left out when every bit was named.
    if (leftover != 0) out.push_back(leftover_bits_text(leftover));
    return out;
}

template <std::size_t N>
NameTable table_of(const NamedValue (&table)[N]) {
    return NameTable{table, N};
}

}  // namespace

const char* machine_name(std::uint16_t machine) { return find_name(MACHINES, machine); }
const char* subsystem_name(std::uint16_t subsystem) { return find_name(SUBSYSTEMS, subsystem); }
const char* magic_name(std::uint16_t magic) { return find_name(MAGICS, magic); }

const char* data_directory_name(std::uint32_t index) {
    // The check keeps an index read from a file from reaching past the array.
    return index < std::size(DATA_DIRECTORIES) ? DATA_DIRECTORIES[index] : nullptr;
}

std::string leftover_bits_text(std::uint32_t leftover) {
    // The longest text, "0xFFFFFFFF", takes 11 bytes with its NUL.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(leftover));
    return text;
}

std::size_t flag_names(FlagKind kind, std::uint32_t value, const char* names[MAX_FLAG_NAMES], std::uint32_t* leftover) {
    switch (kind) {
        case FLAGS_FILE_CHARACTERISTICS: return named_bits(value, FILE_CHARACTERISTICS, names, 0, leftover);
        case FLAGS_DLL_CHARACTERISTICS: return named_bits(value, DLL_CHARACTERISTICS, names, 0, leftover);
        case FLAGS_EX_DLL_CHARACTERISTICS: return named_bits(value, EX_DLL_CHARACTERISTICS, names, 0, leftover);
        case FLAGS_COR20: return named_bits(value, COR20_FLAGS, names, 0, leftover);
        case FLAGS_GUARD: return named_bits(value, GUARD_FLAGS, names, 0, leftover);
        case FLAGS_SECTION_CHARACTERISTICS: {
            // The field is a number, not separate flags: 0x00500000 gives 5, and entry 4 is
            // ALIGN_16BYTES.
            const std::uint32_t align = (value & PE_SCN_ALIGN_MASK) >> PE_SCN_ALIGN_SHIFT;
            std::size_t count = 0;
            if (align >= 1 && align <= 14) {
                names[count++] = SECTION_ALIGNMENTS[align - 1];
                // Cleared once named, so that these bits are neither matched again as flags nor
                // reported as left over. A field of 15 has no alignment name and goes on to
                // `named_bits` with its bits still set.
                value &= ~PE_SCN_ALIGN_MASK;
            }
            return named_bits(value, SECTION_CHARACTERISTICS, names, count, leftover);
        }
    }
    *leftover = value;
    // Reached only for a kind outside the enum: no names, and the whole value is left over.
    return 0;
}

std::vector<std::string> file_characteristics_flags(std::uint16_t value) {
    return flag_strings(FLAGS_FILE_CHARACTERISTICS, value);
}
std::vector<std::string> dll_characteristics_flags(std::uint16_t value) {
    return flag_strings(FLAGS_DLL_CHARACTERISTICS, value);
}
std::vector<std::string> section_characteristics_flags(std::uint32_t value) {
    return flag_strings(FLAGS_SECTION_CHARACTERISTICS, value);
}

NameTable machine_names() { return table_of(MACHINES); }
NameTable subsystem_names() { return table_of(SUBSYSTEMS); }
NameTable file_characteristics_names() { return table_of(FILE_CHARACTERISTICS); }
NameTable dll_characteristics_names() { return table_of(DLL_CHARACTERISTICS); }
NameTable section_characteristics_names() { return table_of(SECTION_CHARACTERISTICS); }

// Both fields are 16 bits wide.
const char* win_certificate_revision_name(std::uint64_t v) {
    // The range is checked before the cast, which would otherwise cut 0x100000200 down to 0x200
    // and could find a name for it.
    return v <= 0xFFFF ? find_name(WIN_CERT_REVISIONS, static_cast<std::uint32_t>(v)) : nullptr;
}
const char* win_certificate_type_name(std::uint64_t v) {
    return v <= 0xFFFF ? find_name(WIN_CERT_TYPES, static_cast<std::uint32_t>(v)) : nullptr;
}

}  // namespace velmo
