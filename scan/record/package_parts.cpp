/*
 * Fills the record's Go, cargo and .NET identity parts, each only when its bit is set in the mask.
 * The .NET part takes two steps: the identity is read from the metadata, then tokens are derived
 * from the keys it holds. A SHA-1 that fails leaves its token empty and its reason in the
 * identity's problem, unless one is there already.
 */
#include "scan/record/package_parts.h"

#include "image/decode/clr_tables.h"
#include "scan/checks/signature.h"
#include "scan/checks/zlib_library.h"

namespace velmo {

std::string public_key_token(const std::vector<std::uint8_t>& key, std::string* why) {
    DigesterPtr d = make_digester("SHA1", why);
    if (d == nullptr) return std::string();
    digester_add(d.get(), key.data(), key.size());
    const std::string hex = digester_hex(d.get());
    if (hex.size() != 40) {
        *why = "the SHA-1 of the public key could not be computed";
        return std::string();
    }
    std::string token;
    // Walks back a byte (two digits) at a time: digits 38-39 come first and 24-25 last, which
    // gives 16 digits.
    for (std::size_t i = 40; i > 24; i -= 2) token.append(hex, i - 2, 2);
    return token;
}

namespace {

void fill_tokens(DotNetIdentity* id) {
    std::string why;
    if (!id->public_key.empty()) {
        id->public_key_token = public_key_token(id->public_key, &why);
        if (id->public_key_token.empty() && id->problem.empty()) id->problem = why;
    }
    for (AssemblyRefRow& r : id->refs) {
        r.public_key_token.clear();
        if (r.public_key_or_token.empty()) continue;
        // With bit 0 clear the blob is already a token and is only written out in hex; set, it is
        // a full public key to hash.
        if ((r.flags & 1) == 0) {
            for (std::uint8_t b : r.public_key_or_token) {
                constexpr char DIGITS[] = "0123456789abcdef";
                r.public_key_token.push_back(DIGITS[b >> 4]);
                r.public_key_token.push_back(DIGITS[b & 15]);
            }
        } else {
            r.public_key_token = public_key_token(r.public_key_or_token, &why);
            if (r.public_key_token.empty() && id->problem.empty()) id->problem = why;
        }
    }
}

}  // namespace

void read_package_parts(ScanRecord* r, unsigned parts, const FileReader& direct, const FileReader& pages) {
    if ((parts & PART_GO) != 0) read_go_buildinfo(*r, direct, &r->go);
    if ((parts & PART_CARGO) != 0) read_cargo_audit(*r, direct, inflate_zlib, &r->cargo);
    if ((parts & PART_ASSEMBLY) != 0) {
        // Needs r->dotnet filled by read_dotnet, which finish_record runs earlier for this part.
        read_dotnet_identity(*r, pages, r->dotnet, &r->dotnet.identity);
        fill_tokens(&r->dotnet.identity);
    }
}

}  // namespace velmo
