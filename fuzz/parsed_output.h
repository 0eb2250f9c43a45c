#pragma once

// What real parsers make of the text the output forms write: nlohmann's
// JSON parser for JSON lines and SARIF logs, libcsv (strict RFC 4180) for
// CSV. The fuzz targets check every line, log and row they produce here:
// a writer's own idea of what it wrote is not evidence that it is valid.
// Each function returns an empty string when the text is what it should
// be, else what is wrong with it.

#include <cstddef>
#include <string>
#include <vector>

namespace velmo_fuzz {

// Whether `text` is valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool valid_utf8(const std::string& text);

// `text` is lines that each end in "\n" and each hold one JSON object (as
// JSON lines are); `lines` (when not null) gets how many.
std::string json_lines_problem(const std::string& text, std::size_t* lines = nullptr);

// Every member of the object on the JSON line `some` is a member of the
// object on `whole`, with the same value: a record of some parts holds the
// values that the record of all gives them.
std::string json_members_problem(const std::string& some, const std::string& whole);

// `log` is one SARIF 2.1.0 log and "\n": version, $schema, one run whose
// tool.driver names itself and lists rules with ids, and `results` results,
// each with a ruleId among the rules, a level, a message's text, and a
// location whose artifact's uri is a URI reference (RFC 3986 characters
// only) based, when it says so, on a base that the run defines. `results`
// may be -1: any number of them.
std::string sarif_log_problem(const std::string& log, std::size_t results);

// `text` is RFC 4180 CSV (strict: quotes only around whole fields, doubled
// inside them), each row ended by CRLF; `rows` gets its fields, row by row.
using CsvRows = std::vector<std::vector<std::string>>;
std::string csv_problem(const std::string& text, CsvRows* rows);

// Every field of `rows` is valid UTF-8 but those of the columns that
// `header` names in `byte_columns` (a path, and what is made of its
// bytes, which are the file name's own).
std::string csv_utf8_problem(const CsvRows& rows, const std::vector<std::string>& header,
                             const std::vector<std::string>& byte_columns);

}  // namespace velmo_fuzz
