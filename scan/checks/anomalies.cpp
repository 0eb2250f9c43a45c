/*
 * Runs a fixed table of checks over an image's decoded headers and records, for each check,
 * whether the image shows the oddity and where. Each rule pairs an id and its texts with an
 * optional filter and a decision function that appends its evidence to a string. The rules are
 * collected in an array indexed by enum Anomaly, whose order, codes and completeness are verified
 * at compile time. find_anomalies walks that array once per image, running the filter before the
 * decision and clearing the evidence of whatever was not found. The decisions share no state apart
 * from the input and its sorting buffer, and none reads another's result.
 */
#include "scan/checks/anomalies.h"
#include "scan/checks/anomaly_rules.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "image/format/named_values.h"
#include "image/format/text.h"
#include "image/read/rva.h"

namespace velmo {

namespace {

// An anomaly: what it is, which images it is looked for in (null: every
// one), and how it is decided; `decide` says whether the image shows it and
// writes where into the detail.
struct AnomalyRule {
    // table_complete compares this with the rule's index, so a row moved in only one of the two
    // lists stops the build.
    Anomaly anomaly;  // its place in the table
    AnomalyInfo info;
    // Runs before `decide`, which is not called when this returns false, so a decision may rely on
    // what its filter has established.
    bool (*applies)(const AnomalyInput& in);
    // The detail arrives empty. Text left in it by a decision that returns false is discarded by
    // find_anomalies.
    bool (*decide)(const AnomalyInput& in, std::string* detail);
};

// --- The anomalies, in the order they are listed. ---

// clang-format off
bool decide_nt_headers_in_dos_header(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t lfanew = in.h.dos_header[DOS_e_lfanew];
    // An offset of 0x3C is reported here. Exactly 0x40 belongs to dos_stub_missing and anything
    // larger to neither, so one image never shows both.
    if (lfanew >= DOS_HEADER_SIZE) return false;
    detail->append("e_lfanew " + hex_text(lfanew));
    return true;
}
constexpr AnomalyRule NT_HEADERS_IN_DOS_HEADER = {
    ANOMALY_NT_HEADERS_IN_DOS_HEADER,
    {"nt_headers_in_dos_header", "The NT headers start inside the 64-byte DOS header (e_lfanew below 0x40).",
     "every image"},
    nullptr, decide_nt_headers_in_dos_header};

bool decide_dos_stub_missing(const AnomalyInput& in, std::string* detail) {
    // Only equality counts: with e_lfanew at 0x48 there are 8 bytes between the two headers, and
    // the rule stays silent.
    if (in.h.dos_header[DOS_e_lfanew] != DOS_HEADER_SIZE) return false;
    detail->append("e_lfanew 0x40");
    return true;
}
constexpr AnomalyRule DOS_STUB_MISSING = {
    ANOMALY_DOS_STUB_MISSING,
    {"dos_stub_missing", "The NT headers follow the DOS header directly (e_lfanew 0x40): there is no DOS stub.",
     "every image"},
    nullptr, decide_dos_stub_missing};

bool decide_pe_header_beyond_first_page(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t lfanew = in.h.dos_header[DOS_e_lfanew];
    // Offset 4096 is the first byte after the first 4 KiB, so it is reported while 4095 is not.
    if (lfanew < 4096) return false;
    detail->append("e_lfanew " + hex_text(lfanew));
    return true;
}
constexpr AnomalyRule PE_HEADER_BEYOND_FIRST_PAGE = {
    ANOMALY_PE_HEADER_BEYOND_FIRST_PAGE,
    {"pe_header_beyond_first_page", "e_lfanew points past the file's first 4 KiB.", "every image"},
    nullptr, decide_pe_header_beyond_first_page};

bool decide_headers_cut_short(const AnomalyInput& in, std::string* detail) {
    Places places{detail};
    // The decoder has already named the fields it filled with zeros, so this only lists them; an
    // empty list means the headers were whole.
    for (const std::string& z : in.h.zero_filled) places.add(z);
    return places.finish();
}
constexpr AnomalyRule HEADERS_CUT_SHORT = {
    ANOMALY_HEADERS_CUT_SHORT,
    {"headers_cut_short", "Header fields lie past the end of the file (read as zero; zero_filled names them).",
     "every image"},
    nullptr, decide_headers_cut_short};

bool decide_optional_header_magic_mismatch(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t magic = oh(in, OH_Magic);
    const unsigned bits = machine_bits(fh(in, FH_Machine));
    // Needed beside `fits`: for a 32-bit machine an unknown Magic is simply "not PE32+", which
    // `fits` would accept.
    const bool known = magic == PE_MAGIC_PE32 || magic == PE_MAGIC_PE32_PLUS;
    // Both sides must agree on being 64-bit. A 64-bit machine with PE32 gives true == false and is
    // reported; a machine whose width is unknown (0 bits) fits either Magic.
    const bool fits = bits == 0 || (bits == 64) == (magic == PE_MAGIC_PE32_PLUS);
    if (known && fits) return false;
    detail->append("Magic " + hex_text(magic) + ", Machine " + hex_text(fh(in, FH_Machine)));
    if (bits != 0) detail->append(" (" + std::to_string(bits) + "-bit)");
    return true;
}
constexpr AnomalyRule OPTIONAL_HEADER_MAGIC_MISMATCH = {
    ANOMALY_OPTIONAL_HEADER_MAGIC_MISMATCH,
    {"optional_header_magic_mismatch",
     "The optional header's Magic is neither PE32 nor PE32+, or does not fit the machine (PE32 on a 64-bit one, "
     "PE32+ on a 32-bit one).",
     "every image"},
    nullptr, decide_optional_header_magic_mismatch};

bool decide_size_of_optional_header_unusual(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t count = oh(in, OH_NumberOfRvaAndSizes);
    // The count is capped before it is multiplied, so an absurd NumberOfRvaAndSizes does not
    // inflate the expected size. With 16 entries of 8 bytes, PE32 gives 96 + 128 = 0xE0 and PE32+
    // gives 112 + 128 = 0xF0. The layout chosen by the decoder picks the base size, not the
    // Machine field.
    const std::uint64_t expected =
        OPTIONAL_HEADER_SIZE[in.h.layout] + DATA_DIRECTORY_SIZE * std::min<std::uint64_t>(count, MAX_DATA_DIRECTORIES);
    const std::uint64_t size = fh(in, FH_SizeOfOptionalHeader);
    // Smaller and larger sizes are both reported, since either one moves the section table, which
    // starts where the optional header is said to end.
    if (size == expected) return false;
    detail->append("SizeOfOptionalHeader " + hex_text(size) + ", not " + hex_text(expected));
    return true;
}
constexpr AnomalyRule SIZE_OF_OPTIONAL_HEADER_UNUSUAL = {
    ANOMALY_SIZE_OF_OPTIONAL_HEADER_UNUSUAL,
    {"size_of_optional_header_unusual",
     "SizeOfOptionalHeader is not the size of the optional header and its data directories: the section table "
     "is not where it usually is.",
     "every image"},
    nullptr, decide_size_of_optional_header_unusual};

bool decide_number_of_rva_and_sizes_not_16(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t count = oh(in, OH_NumberOfRvaAndSizes);
    // Counts below and above 16 are both reported, and the detail gives the count as stored,
    // uncapped.
    if (count == MAX_DATA_DIRECTORIES) return false;
    detail->append("NumberOfRvaAndSizes " + std::to_string(count));
    return true;
}
constexpr AnomalyRule NUMBER_OF_RVA_AND_SIZES_NOT_16 = {
    ANOMALY_NUMBER_OF_RVA_AND_SIZES_NOT_16,
    {"number_of_rva_and_sizes_not_16", "NumberOfRvaAndSizes is not 16.", "every image"},
    nullptr, decide_number_of_rva_and_sizes_not_16};

bool decide_no_sections(const AnomalyInput& in, std::string* detail) {
    // Reads the file header's own count rather than the length of the decoded section list.
    if (fh(in, FH_NumberOfSections) != 0) return false;
    detail->append("NumberOfSections 0");
    return true;
}
constexpr AnomalyRule NO_SECTIONS = {
    ANOMALY_NO_SECTIONS,
    {"no_sections", "The image has no section: everything lies in its headers.", "every image"},
    nullptr, decide_no_sections};

bool decide_file_alignment_invalid(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t fa = oh(in, OH_FileAlignment);
    const std::uint64_t sa = oh(in, OH_SectionAlignment);
    // The page size depends on the machine, so the same SectionAlignment can count as paged on one
    // and not on another.
    const bool paged = sa >= page_size(fh(in, FH_Machine));
    // The 512 to 64 KiB range binds only paged images. With 4 KiB pages, FileAlignment 0x100 is
    // reported beside SectionAlignment 0x1000 but accepted beside 0x100.
    if (power_of_two(fa) && (!paged || (fa >= 512 && fa <= 65536))) return false;
    detail->append("FileAlignment " + hex_text(fa) + ", SectionAlignment " + hex_text(sa));
    return true;
}
constexpr AnomalyRule FILE_ALIGNMENT_INVALID = {
    ANOMALY_FILE_ALIGNMENT_INVALID,
    {"file_alignment_invalid",
     "FileAlignment breaks the format's rules: not a power of two, or outside 512 to 64 KiB while SectionAlignment "
     "is a page or more.",
     "every image"},
    nullptr, decide_file_alignment_invalid};

bool decide_section_alignment_invalid(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t fa = oh(in, OH_FileAlignment);
    const std::uint64_t sa = oh(in, OH_SectionAlignment);
    const bool paged = sa >= page_size(fh(in, FH_Machine));
    // With 4 KiB pages, 0x1000 over a FileAlignment of 0x200 passes as paged, and 0x200 over 0x200
    // passes as equal. 0x800 over 0x200 is reported: it is a power of two and large enough, but
    // neither a page nor equal.
    if (power_of_two(sa) && sa >= fa && (paged || sa == fa)) return false;
    detail->append("SectionAlignment " + hex_text(sa) + ", FileAlignment " + hex_text(fa));
    return true;
}
constexpr AnomalyRule SECTION_ALIGNMENT_INVALID = {
    ANOMALY_SECTION_ALIGNMENT_INVALID,
    {"section_alignment_invalid",
     "SectionAlignment breaks the format's rules: not a power of two, below FileAlignment, or below the page "
     "without being equal to FileAlignment.",
     "every image"},
    nullptr, decide_section_alignment_invalid};

bool decide_image_base_not_aligned(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t base = oh(in, OH_ImageBase);
    // 0x10000 is 64 KiB: a base of 0x400000 passes, 0x401000 leaves 0x1000 and is reported. A base
    // of 0 passes too.
    if (base % 0x10000 == 0) return false;
    detail->append("ImageBase " + hex_text(base));
    return true;
}
constexpr AnomalyRule IMAGE_BASE_NOT_ALIGNED = {
    ANOMALY_IMAGE_BASE_NOT_ALIGNED,
    {"image_base_not_aligned", "ImageBase is not a multiple of 64 KiB.", "every image"},
    nullptr, decide_image_base_not_aligned};

bool decide_size_of_image_not_aligned(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t sa = oh(in, OH_SectionAlignment);
    const std::uint64_t size = oh(in, OH_SizeOfImage);
    // The zero test must come first, as the remainder by zero is undefined. It also carries out
    // the "SectionAlignment is not zero" condition of the rule's text, which has no filter
    // function of its own.
    if (sa == 0 || size % sa == 0) return false;
    detail->append("SizeOfImage " + hex_text(size) + ", SectionAlignment " + hex_text(sa));
    return true;
}
constexpr AnomalyRule SIZE_OF_IMAGE_NOT_ALIGNED = {
    ANOMALY_SIZE_OF_IMAGE_NOT_ALIGNED,
    {"size_of_image_not_aligned", "SizeOfImage is not a multiple of SectionAlignment.",
     "images whose SectionAlignment is not zero"},
    nullptr, decide_size_of_image_not_aligned};

bool decide_sections_beyond_size_of_image(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t size = oh(in, OH_SizeOfImage);
    Places places{detail};
    for (std::size_t i = 0; i < in.h.sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = in.h.sections[i];
        // Widened to 64 bits before adding: in 32 bits, 0xFFFFF000 + 0x2000 would wrap to 0x1000
        // and look well inside the image.
        const std::uint64_t end = std::uint64_t{s.VirtualAddress} + mapped_size(s);
        // The end is exclusive, so a section that ends exactly at SizeOfImage is in order.
        if (end > size) places.add(section_place(in.h, i) + " ends at RVA " + hex_text(end));
    }
    // The common limit is written once, in front of the places already listed, and only when there
    // is at least one. It is inserted at the start because the loop has to run before that is
    // known.
    if (places.count > 0) detail->insert(0, "SizeOfImage " + hex_text(size) + ": ");
    return places.finish();
}
constexpr AnomalyRule SECTIONS_BEYOND_SIZE_OF_IMAGE = {
    ANOMALY_SECTIONS_BEYOND_SIZE_OF_IMAGE,
    {"sections_beyond_size_of_image", "A section's RVAs reach past SizeOfImage.", "every image"},
    nullptr, decide_sections_beyond_size_of_image};

bool decide_size_of_headers_zero(const AnomalyInput& in, std::string* detail) {
    // With this field at zero, headers_overlap_first_section finds nothing, as no unsigned address
    // is below 0.
    if (oh(in, OH_SizeOfHeaders) != 0) return false;
    detail->append("SizeOfHeaders 0");
    return true;
}
constexpr AnomalyRule SIZE_OF_HEADERS_ZERO = {
    ANOMALY_SIZE_OF_HEADERS_ZERO,
    {"size_of_headers_zero", "SizeOfHeaders is zero.", "every image"},
    nullptr, decide_size_of_headers_zero};

bool decide_headers_overlap_first_section(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t headers = oh(in, OH_SizeOfHeaders);
    Places places{detail};
    // Looks at every section, not just the first in the table, since the table need not be in
    // address order. A section can be listed twice, once for memory and once for the file.
    for (std::size_t i = 0; i < in.h.sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = in.h.sections[i];
        // A section that maps no bytes cannot overlap the headers, wherever its address points.
        if (mapped_size(s) != 0 && s.VirtualAddress < headers) {
            places.add(section_place(in.h, i) + " at RVA " + hex_text(s.VirtualAddress));
        }
        // Raw data counts only with both a size and a position; a pointer of 0 would otherwise
        // fall below any SizeOfHeaders but zero.
        if (s.SizeOfRawData != 0 && s.PointerToRawData != 0 && s.PointerToRawData < headers) {
            places.add(section_place(in.h, i) + "'s raw data at " + hex_text(s.PointerToRawData));
        }
    }
    if (places.count > 0) detail->insert(0, "SizeOfHeaders " + hex_text(headers) + ": ");
    return places.finish();
}
constexpr AnomalyRule HEADERS_OVERLAP_FIRST_SECTION = {
    ANOMALY_HEADERS_OVERLAP_FIRST_SECTION,
    {"headers_overlap_first_section",
     "SizeOfHeaders reaches past the start of a section, in memory (its RVA) or in the file (its raw data).",
     "every image"},
    nullptr, decide_headers_overlap_first_section};

bool decide_section_name_not_printable(const AnomalyInput& in, std::string* detail) {
    Places places{detail};
    for (std::size_t i = 0; i < in.h.sections.size(); ++i) {
        const std::uint64_t name = in.h.sections[i].Name;
        for (unsigned b = 0; b < 8; ++b) {
            // The eight name bytes are held as one integer with the first character lowest, so
            // shifting by 8 * b yields byte b. ".text" is 0x747865742E: b = 0 gives 0x2E, the dot,
            // and b = 1 gives 0x74, the t.
            const auto c = static_cast<unsigned char>(name >> (8 * b) & 0xFF);
            // What follows the first NUL is not part of the name and is not looked at. A name of
            // eight characters has no NUL and ends with the loop.
            if (c == 0) break;
            // A space (0x20) is accepted, DEL (0x7F) and everything above it is not. The first bad
            // byte ends the scan, so a section is listed once however many it has.
            if (c < 0x20 || c >= 0x7F) {
                places.add(section_place(in.h, i));
                break;
            }
        }
    }
    return places.finish();
}
constexpr AnomalyRule SECTION_NAME_NOT_PRINTABLE = {
    ANOMALY_SECTION_NAME_NOT_PRINTABLE,
    {"section_name_not_printable", "A section's name holds a byte outside printable ASCII before its first NUL.",
     "every image"},
    nullptr, decide_section_name_not_printable};

bool decide_sections_not_in_address_order(const AnomalyInput& in, std::string* detail) {
    Places places{detail};
    // Starts at the second section, so a table of none or one has nothing to compare and is never
    // reported.
    for (std::size_t i = 1; i < in.h.sections.size(); ++i) {
        const std::uint64_t here = in.h.sections[i].VirtualAddress;
        const std::uint64_t before = in.h.sections[i - 1].VirtualAddress;
        // Equal addresses are reported too. Each section is compared only with the one before it:
        // for 0x1000, 0x3000, 0x2000, 0x2800 just the third is listed, as 0x2800 is above 0x2000.
        if (here <= before) {
            places.add(section_place(in.h, i) + " at RVA " + hex_text(here) + " after " + hex_text(before));
        }
    }
    return places.finish();
}
constexpr AnomalyRule SECTIONS_NOT_IN_ADDRESS_ORDER = {
    ANOMALY_SECTIONS_NOT_IN_ADDRESS_ORDER,
    {"sections_not_in_address_order", "The section table is not in ascending order of VirtualAddress.",
     "every image"},
    nullptr, decide_sections_not_in_address_order};

bool decide_sections_overlap_virtual(const AnomalyInput& in, std::string* detail) {
    // Hands `overlapping` the start and the length of a section's range in memory, and the word
    // that names such positions in the detail. The same helper serves decide_sections_overlap_raw,
    // so a change to it affects both rules.
    return overlapping(
        in, [](const IMAGE_SECTION_HEADER& s) { return std::uint64_t{s.VirtualAddress}; },
        [](const IMAGE_SECTION_HEADER& s) { return mapped_size(s); }, "RVA", detail);
}
constexpr AnomalyRule SECTIONS_OVERLAP_VIRTUAL = {
    ANOMALY_SECTIONS_OVERLAP_VIRTUAL,
    {"sections_overlap_virtual",
     "Two sections take the same RVAs (each from its VirtualAddress for its VirtualSize, or SizeOfRawData where "
     "that is zero).",
     "every image"},
    nullptr, decide_sections_overlap_virtual};

bool decide_sections_overlap_raw(const AnomalyInput& in, std::string* detail) {
    // The ranges here are file offsets, with SizeOfRawData as the length and no fallback to
    // VirtualSize.
    return overlapping(
        in, [](const IMAGE_SECTION_HEADER& s) { return std::uint64_t{s.PointerToRawData}; },
        [](const IMAGE_SECTION_HEADER& s) { return std::uint64_t{s.SizeOfRawData}; }, "file offset", detail);
}
constexpr AnomalyRule SECTIONS_OVERLAP_RAW = {
    ANOMALY_SECTIONS_OVERLAP_RAW,
    {"sections_overlap_raw",
     "Two sections' raw data share bytes of the file (PointerToRawData for SizeOfRawData).", "every image"},
    nullptr, decide_sections_overlap_raw};

bool decide_raw_data_beyond_file(const AnomalyInput& in, std::string* detail) {
    Places places{detail};
    for (std::size_t i = 0; i < in.h.sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = in.h.sections[i];
        // The sum is made in 64 bits, so a pointer near 4 GiB does not wrap round to a small end.
        const std::uint64_t end = std::uint64_t{s.PointerToRawData} + s.SizeOfRawData;
        // A section without raw data is skipped even if its pointer lies past the end of the file;
        // one that ends exactly at the end of the file passes.
        if (s.SizeOfRawData != 0 && end > in.h.file_size) {
            places.add(section_place(in.h, i) + " ends at " + hex_text(end));
        }
    }
    if (places.count > 0) detail->insert(0, "the file ends at " + hex_text(in.h.file_size) + ": ");
    return places.finish();
}
constexpr AnomalyRule RAW_DATA_BEYOND_FILE = {
    ANOMALY_RAW_DATA_BEYOND_FILE,
    {"raw_data_beyond_file", "A section's raw data reaches past the end of the file.", "every image"},
    nullptr, decide_raw_data_beyond_file};

bool decide_raw_size_exceeds_virtual_size(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t fa = oh(in, OH_FileAlignment);
    Places places{detail};
    for (std::size_t i = 0; i < in.h.sections.size(); ++i) {
        const IMAGE_SECTION_HEADER& s = in.h.sections[i];
        // Raw data is normally padded up to FileAlignment, so that much excess is allowed. With
        // VirtualSize 0x1234 and FileAlignment 0x200 the limit is 0x1434: 0x1400 passes, 0x1600 is
        // reported. A VirtualSize of 0 is left out, as it gives no size to compare with.
        if (s.VirtualSize != 0 && s.SizeOfRawData > std::uint64_t{s.VirtualSize} + fa) {
            places.add(section_place(in.h, i) + ": SizeOfRawData " + hex_text(s.SizeOfRawData) + ", VirtualSize " +
                       hex_text(s.VirtualSize));
        }
    }
    return places.finish();
}
constexpr AnomalyRule RAW_SIZE_EXCEEDS_VIRTUAL_SIZE = {
    ANOMALY_RAW_SIZE_EXCEEDS_VIRTUAL_SIZE,
    {"raw_size_exceeds_virtual_size",
     "A section's SizeOfRawData exceeds its VirtualSize (not zero) by more than FileAlignment.", "every image"},
    nullptr, decide_raw_size_exceeds_virtual_size};

bool decide_entry_point_outside_sections(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t ep = oh(in, OH_AddressOfEntryPoint);
    // The filter has ruled out images without an entry point, so an address of 0 that gets here is
    // a real one and is reported if no section holds it.
    if (section_holding(in.h, ep) != nullptr) return false;
    detail->append("AddressOfEntryPoint " + hex_text(ep));
    // The headers are tested first, so an address that meets both conditions is said to be in the
    // headers. One in a gap between sections meets neither and gets no remark, only its value.
    if (ep < oh(in, OH_SizeOfHeaders)) {
        detail->append(", in the headers");
    } else if (ep >= oh(in, OH_SizeOfImage)) {
        detail->append(", past SizeOfImage " + hex_text(oh(in, OH_SizeOfImage)));
    }
    return true;
}
constexpr AnomalyRule ENTRY_POINT_OUTSIDE_SECTIONS = {
    ANOMALY_ENTRY_POINT_OUTSIDE_SECTIONS,
    {"entry_point_outside_sections",
     "The entry point lies in no section (in the headers, or past every section).",
     "images with an entry point (a DLL's AddressOfEntryPoint of 0 is none)"},
    has_entry_point, decide_entry_point_outside_sections};

bool decide_entry_point_in_writable_section(const AnomalyInput& in, std::string* detail) {
    // The `true` asks for the flag to be present. The entry_in_section filter keeps images whose
    // entry point has no section away from here, leaving them to entry_point_outside_sections.
    return entry_section_with(in, PE_SCN_MEM_WRITE, true, detail);
}
constexpr AnomalyRule ENTRY_POINT_IN_WRITABLE_SECTION = {
    ANOMALY_ENTRY_POINT_IN_WRITABLE_SECTION,
    {"entry_point_in_writable_section", "The entry point lies in a writable section (MEM_WRITE).",
     "images whose entry point lies in a section"},
    entry_in_section, decide_entry_point_in_writable_section};

bool decide_entry_point_not_executable(const AnomalyInput& in, std::string* detail) {
    // The `false` asks for the flag to be absent, the reverse of the writable check. Both rules
    // can hold for one image, when the section is writable and not executable.
    return entry_section_with(in, PE_SCN_MEM_EXECUTE, false, detail);
}
constexpr AnomalyRule ENTRY_POINT_NOT_EXECUTABLE = {
    ANOMALY_ENTRY_POINT_NOT_EXECUTABLE,
    {"entry_point_not_executable", "The entry point lies in a section that is not executable (no MEM_EXECUTE).",
     "images whose entry point lies in a section"},
    entry_in_section, decide_entry_point_not_executable};

// A data directory entry's name, by its index (below 16).
const char* directory_name(std::size_t d) {
// Keeps the third argument of each item in the list and drops the rest, which turns the list into
// array elements.
#define VELMO_DIRECTORY_NAME(id, value, name) name,
    // The position in the list is the index, so the list has to stay in the order of the directory
    // entries.
    static constexpr const char* NAMES[] = {VELMO_DATA_DIRECTORY_VALUES(VELMO_DIRECTORY_NAME)};
#undef VELMO_DIRECTORY_NAME
    // An index past the list gives "?" instead of a read outside the array.
    return d < std::size(NAMES) ? NAMES[d] : "?";
}

// The entries of the data directory that are RVAs: all but SECURITY (a
// file offset) and the reserved last one.
bool rva_entry(std::size_t d) { return d != PE_DIRECTORY_SECURITY && d != PE_DIRECTORY_RESERVED; }

bool decide_directory_outside_image(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t size = oh(in, OH_SizeOfImage);
    Places places{detail};
    for (std::size_t d = 0; d < in.h.data_directories.size(); ++d) {
        const IMAGE_DATA_DIRECTORY& e = in.h.data_directories[d];
        // Summed in 64 bits for the same reason as a section's end: two 32-bit fields can exceed 4
        // GiB together.
        const std::uint64_t end = std::uint64_t{e.VirtualAddress} + e.Size;
        // An entry with no address or no size describes no range and is passed over. SECURITY is
        // left out because a file offset cannot be measured against SizeOfImage;
        // decide_certificate_table_outside_file measures it against the file instead.
        if (rva_entry(d) && e.VirtualAddress != 0 && e.Size != 0 && end > size) {
            places.add(std::string(directory_name(d)) + " ends at RVA " +
                       hex_text(end));
        }
    }
    if (places.count > 0) detail->insert(0, "SizeOfImage " + hex_text(size) + ": ");
    return places.finish();
}
constexpr AnomalyRule DIRECTORY_OUTSIDE_IMAGE = {
    ANOMALY_DIRECTORY_OUTSIDE_IMAGE,
    {"directory_outside_image", "A data directory entry (an RVA and a Size) reaches past SizeOfImage.",
     "every image"},
    nullptr, decide_directory_outside_image};

bool decide_directory_size_without_address(const AnomalyInput& in, std::string* detail) {
    Places places{detail};
    for (std::size_t d = 0; d < in.h.data_directories.size(); ++d) {
        const IMAGE_DATA_DIRECTORY& e = in.h.data_directories[d];
        // SECURITY is included here, since a size without a position is odd for a file offset as
        // well. RESERVED is left to reserved_directory_not_zero, which reports any value in it.
        if (d != PE_DIRECTORY_RESERVED && e.VirtualAddress == 0 && e.Size != 0) {
            places.add(std::string(directory_name(d)) + " Size " + hex_text(e.Size));
        }
    }
    return places.finish();
}
constexpr AnomalyRule DIRECTORY_SIZE_WITHOUT_ADDRESS = {
    ANOMALY_DIRECTORY_SIZE_WITHOUT_ADDRESS,
    {"directory_size_without_address", "A data directory entry has a Size but no address.", "every image"},
    nullptr, decide_directory_size_without_address};

bool decide_certificate_table_outside_file(const AnomalyInput& in, std::string* detail) {
    const IMAGE_DATA_DIRECTORY e = directory_entry(in.h, PE_DIRECTORY_SECURITY);
    const std::uint64_t end = std::uint64_t{e.VirtualAddress} + e.Size;
    // A missing position or size means there is no table to place, and a table that ends exactly
    // at the end of the file is in order.
    if (e.VirtualAddress == 0 || e.Size == 0 || end <= in.h.file_size) return false;
    detail->append("SECURITY ends at " + hex_text(end) + ", the file at " + hex_text(in.h.file_size));
    return true;
}
constexpr AnomalyRule CERTIFICATE_TABLE_OUTSIDE_FILE = {
    ANOMALY_CERTIFICATE_TABLE_OUTSIDE_FILE,
    {"certificate_table_outside_file",
     "The SECURITY entry (a file offset and a Size) reaches past the end of the file.", "every image"},
    nullptr, decide_certificate_table_outside_file};

bool decide_reserved_directory_not_zero(const AnomalyInput& in, std::string* detail) {
    const IMAGE_DATA_DIRECTORY e = directory_entry(in.h, PE_DIRECTORY_RESERVED);
    // Either field is enough to report the entry, so a size alone is caught here although
    // directory_size_without_address skips it.
    if (e.VirtualAddress == 0 && e.Size == 0) return false;
    detail->append("RESERVED VirtualAddress " + hex_text(e.VirtualAddress) + ", Size " + hex_text(e.Size));
    return true;
}
constexpr AnomalyRule RESERVED_DIRECTORY_NOT_ZERO = {
    ANOMALY_RESERVED_DIRECTORY_NOT_ZERO,
    {"reserved_directory_not_zero", "The reserved last data directory entry is not zero.", "every image"},
    nullptr, decide_reserved_directory_not_zero};

// The filter of the rule below. The two checksum values are read only after it has returned true,
// so they need no meaning when no checksum was computed.
bool checksum_computed(const AnomalyInput& in) { return in.facts.has_checksum; }
bool decide_checksum_mismatch(const AnomalyInput& in, std::string* detail) {
    const AnomalyFacts& f = in.facts;
    // A stored value of 0 means the field was not set, which is no mismatch whatever the computed
    // one is.
    if (f.checksum_stored == 0 || f.checksum_stored == f.checksum_computed) return false;
    detail->append("CheckSum " + hex_text(f.checksum_stored) + ", computed " + hex_text(f.checksum_computed));
    return true;
}
constexpr AnomalyRule CHECKSUM_MISMATCH = {
    ANOMALY_CHECKSUM_MISMATCH,
    {"checksum_mismatch", "The CheckSum field is set and is not the file's checksum.", "with --checksum"},
    checksum_computed, decide_checksum_mismatch};

// Only a debug directory that was read and holds a REPRO entry rules the image out. If it was not
// read, `reproducible` is disregarded and the stamp is taken as a time.
bool timestamp_is_time(const AnomalyInput& in) { return !(in.facts.debug_read && in.facts.reproducible); }
bool decide_timestamp_in_future(const AnomalyInput& in, std::string* detail) {
    const std::uint64_t stamp = fh(in, FH_TimeDateStamp);
    // A negative scan time finds nothing. Past that test the cast keeps the value, so both sides
    // compare as unsigned 64-bit numbers. A stamp equal to the scan time is not in the future.
    if (in.facts.now < 0 || stamp <= static_cast<std::uint64_t>(in.facts.now)) return false;
    // The file's values alone, so that two scans of it give one record
    // (until the time passes its TimeDateStamp).
    detail->append("TimeDateStamp " + std::to_string(stamp) + " (" + iso8601_utc(static_cast<std::uint32_t>(stamp)) +
                   ")");
    return true;
}
constexpr AnomalyRule TIMESTAMP_IN_FUTURE = {
    ANOMALY_TIMESTAMP_IN_FUTURE,
    {"timestamp_in_future", "The file header's TimeDateStamp is later than the time of the scan.",
     "images without a REPRO debug entry (whose TimeDateStamp is a hash of the build)"},
    timestamp_is_time, decide_timestamp_in_future};
// clang-format on

// By Anomaly.
constexpr AnomalyRule ANOMALIES[ANOMALY_COUNT] = {
    NT_HEADERS_IN_DOS_HEADER,
    DOS_STUB_MISSING,
    PE_HEADER_BEYOND_FIRST_PAGE,
    HEADERS_CUT_SHORT,
    OPTIONAL_HEADER_MAGIC_MISMATCH,
    SIZE_OF_OPTIONAL_HEADER_UNUSUAL,
    NUMBER_OF_RVA_AND_SIZES_NOT_16,
    NO_SECTIONS,
    FILE_ALIGNMENT_INVALID,
    SECTION_ALIGNMENT_INVALID,
    IMAGE_BASE_NOT_ALIGNED,
    SIZE_OF_IMAGE_NOT_ALIGNED,
    SECTIONS_BEYOND_SIZE_OF_IMAGE,
    SIZE_OF_HEADERS_ZERO,
    HEADERS_OVERLAP_FIRST_SECTION,
    SECTION_NAME_NOT_PRINTABLE,
    SECTIONS_NOT_IN_ADDRESS_ORDER,
    SECTIONS_OVERLAP_VIRTUAL,
    SECTIONS_OVERLAP_RAW,
    RAW_DATA_BEYOND_FILE,
    RAW_SIZE_EXCEEDS_VIRTUAL_SIZE,
    ENTRY_POINT_OUTSIDE_SECTIONS,
    ENTRY_POINT_IN_WRITABLE_SECTION,
    ENTRY_POINT_NOT_EXECUTABLE,
    DIRECTORY_OUTSIDE_IMAGE,
    DIRECTORY_SIZE_WITHOUT_ADDRESS,
    CERTIFICATE_TABLE_OUTSIDE_FILE,
    RESERVED_DIRECTORY_NOT_ZERO,
    CHECKSUM_MISMATCH,
    TIMESTAMP_IN_FUTURE,
};

// Each anomaly in its place, each code lower_snake and its own.
constexpr bool table_complete() {
    // Evaluated by the compiler, in the static_assert below, so it costs nothing when the program
    // runs.
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyRule& rule = ANOMALIES[a];
        // A row left out at the end is filled with zeros, which gives it a null `decide`.
        // Returning here also keeps the loop below from reading the null `code` of such a row.
        if (rule.anomaly != a || rule.decide == nullptr) return false;
        for (const char* p = rule.info.code; *p != 0; ++p) {
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
        }
        // Compares with the earlier rows only, which covers each pair once: 435 comparisons for 30
        // anomalies. The string_view makes it compare characters, not pointers.
        for (unsigned b = 0; b < a; ++b) {
            if (std::string_view(ANOMALIES[b].info.code) == rule.info.code) return false;
        }
    }
    return true;
}
// The functions below index the table by Anomaly without looking at the `anomaly` field, so a row
// out of place would pair a finding with another rule's code and text.
static_assert(table_complete(), "the table of anomalies follows enum Anomaly");

}  // namespace

