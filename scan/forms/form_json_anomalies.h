#pragma once

// JSON lines: the anomalies part (form_json_anomalies.cpp), for form_json.cpp.

#include <cstddef>

#include "scan/forms/json_cursor.h"

namespace velmo::forms {

// "anomalies": the codes the image shows, in the table's order, each with
// its text and where it was seen; and how many bytes that takes at most.
void json_anomalies(const ScanRecord& r, bool* first, Cursor* c);
std::size_t json_anomalies_size_estimate(const ScanRecord& r);

}  // namespace velmo::forms
