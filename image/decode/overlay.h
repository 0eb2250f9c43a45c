#pragma once

// The overlay: the bytes after the last section's raw data, the
// certificate table counted apart. Found from the section table and the
// SECURITY entry alone: nothing is read.

#include <cstdint>
#include <string>

#include "decode.h"

namespace velmo {

struct Overlay {
    std::uint64_t offset;  // where the last section's raw data ends (within the file)
    std::uint64_t size;    // the bytes from there to the end of the file, the certificate table's not counted
    std::uint64_t certificate_table_offset;  // 0 when there is none in the file
    std::uint64_t certificate_table_size;
};

Overlay find_overlay(const DecodedHeaders& headers);

}  // namespace velmo
