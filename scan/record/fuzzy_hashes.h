#pragma once

// The fuzzy hashes of the content part, ssdeep's and TLSH's, each made by
// its own library (Debian's libfuzzy and libtlsh) where the build has it,
// and fed the file a piece at a time. A build without them (Windows, the
// standalone program) gives each hash's reason instead. One implementation
// with the libraries, one without.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmo {

struct FuzzyHashes;
struct FuzzyHashesFree {
    void operator()(FuzzyHashes* f) const;
};
using FuzzyHashesPtr = std::unique_ptr<FuzzyHashes, FuzzyHashesFree>;

// A start on both hashes of `size` bytes (never null).
FuzzyHashesPtr start_fuzzy_hashes(std::uint64_t size);
void fuzzy_hashes_add(FuzzyHashes* f, const std::uint8_t* bytes, std::size_t size);
// Each hash, or empty and why not; the state is spent.
void finish_fuzzy_hashes(FuzzyHashes* f, std::string* ssdeep, std::string* ssdeep_reason, std::string* tlsh,
                         std::string* tlsh_reason);

}  // namespace velmo
