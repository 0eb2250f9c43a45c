#include "image/format/text.h"
#include "scan/diff/diff.h"
#include "scan/diff/diff_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/format/field_layouts.h"
#include "image/format/status.h"
#include "scan/checks/checks.h"
#include "scan/forms/form_parts.h"
#include "scan/inputs/inputs.h"
#include "scan/run/scan_platform.h"

namespace velmo {

namespace {

using namespace forms;

bool is_ignored(const std::string& qualified, const char* plain, const std::vector<std::string>& ignored) {
    for (const std::string& name : ignored) {
        if (name == plain || name == qualified) return true;
    }
    return false;
}

std::string json_of(const std::string& s) {
    std::string text;
    json_text(s, &text);
    return text;
}

std::vector<std::string> flag_list(const Decoded& d) {
    std::vector<std::string> names;
    for_each_flag(d, [&](const char* name, std::size_t n) { names.emplace_back(name, n); });
    return names;
}

// The names of `x` that `y` lacks.
std::vector<std::string> missing_from(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    std::vector<std::string> names;
    for (const std::string& name : x) {
        bool found = false;
        for (const std::string& other : y) found = found || other == name;
        if (!found) names.push_back(name);
    }
    return names;
}

// A header field's value as the text form shows it: in hexadecimal or
// decimal, and with its name or date where it has one ("0x14c (I386)").
std::string shown_value(const char* plain, std::uint64_t v, const Decoded& d) {
    std::string text;
    if (shown_in_decimal(plain)) {
        append_decimal(v, &text);
    } else {
        append_hex(v, &text);
    }
    if (d.key != nullptr && d.kind != Decoded::FLAGS) {
        const std::size_t before = text.size();
        text += " (";
        append_decoded(d, &text);
        if (text.size() == before + 2) text += "unknown";
        text += ")";
    }
    return text;
}

struct Comparer {
    const std::vector<std::string>& ignored;
    std::vector<FieldDifference> out;

    bool wanted(const std::string& field, const char* plain) const { return !is_ignored(field, plain, ignored); }

