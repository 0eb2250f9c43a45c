#pragma once

// Authenticode: what the PKCS#7 SignedData of a certificate table's entry
// says (its signers, their certificates' names, the signing time, nested
// signatures, the image digest it signs), decoded with a cryptography
// library, and the Authenticode digest of a file, to compare with it. When
// asked, each signer's signature is verified, and its chain built to the
// certificates a user names as trusted; a record never says "trusted"
// otherwise. One implementation per platform.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/read/byte_reader.h"

namespace velmo {

// A verdict that may not have been reached.
enum SignatureVerdict : unsigned char { SIGNATURE_UNCHECKED, SIGNATURE_FAILS, SIGNATURE_HOLDS };

struct Signer {
    std::string digest_algorithm;  // of its signed attributes ("SHA256")
    std::string issuer;            // its certificate's issuer, RFC 2253
    std::string serial;            // its certificate's serial number, in hexadecimal
    std::string subject;           // its certificate's subject; empty when the SignedData lacks it
    std::string signing_time;      // ISO 8601 UTC, signed or from its timestamp; empty when there is none
    std::string timestamp;         // "countersignature", "rfc3161", or empty without one
    // With --verify-signature: whether its signature over its authenticated
    // attributes verifies with the key of the certificate it names, their
    // messageDigest is the digest of the signed content, its timestamp's
    // own signature and imprint verify, and the image digest signed is the
    // file's; why not (or why it could not be told).
    SignatureVerdict verifies = SIGNATURE_UNCHECKED;
    std::string verify_reason;
    // With --trust: whether its certificate's chain builds to one of the
    // trusted certificates, at the time of its timestamp when that verifies
    // and its authority's chain builds to one of them then, else now; which
    // one, or why not.
    SignatureVerdict trusted = SIGNATURE_UNCHECKED;
    std::string trust_reason;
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

// Bounds: nested signatures, in depth and in all; the signer infos and the
// certificates of one SignedData, and of all those of a certificate table
// (a signature that holds more is not decoded, with that reason: each
// signer is looked up among the certificates).
inline constexpr int MAX_NESTING = 4;
inline constexpr std::size_t MAX_NESTED = 16;
inline constexpr std::size_t MAX_SIGNERS = 16;
inline constexpr std::size_t MAX_SIGNED_DATA_CERTIFICATES = 64;
inline constexpr std::size_t MAX_SIGNERS_IN_ALL = 64;
inline constexpr std::size_t MAX_SIGNED_DATA_CERTIFICATES_IN_ALL = 256;
// Every DER element is a structure of the decoder's own: one PKCS#7 of more
// than this many (a signature has a few thousand) is not decoded.
inline constexpr std::size_t MAX_SIGNED_DATA_ELEMENTS = 1u << 16;
// An image's SpcIndirectDataContent is a few hundred bytes: one larger than
// this is not digested, and its signers' verdicts are not reached.
inline constexpr std::size_t MAX_SIGNED_CONTENT = 64 << 10;

// The signer infos and certificates decoded so far from one table.
struct SignatureCounts {
    std::size_t signers = 0;
    std::size_t certificates = 0;
};

// Whether a SignedData of `signers` signer infos and `certificates`
// certificates may be decoded, counting them into `*counts`; when not,
// `why` says so.
inline bool may_decode_signed_data(std::size_t signers, std::size_t certificates, SignatureCounts* counts,
                                   std::string* why) {
    if (signers > MAX_SIGNERS || certificates > MAX_SIGNED_DATA_CERTIFICATES ||
        counts->signers + signers > MAX_SIGNERS_IN_ALL ||
        counts->certificates + certificates > MAX_SIGNED_DATA_CERTIFICATES_IN_ALL) {
        *why = "SignedData of " + std::to_string(signers) + " signer infos and " + std::to_string(certificates) +
               " certificates, past the bounds of " + std::to_string(MAX_SIGNERS) + " and " +
               std::to_string(MAX_SIGNED_DATA_CERTIFICATES) + " (" + std::to_string(MAX_SIGNERS_IN_ALL) + " and " +
               std::to_string(MAX_SIGNED_DATA_CERTIFICATES_IN_ALL) + " in all): not decoded";
        return false;
    }
    counts->signers += signers;
    counts->certificates += certificates;
    return true;
}

// What every implementation reads and says alike, so that their records
// are one: Authenticode's object identifiers, and the reasons a
// certificate's bytes are no signature.
inline constexpr const char* SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4";
inline constexpr const char* SPC_NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1";
inline constexpr const char* SPC_RFC3161_TIMESTAMP = "1.3.6.1.4.1.311.3.3.1";
inline constexpr const char* NO_PKCS7_BYTES = "no PKCS#7 bytes";
inline constexpr const char* NOT_PKCS7 = "not a DER PKCS#7 structure";
inline constexpr const char* NOT_SIGNED_DATA = "a PKCS#7 structure that is not SignedData";
inline constexpr const char* NOT_AUTHENTICODE = "SignedData whose content is not Authenticode's SpcIndirectDataContent";

// Whether a signature nested at `depth + 1` may be decoded, counting it
// into `*nested_total`; when not, `inner` says why.
inline bool may_decode_nested(int depth, std::size_t* nested_total, Authenticode* inner) {
    if (depth + 1 >= MAX_NESTING || *nested_total >= MAX_NESTED) {
        inner->reason = "nested deeper or more often than " + std::to_string(MAX_NESTING) + " levels and " +
                        std::to_string(MAX_NESTED) + " signatures: not decoded";
        return false;
    }
    ++*nested_total;
    return true;
}

// The certificates a user trusts (--trust), loaded once for a run.
struct TrustAnchors;
struct TrustAnchorsFree {
    void operator()(TrustAnchors* t) const;
};
using TrustAnchorsPtr = std::unique_ptr<TrustAnchors, TrustAnchorsFree>;
// The PEM certificates of the file `path`; null and why when it holds none
// or cannot be read, or this build verifies no signatures.
TrustAnchorsPtr load_trust_anchors(const std::string& path, std::string* why);

// What is verified while a signature is decoded.
struct SignatureChecks {
    bool verify = false;                   // each signer's signature, its messageDigest and timestamp
    const TrustAnchors* trust = nullptr;   // and its chain to these, when not null
};

// Decodes one WIN_CERTIFICATE's certificate, PKCS#7 SignedData in DER (or BER), and
// verifies what `checks` asks; `counts` (of the table so far) bounds it.
void decode_authenticode(ByteView der, const SignatureChecks& checks, SignatureCounts* counts, Authenticode* out);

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
