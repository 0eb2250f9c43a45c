#pragma once

// One file's record as velmo-scan reports it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/debug_info.h"
#include "image/decode.h"
#include "image/fields.h"
#include "image/header_window.h"
#include "image/imports.h"
#include "image/pe_headers.h"
#include "scan/checks.h"

namespace velmo {

// A file's record: its decoded headers (status and reason among them), and
// what the scan works out beyond them.
struct ScanRecord : DecodedHeaders {
    std::string path;     // as given, bytes
    FileProblem problem;  // why the file could not be opened or read, or PROBLEM_NONE

    // The hardening verdicts, and the load configuration they read.
    LoadConfig load_config;
    CheckResult checks[CHECK_COUNT];
    // The debug directory's entries and what they name.
    DebugInfo debug;
    // The DLLs it imports.
    Imports imports;
    // The blocks of the file that the parts beyond the headers were read
    // from, kept from one file to the next for their memory.
    struct PartBlock {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PartBlock> part_blocks;
    std::size_t part_blocks_used;
    std::vector<std::uint8_t> part_joined;
    // With --checksum: the CheckSum field and the checksum of the file.
    bool has_checksum;
    std::uint32_t checksum_stored;
    std::uint32_t checksum_computed;
};

// What a scan computes beyond the headers.
struct ScanSettings {
    bool checksum;  // read whole files for the PE checksum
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