    void number(const std::string& prefix, const char* name, std::uint64_t a, std::uint64_t b,
                const Decoded& da = no_form(), const Decoded& db = no_form()) {
        if (a == b) return;
        const std::string field = prefix + name;
        if (!wanted(field, name)) return;
        FieldDifference d{field, shown_value(name, a, da), shown_value(name, b, db), {}, {}, {}, {}, {}};
        append_decimal(a, &d.a_json);
        append_decimal(b, &d.b_json);
        if (da.key != nullptr && da.kind == Decoded::FLAGS) {
            const std::vector<std::string> x = flag_list(da), y = flag_list(db);
            d.added = missing_from(y, x);
            d.removed = missing_from(x, y);
        }
        out.push_back(std::move(d));
    }
    void text(const std::string& field, const char* plain, const std::string& a, const std::string& b) {
        if (a != b && wanted(field, plain)) out.push_back({field, a, b, json_of(a), json_of(b), {}, {}, {}});
    }
};

// What the files hold beyond their headers, wherever both were opened:
// their sizes, and a digest of their bytes where the scan read them whole
// (the content part's SHA-256; else the PE checksum that --checksum
// computes, a sum that tells two files apart more often than not but
// cannot show them equal).
void compare_contents(const ScanRecord& a, const ScanRecord& b, Comparer* c) {
    if (a.has_file_size && b.has_file_size && a.file_size != b.file_size && c->wanted("file_size", "file_size")) {
        FieldDifference d{"file_size", {}, {}, {}, {}, {}, {}, {}};
        append_decimal(a.file_size, &d.a);
        append_decimal(b.file_size, &d.b);
        d.a_json = d.a;
        d.b_json = d.b;
        c->out.push_back(std::move(d));
    }
    if (a.content.computed && b.content.computed) {
        c->text("content.sha256", "content.sha256", a.content.sha256, b.content.sha256);
    } else if (a.has_checksum && b.has_checksum) {
        c->number("", "checksum.computed", a.checksum_computed, b.checksum_computed);
    }
}

std::string verdict_json(Verdict v) { return v == VERDICT_NOT_APPLICABLE ? "null" : verdict_text(v); }

// A section's label: "sections[.text]", and for the second and later of
// one Name "sections[.data#2]". It shows the Name's bytes up to the last
// that is not NUL, so that names alike up to a NUL (a loader reads no
// further, but the bytes after it are the file's) get labels of their own;
// control characters (NUL among them), '\\' and '#' as \xNN, so that no
// name reads as another's or as a count, or breaks a line of the text form;
// the other bytes as the characters of their numbers, as records show names.
std::string section_label(std::uint64_t name, unsigned occurrence) {
    int used = 8;  // the bytes up to the last that is not NUL
    while (used > 0 && static_cast<unsigned char>(name >> (8 * (used - 1))) == 0) --used;
    std::string label = "sections[";
    for (int i = 0; i < used; ++i) {
        const unsigned char c = static_cast<unsigned char>(name >> (8 * i));
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == '\\' || c == '#') {
            char escaped[] = {'\\', 'x', 0, 0};
            put_hex_byte(c, false, escaped + 2);
            label.append(escaped, sizeof escaped);
        } else if (c < 0x80) {
            label.push_back(static_cast<char>(c));
        } else {
            label.push_back(static_cast<char>(0xC0 | (c >> 6)));
            label.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    if (occurrence > 1) {
        label.push_back('#');
        label.append(std::to_string(occurrence));
    }
    label.push_back(']');
    return label;
}

// The sections' indices ordered by Name, and among equal Names by their
// order in the table: the k-th section of a Name is then the k-th of its run.
std::vector<std::size_t> by_name(const std::vector<IMAGE_SECTION_HEADER>& sections) {
    std::vector<std::size_t> order(sections.size());
    for (std::size_t s = 0; s < order.size(); ++s) order[s] = s;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return sections[x].Name != sections[y].Name ? sections[x].Name < sections[y].Name : x < y;
    });
    return order;
}

// Of each section, which of its Name it is: 1 for the first.
std::vector<unsigned> occurrences(const std::vector<IMAGE_SECTION_HEADER>& sections,
                                  const std::vector<std::size_t>& order) {
    std::vector<unsigned> of(sections.size(), 1);
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (sections[order[k]].Name == sections[order[k - 1]].Name) of[order[k]] = of[order[k - 1]] + 1;
    }
    return of;
}

// Sections are paired by their whole Name and, among equal Names, by their
// order: each found in the other table's index by a binary search.
void compare_sections(const std::vector<IMAGE_SECTION_HEADER>& a, const std::vector<IMAGE_SECTION_HEADER>& b,
                      Comparer* c) {
    const std::vector<std::size_t> order_a = by_name(a), order_b = by_name(b);
    const std::vector<unsigned> nth_a = occurrences(a, order_a), nth_b = occurrences(b, order_b);
    std::vector<bool> b_matched(b.size(), false);
    const auto presence = [&](const std::string& label, bool in_a) {
        if (!c->wanted(label, "")) return;
        c->out.push_back({label, in_a ? "present" : "absent", in_a ? "absent" : "present", in_a ? "true" : "false",
                          in_a ? "false" : "true", {}, {}, {}});
    };
    for (std::size_t s = 0; s < a.size(); ++s) {
        const std::string label = section_label(a[s].Name, nth_a[s]);
        const auto first = std::lower_bound(order_b.begin(), order_b.end(), a[s].Name,
                                            [&](std::size_t t, std::uint64_t name) { return b[t].Name < name; });
        const std::size_t k = static_cast<std::size_t>(first - order_b.begin()) + (nth_a[s] - 1);
        if (k >= order_b.size() || b[order_b[k]].Name != a[s].Name) {
            presence(label, true);
            continue;
        }
        const std::size_t t = order_b[k];
        b_matched[t] = true;
        const std::string prefix = label + ".";
        // Name is what matched them.
        for (unsigned i = 1; i < SECTION_HEADER_FIELD_COUNT; ++i) {
            const std::uint64_t x = section_field(a[s], i), y = section_field(b[t], i);
            if (x == y) continue;
            c->number(prefix, SECTION_HEADER_FIELDS[i].name, x, y, section_form(i, x), section_form(i, y));
        }
    }
    for (std::size_t t = 0; t < b.size(); ++t) {
        if (!b_matched[t]) presence(section_label(b[t].Name, nth_b[t]), false);
    }
}

