// Reports every file of a collection of hand-made, unusual PE images and
// compares them with pinned results: a short outcome per file, and the whole
// text of every report.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/format/windows_names.h"
#include "report/report.h"
#include "testkit/capture.h"
#include "testkit/golden.h"

using namespace velmo;

#ifndef VELMO_CORPUS_DIR
#error "VELMO_CORPUS_DIR must name the corpus directory"
#endif

namespace {

// The words go into the pinned outcome table, so rewording one changes the golden text. A status
// without a case of its own still gets a row, as "unknown status".
const char* status_name(int status) {
    switch (status) {
        case STATUS_OK: return "reported";
        case ERR_INVALID_ARGUMENT: return "no image";
        case ERR_OPEN_FAILED: return "open failed";
        case ERR_READ_FAILED: return "read failed";
        case ERR_NOT_AN_IMAGE: return "not an image";
        case ERR_UNSUPPORTED_MACHINE: return "unsupported machine";
        case ERR_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown status";
    }
}

// The file header's Machine where there is one, for the outcome table.
std::string machine_of(const ImageBuffer& image) {
    // Read wherever e_lfanew points, signature or not.
    const FieldInfo& lfanew_field = DOS_HEADER_FIELDS[DOS_e_lfanew];
    const FieldInfo& machine_field = FILE_HEADER_FIELDS[FH_Machine];
    std::uint64_t lfanew = 0, machine = 0;
    // The second read needs the offset that the first one found, and || runs it only if the first
    // succeeded. The sum is made in 64 bits, so an e_lfanew such as 0xFFFFFFF0 does not wrap round
    // to the start of the file.
    if (!read_le(image_bytes(image), lfanew_field.offset[0], lfanew_field.width[0], &lfanew) ||
        !read_le(image_bytes(image), lfanew + NT_FILE_HEADER + machine_field.offset[0], machine_field.width[0],
                 &machine)) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(machine));
    return text;
}

TEST(Corpus, EveryFileGivesItsPinnedReport) {
    const std::filesystem::path dir = VELMO_CORPUS_DIR;
    if (!std::filesystem::is_directory(dir)) {
        // A fresh clone has no corpus: say where it goes and how to run this.
        GTEST_SKIP() << "no corpus at " << dir.string()
                     << ": put the Corkami PE files (pe.corkami.com; their SHA-1s are pinned in its bin.sha) there, "
                        "or configure with -DVELMO_CORPUS_DIR=FOLDER, then run "
                        "ctest --test-dir build -R Corpus (docs/contributing.md)";
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "README.txt" && name != "bin.sha") names.push_back(name);
    }
    // directory_iterator promises no order, and the golden texts need the same one on every
    // machine.
    std::sort(names.begin(), names.end());
    // A folder that exists but holds nothing to report is a failure, whereas a missing folder only
    // skips the test.
    ASSERT_FALSE(names.empty());

    // Reports give time stamps in local time, so the zone is fixed before the first dump.
    set_time_zone("UTC");
    std::string outcomes, reports;
    for (const std::string& name : names) {
        ImageBuffer image{nullptr, 0, IMAGE_BLOCK};
        const int load_status = load_image((dir / name).string().c_str(), &image);
        // Keeps the load's status when loading fails; otherwise the lambda below replaces it with
        // that of dump_headers.
        int status = load_status;
        std::string text;
        if (load_status == STATUS_OK) {
            text = capture_stdout([&] { status = dump_headers(image_bytes(image), DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER); });
        }
        char line[160];
        std::snprintf(line, sizeof line, "%-28s %-20s %s\n", name.c_str(), status_name(status),
                      load_status == STATUS_OK ? machine_of(image).c_str() : "-");
        outcomes += line;
        // Done for failed files too: such a file keeps its heading, with no text under it.
        reports += "== " + name + "\n" + text;
        release_image(&image);
    }
    // A mismatch shows the text that compare_with_golden returned, and EXPECT lets the second
    // comparison run even when the first one fails.
    EXPECT_EQ(compare_with_golden("report/tests/golden/corkami_outcomes.txt", outcomes), "");
    EXPECT_EQ(compare_with_golden("report/tests/golden/corkami_reports.txt", reports), "");
}

}  // namespace
