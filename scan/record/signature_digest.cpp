/*
 * Works out the digests that the decoded signatures of an image are checked against, without
 * holding the whole file at once. start_signature_digests makes one digester for each algorithm
 * named and fixes the byte ranges to leave out; add_signature_piece then feeds every digester what
 * lies outside them, and finish_signature_digests writes the outcome into the signatures. Pieces
 * must come in file order, without a hole or repeat, since a digester depends on the order of its
 * bytes. The signatures are reached through pointers kept in SignatureDigests, so they must stay
 * in place until the finish.
 */
#include "scan/record/signature_digest.h"

#include <algorithm>
#include <iterator>

#include "image/format/windows_names.h"
#include "image/format/named_values.h"

namespace velmo {

AuthenticodeGaps authenticode_gaps(const ScanRecord& r, std::uint64_t table_offset, std::uint64_t table_size) {
    AuthenticodeGaps g{};
    const std::uint64_t optional = r.dos_header[DOS_e_lfanew] + NT_OPTIONAL_HEADER;
    const std::uint64_t checksum = optional + OPTIONAL_HEADER_FIELDS[OH_CheckSum].offset[r.layout];
    // The data directories follow the layout's OPTIONAL_HEADER_SIZE bytes, so the entry's place
    // depends on the layout.
    const std::uint64_t security = optional + OPTIONAL_HEADER_SIZE[r.layout] + PE_DIRECTORY_SECURITY * DATA_DIRECTORY_SIZE;
    g.gaps[0] = {checksum, checksum + 4};
    g.gaps[1] = {security, security + DATA_DIRECTORY_SIZE};
    g.gaps[2] = {table_offset, table_offset + table_size};
    // The table's offset comes from the file and may lie anywhere. add_between_gaps only moves
    // forward, so a gap out of order would be passed over after its bytes were fed.
    std::sort(std::begin(g.gaps), std::end(g.gaps),
              [](const AuthenticodeGaps::Gap& a, const AuthenticodeGaps::Gap& b) { return a.from < b.from; });
    return g;
}

// With gaps [216, 220) and [296, 304), a piece of 100 bytes at 200 feeds [200, 216) and [220,
// 296), then stops at 300.
void add_between_gaps(const AuthenticodeGaps& gaps, std::uint64_t at, ByteView bytes, Digester* const* digesters,
                      std::size_t count) {
    std::uint64_t from = at;
    const std::uint64_t end = at + bytes.size;
    for (const AuthenticodeGaps::Gap& g : gaps.gaps) {
        if (g.to <= from || g.from >= end) continue;
        if (g.from > from) {
            for (std::size_t i = 0; i < count; ++i) digester_add(digesters[i], bytes.data + (from - at), g.from - from);
        }
        // A gap that runs past the piece leaves nothing to feed; the next piece starts inside it
        // and skips the rest.
        from = g.to < end ? g.to : end;
    }
    if (from < end) {
        for (std::size_t i = 0; i < count; ++i) digester_add(digesters[i], bytes.data + (from - at), end - from);
    }
}

bool start_signature_digests(ScanRecord* r, SignatureDigests* d) {
    r->signature_verify_asked = true;
    r->signature_verify_problem.clear();
    decoded_signatures(r->authenticode, &d->signed_ones);
    if (d->signed_ones.empty()) {
        r->signature_verify_problem =
            r->certificates.present ? "no Authenticode signature could be decoded" : "the image is not signed";
        return false;
    }
    // Signatures that share an algorithm share a digester: two of SHA-256 and one of SHA-1 make
    // two.
    for (const Authenticode* a : d->signed_ones) {
        bool known = false;
        for (const auto& digest : d->digests) known = known || digest.first == a->digest_algorithm;
        if (known) continue;
        std::string why;
        DigesterPtr digester = make_digester(a->digest_algorithm, &why);
        // An algorithm without a digester leaves its reason in the record, while the others go on.
        if (digester == nullptr) {
            r->signature_verify_problem = why;
            continue;
        }
        d->digests.emplace_back(a->digest_algorithm, std::move(digester));
    }
    d->gaps = authenticode_gaps(*r, r->certificates.offset, r->certificates.size);
    return true;
}

void add_signature_piece(SignatureDigests* d, std::uint64_t at, ByteView bytes) {
    Digester* digesters[8];
    std::size_t n = 0;
    // Two algorithms at most in any signature seen; more are fed in turns.
    for (std::size_t i = 0; i < d->digests.size(); ++i) {
        digesters[n++] = d->digests[i].second.get();
        // Ten digesters go as eight, then two, both times over the same piece.
        if (n == std::size(digesters) || i + 1 == d->digests.size()) {
            add_between_gaps(d->gaps, at, bytes, digesters, n);
            n = 0;
        }
    }
}

void finish_signature_digests(SignatureDigests* d) {
    for (auto& digest : d->digests) {
        const std::string hex = digester_hex(digest.second.get());
        for (Authenticode* a : d->signed_ones) {
            // A signature whose algorithm has no digester matches none here and is left untouched.
            if (a->digest_algorithm != digest.first) continue;
            a->verified = true;
            a->computed_digest = hex;
            a->digest_matches = hex == a->signed_digest;
        }
    }
}

}  // namespace velmo
