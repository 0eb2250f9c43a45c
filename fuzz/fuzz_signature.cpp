// Fuzz target: Authenticode's decoding and its whole verification. The
// first byte picks the image the signature is put in (even: the x64 sample,
// odd: the x86 one, as the signed test images were made from them); the rest
// is one WIN_CERTIFICATE's PKCS#7 SignedData, put in that image's
// certificate table and scanned as velmo-scan --fields signatures,hardening
// --verify-signature --trust scans it: the SignedData, its signers and
// their certificates, their signatures and timestamps (countersignatures
// and RFC 3161 tokens), nested signatures, the file's digest and the chains
// to a trusted certificate. The JSON line it writes is parsed with a real
// JSON parser and must say what the record says, and no verdict may hold
// that its parts do not: an intact image's signers all verify and its
// digests all match; a trusted one is intact and its signers all chain.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/format/named_values.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "velmo-scan's signature record is wrong: %s\n", what);
        std::abort();  // a real finding
    }
}

// The signer certificate of the SHA-256 test image, trusted here so that
// chains are built to it (and from it, for the other seeds, fail).
const char* const TRUSTED_PEM =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIEPTCCAyWgAwIBAgIUCoJUTL2+laGIp1IVCmHIc6rNnGQwDQYJKoZIhvcNAQEL\n"
    "BQAwga0xCzAJBgNVBAYTAkRFMRswGQYDVQQKDBLDnG7Dr2NvZGUgw5Zsd2Vya2Ux\n"
    "KzApBgNVBAsMIiAjbGVhZGluZywgInF1b3RlZCIgKyA8dHJhaWxpbmc+OyAxMTAS\n"
    "BgoJkiaJk/IsZAEBDARmeC0xMBsGA1UEAwwUVmVsbW8gRml4dHVyZSBTaWduZXIx\n"
    "ITAfBgkqhkiG9w0BCQEWEnNpZ25lckBleGFtcGxlLm9yZzAeFw0yNjEyMjUwNzAw\n"
    "MjdaFw0zNjEyMjIwNzAwMjdaMIGtMQswCQYDVQQGEwJERTEbMBkGA1UECgwSw5xu\n"
    "w69jb2RlIMOWbHdlcmtlMSswKQYDVQQLDCIgI2xlYWRpbmcsICJxdW90ZWQiICsg\n"
    "PHRyYWlsaW5nPjsgMTEwEgYKCZImiZPyLGQBAQwEZngtMTAbBgNVBAMMFFZlbG1v\n"
    "IEZpeHR1cmUgU2lnbmVyMSEwHwYJKoZIhvcNAQkBFhJzaWduZXJAZXhhbXBsZS5v\n"
    "cmcwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQDVJs2zwPAT3COloU1n\n"
    "qYuI2z1CbrucBWouIUc3k/qKdxGofzMu4wvHZWeKMt0aHVkJEba6SKSxvSFNTtdh\n"
    "7fU2ozC2IVyeFuGB+o8E6NhawXhoo1R+cb8Cvlf0Xcc10Cntq/X03Y1piCDqMrJo\n"
    "6HjYhcNCq6DFng/YGNy/g3LAAfXsoCciIBL1jx6b4kn/Mm3ZPJaDwOfRROHuPzbU\n"
    "EkLlfYScaCaaXWA8P0bawKjaV1/jtoKCI/W7MEpj5ko6YV0kHnnF5WTmeGv97RJE\n"
    "Nv/L9JnDLAK/HBXgM4qavq/eBAFWwkxPYDiOUbmjwDH343RZwdJKgIbs2owXQhFy\n"
    "xYwnAgMBAAGjUzBRMB0GA1UdDgQWBBS2v1r7RorJrLwgdehMmc27Lj6UJjAfBgNV\n"
    "HSMEGDAWgBS2v1r7RorJrLwgdehMmc27Lj6UJjAPBgNVHRMBAf8EBTADAQH/MA0G\n"
    "CSqGSIb3DQEBCwUAA4IBAQAxxBLXzbf5NrweAwl83TiE8IfuVCG/czlQhdZwXX75\n"
    "HqJpXuClUBoWwfoke/SGu+MEYBMJBP0iR8bLat4B0QNCbHBhkc84gEBbRtWiFRfB\n"
    "q8legkl7YRHIxSczhU0ygeDqH1gDg8Otw0D80izzJEbyF+DTnf2jNZZoHZq4Q4nk\n"
    "lB7crbnwcKxJXmv7PQlKbzXXBa6ieAN+Lbk7zSMpcv0seCrxYHAE1ukdLXWJxYY2\n"
    "zyFPVKsD42JAzzo9PgVb6EOeiOQc+FBR3+A25ct5yVhGGDS0MX7xp+tW1z1HgZox\n"
    "tlNP/avJ/Jnn76kkNm38IlANCkPOxny5stxhtNLM2ec+\n"
    "-----END CERTIFICATE-----\n";

