#pragma once

// MD5 (RFC 1321), for the hashes that tools compare by it: the imphash and
// the Rich header's hash. Not for anything that needs a secure hash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "../read/byte_reader.h"

namespace velmo {

struct Md5 {
    std::uint32_t state[4];
    std::uint64_t length;  // bytes fed so far
    std::uint8_t block[64];
};

void md5_start(Md5* m);
void md5_add(Md5* m, const void* bytes, std::size_t n);
// The digest as 32 lowercase hexadecimal digits.
std::string md5_hex(Md5* m);

}  // namespace velmo
