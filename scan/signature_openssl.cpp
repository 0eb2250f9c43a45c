/*
 * Decodes Authenticode signatures into plain records and computes file digests, reaching libcrypto
 * through a table of function pointers that is filled on first use. An entry's bytes go through
 * decode, which parses the PKCS#7, takes the signed image digest, reads the signers and then calls
 * itself for signatures nested in the first signer. The helpers copy what they need into strings,
 * so a finished record points at nothing the library owns. Both entry points, decode_authenticode
 * and make_digester, test the table's problem text before calling through it, since its pointers
 * may be null when that text is set.
 */
#include "scan/signature.h"

#include <dlfcn.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

#include "image/text.h"

// OpenSSL's libcrypto, loaded when the first signature is decoded: linked
// in, it costs every run (a scan of one file among them) more than a whole
// scan of a few hundred files takes (see the performance notes). Its
// functions are reached through this table, whose types the library's own
// headers give.
#define VELMO_CRYPTO_FUNCTIONS(X)                                                                                \
    X(d2i_PKCS7) X(PKCS7_free) X(PKCS7_get_signer_info) X(PKCS7_get_signed_attribute) X(PKCS7_get_attribute)      \
    X(d2i_PKCS7_SIGNER_INFO) X(PKCS7_SIGNER_INFO_free) X(OBJ_obj2txt) X(OBJ_obj2nid) X(OBJ_nid2sn) X(BIO_new)    \
    X(BIO_s_mem) X(BIO_free) X(BIO_ctrl) X(X509_NAME_print_ex) X(ASN1_INTEGER_to_BN) X(BN_bn2hex) X(BN_free)      \
    X(CRYPTO_free) X(ASN1_TIME_to_tm) X(X509_find_by_issuer_and_serial) X(X509_get_subject_name)                  \
    X(X509_ATTRIBUTE_get0_object) X(X509_ATTRIBUTE_count) X(X509_ATTRIBUTE_get0_type) X(OPENSSL_sk_num)           \
    X(OPENSSL_sk_value) X(OPENSSL_sk_pop_free) X(TS_TST_INFO_get_time) X(TS_TST_INFO_free) \
    X(d2i_ASN1_SEQUENCE_ANY) X(ASN1_TYPE_free) X(d2i_X509_SIG) X(X509_SIG_free) X(X509_SIG_get0)                  \
    X(EVP_get_digestbyname) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)         \
    X(EVP_DigestFinal_ex) X(d2i_CMS_ContentInfo) X(CMS_ContentInfo_free) X(CMS_get0_content) X(d2i_TS_TST_INFO)

namespace velmo {

namespace {

// Each pointer bears its function's own name, so a call reads as c.BIO_free(bio). A function used
// below must also stand in the list above, or the table has no member for it.
struct Crypto {
#define VELMO_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VELMO_CRYPTO_FUNCTIONS(VELMO_CRYPTO_MEMBER)
#undef VELMO_CRYPTO_MEMBER
    std::string problem;  // why the library cannot be used; empty when it can
};

Crypto load_crypto() {
    Crypto c;
    // RTLD_LOCAL keeps the library's symbols out of the global lookup, so they are found only by
    // dlsym on this handle.
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        c.problem = "OpenSSL's libcrypto.so.3 cannot be loaded";
        return c;
    }
// Only the first name that is missing is reported; the loop still tries the rest and leaves null
// for each one it cannot find.
#define VELMO_CRYPTO_RESOLVE(name)                                                        \
    c.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                \
    if (c.name == nullptr && c.problem.empty()) c.problem = "libcrypto.so.3 lacks " #name;
    VELMO_CRYPTO_FUNCTIONS(VELMO_CRYPTO_RESOLVE)
#undef VELMO_CRYPTO_RESOLVE
    return c;  // the library stays loaded for the rest of the run
}

// Loaded once, by whichever thread asks first.
const Crypto& crypto() {
    // C++ makes other threads wait while the first one initialises a local static. A failed load
    // is kept as well: later calls get the same problem text and do not try again.
    static const Crypto c = load_crypto();
    return c;
}


// The library's stacks, counted and indexed through the table.
int count_of(const Crypto& c, const void* stack) {
    // Optional parts of a SignedData, such as unsigned attributes, may be absent and so null;
    // counting them as 0 lets the callers' loops simply not run.
    return stack == nullptr ? 0 : c.OPENSSL_sk_num(static_cast<const OPENSSL_STACK*>(stack));
}
template <typename T>
T* item_of(const Crypto& c, const void* stack, int i) {
    return static_cast<T*>(c.OPENSSL_sk_value(static_cast<const OPENSSL_STACK*>(stack), i));
}

std::string oid_text(const Crypto& c, const ASN1_OBJECT* object) {
    // The final argument 1 asks for the dotted number even where the library knows a name.
    // OBJ_obj2txt returns the full length the text needs, so 128 or more means it was cut short,
    // and the result is then empty, not a partial number.
    char text[128];
    const int n = c.OBJ_obj2txt(text, sizeof text, object, 1);
    return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n)) : "";
}

