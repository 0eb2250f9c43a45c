#pragma once

// The output forms of a record: text for people, JSON lines and CSV for
// programs (form_text.cpp, form_json.cpp, form_csv.cpp, from the pieces of
// form_parts.h). Each is a loop over the field lists of image/format/field_layouts.h, so a
// field added there shows in every form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scan/forms/names.h"
#include "scan/record/record.h"

namespace velmo {

// FORM_SARIF writes no record of its own: the SARIF log of the gate, at the end.
// FORM_CYCLONEDX neither: the scan's CycloneDX SBOM, at the end (form_cyclonedx.h).
enum OutputForm : unsigned char { FORM_TEXT, FORM_JSONL, FORM_CSV, FORM_SARIF, FORM_CYCLONEDX };

// The version of the records' layout, which every JSON record carries
// (schema_version) and the schema states: 1 was the headers and the
// verdicts alone, 2 added the debug directory and the parts beyond the
// headers, 3 the verdicts of the hardening rules (image_base_above_4gb to
// isolation) and strict cfg, 4 the signatures verified (each signer's
// verdict, signature_intact, signature_trusted) and the load
// configuration's two sizes, 5 the lists (each import, export, bound
// import, TLS callback and resource, the version resource's string
// tables), the entry point, the sections' long names, the content digests,
// the anomalies, the Go build information, cargo-auditable's list, the .NET
// identity, the file's size in every record of a file that could be opened
// and the keys named by one rule.
inline constexpr unsigned SCHEMA_VERSION = 6;

// Appends one record's text block (nothing for a record without headers:
// those go to standard error as a line of their own).
void append_text(const ScanRecord& record, std::string* out);

// What writing JSON records keeps from one record to the next, for a thread
// that writes many: the buffer a record is written in, made once for nearly
// any record (images of up to about a hundred sections) and grown only for
// a larger one, and the flag fields' arrays written last (the sections of
// an image, and the images of one build, share a handful of values, while
// naming the bits of one walks a table of some thirty). Each writing thread
// has its own, made and ended by its owner: the run time's own per-thread
// objects were once ended, at a thread's exit, after their memory had been
// given back (mingw-w64), and freed what lay there.
struct JsonFlagsWritten {
    bool used = false;
    FlagKind kind{};
    std::uint32_t value = 0;
    std::string json;
};

constexpr unsigned JSON_FLAG_SLOT_BITS = 6;

struct JsonBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    // How often a record did not fit the buffer made for it from its
    // estimate and was moved into a larger one (the estimate's shortfalls).
    std::uint64_t times_grown = 0;
    // In the slot that the top JSON_FLAG_SLOT_BITS of a hash of kind and value pick.
    std::array<JsonFlagsWritten, std::size_t{1} << JSON_FLAG_SLOT_BITS> flags;
};

// Appends one JSON object and "\n", written in `buffer`.
void append_jsonl(const ScanRecord& record, JsonBuffer* buffer, std::string* out);

// The same in a buffer of its own, for a record or two.
void append_jsonl(const ScanRecord& record, std::string* out);
// The tables that CSV writes: a row per image, or a row per section, per
// data directory entry, per imported function, per export, per resource
// data entry or per anomaly of each image, with the image's path, for joins.
enum CsvTable : unsigned char { CSV_IMAGES, CSV_SECTIONS, CSV_DATA_DIRECTORIES, CSV_IMPORTS, CSV_EXPORTS, CSV_RESOURCES,
                                 CSV_ANOMALIES };

// "images", "sections", "data_directories", "imports", "exports",
// "resources", "anomalies"; false for another name.
bool csv_table_by_name(const std::string& name, CsvTable* table);
// Their names, in that order, joined by ", " (for a message).
std::string csv_table_list();

// A table's header row, and one record's rows (one in the images table,
// none for a record without headers in the others); each row ends in CRLF
// (RFC 4180). A cell holds one type in every row of its column: a number
// in decimal, true or false, or text; an empty cell is a value that does
// not apply (a verdict on an image it cannot judge, a field the layout
// lacks, every field of a record without headers).
// The images table's columns are those of the record parts in `parts`
// (RecordPart); a record's row has the cells of its own.
void append_csv_header(CsvTable table, unsigned parts, std::string* out);
void append_csv_rows(const ScanRecord& record, CsvTable table, std::string* out);

// One CSV field, quoted as RFC 4180 says when it needs to be.
void append_csv_field(const std::string& text, std::string* out);

// The record part that a table's rows are made from (0 for the images
// table, whose columns follow the parts asked for).
unsigned csv_table_part(CsvTable table);

// The rows of the imports and exports tables (form_csv_lists.cpp).
void append_import_rows(const ScanRecord& record, std::string* out);
void append_export_rows(const ScanRecord& record, std::string* out);
void append_import_header(std::string* out);
void append_export_header(std::string* out);

// The anomalies (form_csv_anomalies.cpp): the images table's cell of their
// codes (with the comma before it), and the anomalies table's rows.
void append_anomaly_codes_cell(const ScanRecord& record, std::string* out);
void append_anomaly_rows(const ScanRecord& record, std::string* out);
void append_anomaly_header(std::string* out);

// A JSON string of `text` (which must be valid UTF-8), escaped.
void append_json_string(const std::string& text, std::string* out);

// A path as valid UTF-8: unchanged when it is, else with U+FFFD for each
// byte that is not part of a valid sequence. Sets `*valid`.
std::string utf8_path(const std::string& path, bool* valid);

// A path as the text form and the messages on standard error show it: as
// it is, unless it holds a control character (a newline could forge a line
// of its own, an escape sequence could take over a terminal); then quoted
// as GNU tools quote such names, in the shell's form that gives the bytes
// back: 'new'$'\n''line.exe'.
void append_name_for_people(const std::string& path, std::string* out);

}  // namespace velmo
