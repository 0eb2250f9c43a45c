#pragma once

// Where the entry point lies: AddressOfEntryPoint, the file offset its
// first byte is loaded from, and the section holding it, as the loader
// maps it. No read: the section table is in the headers.

#include <cstdint>
#include <string>

#include "decode.h"

namespace velmo {

struct EntryPoint {
    std::uint64_t rva;
    bool has_offset;      // false: `offset_problem` says why no byte of the file is loaded there
    std::uint64_t offset;
    std::string offset_problem;
    bool in_section;      // false: in the headers, or in no section at all
    std::uint64_t section;  // its index in the section table
};

void locate_entry_point(const DecodedHeaders& headers, EntryPoint* out);

}  // namespace velmo
