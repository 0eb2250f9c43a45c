#pragma once

// The output forms of a record: text for people, JSON lines and CSV for
// programs. Each is a loop over the field lists of image/fields.h, so a
// field added there shows in every form.

#include <string>

#include "scan/record.h"

namespace velmo {

enum OutputForm : unsigned char { FORM_TEXT, FORM_JSONL, FORM_CSV };

// Appends one record's text block (nothing for a record without headers:
// those go to standard error as a line of their own).
void append_text(const ScanRecord& record, std::string* out);

// Appends one JSON object and "\n".
void append_jsonl(const ScanRecord& record, std::string* out);

// The CSV header row, and one record's row; both end in CRLF (RFC 4180).
void append_csv_header(std::string* out);
void append_csv_row(const ScanRecord& record, std::string* out);

// One CSV field, quoted as RFC 4180 says when it needs to be.
void append_csv_field(const std::string& text, std::string* out);

// A JSON string of `text` (which must be valid UTF-8), escaped.
void append_json_string(const std::string& text, std::string* out);

// A path as valid UTF-8: unchanged when it is, else with U+FFFD for each
// byte that is not part of a valid sequence. Sets `*valid`.
std::string utf8_path(const std::string& path, bool* valid);

}  // namespace velmo