struct Kept {
    TrustAnchorsPtr trust;
    std::vector<std::uint8_t> images[2];  // the x64 and x86 samples
    std::vector<std::uint8_t> file;
    ScanRecord record;
    JsonBuffer json;
    std::string line, text;
};

Kept& kept() {
    static Kept k;
    return k;
}

const char* verdict_json(SignatureVerdict v) {
    return v == SIGNATURE_HOLDS ? "true" : v == SIGNATURE_FAILS ? "false" : "null";
}

const char* verdict_json(Verdict v) {
    return v == VERDICT_TRUE ? "true" : v == VERDICT_FALSE ? "false" : "null";
}

// One signature of the record against its JSON, and the verdicts' sense;
// counts its signers into `*signers`.
void check_signature(const Authenticode& a, const nlohmann::json& j, std::size_t* signers, bool* all_verify,
                     bool* all_trusted) {
    check(j.is_object() && j.contains("reason"), "an authenticode object without its reason");
    if (!a.reason.empty()) {
        check(j["reason"].is_string(), "a signature that was not decoded has no reason in JSON");
        return;
    }
    const nlohmann::json& list = j["signers"];
    check(list.is_array() && list.size() == a.signers.size(), "the JSON's signers are not the record's");
    *signers += a.signers.size();
    for (std::size_t i = 0; i < a.signers.size(); ++i) {
        const Signer& s = a.signers[i];
        check(list[i]["signature_verifies"].dump() == verdict_json(s.verifies), "a signer's verdict in JSON");
        check(list[i]["trusted"].dump() == verdict_json(s.trusted), "a signer's trust in JSON");
        check((s.verifies == SIGNATURE_HOLDS) == s.verify_reason.empty(), "a verdict and its reason disagree");
        check(s.verifies != SIGNATURE_HOLDS || (a.verified && a.digest_matches),
              "a signer verifies whose signature's digest does not match the file's");
        check(s.trusted != SIGNATURE_UNCHECKED, "with --trust, a signer whose chain was not judged");
        *all_verify = *all_verify && s.verifies == SIGNATURE_HOLDS;
        *all_trusted = *all_trusted && s.trusted == SIGNATURE_HOLDS;
    }
    const nlohmann::json& nested = j["nested"];
    check(nested.is_array() && nested.size() == a.nested.size(), "the JSON's nested signatures are not the record's");
    for (std::size_t i = 0; i < a.nested.size(); ++i) check_signature(a.nested[i], nested[i], signers, all_verify, all_trusted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Kept& k = kept();
    k.images[0] = build_image(x64_test_image());
    k.images[1] = build_image(x86_test_image());
    // The anchors are read from a file, as --trust reads them.
    char path[] = "/tmp/velmo-fuzz-trust-XXXXXX";
    FILE* f = nullptr;
    const int fd = ::mkstemp(path);
    if (fd >= 0) f = ::fdopen(fd, "w");
    check(f != nullptr && std::fputs(TRUSTED_PEM, f) >= 0 && std::fclose(f) == 0, "the trusted certificate cannot be written");
    std::string why;
    k.trust = load_trust_anchors(path, &why);
    std::remove(path);
    check(k.trust != nullptr, "the trusted certificate cannot be loaded");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Kept& k = kept();
    // The image, then its certificate table: one WIN_CERTIFICATE (revision
    // 2.0, PKCS_SIGNED_DATA) holding the bytes, padded to 8.
    const std::vector<std::uint8_t>& image = k.images[data[0] & 1];
    k.file.assign(image.begin(), image.end());
    const std::size_t table = k.file.size();
    const std::size_t length = 8 + (size - 1);
    const std::size_t padded = (length + 7) / 8 * 8;
    for (unsigned b = 0; b < 4; ++b) k.file.push_back(static_cast<std::uint8_t>(length >> (8 * b)));
    k.file.insert(k.file.end(), {0x00, 0x02, 0x02, 0x00});
    k.file.insert(k.file.end(), data + 1, data + size);
    k.file.resize(table + padded, 0);
    // The SECURITY entry: its file offset and size, where the builder put
    // the data directory.
    const std::uint32_t lfanew = static_cast<std::uint32_t>(k.file[0x3C]) | static_cast<std::uint32_t>(k.file[0x3D]) << 8;
    const bool pe32_plus = k.file[lfanew + 24] == 0x0B && k.file[lfanew + 25] == 0x02;
    const std::size_t entry = lfanew + 24 + (pe32_plus ? 112 : 96) + 8 * PE_DIRECTORY_SECURITY;
    for (unsigned b = 0; b < 4; ++b) {
        k.file[entry + b] = static_cast<std::uint8_t>(table >> (8 * b));
        k.file[entry + 4 + b] = static_cast<std::uint8_t>(padded >> (8 * b));
    }

    ScanRecord& r = k.record;
    r.path = "fuzz.exe";
    ScanSettings settings{false, PART_SIGNATURES | PART_HARDENING, true, true};
    settings.trust = k.trust.get();
    scan_memory(ByteView{k.file.data(), k.file.size()}, &r, settings);
    check(r.status == STATUS_OK, "the sample with a certificate table has no headers");

    k.line.clear();
    append_jsonl(r, &k.json, &k.line);
    const nlohmann::json j = nlohmann::json::parse(k.line, nullptr, false);
    check(!j.is_discarded() && j.is_object(), "the JSON line does not parse");
    const CheckResult& intact = r.checks[CHECK_SIGNATURE_INTACT];
    const CheckResult& trusted = r.checks[CHECK_SIGNATURE_TRUSTED];
    check(j["hardening"]["signature_intact"]["verdict"].dump() == verdict_json(intact.verdict), "signature_intact in JSON");
    check(j["hardening"]["signature_trusted"]["verdict"].dump() == verdict_json(trusted.verdict),
          "signature_trusted in JSON");
    std::size_t signers = 0;
    bool all_verify = true;
    bool all_trusted = true;
    std::size_t decoded = 0;
    const nlohmann::json& sig = j["signatures"];
    if (sig.is_object()) {
        const nlohmann::json& entries = sig["certificates"];
        check(entries.is_array() && entries.size() == r.certificates.entries.size(), "the JSON's certificates");
        for (std::size_t i = 0; i < r.certificates.entries.size(); ++i) {
            const Authenticode* a = entry_authenticode(r, i);
            if (a == nullptr) continue;
            ++decoded;
            check_signature(*a, entries[i]["authenticode"], &signers, &all_verify, &all_trusted);
        }
    }
    check(signers <= MAX_SIGNERS_IN_ALL, "more signers than the bound");
    check(intact.verdict != VERDICT_TRUE || (decoded > 0 && signers > 0 && all_verify),
          "intact, with a signer that does not verify");
    check(trusted.verdict != VERDICT_TRUE || (intact.verdict == VERDICT_TRUE && all_trusted),
          "trusted, when not intact or a chain does not build");
    k.text.clear();
    append_text(r, &k.text);
    return 0;
}
