// Fuzz target: the bytes are a whole file, scanned as velmo-scan scans one:
// the record from the bytes in memory, the record from the same bytes read
// through a header window, and the record from the file that holds them
// must be the same, in every part and in every form that writes them: the whole record
// and one of a set of parts that the input picks (as --fields does, with
// the verdicts of --require), each as a JSON line, the rows of each CSV
// table and its header row, the text block and the SARIF results. A file
// that velmo reports must give a record whose every value is velmo's. Every
// form is read back by a real parser (parsed_output.h): a JSON object per
// line, strict RFC 4180 CSV with as many fields in each row as its header
// names, a SARIF log of the structure its readers need, with a result for
// each check the image fails. And --diff of the file with
// itself finds no difference, while against a copy with a byte changed its
// JSON lines and CSV parse and say what its exit status says.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/parsed_output.h"
#include "image/read/image.h"
#include "image/decode/md5.h"
#include "scan/diff/diff.h"
#include "scan/forms/form_sarif.h"
#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "testkit/capture.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

void check(bool agreed, const char* what) {
    if (!agreed) {
        std::fprintf(stderr, "velmo-scan's record is wrong: %s\n", what);
        std::abort();  // a real finding
    }
}

// A parser's complaint (empty: none) about what `form` wrote.
void check_parsed(const std::string& problem, const char* form) {
    if (!problem.empty()) {
        std::fprintf(stderr, "velmo-scan's %s does not parse: %s\n", form, problem.c_str());
        std::abort();
    }
}

template <typename T>
void check_field(std::uint64_t scanned, T decoded, const char* name) {
    check(scanned == static_cast<std::uint64_t>(decoded), name);
}
void check_field(std::uint64_t, NotInThisLayout, const char*) {}

// Every form of one record, as velmo-scan writes them.
struct Forms {
    std::string jsonl;
    std::string csv_header[7], csv_rows[7];  // by CsvTable
    std::string text;
    std::string sarif;  // the results, each after a comma
};

constexpr CsvTable TABLES[] = {CSV_IMAGES, CSV_SECTIONS, CSV_DATA_DIRECTORIES, CSV_IMPORTS, CSV_EXPORTS, CSV_RESOURCES,
                               CSV_ANOMALIES};

// What the target keeps from one input to the next, as a scanning thread does.
struct Kept {
    JsonBuffer json;
    HeaderWindow window;
    ScanRecord from_memory, from_window, from_file;
    Forms memory_forms, window_forms, file_forms;
    std::string diff_dir;
    std::string file;  // the input as a file, diff_dir/a.exe
    std::string whole_jsonl;
};

template <typename OptionalHeader>
void check_optional(const ScanRecord& r, const OptionalHeader& h, Layout layout) {
    check(r.layout == layout, "the layout of an x86 or x64 image");
#define VELMO_SAME(name, ...) check_field(r.optional_header[OH_##name], h.name, #name);
    VELMO_OPTIONAL_HEADER_FIELDS(VELMO_SAME)
#undef VELMO_SAME
}

template <typename T, std::size_t N>
bool same_values(const T (&a)[N], const T (&b)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Whether two records hold the same values, field by field.
bool same_debug(const DebugInfo& a, const DebugInfo& b) {
    if (a.readable != b.readable || a.reason != b.reason || a.entries_in_directory != b.entries_in_directory ||
        a.entries.size() != b.entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const DebugEntry& x = a.entries[i];
        const DebugEntry& y = b.entries[i];
        if (!same_values(x.fields, y.fields) || x.data_problem != y.data_problem ||
            x.codeview.format != y.codeview.format || x.codeview.age != y.codeview.age ||
            x.codeview.signature != y.codeview.signature || x.codeview.path != y.codeview.path ||
            std::memcmp(x.codeview.guid, y.codeview.guid, sizeof x.codeview.guid) != 0 ||
            x.has_repro_hash != y.has_repro_hash || x.repro_hash != y.repro_hash ||
            x.has_ex_dll_characteristics != y.has_ex_dll_characteristics ||
            x.ex_dll_characteristics != y.ex_dll_characteristics || x.has_vc_feature != y.has_vc_feature ||
            (x.has_vc_feature && !same_values(x.vc_feature, y.vc_feature))) {
            return false;
        }
    }
    return true;
}

bool same_record(const ScanRecord& a, const ScanRecord& b) {
    if (a.status != b.status || a.reason != b.reason || a.file_size != b.file_size || a.layout != b.layout ||
        a.magic_matches_layout != b.magic_matches_layout || !same_values(a.dos_header, b.dos_header) ||
        !same_values(a.file_header, b.file_header) || !same_values(a.optional_header, b.optional_header) ||
        a.zero_filled != b.zero_filled || a.data_directories.size() != b.data_directories.size() ||
        a.sections.size() != b.sections.size() || a.has_checksum != b.has_checksum ||
        (a.has_checksum && (a.checksum_stored != b.checksum_stored || a.checksum_computed != b.checksum_computed))) {
        return false;
    }
    for (std::size_t i = 0; i < a.data_directories.size(); ++i) {
#define VELMO_SAME(name, ...) \
    if (a.data_directories[i].name != b.data_directories[i].name) return false;
        VELMO_DATA_DIRECTORY_FIELDS(VELMO_SAME)
#undef VELMO_SAME
    }
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
#define VELMO_SAME(name, ...) \
    if (a.sections[i].name != b.sections[i].name) return false;
        VELMO_SECTION_HEADER_FIELDS(VELMO_SAME)
#undef VELMO_SAME
    }
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        if (a.checks[c].verdict != b.checks[c].verdict || a.checks[c].reason != b.checks[c].reason) return false;
    }
    return same_debug(a.debug, b.debug);
}

