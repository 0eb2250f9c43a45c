#pragma once

// The version resource (RT_VERSION): the fixed file info (file and product
// versions, flags, OS, type), every string table (CompanyName, FileVersion,
// ProductName, OriginalFilename, ... for a language and code page) and the
// one a reader shows, found through the resource tree's walk
// (resources.h) and read through a FileReader, each structure bounded.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "resources.h"
#include "../read/file_reader.h"

namespace velmo {

inline constexpr std::uint64_t MAX_VERSION_RESOURCE = 65536;  // bytes of the version resource read
inline constexpr std::size_t MAX_VERSION_STRINGS = 64;         // of one string table
inline constexpr std::size_t MAX_VERSION_TABLES = 32;          // string tables, and Translation pairs

struct FixedFileInfo {
    std::uint32_t file_version_ms, file_version_ls;
    std::uint32_t product_version_ms, product_version_ls;
    std::uint32_t file_flags_mask, file_flags, file_os, file_type, file_subtype;
};

// A StringTable of StringFileInfo: its key (language and code page,
// "040904b0") and its strings, in UTF-8, in the file's order.
struct VersionStringTable {
    std::string language;
    std::vector<std::pair<std::string, std::string>> strings;
    std::string problem;  // where reading its strings stopped short
};

struct VersionInfo {
    bool present;        // a RESOURCE entry and an RT_VERSION resource in it
    bool readable;       // false: `reason` says why it cannot be read
    std::string reason;
    bool has_fixed;      // VS_FIXEDFILEINFO with its signature
    FixedFileInfo fixed;
    // The string table a reader shows: the one of VarFileInfo's first
    // Translation, else 040904b0 (English, Unicode), else the first.
    std::string language;  // its key: language and code page, "040904b0"
    std::vector<std::pair<std::string, std::string>> strings;  // its strings, in UTF-8, in the file's order
    std::string strings_problem;  // where reading the strings stopped short; empty when they were read whole
    std::vector<VersionStringTable> tables;  // every string table, in the file's order
    // VarFileInfo's Translation: each pair as language << 16 | code page.
    std::vector<std::uint32_t> translations;
    std::string tables_problem;  // where reading the tables or the Translation stopped short
};

void read_version_info(const DecodedHeaders& headers, const FileReader& reader, VersionInfo* out);

// "1.2.3.4" from a version's two halves.
std::string version_text(std::uint32_t ms, std::uint32_t ls);

}  // namespace velmo
