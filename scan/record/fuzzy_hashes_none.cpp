// A build without libfuzzy and libtlsh: neither hash, each with its reason.

#include "scan/record/fuzzy_hashes.h"

namespace velmo {

struct FuzzyHashes {};

void FuzzyHashesFree::operator()(FuzzyHashes* f) const { delete f; }

FuzzyHashesPtr start_fuzzy_hashes(std::uint64_t) { return FuzzyHashesPtr(new FuzzyHashes{}); }

void fuzzy_hashes_add(FuzzyHashes*, const std::uint8_t*, std::size_t) {}

void finish_fuzzy_hashes(FuzzyHashes*, std::string* ssdeep, std::string* ssdeep_reason, std::string* tlsh,
                         std::string* tlsh_reason) {
    ssdeep->clear();
    tlsh->clear();
    *ssdeep_reason = "this build of velmo-scan has no ssdeep library (libfuzzy)";
    *tlsh_reason = "this build of velmo-scan has no TLSH library (libtlsh)";
}

}  // namespace velmo
