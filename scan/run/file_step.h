#pragma once

// One input's step of a scan: its record in the output form, and what the
// exit status and standard error must know of it.

#include <cstddef>
#include <string>

#include "image/read/header_window.h"
#include "scan/forms/form_cyclonedx.h"
#include "scan/forms/formats.h"
#include "scan/inputs/inputs.h"
#include "scan/record/record.h"
#include "scan/run/scan.h"

namespace velmo {

struct FileResult {
    bool failed;              // no headers: the exit status says so
    bool requirement_failed;  // an image that fails a check of --require
    bool directory;           // a listed name that is a directory: its walk goes in its place
    bool skipped;             // not a PE file, met in a walk with --images-only: counted, no record
    int status;               // the record's status (or the skipped file's), for the summary
    // Out of memory even for the record that says so (the records before it
    // in a batch's `out` leave no room): the pool's writer makes it, with
    // memory of its own.
    bool record_left_to_writer;
    std::size_t out_size;     // its record's bytes, for standard output
    std::string err_line;     // for standard error (the text form's failures, the checks failed)
    std::string sarif;        // its SARIF results, each after a comma (append_sarif_results)
    SbomEntry sbom;           // with FORM_CYCLONEDX: its share of the SBOM
};

// What a scanning thread keeps from one file to the next, so that it fills
// memory it already has. Each thread owns its own.
struct ScanBuffers {
    HeaderWindow window;
    ScanRecord record;
    JsonBuffer json;
};

// Scans one input: its record goes at the end of `out`, and `result` says
// what came of it.
void scan_one_input(const Input& input, const ScanOptions& options, ScanBuffers* buffers, std::string* out,
                    FileResult* result);

// Memory for a record's text that nearly any record fits: the texts of
// records written together are given it once, so that only the pages
// written are touched (memory grown step by step touches each step's anew).
inline constexpr std::size_t RECORD_TEXT_RESERVE = 16384;

}  // namespace velmo
