/*
 * Decodes a certificate table entry's SignedData with OpenSSL, called through the table that
 * crypto() returns, and on request verifies its signers, timestamps and chains; it also computes
 * file digests piece by piece. decode_authenticode hands the bytes to decode, which counts their
 * elements before the library parses them, then reads the image digest, the signers and, by
 * calling itself, the nested signatures. The nesting total and the SignatureCounts are shared by
 * that whole recursion, so the bounds hold across it. For each signer the signature comes first,
 * then its timestamp, which can still fail it, then the chain. A Digester or TrustAnchors is
 * handed out only once the library has loaded, so later calls on one use the table without
 * checking it again.
 */
#include "scan/checks/signature.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "image/format/text.h"
#include "scan/checks/openssl_library.h"
#include "scan/checks/signature_elements.h"

namespace velmo {

namespace {

// The library's stacks, counted and indexed through the table.
int count_of(const Crypto& c, const void* stack) {
    // OPENSSL_sk_num gives -1 for a null stack; 0 lets callers treat an absent set and an empty
    // one alike, as the tests against 0 need.
    return stack == nullptr ? 0 : c.OPENSSL_sk_num(static_cast<const OPENSSL_STACK*>(stack));
}
// The stack is untyped: T must be the type its elements really have, and the pointer returned is
// still owned by the stack or whatever holds its elements.
template <typename T>
T* item_of(const Crypto& c, const void* stack, int i) {
    return static_cast<T*>(c.OPENSSL_sk_value(static_cast<const OPENSSL_STACK*>(stack), i));
}

std::string oid_text(const Crypto& c, const ASN1_OBJECT* object) {
    char text[128];
    // The last argument, 1, asks for the dotted number even when the library knows a name, so the
    // result can be compared with the SPC_ constants.
    const int n = c.OBJ_obj2txt(text, sizeof text, object, 1);
    // OBJ_obj2txt returns the length the whole text needs, even when it was cut to fit: 127 fits
    // with its terminator, 128 does not and gives an empty string instead of a partial number.
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n)) : "";
}

// "SHA256" for a digest's object; its dotted number when the library has no name for it.
std::string algorithm_name(const Crypto& c, const ASN1_OBJECT* object) {
    const int nid = c.OBJ_obj2nid(object);
    // NID_undef is tested first because the library has a name for that too ("UNDEF"), which would
    // hide the dotted number.
    const char* name = nid == NID_undef ? nullptr : c.OBJ_nid2sn(nid);
    return name != nullptr ? name : oid_text(c, object);
}

std::string name_text(const Crypto& c, const X509_NAME* name) {
    BIO* bio = c.BIO_new(c.BIO_s_mem());
    if (bio == nullptr) return "";
    std::string text;
    if (c.X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253) >= 0) {
        char* data = nullptr;
        // This is the call behind the BIO_get_mem_data macro. `data` points into the BIO's own
        // buffer, so the text is copied before the BIO is freed.
        const long n = c.BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
        if (n > 0 && data != nullptr) text.assign(data, static_cast<std::size_t>(n));
    }
    c.BIO_free(bio);
    return text;
}

std::string serial_text(const Crypto& c, const ASN1_INTEGER* serial) {
    BIGNUM* bn = c.ASN1_INTEGER_to_BN(serial, nullptr);
    if (bn == nullptr) return "";
    char* hex = c.BN_bn2hex(bn);
    std::string text = hex != nullptr ? hex : "";
    // OPENSSL_free is a macro around this function, so the table holds the function itself; a null
    // `hex` is allowed.
    c.CRYPTO_free(hex, __FILE__, __LINE__);
    c.BN_free(bn);
    return text;
}

std::string hex_of(const unsigned char* bytes, std::size_t n) {
    std::string text;
    append_hex_bytes(bytes, n, false, &text);
    return text;
}

