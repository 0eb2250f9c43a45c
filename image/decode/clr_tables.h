#pragma once

// The .NET assembly's identity from its metadata: the stream headers after
// the metadata root's version string, the "#~" stream's tables up to
// AssemblyRef (each row's size worked out from the column lists and the
// row counts, as the runtime does), and the names, GUIDs and blobs their
// rows point to in "#Strings", "#GUID" and "#Blob". Each read is bounded.

#include <cstdint>
#include <string>
#include <vector>

#include "clr.h"
#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

// The identity of the image whose .NET header `dotnet` holds (read with
// its metadata version).
void read_dotnet_identity(const DecodedHeaders& headers, const FileReader& reader, const DotNet& dotnet,
                          DotNetIdentity* out);

}  // namespace velmo
