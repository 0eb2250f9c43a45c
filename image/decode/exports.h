#pragma once

// The export directory (EXPORT_DIRECTORY_FIELDS of field_layouts.h) and the DLL's
// own name at its Name, read through a FileReader, each read bounded.

#include <cstdint>
#include <string>

#include "decode.h"
#include "../format/field_layouts.h"
#include "../read/file_reader.h"

namespace velmo {

struct Exports {
    bool present;       // an EXPORT entry names a directory
    bool readable;      // false: `reason` says why it cannot be read
    std::string reason;
    std::uint64_t fields[EXPORT_DIRECTORY_FIELD_COUNT];
    std::string name;   // the DLL's own name, at Name
    std::string name_problem;  // why the name could not be read; empty when it was
};

void read_exports(const DecodedHeaders& headers, const FileReader& reader, Exports* out);

}  // namespace velmo
