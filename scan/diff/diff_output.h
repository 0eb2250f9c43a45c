#pragma once

// How the comparison of two builds writes one pair of files: its lines in
// the text form, JSON lines or CSV.

#include <string>
#include <vector>

#include "scan/diff/diff.h"
#include "scan/forms/formats.h"

namespace velmo {

// A text (a path's bytes, as records show them) as a JSON string.
void json_text(const std::string& s, std::string* out);

// One pair's outcome in the chosen form: `state` says whether it differs,
// is the same, or is a file on one side only; `diffs` its differences.
void write_pair(OutputForm form, const std::string& a, const std::string& b, const char* state,
                const std::vector<FieldDifference>& diffs, std::string* out);

}  // namespace velmo
