// CSV: a header row and one row per record, RFC 4180 quoting, CRLF line ends.

#include <cstdio>
#include <string_view>

#include "image/status.h"
#include "scan/form_parts.h"
#include "scan/formats.h"

namespace velmo {

using namespace forms;

namespace {

// The comma goes before each cell but the first, so a row never ends in one. A cell with a comma,
// quote, CR or LF is wrapped in quotes and its own quotes are doubled: a,"b" becomes "a,""b""".
void csv_cell(std::string_view s, bool first, std::string* out) {
    if (!first) out->push_back(',');
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out->append(s);
        return;
    }
    out->push_back('"');
    for (const char c : s) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

// A decoded form's cell, empty when `shown` is false. Its text is made of
// the format's names, '|' and digits, which never need quoting.
void csv_decoded(bool shown, const Decoded& d, std::string* out) {
    out->push_back(',');
    if (shown) append_decoded(d, out);
}

}  // namespace

// Passing true for `first` leaves out the comma, so the caller writes its own separators.
void append_csv_field(const std::string& s, std::string* out) { csv_cell(s, true, out); }

// The columns here must keep the order and number of the cells in append_csv_row; a column added
// to one alone shifts all that follow it.
void append_csv_header(std::string* out) {
    bool first = true;
    for (const char* column : {"path", "status", "reason", "file_size"}) {
        csv_cell(column, first, out);
        first = false;
    }
    for (const FieldInfo& f : DOS_HEADER_FIELDS) csv_cell(f.name, false, out);
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        csv_cell(FILE_HEADER_FIELDS[i].name, false, out);
        // The value 0 serves only to learn whether field i has a decoded form, which then gets a
        // column of its own after the number. This relies on `key` being null or not by the field,
        // whatever its value.
        const Decoded d = file_header_form(i, 0);
        if (d.key != nullptr) csv_cell(d.key->name, false, out);
    }
    csv_cell("layout", false, out);
    csv_cell("magic_matches_layout", false, out);
    // An empty record stands in for a real one, since the header is written without any; only the
    // keys of its decoded forms are used.
    ScanRecord none{};
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        csv_cell(OPTIONAL_HEADER_FIELDS[i].name, false, out);
        const Decoded d = optional_header_form(none, i);
        if (d.key != nullptr) csv_cell(d.key->name, false, out);
    }
    csv_cell("data_directories", false, out);
    csv_cell("sections", false, out);
    csv_cell("zero_filled", false, out);
    for (unsigned k = 0; k < CHECK_COUNT; ++k) csv_cell(check_name(k), false, out);
    for (const char* column : {"checksum_stored", "checksum_computed", "checksum_verdict"}) csv_cell(column, false, out);
    out->append("\r\n");
}

namespace {

// A number's cell (never quoted), or an empty one when `shown` is false.
void csv_number(bool shown, std::uint64_t v, std::string* out) {
    out->push_back(',');
    if (shown) append_decimal(v, out);
}

}  // namespace

// A record whose status is not STATUS_OK fills only path, status and reason. Its other cells are
// still written, but empty, so every row has the same number of columns.
void append_csv_row(const ScanRecord& r, std::string* out) {
    const bool ok = r.status == STATUS_OK;
    csv_cell(r.path, true, out);
    csv_cell(ok ? "ok" : status_name(r.status), false, out);
    csv_cell(ok ? "" : r.reason, false, out);
    csv_number(ok, r.file_size, out);
    for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) csv_number(ok, r.dos_header[i], out);
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        csv_number(ok, r.file_header[i], out);
        const Decoded d = file_header_form(i, r.file_header[i]);
        if (d.key != nullptr) csv_decoded(ok, d, out);
    }
    csv_cell(ok ? LAYOUT_NAMES[r.layout] : "", false, out);
    csv_cell(ok ? (r.magic_matches_layout ? "true" : "false") : "", false, out);
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        // A field that the record's layout lacks gets an empty cell, which keeps it apart from a
        // field whose value is 0.
        csv_number(ok && in_layout(r, i), r.optional_header[i], out);
        const Decoded d = optional_header_form(r, i);
        if (d.key != nullptr) csv_decoded(ok, d, out);
    }
    // For the directories and sections the row holds only how many there are, not their contents.
    csv_number(ok, r.data_directories.size(), out);
    csv_number(ok, r.sections.size(), out);
    csv_cell(ok ? joined(r.zero_filled) : "", false, out);
    for (unsigned k = 0; k < CHECK_COUNT; ++k) csv_cell(ok ? verdict_text(r.checks[k].verdict) : "", false, out);
    // The three checksum cells are filled together or left empty together, so a sum that was not
    // computed does not show as 0.
    const bool sum = ok && r.has_checksum;
    csv_number(sum, r.checksum_stored, out);
    csv_number(sum, r.checksum_computed, out);
    csv_cell(sum ? checksum_verdict(r) : "", false, out);
    out->append("\r\n");
}

}  // namespace velmo
