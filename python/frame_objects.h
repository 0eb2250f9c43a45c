#pragma once

// velmo.frame's columns: a scan whose JSON lines go into a FrameBuilder on
// the scan's own thread, without the interpreter's lock, and the columns
// handed to Python as NumPy arrays at the end.

#include <pybind11/pybind11.h>

#include "scan/scan_api.h"

namespace velmo_python {

// Registers _velmo.frame_columns(paths, jobs, fields, checksum,
// verify_signature, follow, images_only, list, columns, prefixes): a list of
// (name, kind, values, missing_or_texts) for each column, in the order the
// records first name them.
void add_frame_functions(pybind11::module_& m);

}  // namespace velmo_python
