#pragma once

// The export directory (EXPORT_DIRECTORY_FIELDS of field_layouts.h), the DLL's
// own name at its Name, and its entries: the export address table's slots
// with their ordinals, RVAs, names and forwarder strings, read through a
// FileReader, each read bounded.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode.h"
#include "../format/field_layouts.h"
#include "../read/file_reader.h"

namespace velmo {

// The bounds of the entries: slots of the export address table and names
// read (the name table's 16-bit ordinals reach no further than 65536
// slots), and the bytes of a name or a forwarder string.
inline constexpr std::uint64_t MAX_EXPORTS = 65536;
inline constexpr std::uint64_t MAX_EXPORT_NAMES = 65536;
inline constexpr std::uint64_t MAX_EXPORT_NAME = 512;
// The bytes of the names and forwarder strings kept in all: a name table
// may point every entry at one long name, and a file of a few KiB would
// give a list some hundred times its size.
inline constexpr std::uint64_t MAX_EXPORT_TEXT = 1 << 20;

// A piece of Exports::text.
struct ExportText {
    std::uint32_t at;
    std::uint32_t size;
};

// One slot of the export address table that holds an RVA or a name, in
// the table's order. A slot of RVA 0 without a name exports nothing and is
// left out.
struct ExportedFunction {
    std::uint32_t ordinal;       // Base plus the slot's index
    std::uint32_t rva;
    bool forwarded;              // its RVA lies within the EXPORT entry's range: a forwarder string
    ExportText forwarder;        // "DLL.Function" or "DLL.#N", when forwarded and read
    std::uint32_t first_name;    // its names in Exports::entry_names, in the name table's order
    std::uint32_t names;
};

struct Exports {
    bool present;       // an EXPORT entry names a directory
    bool readable;      // false: `reason` says why it cannot be read
    std::string reason;
    std::uint64_t fields[EXPORT_DIRECTORY_FIELD_COUNT];
    std::string name;   // the DLL's own name, at Name
    std::string name_problem;  // why the name could not be read; empty when it was
    std::vector<ExportedFunction> entries;
    std::vector<ExportText> entry_names;
    std::string text;             // the names' and forwarders' bytes
    std::string entries_problem;  // where a bound or a table that cannot be read cut the entries; empty when whole
};

inline std::string_view export_text(const Exports& e, ExportText t) {
    return std::string_view(e.text).substr(t.at, t.size);
}

void read_exports(const DecodedHeaders& headers, const FileReader& reader, Exports* out);

}  // namespace velmo
