#pragma once

// The .NET assembly's identity and the assemblies it refers to, as the
// metadata tables give them (clr_tables.h reads them).

#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

struct AssemblyRefRow {
    std::uint16_t version[4];  // major, minor, build, revision
    std::uint32_t flags;       // bit 0: `public_key` is the whole key, not its token
    std::string name;
    std::string culture;
    std::vector<std::uint8_t> public_key_or_token;
    std::string public_key_token;  // the token, in hexadecimal: the scan works it out from a whole key
};

struct DotNetIdentity {
    bool read = false;    // the tables were read (a reason in `problem` when not)
    std::string problem;  // why they (or a part of them) could not be read
    bool has_module = false;  // a Module row
    std::string module_name;
    bool has_mvid = false;
    std::uint8_t mvid[16] = {};
    bool has_assembly = false;  // an Assembly row: the image is an assembly, not a module of one
    std::uint32_t hash_alg = 0;
    std::uint16_t version[4] = {};
    std::uint32_t flags = 0;
    std::string name;
    std::string culture;
    std::vector<std::uint8_t> public_key;
    std::string public_key_token;  // the scan works it out (a SHA-1 of the key), in hexadecimal
    std::vector<AssemblyRefRow> refs;
};

// No assembly refers to more assemblies than this; the rest of a longer
// table are left out, and `problem` says so.
inline constexpr std::uint32_t MAX_ASSEMBLY_REFS = 4096;
// A name longer than this is cut (and `problem` says so); a blob longer is
// left out.
inline constexpr std::uint64_t MAX_METADATA_NAME = 1024;
inline constexpr std::uint64_t MAX_METADATA_BLOB = 64 * 1024;

}  // namespace velmo
