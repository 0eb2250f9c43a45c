#pragma once

// The bound import directory (BOUND_IMPORT_DESCRIPTOR_FIELDS of
// field_layouts.h): for each DLL the linker bound the imports to, its name
// and time stamp, and the DLLs it forwards to, read through a FileReader,
// the entries up to MAX_BOUND_IMPORTS and each name up to MAX_BOUND_NAME
// bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_BOUND_IMPORTS = 4096;  // descriptors and forwarder references in all
inline constexpr std::uint64_t MAX_BOUND_NAME = 256;

struct BoundForwarder {
    std::string name;
    std::uint32_t time_date_stamp;
};

struct BoundImport {
    std::string name;
    std::uint32_t time_date_stamp;
    std::vector<BoundForwarder> forwarders;
};

struct BoundImports {
    bool present;   // a BOUND_IMPORT entry names a directory
    bool readable;  // false: `reason` says why it cannot be read at all
    // Where a bound, a name or the directory's end cut the list short; empty
    // when it reached its zeroed entry.
    std::string reason;
    std::vector<BoundImport> dlls;
};

void read_bound_imports(const DecodedHeaders& headers, const FileReader& reader, BoundImports* out);

}  // namespace velmo