// The groups of fields as the comparison names them, with their tables.
struct FieldGroup {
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
const char* const OTHER_FIELDS[] = {"status", "reason", "layout", "file_size", "checksum.computed", "content.sha256"};

bool in_group(const FieldGroup& g, const std::string& field) {
    for (unsigned i = 0; i < g.count; ++i) {
        if (field == g.fields[i].name) return true;
    }
    return false;
}

}  // namespace

bool diff_field_known(const std::string& name) {
    for (const char* other : OTHER_FIELDS) {
        if (name == other) return true;
    }
    for (unsigned k = 0; k < CHECK_COUNT; ++k) {
        if (name == check_name(k) || name == std::string("hardening.") + check_name(k)) return true;
    }
    if (name == "optional_header.layout") return true;
    const std::size_t dot = name.rfind('.');
    const std::string field = dot == std::string::npos ? name : name.substr(dot + 1);
    std::string group = dot == std::string::npos ? "" : name.substr(0, dot);
    // A section is named by its name, "sections[.text]" (also on its own,
    // for its presence), a data directory by its index, "data_directories[5]".
    if (name.compare(0, 9, "sections[") == 0 && name.back() == ']') return true;
    const std::size_t bracket = group.find('[');
    if (bracket != std::string::npos) {
        if (group.back() != ']') return false;
        if (group.compare(0, bracket, "sections") != 0 &&
            (bracket + 2 >= group.size() ||
             group.find_first_not_of("0123456789", bracket + 1) != group.size() - 1)) {
            return false;
        }
        group = group.substr(0, bracket) + "[]";
    }
    for (const FieldGroup& g : FIELD_GROUPS) {
        if ((group.empty() || group == g.prefix) && in_group(g, field)) return true;
    }
    return false;
}

