// JSON lines: the certificate table and what its Authenticode signatures
// say, and with --verify-signature whether the file's digest is the signed one.

#include <utility>

#include "scan/forms/json_cursor.h"
#include "scan/forms/names.h"

namespace velmo {

using namespace forms;

namespace {

// Writes the certificate table as the record's "signatures" key, each table entry with its header
// fields and, where there is one, its decoded signature. json_signatures drives the work and calls
// json_authenticode per entry, which calls itself for nested signatures, and json_verdict writes
// the outcomes for a signer. Null stands throughout for a question that was not reached, and false
// for one answered with no. json_signatures_size_estimate follows the same nesting and has to grow
// with these writers.
constexpr auto WIN_CERTIFICATE_KEYS = json_keys_of(WIN_CERTIFICATE_FIELDS);
static_assert(keys_fit(WIN_CERTIFICATE_KEYS));

// A text of the signature's own (names, reasons): as UTF-8 whatever its
// bytes, or null when it is empty.
void json_text_or_null(const std::string& text, Cursor* c) {
    // utf8_path wants somewhere to report bad bytes, but the answer is not used: no hexadecimal
    // copy is written for these texts.
    bool valid = true;
    json_string_or_null(utf8_path(text, &valid), c);
}

// A signer's keys, in their order, each a text or null.
constexpr std::pair<const char*, std::string Signer::*> SIGNER_KEYS[] = {
    {"digest_algorithm", &Signer::digest_algorithm}, {"issuer", &Signer::issuer},
    {"serial", &Signer::serial},                     {"subject", &Signer::subject},
    {"signing_time", &Signer::signing_time},         {"timestamp", &Signer::timestamp},
};

// A signer's verdict (true, false or null when not reached) and its reason.
void json_verdict(const char* key, SignatureVerdict verdict, const char* reason_key, const std::string& reason,
                  Cursor* c) {
    // Both keys arrive with their comma, quotes and colon included, as in `,"trusted":`, and are
    // written as they are.
    c->put(key);
    // Any verdict other than holds or fails becomes null, so a signer that was not checked does
    // not look like one that failed.
    c->put(verdict == SIGNATURE_HOLDS ? "true" : verdict == SIGNATURE_FAILS ? "false" : "null");
    c->put(reason_key);
    json_text_or_null(reason, c);
}

// Writes one signature as an object and calls itself for the signatures nested in it, so the depth
// of the output is the depth of the data.
void json_authenticode(const Authenticode& a, Cursor* c) {
    c->lit("{\"reason\":");
    json_text_or_null(a.reason, c);
    // A reason means there is nothing decoded to show: the object ends with that single key, and a
    // reader has to look at it before expecting the others.
    if (!a.reason.empty()) {
        c->put('}');
        return;
    }
    c->lit(",\"digest_algorithm\":");
    json_text_or_null(a.digest_algorithm, c);
    c->lit(",\"signed_digest\":");
    json_text_or_null(a.signed_digest, c);
    c->lit(",\"signers\":[");
    for (std::size_t i = 0; i < a.signers.size(); ++i) {
        if (i > 0) c->put(',');
        // Stands in for a comma flag: the first key is preceded by the brace that opens the
        // object, the later ones by a comma. SIGNER_KEYS must therefore not be empty.
        char separator = '{';
        for (const auto& [key, member] : SIGNER_KEYS) {
            c->put(separator);
            separator = ',';
            c->put('"');
            c->put(key);
            c->lit("\":");
            json_text_or_null(a.signers[i].*member, c);
        }
        const Signer& s = a.signers[i];
        // These follow the keys of the loop and so begin with a comma. Whether the signature
        // verifies and whether the signer is trusted are separate answers, each with its own
        // reason.
        json_verdict(",\"signature_verifies\":", s.verifies, ",\"verify_reason\":", s.verify_reason, c);
        json_verdict(",\"trusted\":", s.trusted, ",\"trust_reason\":", s.trust_reason, c);
        c->put('}');
    }
    c->lit("],\"nested\":[");
    for (std::size_t i = 0; i < a.nested.size(); ++i) {
        if (i > 0) c->put(',');
        json_authenticode(a.nested[i], c);
    }
    c->lit("],\"digest_matches\":");
    // Without a verification there is no computed digest to compare, so both keys are null and
    // digest_matches is not written as false.
    if (!a.verified) {
        c->lit("null,\"computed_digest\":null}");
        return;
    }
    c->put(a.digest_matches ? "true" : "false");
    c->lit(",\"computed_digest\":");
    json_text_or_null(a.computed_digest, c);
    c->put('}');
}

// Mirrors json_authenticode, recursion included: nested signatures are counted like outer ones.
// The digests count 2 per character, the other texts here 6.
std::size_t estimate(const std::vector<Authenticode>& list) {
    std::size_t size = 0;
    for (const Authenticode& a : list) {
        size += 512 + 6 * a.reason.size() + 2 * (a.signed_digest.size() + a.computed_digest.size());
        for (const Signer& s : a.signers) {
            size += 384 + 6 * (s.issuer.size() + s.subject.size() + s.serial.size() + s.verify_reason.size() +
                               s.trust_reason.size());
        }
        size += estimate(a.nested);
    }
    return size;
}

}  // namespace

namespace forms {

// Writes the table and its entries, then the reason verification could not be done. A table that
// is present with a size of 0 gives null and signatures_reason.
void json_signatures(const ScanRecord& r, bool* first, Cursor* c) {
    const CertificateTable& t = r.certificates;
    // A table found in the file is written, with what could be read of it.
    if (json_part_opening(t.present, t.size > 0, t.reason, "signatures", first, c)) {
        c->lit("{\"offset\":");
        put_decimal(t.offset, c);
        c->lit(",\"size\":");
        put_decimal(t.size, c);
        c->lit(",\"certificates\":[");
        for (std::size_t i = 0; i < t.entries.size(); ++i) {
            const WinCertificate& e = t.entries[i];
            if (i > 0) c->put(',');
            c->lit("{\"offset\":");
            put_decimal(e.offset, c);
            // False from the start because the offset is already in the object, so the first
            // header field gets its comma.
            bool in_entry = false;
            for (unsigned f = 0; f < WIN_CERTIFICATE_FIELD_COUNT; ++f) {
                json_number(WIN_CERTIFICATE_KEYS[f], e.fields[f], &in_entry, c);
                if (f == WC_wRevision) {
                    c->lit(",\"wRevision_name\":");
                    json_name_or_null(win_certificate_revision_name(e.fields[f]), c);
                } else if (f == WC_wCertificateType) {
                    c->lit(",\"wCertificateType_name\":");
                    json_name_or_null(win_certificate_type_name(e.fields[f]), c);
                }
            }
            c->lit(",\"authenticode\":");
            // Not each entry has a decoded signature; a null pointer gives "authenticode":null,
            // while a signature that failed to decode gives an object with its reason.
            if (const Authenticode* a = entry_authenticode(r, i); a != nullptr) {
                json_authenticode(*a, c);
            } else {
                c->lit("null");
            }
            c->put('}');
        }
        c->lit("],\"sha1_only\":");
        std::vector<const Authenticode*> decoded;
        decoded_signatures(r.authenticode, &decoded);
        // With no decoded signature there is nothing to judge, so the answer is null and not
        // false, and sha1_only is not called with an empty list.
        c->put(decoded.empty() ? "null" : sha1_only(decoded) ? "true" : "false");
        c->lit(",\"reason\":");
        json_text_or_null(t.reason, c);
        c->put('}');
    }
    // Outside the part's object and its condition, so the reason is also written when the table is
    // absent. The literal comma is right in both cases, because json_part_opening has already
    // written a key.
    if (r.signature_verify_asked && !r.signature_verify_problem.empty()) {
        c->lit(",\"verify_signature_reason\":");
        json_text_or_null(r.signature_verify_problem, c);
    }
}

// 256 per table entry pays for its fields and names; the signatures are counted by `estimate`,
// which goes through the decoded list and not through the entries.
std::size_t json_signatures_size_estimate(const ScanRecord& r) {
    return 512 + 6 * (r.certificates.reason.size() + r.signature_verify_problem.size()) +
           256 * r.certificates.entries.size() + estimate(r.authenticode);
}

}  // namespace forms

}  // namespace velmo
