#include "scan/record/signature_digest.h"

#include <algorithm>
#include <iterator>

#include "image/format/windows_names.h"
#include "image/format/named_values.h"

namespace velmo {

bool start_signature_digests(ScanRecord* r, SignatureDigests* d) {
    r->signature_verify_asked = true;
    r->signature_verify_problem.clear();
    decoded_signatures(r->authenticode, &d->signed_ones);
    if (d->signed_ones.empty()) {
        r->signature_verify_problem =
            r->certificates.present ? "no Authenticode signature could be decoded" : "the image is not signed";
        return false;
    }
    for (const Authenticode* a : d->signed_ones) {
        bool known = false;
        for (const auto& digest : d->digests) known = known || digest.first == a->digest_algorithm;
        if (known) continue;
        std::string why;
        DigesterPtr digester = make_digester(a->digest_algorithm, &why);
        if (digester == nullptr) {
            r->signature_verify_problem = why;
            continue;
        }
        d->digests.emplace_back(a->digest_algorithm, std::move(digester));
    }
    const std::uint64_t optional = r->dos_header[DOS_e_lfanew] + NT_OPTIONAL_HEADER;
    const std::uint64_t checksum = optional + OPTIONAL_HEADER_FIELDS[OH_CheckSum].offset[r->layout];
    const std::uint64_t security = optional + OPTIONAL_HEADER_SIZE[r->layout] + PE_DIRECTORY_SECURITY * DATA_DIRECTORY_SIZE;
    d->gaps[0] = {checksum, checksum + 4};
    d->gaps[1] = {security, security + DATA_DIRECTORY_SIZE};
    d->gaps[2] = {r->certificates.offset, r->certificates.offset + r->certificates.size};
    std::sort(std::begin(d->gaps), std::end(d->gaps),
              [](const SignatureDigests::Gap& a, const SignatureDigests::Gap& b) { return a.from < b.from; });
    return true;
}

void add_signature_piece(SignatureDigests* d, std::uint64_t at, ByteView bytes) {
    std::uint64_t from = at;
    const std::uint64_t end = at + bytes.size;
    for (const SignatureDigests::Gap& g : d->gaps) {
        if (g.to <= from || g.from >= end) continue;
        if (g.from > from) {
            for (auto& digest : d->digests) digester_add(digest.second.get(), bytes.data + (from - at), g.from - from);
        }
        from = g.to < end ? g.to : end;
    }
    if (from < end) {
        for (auto& digest : d->digests) digester_add(digest.second.get(), bytes.data + (from - at), end - from);
    }
}

void finish_signature_digests(SignatureDigests* d) {
    for (auto& digest : d->digests) {
        const std::string hex = digester_hex(digest.second.get());
        for (Authenticode* a : d->signed_ones) {
            if (a->digest_algorithm != digest.first) continue;
            a->verified = true;
            a->computed_digest = hex;
            a->digest_matches = hex == a->signed_digest;
        }
    }
}

}  // namespace velmo