// ISO 8601 UTC.
std::string tm_text(const std::tm& tm) {
    // Room for any int in each part, though a time has few digits.
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string time_text(const Crypto& c, const ASN1_TIME* t) {
    std::tm tm{};
    // The null test matters: ASN1_TIME_to_tm takes a null time to mean the current one, which
    // would be shown as if it had been signed.
    if (t == nullptr || c.ASN1_TIME_to_tm(t, &tm) != 1) return "";
    return tm_text(tm);
}

std::string time_text_of(std::time_t t) {
    std::tm tm{};
    // gmtime_r gives null for a time whose year does not fit an int; the text is then empty.
    return ::gmtime_r(&t, &tm) != nullptr ? tm_text(tm) : "";
}

// The attribute of `attributes` with the dotted number `oid`, or null.
X509_ATTRIBUTE* attribute(const Crypto& c, const STACK_OF(X509_ATTRIBUTE) * attributes, const char* oid) {
    // The first match wins and later duplicates are not looked at; null `attributes` count as
    // none.
    for (int i = 0; i < count_of(c, attributes); ++i) {
        X509_ATTRIBUTE* a = item_of<X509_ATTRIBUTE>(c, attributes, i);
        if (oid_text(c, c.X509_ATTRIBUTE_get0_object(a)) == oid) return a;
    }
    return nullptr;
}

// The time the signer info itself states in its signed attributes, read whether or not the
// signature verifies; empty when absent or of another type.
std::string signing_time_of(const Crypto& c, PKCS7_SIGNER_INFO* si) {
    const ASN1_TYPE* t = c.PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
    if (t == nullptr) return "";
    // ASN1_TYPE is a tagged union: `type` says which member may be read.
    if (t->type == V_ASN1_UTCTIME) return time_text(c, t->value.utctime);
    if (t->type == V_ASN1_GENERALIZEDTIME) return time_text(c, t->value.generalizedtime);
    return "";
}

// The time an RFC 3161 token gives: a CMS ContentInfo of SignedData (its
// signer named by key identifier, which PKCS#7 lacks) around a TSTInfo.
std::string token_time(const Crypto& c, const ASN1_STRING* der) {
    // The d2i functions move the pointer they are given, so they get a copy and `der` stays as it
    // was.
    const unsigned char* p = der->data;
    CMS_ContentInfo* token = c.d2i_CMS_ContentInfo(nullptr, &p, der->length);
    if (token == nullptr) return "";
    std::string text;
    // This points into `token`, and `*content` is null when the token carries no content; nothing
    // here may be used after the token is freed.
    ASN1_OCTET_STRING** content = c.CMS_get0_content(token);
    if (content != nullptr && *content != nullptr) {
        const unsigned char* q = (*content)->data;
        TS_TST_INFO* info = c.d2i_TS_TST_INFO(nullptr, &q, (*content)->length);
        if (info != nullptr) {
            text = time_text(c, c.TS_TST_INFO_get_time(info));
            c.TS_TST_INFO_free(info);
        }
    }
    c.CMS_ContentInfo_free(token);
    return text;
}

// A time of the library's as seconds since 1970 (UTC).
bool time_seconds(const Crypto& c, const ASN1_TIME* t, std::time_t* out) {
    // The fields are in UTC, so timegm turns them into seconds; mktime would read them as local
    // time. `*out` is left alone on failure.
    std::tm tm{};
    if (t == nullptr || c.ASN1_TIME_to_tm(t, &tm) != 1) return false;
    *out = ::timegm(&tm);
    return true;
}

// The same attribute and types as signing_time_of, but as seconds, for checking a chain at that
// time.
bool signing_time_seconds(const Crypto& c, PKCS7_SIGNER_INFO* si, std::time_t* out) {
    const ASN1_TYPE* t = c.PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
    if (t == nullptr) return false;
    if (t->type == V_ASN1_UTCTIME) return time_seconds(c, t->value.utctime, out);
    if (t->type == V_ASN1_GENERALIZEDTIME) return time_seconds(c, t->value.generalizedtime, out);
    return false;
}

// The digest algorithm an object names, or null when the library has none.
const EVP_MD* digest_named(const Crypto& c, const X509_ALGOR* algorithm) {
    // Goes from object to short name to digest: the object for SHA-256 gives "SHA256", which the
    // library looks up. digest_of compares the pointers returned here.
    return algorithm == nullptr ? nullptr : c.EVP_get_digestbyname(algorithm_name(c, algorithm->algorithm).c_str());
}

bool same_bytes(const unsigned char* a, std::size_t a_size, const ASN1_OCTET_STRING* b) {
    // The sizes are compared before the bytes, so memcmp never reads past the shorter one; a null
    // `b` (an absent attribute) is a mismatch.
    return b != nullptr && static_cast<std::size_t>(b->length) == a_size && std::memcmp(a, b->data, a_size) == 0;
}

// The bytes a signer signs, and their digests in the algorithms asked for
// so far: the signer infos of one SignedData sign the same content, which
// is digested once per algorithm however many name it.
struct SignedBytes {
    // A view, not a copy: the bytes belong to the decoded PKCS7, which must outlive this. Null
    // data means there is no content to check.
    ByteView bytes;
    struct Digest {
        const EVP_MD* md;
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int size;
    };
    // Adding a digest can move the earlier ones, so a pointer from digest_of holds only until its
    // next call on the same SignedBytes.
    std::vector<Digest> digests;
};

const SignedBytes::Digest* digest_of(const Crypto& c, const EVP_MD* md, SignedBytes* signed_bytes) {
    for (const SignedBytes::Digest& d : signed_bytes->digests) {
        if (d.md == md) return &d;
    }
    // With two SHA256 signers, the first reaches this point and stores its digest, and the second
    // finds it in the loop above. A failed computation stores nothing.
    SignedBytes::Digest d{md, {}, 0};
    if (c.EVP_Digest(signed_bytes->bytes.data, signed_bytes->bytes.size, d.value, &d.size, md, nullptr) != 1) {
        return nullptr;
    }
    signed_bytes->digests.push_back(d);
    return &signed_bytes->digests.back();
}

// Whether the signer info `si` signed `content`: its messageDigest
// attribute is their digest, and its signature over its authenticated
// attributes (as DER, a SET OF) verifies with `cert`'s key. Why not, when
// not.
bool signer_info_verifies(const Crypto& c, PKCS7_SIGNER_INFO* si, X509* cert, SignedBytes* content, std::string* why) {
    if (cert == nullptr) {
        *why = "the certificate it names is not in the SignedData";
        return false;
    }
    // The same algorithm serves twice: for the digest of the content here, and for the signature
    // over the attributes below.
    const EVP_MD* md = digest_named(c, si->digest_alg);
    const SignedBytes::Digest* digest = md != nullptr ? digest_of(c, md, content) : nullptr;
    if (digest == nullptr) {
        *why = "its digest algorithm is not one the library computes";
        return false;
    }
    // Without these attributes a PKCS#7 signature covers the content directly, a form this
    // function does not check, so it is refused. A null set counts as empty.
    if (count_of(c, si->auth_attr) == 0) {
        *why = "it has no authenticated attributes";
        return false;
    }
    // The signature below covers only the attributes; this comparison is what ties them to the
    // content. Without it, a valid signature made over other content would pass.
    if (!same_bytes(digest->value, digest->size, c.PKCS7_digest_from_attributes(si->auth_attr))) {
        *why = "its messageDigest attribute is not the digest of what it signs";
        return false;
    }
    // A null pointer makes ASN1_item_i2d allocate the buffer, which is freed below. The
    // PKCS7_ATTR_VERIFY item writes the universal SET OF tag in place of the [0] the attributes
    // carry in the message, since the signature is computed over that form.
    unsigned char* attributes = nullptr;
    const int attributes_size =
        c.ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(si->auth_attr), &attributes, c.PKCS7_ATTR_VERIFY_it());
    // A get0 function: the key still belongs to `cert` and is not freed here.
    EVP_PKEY* key = c.X509_get0_pubkey(cert);
    EVP_MD_CTX* ctx = c.EVP_MD_CTX_new();
    // The order matters: the size is known to be positive and the key, context and signature to be
    // present before the calls that use them. EVP_DigestVerify can return a negative number for an
    // error, so only 1 counts as success.
    const bool ok = attributes_size > 0 && key != nullptr && ctx != nullptr && si->enc_digest != nullptr &&
                    c.EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    c.EVP_DigestVerify(ctx, si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length),
                                       attributes, static_cast<std::size_t>(attributes_size)) == 1;
    // Both frees accept null, so one exit serves every failure above.
    c.EVP_MD_CTX_free(ctx);
    c.CRYPTO_free(attributes, __FILE__, __LINE__);
    if (!ok) *why = "its signature over its authenticated attributes does not verify with its certificate's key";
    return ok;
}

