#pragma once

// What the content part reads the whole file for: its digests (and, beside
// them, what else one pass over the bytes gives).

#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

// The digests and the entropy of one stretch of the file.
struct ContentStretch {
    std::uint64_t offset = 0;  // where it starts in the file
    std::uint64_t size = 0;    // the bytes digested: those of the file, up to its end
    std::string md5;           // lowercase hexadecimal
    std::string sha256;
    double entropy = 0;        // Shannon's, in bits per byte (0 for no bytes)
};

// The content part covers at most this many sections, the loader's own
// limit: each costs two digests on every byte of its raw data, and a table
// of thousands that all name the whole file would read it thousands of
// times. The record says so when it cuts.
inline constexpr std::size_t MAX_CONTENT_SECTIONS = 96;

struct FileContent {
    bool computed = false;  // the file was read whole for them
    std::string reason;     // why not, when the part was asked for and they could not be computed
    // Lowercase hexadecimal, empty unless computed.
    std::string md5;
    std::string sha1;
    std::string sha256;
    // The Authenticode SHA-256 of the image, signed or not: the whole file
    // but its CheckSum field, the SECURITY entry and the certificate table.
    std::string authentihash;
    double entropy = 0;  // of the whole file
    // The fuzzy hashes, each empty with its reason when it could not be
    // made (a build without the library, a file too small or too uniform).
    std::string ssdeep;
    std::string ssdeep_reason;
    std::string tlsh;
    std::string tlsh_reason;
    // Each section's raw data as it lies in the file, in table order (the
    // first MAX_CONTENT_SECTIONS; sections_reason says when there were more).
    std::vector<ContentStretch> sections;
    std::string sections_reason;
    // The overlay (the bytes after the last section's raw data, the
    // certificate table's left out); has_overlay false when it is empty.
    bool has_overlay = false;
    ContentStretch overlay;
};

}  // namespace velmo
