// Fuzz target: the bytes are a whole file, scanned as velmo-scan scans one:
// the record from the bytes in memory and the record from the same bytes
// read through a header window (from memory, as from a file, so that no
// input touches the file system) must hold the same values; a file
// that velmo reports must give a record whose every value is velmo's; and
// every output form must be well formed (one line of valid UTF-8 JSON
// without raw control characters, a CSV row that ends in CRLF).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image.h"
#include "scan/formats.h"
#include "scan/record.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

void check(bool agreed, const char* what) {
    if (!agreed) {
        std::fprintf(stderr, "velmo-scan's record is wrong: %s\n", what);
        std::abort();  // a real finding
    }
}

template <typename T>
void check_field(std::uint64_t scanned, T decoded, const char* name) {
    check(scanned == static_cast<std::uint64_t>(decoded), name);
}
void check_field(std::uint64_t, NotInThisLayout, const char*) {}

// The harness's own checks of the JSON line are not what is being fuzzed:
// left out of the coverage that guides the fuzzer, and out of its cost.
#if defined(__clang__)
#define VELMO_NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define VELMO_NOT_COVERED
#endif

// Whether `text` is valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF) with no raw control character before
// its last byte: one pass, no copy.
VELMO_NOT_COVERED bool valid_json_line_text(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && i + 1 < n) return false;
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
        if (n - i < length || p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// What the target keeps from one input to the next, as a scanning thread does.
struct Kept {
    JsonBuffer json;
    HeaderWindow window;
    ScanRecord from_memory, from_window;
    std::string line, row, text;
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView view{size != 0 ? data : nullptr, size};
    static Kept kept;
    ScanRecord& from_memory = kept.from_memory;
    from_memory.path = "fuzz.exe";
    scan_memory(view, &from_memory, ScanSettings{true, PARTS_ALL});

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

    // The same bytes read through a header window.
    check(open_memory_window(view, &kept.window) == STATUS_OK, "a window of bytes in memory cannot be read");
    ScanRecord& from_window = kept.from_window;
    from_window.path = from_memory.path;
    scan_open_window(&kept.window, &from_window, ScanSettings{true, PARTS_ALL});
    check(same_record(from_window, from_memory), "the header window gives another record than the whole file");

    ScanRecord& written = from_memory;
    if (written.sections.size() > SECTIONS_WRITTEN) written.sections.resize(SECTIONS_WRITTEN);
    std::string& json = kept.line;
    json.clear();
    append_jsonl(written, &kept.json, &json);
    check(valid_json_line_text(json), "the JSON line is not UTF-8, or holds a raw control character");
    check(!json.empty() && json.back() == '\n', "the JSON line does not end in a newline");
    std::string& row = kept.row;
    for (const CsvTable table : {CSV_IMAGES, CSV_SECTIONS, CSV_DATA_DIRECTORIES}) {
        row.clear();
        append_csv_rows(written, table, &row);
        check(row.empty() ? table != CSV_IMAGES : row.size() >= 2 && row.compare(row.size() - 2, 2, "\r\n") == 0,
              "a CSV table's rows do not end in CRLF");
    }
    kept.text.clear();
    append_text(written, &kept.text);
    return 0;
}
