#pragma once

// The application manifest (the first RT_MANIFEST resource), parsed enough
// for what is asked of it: the execution level it requests, its DPI
// awareness, the Windows versions it declares support for and the
// assemblies it depends on. It is XML, read with expat: a streaming parser
// that is handed the bytes once and keeps nothing of the document.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/decode/resources.h"

namespace velmo {

// Bytes of a manifest parsed: a larger one is not (real ones take a few KiB).
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 65536;
inline constexpr std::size_t MAX_MANIFEST_DEPENDENCIES = 64;
inline constexpr std::size_t MAX_MANIFEST_SUPPORTED_OS = 32;
// Elements open at once, and bytes of one element's text or attribute kept.
inline constexpr std::size_t MAX_MANIFEST_DEPTH = 64;
inline constexpr std::size_t MAX_MANIFEST_VALUE = 1024;

// An assemblyIdentity element's attributes, each absent or as given (an
// empty one is there, empty).
using ManifestValue = std::optional<std::string>;
struct ManifestAssembly {
    ManifestValue name, version, processor_architecture, public_key_token, type, language;
};

struct Manifest {
    bool present;   // an RT_MANIFEST resource
    bool readable;  // false: `reason` says why it cannot be read or parsed
    std::string reason;
    std::size_t entry;  // its row in ResourceTree::entries
    bool has_identity;
    ManifestAssembly identity;  // the manifest's own assemblyIdentity
    bool has_execution_level;   // a requestedExecutionLevel element
    ManifestValue execution_level, ui_access;
    ManifestValue dpi_aware, dpi_awareness;  // the elements' text, trimmed
    std::vector<std::string> supported_os;  // supportedOS Id attributes, in order
    std::vector<ManifestAssembly> dependencies;  // dependentAssembly's assemblyIdentity, in order
    std::string problem;  // a bound that cut a list
};

// Whether this build parses manifests (it does wherever expat was found).
bool manifest_parser_built();

// Parses `size` bytes of XML into `out`'s fields (present and entry are the
// caller's).
void parse_manifest(const std::uint8_t* bytes, std::size_t size, Manifest* out);

// Finds the tree's first RT_MANIFEST entry, reads it and parses it.
void read_manifest(const DecodedHeaders& headers, const FileReader& reader, const ResourceTree& tree, Manifest* out);

}  // namespace velmo
