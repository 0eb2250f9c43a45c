// Fuzz target: the bytes are a whole file, scanned as velmo-scan scans one:
// the record from the bytes in memory and the record from the same bytes
// read back through the header window of a file must be the same; a file
// that velmo reports must give a record whose every value is velmo's; and
// every output form must be well formed (one line of valid UTF-8 JSON
// without raw control characters, a CSV row that ends in CRLF).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/image.h"
#include "scan/formats.h"
#include "scan/record.h"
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

template <typename T>
void check_field(std::uint64_t scanned, T decoded, const char* name) {
    check(scanned == static_cast<std::uint64_t>(decoded), name);
}
void check_field(std::uint64_t, NotInThisLayout, const char*) {}

template <typename OptionalHeader>
void check_optional(const ScanRecord& r, const OptionalHeader& h, Layout layout) {
    check(r.layout == layout, "the layout of an x86 or x64 image");
#define VELMO_SAME(name, ...) check_field(r.optional_header[OH_##name], h.name, #name);
    VELMO_OPTIONAL_HEADER_FIELDS(VELMO_SAME)
#undef VELMO_SAME
}


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const ByteView view{bytes.data(), bytes.size()};
    ScanRecord from_memory{};
    from_memory.path = "fuzz.exe";
    scan_memory(view, &from_memory, ScanSettings{true});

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

    std::string json;
    append_jsonl(from_memory, &json);
    bool valid = false;
    utf8_path(json, &valid);
    check(valid, "the JSON line is not UTF-8");
    for (std::size_t i = 0; i + 1 < json.size(); ++i) {
        check(static_cast<unsigned char>(json[i]) >= 0x20, "a raw control character in the JSON line");
    }
    check(!json.empty() && json.back() == '\n', "the JSON line does not end in a newline");
    std::string row;
    append_csv_row(from_memory, &row);
    check(row.size() >= 2 && row.compare(row.size() - 2, 2, "\r\n") == 0, "the CSV row does not end in CRLF");
    std::string text;
    append_text(from_memory, &text);

    // The same bytes as a file, read through the header window.
    static const std::string path = scratch_dir() + "/fuzz.exe";
    if (write_file(path, bytes)) {
        static HeaderWindow window{};
        ScanRecord from_file{};
        scan_file(path, &window, &from_file, ScanSettings{true});
        from_file.path = from_memory.path;
        std::string json_from_file;
        append_jsonl(from_file, &json_from_file);
        check(json_from_file == json, "the header window gives another record than the whole file");
    }
    return 0;
}
