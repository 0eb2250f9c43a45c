#pragma once

// --jobs: the scan's worker threads, the bounded window of files in flight,
// and their results handed to the ordered writer as soon as the oldest are
// done.

#include "scan/inputs/inputs.h"
#include "scan/run/ordered_writer.h"
#include "scan/run/scan.h"

namespace velmo {

// Scans every input on `options.jobs` workers and writes the results in
// input order through `writer`. The calling thread takes the inputs (the
// walk, the list) and writes; a name of --files-from that turns out to be a
// directory has its walk scanned by the same workers, in its place. `own`
// are the calling thread's buffers, for what it scans itself.
void scan_in_parallel(Inputs* inputs, const ScanOptions& options, ScanBuffers* own, OrderedWriter* writer);

}  // namespace velmo
