#pragma once

// Structural oddities of an image that analysts key on (raw data past the
// end of the file, overlapping sections, an entry point outside every
// section, ...): each a stable code with a short text, decided from the
// decoded headers and what the record already holds. One table, in
// anomalies.cpp, holds each code's text, what it applies to and how it is
// decided; the JSON record, the manual, the schema and the docs name the
// codes from it.

#include <cstdint>
#include <string>
#include <vector>

#include "image/decode/decode.h"

namespace velmo {

// The anomalies, in the order they are listed.
enum Anomaly : unsigned {
    ANOMALY_NT_HEADERS_IN_DOS_HEADER,
    ANOMALY_DOS_STUB_MISSING,
    ANOMALY_PE_HEADER_BEYOND_FIRST_PAGE,
    ANOMALY_HEADERS_CUT_SHORT,
    ANOMALY_OPTIONAL_HEADER_MAGIC_MISMATCH,
    ANOMALY_SIZE_OF_OPTIONAL_HEADER_UNUSUAL,
    ANOMALY_NUMBER_OF_RVA_AND_SIZES_NOT_16,
    ANOMALY_NO_SECTIONS,
    ANOMALY_FILE_ALIGNMENT_INVALID,
    ANOMALY_SECTION_ALIGNMENT_INVALID,
    ANOMALY_IMAGE_BASE_NOT_ALIGNED,
    ANOMALY_SIZE_OF_IMAGE_NOT_ALIGNED,
    ANOMALY_SECTIONS_BEYOND_SIZE_OF_IMAGE,
    ANOMALY_SIZE_OF_HEADERS_ZERO,
    ANOMALY_HEADERS_OVERLAP_FIRST_SECTION,
    ANOMALY_SECTION_NAME_NOT_PRINTABLE,
    ANOMALY_SECTIONS_NOT_IN_ADDRESS_ORDER,
    ANOMALY_SECTIONS_OVERLAP_VIRTUAL,
    ANOMALY_SECTIONS_OVERLAP_RAW,
    ANOMALY_RAW_DATA_BEYOND_FILE,
    ANOMALY_RAW_SIZE_EXCEEDS_VIRTUAL_SIZE,
    ANOMALY_ENTRY_POINT_OUTSIDE_SECTIONS,
    ANOMALY_ENTRY_POINT_IN_WRITABLE_SECTION,
    ANOMALY_ENTRY_POINT_NOT_EXECUTABLE,
    ANOMALY_DIRECTORY_OUTSIDE_IMAGE,
    ANOMALY_DIRECTORY_SIZE_WITHOUT_ADDRESS,
    ANOMALY_CERTIFICATE_TABLE_OUTSIDE_FILE,
    ANOMALY_RESERVED_DIRECTORY_NOT_ZERO,
    ANOMALY_CHECKSUM_MISMATCH,
    ANOMALY_TIMESTAMP_IN_FUTURE,
    ANOMALY_COUNT,
};

// What an anomaly is, for the record, the manual and the docs.
struct AnomalyInfo {
    const char* code;     // lower_snake, stable: "raw_data_beyond_file"
    const char* text;     // what it means, in a short sentence
    const char* applies;  // which images it is looked for in ("every image", "with --checksum")
};
const AnomalyInfo& anomaly_info(unsigned anomaly);

// ANOMALY_COUNT when `code` names none.
unsigned anomaly_by_code(const std::string& code);

// What the record holds beyond the headers that some anomalies read.
struct AnomalyFacts {
    // With --checksum: the CheckSum field and the file's checksum.
    bool has_checksum;
    std::uint32_t checksum_stored;
    std::uint32_t checksum_computed;
    // Whether the debug directory was read, and whether it holds a REPRO
    // entry (TimeDateStamp is then a hash of the build, not a time).
    bool debug_read;
    bool reproducible;
    // The time of the scan, in seconds since 1970.
    std::int64_t now;
};

// Each anomaly's finding: whether the image shows it, and where (the
// first few places, the rest counted). The details keep their memory from
// one image to the next.
struct AnomalyFound {
    bool found;
    std::string detail;
};

struct Anomalies {
    AnomalyFound results[ANOMALY_COUNT];
    std::vector<std::uint32_t> order;  // room to sort the sections in, kept from one image to the next
};

// Decides every anomaly of the table for an image whose headers decoded.
void find_anomalies(const DecodedHeaders& headers, const AnomalyFacts& facts, Anomalies* out);

}  // namespace velmo
