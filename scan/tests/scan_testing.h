#pragma once

// Helpers that the scan's tests share.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/forms/formats.h"
#include "scan/record/record.h"
#include "testkit/image_builder.h"

#if VELMO_REAL_PARSERS
#include "fuzz/parsed_output.h"
#endif

namespace velmo {

// The record of a file held in memory.
inline ScanRecord scanned(const std::vector<std::uint8_t>& bytes, const std::string& path,
                          ScanSettings settings = {}) {
    ScanRecord r{};
    r.path = path;
    scan_memory(ByteView{bytes.data(), bytes.size()}, &r, settings);
    return r;
}

inline ScanRecord scanned(const TestImage& image, ScanSettings settings = {}) {
    return scanned(build_image(image), "crafted.exe", settings);
}

// Writes an image to `path` (any name: the path object carries it to the
// system as it is), making the folders it needs; false on any failure.
inline bool write_image(const std::filesystem::path& path, const TestImage& image) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::vector<std::uint8_t> bytes = build_image(image);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !ec && out.good();
}

// What real parsers (fuzz/parsed_output.h: nlohmann's JSON, libcsv) say of
// the text a form wrote: "" when it is valid, else what is wrong. Debian
// has those parsers for this machine's builds only; the Windows build,
// whose records are the same bytes (the goldens compare them), does not
// read its output back.
inline std::string jsonl_problem([[maybe_unused]] const std::string& text) {
#if VELMO_REAL_PARSERS
    return velmo_fuzz::json_lines_problem(text);
#else
    return "";
#endif
}

inline std::string csv_problem([[maybe_unused]] const std::string& text) {
#if VELMO_REAL_PARSERS
    velmo_fuzz::CsvRows rows;
    const std::string problem = velmo_fuzz::csv_problem(text, &rows);
    if (!problem.empty()) return problem;
    for (const auto& row : rows) {
        if (row.size() != rows[0].size()) return "rows with different numbers of fields: " + text;
    }
#endif
    return "";
}

// `results`: how many results the log holds, or ANY_RESULTS.
inline constexpr std::size_t ANY_RESULTS = static_cast<std::size_t>(-1);
inline std::string sarif_problem([[maybe_unused]] const std::string& log,
                                 [[maybe_unused]] std::size_t results = ANY_RESULTS) {
#if VELMO_REAL_PARSERS
    return velmo_fuzz::sarif_log_problem(log, results);
#else
    return "";
#endif
}

// The problem with `text` as a whole output in `form` (text: none).
inline std::string form_problem(OutputForm form, const std::string& text) {
    switch (form) {
        case FORM_JSONL: return jsonl_problem(text);
        case FORM_CSV: return csv_problem(text);
        case FORM_SARIF: return text.empty() ? "" : sarif_problem(text);
        case FORM_CYCLONEDX: return jsonl_problem(text);  // one JSON object and a newline
        case FORM_TEXT: break;
    }
    return "";
}

// A record's JSON line, which the real parser must read back.
inline std::string json_line(const ScanRecord& r) {
    std::string out;
    append_jsonl(r, &out);
    EXPECT_EQ(jsonl_problem(out), "") << out;
    return out;
}

}  // namespace velmo