// `anomaly` must be below ANOMALY_COUNT, as it is used as an index unchecked; a result of
// anomaly_by_code has to be compared with ANOMALY_COUNT first. The reference is to the constant
// table and stays valid for the whole run.
const AnomalyInfo& anomaly_info(unsigned anomaly) { return ANOMALIES[anomaly].info; }

// Tries the codes in turn for an exact, case-sensitive match. As the codes are all different, at
// most one row can match.
unsigned anomaly_by_code(const std::string& code) {
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        if (code == ANOMALIES[a].info.code) return a;
    }
    return ANOMALY_COUNT;
}

// Writes every result on each call, so `out` can be used again for the next image without being
// reset.
void find_anomalies(const DecodedHeaders& h, const AnomalyFacts& facts, Anomalies* out) {
    // The buffer for sorting sections comes from `out`, which lets it keep its memory between
    // images.
    const AnomalyInput in{h, facts, &out->order};
    for (unsigned a = 0; a < ANOMALY_COUNT; ++a) {
        const AnomalyRule& rule = ANOMALIES[a];
        AnomalyFound& found = out->results[a];
        // The decisions append, so text from the previous image would otherwise run into this
        // one's.
        found.detail.clear();
        // The order matters: `decide` runs only when there is no filter or the filter accepts the
        // image. A rule that does not apply therefore reads as not found.
        found.found = (rule.applies == nullptr || rule.applies(in)) && rule.decide(in, &found.detail);
        // Keeps the rule that a detail has text only where `found` is true, even if a decision
        // wrote something before deciding against it.
        if (!found.found) found.detail.clear();
    }
}

}  // namespace velmo
