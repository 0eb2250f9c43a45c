#pragma once

// The shape of a PKCS#7 read header by header, with OpenSSL's own reader of
// BER headers (ASN1_get_object), before the library decodes it whole: so
// many elements, signer infos or certificates are not decoded at all.

#include <cstddef>

#include "scan/checks/openssl_library.h"

namespace velmo {

// One BER header read with the library's reader, and the bytes it holds.
struct BerHeader {
    int tag;
    int cls;
    bool constructed;
    bool indefinite;       // its content runs to the end-of-contents octets (00 00); `length` is 0
    bool end_of_contents;  // it is those octets
    const unsigned char* content;
    long length;
};

// The element at `*p` (before `end`), `*p` moved past it: an indefinite
// length's content is walked to its end-of-contents, which `h->length`
// then leaves out. False as read_header and count_elements, and for a
// content of more than MAX_SIGNED_DATA_ELEMENTS elements.
bool read_element(const Crypto& c, const unsigned char** p, const unsigned char* end, BerHeader* h);

// How many certificates and signer infos a ContentInfo of SignedData
// holds, read header by header before it is decoded whole: false for bytes
// that are not BER on its way (past MAX_SIGNED_DATA_ELEMENTS, where they
// were not all read, they are left to that bound); `*too_many_elements`
// when it holds more than MAX_SIGNED_DATA_ELEMENTS in all, `*counted`
// false for a ContentInfo of another shape (which the decoder names).
bool count_signed_data(const Crypto& c, const unsigned char* der, long size, bool* too_many_elements, bool* counted,
                       std::size_t* signers, std::size_t* certificates);

}  // namespace velmo
