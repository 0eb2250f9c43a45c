#pragma once

// The dependency list that cargo-auditable embeds in a Rust program: a
// section named ".dep-v0" holding zlib-compressed JSON,
// {"packages":[{"name","version","source","kind","dependencies":[indices],
// "root"}]}. The section is read whole (within its bound), inflated within
// its bound by the caller's zlib, and its JSON parsed with nlohmann's
// parser.

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

struct CargoPackage {
    std::string name;
    std::string version;
    std::string source;  // "crates.io", "git", "local", "registry", ...
    std::string kind;    // "runtime" (when not given) or "build"
    bool root = false;
    std::vector<std::uint32_t> dependencies;  // indices into the list
};

struct CargoAudit {
    bool present = false;  // a ".dep-v0" section
    std::string reason;    // with `present`: why its list could not be read; empty when it was
    std::vector<CargoPackage> packages;
};

// Bounds: the section read and what it inflates to (cargo-auditable's own
// readers stop at 8 MiB), and the packages kept.
inline constexpr std::uint64_t CARGO_AUDIT_MAX_SECTION = 8 * 1024 * 1024;
inline constexpr std::uint64_t CARGO_AUDIT_MAX_JSON = 8 * 1024 * 1024;
inline constexpr std::size_t CARGO_AUDIT_MAX_PACKAGES = 50000;

// How the caller inflates a zlib stream (`in` whole into `out`, at most
// `limit` bytes), or false and why not.
using ZlibInflate = bool (*)(ByteView in, std::uint64_t limit, std::string* out, std::string* why);

void read_cargo_audit(const DecodedHeaders& headers, const FileReader& reader, ZlibInflate inflate, CargoAudit* out);

// The list from its inflated JSON text (`out->present` is left as it is).
void decode_cargo_audit_json(const std::string& json, CargoAudit* out);

// Whether this build can parse the list (it has a JSON parser).
bool cargo_audit_supported();

}  // namespace velmo
