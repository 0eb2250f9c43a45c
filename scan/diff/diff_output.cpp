/*
 * Turns the outcome of one compared pair into output, appended to a string the caller owns.
 * write_pair picks the form: text gets a heading line and one indented line per difference, while
 * JSON lines and CSV go through jsonl_line or csv_line. Those two take the same arguments and
 * write the same nine values in the same order, so a change to one belongs in the other too.
 * Nothing is remembered between calls.
 */
#include "scan/diff/diff_output.h"

#include "image/format/text.h"
#include "scan/forms/form_parts.h"

namespace velmo {

using namespace forms;

// Appends the quotes along with the text, so callers add none. The bytes go through utf8_path
// first, because a path need not be UTF-8 while JSON text must be; whether it was is not passed
// on.
void json_text(const std::string& s, std::string* out) {
    bool valid = true;
    append_json_string(utf8_path(s, &valid), out);
}

namespace {

void csv_text(const std::string& s, std::string* out) { append_csv_field(s, out); }

void json_list(const std::vector<std::string>& names, std::string* out) {
    out->push_back('[');
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out->push_back(',');
        json_text(names[i], out);
    }
    out->push_back(']');
}

// " (+A -B)": the flag names that came and went.
std::string flag_changes(const FieldDifference& d) {
    if (d.added.empty() && d.removed.empty()) return "";
    std::string text = " (";
    for (const std::string& name : d.added) {
        // While only " (" is there the size is 2, so the first name gets no space, whichever list
        // it comes from: X added and Y removed give " (+X -Y)".
        if (text.size() > 2) text.push_back(' ');
        text.push_back('+');
        text.append(name);
    }
    for (const std::string& name : d.removed) {
        if (text.size() > 2) text.push_back(' ');
        text.push_back('-');
        text.append(name);
    }
    text.push_back(')');
    return text;
}

// A JSON value as a CSV cell: strings without their quotes, null empty.
std::string csv_value(const std::string& json, const std::string& shown) {
    if (json == "null") return "";
    // A number keeps its JSON form, 352 and not the shown "0x160". A string takes the shown text,
    // so that no JSON escapes end up in the cell.
    return !json.empty() && json[0] == '"' ? shown : json;
}

// One JSON object per difference (one for a pair that does not differ or
// a file on one side only, with a null field): every object has the same
// keys, with values of one type each but a_value and b_value, which are
// the field's own.
void jsonl_line(const std::string& a, const std::string& b, const char* state, const FieldDifference* d,
                std::string* out) {
    *out += "{\"a\":";
    // An empty path means that this side has no file.
    if (a.empty()) *out += "null"; else json_text(a, out);
    *out += ",\"b\":";
    if (b.empty()) *out += "null"; else json_text(b, out);
    *out += ",\"state\":\"";
    *out += state;
    *out += "\",\"field\":";
    if (d == nullptr) {
        *out += "null,\"a_value\":null,\"b_value\":null,\"added\":[],\"removed\":[],\"reason\":null}\n";
        return;
    }
    // The field name is escaped here, but a_json and b_json are pasted in as they stand and must
    // already be valid JSON.
    json_text(d->field, out);
    *out += ",\"a_value\":" + d->a_json + ",\"b_value\":" + d->b_json + ",\"added\":";
    json_list(d->added, out);
    *out += ",\"removed\":";
    json_list(d->removed, out);
    *out += ",\"reason\":";
    if (d->reason.empty()) *out += "null"; else json_text(d->reason, out);
    *out += "}\n";
}

void csv_line(const std::string& a, const std::string& b, const char* state, const FieldDifference* d,
              std::string* out) {
    csv_text(a, out);
    out->push_back(',');
    csv_text(b, out);
    *out += std::string(",") + state + ",";
    // The comma after the state is already written, so these five complete the eight that separate
    // nine cells, the last six of them empty.
    if (d == nullptr) {
        *out += ",,,,,\r\n";
        return;
    }
    csv_text(d->field, out);
    out->push_back(',');
    csv_text(csv_value(d->a_json, d->a), out);
    out->push_back(',');
    csv_text(csv_value(d->b_json, d->b), out);
    out->push_back(',');
    csv_text(joined(d->added), out);
    out->push_back(',');
    csv_text(joined(d->removed), out);
    out->push_back(',');
    csv_text(d->reason, out);
    *out += "\r\n";
}

}  // namespace

// One pair's outcome in the chosen form.
void write_pair(OutputForm form, const std::string& a, const std::string& b, const char* state,
                const std::vector<FieldDifference>& diffs, std::string* out) {
    switch (form) {
        case FORM_SARIF:
        case FORM_CYCLONEDX: return;  // refused with --diff
        case FORM_TEXT:
            // An unchanged pair leaves no trace in the text form, though it still gets its line in
            // JSON lines and CSV.
            if (std::strcmp(state, "same") == 0) return;
            // Paths as people read them: a newline in one forges no line.
            if (std::strcmp(state, "only_in_a") == 0) {
                *out += "only in the first: ";
                append_name_for_people(a, out);
                *out += "\n";
                return;
            }
            if (std::strcmp(state, "only_in_b") == 0) {
                *out += "only in the second: ";
                append_name_for_people(b, out);
                *out += "\n";
                return;
            }
            append_name_for_people(a, out);
            *out += " <> ";
            append_name_for_people(b, out);
            *out += "\n";
            for (const FieldDifference& d : diffs) {
                out->append("    ");
                out->append(d.field);
                // Pads the name to 40 characters so that the values line up: "status" gets 34
                // spaces. The test also keeps the unsigned subtraction from wrapping round for a
                // longer name, which is followed by the single space below.
                if (d.field.size() < 40) out->append(40 - d.field.size(), ' ');
                out->push_back(' ');
                out->append(d.a);
                out->append(" -> ");
                out->append(d.b);
                out->append(flag_changes(d));
                if (!d.reason.empty()) {
                    out->append(": ");
                    out->append(d.reason);
                }
                out->push_back('\n');
            }
            return;
        case FORM_JSONL:
        case FORM_CSV: {
            const auto line = form == FORM_JSONL ? jsonl_line : csv_line;
            // Without differences the loop below writes nothing, so this call gives the pair its
            // one line, with the state alone to tell what happened.
            if (diffs.empty()) line(a, b, state, nullptr, out);
            for (const FieldDifference& d : diffs) line(a, b, state, &d, out);
            return;
        }
    }
}

}  // namespace velmo
