/*
 * Refuses every stream with a fixed reason, leaving the output string untouched.
 */
#include "scan/checks/zlib_library.h"

namespace velmo {

bool inflate_zlib(ByteView, std::uint64_t, std::string*, std::string* why) {
    *why = "this build of velmo-scan inflates no zlib stream";
    return false;
}

}  // namespace velmo
