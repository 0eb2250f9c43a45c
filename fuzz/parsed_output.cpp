/*
 * Checks text that has been written as JSON lines, a SARIF log or CSV by reading it back with
 * nlohmann::json and libcsv, then testing the parsed values. The functions named for a problem
 * return it as a sentence, the first one found, and an empty string when there is none. JSON input
 * goes through one strict parse before its members are looked at; a SARIF log's rules and bases
 * are gathered before its results, which refer to them. CSV is read into the caller's rows, which
 * a separate pass can then test for UTF-8.
 */
#include "fuzz/parsed_output.h"

#include <csv.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmo_fuzz {

namespace {

using nlohmann::json;

// The text parsed as one JSON value, or a discarded value when it is not
// one; a key given twice in one object (which RFC 8259 leaves to the
// reader, and readers take differently) is refused too.
json parsed(std::string_view text, std::string* why) {
    // A stack with one set of keys for each object still open, so the same key in nested objects
    // is no repeat: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    const json::parser_callback_t note = [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.back().insert(value.get<std::string>()).second) {
            repeated = true;
        }
        // Returning true keeps the value; false would drop it from the parsed result.
        return true;
    };
    // The last argument turns exceptions off, so bad text comes back as a discarded value.
    json value = json::parse(text.begin(), text.end(), note, false);
    if (value.is_discarded()) {
        // Once more, for where and why it fails.
        try {
            const json again = json::parse(text.begin(), text.end());
            static_cast<void>(again);
        } catch (const json::parse_error& e) {
            // Starts up to 100 bytes before the error, so that the 200 bytes quoted show both
            // sides of it: an error at byte 350 quotes from offset 250.
            const std::size_t at = e.byte > 100 ? e.byte - 100 : 0;
            *why = std::string(e.what()) + ", near: " + std::string(text.substr(at, 200));
        }
        if (why->empty()) *why = "not JSON: " + std::string(text.substr(0, 300));
    } else if (repeated) {
        *why = "a key given twice in one object: " + std::string(text.substr(0, 300));
        // A repeated key leaves a value that parsed well, so it is replaced here to give callers
        // the same discarded value as a syntax error does.
        value = json(json::value_t::discarded);
    }
    return value;
}

// The order of the tests matters: operator[] on a const json needs an object that holds the key. A
// true result also tells callers that the value is an object, which their later value() calls rely
// on, as these throw on other types.
bool is_string(const json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string();
}

// RFC 3986's characters of a URI reference: unreserved, reserved, and '%'
// before two hexadecimal digits.
bool uri_reference(const std::string& uri) {
    // '%' is left out because the loop handles it on its own.
    constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%') {
            // Both digits must lie inside the text: in "%4" i + 2 is 2, the size, so it is
            // refused, while "%41" passes and the loop steps over its digits.
            if (i + 2 >= uri.size() || !hex(uri[i + 1]) || !hex(uri[i + 2])) return false;
            i += 2;
        } else if (allowed.find(uri[i]) == std::string_view::npos) {
            return false;
        }
    }
    return !uri.empty();
}

// Tests one result against its run: the rule it names must be in `rules`, and a base that a
// location names must be a key of `bases`.
std::string result_problem(const json& result, const std::set<std::string>& rules, const json& bases) {
    if (!is_string(result, "ruleId") || rules.count(result["ruleId"].get<std::string>()) == 0) {
        return "a result whose ruleId is no rule of the run";
    }
    if (!is_string(result, "level")) return "a result without a level";
    if (!result.contains("message") || !is_string(result["message"], "text")) return "a result without a message";
    const json& locations = result.value("locations", json());
    if (!locations.is_array() || locations.empty()) return "a result without locations";
    for (const json& location : locations) {
        const json physical = location.is_object() ? location.value("physicalLocation", json()) : json();
        const json artifact = physical.is_object() ? physical.value("artifactLocation", json()) : json();
        if (!is_string(artifact, "uri") || !uri_reference(artifact["uri"].get<std::string>())) {
            return "a location whose artifact has no uri that is a URI reference";
        }
        if (artifact.contains("uriBaseId") &&
            (!artifact["uriBaseId"].is_string() || !bases.contains(artifact["uriBaseId"].get<std::string>()))) {
            return "a location based on a base that the run does not define";
        }
        // A region may be absent, which reads as null here. The parser stores whole numbers
        // without a sign as unsigned, so -1 and 1.5 fail the type test and 0 fails the range test.
        const json region = physical.value("region", json());
        if (!region.is_null() && (!region.is_object() || !region.value("startLine", json()).is_number_unsigned() ||
                                  region["startLine"].get<std::uint64_t>() < 1)) {
            return "a region whose startLine is not a line number";
        }
    }
    return "";
}

}  // namespace

