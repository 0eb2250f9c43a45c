#pragma once

// Authenticode: what the PKCS#7 SignedData of a certificate table's entry
// says (its signers, their certificates' names, the signing time, nested
// signatures, the image digest it signs), decoded with a cryptography
// library, and the Authenticode digest of a file, to compare with it. Trust
// in the signers is not judged: a record never says "valid" or "trusted".
// One implementation per platform.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/byte_reader.h"

namespace velmo {

struct Signer {
    std::string digest_algorithm;  // of its signed attributes ("SHA256")
    std::string issuer;            // its certificate's issuer, RFC 2253
    std::string serial;            // its certificate's serial number, in hexadecimal
    std::string subject;           // its certificate's subject; empty when the SignedData lacks it
    std::string signing_time;      // ISO 8601 UTC, signed or from its timestamp; empty when there is none
    std::string timestamp;         // "countersignature", "rfc3161", or empty without one
};

struct Authenticode {
    std::string reason;            // why the SignedData cannot be decoded; empty when it was
    std::string digest_algorithm;  // of the image digest it signs
    std::string signed_digest;     // that digest, in hexadecimal
    std::vector<Signer> signers;
    std::vector<Authenticode> nested;  // signatures nested in its first signer's unsigned attributes
    // With --verify-signature: the file's Authenticode digest in the same
    // algorithm, and whether it is the signed one.
    bool verified = false;
    std::string computed_digest;
    bool digest_matches = false;
};

// The signatures of `list` that were decoded, each before those nested in it
// (pointers to const ones for a const list).
template <typename List, typename Signature>
void decoded_signatures(List& list, std::vector<Signature*>* out) {
    for (auto& a : list) {
        if (!a.reason.empty()) continue;
        out->push_back(&a);
        decoded_signatures(a.nested, out);
    }
}

// Whether every one of them digests with SHA-1 alone, its image digest and
// its signers' (false for none).
inline bool sha1_only(const std::vector<const Authenticode*>& decoded) {
    bool only = !decoded.empty();
    for (const Authenticode* a : decoded) {
        only = only && a->digest_algorithm == "SHA1";
        for (const Signer& s : a->signers) only = only && s.digest_algorithm == "SHA1";
    }
    return only;
}

// Bounds: nested signatures, in depth and in all.
inline constexpr int MAX_NESTING = 4;
inline constexpr std::size_t MAX_NESTED = 16;

// Decodes one WIN_CERTIFICATE's certificate, DER PKCS#7 SignedData.
void decode_authenticode(ByteView der, Authenticode* out);

// A digest computed piece by piece, in an algorithm that Authenticode
// names ("SHA256", "SHA1", ...).
struct Digester;
struct DigesterFree {
    void operator()(Digester* d) const;
};
using DigesterPtr = std::unique_ptr<Digester, DigesterFree>;
DigesterPtr make_digester(const std::string& algorithm, std::string* why);
void digester_add(Digester* d, const std::uint8_t* bytes, std::size_t size);
std::string digester_hex(Digester* d);  // the digest; the digester is spent

}  // namespace velmo
