#pragma once

#include <cstdint>

#include "../image/read/image.h"

namespace velmo {

// Which blocks dump_headers prints; the driver always asks for both.
enum : unsigned {
    DUMP_FILE_HEADER = 1u << 0,
    DUMP_OPTIONAL_HEADER = 1u << 1,
};

// Prints the blocks that `flags` ask for, each followed by an empty line,
// from `image`, the bytes of a file from its start (image_bytes gives them
// for a loaded image). Returns the status of locate_nt_headers; on failure
// nothing is printed.
int dump_headers(ByteView image, unsigned flags);

void print_file_header(const IMAGE_FILE_HEADER* file_header);
void print_optional_header32(const IMAGE_OPTIONAL_HEADER32* optional_header);
void print_optional_header64(const IMAGE_OPTIONAL_HEADER64* optional_header);

// The date text of a time stamp taken as signed seconds since 1970 in local
// time, without a newline; nothing when it cannot be converted.
void print_time_stamp(std::uint32_t stamp);

}  // namespace velmo
