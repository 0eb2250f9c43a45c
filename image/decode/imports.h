#pragma once

// What an image imports: the DLLs of its import directory and of its
// delay-load import directory, the functions it takes from each (name or
// ordinal, hint, IAT slot) and their counts, and the imphash (the MD5 of "dll.function,..." over the import directory, as
// the tools that compare images by it make it). Read through a FileReader,
// each structure bounded.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../read/byte_reader.h"
#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_IMPORT_DLLS = 4096;
inline constexpr std::uint64_t MAX_IMPORT_FUNCTIONS = 100000;  // in all, over the DLLs
inline constexpr std::uint64_t MAX_IMPORT_NAME = 512;          // bytes of a DLL's or a function's name
// The functions listed one by one, of each list: far more than any image
// built by a linker imports, while a crafted one of a few KiB, its thunk
// arrays folded on each other, reaches the count's bound, and its list
// would be some hundred times its size.
inline constexpr std::uint64_t MAX_IMPORT_ENTRIES = 16384;

// One imported function, in its DLL's table order. Its name's bytes lie in
// its list's `names` (all of a list's names in one string: a list of
// thousands costs no allocation of its own once a record has held one).
struct ImportedFunction {
    std::uint64_t iat_rva;     // the slot of the import address table the loader writes its address to
    std::uint32_t name_at;     // in ImportList::names; by name only
    std::uint32_t name_size;
    std::uint16_t ordinal;     // by ordinal only
    std::uint16_t hint;        // by name only, where `hint_read`
    bool by_ordinal;
    bool hint_read;            // false where the hint's two bytes lie in no part of the file
};

struct ImportedDll {
    std::string name;
    std::uint64_t functions;   // by name and by ordinal
    std::uint64_t by_ordinal;
    std::uint64_t first;       // its first function in ImportList::entries
    std::uint64_t listed;      // its functions there: `functions`, or fewer where a name could not be read or the list's bound was met
};

struct ImportList {
    // False when the directory could not be read at all; `reason` says why.
    // A list that a bound or a broken entry cut short is readable, with
    // what was read and `reason` saying where it stopped.
    bool readable;
    std::string reason;
    std::vector<ImportedDll> dlls;
    std::vector<ImportedFunction> entries;  // every DLL's functions, a DLL's `listed` from its `first`
    std::string names;
    // Where MAX_IMPORT_ENTRIES stopped the listing (the functions after it
    // still counted and hashed); empty when every function read is listed.
    std::string entries_problem;
};

// A function's name, as the file holds it.
inline std::string_view function_name(const ImportList& list, const ImportedFunction& f) {
    return std::string_view(list.names).substr(f.name_at, f.name_size);
}

struct Imports {
    ImportList imports;
    ImportList delay_imports;
    // Of the import directory, when it was read whole; else empty.
    std::string imphash;
};

void read_imports(const DecodedHeaders& headers, const FileReader& reader, Imports* out);

// The function part of the imphash for an import by ordinal, in lowercase:
// the name that the DLL exports at that ordinal for the few DLLs whose
// ordinal imports are common (ws2_32.dll, wsock32.dll, oleaut32.dll: their
// whole names, in lowercase, in `dll_lower`), else "ordN".
std::string ordinal_import_name(const std::string& dll_lower, std::uint64_t ordinal);

}  // namespace velmo
