#include "scan/checks/signature_elements.h"

#include "scan/checks/signature.h"

namespace velmo {

namespace {

// The header at `*p` (before `end`), `*p` moved past its content (to it,
// for an indefinite length); false for a bad header or one that reaches
// past `end`.
bool read_header(const Crypto& c, const unsigned char** p, const unsigned char* end, BerHeader* h) {
    if (*p >= end) return false;
    const unsigned char* q = *p;
    long length = 0;
    int tag = 0;
    int cls = 0;
    const int r = c.ASN1_get_object(&q, &length, &tag, &cls, static_cast<long>(end - *p));
    if ((r & 0x80) != 0) return false;
    const bool eoc = r == 0 && tag == 0 && cls == V_ASN1_UNIVERSAL && length == 0 && q - *p == 2;
    *h = BerHeader{tag, cls, (r & V_ASN1_CONSTRUCTED) != 0, r == 0x21, eoc, q, length};
    *p = q + length;
    return true;
}

// How many elements the BER of `h` holds, itself and those inside its
// constructed ones, counted up to just past `limit` (then `*n` is past it),
// and where it ends (`*after`) when they are within it: false for a header
// that is not BER, or an indefinite length whose end-of-contents does not
// come before `end`. Nesting past MAX_DER_NESTING is not descended into
// (the decoder refuses it): there an indefinite length's headers are read
// one after another to its end-of-contents, as the decoder finds its end,
// each counted.
constexpr int MAX_DER_NESTING = 64;

bool count_elements(const Crypto& c, const BerHeader& h, const unsigned char* end, int depth, std::size_t limit,
                    std::size_t* n, const unsigned char** after) {
    ++*n;
    const unsigned char* p = h.content;
    if (!h.indefinite) {
        end = h.content + h.length;
        if (!h.constructed || depth >= MAX_DER_NESTING) p = end;
    }
    // `open`: the indefinite lengths still to end, past the nesting bound.
    for (std::size_t open = 1; *n <= limit;) {
        if (!h.indefinite && p == end) break;
        BerHeader inner{};
        if (!read_header(c, &p, end, &inner)) return false;
        if (h.indefinite && inner.end_of_contents) {
            if (--open == 0) break;
        } else if (depth < MAX_DER_NESTING) {
            if (!count_elements(c, inner, end, depth + 1, limit, n, &p)) return false;
        } else {
            ++*n;
            open += inner.indefinite ? 1 : 0;
        }
    }
    if (*n <= limit) *after = p;
    return true;
}

}  // namespace

// The element at `*p` (before `end`), `*p` moved past it: an indefinite
// length's content is walked to its end-of-contents, which `h->length`
// then leaves out. False as read_header and count_elements, and for a
// content of more than MAX_SIGNED_DATA_ELEMENTS elements.
bool read_element(const Crypto& c, const unsigned char** p, const unsigned char* end, BerHeader* h) {
    const unsigned char* q = *p;
    BerHeader e{};
    if (!read_header(c, &q, end, &e)) return false;
    if (e.indefinite) {
        std::size_t n = 0;
        if (!count_elements(c, e, end, 0, MAX_SIGNED_DATA_ELEMENTS, &n, &q)) return false;
        if (n > MAX_SIGNED_DATA_ELEMENTS) return false;
        e.length = static_cast<long>(q - 2 - e.content);
    }
    *h = e;
    *p = q;
    return true;
}

namespace {

bool count_items(const Crypto& c, const BerHeader& h, std::size_t* n) {
    const unsigned char* p = h.content;
    const unsigned char* const end = h.content + h.length;
    std::size_t count = 0;
    for (BerHeader item{}; p < end; ++count) {
        if (!read_element(c, &p, end, &item)) return false;
    }
    *n = count;
    return true;
}

}  // namespace

// How many certificates and signer infos a ContentInfo of SignedData
// holds, read header by header before it is decoded whole: false for bytes
// that are not BER on its way (past MAX_SIGNED_DATA_ELEMENTS, where they
// were not all read, they are left to that bound); `*too_many_elements`
// when it holds more than MAX_SIGNED_DATA_ELEMENTS in all, `*counted`
// false for a ContentInfo of another shape (which the decoder names).
bool count_signed_data(const Crypto& c, const unsigned char* der, long size, bool* too_many_elements, bool* counted,
                       std::size_t* signers, std::size_t* certificates) {
    *too_many_elements = false;
    *counted = false;
    const unsigned char* p = der;
    const unsigned char* after = nullptr;
    BerHeader info{}, type{}, wrapper{}, signed_data{};
    if (!read_header(c, &p, der + size, &info)) return false;
    // Every element costs the decoder a structure of its own: so many are not
    // decoded.
    std::size_t elements = 0;
    if (!count_elements(c, info, der + size, 0, MAX_SIGNED_DATA_ELEMENTS, &elements, &after)) return false;
    const bool too_many = elements > MAX_SIGNED_DATA_ELEMENTS;
    *too_many_elements = too_many;
    if (info.indefinite) {
        if (too_many) return true;  // where it ends was not read
        info.length = static_cast<long>(after - 2 - info.content);
    }
    if (!info.constructed || info.length == 0) return true;
    p = info.content;
    const unsigned char* end = info.content + info.length;
    if (!read_element(c, &p, end, &type)) return too_many;
    if (p == end) return true;
    if (!read_element(c, &p, end, &wrapper)) return too_many;
    if (!wrapper.constructed || wrapper.cls != V_ASN1_CONTEXT_SPECIFIC || wrapper.tag != 0 || wrapper.length == 0) return true;
    p = wrapper.content;
    if (!read_element(c, &p, wrapper.content + wrapper.length, &signed_data)) return too_many;
    if (!signed_data.constructed || signed_data.tag != V_ASN1_SEQUENCE) return true;
    p = signed_data.content;
    end = signed_data.content + signed_data.length;
    std::size_t certs = 0;
    std::size_t infos = 0;
    for (std::size_t i = 0; p < end; ++i) {
        BerHeader part{};
        if (!read_element(c, &p, end, &part)) return too_many;
        const bool certificate_set = part.cls == V_ASN1_CONTEXT_SPECIFIC && part.tag == 0;
        const bool last_set = p == end && part.cls == V_ASN1_UNIVERSAL && part.tag == V_ASN1_SET && i >= 3;
        if ((certificate_set || last_set) && !count_items(c, part, certificate_set ? &certs : &infos)) return too_many;
    }
    *counted = true;
    *signers = infos;
    *certificates = certs;
    return true;
}

}  // namespace velmo
