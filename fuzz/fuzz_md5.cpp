// Fuzz target: the bytes are a set of messages, whose MD5s md5_hex_many
// takes side by side (as velmo-scan takes a group of files' imphashes) and
// which must each be the MD5 that one message after another gives, fed at
// once and in two pieces. Each message is a length and that many bytes (as
// many as are left): a length byte of 0 to 254, or 255 and two more bytes
// (little-endian), so that messages end at every place of a block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/decode/md5.h"

using namespace velmo;

namespace {

// More than the lanes of a group, so that groups of every size are taken.
constexpr std::size_t MAX_MESSAGES = 200;

std::string serial_md5(const std::uint8_t* bytes, std::size_t size, std::size_t split) {
    Md5 m{};
    md5_start(&m);
    md5_add(&m, bytes, split);
    md5_add(&m, bytes + split, size - split);
    return md5_hex(&m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<ByteView> messages;
    std::size_t at = 0;
    while (at < size && messages.size() < MAX_MESSAGES) {
        std::size_t length = data[at++];
        if (length == 255) {
            length = at + 2 <= size ? data[at] | std::size_t{data[at + 1]} << 8 : 0;
            at = std::min(at + 2, size);
        }
        length = std::min(length, size - at);
        messages.push_back(ByteView{data + at, length});
        at += length;
    }
    const std::unique_ptr<char[][32]> hex(new char[messages.size() + 1][32]);
    md5_hex_many(messages.data(), messages.size(), hex.get());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ByteView& m = messages[i];
        const std::string at_once = serial_md5(m.data, m.size, 0);
        const std::string in_pieces = serial_md5(m.data, m.size, m.size / 3);
        if (std::string(hex[i], 32) != at_once || at_once != in_pieces) {
            std::fprintf(stderr, "MD5 of message %zu of %zu (%zu bytes): side by side %.32s, serial %s, in pieces %s\n",
                         i, messages.size(), m.size, hex[i], at_once.c_str(), in_pieces.c_str());
            std::abort();
        }
    }
    return 0;
}
