#pragma once

// The Rich header that Microsoft's linkers leave between the DOS stub and
// the NT headers: the tools that built the image (product id, build, object
// count), masked with a key that is also a checksum of the DOS part.

#include <cstdint>
#include <string>
#include <vector>

#include "../read/byte_reader.h"

namespace velmo {

struct RichEntry {
    std::uint16_t product_id;
    std::uint16_t build;
    std::uint32_t count;
};

struct RichHeader {
    bool present;         // "Rich" and its key found before e_lfanew
    std::string problem;  // present but broken (no "DanS", ...); empty when it was decoded
    std::uint32_t offset; // of "DanS"
    std::uint32_t key;
    std::uint32_t checksum_computed;  // over the DOS part before it (e_lfanew left out) and the entries
    std::vector<RichEntry> entries;
    std::string hash;  // MD5 of its bytes from "DanS" up to "Rich", unmasked
};

// Decodes the Rich header from the file's bytes before the NT headers
// (`dos_part`, the first e_lfanew bytes, at most the first read).
void decode_rich_header(ByteView dos_part, RichHeader* out);

}  // namespace velmo
