#include "scan/checks/signature.h"

// A build without a cryptography library: the certificate table's entries
// are listed, and their signatures say that they are not decoded here.

namespace velmo {

void decode_authenticode(ByteView, const SignatureChecks&, SignatureCounts*, Authenticode* out) {
    *out = Authenticode{};
    out->reason = "this build of velmo-scan decodes no signatures";
}

struct TrustAnchors {};

void TrustAnchorsFree::operator()(TrustAnchors* t) const { delete t; }

TrustAnchorsPtr load_trust_anchors(const std::string&, std::string* why) {
    *why = "this build of velmo-scan verifies no signatures";
    return nullptr;
}

struct Digester {};

void DigesterFree::operator()(Digester* d) const { delete d; }

DigesterPtr make_digester(const std::string& algorithm, std::string* why) {
    *why = "this build of velmo-scan computes no " + algorithm + " digest";
    return nullptr;
}

void digester_add(Digester*, const std::uint8_t*, std::size_t) {}

std::string digester_hex(Digester*) { return ""; }

}  // namespace velmo
