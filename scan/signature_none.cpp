#include "scan/signature.h"

// A build without a cryptography library: the certificate table's entries
// are listed, and their signatures say that they are not decoded here.

namespace velmo {

void decode_authenticode(ByteView, Authenticode* out) {
    *out = Authenticode{};
    out->reason = "this build of velmo-scan decodes no signatures";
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
