// CSV: the anomalies, as a column of the images table (their codes) and
// as a table of their own, a row per anomaly with its image's path, so
// that "which files have entry_point_outside_sections" is one grep.

#include "image/format/status.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/formats.h"

namespace velmo {

using namespace forms;

void append_anomaly_codes_cell(const ScanRecord& r, std::string* out) {
    out->push_back(',');
    if (r.status != STATUS_OK) return;
    // The codes are lower_snake: they never need quoting, and hold no '|'.
    bool first = true;
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        if (!r.anomalies.results[a].found) continue;
        if (!first) out->push_back('|');
        first = false;
        out->append(anomaly_info(a).code);
    }
}

void append_anomaly_header(std::string* out) { out->append("path,code,text,detail\r\n"); }

// A record without headers keeps what its buffer held before: no rows.
void append_anomaly_rows(const ScanRecord& r, std::string* out) {
    if (r.status != STATUS_OK || (r.parts & PART_ANOMALIES) == 0) return;
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyFound& found = r.anomalies.results[a];
        if (!found.found) continue;
        const AnomalyInfo& info = anomaly_info(a);
        append_csv_field(r.path, out);
        out->push_back(',');
        out->append(info.code);
        out->push_back(',');
        append_csv_field(info.text, out);
        out->push_back(',');
        append_csv_field(found.detail, out);
        out->append("\r\n");
    }
}

}  // namespace velmo
