/*
 * Compares two files, or two directory trees file by file, and writes what differs as text, JSON
 * lines or CSV. run_diff either compares the two paths as one pair or walks both trees in step
 * like a merge of two sorted lists; each pair is scanned into two records, compare_records turns
 * these into a list of differences, and write_pair appends them to a buffer that is written out in
 * pieces. Names to ignore are applied while differences are collected, so an ignored field affects
 * neither the output nor the exit status. diff_field_known and diff_field_names draw on the same
 * field tables as the comparison.
 */
#include "scan/diff.h"

#include <cerrno>
#include <cstring>

#include "image/fields.h"
#include "image/status.h"
#include "scan/checks.h"
#include "scan/inputs.h"
#include "scan/scan_platform.h"

namespace velmo {

namespace {

// Unpacks a section name held in a 64-bit number with its first character in the lowest byte:
// 0x747865742E gives ".text".
std::string name_text(std::uint64_t name) {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        const char c = static_cast<char>(name >> (8 * i));
        // A name of eight characters has no NUL, and then the loop's bound ends it.
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

// The match is exact, case included. A plain name covers the field wherever it occurs, so "Name"
// leaves out the name of every section, while "sections[2].Name" leaves out just that one.
bool is_ignored(const std::string& qualified, const char* plain, const std::vector<std::string>& ignored) {
    for (const std::string& name : ignored) {
        if (name == plain || name == qualified) return true;
    }
    return false;
}

// Collects differences in the order of the calls. It keeps a reference to the caller's list of
// ignored names, which must outlive it.
struct Comparer {
    const std::vector<std::string>& ignored;
    std::vector<FieldDifference> out;

    // `prefix` has to end in its dot, because the qualified name is simply prefix and name joined.
    // The `true` marks the values as numbers, which the JSON form writes without quotes.
    void number(const std::string& prefix, const char* name, std::uint64_t a, std::uint64_t b) {
        const std::string field = prefix + name;
        if (a != b && !is_ignored(field, name, ignored)) {
            out.push_back({field, std::to_string(a), std::to_string(b), true});
        }
    }
    // Unlike number(), this takes the qualified name ready made, and its values are quoted in
    // JSON.
    void text(const std::string& field, const char* plain, const std::string& a, const std::string& b) {
        if (a != b && !is_ignored(field, plain, ignored)) out.push_back({field, a, b, false});
    }
};

// The groups of fields as the comparison names them, with their tables.
struct FieldGroup {
    // Empty brackets stand for any index; diff_field_known brings "sections[12]" to this form
    // before it compares.
    const char* prefix;  // "file_header", "sections[]"
    const FieldInfo* fields;
    unsigned count;
};

const FieldGroup FIELD_GROUPS[] = {
    {"dos_header", DOS_HEADER_FIELDS, DOS_HEADER_FIELD_COUNT},
    {"file_header", FILE_HEADER_FIELDS, FILE_HEADER_FIELD_COUNT},
    {"optional_header", OPTIONAL_HEADER_FIELDS, OPTIONAL_HEADER_FIELD_COUNT},
    {"data_directories[]", DATA_DIRECTORY_FIELDS, DATA_DIRECTORY_FIELD_COUNT},
    {"sections[]", SECTION_HEADER_FIELDS, SECTION_HEADER_FIELD_COUNT},
};

// The fields outside the tables: the record's own and the layout.
const char* const OTHER_FIELDS[] = {"status", "reason", "layout"};

bool in_group(const FieldGroup& g, const std::string& field) {
    for (unsigned i = 0; i < g.count; ++i) {
        if (field == g.fields[i].name) return true;
    }
    return false;
}

}  // namespace

// Fixed names and check names are tried first, then the name is split at its last dot into group
// and field. "sections[12].Name" becomes group "sections[]" and field "Name", which is looked up
// in that group's table.
bool diff_field_known(const std::string& name) {
    for (const char* other : OTHER_FIELDS) {
        if (name == other) return true;
    }
    for (unsigned k = 0; k < CHECK_COUNT; ++k) {
        // Checks need a test of their own, in both spellings, as "hardening" is not one of
        // FIELD_GROUPS.
        if (name == check_name(k) || name == std::string("hardening.") + check_name(k)) return true;
    }
    // compare_records reports the layout under this qualified name, while OTHER_FIELDS holds only
    // the plain one.
    if (name == "optional_header.layout") return true;
    const std::size_t dot = name.rfind('.');
    const std::string field = dot == std::string::npos ? name : name.substr(dot + 1);
    // Without a dot the group stays empty, and the field is then looked for in every table.
    std::string group = dot == std::string::npos ? "" : name.substr(0, dot);
    // "sections[12]" is the group "sections[]".
    const std::size_t bracket = group.find('[');
    if (bracket != std::string::npos) {
        // Only digits, and at least one, may stand between the brackets, and the bracket that
        // closes them must end the group. "sections[]" fails the length test (8 + 2 >= 10);
        // "sections[1]" passes it. The index is not held to a range, since the files are not known
        // here.
        if (group.back() != ']' || bracket + 2 >= group.size() ||
            group.find_first_not_of("0123456789", bracket + 1) != group.size() - 1) {
            return false;
        }
        group = group.substr(0, bracket) + "[]";
    }
    for (const FieldGroup& g : FIELD_GROUPS) {
        // The whole prefix must agree, brackets included: "sections.Name" and
        // "file_header[3].Machine" are both refused.
        if ((group.empty() || group == g.prefix) && in_group(g, field)) return true;
    }
    return false;
}

std::string diff_field_names() {
    std::vector<std::string> names;
    const auto add = [&](const std::string& name) {
        // A name that occurs in several tables, such as Characteristics, is listed once, at its
        // first place.
        for (const std::string& n : names) {
            if (n == name) return;
        }
        names.push_back(name);
    };
    for (const char* other : OTHER_FIELDS) add(other);
    for (unsigned k = 0; k < CHECK_COUNT; ++k) add(check_name(k));
    for (const FieldGroup& g : FIELD_GROUPS) {
        for (unsigned i = 0; i < g.count; ++i) add(g.fields[i].name);
    }
    std::string text;
    for (const std::string& n : names) {
        if (!text.empty()) text += ", ";
        text += n;
    }
    return text;
}

// Differences come out in a fixed order: status, DOS header, file header, layout, optional header,
// data directories, hardening verdicts, sections. An empty result is what run_diff reports as
// "same".
std::vector<FieldDifference> compare_records(const ScanRecord& a, const ScanRecord& b,
                                             const std::vector<std::string>& ignored) {
    Comparer c{ignored, {}};
    const std::string status_a = a.status == STATUS_OK ? "ok" : status_name(a.status);
    const std::string status_b = b.status == STATUS_OK ? "ok" : status_name(b.status);
    c.text("status", "status", status_a, status_b);
    // Headers are compared only when both records are OK; otherwise the reason is the last thing
    // looked at.
    if (a.status != STATUS_OK || b.status != STATUS_OK) {
        c.text("reason", "reason", a.reason, b.reason);
        return c.out;
    }
    for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) {
        c.number("dos_header.", DOS_HEADER_FIELDS[i].name, a.dos_header[i], b.dos_header[i]);
    }
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        c.number("file_header.", FILE_HEADER_FIELDS[i].name, a.file_header[i], b.file_header[i]);
    }
    // Indexed by the record's layout, so 0 must be PE32 and 1 PE32+.
    const char* const layouts[] = {"PE32", "PE32+"};
    c.text("optional_header.layout", "layout", layouts[a.layout], layouts[b.layout]);
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        // A width of 0 marks a field that the layout lacks. It is passed over only when both
        // layouts lack it; a field of one layout, as BaseOfData of PE32, is still compared when
        // the other file is PE32+.
        if (OPTIONAL_HEADER_FIELDS[i].width[a.layout] == 0 && OPTIONAL_HEADER_FIELDS[i].width[b.layout] == 0) continue;
        c.number("optional_header.", OPTIONAL_HEADER_FIELDS[i].name, a.optional_header[i], b.optional_header[i]);
    }
    const std::size_t directories = a.data_directories.size() > b.data_directories.size() ? a.data_directories.size()
                                                                                          : b.data_directories.size();
    for (std::size_t d = 0; d < directories; ++d) {
        // The shorter table is filled up with zero entries. An entry at 0x2000 that only the
        // second file has shows as "0 -> 8192", and an extra entry of zeros shows no difference.
        const IMAGE_DATA_DIRECTORY x = d < a.data_directories.size() ? a.data_directories[d] : IMAGE_DATA_DIRECTORY{};
        const IMAGE_DATA_DIRECTORY y = d < b.data_directories.size() ? b.data_directories[d] : IMAGE_DATA_DIRECTORY{};
        const std::string prefix = "data_directories[" + std::to_string(d) + "].";
        c.number(prefix, DATA_DIRECTORY_FIELDS[DD_VirtualAddress].name, x.VirtualAddress, y.VirtualAddress);
        c.number(prefix, DATA_DIRECTORY_FIELDS[DD_Size].name, x.Size, y.Size);
    }
    // A change of a hardening verdict, with the reason of the new one.
    const char* const verdicts[] = {"false", "true", "n/a"};
    for (unsigned k = 0; k < CHECK_COUNT; ++k) {
        const CheckResult& x = a.checks[k];
        const CheckResult& y = b.checks[k];
        // This test cannot be left to text(): the second value carries the reason, so "true" and
        // "true: ..." would differ even where the verdict is the same.
        if (x.verdict != y.verdict) {
            c.text(std::string("hardening.") + check_name(k), check_name(k), verdicts[x.verdict],
                   std::string(verdicts[y.verdict]) + ": " + y.reason);
        }
    }
    const std::size_t sections = a.sections.size() > b.sections.size() ? a.sections.size() : b.sections.size();
    // Sections are paired by their place in the table, not by name. With 4 sections against 5, the
    // last round compares sections[4] with a header of zeros, so its Name goes from empty to the
    // new name.
    for (std::size_t s = 0; s < sections; ++s) {
        const IMAGE_SECTION_HEADER x = s < a.sections.size() ? a.sections[s] : IMAGE_SECTION_HEADER{};
        const IMAGE_SECTION_HEADER y = s < b.sections.size() ? b.sections[s] : IMAGE_SECTION_HEADER{};
        const std::string prefix = "sections[" + std::to_string(s) + "].";
        for (unsigned i = 0; i < SECTION_HEADER_FIELD_COUNT; ++i) {
            // The name is eight packed characters, so it is shown as text and not as a large
            // number.
            if (i == SH_Name) {
                c.text(prefix + "Name", "Name", name_text(x.Name), name_text(y.Name));
            } else {
                c.number(prefix, SECTION_HEADER_FIELDS[i].name, section_field(x, i), section_field(y, i));
            }
        }
    }
    return c.out;
}