std::string diff_field_names() {
    std::vector<std::string> names;
    const auto add = [&](const std::string& name) {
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

std::vector<FieldDifference> compare_records(const ScanRecord& a, const ScanRecord& b,
                                             const std::vector<std::string>& ignored) {
    Comparer c{ignored, {}};
    const std::string status_a = a.status == STATUS_OK ? "ok" : status_name(a.status);
    const std::string status_b = b.status == STATUS_OK ? "ok" : status_name(b.status);
    c.text("status", "status", status_a, status_b);
    if (a.status != STATUS_OK || b.status != STATUS_OK) {
        c.text("reason", "reason", a.reason, b.reason);
        compare_contents(a, b, &c);
        return c.out;
    }
    compare_contents(a, b, &c);
    for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) {
        c.number("dos_header.", DOS_HEADER_FIELDS[i].name, a.dos_header[i], b.dos_header[i]);
    }
    for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
        c.number("file_header.", FILE_HEADER_FIELDS[i].name, a.file_header[i], b.file_header[i],
                 file_header_form(i, a.file_header[i]), file_header_form(i, b.file_header[i]));
    }
    c.text("optional_header.layout", "layout", LAYOUT_NAMES[a.layout], LAYOUT_NAMES[b.layout]);
    for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
        if (!in_layout(a, i) && !in_layout(b, i)) continue;
        c.number("optional_header.", OPTIONAL_HEADER_FIELDS[i].name, a.optional_header[i], b.optional_header[i],
                 optional_header_form(a, i), optional_header_form(b, i));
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
    // A change of a hardening verdict, with the reason of the new one.
    for (unsigned k = 0; k < CHECK_COUNT; ++k) {
        const CheckResult& x = a.checks[k];
        const CheckResult& y = b.checks[k];
        const std::string field = std::string("hardening.") + check_name(k);
        if (x.verdict != y.verdict && c.wanted(field, check_name(k))) {
            c.out.push_back({field, verdict_text(x.verdict), verdict_text(y.verdict), verdict_json(x.verdict),
                             verdict_json(y.verdict), {}, {}, y.reason});
        }
    }
    compare_sections(a.sections, b.sections, &c);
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

void start_side(Side* side, const std::string& root, bool follow_links) {
    side->inputs.options = InputOptions{follow_links, false};
    side->inputs.paths = {root};
    side->root = root;
    side->top = platform_join(root, "");
}

// The next file of the side. A root that holds no file at all gives a
// record of its own in a scan; here it is no file, and simply ends the side.
void next_file(Side* side) {
    while ((side->has = next_input(&side->inputs, &side->input))) {
        const std::string& path = side->input.path;
        if (!side->input.scan && path == side->root) continue;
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
    const std::size_t n = x.size() < y.size() ? x.size() : y.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(x[i]);
        const unsigned char b = static_cast<unsigned char>(y[i]);
        if (a == b) continue;
        const int ka = separator(a) ? 0 : a + 1;
        const int kb = separator(b) ? 0 : b + 1;
        if (ka != kb) return ka < kb ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

}  // namespace

int run_diff(const DiffOptions& options, std::FILE* out, std::FILE* err) {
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
        written = (text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size()) && written;
        text.clear();
    };
    if (options.form == FORM_CSV) text = "a,b,state,field,a_value,b_value,added,removed,reason\r\n";
    bool differ = false;
    HeaderWindow window{};
    ScanRecord ra{}, rb{};
    const ScanSettings settings{options.checksum, options.parts};
    // Of a tree's walk with -I, whether the file is to be left out, as a
    // scan leaves it out: no PE file at all, or a link not followed.
    const auto left_out = [&](const Input& input, ScanRecord* r) {
        if (!options.images_only || !input.walked) return false;
        if (!input.scan) return input.unfollowed_link;
        scan_file(input.path, &window, r, settings);
        return r->status == ERR_NOT_AN_IMAGE && !r->pe_signature;
    };
    const auto pair = [&](const std::string& a, const std::string& b) {
        if (a.empty() || b.empty()) {
            differ = true;
            write_pair(options.form, a, b, a.empty() ? "only_in_b" : "only_in_a", {}, &text);
        } else {
            scan_file(a, &window, &ra, settings);
            scan_file(b, &window, &rb, settings);
            const std::vector<FieldDifference> diffs = compare_records(ra, rb, options.ignored);
            differ = differ || !diffs.empty();
            write_pair(options.form, a, b, diffs.empty() ? "same" : "different", diffs, &text);
        }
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
            const int order = !y.has ? -1 : !x.has ? 1 : walk_order(x.relative, y.relative);
            if (order < 0) {
                if (!left_out(x.input, &ra)) pair(x.input.path, "");
                next_file(&x);
            } else if (order > 0) {
                if (!left_out(y.input, &rb)) pair("", y.input.path);
                next_file(&y);
            } else {
                // Left out when neither side holds an image there; a file
                // that is one on one side only is a difference.
                if (!left_out(x.input, &ra) || !left_out(y.input, &rb)) pair(x.input.path, y.input.path);
                next_file(&x);
                next_file(&y);
            }
        }
    }
    write_out();
    if (std::fflush(out) != 0 || !written) {
        std::fprintf(err, "velmo-scan: cannot write the output: %s\n", std::strerror(errno));
        return 2;
    }
    return differ ? 1 : 0;
}

}  // namespace velmo
