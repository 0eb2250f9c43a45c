#pragma once

// The content part's digests, fed the whole file a piece at a time as it is
// read once (beside the checksum and the signatures' digests): the file's
// MD5, SHA-1, SHA-256 and Authenticode SHA-256, each section's MD5 and
// SHA-256, the overlay's SHA-256, the byte counts of each for their
// entropies, and the fuzzy hashes.

#include <cstdint>
#include <string>
#include <vector>

#include "image/read/byte_reader.h"
#include "scan/checks/signature.h"
#include "scan/record/content.h"
#include "scan/record/fuzzy_hashes.h"
#include "scan/record/record.h"
#include "scan/record/signature_digest.h"

namespace velmo {

struct ContentDigests {
    // A stretch of the file [from, to), but the bytes of `skip` (the
    // certificate table, for the overlay).
    struct Stretch {
        std::uint64_t from = 0, to = 0;
        AuthenticodeGaps::Gap skip{0, 0};
        DigesterPtr md5;  // null where none is asked (the overlay)
        DigesterPtr sha256;
        std::uint64_t counts[256] = {};
        std::uint64_t size = 0;
    };
    DigesterPtr md5, sha1, sha256, authentihash;
    AuthenticodeGaps gaps;
    std::uint64_t counts[256] = {};
    std::vector<Stretch> sections;
    std::size_t sections_in_table = 0;  // more than `sections` when they were cut
    bool has_overlay = false;
    Stretch overlay;
    FuzzyHashesPtr fuzzy;  // null when they are not asked for
    // The counting tables of one piece, here rather than on the stack of
    // the thread that reads (a scan may run on a 16 KiB stack).
    std::uint32_t lanes[4][256];
    std::uint64_t piece_counts[256];
};

// Sets up the digests of the image `record` (its headers decoded), with the
// fuzzy hashes when `fuzzy` is set; false and why not when the
// cryptography library cannot give them.
bool start_content_digests(const ScanRecord& record, bool fuzzy, ContentDigests* digests, std::string* why);

// The piece `bytes` of the file at `at`, the pieces in order.
void add_content_piece(ContentDigests* digests, std::uint64_t at, ByteView bytes);

// Every value, into `out` (computed); the digests are spent.
void finish_content_digests(ContentDigests* digests, FileContent* out);

// Shannon's entropy in bits per byte of bytes counted by value.
double entropy_of_counts(const std::uint64_t counts[256]);

}  // namespace velmo
