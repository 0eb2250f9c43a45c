#pragma once

// The long names of sections whose Name is "/N": the NUL-ended string at
// offset N of the COFF string table, which follows the symbol table (at
// PointerToSymbolTable + NumberOfSymbols * 18). Read through a FileReader,
// each name up to MAX_SECTION_LONG_NAME bytes, and only for the sections
// that have one.

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_SECTION_LONG_NAME = 256;
inline constexpr std::uint64_t COFF_SYMBOL_SIZE = 18;

struct SectionLongName {
    bool present;        // the Name is "/" and decimal digits
    bool readable;       // false: `reason` says why the string cannot be read
    std::string name;
    std::string reason;
};

// One per section of `headers`, in the table's order.
void read_section_long_names(const DecodedHeaders& headers, const FileReader& reader,
                             std::vector<SectionLongName>* out);

// Whether an 8-byte Name (its bytes in file order, the first in the lowest
// byte) is "/N", and N.
bool section_name_offset(std::uint64_t name, std::uint64_t* offset);

}  // namespace velmo
