#pragma once

// The PE/COFF format's names for the values of header fields: machines,
// subsystems, magic numbers, data directories and the flag bits of the
// characteristics fields, as its specification lists them.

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

// The names of the bits set in `value`; bits without a name are given as
// one hexadecimal number of what is left ("0x40"), never dropped.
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