X509* certificate_of(const Crypto& c, PKCS7* p7, PKCS7_SIGNER_INFO* si) {
    // `d` is a union: `sign` may be read because decode has already refused any type but
    // SignedData. The certificate returned belongs to `p7`.
    STACK_OF(X509)* certs = p7->d.sign->cert;
    if (certs == nullptr || si->issuer_and_serial == nullptr) return nullptr;
    return c.X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
}

// Whether `cert` chains to one of the trusted certificates through
// `certs`, at `when` when it is given, else now; the root, or why not (each
// followed by `at`, the time said in words).
bool chain_builds(const Crypto& c, const TrustAnchors& anchors, X509* cert, STACK_OF(X509) * certs,
                  const std::time_t* when, const std::string& at, std::string* reason);

// Whether the RFC 3161 token `der` verifies: its own signature (with a
// certificate it holds or `certs`), and its message imprint is the digest
// of `signed_value` (the signature it stamps); its time, when it does.
bool token_verifies(const Crypto& c, const ASN1_STRING* der, STACK_OF(X509) * certs, const ASN1_OCTET_STRING* signed_value,
                    const TrustAnchors* trust, std::time_t* when, bool* authority_trusted, std::string* why) {
    const unsigned char* p = der->data;
    CMS_ContentInfo* token = c.d2i_CMS_ContentInfo(nullptr, &p, der->length);
    if (token == nullptr) {
        *why = "its RFC 3161 token cannot be decoded";
        return false;
    }
    // From here on there is one exit, so that the token and what was read from it are freed on
    // each path.
    bool ok = false;
    // Only the token's signature is checked here: CMS_NO_SIGNER_CERT_VERIFY leaves out its
    // signer's chain, which is judged below against the user's certificates. CMS_BINARY keeps the
    // content from being treated as text, whose line ends would be converted.
    if (c.CMS_verify(token, certs, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        *why = "its RFC 3161 token's signature does not verify";
    } else {
        ASN1_OCTET_STRING** content = c.CMS_get0_content(token);
        // Each step passes a null on to the next, so a missing content, TSTInfo or imprint ends as
        // a null `md` and one reason.
        const unsigned char* q = content != nullptr && *content != nullptr ? (*content)->data : nullptr;
        TS_TST_INFO* info = q != nullptr ? c.d2i_TS_TST_INFO(nullptr, &q, (*content)->length) : nullptr;
        TS_MSG_IMPRINT* imprint = info != nullptr ? c.TS_TST_INFO_get_msg_imprint(info) : nullptr;
        const EVP_MD* md = imprint != nullptr ? digest_named(c, c.TS_MSG_IMPRINT_get_algo(imprint)) : nullptr;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_size = 0;
        if (md == nullptr || signed_value == nullptr ||
            c.EVP_Digest(signed_value->data, static_cast<std::size_t>(signed_value->length), digest, &digest_size, md,
                         nullptr) != 1) {
            *why = "its RFC 3161 token's message imprint cannot be computed";
        } else if (!same_bytes(digest, digest_size, c.TS_MSG_IMPRINT_get_msg(imprint))) {
            *why = "its RFC 3161 token's message imprint is not the digest of the signature it stamps";
        } else {
            // A token without a readable time fails as a whole, so a true result means that
            // `*when` is set.
            ok = time_seconds(c, c.TS_TST_INFO_get_time(info), when);
            if (!ok) *why = "its RFC 3161 token has no time";
        }
        // Its time counts for trust only when its authority is trusted then.
        STACK_OF(X509)* signers = ok && trust != nullptr ? c.CMS_get0_signers(token) : nullptr;
        // The signers can be asked for only after CMS_verify has succeeded, which `ok` ensures.
        // The first one is judged, at the token's own time, and a failure here leaves `ok` as it
        // is.
        if (count_of(c, signers) > 0) {
            STACK_OF(X509)* held = c.CMS_get1_certs(token);
            std::string reason;
            *authority_trusted = chain_builds(c, *trust, item_of<X509>(c, signers, 0), held, when, "", &reason);
            // CMS_get1_certs returned references of our own, so the certificates are released
            // along with their stack.
            c.OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(held), reinterpret_cast<OPENSSL_sk_freefunc>(c.X509_free));
        }
        // Here only the stack is ours; its certificates belong to the token, so they are not
        // released. Null is allowed.
        c.OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(signers));
        if (info != nullptr) c.TS_TST_INFO_free(info);
    }
    c.CMS_ContentInfo_free(token);
    return ok;
}

