#pragma once

// The headers of a file decoded into plain values, for every program:
// the DOS header's e_magic and e_lfanew, the file header, the optional
// header, the data directories and the section table, by the field lists of
// field_layouts.h, read through the bounded little-endian reader. A field that
// lies past the end of the file reads as zero and is named in zero_filled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../format/field_layouts.h"
#include "../read/header_window.h"
#include "header_records.h"
#include "../read/section_lookup.h"
#include "../format/status.h"
#include "../format/text.h"

namespace velmo {

struct DecodedHeaders {
    int status;           // STATUS_OK when the bytes hold NT headers
    std::string reason;   // why not, when status is not STATUS_OK
    bool pe_signature;    // "PE\0\0" lies where e_lfanew points (even when the headers after it are cut short)
    std::uint64_t file_size;

    std::uint64_t dos_header[DOS_HEADER_FIELD_COUNT];
    std::uint64_t file_header[FILE_HEADER_FIELD_COUNT];
    // The optional header in the layout that velmo chooses for x86 and x64
    // (by Machine) and that Magic names for every other machine.
    Layout layout;
    bool magic_matches_layout;
    std::uint64_t optional_header[OPTIONAL_HEADER_FIELD_COUNT];  // 0 where the layout has no such field
    // min(NumberOfRvaAndSizes, 16) entries.
    std::vector<IMAGE_DATA_DIRECTORY> data_directories;
    // NumberOfSections entries, but for those wholly past the end of the
    // file, which zero_filled names instead.
    std::vector<IMAGE_SECTION_HEADER> sections;
    // The sections sorted by RVA, built with them (for a long table): what
    // rva.h's lookups take when it was built from these very sections.
    SectionLookup section_lookup;
    // Fields that lie past the end of the file and so read as zero:
    // "optional_header.CheckSum", "data_directories[3]", "sections[1]",
    // "sections[2..9]" for a run of whole entries.
    std::vector<std::string> zero_filled;
};

// Whether `bytes` hold NT headers: a whole DOS header with "MZ", and
// e_lfanew leading to "PE\0\0" and a whole file header. STATUS_OK, or
// ERR_NOT_AN_IMAGE with the reason (when `reason` is not null).
// `pe_signature` (when not null) is set to whether "PE\0\0" was found.
int check_nt_headers(const FileBytes& bytes, std::string* reason, bool* pe_signature = nullptr);

// The optional header's layout for x86 (PE32) and x64 (PE32+), by Machine
// alone; false for every other machine.
bool layout_of_machine(std::uint64_t machine, Layout* layout);

// The layout by Machine for x86 and x64, and by Magic for the others.
Layout layout_of(std::uint64_t machine, std::uint64_t magic);

// Decodes the headers of `bytes` into `headers`, whose vectors and strings
// keep their memory from one file to the next.
void decode_headers(const FileBytes& bytes, DecodedHeaders* headers);

// One field of a section header by its index in the field list.
inline std::uint64_t section_field(const IMAGE_SECTION_HEADER& s, unsigned index) {
    switch (index) {
#define VELMO_CASE(name, ...) \
    case SH_##name: return s.name;
        VELMO_SECTION_HEADER_FIELDS(VELMO_CASE)
#undef VELMO_CASE
        default: return 0;
    }
}

}  // namespace velmo
