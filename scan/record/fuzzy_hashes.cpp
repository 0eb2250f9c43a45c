// ssdeep's hash through libfuzzy, TLSH's through libtlsh.

#include "scan/record/fuzzy_hashes.h"

#include <fuzzy.h>
#include <tlsh.h>

#include <string>

namespace velmo {

struct FuzzyHashes {
    fuzzy_state* ssdeep = nullptr;  // null when libfuzzy could not start one
    Tlsh tlsh;
    std::uint64_t size = 0;
};

void FuzzyHashesFree::operator()(FuzzyHashes* f) const {
    if (f == nullptr) return;
    if (f->ssdeep != nullptr) fuzzy_free(f->ssdeep);
    delete f;
}

FuzzyHashesPtr start_fuzzy_hashes(std::uint64_t size) {
    FuzzyHashesPtr f(new FuzzyHashes{});
    f->ssdeep = fuzzy_new();
    // Told the length beforehand, libfuzzy works out only the block sizes
    // that a hash of that length can end with (as the ssdeep program does).
    if (f->ssdeep != nullptr && fuzzy_set_total_input_length(f->ssdeep, size) != 0) {
        fuzzy_free(f->ssdeep);
        f->ssdeep = nullptr;
    }
    return f;
}

void fuzzy_hashes_add(FuzzyHashes* f, const std::uint8_t* bytes, std::size_t size) {
    // Both take their lengths in narrower types than a piece may have.
    constexpr std::size_t PIECE = 1u << 30;
    while (size > 0) {
        const std::size_t n = size < PIECE ? size : PIECE;
        if (f->ssdeep != nullptr) fuzzy_update(f->ssdeep, bytes, n);
        f->tlsh.update(bytes, static_cast<unsigned int>(n));
        bytes += n;
        size -= n;
        f->size += n;
    }
}

void finish_fuzzy_hashes(FuzzyHashes* f, std::string* ssdeep, std::string* ssdeep_reason, std::string* tlsh,
                         std::string* tlsh_reason) {
    ssdeep->clear();
    ssdeep_reason->clear();
    tlsh->clear();
    tlsh_reason->clear();
    char result[FUZZY_MAX_RESULT];
    if (f->ssdeep == nullptr || fuzzy_digest(f->ssdeep, result, 0) != 0) {
        *ssdeep_reason = "libfuzzy could not make the hash";
    } else {
        *ssdeep = result;
    }
    f->tlsh.final();
    const char* hash = f->tlsh.getHash();
    if (hash == nullptr || hash[0] == '\0') {
        // TLSH makes no hash of fewer than 256 bytes, nor of bytes too
        // uniform for its quartiles (fewer than half its buckets filled).
        *tlsh_reason = f->size < MIN_DATA_LENGTH ? "TLSH needs at least " + std::to_string(MIN_DATA_LENGTH) + " bytes" : "the bytes are too uniform for TLSH";
    } else {
        *tlsh = hash;
    }
}

}  // namespace velmo