// A signer's verdict of trust: whether `cert` chains to one of the trusted
// certificates (through `certs`, those its SignedData holds), at `when`
// when it is given (else now, `why_now` saying why); which one, or why not.
void judge_trust(const Crypto& c, const TrustAnchors& anchors, X509* cert, STACK_OF(X509) * certs,
                 const std::time_t* when, const char* why_now, Signer* out);

// Fills in the names and times whatever is asked, then the verdicts. `verifies` starts as the
// result for the signer's own signature, and a timestamp that does not verify turns it false with
// a reason of its own.
void read_signer(const Crypto& c, PKCS7* p7, PKCS7_SIGNER_INFO* si, const SignatureChecks& checks, SignedBytes* content,
                 Signer* out) {
    const X509_ALGOR* digest = si->digest_alg;
    out->digest_algorithm = digest != nullptr ? algorithm_name(c, digest->algorithm) : "";
    // Null when the SignedData lacks the certificate: the subject then stays empty, and both
    // verdicts, where asked for, fail with that reason.
    X509* cert = certificate_of(c, p7, si);
    if (si->issuer_and_serial != nullptr) {
        out->issuer = name_text(c, si->issuer_and_serial->issuer);
        out->serial = serial_text(c, si->issuer_and_serial->serial);
        if (cert != nullptr) out->subject = name_text(c, c.X509_get_subject_name(cert));
    }
    out->signing_time = signing_time_of(c, si);
    std::string why;
    const bool too_large = content->bytes.size > MAX_SIGNED_CONTENT;
    // The cheap conditions come first, so content that is missing or past the bound is never
    // digested.
    bool verifies = checks.verify && content->bytes.data != nullptr && !too_large &&
                    signer_info_verifies(c, si, cert, content, &why);
    // signer_info_verifies was not called in this case, so the reason is given here.
    if (checks.verify && content->bytes.data == nullptr) why = "the signed content cannot be read";
    // True only once a timestamp has verified and given its time in `when`; without
    // --verify-signature it stays false, and chains are judged at the present time.
    bool timed = false;
    bool authority_trusted = false;  // the timestamp's signer chains to a trusted certificate at its time
    std::time_t when = 0;
    // A timestamp: a PKCS#9 countersignature (a signer info of its own,
    // which signs the signer's signature value), or an RFC 3161 token.
    const ASN1_TYPE* counter = c.PKCS7_get_attribute(si, NID_pkcs9_countersignature);
    // Both kinds are looked up, but a countersignature that is a SEQUENCE takes precedence and the
    // token is then not read.
    X509_ATTRIBUTE* token = attribute(c, si->unauth_attr, SPC_RFC3161_TIMESTAMP);
    if (counter != nullptr && counter->type == V_ASN1_SEQUENCE) {
        out->timestamp = "countersignature";
        const unsigned char* p = counter->value.sequence->data;
        // The attribute's value is a whole signer info, decoded into a structure of our own that
        // is freed at the end of this branch.
        PKCS7_SIGNER_INFO* cs = c.d2i_PKCS7_SIGNER_INFO(nullptr, &p, counter->value.sequence->length);
        if (cs != nullptr) {
            // The signer's own signing time is preferred; the timestamp's fills in only when there
            // is none.
            if (out->signing_time.empty()) out->signing_time = signing_time_of(c, cs);
            if (verifies) {
                std::string counter_why;
                // What a countersignature signs is the signer's signature value, so it gets a
                // SignedBytes of its own: digests kept for the image's content must not be found
                // for it.
                SignedBytes value{ByteView{nullptr, 0}, {}};
                if (si->enc_digest != nullptr) {
                    value.bytes = ByteView{si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length)};
                }
                // The countersigner's certificate is looked for in the same SignedData as the
                // signer's.
                verifies = value.bytes.data != nullptr &&
                           signer_info_verifies(c, cs, certificate_of(c, p7, cs), &value, &counter_why);
                if (!verifies) why = "its countersignature does not verify: " + counter_why;
                // A countersignature without a signing time can verify and still give no time for
                // the chain.
                timed = verifies && signing_time_seconds(c, cs, &when);
                std::string reason;
                // The authority's chain is judged at the time it states. Only the verdict is used;
                // `reason` is dropped.
                authority_trusted = timed && checks.trust != nullptr &&
                                    chain_builds(c, *checks.trust, certificate_of(c, p7, cs), p7->d.sign->cert, &when,
                                                 "", &reason);
            }
            c.PKCS7_SIGNER_INFO_free(cs);
        } else if (verifies) {
            // A timestamp that is present but unreadable fails a signature that would otherwise
            // hold.
            verifies = false;
            why = "its countersignature cannot be decoded";
        }
    } else if (token != nullptr) {
        out->timestamp = "rfc3161";
        const ASN1_TYPE* value = c.X509_ATTRIBUTE_get0_type(token, 0);
        const bool sequence = value != nullptr && value->type == V_ASN1_SEQUENCE;
        if (sequence && out->signing_time.empty()) out->signing_time = token_time(c, value->value.sequence);
        if (verifies) {
            // This reason stands when the attribute's value is not a SEQUENCE, as token_verifies
            // is then not called to give another.
            std::string token_why = "its RFC 3161 token cannot be decoded";
            verifies = sequence && token_verifies(c, value->value.sequence, p7->d.sign->cert, si->enc_digest,
                                                  checks.trust, &when, &authority_trusted, &token_why);
            if (!verifies) why = token_why;
            timed = verifies;
        }
    }
    // Asked before the verdict, because `verifies` is false here without anything having failed:
    // content of 65536 bytes is checked, content of 65537 is left unchecked.
    if (checks.verify && too_large) {
        out->verifies = SIGNATURE_UNCHECKED;
        out->verify_reason = "its signed content of " + std::to_string(content->bytes.size) +
                             " bytes is past the bound of " + std::to_string(MAX_SIGNED_CONTENT) + ": not verified";
    } else if (checks.verify) {
        out->verifies = verifies ? SIGNATURE_HOLDS : SIGNATURE_FAILS;
        out->verify_reason = verifies ? "" : why;
    }
    // Judged apart from `verifies`: this says where the certificate chains to, not whether the
    // signature holds.
    if (checks.trust != nullptr) {
        // The stamped time is used only when the timestamp verified and its authority is trusted.
        // If it verified but the authority is not trusted, the chain is judged now and the reason
        // says so; without a verified timestamp it is judged now with no such note.
        const bool at_stamp = timed && authority_trusted;
        judge_trust(c, *checks.trust, cert, p7->d.sign->cert, at_stamp ? &when : nullptr,
                    timed ? " (its timestamp's authority does not chain to a trusted certificate)" : "", out);
    }
}

