#pragma once

// The PE/COFF format's names for the values of header fields: machines,
// subsystems, magic numbers, data directories and the flag bits of the
// characteristics fields, as the PE format lists them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

struct NamedValue {
    std::uint32_t value;
    const char* name;
};

// Null when the value has no name.
const char* machine_name(std::uint16_t machine);
const char* subsystem_name(std::uint16_t subsystem);
const char* magic_name(std::uint16_t magic);

// EXPORT, IMPORT, ... RESERVED for the entries 0 to 15; null past them.
const char* data_directory_name(std::uint32_t index);
// A WIN_CERTIFICATE's wRevision and wCertificateType ("REVISION_2_0",
// "PKCS_SIGNED_DATA"); null for a value without a name.
const char* win_certificate_revision_name(std::uint64_t revision);
const char* win_certificate_type_name(std::uint64_t type);

// The flag fields whose bits have names.
enum FlagKind : unsigned char {
    FLAGS_FILE_CHARACTERISTICS,
    FLAGS_DLL_CHARACTERISTICS,
    FLAGS_SECTION_CHARACTERISTICS,  // with the alignment field as one name
    FLAGS_EX_DLL_CHARACTERISTICS,   // of an EX_DLLCHARACTERISTICS debug entry
    FLAGS_COR20,                    // the .NET header's Flags
    FLAGS_GUARD,                    // the load configuration's GuardFlags
};

// At most this many names come from one value (32 bits, one of them the
// section alignment field of four).
inline constexpr std::size_t MAX_FLAG_NAMES = 32;

// Writes the names of the bits set in `value`, in the order of the
// format's table, to `names` and returns how many; the bits without a name
// go to `leftover`.
std::size_t flag_names(FlagKind kind, std::uint32_t value, const char* names[MAX_FLAG_NAMES], std::uint32_t* leftover);

// The bits left without a name, as they are shown: "0x40".
std::string leftover_bits_text(std::uint32_t leftover);

// The same as strings: the names, then the bits left without a name as one
// hexadecimal number ("0x40"), never dropped.
std::vector<std::string> file_characteristics_flags(std::uint16_t value);
std::vector<std::string> dll_characteristics_flags(std::uint16_t value);
// Section flags, with the alignment field (bits 20 to 23) as ALIGN_16BYTES
// and the like.
std::vector<std::string> section_characteristics_flags(std::uint32_t value);

// The tables themselves, for tests and documentation.
struct NameTable {
    const NamedValue* entries;
    std::size_t count;
};
NameTable machine_names();
NameTable subsystem_names();
NameTable file_characteristics_names();
NameTable dll_characteristics_names();
NameTable section_characteristics_names();

}  // namespace velmo