// The output forms write every section through the same code: they are
// checked on a record of at most this many, as hundreds a record (which the
// fuzzer favours) made up most of the target's time and reached nothing new.
constexpr std::size_t SECTIONS_WRITTEN = 8;

// The names a record is given, one per input: names that the forms must
// escape, quote, percent-encode or repair, and names inside and outside
// the SARIF log's root.
const char* const PATHS[] = {
    "fuzz.exe",
    "tree/sub dir/a,b \"c\".exe",
    "/fuzz/root/in/root.exe",
    "/elsewhere/x.exe",
    "back\\slash.exe",
    "\xff\xfe not utf-8 \xc3.exe",
    "new\nline\ttab\r.exe",
    "C:\\build\\out.dll",
    "./dot/./x.exe",
    "%41 #percent?.exe",
};
const std::string ROOT = "/fuzz/root";
// The CSV columns that hold the path's bytes as given (JSON's path_hex
// keeps them; CSV has only the cell).
const std::vector<std::string> PATH_COLUMNS = {"path", "symbol_keys_pe"};

// Every check, as --require gives them.
std::vector<unsigned> all_checks() {
    std::vector<unsigned> checks;
    for (unsigned c = 0; c < CHECK_COUNT; ++c) checks.push_back(c);
    return checks;
}

// FNV-1a: which name and which parts an input gets, and which byte its
// changed copy changes.
std::uint64_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

void write_forms(const ScanRecord& r, JsonBuffer* json, Forms* f) {
    f->jsonl.clear();
    append_jsonl(r, json, &f->jsonl);
    for (const CsvTable t : TABLES) {
        f->csv_header[t].clear();
        append_csv_header(t, r.parts, &f->csv_header[t]);
        f->csv_rows[t].clear();
        append_csv_rows(r, t, &f->csv_rows[t]);
    }
    f->text.clear();
    append_text(r, &f->text);
    f->sarif.clear();
    if (r.status == STATUS_OK) append_sarif_results(r, all_checks(), ROOT, &f->sarif);
}

void check_same_forms(const Forms& a, const Forms& b) {
    check(a.jsonl == b.jsonl, "read through a window or from the file, another JSON line");
    for (const CsvTable t : TABLES) {
        check(a.csv_header[t] == b.csv_header[t], "read through a window or from the file, another CSV header row");
        check(a.csv_rows[t] == b.csv_rows[t], "read through a window or from the file, other CSV rows");
    }
    check(a.text == b.text, "read through a window or from the file, another text block");
    check(a.sarif == b.sarif, "read through a window or from the file, other SARIF results");
}

// The rows the imports and exports tables have for a record: its listed
// functions and its exports, where the record holds them.
std::size_t listed_imports(const ScanRecord& r) {
    if ((r.parts & PART_IMPORTS) == 0) return 0;
    std::size_t n = 0;
    for (const ImportList* list : {&r.imports.imports, &r.imports.delay_imports}) {
        for (const ImportedDll& dll : list->dlls) n += dll.listed;
    }
    return n;
}
std::size_t listed_exports(const ScanRecord& r) {
    const bool held = (r.parts & PART_EXPORTS) != 0 && r.exports.present && r.exports.readable;
    return held ? r.exports.entries.size() : 0;
}

// The anomalies the record shows (none when the part was not asked for).
std::size_t found_anomalies(const ScanRecord& r) {
    if ((r.parts & PART_ANOMALIES) == 0) return 0;
    std::size_t n = 0;
    for (const AnomalyFound& a : r.anomalies.results) n += a.found ? 1 : 0;
    return n;
}

