// JSON lines: the lists of a record's parts (each import and export, the
// bound imports, the TLS callbacks), the entry point and the sections'
// long names, written with the record's cursor.

#include <cstring>

#include "image/format/text.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/json_cursor.h"

namespace velmo {

using namespace forms;

namespace {

// Writes the parts of a record that can run to thousands of entries, along with the entry point
// and the sections' long names. Import and export entries are written with raw pointer writes
// after a single check for room, and go back to the checked cursor for names. Names from the file
// pass through json_bytes_text, which picks the cheapest way that still gives valid JSON. Several
// functions begin with a comma and so continue an object their caller has opened.
// json_lists_size_estimate counts the room for all of them.
constexpr JsonKey KEY_entry_point = json_key_of("entry_point");

// Whether `text` is ASCII, eight bytes at a time (the names are many).
bool ascii_bytes(std::string_view text) {
    // Every byte is gathered into `high` by OR and tested once at the end. A trailing byte of 0xC3
    // sets bit 7 of the lowest byte, which the mask catches, and byte order does not matter.
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        high |= w;
    }
    for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080u) == 0;
}

// A name of the file's own bytes: as UTF-8, with `hex_key` and its bytes in
// hexadecimal beside it when they are not valid UTF-8 (and `hex_key` is not
// null: a name in an array has no key beside it).
void json_bytes_text(std::string_view text, const char* hex_key, Cursor* c) {
    if (json_plain(text.data(), text.size())) {
        // raw_plain_string does not check for room, so the text and its two quotes are reserved
        // first.
        if (c->ensure(text.size() + 2)) c->p = raw_plain_string(c->p, text.data(), text.size());
        return;
    }
    // ASCII that needs escapes: still valid UTF-8, so it can skip the copy and the conversion
    // below.
    if (ascii_bytes(text)) {
        json_string(text.data(), text.size(), c);
        return;
    }
    const std::string bytes(text);
    bool valid = true;
    json_string(utf8_path(bytes, &valid), c);
    if (!valid && hex_key != nullptr) {
        // The comma is written here, so a caller giving a `hex_key` must be inside an object, just
        // after the name's own key.
        c->lit(",\"");
        c->put(hex_key);
        c->lit("\":");
        json_string(hex_bytes(bytes), c);
    }
}

}  // namespace

