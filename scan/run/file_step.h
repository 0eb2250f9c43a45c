#pragma once

// One input's step of a scan: its record in the output form, and what the
// exit status and standard error must know of it.

#include <cstddef>
#include <string>

#include "image/read/header_window.h"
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
};

// What a scanning thread keeps from one file to the next, so that it fills
// memory it already has. Each thread owns its own.
struct ScanBuffers {
    HeaderWindow window;
    ScanRecord record;
    JsonBuffer json;
    ImphashTexts imphash_texts;  // scan_inputs_together's imphash texts, until their MD5s are taken
};

// Scans one input: its record goes at the end of `out`, and `result` says
// what came of it.
void scan_one_input(const Input& input, const ScanOptions& options, ScanBuffers* buffers, std::string* out,
                    FileResult* result);

// The most inputs whose imphashes scan_inputs_together makes at once.
inline constexpr std::size_t MAX_HASHED_TOGETHER = 64;

// Memory for a record's text that nearly any record fits: the texts of
// records written together are given it once, so that only the pages
// written are touched (memory grown step by step touches each step's anew).
inline constexpr std::size_t RECORD_TEXT_RESERVE = 16384;

// The most text of records scan_inputs_together writes at once: records of a huge
// section table (tens of megabytes each) are not held together.
inline constexpr std::size_t MAX_TEXT_TOGETHER = MAX_HASHED_TOGETHER * RECORD_TEXT_RESERVE;

// Scans inputs from inputs[0] on as scan_one_input scans each, their records
// one after another at the end of `out`, results[i] for inputs[i], and says
// how many it scanned: all `count`, or fewer once their records reach
// MAX_TEXT_TOGETHER bytes (never none). The records' imphashes are made
// once the records are written, their MD5s taken side by side
// (md5_hex_many), and their digits written into the records' text.
std::size_t scan_inputs_together(const Input* inputs, std::size_t count, const ScanOptions& options,
                                 ScanBuffers* buffers, std::string* out, FileResult* results);

}  // namespace velmo
