#include "exports.h"

#include <cstring>

#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

namespace {

// A table of `count` entries of `width` bytes at `rva`: as many whole ones
// as its section's raw data holds (`*read`), false and why when none.
bool read_table(const DecodedHeaders& h, const FileReader& reader, std::uint64_t rva, std::uint64_t count,
                unsigned width, const char* what, ByteView* bytes, std::uint64_t* read, std::string* why) {
    FileSpan span{};
    if (!map_rva(h, rva, count * width, what, &span, why)) return false;
    const std::uint64_t whole = span.size / width;
    if (!read_bytes(reader, span.offset, whole * width, bytes, why)) return false;
    *read = whole;
    if (whole < count) *why = std::string(what) + " is cut short after " + std::to_string(whole) + " entries";
    return true;
}

// Most names are shorter than this: a name's first read, so that the part
// reader's blocks are asked for no more than the names take.
constexpr std::uint64_t NAME_FIRST_BYTES = 64;


// A NUL-ended string at `rva` of at most MAX_EXPORT_NAME bytes, appended to
// `e->text`.
bool read_export_text(const DecodedHeaders& h, const FileReader& reader, std::uint64_t rva, const char* what,
                      Exports* e, ExportText* text, std::string* why, RvaHint* hint) {
    FileSpan span{};
    if (!map_rva(h, rva, MAX_EXPORT_NAME, what, &span, why, hint)) return false;
    ByteView bytes{nullptr, 0};
    const void* nul = nullptr;
    for (const std::uint64_t n : {span.size < NAME_FIRST_BYTES ? span.size : NAME_FIRST_BYTES, span.size}) {
        if (!read_bytes(reader, span.offset, n, &bytes, why)) return false;
        nul = std::memchr(bytes.data, 0, bytes.size);
        if (nul != nullptr || n == span.size) break;
    }
    if (nul == nullptr) {
        *why = std::string(what) + " has no end within " + std::to_string(bytes.size) + " bytes";
        return false;
    }
    const auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data);
    if (e->text.size() + n > MAX_EXPORT_TEXT) {
        *why = "the exported names and forwarder strings take more than " + std::to_string(MAX_EXPORT_TEXT >> 10) +
               " KiB: the rest are not read";
        return false;
    }
    *text = ExportText{static_cast<std::uint32_t>(e->text.size()), static_cast<std::uint32_t>(n)};
    e->text.append(reinterpret_cast<const char*>(bytes.data), n);
    return true;
}

