#pragma once

// Writes a scan's results in input order: records to standard output,
// failures and failed checks to standard error between them, the progress
// line kept out of their way.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/run/file_step.h"
#include "scan/run/progress.h"
#include "scan/run/record_sink.h"
#include "scan/run/scan_platform.h"

namespace velmo {

struct OrderedWriter {
    std::FILE* out;
    std::FILE* err;  // null: no error lines
    RecordSink sink;  // when its `take` is set, the records go there, not to `out`
    Progress* progress;
    bool written = true;  // every write so far went through; once one fails, the scan stops
    int write_error = 0;  // the errno of the write to `out` that failed
    bool any_failed = false;
    bool any_requirement_failed = false;
    std::uint64_t done = 0;      // inputs done (records written, and files skipped)
    // For the summary: images reported (that pass --require), files skipped
    // (--images-only), the failures by status (indexed by -status), and the
    // images that fail a check of --require.
    std::uint64_t images = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed_by_status[16] = {};
    std::uint64_t failed_requirements = 0;
    std::uint64_t taken = 0;     // inputs that give a record, taken so far
    bool all_taken = false;      // no more inputs will be taken
    // For the progress line: the inputs, known from the start when they are
    // names only (0 when not), and the walk, whose directory it shows.
    std::uint64_t expected = 0;
    const Inputs* inputs = nullptr;
    bool walked = false;  // a directory was walked: `expected` no longer holds
    const InputCount* counted = nullptr;  // the inputs counted ahead of a walk, or null
    std::vector<TextPiece> queued;  // texts to write, kept by their owners until flush_queued()
    // Whole records copied by write_text, written once there are enough of
    // them (or at once, on a terminal), and always whole: a system call
    // never ends inside a record, so that scans appending to one file, or
    // one stopped by a signal, leave whole lines.
    std::string pending;
    bool interactive = false;  // `out` is a terminal
    std::string sarif_results;  // the results' SARIF, in input order
    std::vector<SbomEntry> sbom_entries;  // with FORM_CYCLONEDX, in input order
};

// Whether the scan takes no more inputs: it was asked to stop, or a write
// of its records failed (nothing more would be written).
inline bool taking_ends(const ScanOptions& options, const OrderedWriter& w) { return stopped(options) || !w.written; }

// Writes the whole records `text` (`size` bytes), after everything queued:
// now, or with the next records.
void write_text(OrderedWriter* w, const char* text, std::size_t size);

// Writes the pending and queued texts, in as few system calls as the
// platform allows.
void flush_queued(OrderedWriter* w);

// Writes `text` (`size` bytes of whole records), which the caller keeps
// until this returns, now and after everything pending and queued.
void write_kept(OrderedWriter* w, const char* text, std::size_t size);

// Counts one result for the summary and the progress line, and writes its
// line on standard error (after everything queued): all of emit_result but
// the record, which the caller writes.
void count_result(OrderedWriter* w, const FileResult& result);

// One result, whose record is `text` (its out_size bytes). With `keep`,
// `text` stays as it is until flush_queued and is not copied (records kept
// one after the other go as one piece); else it is written now.
void emit_result(OrderedWriter* w, const FileResult& result, const char* text, bool keep);

// The summary line: "velmo-scan: 12 files, 9 images, 2 skipped, 1 failed
// (ERR_OPEN_FAILED 1)\n"; each file counted once, an image that fails
// --require among the failed ("(--require 1)").
std::string summary_line(const OrderedWriter& w);

// Redraws the progress line when it is due.
void show_progress(OrderedWriter* w);

}  // namespace velmo
