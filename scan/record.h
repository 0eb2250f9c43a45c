#pragma once

// One file's record: its status and, when it has headers, every field of
// the DOS header's e_magic and e_lfanew, the file header, the optional
// header, the data directories and the section table, by the field lists of
// image/fields.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/fields.h"
#include "image/header_window.h"
#include "image/pe_headers.h"
#include "scan/checks.h"

namespace velmo {

struct ScanRecord {
    std::string path;     // as given, bytes
    int status;           // STATUS_OK when the headers were read
    std::string reason;   // why not, when status is not STATUS_OK
    FileProblem problem;  // why the file could not be opened or read, or PROBLEM_NONE
    std::uint64_t file_size;

    std::uint64_t dos_header[DOS_HEADER_FIELD_COUNT];
    std::uint64_t file_header[FILE_HEADER_FIELD_COUNT];
    // The optional header in the layout that velmo would choose for x86 and
    // x64 (by Machine) and that Magic names for every other machine.
    Layout layout;
    bool magic_matches_layout;
    std::uint64_t optional_header[OPTIONAL_HEADER_FIELD_COUNT];  // 0 where the layout has no such field
    // min(NumberOfRvaAndSizes, 16) entries.
    std::vector<IMAGE_DATA_DIRECTORY> data_directories;
    // NumberOfSections entries, but for those wholly past the end of the
    // file, which zero_filled names instead.
    std::vector<IMAGE_SECTION_HEADER> sections;
    // Fields that lie past the end of the file and so read as zero:
    // "optional_header.CheckSum", "data_directories[3]", "sections[1]",
    // "sections[2..9]" for a run of whole entries.
    std::vector<std::string> zero_filled;

    // The hardening verdicts, and the load configuration they read.
    LoadConfig load_config;
    CheckResult checks[CHECK_COUNT];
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

// A value as people read it in reasons and the text form: "0x1f".
std::string hex_text(std::uint64_t value);

// The same in `text`, whose length it returns (no allocation).
std::size_t hex_chars(std::uint64_t value, char (&text)[2 + 16]);

// One field of a section header by its index in the field list.
inline std::uint64_t section_field(const IMAGE_SECTION_HEADER& s, unsigned index) {
    switch (index) {
#define VELMO_CASE(name, ...) \
    case SH_##name: return s.name;
        VELMO_SECTION_HEADER_FIELDS(VELMO_CASE)
#undef VELMO_CASE
        default: return 0;
    }
}

// The TimeDateStamp as ISO 8601 UTC: "2023-11-14T22:13:20Z", for every
// 32-bit value (2038 and after too).
std::string iso8601_utc(std::uint32_t stamp);
// The same into a buffer, with its NUL.
inline constexpr std::size_t ISO8601_UTC_SIZE = 21;
void iso8601_utc(std::uint32_t stamp, char text[ISO8601_UTC_SIZE]);

}  // namespace velmo
