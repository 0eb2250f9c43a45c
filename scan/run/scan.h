#pragma once

// A whole scan: every input's record, in input order, in one output form.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/forms/formats.h"
#include "scan/inputs/inputs.h"
#include "scan/record/record.h"
#include "scan/run/record_sink.h"

namespace velmo {

// Exit statuses of velmo-scan.
enum : int {
    SCAN_ALL_REPORTED = 0,  // every input gave its headers
    SCAN_SOME_FAILED = 1,   // at least one gave none (the others are reported)
    SCAN_USAGE_ERROR = 2,   // a bad command line, or output that could not be written
    SCAN_REQUIREMENT_FAILED = 3,  // an image fails a check of --require (this wins over 1)
};

struct ScanOptions {
    OutputForm form = FORM_TEXT;
    CsvTable csv_table = CSV_IMAGES;  // with FORM_CSV: the table written
    InputOptions inputs = {false, false};
    std::vector<std::string> paths;
    std::string files_from;  // "" for none, "-" for standard input
    unsigned jobs = 1;       // files read and decoded at once; 1: on this thread alone; 0: default_jobs(), learnt
                             // only when a scan needs its workers
    bool progress = false;   // the progress display on `err`
    bool checksum = false;   // read whole files for the PE checksum
    bool verify_signature = false;  // read signed files whole for their Authenticode digest, verify the signatures
    bool fuzzy_hashes = true;       // with the content part: ssdeep and TLSH as well as the digests
    const TrustAnchors* trust = nullptr;  // --trust: with verify_signature, build the signers' chains to these
    std::vector<unsigned> required;  // checks (Check values) every image must pass
    bool images_only = false;  // files met in a walk that are not PE files, and links not followed, are counted, not recorded
    bool summary = false;      // a line of counts on `err` at the end
    unsigned parts = PARTS_DEFAULT;  // the RecordParts of each record (--fields)
    // The SARIF log of the checks of `required` that images fail: written to
    // `out` with FORM_SARIF, or (as well as the records) to this file.
    std::string sarif_file;
    std::string root;     // the directory the scan runs in: SARIF's artifacts are named relative to it
    std::string version;  // the program's, for the SARIF log and the SBOM
    // With FORM_CYCLONEDX: the SBOM's time (ISO 8601 UTC) and serial number
    // ("urn:uuid:..."; empty: a name-based UUID of the document), and the
    // name of what was scanned.
    std::string sbom_time;
    std::string sbom_serial;
    std::string sbom_subject;
    // The program's own flag, which its signal handler sets to the number
    // of a signal that asks the scan to stop: no more inputs are taken, the
    // records of those taken are written whole, and run_scan returns
    // 128 + that number. Null: the scan is never stopped.
    const volatile std::sig_atomic_t* stop = nullptr;
    // Where the records go instead of `out`, when `take` is set: whole
    // records, in input order, some at a time. False from it is a failed
    // write.
    RecordSink sink;
};

// Whether the scan writes the SARIF log, as its output or to a file.
inline bool sarif_asked(const ScanOptions& options) {
    return options.form == FORM_SARIF || !options.sarif_file.empty();
}

// Whether the scan is asked to stop (ScanOptions::stop).
inline bool stopped(const ScanOptions& options) { return options.stop != nullptr && *options.stop != 0; }

// The number of processors this process may run on, the default for --jobs.
unsigned default_jobs();

// Runs the scan, writing records to `out` (or the sink) and the text form's
// error lines to `err` (none when it is null). Returns an exit status above.
int run_scan(const ScanOptions& options, std::FILE* out, std::FILE* err);

}  // namespace velmo
