#include "scan/diff.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "image/fields.h"
#include "image/status.h"
#include "scan/inputs.h"
#include "scan/scan_platform.h"

namespace velmo {

namespace {

std::string name_text(std::uint64_t name) {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        const char c = static_cast<char>(name >> (8 * i));
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

bool is_ignored(const std::string& qualified, const char* plain, const std::vector<std::string>& ignored) {
    for (const std::string& name : ignored) {
        if (name == plain || name == qualified) return true;
    }
    return false;
}

struct Comparer {
    const std::vector<std::string>& ignored;
    std::vector<FieldDifference> out;

    void number(const std::string& prefix, const char* name, std::uint64_t a, std::uint64_t b) {
        const std::string field = prefix + name;
        if (a != b && !is_ignored(field, name, ignored)) {
            out.push_back({field, std::to_string(a), std::to_string(b), true});
        }
    }
    void text(const std::string& field, const char* plain, const std::string& a, const std::string& b) {
        if (a != b && !is_ignored(field, plain, ignored)) out.push_back({field, a, b, false});
    }
};

}  // namespace

std::vector<FieldDifference> compare_records(const ScanRecord& a, const ScanRecord& b,
                                             const std::vector<std::string>& ignored) {
    Comparer c{ignored, {}};
    const std::string status_a = a.status == STATUS_OK ? "ok" : status_name(a.status);
    const std::string status_b = b.status == STATUS_OK ? "ok" : status_name(b.status);
    c.text("status", "status", status_a, status_b);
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
    const char* const layouts[] = {"PE32", "PE32+"};
    c.text("optional_header.layout", "layout", layouts[a.layout], layouts[b.layout]);
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        if (OPTIONAL_HEADER_FIELDS[i].width[a.layout] == 0 && OPTIONAL_HEADER_FIELDS[i].width[b.layout] == 0) continue;
        c.number("optional_header.", OPTIONAL_HEADER_FIELDS[i].name, a.optional_header[i], b.optional_header[i]);
    }
    const std::size_t directories = a.data_directories.size() > b.data_directories.size() ? a.data_directories.size()
                                                                                          : b.data_directories.size();
    for (std::size_t d = 0; d < directories; ++d) {
        const IMAGE_DATA_DIRECTORY x = d < a.data_directories.size() ? a.data_directories[d] : IMAGE_DATA_DIRECTORY{};
        const IMAGE_DATA_DIRECTORY y = d < b.data_directories.size() ? b.data_directories[d] : IMAGE_DATA_DIRECTORY{};
        const std::string prefix = "data_directories[" + std::to_string(d) + "].";
        c.number(prefix, DATA_DIRECTORY_FIELDS[DD_VirtualAddress].name, x.VirtualAddress, y.VirtualAddress);
        c.number(prefix, DATA_DIRECTORY_FIELDS[DD_Size].name, x.Size, y.Size);
    }
    const std::size_t sections = a.sections.size() > b.sections.size() ? a.sections.size() : b.sections.size();
    for (std::size_t s = 0; s < sections; ++s) {
        const IMAGE_SECTION_HEADER x = s < a.sections.size() ? a.sections[s] : IMAGE_SECTION_HEADER{};
        const IMAGE_SECTION_HEADER y = s < b.sections.size() ? b.sections[s] : IMAGE_SECTION_HEADER{};
        const std::string prefix = "sections[" + std::to_string(s) + "].";
        for (unsigned i = 0; i < SECTION_HEADER_FIELD_COUNT; ++i) {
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

// The files of one side: a file alone (relative path ""), or every file of
// a tree by its path below the root.
std::map<std::string, std::string> files_of(const std::string& root, bool follow_links, bool* is_tree) {
    std::map<std::string, std::string> files;
    *is_tree = platform_entry_info(root, true).kind == ENTRY_DIRECTORY;
    if (!*is_tree) {
        files.emplace("", root);
        return files;
    }
    Inputs inputs{};
    inputs.options = InputOptions{follow_links, false};
    inputs.paths = {root};
    Input input{};
    const std::string top = platform_join(root, "");
    while (next_input(&inputs, &input)) {
        const std::string relative = input.path.compare(0, top.size(), top) == 0 ? input.path.substr(top.size())
                                                                                : input.path;
        files.emplace(relative, input.path);
    }
    return files;
}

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
                char line[96];
                std::snprintf(line, sizeof line, "    %-36s ", d.field.c_str());
                *out += line + d.a + " -> " + d.b + "\n";
            }
            return;
        case FORM_JSONL: {
            *out += "{\"a\":";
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
            if (diffs.empty()) {
                csv_text(a, out);
                out->push_back(',');
                csv_text(b, out);
                *out += std::string(",") + state + ",,,\r\n";
            }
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
    bool a_tree = false, b_tree = false;
    const std::map<std::string, std::string> side_a = files_of(options.a, options.follow_links, &a_tree);
    const std::map<std::string, std::string> side_b = files_of(options.b, options.follow_links, &b_tree);
    if (a_tree != b_tree) {
        std::fprintf(err, "velmo-scan: --diff compares two files or two directories, not a file and a directory\n");
        return 2;
    }
    std::string text;
    if (options.form == FORM_CSV) text = "a,b,state,field,a_value,b_value\r\n";
    bool differ = false;
    HeaderWindow window{};
    ScanRecord ra{}, rb{};
    const auto pair = [&](const std::string& a, const std::string& b) {
        if (a.empty() || b.empty()) {
            differ = true;
            write_pair(options.form, a, b, a.empty() ? "only_in_b" : "only_in_a", {}, &text);
            return;
        }
        scan_file(a, &window, &ra);
        scan_file(b, &window, &rb);
        const std::vector<FieldDifference> diffs = compare_records(ra, rb, options.ignored);
        differ = differ || !diffs.empty();
        write_pair(options.form, a, b, diffs.empty() ? "same" : "different", diffs, &text);
    };
    if (!a_tree) {
        pair(options.a, options.b);
    } else {
        auto x = side_a.begin();
        auto y = side_b.begin();
        while (x != side_a.end() || y != side_b.end()) {
            if (y == side_b.end() || (x != side_a.end() && x->first < y->first)) {
                pair(x->second, "");
                ++x;
            } else if (x == side_a.end() || y->first < x->first) {
                pair("", y->second);
                ++y;
            } else {
                pair(x->second, y->second);
                ++x;
                ++y;
            }
        }
    }
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fflush(out) != 0 || !written) {
        std::fprintf(err, "velmo-scan: cannot write the output: %s\n", std::strerror(errno));
        return 2;
    }
    return differ ? 1 : 0;
}

}  // namespace velmo
