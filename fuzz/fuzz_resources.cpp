// Fuzz target: the bytes are a resource tree (the ".rsrc" section of an
// image made around them, at RVA 0xA000) and, the same bytes, a manifest.
// The tree's walk must end within its bounds, its rows must be the CSV
// table's, and the JSON record, with the manifest parsed from the bytes in
// it, must parse (nlohmann's JSON, libcsv).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/parsed_output.h"
#include "image/decode/resources.h"
#include "image/format/named_values.h"
#include "scan/forms/formats.h"
#include "scan/record/manifest.h"
#include "testkit/image_builder.h"

using namespace velmo;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void check_parsed(const std::string& problem, const char* what) {
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", what, problem.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TestImage t = x64_test_image();
    const std::vector<std::uint8_t> tree(data, data + size);
    add_data_section(&t, 0x63727372E, 0xA000, 0x2A00, PE_DIRECTORY_RESOURCE, static_cast<std::uint32_t>(size), tree);
    const std::vector<std::uint8_t> image = build_image(t);
    ScanRecord r{};
    r.path = "fuzz.exe";
    scan_memory(ByteView{image.data(), image.size()}, &r, ScanSettings{false, PART_HEADERS | PART_RESOURCES | PART_VERSION});
    check(r.resources.entries.size() <= MAX_RESOURCE_DATA_ENTRIES, "more rows than the bound");
    check(r.resources.icon_groups.size() <= MAX_ICON_GROUPS, "more icon groups than the bound");
    for (const IconGroup& g : r.resources.icon_groups) {
        check(g.entry < r.resources.entries.size(), "an icon group's row is not in the tree");
        check(g.icons.size() <= MAX_GROUP_ICONS, "more icons than the bound");
    }
    check(!r.manifest.present || r.manifest.entry < r.resources.entries.size(), "the manifest's row is not in the tree");
    // The bytes as a manifest, in the record's place for one.
    if (r.status == STATUS_OK && r.resources.present && r.resources.readable) {
        r.manifest.present = true;
        r.manifest.entry = 0;
        if (r.resources.entries.empty()) r.resources.entries.push_back(ResourceEntry{});
        parse_manifest(data, size, &r.manifest);
        check(r.manifest.dependencies.size() <= MAX_MANIFEST_DEPENDENCIES, "more dependencies than the bound");
        check(r.manifest.supported_os.size() <= MAX_MANIFEST_SUPPORTED_OS, "more supportedOS than the bound");
    }
    std::string json;
    append_jsonl(r, &json);
    std::size_t lines = 0;
    check_parsed(velmo_fuzz::json_lines_problem(json, &lines), "JSON line");
    check(lines == 1, "a record is not one JSON line");
    std::string csv;
    append_csv_rows(r, CSV_RESOURCES, &csv);
    velmo_fuzz::CsvRows rows;
    check_parsed(velmo_fuzz::csv_problem(csv, &rows), "CSV rows");
    check(rows.size() == (r.status == STATUS_OK ? r.resources.entries.size() : 0),
          "the resources table has another number of rows than the record has entries");
    return 0;
}
