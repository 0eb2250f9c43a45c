#pragma once

// What an image imports: the DLLs of its import directory and of its
// delay-load import directory, how many functions it takes from each, and
// the imphash (the MD5 of "dll.function,..." over the import directory, as
// the tools that compare images by it make it). Read through a FileReader,
// each structure bounded.

#include <cstdint>
#include <string>
#include <vector>

#include "../read/byte_reader.h"
#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_IMPORT_DLLS = 4096;
inline constexpr std::uint64_t MAX_IMPORT_FUNCTIONS = 100000;  // in all, over the DLLs
inline constexpr std::uint64_t MAX_IMPORT_NAME = 512;          // bytes of a DLL's or a function's name

struct ImportedDll {
    std::string name;
    std::uint64_t functions;   // by name and by ordinal
    std::uint64_t by_ordinal;
};

struct ImportList {
    // False when the directory could not be read at all; `reason` says why.
    // A list that a bound or a broken entry cut short is readable, with
    // what was read and `reason` saying where it stopped.
    bool readable;
    std::string reason;
    std::vector<ImportedDll> dlls;
};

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