// Takes one sequence per turn, its lead byte giving the length. C0, C1 and F5 to FF never lead.
// The narrowed second byte refuses overlong forms (E0 80 80), surrogates (ED A0 80) and code
// points above U+10FFFF (F4 90 80 80). Empty text is valid.
bool valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;  // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length is compared first, so that a sequence cut off by the end of the text is
        // refused before its missing bytes are read.
        if (n - i < length || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// Each line must be one JSON object ended by a newline, so a blank line is a problem, while empty
// text is zero lines. `*lines` is set only on success and may be null: "{}\n{}\n" gives 2.
std::string json_lines_problem(const std::string& text, std::size_t* lines) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return "a JSON line that does not end in a newline";
        std::string why;
        const json value = parsed(std::string_view(text).substr(at, end - at), &why);
        if (!why.empty()) return why;
        if (!value.is_object()) return "a JSON line that is not an object";
        ++count;
        at = end + 1;
    }
    if (lines != nullptr) *lines = count;
    return "";
}

// One-way comparison: each member of `some` must be in `whole` with an equal value, and `whole`
// may hold more. {"a":1} against {"a":1,"b":2} passes; the other way round "b" is reported.
std::string json_members_problem(const std::string& some, const std::string& whole) {
    std::string why;
    const json a = parsed(some, &why);
    const json b = parsed(whole, &why);
    if (!why.empty()) return why;
    if (!a.is_object() || !b.is_object()) return "a JSON line that is not an object";
    for (const auto& [key, value] : a.items()) {
        if (!b.contains(key)) return "\"" + key + "\" is not in the record of all parts";
        if (b[key] != value) {
            return "\"" + key + "\" is " + value.dump().substr(0, 300) + ", in the record of all parts " +
                   b[key].dump().substr(0, 300);
        }
    }
    return "";
}

// Passing the largest std::size_t, static_cast<std::size_t>(-1), as `results` leaves the number of
// results unchecked.
std::string sarif_log_problem(const std::string& log, std::size_t results) {
    if (log.empty() || log.back() != '\n') return "a SARIF log that does not end in a newline";
    std::string why;
    const json root = parsed(std::string_view(log).substr(0, log.size() - 1), &why);
    if (!why.empty()) return why;
    if (!is_string(root, "$schema") || root.value("version", json()) != "2.1.0") {
        return "a SARIF log without $schema and version 2.1.0";
    }
    const json& runs = root.value("runs", json());
    if (!runs.is_array() || runs.size() != 1) return "a SARIF log whose runs are not one run";
    const json& run = runs[0];
    const json driver = run.is_object() && run.contains("tool") && run["tool"].is_object()
                            ? run["tool"].value("driver", json())
                            : json();
    // A named driver also proves that `run` is an object, since `driver` is null otherwise; the
    // value() calls on both below depend on it.
    if (!is_string(driver, "name") || driver["name"].get<std::string>().empty()) {
        return "a run whose tool.driver has no name";
    }
    std::set<std::string> rules;
    const json& rule_list = driver.value("rules", json::array());
    if (!rule_list.is_array()) return "a driver whose rules are not an array";
    for (const json& rule : rule_list) {
        // insert() fails on an id already seen, so two rules cannot share one.
        if (!is_string(rule, "id") || !rules.insert(rule["id"].get<std::string>()).second) {
            return "a rule without an id of its own";
        }
    }
    // Without this member the bases are an empty object, and a result that names a uriBaseId is
    // then refused.
    const json bases = run.value("originalUriBaseIds", json::object());
    if (!bases.is_object()) return "originalUriBaseIds is not an object";
    for (const auto& [name, base] : bases.items()) {
        if (!is_string(base, "uri") || !uri_reference(base["uri"].get<std::string>())) {
            return "the base " + name + " has no uri that is a URI reference";
        }
    }
    const json& result_list = run.value("results", json());
    if (!result_list.is_array()) return "a run without results";
    if (results != static_cast<std::size_t>(-1) && result_list.size() != results) {
        return "a run with " + std::to_string(result_list.size()) + " results, not " + std::to_string(results);
    }
    for (const json& result : result_list) {
        why = result_problem(result, rules, bases);
        if (!why.empty()) return why;
    }
    return "";
}

