#pragma once

// What build and release engineers ask of the headers: hardening verdicts,
// from the headers, the load configuration (image/decode/load_config.h) and a few
// facts of other parts.

#include <cstdint>
#include <string>
#include <vector>

#include "image/decode/decode.h"
#include "image/decode/load_config.h"
#include "scan/checks/signature.h"

namespace velmo {

// The verdicts, in the order they are shown.
enum Check : unsigned {
    CHECK_ASLR,
    CHECK_HIGH_ENTROPY_VA,
    CHECK_NX,
    CHECK_CFG,
    CHECK_SAFE_SEH,
    CHECK_FORCE_INTEGRITY,
    CHECK_APPCONTAINER,
    CHECK_SIGNED,
    CHECK_SIGNATURE_INTACT,
    CHECK_SIGNATURE_TRUSTED,
    CHECK_MANAGED,
    CHECK_IMAGE_BASE_ABOVE_4GB,
    CHECK_GS,
    CHECK_GS_COOKIE_DEFAULT,
    CHECK_CET_COMPAT,
    CHECK_NO_WRITABLE_EXECUTABLE_SECTIONS,
    CHECK_NO_SHARED_WRITABLE_SECTIONS,
    CHECK_SECTION_ALIGNMENT_AT_LEAST_PAGE,
    CHECK_IMPORTS_NOT_EXECUTABLE,
    CHECK_ISOLATION,
    CHECK_COUNT,
};

// What each check is, for the manual, --help and the SARIF log's rules.
struct CheckInfo {
    const char* name;         // "aslr", "high_entropy_va", ...
    const char* binskim;      // the BinSkim rule it answers to ("BA2009.EnableAddressSpaceLayoutRandomization"), or null
    const char* winchecksec;  // the winchecksec check ("dynamicBase"), or null
    bool recommended;         // in --require recommended
    const char* help;         // what passing means, in a sentence
    // How much a failure weighs, 0.0 to 10.0 as CVSS scores do: the
    // security-severity by which code scanning ranks its alerts (9.0 and
    // above critical, 7.0 high, 4.0 medium, below that low).
    const char* security_severity;
};
const CheckInfo& check_info(unsigned check);

// "aslr", "high_entropy_va", ...; null past the last.
const char* check_name(unsigned check);

// CHECK_COUNT when `name` names no check.
unsigned check_by_name(const std::string& name);

enum Verdict : unsigned char { VERDICT_FALSE, VERDICT_TRUE, VERDICT_NOT_APPLICABLE };

struct CheckResult {
    Verdict verdict;
    std::string reason;
};

// Whether `result`, the verdict of `check`, fails --require: false does,
// and so does n/a for signature_intact and signature_trusted, which a
// signature that could not be verified must not pass.
inline bool fails_requirement(unsigned check, const CheckResult& result) {
    return result.verdict == VERDICT_FALSE ||
           (result.verdict == VERDICT_NOT_APPLICABLE &&
            (check == CHECK_SIGNATURE_INTACT || check == CHECK_SIGNATURE_TRUSTED));
}

// What the checks read beyond the headers and the load configuration.
struct HardeningFacts {
    bool il_only;  // a .NET image whose COR20 Flags hold ILONLY: no native code to harden
    // The EX_DLLCHARACTERISTICS debug entry's bits, when there is one.
    bool has_ex_dll_characteristics;
    std::uint32_t ex_dll_characteristics;
    // The stack cookie's value in the file, at the load configuration's
    // SecurityCookie (4 bytes in PE32, 8 in PE32+); why not, when not read.
    bool cookie_read;
    std::uint64_t cookie;
    std::string cookie_problem;
};

// The verdicts from the headers, the load configuration and the facts:
// each check by its row of the table in checks.cpp (what it is, which
// images it applies to, how it decides, with its reasons).
void judge(const DecodedHeaders& headers, const LoadConfig& load_config, const HardeningFacts& facts,
           CheckResult results[CHECK_COUNT]);

// What --verify-signature found of an image's signatures, for the checks
// signature_intact and signature_trusted (and the reason of signed).
struct SignatureFacts {
    std::size_t signatures;     // the signatures decoded, nested ones too
    const Signer* first_signer;  // of the first with signers; null when none has one
    const std::string* undecoded;  // why a PKCS_SIGNED_DATA entry's signature cannot be decoded, or null
    const Signer* failed;          // the first signer whose signature does not verify, or null
    const Signer* unchecked;       // the first whose signature could not be verified, or null
    const Signer* untrusted;       // the first whose chain does not build to a trusted certificate, or null
    const std::string* verify_problem;  // why the file's digest could not be computed (empty when it was)
};

// signature_intact, with --trust signature_trusted, and the reason of
// signed told whether the signatures verify.
void judge_signatures(const SignatureFacts& facts, bool trust, CheckResult results[CHECK_COUNT]);

}  // namespace velmo