namespace forms {

// Room for an entry of a list but its names' bytes.
constexpr std::size_t ENTRY_ROOM = 64 + 3 * MAX_DECIMAL;

// A DLL's functions are a slice of the list shared by all DLLs, `listed` entries from `first` on,
// which must lie within list.entries. The leading comma means the DLL's object must already have a
// member.
void json_import_entries(const ImportList& list, const ImportedDll& dll, Cursor* c) {
    c->lit(",\"entries\":[");
    for (std::uint64_t i = 0; i < dll.listed; ++i) {
        const ImportedFunction& f = list.entries[dll.first + i];
        // One check covers the raw writes up to the name, or the whole entry when it is by
        // ordinal.
        if (!c->ensure(ENTRY_ROOM)) return;
        char* p = c->p;
        if (i > 0) *p++ = ',';
        if (f.by_ordinal) {
            p = raw_lit(p, "{\"ordinal\":");
            p = write_decimal(f.ordinal, p);
        } else {
            // The cursor must be brought up to date before json_bytes_text writes through it.
            // Afterwards the local `p` is stale and the reserved room may be used up, so both are
            // renewed.
            c->p = raw_lit(p, "{\"name\":");
            json_bytes_text(function_name(list, f), "name_hex", c);
            if (!c->ensure(ENTRY_ROOM)) return;
            p = raw_lit(c->p, ",\"hint\":");
            // A hint that could not be read is null, since 0 is a valid hint.
            p = f.hint_read ? write_decimal(f.hint, p) : raw_lit(p, "null");
        }
        p = raw_lit(p, ",\"iat_rva\":");
        p = write_decimal(f.iat_rva, p);
        *p++ = '}';
        c->p = p;
    }
    c->put(']');
}

void json_bound_imports(const ScanRecord& r, bool* first, Cursor* c) {
    const BoundImports& b = r.bound_imports;
    // The flags for present and readable are passed separately, so that a missing table and a
    // damaged one can be told apart.
    if (!json_part_opening(b.present, b.readable, b.reason, "bound_imports", first, c)) return;
    c->lit("{\"dlls\":[");
    for (std::size_t i = 0; i < b.dlls.size(); ++i) {
        if (i > 0) c->put(',');
        c->lit("{\"name\":");
        json_bytes_text(b.dlls[i].name, "name_hex", c);
        c->lit(",\"TimeDateStamp\":");
        put_decimal(b.dlls[i].time_date_stamp, c);
        c->lit(",\"forwarders\":[");
        for (std::size_t k = 0; k < b.dlls[i].forwarders.size(); ++k) {
            if (k > 0) c->put(',');
            c->lit("{\"name\":");
            json_bytes_text(b.dlls[i].forwarders[k].name, "name_hex", c);
            c->lit(",\"TimeDateStamp\":");
            put_decimal(b.dlls[i].forwarders[k].time_date_stamp, c);
            c->put('}');
        }
        c->lit("]}");
    }
    c->lit("],\"reason\":");
    json_string_or_null(b.reason, c);
    c->put('}');
}

void json_export_entries(const Exports& e, Cursor* c) {
    c->lit(",\"entries\":[");
    for (std::size_t i = 0; i < e.entries.size(); ++i) {
        const ExportedFunction& f = e.entries[i];
        // Covers the raw writes as far as the opening of `names`; what follows goes through the
        // cursor, which checks for itself.
        if (!c->ensure(ENTRY_ROOM)) return;
        char* p = c->p;
        if (i > 0) *p++ = ',';
        p = raw_lit(p, "{\"ordinal\":");
        p = write_decimal(f.ordinal, p);
        p = raw_lit(p, ",\"rva\":");
        p = write_decimal(f.rva, p);
        c->p = raw_lit(p, ",\"names\":[");
        // An export can have several names or none: its names are a slice of entry_names, and an
        // export by ordinal alone gets [].
        for (std::uint32_t n = 0; n < f.names; ++n) {
            if (n > 0) c->put(',');
            json_bytes_text(export_text(e, e.entry_names[f.first_name + n]), nullptr, c);
        }
        c->put(']');
        // Only a forwarded export has the key: most are none, and a list of
        // thousands is written the shorter for it.
        if (f.forwarded) {
            c->lit(",\"forwarder\":");
            // An empty forwarder is written as null, which still shows that the export is
            // forwarded.
            if (f.forwarder.size > 0) {
                json_bytes_text(export_text(e, f.forwarder), "forwarder_hex", c);
            } else {
                c->lit("null");
            }
        }
        c->put('}');
    }
    c->lit("],\"entries_reason\":");
    json_string_or_null(e.entries_problem, c);
}

void json_tls_callbacks(const ScanRecord& r, Cursor* c) {
    const std::uint64_t base = r.optional_header[OH_ImageBase];
    c->lit(",\"callback_list\":[");
    for (std::size_t i = 0; i < r.tls.callback_addresses.size(); ++i) {
        const std::uint64_t va = r.tls.callback_addresses[i];
        if (i > 0) c->put(',');
        c->lit("{\"address\":");
        put_decimal(va, c);
        c->lit(",\"rva\":");
        // The addresses are unsigned, so one below the image base would wrap round to a huge
        // number; it is written as null. With a base of 0x140000000, 0x140001000 gives the rva
        // 4096.
        if (va >= base) {
            put_decimal(va - base, c);
        } else {
            c->lit("null");
        }
        c->put('}');
    }
    c->put(']');
}

void json_entry_point(const ScanRecord& r, bool* first, Cursor* c) {
    const EntryPoint& e = r.entry_point;
    c->key(KEY_entry_point, first);
    c->lit("{\"rva\":");
    put_decimal(e.rva, c);
    c->lit(",\"offset\":");
    if (e.has_offset) {
        put_decimal(e.offset, c);
    } else {
        // The key for the reason exists only when there is no offset.
        c->lit("null,\"offset_reason\":");
        json_string(e.offset_problem, c);
    }
    c->lit(",\"section\":");
    if (e.in_section) {
        c->lit("{\"index\":");
        put_decimal(e.section, c);
        c->lit(",\"Name\":");
        char text[SECTION_NAME_UTF8_SIZE];
        // The section's index is used unchecked, so in_section must be set only for an index
        // within r.sections.
        json_string(text, section_name_chars(r.sections[e.section].Name, text), c);
        c->put('}');
    } else {
        c->lit("null");
    }
    c->put('}');
}

void json_section_long_name(const ScanRecord& r, std::size_t s, Cursor* c) {
    // The long names may be fewer than the sections, so the index is checked before it is used.
    // Without a long name nothing is written, not even a null.
    if ((r.parts & PART_SECTION_NAMES) == 0 || s >= r.section_long_names.size() || !r.section_long_names[s].present) return;
    const SectionLongName& n = r.section_long_names[s];
    c->lit(",\"long_name\":");
    if (n.readable) {
        json_bytes_text(n.name, "long_name_hex", c);
    } else {
        c->lit("null,\"long_name_reason\":");
        json_string(n.reason, c);
    }
}

std::size_t json_lists_size_estimate(const ScanRecord& r) {
    // Each byte of a name takes at most 12 (escaped, and again in hexadecimal).
    std::size_t size = 256;
    for (const ImportList* list : {&r.imports.imports, &r.imports.delay_imports}) {
        size += 64 * list->entries.size() + 12 * list->names.size();
    }
    size += 256 + 6 * r.bound_imports.reason.size();
    for (const BoundImport& b : r.bound_imports.dlls) {
        size += 64 + 12 * b.name.size();
        for (const BoundForwarder& f : b.forwarders) size += 64 + 12 * f.name.size();
    }
    // An export's keys, two numbers of ten digits and a forwarder with its hexadecimal key take 85
    // of the 96. The 8 for each name covers its quotes and comma.
    size += 96 * r.exports.entries.size() + 8 * r.exports.entry_names.size() + 12 * r.exports.text.size() +
            6 * r.exports.entries_problem.size();
    // Two numbers of 20 digits with their keys, braces and comma take 60.
    size += 64 * r.tls.callback_addresses.size();
    size += 256 + 6 * r.entry_point.offset_problem.size();
    for (const SectionLongName& n : r.section_long_names) size += 48 + 12 * n.name.size() + 6 * n.reason.size();
    return size;
}

}  // namespace forms

}  // namespace velmo
