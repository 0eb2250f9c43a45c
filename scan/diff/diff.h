#pragma once

// Two builds compared: the header fields of two files, or of the files of
// two trees matched by their paths relative to the trees' roots.

#include <cstdio>
#include <string>
#include <vector>

#include "scan/forms/formats.h"
#include "scan/record/record.h"

namespace velmo {

struct FieldDifference {
    std::string field;  // "file_header.TimeDateStamp", "sections[.text].Characteristics", "status", ...
    std::string a;      // the values as the text form shows them: "0x160", "0x14c (I386)", "true"
    std::string b;
    std::string a_json;  // the values as JSON: 352, "ok", true, null
    std::string b_json;
    std::vector<std::string> added;    // of a flags field: the names that b has and a lacks
    std::vector<std::string> removed;  // and those that a has and b lacks
    std::string reason;  // of a hardening verdict: the reason of b's verdict
};

// The fields in which two records differ, but for those whose name (plain,
// "TimeDateStamp", or qualified, "file_header.TimeDateStamp") is in
// `ignored`. Sections are matched by their whole eight-byte Name, and among
// equal Names by their order: the second ".data" of each is
// "sections[.data#2]". Each section's label is its own (bytes after a NUL,
// control characters, '\\' and '#' are shown as \xNN: "sections[.a\x00b]").
// A section on one side only is the field "sections[NAME]", absent on the
// other.
std::vector<FieldDifference> compare_records(const ScanRecord& a, const ScanRecord& b,
                                             const std::vector<std::string>& ignored);

// Whether `name` names a field that the comparison can leave out: plain
// ("TimeDateStamp", "Name", "status") or qualified
// ("file_header.TimeDateStamp", "sections[.text].VirtualSize",
// "sections[.rsrc]", "data_directories[5].Size").
bool diff_field_known(const std::string& name);

// The plain names of those fields, separated by ", ", for a message.
std::string diff_field_names();

struct DiffOptions {
    OutputForm form = FORM_TEXT;
    std::string a;
    std::string b;
    std::vector<std::string> ignored;
    bool follow_links = false;
    // What each file's record holds: with `checksum` (--checksum) or the
    // content part in `parts`, the files are read whole and their digests
    // compared too.
    bool checksum = false;
    unsigned parts = PARTS_DEFAULT;
    // -I: of two trees, the files met in the walks that are not PE files
    // (no MZ, or no PE signature where e_lfanew points) and the links the
    // walks do not follow are left out, on both sides.
    bool images_only = false;
};

// Compares and writes; returns 0 when nothing differs, 1 when something
// does (also a file on one side only), 2 when the output cannot be written.
int run_diff(const DiffOptions& options, std::FILE* out, std::FILE* err);

}  // namespace velmo
