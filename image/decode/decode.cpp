/*
 * Turns the bytes at a file's start and at e_lfanew into DecodedHeaders, coping with files that
 * end early. decode_headers drives it: check_nt_headers first settles whether there are NT
 * headers, then the file header, optional header, data directories and section table are decoded
 * in that order, because later steps take the layout, counts and sizes from earlier ones. NT
 * fields are read through a Header, which pairs a view with its absolute place in the file, so
 * that a field beyond the end can be told from a stored zero and named in zero_filled.
 */
#include "decode.h"

#include <charconv>

#include "../format/windows_names.h"
#include "../format/named_values.h"

namespace velmo {

namespace {

// A header that starts `offset` bytes past e_lfanew, and whether a field
// there reaches past the end of the file.
struct Header {
    ByteView bytes;
    std::uint64_t file_offset;
    std::uint64_t file_size;
};

Header header_at(const FileBytes& f, std::uint64_t offset) {
    return Header{view_from(f.nt, offset), f.nt_offset + offset, f.file_size};
}

// Measured against the file's size, not the view's. Ending exactly at the end is still inside: in
// a 512-byte file, 4 bytes at 508 are not past it, 4 bytes at 510 are.
bool past_end(const Header& h, std::uint64_t offset, unsigned width) {
    return h.file_offset + offset + width > h.file_size;
}

// One field, and a note of it when the file ends before it does.
std::uint64_t field(const Header& h, const FieldInfo& f, Layout layout, const char* prefix,
                    std::vector<std::string>* zero_filled) {
    // A width of 0 means that this layout has no such field. It is absent rather than cut off, so
    // it gives 0 without a note.
    if (f.width[layout] == 0) return 0;
    if (zero_filled != nullptr && past_end(h, f.offset[layout], f.width[layout])) {
        zero_filled->push_back(std::string(prefix) + f.name);
    }
    return read_field(h.bytes, f, layout);
}

// `out` needs room for N values and shares the table's indexes, so one constant such as OH_Magic
// picks both a field's description and its decoded value.
template <std::size_t N>
void fields(const Header& h, const FieldInfo (&table)[N], Layout layout, const char* prefix, std::uint64_t* out,
            std::vector<std::string>* zero_filled) {
    for (std::size_t i = 0; i < N; ++i) out[i] = field(h, table[i], layout, prefix, zero_filled);
}

// Notes entries [first, last] of a table as filled: one by one, or as a run.
void note_entries(const char* table, std::uint64_t first, std::uint64_t last, std::vector<std::string>* out) {
    if (first == last) {
        out->push_back(std::string(table) + "[" + std::to_string(first) + "]");
    } else {
        out->push_back(std::string(table) + "[" + std::to_string(first) + ".." + std::to_string(last) + "]");
    }
}

void decode_directories(const FileBytes& f, DecodedHeaders* r) {
    const std::uint64_t count = r->optional_header[OH_NumberOfRvaAndSizes];
    const std::uint32_t n = count < MAX_DATA_DIRECTORIES ? static_cast<std::uint32_t>(count) : MAX_DATA_DIRECTORIES;
    // The directories follow the fixed fields of the chosen layout, whatever SizeOfOptionalHeader
    // says; the section table is placed by that field instead.
    const std::uint64_t base = NT_OPTIONAL_HEADER + OPTIONAL_HEADER_SIZE[r->layout];
    std::uint64_t run = 0;
    bool in_run = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Header h = header_at(f, base + i * DATA_DIRECTORY_SIZE);
        IMAGE_DATA_DIRECTORY d{};
        d.VirtualAddress = static_cast<std::uint32_t>(field(h, DATA_DIRECTORY_FIELDS[DD_VirtualAddress], LAYOUT_PE32, "", nullptr));
        d.Size = static_cast<std::uint32_t>(field(h, DATA_DIRECTORY_FIELDS[DD_Size], LAYOUT_PE32, "", nullptr));
        r->data_directories.push_back(d);
        // One byte past the end is enough to count the entry as filled, so the first entry of a
        // run may still hold a real VirtualAddress. With 16 entries and a file ending inside entry
        // 5, the note is "data_directories[5..15]".
        const bool filled = past_end(h, 0, DATA_DIRECTORY_SIZE);
        if (filled && !in_run) {
            run = i;
            in_run = true;
        }
        if (!filled && in_run) {
            note_entries("data_directories", run, i - 1, &r->zero_filled);
            in_run = false;
        }
    }
    // A run that reaches the last entry is still open here. in_run implies that n is at least 1,
    // so n - 1 cannot wrap.
    if (in_run) note_entries("data_directories", run, n - 1, &r->zero_filled);
}

// The entries that start inside the file; those wholly past its end would
// be all zero, so they are named as one run in zero_filled instead (a
// NumberOfSections of 65535 in a small file gives one line, not 65535
// empty entries).
void decode_sections(const FileBytes& f, DecodedHeaders* r) {
    const std::uint64_t count = r->file_header[FH_NumberOfSections];
    const std::uint64_t table = NT_OPTIONAL_HEADER + r->file_header[FH_SizeOfOptionalHeader];
    for (std::uint64_t i = 0; i < count; ++i) {
        const Header h = header_at(f, table + i * SECTION_HEADER_SIZE);
        // Entries lie one after another, so once one starts past the end, the rest do too. With a
        // count of 65535 and i = 3 the note is "sections[3..65534]".
        if (past_end(h, 0, 1)) {
            note_entries("sections", i, count - 1, &r->zero_filled);
            return;
        }
        IMAGE_SECTION_HEADER s{};
        if (!past_end(h, 0, SECTION_HEADER_SIZE)) {
            // The usual case, the whole entry in the file: each field read
            // at its constant place, with nothing to name.
#define VELMO_SET(name, ...) \
    s.name = static_cast<decltype(s.name)>(read_field(h.bytes, SECTION_HEADER_FIELDS[SH_##name], LAYOUT_PE32));
            VELMO_SECTION_HEADER_FIELDS(VELMO_SET)
#undef VELMO_SET
        } else {
            // The file ends inside this entry: going through fields() keeps the values that are
            // there and names each missing one with its section's index.
            std::uint64_t v[SECTION_HEADER_FIELD_COUNT];
            const std::string prefix = "sections[" + std::to_string(i) + "].";
            fields(h, SECTION_HEADER_FIELDS, LAYOUT_PE32, prefix.c_str(), v, &r->zero_filled);
#define VELMO_SET(name, ...) s.name = static_cast<decltype(s.name)>(v[SH_##name]);
            VELMO_SECTION_HEADER_FIELDS(VELMO_SET)
#undef VELMO_SET
        }
        r->sections.push_back(s);
    }
}

}  // namespace

bool layout_of_machine(std::uint64_t machine, Layout* layout) {
    if (machine == PE_MACHINE_I386) {
        *layout = LAYOUT_PE32;
        return true;
    }
    if (machine == PE_MACHINE_AMD64) {
        *layout = LAYOUT_PE32_PLUS;
        return true;
    }
    return false;
}

Layout layout_of(std::uint64_t machine, std::uint64_t magic) {
    Layout layout = LAYOUT_PE32;
    if (!layout_of_machine(machine, &layout)) {
        // Any Magic other than PE32+ falls back to PE32, so a layout is chosen even for an unknown
        // value.
        layout = magic == PE_MAGIC_PE32_PLUS ? LAYOUT_PE32_PLUS : LAYOUT_PE32;
    }
    return layout;
}

int check_nt_headers(const FileBytes& f, std::string* reason, bool* pe_signature) {
    if (pe_signature != nullptr) *pe_signature = false;
    const auto why = [&](const char* text) {
        if (reason != nullptr) reason->assign(text);
        return ERR_NOT_AN_IMAGE;
    };
    if (f.file_size == 0) return why("empty file");
    if (f.file_size < DOS_HEADER_SIZE) {
        if (reason != nullptr) *reason = "file too short for a DOS header (" + std::to_string(f.file_size) + " bytes)";
        return ERR_NOT_AN_IMAGE;
    }
    std::uint64_t e_magic = 0;
    std::uint64_t e_lfanew = 0;
    // The short circuit matters: e_lfanew is read only after "MZ" has matched, and is used below
    // only if it was read whole.
    if (!read_whole_field(f.start, DOS_HEADER_FIELDS[DOS_e_magic], LAYOUT_PE32, &e_magic) ||
        e_magic != IMAGE_DOS_SIGNATURE || !read_whole_field(f.start, DOS_HEADER_FIELDS[DOS_e_lfanew], LAYOUT_PE32, &e_lfanew)) {
        return why("no MZ signature");
    }
    if (e_lfanew >= f.file_size) {
        if (reason != nullptr) *reason = "e_lfanew " + hex_text(e_lfanew) + " beyond the end of the file";
        return ERR_NOT_AN_IMAGE;
    }
    const Header nt = header_at(f, 0);
    std::uint64_t signature = 0;
    if (!read_whole_field(nt.bytes, NT_HEADERS_FIELDS[NT_Signature], LAYOUT_PE32, &signature) ||
        signature != IMAGE_NT_SIGNATURE) {
        if (reason != nullptr) *reason = "no PE signature at " + hex_text(e_lfanew);
        return ERR_NOT_AN_IMAGE;
    }
    // Set before the file header's length is checked, so a file cut right after the signature
    // still reports it while failing.
    if (pe_signature != nullptr) *pe_signature = true;
    // Only the file header must be whole. A truncated optional header or section table still
    // passes, and its missing fields are zero-filled later.
    if (past_end(nt, NT_FILE_HEADER, static_cast<unsigned>(FILE_HEADER_SIZE))) return why("file header cut short");
    return STATUS_OK;
}

void decode_headers(const FileBytes& f, DecodedHeaders* h) {
    h->status = STATUS_OK;
    h->reason.clear();
    h->file_size = f.file_size;
    for (std::uint64_t& v : h->dos_header) v = 0;
    for (std::uint64_t& v : h->file_header) v = 0;
    for (std::uint64_t& v : h->optional_header) v = 0;
    h->layout = LAYOUT_PE32;
    h->magic_matches_layout = false;
    h->data_directories.clear();
    h->sections.clear();
    // Rebuilt from the emptied list, so that an early return below leaves no lookup from the
    // previously decoded file.
    build_section_lookup(h->sections, &h->section_lookup);
    h->zero_filled.clear();

    // Decoded before the check, so the DOS fields are available even when the file turns out to
    // have no NT headers.
    if (f.file_size >= DOS_HEADER_SIZE) {
        fields(Header{f.start, 0, f.file_size}, DOS_HEADER_FIELDS, LAYOUT_PE32, "dos_header.", h->dos_header, nullptr);
    }
    h->status = check_nt_headers(f, &h->reason, &h->pe_signature);
    if (h->status != STATUS_OK) return;
    // No notes are needed here: check_nt_headers has established that the whole file header lies
    // in the file.
    fields(header_at(f, NT_FILE_HEADER), FILE_HEADER_FIELDS, LAYOUT_PE32, "file_header.", h->file_header, nullptr);

    const Header oh = header_at(f, NT_OPTIONAL_HEADER);
    // The layout is not known yet, but Magic is the first field in both layouts, so reading it as
    // PE32 is correct. A missing Magic is noted when the whole optional header is read below.
    const std::uint64_t magic = field(oh, OPTIONAL_HEADER_FIELDS[OH_Magic], LAYOUT_PE32, "", nullptr);
    h->layout = layout_of(h->file_header[FH_Machine], magic);
    // False, for example, for an AMD64 file whose Magic says PE32: Machine decides the layout, and
    // the disagreement is kept here.
    h->magic_matches_layout = magic == (h->layout == LAYOUT_PE32 ? PE_MAGIC_PE32 : PE_MAGIC_PE32_PLUS);
    fields(oh, OPTIONAL_HEADER_FIELDS, h->layout, "optional_header.", h->optional_header, &h->zero_filled);
    decode_directories(f, h);
    decode_sections(f, h);
    // Must follow decode_sections, since the lookup has to be built from the final section list.
    build_section_lookup(h->sections, &h->section_lookup);
}

}  // namespace velmo