// "SHA256" for a digest's object; its dotted number when the library has no name for it.
std::string algorithm_name(const Crypto& c, const ASN1_OBJECT* object) {
    const int nid = c.OBJ_obj2nid(object);
    // NID_undef is tested first because the library has a name for it too, which would otherwise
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
        // This is the call behind the header's BIO_get_mem_data macro. The data it gives still
        // belongs to the BIO, so the text is copied before BIO_free.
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
    // OPENSSL_free is a macro over CRYPTO_free, which wants the file and line; it accepts the null
    // that a failed BN_bn2hex leaves.
    c.CRYPTO_free(hex, __FILE__, __LINE__);
    c.BN_free(bn);
    return text;
}

// The signed digest and the computed one both pass through here, so their texts have the same form
// and can be compared as strings.
std::string hex_of(const unsigned char* bytes, std::size_t n) {
    std::string text;
    append_hex_bytes(bytes, n, false, &text);
    return text;
}

std::string time_text(const Crypto& c, const ASN1_TIME* t) {
    std::tm tm{};
    // The null test has to come first: ASN1_TIME_to_tm takes null to mean the current time.
    if (t == nullptr || c.ASN1_TIME_to_tm(t, &tm) != 1) return "";
    // Room for any int in each part, though a time has few digits.
    char text[96];
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 print as 2024-03.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The attribute of `attributes` with the dotted number `oid`, or null.
X509_ATTRIBUTE* attribute(const Crypto& c, const STACK_OF(X509_ATTRIBUTE) * attributes, const char* oid) {
    for (int i = 0; i < count_of(c, attributes); ++i) {
        X509_ATTRIBUTE* a = item_of<X509_ATTRIBUTE>(c, attributes, i);
        if (oid_text(c, c.X509_ATTRIBUTE_get0_object(a)) == oid) return a;
    }
    return nullptr;
}

std::string signing_time_of(const Crypto& c, PKCS7_SIGNER_INFO* si) {
    const ASN1_TYPE* t = c.PKCS7_get_signed_attribute(si, NID_pkcs9_signingTime);
    if (t == nullptr) return "";
    // The type tag tells which member of the union is set, so it is checked before either is read.
    if (t->type == V_ASN1_UTCTIME) return time_text(c, t->value.utctime);
    if (t->type == V_ASN1_GENERALIZEDTIME) return time_text(c, t->value.generalizedtime);
    return "";
}

// The time an RFC 3161 token gives: a CMS ContentInfo of SignedData (its
// signer named by key identifier, which PKCS#7 lacks) around a TSTInfo.
std::string token_time(const Crypto& c, const ASN1_STRING* der) {
    // The d2i functions move the pointer they are given past what they read; a copy leaves
    // der->data as it was.
    const unsigned char* p = der->data;
    CMS_ContentInfo* token = c.d2i_CMS_ContentInfo(nullptr, &p, der->length);
    if (token == nullptr) return "";
    std::string text;
    // A get0 function lends its result: the content lives inside the token, which must therefore
    // outlive the decoding of the TSTInfo.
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

// Needs a p7 already known to be SignedData, as p7->d.sign is read unchecked, and a fresh Signer,
// as fields with nothing to tell are left alone.
void read_signer(const Crypto& c, PKCS7* p7, PKCS7_SIGNER_INFO* si, Signer* out) {
    const X509_ALGOR* digest = si->digest_alg;
    out->digest_algorithm = digest != nullptr ? algorithm_name(c, digest->algorithm) : "";
    if (si->issuer_and_serial != nullptr) {
        out->issuer = name_text(c, si->issuer_and_serial->issuer);
        out->serial = serial_text(c, si->issuer_and_serial->serial);
        STACK_OF(X509)* certs = p7->d.sign->cert;
        // The certificate found still belongs to the SignedData's stack and is not freed here.
        X509* cert = certs == nullptr ? nullptr
                                      : c.X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer,
                                                                         si->issuer_and_serial->serial);
        if (cert != nullptr) out->subject = name_text(c, c.X509_get_subject_name(cert));
    }
    out->signing_time = signing_time_of(c, si);
    // A timestamp: a PKCS#9 countersignature (a signer info of its own), or
    // an RFC 3161 token.
    const ASN1_TYPE* counter = c.PKCS7_get_attribute(si, NID_pkcs9_countersignature);
    if (counter != nullptr && counter->type == V_ASN1_SEQUENCE) {
        out->timestamp = "countersignature";
        const unsigned char* p = counter->value.sequence->data;
        PKCS7_SIGNER_INFO* cs = c.d2i_PKCS7_SIGNER_INFO(nullptr, &p, counter->value.sequence->length);
        if (cs != nullptr) {
            // The signer's own signed time wins; the countersignature's is used only when there is
            // none.
            if (out->signing_time.empty()) out->signing_time = signing_time_of(c, cs);
            c.PKCS7_SIGNER_INFO_free(cs);
        }
        // A countersignature ends the search even when it could not be decoded, so an RFC 3161
        // token beside it is not looked at.
        return;
    }
    X509_ATTRIBUTE* token = attribute(c, si->unauth_attr, SPC_RFC3161_TIMESTAMP);
    if (token != nullptr) {
        out->timestamp = "rfc3161";
        const ASN1_TYPE* value = c.X509_ATTRIBUTE_get0_type(token, 0);
        if (value != nullptr && value->type == V_ASN1_SEQUENCE && out->signing_time.empty()) {
            out->signing_time = token_time(c, value->value.sequence);
        }
    }
}

// The image digest that SpcIndirectDataContent (SEQUENCE { data, DigestInfo })
// holds, decoded with the library's generic decoders.
bool read_indirect(const Crypto& c, const ASN1_STRING* der, Authenticode* out) {
    const unsigned char* p = der->data;
    ASN1_SEQUENCE_ANY* parts = c.d2i_ASN1_SEQUENCE_ANY(nullptr, &p, der->length);
    if (parts == nullptr) return false;
    bool ok = false;
    if (count_of(c, parts) == 2) {
        const ASN1_TYPE* digest_info = item_of<ASN1_TYPE>(c, parts, 1);
        if (digest_info != nullptr && digest_info->type == V_ASN1_SEQUENCE) {
            const unsigned char* q = digest_info->value.sequence->data;
            // X509_SIG has the same shape as DigestInfo, an algorithm identifier followed by an
            // octet string, so its decoder serves here.
            X509_SIG* sig = c.d2i_X509_SIG(nullptr, &q, digest_info->value.sequence->length);
            if (sig != nullptr) {
                const X509_ALGOR* algorithm = nullptr;
                const ASN1_OCTET_STRING* digest = nullptr;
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
    // Frees the elements along with the stack; all that is kept has been copied into strings by
    // now.
    c.OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(parts), reinterpret_cast<OPENSSL_sk_freefunc>(c.ASN1_TYPE_free));
    return ok;
}

// Fills `out` from one signature, with depth 0 for the outermost. The nested_total counter is
// shared by the whole tree, so it bounds all branches together. With MAX_NESTING at 4, depths 0 to
// 3 are decoded and a signature found inside depth 3 is refused.
void decode(const Crypto& c, const unsigned char* der, long size, int depth, std::size_t* nested_total,
            Authenticode* out) {
    const unsigned char* p = der;
    PKCS7* p7 = c.d2i_PKCS7(nullptr, &p, size);
    if (p7 == nullptr) {
        out->reason = NOT_PKCS7;
        return;
    }
    // Releases p7 on every return below, so the stacks and attributes borrowed from it stay valid
    // until decode ends.
    struct Free {
        const Crypto& c;
        PKCS7* p7;
        ~Free() { c.PKCS7_free(p7); }
    } free_later{c, p7};
    if (c.OBJ_obj2nid(p7->type) != NID_pkcs7_signed || p7->d.sign == nullptr) {
        out->reason = NOT_SIGNED_DATA;
        return;
    }
    const PKCS7* content = p7->d.sign->contents;
    // The order matters: d is a union, and d.other is the member in use only for a content type
    // PKCS#7 does not define itself, as this one is. read_indirect comes last because it relies on
    // the SEQUENCE check.
    if (content == nullptr || oid_text(c, content->type) != SPC_INDIRECT_DATA || content->d.other == nullptr ||
        content->d.other->type != V_ASN1_SEQUENCE || !read_indirect(c, content->d.other->value.sequence, out)) {
        out->reason = NOT_AUTHENTICODE;
        return;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = c.PKCS7_get_signer_info(p7);
    for (int i = 0; i < count_of(c, signers); ++i) {
        Signer s;
        read_signer(c, p7, item_of<PKCS7_SIGNER_INFO>(c, signers, i), &s);
        out->signers.push_back(std::move(s));
    }
    // Without a signer there is no item 0 to take attributes from.
    if (count_of(c, signers) == 0) return;
    X509_ATTRIBUTE* nested = attribute(c, item_of<PKCS7_SIGNER_INFO>(c, signers, 0)->unauth_attr, SPC_NESTED_SIGNATURE);
    if (nested == nullptr) return;
    for (int i = 0; i < c.X509_ATTRIBUTE_count(nested); ++i) {
        const ASN1_TYPE* value = c.X509_ATTRIBUTE_get0_type(nested, i);
        if (value == nullptr || value->type != V_ASN1_SEQUENCE) continue;
        Authenticode inner;
        if (may_decode_nested(depth, nested_total, &inner)) {
            decode(c, value->value.sequence->data, value->value.sequence->length, depth + 1, nested_total, &inner);
        }
        // A refused or undecodable inner signature is added too, carrying its reason, while the
        // outer one's reason stays empty.
        out->nested.push_back(std::move(inner));
    }
}

}  // namespace

void decode_authenticode(ByteView der, Authenticode* out) {
    *out = Authenticode{};
    const Crypto& c = crypto();
    if (!c.problem.empty()) {
        out->reason = c.problem;
        return;
    }
    // The upper bound is the largest 32-bit signed value, so the cast to long below cannot turn
    // negative whatever the width of long.
    if (der.size == 0 || der.size > 0x7FFFFFFF) {
        out->reason = NO_PKCS7_BYTES;
        return;
    }
    std::size_t nested_total = 0;
    decode(c, der.data, static_cast<long>(der.size), 0, &nested_total, out);
}

struct Digester {
    EVP_MD_CTX* ctx;
};

// ctx is null when EVP_MD_CTX_new failed in make_digester, whose early return destroys the
// Digester through here.
void DigesterFree::operator()(Digester* d) const {
    if (d == nullptr) return;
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
    // Owned from the start, so the failure return below also releases the context.
    DigesterPtr d(new Digester{c.EVP_MD_CTX_new()});
    if (d->ctx == nullptr || c.EVP_DigestInit_ex(d->ctx, md, nullptr) != 1) {
        *why = "the digest " + algorithm + " cannot be started";
        return nullptr;
    }
    return d;
}

// Needs a Digester that make_digester returned; pieces must come in file order, as the digest runs
// over them as one stream.
void digester_add(Digester* d, const std::uint8_t* bytes, std::size_t size) {
    crypto().EVP_DigestUpdate(d->ctx, bytes, size);
}

std::string digester_hex(Digester* d) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The library sets n to the algorithm's real length, such as 32 for SHA-256, and only that
    // much of the buffer is turned into text.
    if (crypto().EVP_DigestFinal_ex(d->ctx, digest, &n) != 1) return "";
    return hex_of(digest, n);
}

}  // namespace velmo
