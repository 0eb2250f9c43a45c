#pragma once

// The file's Authenticode digests, for --verify-signature: in each algorithm
// that a decoded signature names, over the whole file but its CheckSum
// field, the SECURITY entry and the certificate table, fed a piece at a
// time as the whole file is read.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/read/byte_reader.h"
#include "scan/record/record.h"
#include "scan/checks/signature.h"

namespace velmo {

// What Authenticode leaves out of the file it digests: the CheckSum field,
// the SECURITY entry and the certificate table, in order of their offsets.
struct AuthenticodeGaps {
    struct Gap {
        std::uint64_t from, to;
    };
    Gap gaps[3];
};

// The gaps of the image `record` whose certificate table (in the file, as
// the SECURITY entry places it; size 0 for none) is `table_size` bytes at
// `table_offset`.
AuthenticodeGaps authenticode_gaps(const ScanRecord& record, std::uint64_t table_offset, std::uint64_t table_size);

// Each of `digesters` fed the bytes of the piece `bytes` of the file at `at`
// that lie between the gaps, in order (the gaps are in order and apart in
// any image a linker makes; overlapping ones are taken one after the other
// all the same).
void add_between_gaps(const AuthenticodeGaps& gaps, std::uint64_t at, ByteView bytes, Digester* const* digesters,
                      std::size_t count);

// The file's Authenticode digest in each algorithm that a signature names,
// fed a piece at a time.
struct SignatureDigests {
    std::vector<Authenticode*> signed_ones;
    std::vector<std::pair<std::string, DigesterPtr>> digests;
    AuthenticodeGaps gaps;
};

// Whether the record has signatures whose digests are to be worked out;
// when not, it says why (signature_verify_problem).
bool start_signature_digests(ScanRecord* record, SignatureDigests* digests);

// The piece `bytes` of the file at `at`: its bytes between the gaps.
void add_signature_piece(SignatureDigests* digests, std::uint64_t at, ByteView bytes);

// Each signature's computed digest, and whether it matches the signed one.
void finish_signature_digests(SignatureDigests* digests);

}  // namespace velmo