namespace {

// State that libcsv hands back to both callbacks through their `data` pointer: fields collect in
// `row` until the row ends, then move to the caller's `rows`.
struct CsvReading {
    CsvRows* rows;
    std::vector<std::string> row;
    bool row_not_crlf = false;
};

// Called once per field. The size counts as 0 when the text pointer is null, which gives an empty
// field.
void on_field(void* text, std::size_t size, void* data) {
    auto* reading = static_cast<CsvReading*>(data);
    reading->row.emplace_back(static_cast<const char*>(text), text != nullptr ? size : 0);
}

void on_row(int terminator, void* data) {
    auto* reading = static_cast<CsvReading*>(data);
    // libcsv reports the character that ended the row (-1 at the end of
    // the text) and takes the LF after a CR as part of that end.
    if (terminator != '\r') reading->row_not_crlf = true;
    reading->rows->push_back(std::move(reading->row));
    // A moved-from vector has no promised contents, so it is emptied before the next row's fields
    // arrive.
    reading->row.clear();
}

// Every byte is a field's own: libcsv would otherwise take spaces and tabs
// at a field's ends for padding.
int no_space(unsigned char) { return 0; }

}  // namespace

// Fills `rows`, dropping what they held; empty text is valid and has none. After a failure in the
// parser they may hold the rows read before it.
std::string csv_problem(const std::string& text, CsvRows* rows) {
    rows->clear();
    if (text.empty()) return "";
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return "CSV that does not end in CRLF";
    // Outside quotes a CR and an LF come only as a pair: libcsv would take
    // a lone one, or a blank row, for a row's end too.
    bool quoted = false;
    // A doubled quote inside a quoted field flips `quoted` twice and so leaves it as it was.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (quoted) continue;
        // The first test refuses a CR without an LF after it and an LF without a CR before it. The
        // second also refuses a blank row, at the start or later: in "a\r\n\r\nb\r\n" the LF at 4
        // has another LF at 2.
        if ((text[i] == '\r') != (i + 1 < text.size() && text[i + 1] == '\n') ||
            (text[i] == '\n' && (i == 0 || text[i - 1] != '\r' || i == 1 || text[i - 2] == '\n'))) {
            return "a CR or LF outside quotes that is not one row's end: " + text.substr(0, 300);
        }
    }
    csv_parser parser{};
    // Strict mode makes misplaced quotes an error, and the second flag makes csv_fini fail on a
    // quoted field left open, as in "\"a\r\n", which passes the checks above.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) return "libcsv cannot start";
    csv_set_space_func(&parser, no_space);
    CsvReading reading{rows, {}};
    std::string why;
    // csv_parse returns the number of bytes it took, and fewer than given means it stopped at an
    // error; csv_fini is then not called.
    if (csv_parse(&parser, text.data(), text.size(), on_field, on_row, &reading) != text.size() ||
        csv_fini(&parser, on_field, on_row, &reading) != 0) {
        why = std::string("not RFC 4180 CSV (") + csv_strerror(csv_error(&parser)) + "): " + text.substr(0, 300);
    } else if (reading.row_not_crlf) {
        why = "a CSV row that does not end in CRLF";
    }
    // Comes after the error text has been copied into `why`, as that is read from the parser.
    csv_free(&parser);
    return why;
}

// Fields in the columns named by `byte_columns` may hold any bytes. A field beyond the header has
// no name to be exempted by, so it must be UTF-8 and is reported by its index; rows and fields
// count from 0.
std::string csv_utf8_problem(const CsvRows& rows, const std::vector<std::string>& header,
                             const std::vector<std::string>& byte_columns) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t f = 0; f < rows[r].size(); ++f) {
            const bool bytes = f < header.size() && std::find(byte_columns.begin(), byte_columns.end(),
                                                                   header[f]) != byte_columns.end();
            if (!bytes && !valid_utf8(rows[r][f])) {
                return "the field " + (f < header.size() ? header[f] : std::to_string(f)) + " of row " +
                       std::to_string(r) + " is not UTF-8: " + rows[r][f].substr(0, 300);
            }
        }
    }
    return "";
}

}  // namespace velmo_fuzz