namespace {

// One side of a comparison of two trees: its files one at a time, in the
// walk's order, each with its path below the root.
struct Side {
    Inputs inputs{};
    Input input{};
    std::string root;
    std::string top;       // the root and a separator
    std::string relative;  // the current file's path below the root
    bool has = false;      // `input` is a file of the tree; false at its end
};

// Only sets the walk up. next_file has to be called once before `has`, `input` or `relative` mean
// anything.
void start_side(Side* side, const std::string& root, bool follow_links) {
    side->inputs.options = InputOptions{follow_links, false};
    side->inputs.paths = {root};
    side->root = root;
    side->top = platform_join(root, "");
}

// The next file of the side. A root that holds no file at all gives a
// record of its own in a scan; here it is no file, and simply ends the side.
void next_file(Side* side) {
    // At the end of the walk `has` turns false while `relative` keeps its last value, so callers
    // must look at `has` first.
    while ((side->has = next_input(&side->inputs, &side->input))) {
        const std::string& path = side->input.path;
        if (!side->input.scan && path == side->root) continue;
        // With the root "old" and top "old/", the path "old/bin/x.dll" gives "bin/x.dll", the key
        // by which the two trees are matched. A path that does not begin with top is kept whole.
        if (path.compare(0, side->top.size(), side->top) == 0) {
            side->relative.assign(path, side->top.size(), std::string::npos);
        } else {
            side->relative = path;
        }
        return;
    }
}

bool separator(unsigned char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Paths below a root in the walk's order: name by name, each name's bytes
// in order, so that a directory's files come just where its name does
// (its separator comes before every byte a name can hold).
int walk_order(const std::string& x, const std::string& y) {
    // A plain comparison of bytes would put "a.txt" before "a/b", as '.' is 46 and '/' is 47. Here
    // the separator counts as 0 and '.' as 47, so "a/b" comes first, as in the walk.
    const std::size_t n = x.size() < y.size() ? x.size() : y.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up sort after ASCII where char is signed.
        const unsigned char a = static_cast<unsigned char>(x[i]);
        const unsigned char b = static_cast<unsigned char>(y[i]);
        if (a == b) continue;
        const int ka = separator(a) ? 0 : a + 1;
        const int kb = separator(b) ? 0 : b + 1;
        // Different bytes can have equal keys: on Windows '/' and '\\' are both 0, and the
        // comparison goes on past them.
        if (ka != kb) return ka < kb ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

// The quotes come with the string, so callers add none.
void json_text(const std::string& s, std::string* out) {
    bool valid = true;
    append_json_string(utf8_path(s, &valid), out);
}

void csv_text(const std::string& s, std::string* out) { append_csv_field(s, out); }

// One pair's outcome in the chosen form.
void write_pair(OutputForm form, const std::string& a, const std::string& b, const char* state,
                const std::vector<FieldDifference>& diffs, std::string* out) {
    switch (form) {
        case FORM_TEXT:
            // Only the text form leaves out equal pairs; JSONL and CSV give them a record too.
            if (std::strcmp(state, "same") == 0) return;
            if (std::strcmp(state, "only_in_a") == 0) {
                *out += "only in the first: " + a + "\n";
                return;
            }
            if (std::strcmp(state, "only_in_b") == 0) {
                *out += "only in the second: " + b + "\n";
                return;
            }
            *out += a + " <> " + b + "\n";
            for (const FieldDifference& d : diffs) {
                // Holds the indent and the field name padded to 36 columns; snprintf cuts a name
                // of more than 90 characters. The values are appended outside the buffer, so their
                // length has no limit here.
                char line[96];
                std::snprintf(line, sizeof line, "    %-36s ", d.field.c_str());
                *out += line + d.a + " -> " + d.b + "\n";
            }
            return;
        case FORM_JSONL: {
            *out += "{\"a\":";
            // An empty path means that this side has no such file, which JSON shows as null.
            if (a.empty()) *out += "null"; else json_text(a, out);
            *out += ",\"b\":";
            if (b.empty()) *out += "null"; else json_text(b, out);
            *out += ",\"state\":\"";
            *out += state;
            *out += "\",\"differences\":[";
            for (std::size_t i = 0; i < diffs.size(); ++i) {
                if (i > 0) out->push_back(',');
                *out += "{\"field\":\"" + diffs[i].field + "\",\"a\":";
                if (diffs[i].numeric) *out += diffs[i].a; else json_text(diffs[i].a, out);
                *out += ",\"b\":";
                if (diffs[i].numeric) *out += diffs[i].b; else json_text(diffs[i].b, out);
                out->push_back('}');
            }
            *out += "]}\n";
            return;
        }
        case FORM_CSV:
            // A pair without differences, equal or on one side only, still gets one row, with the
            // last three of the six columns empty.
            if (diffs.empty()) {
                csv_text(a, out);
                out->push_back(',');
                csv_text(b, out);
                *out += std::string(",") + state + ",,,\r\n";
            }
            // Otherwise there is one row per difference, each repeating both paths and the state
            // so that it can be read alone.
            for (const FieldDifference& d : diffs) {
                csv_text(a, out);
                out->push_back(',');
                csv_text(b, out);
                *out += std::string(",") + state + "," + d.field + ",";
                csv_text(d.a, out);
                out->push_back(',');
                csv_text(d.b, out);
                *out += "\r\n";
            }
            return;
    }
}

}  // namespace

int run_diff(const DiffOptions& options, std::FILE* out, std::FILE* err) {
    // Whatever is not a directory is treated as a file, so a path that does not exist takes the
    // single-pair branch when the other is a file.
    const bool a_tree = platform_entry_info(options.a, true).kind == ENTRY_DIRECTORY;
    const bool b_tree = platform_entry_info(options.b, true).kind == ENTRY_DIRECTORY;
    if (a_tree != b_tree) {
        std::fprintf(err, "velmo-scan: --diff compares two files or two directories, not a file and a directory\n");
        return 2;
    }
    // The output goes out as it is made, in pieces of whole pairs, so that
    // what a comparison holds does not grow with the trees.
    constexpr std::size_t PIECE = 1 << 18;
    std::string text;
    bool written = true;
    const auto write_out = [&] {
        // `written` stands last so that the write is tried even after an earlier one failed, yet
        // once false it stays false. The buffer is emptied either way, which keeps its size
        // bounded.
        written = (text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size()) && written;
        text.clear();
    };
    if (options.form == FORM_CSV) text = "a,b,state,field,a_value,b_value\r\n";
    bool differ = false;
    // One window and two records serve all pairs. The differences hold strings of their own, so
    // nothing of a pair is needed once the next is scanned.
    HeaderWindow window{};
    ScanRecord ra{}, rb{};
    const auto pair = [&](const std::string& a, const std::string& b) {
        // An empty path stands for the missing side. Such a file counts as a difference without
        // being opened, whatever names are ignored.
        if (a.empty() || b.empty()) {
            differ = true;
            write_pair(options.form, a, b, a.empty() ? "only_in_b" : "only_in_a", {}, &text);
        } else {
            scan_file(a, &window, &ra);
            scan_file(b, &window, &rb);
            const std::vector<FieldDifference> diffs = compare_records(ra, rb, options.ignored);
            differ = differ || !diffs.empty();
            write_pair(options.form, a, b, diffs.empty() ? "same" : "different", diffs, &text);
        }
        // Tested after a whole pair, so a piece can exceed PIECE by what the last pair added.
        if (text.size() >= PIECE) write_out();
    };
    if (!a_tree) {
        pair(options.a, options.b);
    } else {
        // Both trees walked at once, in the same order, and matched as they go.
        Side x, y;
        start_side(&x, options.a, options.follow_links);
        start_side(&y, options.b, options.follow_links);
        next_file(&x);
        next_file(&y);
        while (x.has || y.has) {
            // The smaller path is the one the other tree lacks, and a side that has ended makes
            // every file left on the other one-sided. With a, c against b, c the rounds give a in
            // the first only, b in the second only, then c as a pair. This holds only while both
            // walks deliver files in walk_order's order.
            const int order = !y.has ? -1 : !x.has ? 1 : walk_order(x.relative, y.relative);
            if (order < 0) {
                // The pair must be handled before next_file, which replaces the input whose path
                // it uses.
                pair(x.input.path, "");
                next_file(&x);
            } else if (order > 0) {
                pair("", y.input.path);
                next_file(&y);
            } else {
                pair(x.input.path, y.input.path);
                next_file(&x);
                next_file(&y);
            }
        }
    }
    write_out();
    // fflush is called even when a write has failed, and it brings out errors that the stream's
    // buffering had held back. A failed output gives 2, whether or not differences were found.
    if (std::fflush(out) != 0 || !written) {
        std::fprintf(err, "velmo-scan: cannot write the output: %s\n", std::strerror(errno));
        return 2;
    }
    return differ ? 1 : 0;
}

}  // namespace velmo