// The image digest that SpcIndirectDataContent (SEQUENCE { data, DigestInfo })
// holds, decoded with the library's generic decoders.
bool read_indirect(const Crypto& c, const ASN1_STRING* der, Authenticode* out) {
    const unsigned char* p = der->data;
    ASN1_SEQUENCE_ANY* parts = c.d2i_ASN1_SEQUENCE_ANY(nullptr, &p, der->length);
    if (parts == nullptr) return false;
    bool ok = false;
    // The structure has exactly two parts; the first, `data`, is not read, and the second is the
    // DigestInfo.
    if (count_of(c, parts) == 2) {
        const ASN1_TYPE* digest_info = item_of<ASN1_TYPE>(c, parts, 1);
        if (digest_info != nullptr && digest_info->type == V_ASN1_SEQUENCE) {
            const unsigned char* q = digest_info->value.sequence->data;
            // X509_SIG has the shape of a DigestInfo, an algorithm and an OCTET STRING, so the
            // library's decoder for it serves here.
            X509_SIG* sig = c.d2i_X509_SIG(nullptr, &q, digest_info->value.sequence->length);
            if (sig != nullptr) {
                const X509_ALGOR* algorithm = nullptr;
                const ASN1_OCTET_STRING* digest = nullptr;
                // Both pointers lead into `sig`, so the name and the digest are copied out before
                // it is freed.
                c.X509_SIG_get0(sig, &algorithm, &digest);
                if (algorithm != nullptr && digest != nullptr) {
                    out->digest_algorithm = algorithm_name(c, algorithm->algorithm);
                    out->signed_digest = hex_of(digest->data, static_cast<std::size_t>(digest->length));
                    ok = true;
                }
                c.X509_SIG_free(sig);
            }
        }
    }
    c.OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(parts), reinterpret_cast<OPENSSL_sk_freefunc>(c.ASN1_TYPE_free));
    return ok;
}

