// JSON lines: the anomalies the image shows, from the table of
// scan/checks/anomalies.h.

#include "scan/forms/form_json_anomalies.h"

#include <cstring>

namespace velmo::forms {

// Writes the anomalies found in a record as one JSON array, [] when there are none, and works out
// the room for it; both functions walk the same table and skip the same entries, so a member added
// to one must be counted in the other.
void json_anomalies(const ScanRecord& r, bool* first, Cursor* c) {
    if (!*first) c->put(',');
    *first = false;
    c->lit("\"anomalies\":[");
    bool any = false;
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyFound& found = r.anomalies.results[a];
        if (!found.found) continue;
        const AnomalyInfo& info = anomaly_info(a);
        if (any) c->put(',');
        any = true;
        c->lit("{\"code\":\"");
        c->put(info.code);
        c->lit("\",\"text\":");
        json_string(info.text, std::strlen(info.text), c);
        c->lit(",\"detail\":");
        json_string(found.detail, c);
        c->put('}');
    }
    c->put(']');
}

std::size_t json_anomalies_size_estimate(const ScanRecord& r) {
    std::size_t size = 32;
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyFound& found = r.anomalies.results[a];
        if (!found.found) continue;
        const AnomalyInfo& info = anomaly_info(a);
        size += 64 + std::strlen(info.code) + 2 * std::strlen(info.text) + 6 * found.detail.size();
    }
    return size;
}

}  // namespace velmo::forms
