#pragma once

// What the content part reads the whole file for: its digests (and, beside
// them, what else one pass over the bytes gives).

#include <string>

namespace velmo {

struct FileContent {
    bool computed = false;  // the file was read whole for them
    std::string reason;     // why not, when the part was asked for and they could not be computed
    // Lowercase hexadecimal, empty unless computed.
    std::string md5;
    std::string sha1;
    std::string sha256;
};

}  // namespace velmo