// Decodes one SignedData at nesting level `depth`, 0 being the outermost. A non-empty
// `out->reason` means it was not decoded; the tests run from the cheapest to the full parse.
void decode(const Crypto& c, const unsigned char* der, long size, const SignatureChecks& checks, int depth,
            std::size_t* nested_total, SignatureCounts* counts, Authenticode* out) {
    bool counted = false;
    std::size_t signer_count = 0;
    std::size_t certificate_count = 0;
    bool too_many_elements = false;
    if (!count_signed_data(c, der, size, &too_many_elements, &counted, &signer_count, &certificate_count)) {
        out->reason = NOT_PKCS7;
        return;
    }
    // Bytes of another shape are not counted and go on, for the decoder to name what they are.
    // With 60 signer infos already counted in the table, a SignedData of 5 is refused, as 65 is
    // past 64.
    if (counted && !may_decode_signed_data(signer_count, certificate_count, counts, &out->reason)) return;
    if (too_many_elements) {
        out->reason = "a PKCS#7 structure of more than " + std::to_string(MAX_SIGNED_DATA_ELEMENTS) +
                      " DER elements: not decoded";
        return;
    }
    const unsigned char* p = der;
    PKCS7* p7 = c.d2i_PKCS7(nullptr, &p, size);
    if (p7 == nullptr) {
        out->reason = NOT_PKCS7;
        return;
    }
    // Frees the PKCS7 on every return below. What goes into `out` is copied text and verdicts, so
    // nothing there points into it afterwards.
    struct Free {
        const Crypto& c;
        PKCS7* p7;
        ~Free() { c.PKCS7_free(p7); }
    } free_later{c, p7};
    // The type is tested before `d.sign` because `d` is a union.
    if (c.OBJ_obj2nid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr) {
        out->reason = NOT_SIGNED_DATA;
        return;
    }
    const PKCS7* content = p7->d.sign->contents;
    // The content type decides here too which member of the union holds the value: for an object
    // identifier that PKCS#7 does not define, the library keeps it in `d.other`.
    if (content == nullptr || oid_text(c, content->type) != SPC_INDIRECT_DATA || content->d.other == nullptr ||
        content->d.other->type != V_ASN1_SEQUENCE || !read_indirect(c, content->d.other->value.sequence, out)) {
        out->reason = NOT_AUTHENTICODE;
        return;
    }
    // Authenticode signs the SpcIndirectDataContent's value: the bytes
    // inside its SEQUENCE, without the tag and length.
    SignedBytes signed_content{ByteView{nullptr, 0}, {}};
    const ASN1_STRING* indirect = content->d.other->value.sequence;
    const unsigned char* q = indirect->data;
    BerHeader h{};
    // The library keeps a SEQUENCE held as a generic value with its header. For 30 05 and five
    // bytes, the content signed is those five bytes. If the header cannot be read, the data stays
    // null and read_signer reports it.
    if (read_element(c, &q, indirect->data + indirect->length, &h)) {
        signed_content.bytes = ByteView{h.content, static_cast<std::size_t>(h.length)};
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = c.PKCS7_get_signer_info(p7);
    for (int i = 0; i < count_of(c, signers); ++i) {
        Signer s;
        // Each signer gets the same `signed_content`, so digests computed for one are reused by
        // the next.
        read_signer(c, p7, item_of<PKCS7_SIGNER_INFO>(c, signers, i), checks, &signed_content, &s);
        out->signers.push_back(std::move(s));
    }
    // The first signer's attributes are read next, so there has to be one.
    if (count_of(c, signers) == 0) return;
    X509_ATTRIBUTE* nested = attribute(c, item_of<PKCS7_SIGNER_INFO>(c, signers, 0)->unauth_attr, SPC_NESTED_SIGNATURE);
    if (nested == nullptr) return;
    // One attribute can hold several values, each a nested signature of its own.
    for (int i = 0; i < c.X509_ATTRIBUTE_count(nested); ++i) {
        const ASN1_TYPE* value = c.X509_ATTRIBUTE_get0_type(nested, i);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
        Authenticode inner;
        // Levels 0 to 3 are decoded: at depth 3, 3 + 1 reaches MAX_NESTING and what is nested
        // there is refused. The total of 16 runs over all branches, not each one.
        if (may_decode_nested(depth, nested_total, &inner)) {
            decode(c, value->value.sequence->data, value->value.sequence->length, checks, depth + 1, nested_total,
                   counts, &inner);
        }
        // A refused or undecodable signature is added as well, its reason telling why, so the
        // record still shows that it is there.
        out->nested.push_back(std::move(inner));
    }
}

}  // namespace

