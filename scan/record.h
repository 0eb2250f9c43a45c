#pragma once

// One file's record as velmo-scan reports it.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/certificates.h"
#include "image/debug_info.h"
#include "image/decode.h"
#include "image/fields.h"
#include "image/header_window.h"
#include "image/image_parts.h"
#include "image/imports.h"
#include "image/rich_header.h"
#include "image/version_info.h"
#include "image/pe_headers.h"
#include "scan/checks.h"
#include "scan/signature.h"

namespace velmo {

// A file's record: its decoded headers (status and reason among them), and
// what the scan works out beyond them.
struct ScanRecord : DecodedHeaders {
    std::string path;     // as given, bytes
    unsigned parts;       // the RecordParts it holds
    FileProblem problem;  // why the file could not be opened or read, or PROBLEM_NONE

    // The hardening verdicts, and the load configuration they read.
    LoadConfig load_config;
    CheckResult checks[CHECK_COUNT];
    // The debug directory's entries and what they name.
    DebugInfo debug;
    // The DLLs it imports, what it exports, its TLS callbacks, its overlay.
    Imports imports;
    Exports exports;
    Tls tls;
    Overlay overlay;
    RichHeader rich;
    DotNet dotnet;
    VersionInfo version;
    // The certificate table, and for each of its entries what its
    // Authenticode SignedData says (a reason where it is none).
    CertificateTable certificates;
    std::vector<Authenticode> authenticode;
    // With --verify-signature: why the file's digest could not be computed
    // (empty when it was, or was not asked for).
    bool signature_verify_asked;
    std::string signature_verify_problem;
    // The blocks of the file that the parts beyond the headers were read
    // from, kept from one file to the next for their memory.
    struct PartBlock {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PartBlock> part_blocks;
    std::size_t part_blocks_used;
    // With --checksum: the CheckSum field and the checksum of the file.
    bool has_checksum;
    std::uint32_t checksum_stored;
    std::uint32_t checksum_computed;
};

// The Authenticode signature decoded from the certificate table's entry
// `i`, or null when the entry holds none.
const Authenticode* entry_authenticode(const ScanRecord& record, std::size_t i);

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
};
// The headers, with zero_filled, which any of them brings.
inline constexpr unsigned PART_HEADERS =
    PART_DOS_HEADER | PART_FILE_HEADER | PART_OPTIONAL_HEADER | PART_DATA_DIRECTORIES | PART_SECTIONS;
inline constexpr unsigned PARTS_ALL = PART_HEADERS | PART_HARDENING | PART_DEBUG | PART_SYMBOL_KEYS | PART_IMPORTS |
                                      PART_EXPORTS | PART_TLS | PART_OVERLAY | PART_RICH | PART_DOTNET | PART_LOAD_CONFIG | PART_VERSION |
                                      PART_SIGNATURES;
// The parts that need no read beyond those of the headers for most images
// (the debug directory and the overlay need none where there is no debug
// directory). The imports cost about as much again as the rest of a record
// (the imphash hashes every imported name), the exports, the TLS directory
// and the version resource (through the resource tree) a read or more each:
// they are there when asked for.
inline constexpr unsigned PARTS_DEFAULT =
    PARTS_ALL & ~(PART_IMPORTS | PART_EXPORTS | PART_TLS | PART_VERSION | PART_SIGNATURES);

// The part a --fields name gives ("headers", "hardening", "debug",
// "symbol_keys", "imports"; "all" and "default" for those sets); 0 for
// another name.
unsigned part_by_name(const std::string& name);
// The part names, separated by ", ", for a message.
const char* part_names();

// The parts of a --fields list ("headers,imports"; empty names skipped),
// or false and why not (a name that is no part, or no name at all).
bool parts_of_list(const std::string& list, unsigned* parts, std::string* why);

// What a scan computes beyond the headers.
struct ScanSettings {
    bool checksum;  // read whole files for the PE checksum
    unsigned parts = PARTS_DEFAULT;
    bool judge = false;  // give the verdicts even when `parts` has no PART_HARDENING (--require)
    bool verify_signature = false;  // read the file whole for its Authenticode digest, verify the signatures
    // The scan's stop flag (ScanOptions::stop), or null: once it is set, a
    // read of the whole file (the checksum, the digests) gives up between
    // its pieces, and the record says so.
    const volatile std::sig_atomic_t* stop = nullptr;
    const TrustAnchors* trust = nullptr;  // with verify_signature: build the signers' chains to these
};

// Decodes a file's header bytes into `record`, all but its path.
void scan_bytes(const FileBytes& bytes, ScanRecord* record);

// Reads the file's header window (reusing `window`'s buffers), decodes it
// into `record`, reads the load configuration for the hardening verdicts
// and, when asked, the whole file for its checksum.
void scan_file(const std::string& path, HeaderWindow* window, ScanRecord* record, ScanSettings settings = {});

// Decodes a header window that open_header_window or open_memory_window
// left open into `record`, all but its path, as scan_file does, and closes
// the window.
void scan_open_window(HeaderWindow* window, ScanRecord* record, ScanSettings settings = {});

// The same for a whole file held in memory, decoded from the bytes as they
// stand (not through a header window).
void scan_memory(ByteView file, ScanRecord* record, ScanSettings settings = {});

// The TimeDateStamp as ISO 8601 UTC: "2023-11-14T22:13:20Z", for every
// 32-bit value (2038 and after too).
std::string iso8601_utc(std::uint32_t stamp);
// The same into a buffer, with its NUL.
inline constexpr std::size_t ISO8601_UTC_SIZE = 21;
void iso8601_utc(std::uint32_t stamp, char text[ISO8601_UTC_SIZE]);

}  // namespace velmo