void check_forms_parse(const ScanRecord& r, const Forms& f) {
    std::size_t lines = 0;
    check_parsed(velmo_fuzz::json_lines_problem(f.jsonl, &lines), "JSON line");
    check(lines == 1, "a record is not one JSON line");
    for (const CsvTable t : TABLES) {
        velmo_fuzz::CsvRows header, rows;
        check_parsed(velmo_fuzz::csv_problem(f.csv_header[t], &header), "CSV header row");
        check(header.size() == 1, "a CSV header is not one row");
        check_parsed(velmo_fuzz::csv_problem(f.csv_rows[t], &rows), "CSV row");
        check_parsed(velmo_fuzz::csv_utf8_problem(header, {}, {}), "CSV header row");
        check_parsed(velmo_fuzz::csv_utf8_problem(rows, header[0], PATH_COLUMNS), "CSV row");
        const std::size_t expected = t == CSV_IMAGES             ? 1
                                     : r.status != STATUS_OK     ? 0
                                     : t == CSV_SECTIONS         ? r.sections.size()
                                     : t == CSV_DATA_DIRECTORIES ? r.data_directories.size()
                                     : t == CSV_IMPORTS          ? listed_imports(r)
                                     : t == CSV_EXPORTS          ? listed_exports(r)
                                     : t == CSV_ANOMALIES        ? found_anomalies(r)
                                     : (r.parts & PART_RESOURCES) != 0 ? r.resources.entries.size()
                                                                 : 0;
        check(rows.size() == expected, "a CSV table has another number of rows than the record has entries");
        for (const auto& row : rows) {
            check(row.size() == header[0].size(), "a CSV row has another number of fields than its header");
        }
    }
    std::size_t failed = 0;
    for (unsigned c = 0; c < CHECK_COUNT; ++c) {
        if (r.status == STATUS_OK && fails_requirement(c, r.checks[c])) ++failed;
    }
    check_parsed(velmo_fuzz::sarif_log_problem(sarif_log(all_checks(), ROOT, "0.0.0", f.sarif), failed), "SARIF log");
}

// The whole output of a --diff run in `form`, and its exit status.
int diff_output(OutputForm form, const std::string& a, const std::string& b, std::string* out) {
    std::FILE* file = std::tmpfile();
    std::FILE* err = std::tmpfile();
    check(file != nullptr && err != nullptr, "no temporary file for --diff's output");
    DiffOptions options;
    options.form = form;
    options.a = a;
    options.b = b;
    const int status = run_diff(options, file, err);
    check(std::ftell(err) == 0, "--diff of two files wrote on standard error");
    out->assign(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    check(std::fread(out->data(), 1, out->size(), file) == out->size(), "--diff's output cannot be read back");
    std::fclose(file);
    std::fclose(err);
    return status;
}

void check_diff(const std::uint8_t* data, std::size_t size, std::uint64_t hash, const Kept& kept) {
    const std::vector<FieldDifference> itself = compare_records(kept.from_memory, kept.from_memory, {});
    if (!itself.empty()) {
        std::fprintf(stderr, "%s: %s -> %s\n", itself[0].field.c_str(), itself[0].a.c_str(), itself[0].b.c_str());
    }
    check(itself.empty(), "a record compared with itself differs");
    check(compare_records(kept.from_memory, kept.from_window, {}).empty(),
          "a file compared with itself read again differs");
    const std::string& a = kept.file;
    const std::string b = kept.diff_dir + "/b.exe";
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.empty()) {
        bytes.push_back(0);
    } else {
        bytes[hash % std::min<std::size_t>(bytes.size(), 4096)] ^= static_cast<std::uint8_t>(1u << (hash >> 61));
    }
    check(write_file(b, bytes), "the changed copy cannot be written");

    std::string out;
    check(diff_output(FORM_JSONL, a, a, &out) == 0, "--diff of a file with itself finds a difference");
    std::size_t lines = 0;
    check_parsed(velmo_fuzz::json_lines_problem(out, &lines), "--diff's JSON line");
    check(lines == 1 && out.find("\"state\":\"same\"") != std::string::npos, "--diff of a file with itself");

    const int status = diff_output(FORM_JSONL, a, b, &out);
    check(status == 0 || status == 1, "--diff of two files ends in neither 0 nor 1");
    check_parsed(velmo_fuzz::json_lines_problem(out, &lines), "--diff's JSON lines");
    check(lines >= 1 && (status == 0) == (lines == 1 && out.find("\"state\":\"same\"") != std::string::npos),
          "--diff's exit status and its lines disagree");
    check(diff_output(FORM_CSV, a, b, &out) == status, "--diff's exit status depends on its form");
    velmo_fuzz::CsvRows rows;
    check_parsed(velmo_fuzz::csv_problem(out, &rows), "--diff's CSV");
    check_parsed(velmo_fuzz::csv_utf8_problem(rows, {}, {}), "--diff's CSV");
    check(rows.size() == lines + 1, "--diff's CSV has another number of rows than its JSON lines");
    for (const auto& row : rows) check(row.size() == 9, "a row of --diff's CSV has other than its nine fields");
}

