#pragma once

// The CycloneDX 1.6 SBOM of a scan: a component for each input (its type,
// name, version, supplier, hashes, path, and the rest as properties of the
// velmo: namespace), the modules of Go programs, the packages of Rust
// programs built with cargo-auditable and the assemblies that .NET
// assemblies refer to as components nested in it, and the dependencies
// between them: an image that imports a DLL found in the same scan depends
// on its component. The document is one JSON object, made at the end from
// each input's piece, in input order.

#include <string>
#include <vector>

#include "scan/record/record.h"

namespace velmo {

// One input's share of the document, made when it is scanned.
struct SbomEntry {
    std::string ref;        // the bom-ref of its component
    std::string file_name;  // its last path part in lowercase, which imports name
    std::string directory;  // its path up to that part, to prefer a DLL beside it
    // Its component's JSON up to and into its properties array (whose last
    // entries, the imports not found, come at the end), unclosed.
    std::string component;
    std::vector<std::string> imports;  // the DLLs it imports (and delay-loads), in lowercase, each once
    std::vector<std::string> depends_on;  // the refs of its own nested components it depends on
    std::string nested_dependencies;   // the dependency objects of its nested components, each after a comma
    // The MD5 of all of the above, made on the scanning thread: the document
    // is made from the entries alone, so that the serial number made from
    // their digests is the same for the same files.
    std::string digest;
};

// The piece of `record`, its path named relative to `root` in its bom-ref.
void make_sbom_entry(const ScanRecord& record, const std::string& root, SbomEntry* out);

struct SbomMetadata {
    std::string timestamp;  // ISO 8601 UTC
    std::string serial;     // "urn:uuid:..."; empty: a name-based UUID of the entries' digests and this metadata
    std::string version;    // the program's
    std::string subject;    // the scanned root's name
};

// The whole document, in input order, with a newline at its end.
std::string cyclonedx_document(const std::vector<SbomEntry>& entries, const SbomMetadata& meta);

// A Package URL's name or version part: every byte but the unreserved ones
// as %XX (with '/' kept when `keep_slash`, for Go's paths).
std::string purl_encoded(const std::string& text, bool keep_slash);

// "2027-01-04T11:00:00Z" from seconds since 1970 (or false when it is out
// of range); and the check of a given time (YYYY-MM-DDThh:mm:ssZ).
bool iso8601_of_seconds(long long seconds, std::string* out);
bool valid_sbom_time(const std::string& text);
// "urn:uuid:" and a UUID in its 8-4-4-4-12 form of hexadecimal digits.
bool valid_sbom_serial(const std::string& text);

}  // namespace velmo
