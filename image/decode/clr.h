#pragma once

// The .NET header (the COM_DESCRIPTOR entry's COR20 header, COR20_FIELDS of
// field_layouts.h) and its metadata root's version string, read through a
// FileReader, each read bounded.

#include <cstdint>
#include <string>

#include "clr_tables_types.h"
#include "decode.h"
#include "../format/field_layouts.h"
#include "../read/file_reader.h"

namespace velmo {

struct DotNet {
    bool present;       // a COM_DESCRIPTOR entry
    bool readable;
    std::string reason;
    std::uint64_t fields[COR20_FIELD_COUNT];
    std::string metadata_version;  // the metadata root's version string ("v4.0.30319")
    std::string metadata_problem;  // why it could not be read; empty when it was
    DotNetIdentity identity;       // the assembly's identity (read_dotnet_identity), when asked for
};

void read_dotnet(const DecodedHeaders& headers, const FileReader& reader, DotNet* out);

}  // namespace velmo
