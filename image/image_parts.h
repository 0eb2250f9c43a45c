#pragma once

// The smaller parts of an image beyond its headers: the export directory,
// the TLS directory and its callbacks, the .NET header and its metadata
// version, and the overlay (the bytes after the
// last section, the certificate table counted apart). Read through a
// FileReader, each bounded.

#include <cstdint>
#include <string>

#include "decode.h"
#include "fields.h"
#include "file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_TLS_CALLBACKS = 1024;

struct Exports {
    bool present;       // an EXPORT entry names a directory
    bool readable;      // false: `reason` says why it cannot be read
    std::string reason;
    std::uint64_t fields[EXPORT_DIRECTORY_FIELD_COUNT];
    std::string name;   // the DLL's own name, at Name
    std::string name_problem;  // why the name could not be read; empty when it was
};

struct Tls {
    bool present;
    bool readable;
    std::string reason;
    std::uint64_t fields[TLS_DIRECTORY_FIELD_COUNT];
    std::uint64_t callbacks;        // up to the zero that ends the array
    std::string callbacks_problem;  // where the count stopped short; empty when it reached the end
};

struct DotNet {
    bool present;       // a COM_DESCRIPTOR entry
    bool readable;
    std::string reason;
    std::uint64_t fields[COR20_FIELD_COUNT];
    std::string metadata_version;  // the metadata root's version string ("v4.0.30319")
    std::string metadata_problem;  // why it could not be read; empty when it was
};

struct Overlay {
    std::uint64_t offset;  // where the last section's raw data ends (within the file)
    std::uint64_t size;    // the bytes from there to the end of the file, the certificate table's not counted
    std::uint64_t certificate_table_offset;  // 0 when there is none in the file
    std::uint64_t certificate_table_size;
};

void read_exports(const DecodedHeaders& headers, const FileReader& reader, Exports* out);
void read_tls(const DecodedHeaders& headers, const FileReader& reader, Tls* out);
void read_dotnet(const DecodedHeaders& headers, const FileReader& reader, DotNet* out);
// From the section table and the SECURITY entry alone: nothing is read.
Overlay find_overlay(const DecodedHeaders& headers);

}  // namespace velmo