// The entries: the export address table's slots, the names that the name
// table and the ordinal table give them, and the forwarder strings. The
// first problem met stops the reading, and says so in `entries_problem`.
void read_export_entries(const DecodedHeaders& h, const FileReader& reader, Exports* e) {
    std::string& why = e->entries_problem;
    std::uint64_t slots = e->fields[EXP_NumberOfFunctions];
    if (slots > MAX_EXPORTS) {
        slots = MAX_EXPORTS;
        why = "more than " + std::to_string(MAX_EXPORTS) + " export address table entries: the rest are not read";
    }
    // A table's RVA of 0 (the headers) is a table left out, as linkers
    // leave the tables of a directory with nothing in them.
    if (slots > 0 && e->fields[EXP_AddressOfFunctions] == 0) {
        why = "AddressOfFunctions is 0: no export address table";
        return;
    }
    ByteView bytes{nullptr, 0};
    std::uint64_t read = 0;
    std::string cut;
    if (slots > 0 && !read_table(h, reader, e->fields[EXP_AddressOfFunctions], slots, 4, "the export address table",
                                 &bytes, &read, &cut)) {
        why = cut;
        return;
    }
    if (!cut.empty() && why.empty()) why = cut;
    std::vector<std::uint32_t> rvas(read);
    for (std::uint64_t i = 0; i < read; ++i) {
        std::uint64_t v = 0;
        read_le(bytes, i * 4, 4, &v);
        rvas[i] = static_cast<std::uint32_t>(v);
    }
    // The names: (slot, name) in the name table's order, then by slot.
    std::uint64_t names = e->fields[EXP_NumberOfNames];
    if (names > MAX_EXPORT_NAMES) {
        names = MAX_EXPORT_NAMES;
        if (why.empty()) why = "more than " + std::to_string(MAX_EXPORT_NAMES) + " exported names: the rest are not read";
    }
    std::vector<std::pair<std::uint32_t, ExportText>> named;
    if (names > 0 && (e->fields[EXP_AddressOfNames] == 0 || e->fields[EXP_AddressOfNameOrdinals] == 0)) {
        if (why.empty()) why = "AddressOfNames or AddressOfNameOrdinals is 0: no names";
        names = 0;
    }
    if (names > 0) {
        ByteView name_rvas{nullptr, 0};
        ByteView ordinals{nullptr, 0};
        std::uint64_t name_count = 0;
        std::uint64_t ordinal_count = 0;
        std::string names_cut;
        std::string ordinals_cut;
        if (!read_table(h, reader, e->fields[EXP_AddressOfNames], names, 4, "the export name table", &name_rvas,
                        &name_count, &names_cut) ||
            !read_table(h, reader, e->fields[EXP_AddressOfNameOrdinals], names, 2, "the export ordinal table", &ordinals,
                        &ordinal_count, &ordinals_cut)) {
            if (why.empty()) why = names_cut.empty() ? ordinals_cut : names_cut;
            name_count = 0;
        }
        // The views are the reader's until its next read: copied first.
        std::vector<std::uint32_t> name_at(name_count < ordinal_count ? name_count : ordinal_count);
        std::vector<std::uint16_t> slot_of(name_at.size());
        for (std::size_t i = 0; i < name_at.size(); ++i) {
            std::uint64_t v = 0;
            read_le(name_rvas, i * 4, 4, &v);
            name_at[i] = static_cast<std::uint32_t>(v);
            read_le(ordinals, i * 2, 2, &v);
            slot_of[i] = static_cast<std::uint16_t>(v);
        }
        if (name_at.size() < names && why.empty()) why = names_cut.empty() ? ordinals_cut : names_cut;
        RvaHint hint;
        named.reserve(name_at.size());
        for (std::size_t i = 0; i < name_at.size(); ++i) {
            ExportText text{};
            std::string problem;
            if (!read_export_text(h, reader, name_at[i], "an exported name", e, &text, &problem, &hint)) {
                if (why.empty()) why = problem;
                break;
            }
            // A name of a slot past the table names nothing that is exported.
            if (slot_of[i] < rvas.size()) named.emplace_back(slot_of[i], text);
        }
    }
    // The names by slot, each slot's in the name table's order: counted
    // per slot, then put in place, so that `ends[i]` ends slot i's names.
    std::vector<std::uint32_t> ends(rvas.size() + 1, 0);
    for (const auto& n : named) ++ends[n.first + 1];
    for (std::size_t i = 1; i < ends.size(); ++i) ends[i] += ends[i - 1];
    e->entry_names.resize(named.size());
    for (const auto& n : named) e->entry_names[ends[n.first]++] = n.second;
    const IMAGE_DATA_DIRECTORY d = directory_entry(h, PE_DIRECTORY_EXPORT);
    RvaHint hint;
    e->entries.reserve(rvas.size());
    for (std::uint64_t i = 0; i < rvas.size(); ++i) {
        ExportedFunction f{};
        f.ordinal = static_cast<std::uint32_t>(e->fields[EXP_Base] + i);
        f.rva = rvas[i];
        f.first_name = i == 0 ? 0 : ends[i - 1];
        f.names = ends[i] - f.first_name;
        if (f.rva == 0 && f.names == 0) continue;
        f.forwarded = f.rva >= d.VirtualAddress && f.rva - d.VirtualAddress < d.Size;
        if (f.forwarded) {
            std::string problem;
            if (!read_export_text(h, reader, f.rva, "a forwarder string", e, &f.forwarder, &problem, &hint)) {
                if (why.empty()) why = problem;
                f.forwarder = ExportText{0, 0};
            }
        }
        e->entries.push_back(f);
    }
}

}  // namespace

void read_exports(const DecodedHeaders& h, const FileReader& reader, Exports* out) {
    out->present = has_directory(h, PE_DIRECTORY_EXPORT);
    out->readable = true;
    out->reason.clear();
    out->name.clear();
    out->name_problem.clear();
    out->entries.clear();
    out->entry_names.clear();
    out->text.clear();
    out->entries_problem.clear();
    for (std::uint64_t& f : out->fields) f = 0;
    if (!out->present) return;
    ByteView bytes{nullptr, 0};
    if (!read_directory(h, reader, PE_DIRECTORY_EXPORT, EXPORT_DIRECTORY_SIZE, "the EXPORT entry", &bytes,
                        &out->reason)) {
        out->readable = false;
        return;
    }
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) {
        out->fields[f] = read_field(bytes, EXPORT_DIRECTORY_FIELDS[f], LAYOUT_PE32);
    }
    read_export_entries(h, reader, out);
    constexpr std::uint64_t MAX_NAME = 512;
    FileSpan span{};
    if (!map_rva(h, out->fields[EXP_Name], MAX_NAME, "the export directory's Name", &span, &out->name_problem)) {
        return;
    }
    if (!read_bytes(reader, span.offset, span.size, &bytes, &out->name_problem)) return;
    std::size_t n = 0;
    while (n < bytes.size && bytes.data[n] != 0) ++n;
    if (n == bytes.size) {
        out->name_problem = "the export directory's Name has no end within " + std::to_string(bytes.size) + " bytes";
        return;
    }
    out->name.assign(reinterpret_cast<const char*>(bytes.data), n);
}

}  // namespace velmo
