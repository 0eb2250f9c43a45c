#include "rich_header.h"

#include "md5.h"

namespace velmo {

namespace {

constexpr std::uint32_t RICH = 0x68636952;  // "Rich"
constexpr std::uint32_t DANS = 0x536E6144;  // "DanS"

std::uint32_t dword(ByteView bytes, std::uint64_t at) {
    std::uint64_t v = 0;
    read_le(bytes, at, 4, &v);
    return static_cast<std::uint32_t>(v);
}

std::uint32_t rotate_left(std::uint32_t v, unsigned n) {
    n &= 31;
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

}  // namespace

void decode_rich_header(ByteView dos, RichHeader* out) {
    out->present = false;
    out->problem.clear();
    out->entries.clear();
    out->hash.clear();
    out->offset = out->key = out->checksum_computed = 0;
    // "Rich" and the key after it, at a dword boundary past the DOS header.
    std::uint64_t rich = 0;
    for (std::uint64_t at = 0x40; at + 8 <= dos.size; at += 4) {
        if (dword(dos, at) == RICH) {
            rich = at;
            break;
        }
    }
    if (rich == 0) return;
    out->present = true;
    const std::uint32_t key = dword(dos, rich + 4);
    out->key = key;
    // "DanS", masked with the key, somewhere before it.
    std::uint64_t dans = 0;
    for (std::uint64_t at = rich; at >= 0x40 + 4;) {
        at -= 4;
        if ((dword(dos, at) ^ key) == DANS) {
            dans = at;
            break;
        }
    }
    if (dans == 0) {
        out->problem = "\"Rich\" without its \"DanS\" before it";
        return;
    }
    if (rich - dans < 16 || (rich - dans) % 8 != 0 || (dword(dos, dans + 4) ^ key) != 0 ||
        (dword(dos, dans + 8) ^ key) != 0 || (dword(dos, dans + 12) ^ key) != 0) {
        out->problem = "the Rich header's padding after \"DanS\" is not three zeros";
        return;
    }
    out->offset = static_cast<std::uint32_t>(dans);
    // The checksum: the DOS part before it, byte by byte (e_lfanew left
    // out), each rotated by its offset, and the entries' ids rotated by
    // their counts, added to the offset.
    std::uint32_t sum = static_cast<std::uint32_t>(dans);
    for (std::uint64_t i = 0; i < dans; ++i) {
        if (i >= 0x3C && i < 0x40) continue;
        sum += rotate_left(dos.data[i], static_cast<unsigned>(i));
    }
    for (std::uint64_t at = dans + 16; at < rich; at += 8) {
        const std::uint32_t id = dword(dos, at) ^ key;
        const std::uint32_t count = dword(dos, at + 4) ^ key;
        out->entries.push_back({static_cast<std::uint16_t>(id >> 16), static_cast<std::uint16_t>(id), count});
        sum += rotate_left(id, count);
    }
    out->checksum_computed = sum;
    Md5 md5{};
    md5_start(&md5);
    for (std::uint64_t at = dans; at < rich; at += 4) {
        const std::uint32_t clear = dword(dos, at) ^ key;
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(clear), static_cast<std::uint8_t>(clear >> 8),
                                       static_cast<std::uint8_t>(clear >> 16), static_cast<std::uint8_t>(clear >> 24)};
        md5_add(&md5, bytes, 4);
    }
    out->hash = md5_hex(&md5);
}

}  // namespace velmo
