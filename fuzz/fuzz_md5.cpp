// Fuzz target: the bytes are one message, whose MD5 fed at once must be
// the one fed in pieces: the first byte picks the pieces' size (1 to 256),
// so that pieces end at every place of a block, as the imphash's text is
// fed a piece at a time past its held size.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/decode/md5.h"

using namespace velmo;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    Md5 whole{};
    md5_start(&whole);
    md5_add(&whole, data, size);
    Md5 pieces{};
    md5_start(&pieces);
    for (std::size_t at = 0; at < size; at += piece) md5_add(&pieces, data + at, size - at < piece ? size - at : piece);
    const std::string at_once = md5_hex(&whole);
    const std::string in_pieces = md5_hex(&pieces);
    if (at_once != in_pieces) {
        std::fprintf(stderr, "MD5 of %zu bytes: at once %s, in pieces of %zu %s\n", size, at_once.c_str(), piece,
                     in_pieces.c_str());
        std::abort();
    }
    return 0;
}
