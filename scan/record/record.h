#pragma once

// One file's record as velmo-scan reports it.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/decode/certificates.h"
#include "image/decode/debug_info.h"
#include "image/decode/decode.h"
#include "image/format/field_layouts.h"
#include "image/read/header_window.h"
#include "image/decode/cargo_audit.h"
#include "image/decode/clr.h"
#include "image/decode/go_buildinfo.h"
#include "image/decode/exports.h"
#include "image/decode/overlay.h"
#include "image/decode/tls.h"
#include "image/decode/bound_imports.h"
#include "image/decode/entry_point.h"
#include "image/decode/section_names.h"
#include "image/decode/imports.h"
#include "image/decode/resources.h"
#include "image/decode/rich_header.h"
#include "image/decode/version_info.h"
#include "image/decode/header_records.h"
#include "scan/checks/anomalies.h"
#include "scan/checks/checks.h"
#include "scan/record/content.h"
#include "scan/record/fields_option.h"
#include "scan/record/manifest.h"
#include "scan/record/part_pages.h"
#include "scan/checks/signature.h"

namespace velmo {

// A file's record: its decoded headers (status and reason among them), and
// what the scan works out beyond them.
struct ScanRecord : DecodedHeaders {
    std::string path;     // as given, bytes
    unsigned parts;       // the RecordParts it holds
    FileProblem problem;  // why the file could not be opened or read, or PROBLEM_NONE
    bool has_file_size = false;  // the file was opened: file_size holds, whatever the status

    // The hardening verdicts, and the load configuration they read.
    LoadConfig load_config;
    CheckResult checks[CHECK_COUNT];
    // The debug directory's entries and what they name.
    DebugInfo debug;
    // The DLLs it imports, what it exports, its TLS callbacks, its overlay.
    Imports imports;
    BoundImports bound_imports;  // with the imports
    Exports exports;
    Tls tls;
    Overlay overlay;
    EntryPoint entry_point;
    // With the sections: the long name of each whose Name is "/N".
    std::vector<SectionLongName> section_long_names;
    RichHeader rich;
    DotNet dotnet;
    VersionInfo version;
    // The resource tree, flattened, and its manifest.
    ResourceTree resources;
    Manifest manifest;
    // The certificate table, and for each of its entries what its
    // Authenticode SignedData says (a reason where it is none).
    CertificateTable certificates;
    std::vector<Authenticode> authenticode;
    // With --verify-signature: why the file's digest could not be computed
    // (empty when it was, or was not asked for).
    bool signature_verify_asked;
    std::string signature_verify_problem;
    // The blocks of the file that the parts beyond the headers were read
    // from, kept from one file to the next for their memory.
    PartBlocks part_blocks;
    // With --checksum: the CheckSum field and the checksum of the file.
    bool has_checksum;
    std::uint32_t checksum_stored;
    std::uint32_t checksum_computed;
    // With the content part: the file's digests.
    FileContent content;
    // The structural oddities the image shows, by code.
    Anomalies anomalies;
    // The Go build information, and cargo-auditable's dependency list.
    GoBuildInfo go;
    CargoAudit cargo;
};

// The Authenticode signature decoded from the certificate table's entry
// `i`, or null when the entry holds none.
const Authenticode* entry_authenticode(const ScanRecord& record, std::size_t i);

// What a scan computes beyond the headers.
struct ScanSettings {
    bool checksum;  // read whole files for the PE checksum
    unsigned parts = PARTS_DEFAULT;
    bool judge = false;  // give the verdicts even when `parts` has no PART_HARDENING (--require)
    bool verify_signature = false;  // read the file whole for its Authenticode digest, verify the signatures
    // The scan's stop flag (ScanOptions::stop), or null: once it is set, a
    // read of the whole file (the checksum, the digests) gives up between
    // its pieces, and the record says so.
    const volatile std::sig_atomic_t* stop = nullptr;
    const TrustAnchors* trust = nullptr;  // with verify_signature: build the signers' chains to these
    bool fuzzy_hashes = true;  // with PART_CONTENT: ssdeep and TLSH as well as the digests
};

// Decodes a file's header bytes into `record`, all but its path.
void scan_bytes(const FileBytes& bytes, ScanRecord* record);

// Reads the file's header window (reusing `window`'s buffers), decodes it
// into `record`, reads the load configuration for the hardening verdicts
// and, when asked, the whole file for its checksum.
void scan_file(const std::string& path, HeaderWindow* window, ScanRecord* record, ScanSettings settings = {});

// Decodes a header window that open_header_window or open_memory_window
// left open into `record`, all but its path, as scan_file does, and closes
// the window.
void scan_open_window(HeaderWindow* window, ScanRecord* record, ScanSettings settings = {});

// The same for a whole file held in memory, decoded from the bytes as they
// stand (not through a header window).
void scan_memory(ByteView file, ScanRecord* record, ScanSettings settings = {});

}  // namespace velmo