struct TrustAnchors {
    // Owned, and released by TrustAnchorsFree; `count` is how many certificates were added, so
    // that a file with none can be refused.
    X509_STORE* store;
    std::size_t count;
};

void TrustAnchorsFree::operator()(TrustAnchors* t) const {
    if (t == nullptr) return;
    crypto().X509_STORE_free(t->store);
    delete t;
}

TrustAnchorsPtr load_trust_anchors(const std::string& path, std::string* why) {
    const Crypto& c = crypto();
    if (!c.problem.empty()) {
        *why = c.problem;
        return nullptr;
    }
    BIO* bio = c.BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
        c.ERR_clear_error();
        *why = "it cannot be opened";
        return nullptr;
    }
    // Owned from here on, so the failure return below frees the store as well.
    TrustAnchorsPtr anchors(new TrustAnchors{c.X509_STORE_new(), 0});
    for (X509* cert; anchors->store != nullptr && (cert = c.PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr;) {
        // The store takes a reference of its own, so ours is released whether or not the
        // certificate was added.
        if (c.X509_STORE_add_cert(anchors->store, cert) == 1) ++anchors->count;
        c.X509_free(cert);
    }
    c.BIO_free(bio);
    c.ERR_clear_error();  // the end of the file, or a block that is no certificate
    if (anchors->store == nullptr || anchors->count == 0) {
        *why = "it holds no PEM certificate";
        return nullptr;
    }
    return anchors;
}