// Scans the input from memory, through a window of those bytes, and from
// its file with `settings`; checks that the three records are the same,
// field by field.
void scan_three_ways(ByteView view, const std::string& path, ScanSettings settings, Kept* kept) {
    ScanRecord& from_memory = kept->from_memory;
    from_memory.path = path;
    scan_memory(view, &from_memory, settings);

    check(open_memory_window(view, &kept->window) == STATUS_OK, "a window of bytes in memory cannot be read");
    ScanRecord& from_window = kept->from_window;
    from_window.path = path;
    scan_open_window(&kept->window, &from_window, settings);
    check(same_record(from_window, from_memory), "the header window gives another record than the whole file");

    ScanRecord& from_file = kept->from_file;
    scan_file(kept->file, &kept->window, &from_file, settings);
    from_file.path = path;
    check(same_record(from_file, from_memory), "the file gives another record than its bytes in memory");
}

// Writes the three records in every form: the same text, and each form parses.
void write_and_check_forms(Kept* kept) {
    for (ScanRecord* r : {&kept->from_memory, &kept->from_window, &kept->from_file}) {
        if (r->sections.size() > SECTIONS_WRITTEN) r->sections.resize(SECTIONS_WRITTEN);
    }
    write_forms(kept->from_memory, &kept->json, &kept->memory_forms);
    write_forms(kept->from_window, &kept->json, &kept->window_forms);
    write_forms(kept->from_file, &kept->json, &kept->file_forms);
    check_same_forms(kept->memory_forms, kept->window_forms);
    check_same_forms(kept->memory_forms, kept->file_forms);
    check_forms_parse(kept->from_memory, kept->memory_forms);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView view{size != 0 ? data : nullptr, size};
    static Kept kept;
    const std::uint64_t hash = input_hash(data, size);
    const std::string path = PATHS[hash % (sizeof PATHS / sizeof PATHS[0])];

    if (kept.diff_dir.empty()) {
        kept.diff_dir = scratch_dir();
        kept.file = kept.diff_dir + "/a.exe";
    }
    check(write_file(kept.file, std::vector<std::uint8_t>(data, data + size)), "the fuzzed file cannot be written");
    scan_three_ways(view, path, ScanSettings{true, PARTS_ALL | PART_RESOURCES}, &kept);
    const ScanRecord& from_memory = kept.from_memory;
    NtHeadersView nt{nullptr, 0};
    check((find_nt_headers(view, &nt) == STATUS_OK) == (from_memory.status == STATUS_OK), "whether it has headers");
    NtHeadersView nt32{nullptr, 0}, nt64{nullptr, 0};
    if (locate_nt_headers(view, &nt32, &nt64) == STATUS_OK) {
        IMAGE_FILE_HEADER fh{};
        decode_file_header(nt, &fh);
#define VELMO_SAME(name, ...) check_field(from_memory.file_header[FH_##name], fh.name, #name);
        VELMO_FILE_HEADER_FIELDS(VELMO_SAME)
#undef VELMO_SAME
        if (nt32.data != nullptr) {
            IMAGE_OPTIONAL_HEADER32 h{};
            decode_optional_header32(nt32, &h);
            check_optional(from_memory, h, LAYOUT_PE32);
        } else {
            IMAGE_OPTIONAL_HEADER64 h{};
            decode_optional_header64(nt64, &h);
            check_optional(from_memory, h, LAYOUT_PE32_PLUS);
        }
    }
    check_diff(data, size, hash, kept);
    write_and_check_forms(&kept);
    kept.whole_jsonl = kept.memory_forms.jsonl;

    // The parts of one --fields list, judged as with --require: a part's
    // values may not depend on which others were read.
    unsigned parts = static_cast<unsigned>(hash >> 32) & (PARTS_ALL | PART_RESOURCES);
    if (parts == 0) parts = PART_FILE_HEADER;
    // With the checksum, as the whole record was made: the anomalies read it.
    ScanSettings some{true, parts};
    some.judge = true;
    scan_three_ways(view, path, some, &kept);
    write_and_check_forms(&kept);
    check_parsed(velmo_fuzz::json_members_problem(kept.memory_forms.jsonl, kept.whole_jsonl), "record of some parts");
    return 0;
}
