/*
 * Turns the DER of an Authenticode signature into plain records: the image digest it signs, its
 * signers with their names, serials and times, and the signatures nested inside it.
 * decode_authenticode clears the record and calls decode, which opens the message, checks its kind
 * and limits, reads the signed digest, then each signer, and calls itself for nested signatures.
 * Failures end up as a reason or an empty text in the record, not as exceptions of their own. The
 * structures CryptoAPI hands out point into memory held by a Decoded or a byte vector, so that
 * holder must outlive each use of them. Apart from this, a Digester hashes bytes with CNG: make
 * it, add bytes, then ask once for the hex.
 */
#include "scan/checks/signature.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <cstring>

#include "image/format/text.h"

// Windows' own CryptoAPI decodes the PKCS#7 and its parts, and CNG computes
// the digests. The records are meant to be the ones the OpenSSL build
// writes: names in the form OpenSSL prints for RFC 2253, algorithms by the
// short names OpenSSL gives them, serial numbers as its big numbers print.

namespace velmo {

namespace {

constexpr DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

constexpr const char* PKCS9_SIGNING_TIME = "1.2.840.113549.1.9.5";
constexpr const char* PKCS9_COUNTERSIGNATURE = "1.2.840.113549.1.9.6";

// Digest algorithms: the short name OpenSSL gives each, and CNG's name for
// the digest when it has one.
struct DigestName {
    const char* oid;
    const char* name;
    // Null where make_digester is to refuse the name; digest_name still reports such an algorithm.
    const wchar_t* cng;
};
// Searched two ways: by oid in digest_name and by name in make_digester. Both columns must
// therefore stay free of duplicates. The RSA rows name a signature algorithm but open the digest
// inside it, so "RSA-SHA256" hashes with SHA256.
constexpr DigestName DIGESTS[] = {
    {"1.2.840.113549.2.2", "MD2", nullptr},
    {"1.2.840.113549.2.4", "MD4", nullptr},
    {"1.2.840.113549.2.5", "MD5", L"MD5"},
    {"1.3.14.3.2.26", "SHA1", L"SHA1"},
    {"2.16.840.1.101.3.4.2.1", "SHA256", L"SHA256"},
    {"2.16.840.1.101.3.4.2.2", "SHA384", L"SHA384"},
    {"2.16.840.1.101.3.4.2.3", "SHA512", L"SHA512"},
    {"2.16.840.1.101.3.4.2.4", "SHA224", nullptr},
    {"2.16.840.1.101.3.4.2.5", "SHA512-224", nullptr},
    {"2.16.840.1.101.3.4.2.6", "SHA512-256", nullptr},
    {"2.16.840.1.101.3.4.2.7", "SHA3-224", nullptr},
    {"2.16.840.1.101.3.4.2.8", "SHA3-256", nullptr},
    {"2.16.840.1.101.3.4.2.9", "SHA3-384", nullptr},
    {"2.16.840.1.101.3.4.2.10", "SHA3-512", nullptr},
    {"1.2.840.113549.1.1.4", "RSA-MD5", L"MD5"},
    {"1.2.840.113549.1.1.5", "RSA-SHA1", L"SHA1"},
    {"1.2.840.113549.1.1.11", "RSA-SHA256", L"SHA256"},
    {"1.2.840.113549.1.1.12", "RSA-SHA384", L"SHA384"},
    {"1.2.840.113549.1.1.13", "RSA-SHA512", L"SHA512"},
};

// The attributes of names, by OpenSSL's short names.
struct AttributeName {
    const char* oid;
    const char* name;
};
// A missing row changes more than the label: name_text falls back to the dotted number, and
// put_value then writes the value as hexadecimal DER instead of text.
constexpr AttributeName NAME_ATTRIBUTES[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.16", "postalAddress"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.18", "postOfficeBox"},
    {"2.5.4.20", "telephoneNumber"},
    {"2.5.4.41", "name"},
    {"2.5.4.42", "GN"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationQualifier"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationIdentifier"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
    {"1.2.840.113549.1.9.2", "unstructuredName"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
    {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
    {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
};

// Null equals nothing, not even another null, so callers can pass an OID pointer from a decoded
// structure without testing it first.
bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// An OID outside the table comes back as its dotted number, so the record still identifies the
// algorithm; null gives an empty text.
std::string digest_name(const char* oid) {
    for (const DigestName& d : DIGESTS) {
        if (same(d.oid, oid)) return d.name;
    }
    return oid != nullptr ? oid : "";
}

std::string hex_of(const BYTE* bytes, std::size_t n, bool upper) {
    std::string text;
    append_hex_bytes(bytes, n, upper, &text);
    return text;
}

// What CryptDecodeObjectEx allocates, freed when it goes.
struct Decoded {
    // CRYPT_DECODE_ALLOC_FLAG without decode parameters allocates with LocalAlloc, hence LocalFree
    // below. Copying is deleted because two holders would free the same block.
    void* p = nullptr;
    Decoded() = default;
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded() {
        if (p != nullptr) ::LocalFree(p);
    }
};

// The result and the pointers inside it live as long as `holder`. Use a fresh holder for each
// call, since a second decode into the same one would overwrite the pointer to the first block.
// Nothing checks that T is the structure `type` decodes to; the caller must pair them, as with
// X509_NAME and CERT_NAME_INFO.
template <typename T>
const T* decode_object(LPCSTR type, const BYTE* der, DWORD size, Decoded* holder) {
    DWORD n = 0;
    if (!::CryptDecodeObjectEx(ENCODING, type, der, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &holder->p, &n)) {
        // Cleared so that the holder's destructor has nothing to free after a failed decode.
        holder->p = nullptr;
        return nullptr;
    }
    return static_cast<const T*>(holder->p);
}

// A message's parameter, into `out` (which the structures it holds point into).
bool message_param(HCRYPTMSG msg, DWORD param, DWORD index, std::vector<BYTE>* out) {
    DWORD n = 0;
    // The first call passes no buffer and just learns the size; the second fills the buffer.
    if (!::CryptMsgGetParam(msg, param, index, nullptr, &n)) return false;
    out->assign(n, 0);
    // An empty parameter counts as success, so callers that need bytes test for an empty vector
    // themselves.
    if (n == 0) return true;
    if (!::CryptMsgGetParam(msg, param, index, out->data(), &n)) return false;
    // The second call may report fewer bytes than the first one asked for.
    out->resize(n);
    return true;
}

struct Message {
    HCRYPTMSG msg = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() {
        if (msg != nullptr) ::CryptMsgClose(msg);
    }
};

// Opens `der` as a PKCS#7 (or CMS) message.
bool open_message(const BYTE* der, DWORD size, Message* m) {
    // Type 0 leaves it to the message's own header to say what it is, which is why decode asks for
    // CMSG_TYPE_PARAM afterwards.
    m->msg = ::CryptMsgOpenToDecode(ENCODING, 0, 0, 0, nullptr, nullptr);
    // TRUE marks this as the last piece, so the whole message has to be in `der`. If the update
    // fails, the handle stays in `m` and its destructor closes it.
    return m->msg != nullptr && ::CryptMsgUpdate(m->msg, der, size, TRUE);
}

// A signed message's content: the bytes of the structure it signs, out of
// the OCTET STRING that CMS puts them in.
bool message_content(HCRYPTMSG msg, std::vector<BYTE>* out) {
    if (!message_param(msg, CMSG_CONTENT_PARAM, 0, out)) return false;
    // 0x04 is the DER tag of an OCTET STRING. Content that starts otherwise, such as with 0x30 for
    // a SEQUENCE, is already the bare structure and is returned as it stands.
    if (out->empty() || (*out)[0] != 0x04) return true;
    Decoded d;
    const auto* octets =
        decode_object<CRYPT_DATA_BLOB>(X509_OCTET_STRING, out->data(), static_cast<DWORD>(out->size()), &d);
    if (octets == nullptr) return false;
    // Copied out because `d` frees the decoded block on return.
    std::vector<BYTE> inner(octets->pbData, octets->pbData + octets->cbData);
    *out = std::move(inner);
    return true;
}

// ---- Names, as OpenSSL prints them with XN_FLAG_RFC2253 ----

// The characters of a value, by the type CryptoAPI decoded it as; false for
// a type OpenSSL shows by its DER instead.
bool value_characters(const CERT_RDN_ATTR& a, std::vector<std::uint32_t>* out) {
    const BYTE* p = a.Value.pbData;
    const DWORD n = a.Value.cbData;
    // The mask drops the flag bits that can share this field with the type.
    switch (a.dwValueType & CERT_RDN_TYPE_MASK) {
        case CERT_RDN_NUMERIC_STRING:
        case CERT_RDN_PRINTABLE_STRING:
        case CERT_RDN_TELETEX_STRING:
        case CERT_RDN_IA5_STRING:
        case CERT_RDN_VISIBLE_STRING:
            // Each byte is taken as a code point of its own, so 0xE9 becomes U+00E9 and is later
            // written as the UTF-8 bytes C3 A9.
            for (DWORD i = 0; i < n; ++i) out->push_back(p[i]);
            return true;
        case CERT_RDN_BMP_STRING:
        case CERT_RDN_UTF8_STRING:  // both decoded to UTF-16
            // Units are little-endian pairs of bytes; an odd byte at the end is ignored.
            for (DWORD i = 0; i + 1 < n; i += 2) {
                std::uint32_t c = static_cast<std::uint32_t>(p[i] | (p[i + 1] << 8));
                // A high surrogate followed by a low one makes one character: D83D DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2 skips the low
                // half. A surrogate without its partner is passed on unchanged.
                if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
                    const std::uint32_t low = static_cast<std::uint32_t>(p[i + 2] | (p[i + 3] << 8));
                    if (low >= 0xDC00 && low < 0xE000) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                        i += 2;
                    }
                }
                out->push_back(c);
            }
            return true;
        case CERT_RDN_UNIVERSAL_STRING:  // decoded to 32-bit characters
            for (DWORD i = 0; i + 3 < n; i += 4) {
                // The top byte is widened to unsigned before its shift by 24, which would
                // otherwise reach the sign bit of an int.
                out->push_back(static_cast<std::uint32_t>(p[i] | (p[i + 1] << 8) | (p[i + 2] << 16)) |
                               (static_cast<std::uint32_t>(p[i + 3]) << 24));
            }
            return true;
        default:
            return false;
    }
}

// A value's DER, as the tag of its type around its bytes.
std::vector<BYTE> value_der(const CERT_RDN_ATTR& a) {
    const DWORD type = a.dwValueType & CERT_RDN_TYPE_MASK;
    // These types carry a complete encoding, tag included; wrapping it again would double the
    // header.
    if (type == CERT_RDN_ENCODED_BLOB || type == CERT_RDN_ANY_TYPE) {
        return std::vector<BYTE>(a.Value.pbData, a.Value.pbData + a.Value.cbData);
    }
    std::vector<BYTE> content;
    // OCTET STRING stands in for types the switch doesn't list.
    BYTE tag = 0x04;
    std::vector<std::uint32_t> chars;
    switch (type) {
        case CERT_RDN_NUMERIC_STRING: tag = 18; break;
        case CERT_RDN_PRINTABLE_STRING: tag = 19; break;
        case CERT_RDN_TELETEX_STRING: tag = 20; break;
        case CERT_RDN_VIDEOTEX_STRING: tag = 21; break;
        case CERT_RDN_IA5_STRING: tag = 22; break;
        case CERT_RDN_GRAPHIC_STRING: tag = 25; break;
        case CERT_RDN_VISIBLE_STRING: tag = 26; break;
        case CERT_RDN_GENERAL_STRING: tag = 27; break;
        case CERT_RDN_UNIVERSAL_STRING: tag = 28; break;
        case CERT_RDN_BMP_STRING: tag = 30; break;
        case CERT_RDN_UTF8_STRING: tag = 12; break;
        default: break;
    }
    // The three wide types were decoded to little-endian characters, so their bytes can't be
    // copied as they are. They are encoded again as UTF-8 (12), two big-endian bytes (30) or four
    // (28); U+0041 becomes 41, 00 41 or 00 00 00 41. The other types keep their bytes.
    if (tag == 12 || tag == 28 || tag == 30) {
        value_characters(a, &chars);
        for (std::uint32_t c : chars) {
            if (tag == 12) {
                std::string utf8;
                append_utf8(c, &utf8);
                content.insert(content.end(), utf8.begin(), utf8.end());
            } else if (tag == 30) {
                content.push_back(static_cast<BYTE>(c >> 8));
                content.push_back(static_cast<BYTE>(c));
            } else {
                for (int shift = 24; shift >= 0; shift -= 8) content.push_back(static_cast<BYTE>(c >> shift));
            }
        }
    } else {
        content.assign(a.Value.pbData, a.Value.pbData + a.Value.cbData);
    }
    std::vector<BYTE> der{tag};
    const std::size_t n = content.size();
    // DER writes a length below 128 as one byte. A longer one gets a byte of 0x80 plus the number
    // of length bytes, then those bytes with the highest first.
    if (n < 0x80) {
        der.push_back(static_cast<BYTE>(n));
    } else {
        BYTE length[sizeof(std::size_t)];
        int count = 0;
        // Collects the length lowest byte first, and the loop below writes it out in reverse: 300
        // is 0x12C, stored as 2C 01 and written as 82 01 2C.
        for (std::size_t rest = n; rest != 0; rest >>= 8) length[count++] = static_cast<BYTE>(rest);
        der.push_back(static_cast<BYTE>(0x80 | count));
        while (count > 0) der.push_back(length[--count]);
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

// One byte of a value, escaped as RFC 2253 asks, and bytes outside
// printable ASCII as \XX.
void put_escaped(BYTE b, bool first, bool last, std::string* out) {
    const bool special = b == ',' || b == '+' || b == '"' || b == '\\' || b == '<' || b == '>' || b == ';';
    // "#" matters just at the start, where it would read as the mark of a hexadecimal value, and a
    // space just at either end, where a reader could trim it.
    if (special || (first && (b == '#' || b == ' ')) || (last && b == ' ')) {
        out->push_back('\\');
        out->push_back(static_cast<char>(b));
    } else if (b < 0x20 || b >= 0x7F) {
        out->push_back('\\');
        append_hex_bytes(&b, 1, true, out);
    } else {
        out->push_back(static_cast<char>(b));
    }
}

// `known` says whether the attribute has a short name. Without one, or for a type that
// value_characters refuses, the value is written as "#" and its DER: a printable string "US"
// becomes #13025553.
void put_value(const CERT_RDN_ATTR& a, bool known, std::string* out) {
    std::vector<std::uint32_t> chars;
    if (!known || !value_characters(a, &chars)) {
        const std::vector<BYTE> der = value_der(a);
        out->push_back('#');
        append_hex_bytes(der.data(), der.size(), true, out);
        return;
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        std::string utf8;
        append_utf8(chars[i], &utf8);
        // A character of several bytes is escaped whole, wherever it stands.
        const bool single = utf8.size() == 1;
        for (char c : utf8) {
            put_escaped(static_cast<BYTE>(c), single && i == 0, single && i + 1 == chars.size(), out);
        }
    }
}

// A name that can't be decoded gives the same empty text as a name without attributes.
std::string name_text(const CERT_NAME_BLOB& blob) {
    Decoded d;
    const auto* name = decode_object<CERT_NAME_INFO>(X509_NAME, blob.pbData, blob.cbData, &d);
    if (name == nullptr) return "";
    std::string text;
    // The last attribute first; "+" between those of one RDN, "," between RDNs.
    for (DWORD r = name->cRDN; r-- > 0;) {
        const CERT_RDN& rdn = name->rgRDN[r];
        for (DWORD i = rdn.cRDNAttr; i-- > 0;) {
            // Attributes are walked backwards, so the one with the highest index opens a new RDN
            // and gets the comma. With the RDNs C=US and O=A+OU=B, in that order, the text is
            // "OU=B+O=A,C=US".
            if (!text.empty()) text.push_back(i + 1 == rdn.cRDNAttr ? ',' : '+');
            const CERT_RDN_ATTR& a = rdn.rgRDNAttr[i];
            const char* short_name = nullptr;
            for (const AttributeName& n : NAME_ATTRIBUTES) {
                if (same(n.oid, a.pszObjId)) short_name = n.name;
            }
            text += short_name != nullptr ? short_name : (a.pszObjId != nullptr ? a.pszObjId : "");
            text.push_back('=');
            put_value(a, short_name != nullptr, &text);
        }
    }
    return text;
}

// A serial number (least significant byte first, two's complement) as
// OpenSSL prints its big numbers: upper-case hexadecimal without leading
// zero bytes, "-" before a negative one, "0" for zero.
std::string serial_text(const CRYPT_INTEGER_BLOB& serial) {
    std::vector<BYTE> magnitude(serial.pbData, serial.pbData + serial.cbData);
    // The bytes run from least to most significant, so the sign bit is in the last one. A positive
    // 0x80 arrives as 80 00 and isn't mistaken for a negative number.
    const bool negative = !magnitude.empty() && (magnitude.back() & 0x80) != 0;
    if (negative) {
        // Negates by inverting each byte and adding one, with the carry moving towards the high
        // end. Bytes 00 FF (-256) become 00 with carry 1, then 01, and print as "-0100".
        unsigned carry = 1;
        for (BYTE& b : magnitude) {
            const unsigned v = static_cast<BYTE>(~b) + carry;
            b = static_cast<BYTE>(v);
            carry = v >> 8;
        }
    }
    while (!magnitude.empty() && magnitude.back() == 0) magnitude.pop_back();
    // Covers a serial of zero bytes and one without any bytes.
    if (magnitude.empty()) return "0";
    std::string text = negative ? "-" : "";
    for (std::size_t i = magnitude.size(); i-- > 0;) append_hex_bytes(&magnitude[i], 1, true, &text);
    return text;
}

// X509_CHOICE_OF_TIME accepts both UTCTime and GeneralizedTime, so attributes and timestamp tokens
// can share this. The text is in UTC to the second, with fractions dropped, and empty when the
// time can't be decoded.
std::string time_text(const BYTE* der, DWORD size) {
    Decoded d;
    const auto* t = decode_object<FILETIME>(X509_CHOICE_OF_TIME, der, size, &d);
    SYSTEMTIME st{};
    if (t == nullptr || !::FileTimeToSystemTime(t, &st)) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

// Returns the first match, as a pointer into the caller's signer info; null when there is none.
const CRYPT_ATTRIBUTE* attribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        if (same(attributes.rgAttr[i].pszObjId, oid)) return &attributes.rgAttr[i];
    }
    return nullptr;
}

// Looks at the first byte alone, a cheap filter before a decoder is given the value.
bool is_sequence(const CRYPT_ATTR_BLOB& value) { return value.cbData > 0 && value.pbData[0] == 0x30; }

// Reads the authenticated attributes, the ones a signer's signature covers. It serves signers and
// countersignatures alike, since both are decoded as CMSG_SIGNER_INFO.
std::string signing_time_of(const CMSG_SIGNER_INFO& si) {
    const CRYPT_ATTRIBUTE* t = attribute(si.AuthAttrs, PKCS9_SIGNING_TIME);
    if (t == nullptr || t->cValue == 0) return "";
    return time_text(t->rgValue[0].pbData, t->rgValue[0].cbData);
}

// The time an RFC 3161 token gives: a CMS SignedData around a TSTInfo,
// whose fifth part is the time.
std::string token_time(const CRYPT_ATTR_BLOB& der) {
    Message token;
    std::vector<BYTE> info;
    if (!open_message(der.pbData, der.cbData, &token) || !message_content(token.msg, &info) || info.empty()) {
        return "";
    }
    Decoded d;
    const auto* parts =
        decode_object<CRYPT_SEQUENCE_OF_ANY>(X509_SEQUENCE_OF_ANY, info.data(), static_cast<DWORD>(info.size()), &d);
    // A structure with fewer than five parts has no rgValue[4] to read.
    if (parts == nullptr || parts->cValue < 5) return "";
    return time_text(parts->rgValue[4].pbData, parts->rgValue[4].cbData);
}

// The subject of the certificate the message holds for `si`'s issuer and serial.
std::string subject_of(HCRYPTMSG msg, const CMSG_SIGNER_INFO& si) {
    DWORD count = 0;
    DWORD n = sizeof count;
    if (!::CryptMsgGetParam(msg, CMSG_CERT_COUNT_PARAM, 0, &count, &n)) return "";
    for (DWORD i = 0; i < count; ++i) {
        std::vector<BYTE> der;
        if (!message_param(msg, CMSG_CERT_PARAM, i, &der) || der.empty()) continue;
        PCCERT_CONTEXT cert = ::CertCreateCertificateContext(ENCODING, der.data(), static_cast<DWORD>(der.size()));
        if (cert == nullptr) continue;
        std::string subject;
        const bool match =
            ::CertCompareCertificateName(ENCODING, &cert->pCertInfo->Issuer, const_cast<CERT_NAME_BLOB*>(&si.Issuer)) &&
            ::CertCompareIntegerBlob(&cert->pCertInfo->SerialNumber, const_cast<CRYPT_INTEGER_BLOB*>(&si.SerialNumber));
        // The subject must be turned into text before the context is freed, because pCertInfo
        // belongs to the context.
        if (match) subject = name_text(cert->pCertInfo->Subject);
        ::CertFreeCertificateContext(cert);
        if (match) return subject;
    }
    return "";
}

// Verifying is not done in this build: a signer's verdict is left unreached,
// with that reason, and never given unchecked.
constexpr const char* NOT_VERIFIED_HERE = "this build of velmo-scan does not verify signatures";

// Fills `out` from one signer info. `si` must still have its buffer behind it, and `msg` must be
// the message it came from, as subject_of searches that message's certificates.
void read_signer(HCRYPTMSG msg, const CMSG_SIGNER_INFO& si, const SignatureChecks& checks, Signer* out) {
    if (checks.verify) out->verify_reason = NOT_VERIFIED_HERE;
    out->digest_algorithm = digest_name(si.HashAlgorithm.pszObjId);
    out->issuer = name_text(si.Issuer);
    out->serial = serial_text(si.SerialNumber);
    out->subject = subject_of(msg, si);
    // The signer's own time takes precedence; the timestamps below supply one just when this is
    // empty.
    out->signing_time = signing_time_of(si);
    // A timestamp: a PKCS#9 countersignature (a signer info of its own), or
    // an RFC 3161 token.
    const CRYPT_ATTRIBUTE* counter = attribute(si.UnauthAttrs, PKCS9_COUNTERSIGNATURE);
    // A countersignature that isn't a SEQUENCE is treated as absent, and the search goes on to the
    // RFC 3161 token.
    if (counter != nullptr && counter->cValue > 0 && is_sequence(counter->rgValue[0])) {
        out->timestamp = "countersignature";
        Decoded d;
        const auto* cs = decode_object<CMSG_SIGNER_INFO>(PKCS7_SIGNER_INFO, counter->rgValue[0].pbData,
                                                         counter->rgValue[0].cbData, &d);
        if (cs != nullptr && out->signing_time.empty()) out->signing_time = signing_time_of(*cs);
        // With a countersignature found, a token is not looked at, even if the countersignature
        // gave no time.
        return;
    }
    const CRYPT_ATTRIBUTE* token = attribute(si.UnauthAttrs, SPC_RFC3161_TIMESTAMP);
    if (token != nullptr) {
        // Noted before the token is opened, so an unreadable token still shows as a timestamp,
        // without a time.
        out->timestamp = "rfc3161";
        if (token->cValue > 0 && is_sequence(token->rgValue[0]) && out->signing_time.empty()) {
            out->signing_time = token_time(token->rgValue[0]);
        }
    }
}

// The image digest that SpcIndirectDataContent (SEQUENCE { data, DigestInfo })
// holds, decoded with CryptoAPI's generic decoders.
bool read_indirect(const std::vector<BYTE>& der, Authenticode* out) {
    Decoded d;
    const auto* parts =
        decode_object<CRYPT_SEQUENCE_OF_ANY>(X509_SEQUENCE_OF_ANY, der.data(), static_cast<DWORD>(der.size()), &d);
    if (parts == nullptr || parts->cValue != 2) return false;
    Decoded di;
    const auto* digest_info = decode_object<CRYPT_SEQUENCE_OF_ANY>(X509_SEQUENCE_OF_ANY, parts->rgValue[1].pbData,
                                                                   parts->rgValue[1].cbData, &di);
    if (digest_info == nullptr || digest_info->cValue != 2) return false;
    // AlgorithmIdentifier: SEQUENCE { OBJECT IDENTIFIER, parameters }.
    Decoded da;
    const auto* algorithm_parts = decode_object<CRYPT_SEQUENCE_OF_ANY>(
        X509_SEQUENCE_OF_ANY, digest_info->rgValue[0].pbData, digest_info->rgValue[0].cbData, &da);
    if (algorithm_parts == nullptr || algorithm_parts->cValue == 0) return false;
    Decoded doid;
    // This decoder yields a pointer to a string pointer, hence the dereference when the name is
    // looked up.
    const auto* algorithm = decode_object<LPSTR>(X509_OBJECT_IDENTIFIER, algorithm_parts->rgValue[0].pbData,
                                                 algorithm_parts->rgValue[0].cbData, &doid);
    Decoded dd;
    const auto* digest = decode_object<CRYPT_DATA_BLOB>(X509_OCTET_STRING, digest_info->rgValue[1].pbData,
                                                        digest_info->rgValue[1].cbData, &dd);
    if (algorithm == nullptr || digest == nullptr) return false;
    out->digest_algorithm = digest_name(*algorithm);
    out->signed_digest = hex_of(digest->pbData, digest->cbData, false);
    return true;
}

// Decodes one signature and, through recursion, those nested in it. `depth` grows by one per
// level, while `nested_total` and `counts` are shared by the whole tree, so their limits apply
// across it and not to each branch afresh.
void decode(const BYTE* der, DWORD size, const SignatureChecks& checks, int depth, std::size_t* nested_total,
            SignatureCounts* counts, Authenticode* out) {
    Message m;
    if (!open_message(der, size, &m)) {
        out->reason = NOT_PKCS7;
        return;
    }
    DWORD type = 0;
    DWORD n = sizeof type;
    // CryptMsgGetParam reads `n` as the buffer's size and overwrites it, so it is set again before
    // each of the calls below.
    if (!::CryptMsgGetParam(m.msg, CMSG_TYPE_PARAM, 0, &type, &n) || type != CMSG_SIGNED) {
        out->reason = NOT_SIGNED_DATA;
        return;
    }
    DWORD signer_count = 0;
    DWORD certificate_count = 0;
    n = sizeof signer_count;
    if (!::CryptMsgGetParam(m.msg, CMSG_SIGNER_COUNT_PARAM, 0, &signer_count, &n)) signer_count = 0;
    n = sizeof certificate_count;
    if (!::CryptMsgGetParam(m.msg, CMSG_CERT_COUNT_PARAM, 0, &certificate_count, &n)) certificate_count = 0;
    // Asked before any signer or certificate is decoded, so a message over the limits costs
    // little; out->reason is passed along for the refusal.
    if (!may_decode_signed_data(signer_count, certificate_count, counts, &out->reason)) return;
    std::vector<BYTE> inner_type;
    std::vector<BYTE> content;
    const bool has_type = message_param(m.msg, CMSG_INNER_CONTENT_TYPE_PARAM, 0, &inner_type);
    inner_type.push_back(0);  // the dotted number, whatever the message held
    const bool indirect = has_type && same(reinterpret_cast<const char*>(inner_type.data()), SPC_INDIRECT_DATA);
    // The order matters: content is fetched when the type fits, and parsed when it was fetched.
    if (!indirect || !message_content(m.msg, &content) || !read_indirect(content, out)) {
        out->reason = NOT_AUTHENTICODE;
        return;
    }
    const DWORD count = signer_count;
    std::vector<BYTE> first;
    for (DWORD i = 0; i < count; ++i) {
        std::vector<BYTE> buffer;
        // Too few bytes for the structure means it can't be read in place. The signer is skipped,
        // so out->signers can be shorter than signer_count.
        if (!message_param(m.msg, CMSG_SIGNER_INFO_PARAM, i, &buffer) || buffer.size() < sizeof(CMSG_SIGNER_INFO)) {
            continue;
        }
        Signer s;
        read_signer(m.msg, *reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data()), checks, &s);
        out->signers.push_back(std::move(s));
        // Kept for the nested signatures below. Moving the vector keeps its storage where it is,
        // so the pointers inside the signer info remain valid; it must come after read_signer,
        // which still uses `buffer`.
        if (i == 0) first = std::move(buffer);
    }
    // Nested signatures are taken from signer 0 alone. If that one could not be read, a later
    // signer doesn't replace it.
    if (first.empty()) return;
    const auto& si = *reinterpret_cast<const CMSG_SIGNER_INFO*>(first.data());
    const CRYPT_ATTRIBUTE* nested = attribute(si.UnauthAttrs, SPC_NESTED_SIGNATURE);
    if (nested == nullptr) return;
    for (DWORD i = 0; i < nested->cValue; ++i) {
        if (!is_sequence(nested->rgValue[i])) continue;
        Authenticode inner;
        // A refused nested signature is still added to the list below, so the record shows that it
        // was there.
        if (may_decode_nested(depth, nested_total, &inner)) {
            decode(nested->rgValue[i].pbData, nested->rgValue[i].cbData, checks, depth + 1, nested_total, counts, &inner);
        }
        out->nested.push_back(std::move(inner));
    }
}

}  // namespace

void decode_authenticode(ByteView der, const SignatureChecks& checks, SignatureCounts* counts, Authenticode* out) {
    *out = Authenticode{};
    // CryptoAPI takes sizes as a 32-bit DWORD; the upper bound keeps the cast below from cutting
    // the size short.
    if (der.size == 0 || der.size > 0x7FFFFFFF) {
        out->reason = NO_PKCS7_BYTES;
        return;
    }
    // Starts at zero for each outermost signature, whereas `counts` comes from the caller and can
    // run on across calls.
    std::size_t nested_total = 0;
    decode(der.data, static_cast<DWORD>(der.size), checks, 0, &nested_total, counts, out);
}

// Empty, but it has to be a complete type for the delete in TrustAnchorsFree.
struct TrustAnchors {};

void TrustAnchorsFree::operator()(TrustAnchors* t) const { delete t; }

// Always returns null with the reason, whatever path it is given.
TrustAnchorsPtr load_trust_anchors(const std::string&, std::string* why) {
    *why = NOT_VERIFIED_HERE;
    return nullptr;
}

// Has no destructor: DigesterFree closes the handles, so a Digester should be held by a
// DigesterPtr.
struct Digester {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

void DigesterFree::operator()(Digester* d) const {
    if (d == nullptr) return;
    // The hash goes first because it was created from the provider closed after it. Either handle
    // may be null when make_digester stopped halfway.
    if (d->hash != nullptr) ::BCryptDestroyHash(d->hash);
    if (d->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(d->algorithm, 0);
    delete d;
}

DigesterPtr make_digester(const std::string& algorithm, std::string* why) {
    const wchar_t* cng = nullptr;
    for (const DigestName& d : DIGESTS) {
        // Takes the names digest_name writes, so a decoded digest_algorithm can be passed straight
        // in. "SHA224" is listed without a CNG name and fails the same way as an unknown name.
        if (algorithm == d.name) cng = d.cng;
    }
    if (cng == nullptr) {
        *why = "no digest " + algorithm + " in the library";
        return nullptr;
    }
    // Owned from the start, so if the hash can't be created the provider already opened is closed
    // on return. The null object buffer in BCryptCreateHash leaves that memory to CNG.
    DigesterPtr d(new Digester{});
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&d->algorithm, cng, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(d->algorithm, &d->hash, nullptr, 0, nullptr, 0, 0))) {
        *why = "the digest " + algorithm + " cannot be started";
        return nullptr;
    }
    return d;
}

void digester_add(Digester* d, const std::uint8_t* bytes, std::size_t size) {
    // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB; 2.5
    // GiB makes three calls. Splitting doesn't change the digest.
    constexpr std::size_t PIECE = 1u << 30;
    while (size > 0) {
        const std::size_t n = size < PIECE ? size : PIECE;
        ::BCryptHashData(d->hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(n), 0);
        bytes += n;
        size -= n;
    }
}

// Finishes the hash, so call it once, after the last digester_add. The result is lower-case like
// signed_digest, which lets the two be compared as text; an empty text means failure.
std::string digester_hex(Digester* d) {
    DWORD length = 0;
    ULONG n = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(d->hash, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                                            sizeof length, &n, 0)) ||
        length == 0 || length > 64) {
        return "";
    }
    // 64 bytes hold a SHA512 digest, the longest that make_digester can open.
    BYTE digest[64];
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(d->hash, digest, length, 0))) return "";
    return hex_of(digest, length, false);
}

}  // namespace velmo
