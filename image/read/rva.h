#pragma once

// Where an RVA's bytes lie in the file, through the section table: the one
// place where the parts that a data directory or a debug entry points to
// are found, so that every reader gets the same answer and the same reason.

#include <cstdint>
#include <string>

#include "../decode/decode.h"
#include "file_reader.h"

namespace velmo {

// A range of the file.
struct FileSpan {
    std::uint64_t offset;
    std::uint64_t size;
};

// The file's bytes of the `size` bytes at `rva` (in a section, or in the
// headers, which are mapped at their own offsets up to SizeOfHeaders; the
// whole file so for an image aligned below a page), or as
// many of them as the section's raw data (the headers) and the file hold (`span->size` may be less than
// `size`, never 0). False, and `why` naming `what` ("the DEBUG entry") and
// what was wrong, when the RVA is in no section, in a section's
// uninitialised part, or outside the file; `span` is then untouched.
bool map_rva(const DecodedHeaders& headers, std::uint64_t rva, std::uint64_t size, const char* what, FileSpan* span,
             std::string* why);

// The section where the last RVA was found, for a reader that maps many RVAs
// of one image (an import's names): when the sections follow one another in
// the table without overlapping, the next RVA is looked for there first.
// The answers are map_rva's, one hint per image and reader.
struct RvaHint {
    bool checked = false;   // whether `in_order` is known
    bool in_order = false;
    bool known = false;     // whether the fields below hold a section's
    std::uint64_t virtual_address = 0;
    std::uint64_t raw_size = 0;   // the RVAs [virtual_address, + raw_size) lie in the file
    std::uint64_t raw_start = 0;  // where they lie
};
bool map_rva_hinted(const DecodedHeaders& headers, std::uint64_t rva, std::uint64_t size, const char* what,
                    FileSpan* span, std::string* why, RvaHint* hint);

// The span of `size` bytes at `delta` into a section's raw data of
// `raw_size` bytes from `raw_start`, cut at the raw data's end and the
// file's; false when it starts past the file's end (`delta` < `raw_size`).
inline bool span_in_raw_data(std::uint64_t raw_start, std::uint64_t raw_size, std::uint64_t delta, std::uint64_t size,
                             std::uint64_t file_size, FileSpan* span) {
    const std::uint64_t at = raw_start + delta;
    if (at >= file_size) return false;
    std::uint64_t n = size;
    if (n > raw_size - delta) n = raw_size - delta;
    if (n > file_size - at) n = file_size - at;
    *span = FileSpan{at, n};
    return true;
}

inline bool map_rva(const DecodedHeaders& headers, std::uint64_t rva, std::uint64_t size, const char* what,
                    FileSpan* span, std::string* why, RvaHint* hint) {
    if (hint->known && rva >= hint->virtual_address && rva - hint->virtual_address < hint->raw_size &&
        span_in_raw_data(hint->raw_start, hint->raw_size, rva - hint->virtual_address, size, headers.file_size, span)) {
        return true;
    }
    return map_rva_hinted(headers, rva, size, what, span, why, hint);
}

// The first section in the table whose RVAs (VirtualSize or SizeOfRawData,
// the larger) hold `rva`, as the loader's lookup finds it; null for none.
const IMAGE_SECTION_HEADER* section_holding(const DecodedHeaders& headers, std::uint64_t rva);

// Where the loader takes a section's raw data from: PointerToRawData,
// rounded down to 512 bytes when the file is aligned that coarsely.
std::uint64_t raw_data_start(const DecodedHeaders& headers, const IMAGE_SECTION_HEADER& section);

// The data directory entry `index`, or a zeroed one past NumberOfRvaAndSizes.
IMAGE_DATA_DIRECTORY directory_entry(const DecodedHeaders& headers, unsigned index);

// Whether directory `index` is there as the loader finds it: by its RVA
// alone. The export, import, TLS and COM_DESCRIPTOR directories are read
// from their RVA whatever their Size (the export entry's Size only tells
// forwarders apart; some linkers leave the import entry's 0).
inline bool has_directory(const DecodedHeaders& headers, unsigned index) {
    return directory_entry(headers, index).VirtualAddress != 0;
}

// A directory's fixed part of `size` bytes, read whole through `reader`;
// false and `why` (which names `what`) when it cannot be.
bool read_directory(const DecodedHeaders& headers, const FileReader& reader, unsigned index, std::uint64_t size,
                    const char* what, ByteView* bytes, std::string* why);

// Whether `rva` lies in a section's uninitialised part (past its raw data,
// within its VirtualSize), which a loader fills with zeros.
bool rva_in_uninitialised_part(const DecodedHeaders& headers, std::uint64_t rva);

}  // namespace velmo
