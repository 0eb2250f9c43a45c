#pragma once

// The --fields option: the parts a record may hold, their names, and the
// parts of a list of them.

#include <string>

namespace velmo {

// The parts a record holds, chosen with --fields: what is not asked for is
// neither read nor written.
enum RecordPart : unsigned {
    PART_DOS_HEADER = 1u << 12,         // e_magic and e_lfanew
    PART_FILE_HEADER = 1u << 0,         // the file header
    PART_OPTIONAL_HEADER = 1u << 13,    // the optional header
    PART_DATA_DIRECTORIES = 1u << 14,   // the data directory
    PART_SECTIONS = 1u << 15,           // the section table
    PART_HARDENING = 1u << 1,    // the verdicts (and the load configuration they read)
    PART_DEBUG = 1u << 2,        // the debug directory
    PART_SYMBOL_KEYS = 1u << 3,  // the symbol servers' keys
    PART_IMPORTS = 1u << 4,      // the import and delay-load import directories, the imphash
    PART_EXPORTS = 1u << 5,      // the export directory
    PART_TLS = 1u << 6,          // the TLS directory and its callbacks
    PART_OVERLAY = 1u << 7,      // the bytes after the last section
    PART_RICH = 1u << 8,         // the Rich header
    PART_DOTNET = 1u << 9,       // the .NET header and its metadata version
    PART_LOAD_CONFIG = 1u << 10, // the load configuration's fields, and the machine's variant
    PART_VERSION = 1u << 11,     // the version resource
    PART_SIGNATURES = 1u << 16,  // the certificate table and its Authenticode signatures
    PART_ANOMALIES = 1u << 19,   // the structural oddities, by code (scan/checks/anomalies.h)
    PART_RESOURCES = 1u << 18,   // the resource tree, its manifest and icon groups
    PART_ENTRY_POINT = 1u << 22, // the entry point's RVA, file offset and section
    PART_SECTION_NAMES = 1u << 23, // the sections' long names, from the COFF string table
    PART_GO = 1u << 20,          // the Go build information: the Go version, the modules, the build settings
    PART_CARGO = 1u << 21,       // cargo-auditable's dependency list
    PART_ASSEMBLY = 1u << 24,    // the .NET assembly's identity and AssemblyRefs (its tokens need libcrypto's SHA-1)
    PART_CONTENT = 1u << 17,     // the file's digests, entropies and fuzzy hashes (reads it whole)
};
// The headers, with zero_filled, which any of them brings.
inline constexpr unsigned PART_HEADERS =
    PART_DOS_HEADER | PART_FILE_HEADER | PART_OPTIONAL_HEADER | PART_DATA_DIRECTORIES | PART_SECTIONS;
inline constexpr unsigned PARTS_ALL = PART_HEADERS | PART_HARDENING | PART_DEBUG | PART_SYMBOL_KEYS | PART_IMPORTS |
                                      PART_EXPORTS | PART_TLS | PART_OVERLAY | PART_RICH | PART_DOTNET | PART_LOAD_CONFIG | PART_VERSION |
                                      PART_SIGNATURES | PART_ANOMALIES | PART_ENTRY_POINT | PART_SECTION_NAMES | PART_GO | PART_CARGO |
                                      PART_ASSEMBLY;
// "all" is every part but the content, which reads the whole file (as
// --checksum and --verify-signature do), and the resources (below):
// "all,content" asks for that too.
// The parts that need no read beyond those of the headers for most images
// (the debug directory and the overlay need none where there is no debug
// directory; the entry point none at all). The imports cost about as much
// again as the rest of a record (the imphash hashes every imported name), the
// exports, the TLS directory, the version resource (through the resource
// tree) and the sections' long names (the COFF string table, which every
// image of the GNU linkers has) a read or more each: they are there when
// asked for. The assembly's identity loads libcrypto for its tokens' SHA-1,
// which costs a run more than the scan of hundreds of images.
inline constexpr unsigned PARTS_DEFAULT =
    PARTS_ALL & ~(PART_IMPORTS | PART_EXPORTS | PART_TLS | PART_VERSION | PART_SIGNATURES | PART_SECTION_NAMES | PART_GO |
                  PART_CARGO | PART_ASSEMBLY);
// Not in "all": the resources, whose rows (hundreds in a DLL with dialogs
// and strings) cost as much again as every other part of a record; they are
// there when asked for by name.

// The part a --fields name gives ("headers", "hardening", "debug",
// "symbol_keys", "imports"; "all" and "default" for those sets); 0 for
// another name.
unsigned part_by_name(const std::string& name);
// The part names, separated by ", ", for a message.
const char* part_names();

// The parts of a --fields list ("headers,imports"; empty names skipped),
// or false and why not (a name that is no part, or no name at all).
bool parts_of_list(const std::string& list, unsigned* parts, std::string* why);

}  // namespace velmo
