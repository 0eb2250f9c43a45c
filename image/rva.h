#pragma once

// Where an RVA's bytes lie in the file, through the section table: the one
// place where the parts that a data directory or a debug entry points to
// are found, so that every reader gets the same answer and the same reason.

#include <cstdint>
#include <string>

#include "image/decode.h"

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

// Where the loader takes a section's raw data from: PointerToRawData,
// rounded down to 512 bytes when the file is aligned that coarsely.
std::uint64_t raw_data_start(const DecodedHeaders& headers, const IMAGE_SECTION_HEADER& section);

// The data directory entry `index`, or a zeroed one past NumberOfRvaAndSizes.
IMAGE_DATA_DIRECTORY directory_entry(const DecodedHeaders& headers, unsigned index);

// Whether `rva` lies in a section's uninitialised part (past its raw data,
// within its VirtualSize), which a loader fills with zeros.
bool rva_in_uninitialised_part(const DecodedHeaders& headers, std::uint64_t rva);

}  // namespace velmo