namespace {

// Defined here, after TrustAnchors, because it needs the store inside; the declaration above lets
// the timestamp code call it.
bool chain_builds(const Crypto& c, const TrustAnchors& anchors, X509* cert, STACK_OF(X509) * certs,
                  const std::time_t* when, const std::string& at, std::string* reason) {
    X509_STORE_CTX* ctx = c.X509_STORE_CTX_new();
    // `certs` come from the signature itself and only help to build the path; what counts as
    // trusted comes from the store.
    if (ctx == nullptr || c.X509_STORE_CTX_init(ctx, anchors.store, cert, certs) != 1) {
        c.X509_STORE_CTX_free(ctx);
        *reason = "its chain cannot be built";
        return false;
    }
    // Authenticode's signers carry the code-signing key usage or none at
    // all, time-stamping authorities their own: chains are built for any
    // purpose.
    c.X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_ANY);
    // Without a time set, the library checks validity periods against the current time.
    if (when != nullptr) c.X509_STORE_CTX_set_time(ctx, 0, *when);
    const bool ok = c.X509_verify_cert(ctx) == 1;
    if (ok) {
        const STACK_OF(X509)* chain = c.X509_STORE_CTX_get0_chain(ctx);
        const int n = count_of(c, chain);
        // The chain runs from the signer's certificate to its root, so the last one is the root.
        // It belongs to `ctx`, and its name is copied before that is freed.
        X509* root = n > 0 ? item_of<X509>(c, chain, n - 1) : nullptr;
        *reason = "its chain builds to " + (root != nullptr ? name_text(c, c.X509_get_subject_name(root)) : "") + at;
    } else {
        // The certificate at which building stopped, when the library has one. The reason then
        // reads like "certificate has expired now, at CN=...".
        X509* where = c.X509_STORE_CTX_get_current_cert(ctx);
        *reason = c.X509_verify_cert_error_string(c.X509_STORE_CTX_get_error(ctx)) + at;
        if (where != nullptr) *reason += ", at " + name_text(c, c.X509_get_subject_name(where));
    }
    c.X509_STORE_CTX_free(ctx);
    c.ERR_clear_error();
    return ok;
}

void judge_trust(const Crypto& c, const TrustAnchors& anchors, X509* cert, STACK_OF(X509) * certs,
                 const std::time_t* when, const char* why_now, Signer* out) {
    // Set first, so that each path on which no chain is built ends as a failure and not as
    // unchecked.
    out->trusted = SIGNATURE_FAILS;
    if (cert == nullptr) {
        out->trust_reason = "the certificate it names is not in the SignedData";
        return;
    }
    // These words end the reason in either case, so that a reader can tell which time the chain
    // was judged at.
    const std::string at =
        when != nullptr ? " at " + time_text_of(*when) + ", its timestamp's time" : std::string(" now") + why_now;
    if (chain_builds(c, anchors, cert, certs, when, at, &out->trust_reason)) out->trusted = SIGNATURE_HOLDS;
}

}  // namespace

void decode_authenticode(ByteView der, const SignatureChecks& checks, SignatureCounts* counts, Authenticode* out) {
    *out = Authenticode{};
    const Crypto& c = crypto();
    if (!c.problem.empty()) {
        out->reason = c.problem;
        return;
    }
    // The upper bound is the largest 32-bit signed number, so the size fits the library's signed
    // lengths when it is converted below.
    if (der.size == 0 || der.size > 0x7FFFFFFF) {
        out->reason = NO_PKCS7_BYTES;
        return;
    }
    // Starts anew for each entry of the table, while `counts` comes from the caller and runs on
    // from entry to entry.
    std::size_t nested_total = 0;
    decode(c, der.data, static_cast<long>(der.size), checks, 0, &nested_total, counts, out);
    c.ERR_clear_error();  // what the decoders and verifiers left on this thread's queue
}

struct Digester {
    EVP_MD_CTX* ctx;
};

void DigesterFree::operator()(Digester* d) const {
    if (d == nullptr) return;
    // make_digester drops a Digester without a context when the library could not create one.
    if (d->ctx != nullptr) crypto().EVP_MD_CTX_free(d->ctx);
    delete d;
}

DigesterPtr make_digester(const std::string& algorithm, std::string* why) {
    const Crypto& c = crypto();
    if (!c.problem.empty()) {
        *why = c.problem;
        return nullptr;
    }
    const EVP_MD* md = c.EVP_get_digestbyname(algorithm.c_str());
    if (md == nullptr) {
        *why = "no digest " + algorithm + " in the library";
        return nullptr;
    }
    // Owned before it is started, so a failure to start frees the context too.
    DigesterPtr d(new Digester{c.EVP_MD_CTX_new()});
    if (d->ctx == nullptr || c.EVP_DigestInit_ex(d->ctx, md, nullptr) != 1) {
        *why = "the digest " + algorithm + " cannot be started";
        return nullptr;
    }
    return d;
}

// `d` must come from make_digester, not be null, and not have been through digester_hex yet.
void digester_add(Digester* d, const std::uint8_t* bytes, std::size_t size) {
    crypto().EVP_DigestUpdate(d->ctx, bytes, size);
}

std::string digester_hex(Digester* d) {
    // Room for the longest digest the library has; `n` is the real size, 32 for SHA256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Finishing ends the context's computation, which is why nothing can be added afterwards; an
    // empty string means that it failed.
    if (crypto().EVP_DigestFinal_ex(d->ctx, digest, &n) != 1) return "";
    return hex_of(digest, n);
}

}  // namespace velmo
