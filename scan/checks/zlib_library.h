#pragma once

// zlib's inflate, for cargo-auditable's compressed dependency lists: the
// library (Debian's libz.so.1; its header from zlib1g-dev to build) is
// loaded when the first list is met, as libcrypto is, so that velmo-scan
// needs no shared library but the C library and the Python module links no
// static zlib. A build without it (Windows, the standalone build) says so.

#include <cstdint>
#include <string>

#include "image/read/byte_reader.h"

namespace velmo {

// The zlib stream `in` inflated whole into `out`, at most `limit` bytes;
// false and why not (a stream cut short or broken, one that inflates past
// the limit, no zlib to be had).
bool inflate_zlib(ByteView in, std::uint64_t limit, std::string* out, std::string* why);

}  // namespace velmo
