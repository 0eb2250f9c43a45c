#pragma once

// Two builds compared: the header fields of two files, or of the files of
// two trees matched by their paths relative to the trees' roots.

#include <cstdio>
#include <string>
#include <vector>

#include "scan/formats.h"
#include "scan/record.h"

namespace velmo {

struct FieldDifference {
    std::string field;  // "file_header.TimeDateStamp", "sections[2].Characteristics", "status", ...
    std::string a;      // the values, as they are shown
    std::string b;
    bool numeric;       // the values are numbers (JSON integers)
};

// The fields in which two records differ, but for those whose name (plain,
// "TimeDateStamp", or qualified, "file_header.TimeDateStamp") is in
// `ignored`.
std::vector<FieldDifference> compare_records(const ScanRecord& a, const ScanRecord& b,
                                             const std::vector<std::string>& ignored);

// Whether `name` names a field that the comparison can leave out: plain
// ("TimeDateStamp", "Name", "status") or qualified
// ("file_header.TimeDateStamp", "sections[2].Name", "data_directories[5].Size").
bool diff_field_known(const std::string& name);

// The plain names of those fields, separated by ", ", for a message.
std::string diff_field_names();

struct DiffOptions {
    OutputForm form = FORM_TEXT;
    std::string a;
    std::string b;
    std::vector<std::string> ignored;
    bool follow_links = false;
};

// Compares and writes; returns 0 when nothing differs, 1 when something
// does (also a file on one side only), 2 when the output cannot be written.
int run_diff(const DiffOptions& options, std::FILE* out, std::FILE* err);

}  // namespace velmo
