#pragma once

// What build and release engineers ask of the headers: hardening verdicts
// (with the load configuration they need), and the PE checksum.

#include <cstdint>
#include <string>
#include <vector>

#include "image/decode.h"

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
};
const CheckInfo& check_info(unsigned check);

// "aslr", "high_entropy_va", ...; null past the last.
const char* check_name(unsigned check);

// CHECK_COUNT when `name` names no check.
unsigned check_by_name(const std::string& name);

// The names of a comma-separated list ("aslr,nx"), without empty ones.
std::vector<std::string> split_list(const std::string& list);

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

// The load configuration's fields that the checks read, and why there is
// none when there is none.
struct LoadConfig {
    bool present;
    std::string absent_because;
    std::uint64_t size;  // its own Size field, which says how far it reaches
    std::uint64_t directory_size;  // the LOAD_CONFIG entry's Size (x86 linkers write 64 there, whatever Size says)
    std::uint64_t bytes_read;  // of its Size, as far as the file, its section and the read limit allow
    std::uint64_t se_handler_table;
    std::uint64_t se_handler_count;
    std::uint64_t guard_flags;
    bool has_se_handlers;  // the bytes read reach past SEHandlerCount
    bool has_guard_flags;  // the bytes read reach past GuardFlags
    // Every field that the bytes read cover, by LoadConfigField; Size always.
    std::uint64_t fields[LOAD_CONFIG_FIELD_COUNT];
    bool covered[LOAD_CONFIG_FIELD_COUNT];
};

// What an image's Machine and its load configuration's CHPE metadata say it
// is: "ARM64EC" (AMD64 with CHPE metadata), "ARM64X" (ARM64 with it),
// "CHPE" (I386 with it: x86 code compiled for ARM64 hosts), or null for an
// image without CHPE metadata.
const char* machine_variant(const DecodedHeaders& headers, const LoadConfig& load_config);

// A load configuration is a few hundred bytes; of one whose Size claims
// more, no more than this is read.
inline constexpr std::uint64_t LOAD_CONFIG_READ_LIMIT = 4096;

// Where the load configuration lies in the file, found through the data
// directory's RVA and the section table, and how many bytes from there lie
// in its section's raw data and the file (`available`, at most
// LOAD_CONFIG_READ_LIMIT). Its extent is its own Size field's, not the
// directory entry's Size: the linker writes 64 there for every x86 image,
// whose structure is longer. False (and `why`) when it points outside every
// section or outside the file, or not even its Size field lies there.
bool locate_load_config(const DecodedHeaders& headers, std::uint64_t* offset, std::uint64_t* available,
                        std::string* why);

// How many of its bytes to read, from its Size field: Size's, at least the
// 4 bytes of Size itself, at most `available`.
std::uint64_t load_config_extent(std::uint64_t size_field, std::uint64_t available);

// Decodes the load configuration's bytes (`bytes`, its first `length`
// bytes as the file holds them, `length` from load_config_extent).
LoadConfig decode_load_config(const DecodedHeaders& headers, const std::uint8_t* bytes, std::uint64_t length);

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

// The compilers' initial values of the stack cookie, which the loader
// replaces with a random one: 0xBB40E64E in PE32, 0x00002B992DDFA232 in PE32+.
inline constexpr std::uint64_t DEFAULT_COOKIE_PE32 = 0xBB40E64E;
inline constexpr std::uint64_t DEFAULT_COOKIE_PE32_PLUS = 0x00002B992DDFA232;

// Where the stack cookie lies in the file (its SecurityCookie is an address,
// ImageBase added): false and why when it lies in no section's raw data.
bool locate_cookie(const DecodedHeaders& headers, const LoadConfig& load_config, std::uint64_t* offset,
                   std::uint64_t* size, std::string* why);

// The verdicts from the headers, the load configuration and the facts.
void judge(const DecodedHeaders& headers, const LoadConfig& load_config, const HardeningFacts& facts,
           CheckResult results[CHECK_COUNT]);

// The PE checksum of a file of `file_size` bytes whose CheckSum field lies
// at `checksum_offset`: the 16-bit one's-complement sum of its words with
// carries folded, the CheckSum field left out, plus the file's length.
// Fed in pieces of even length (but the last), in file order.
struct ChecksumState {
    std::uint64_t sum;
    std::uint64_t at;  // file offset of the next byte
    std::uint64_t checksum_offset;
};
void checksum_add(ChecksumState* state, const std::uint8_t* bytes, std::size_t length);
std::uint32_t checksum_finish(const ChecksumState& state, std::uint64_t file_size);

}  // namespace velmo
