// CSV: the tables of the lists, a row per imported function (of the import
// and the delay-load import directories) and per export, each with its
// image's path, so that "which files import X" is one grep or one query.

#include <string_view>

#include "image/format/status.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/formats.h"

namespace velmo {

using namespace forms;

namespace {

// A cell, quoted as the other tables quote theirs (append_csv_field).
void cell(std::string_view s, bool first, std::string* out) {
    if (!first) out->push_back(',');
    append_csv_field(std::string(s), out);
}

// A name of the file's own bytes, in UTF-8 (U+FFFD for bytes that are not),
// as the JSON records give it.
void text_cell(std::string_view bytes, std::string* out) {
    bool plain = true;
    for (const char c : bytes) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        cell(bytes, false, out);
        return;
    }
    bool valid = true;
    cell(utf8_path(std::string(bytes), &valid), false, out);
}

void number_cell(bool shown, std::uint64_t v, std::string* out) {
    out->push_back(',');
    if (shown) append_decimal(v, out);
}

void import_list_rows(const ScanRecord& r, const ImportList& list, const char* directory, std::string* out) {
    for (const ImportedDll& dll : list.dlls) {
        for (std::uint64_t i = 0; i < dll.listed; ++i) {
            const ImportedFunction& f = list.entries[dll.first + i];
            cell(r.path, true, out);
            cell(directory, false, out);
            text_cell(dll.name, out);
            number_cell(true, i, out);
            if (f.by_ordinal) {
                cell("", false, out);
            } else {
                text_cell(function_name(list, f), out);
            }
            number_cell(f.by_ordinal, f.ordinal, out);
            number_cell(!f.by_ordinal && f.hint_read, f.hint, out);
            number_cell(true, f.iat_rva, out);
            out->append("\r\n");
        }
    }
}

}  // namespace

unsigned csv_table_part(CsvTable table) {
    switch (table) {
        case CSV_IMPORTS: return PART_IMPORTS;
        case CSV_EXPORTS: return PART_EXPORTS;
        case CSV_RESOURCES: return PART_RESOURCES;
        case CSV_ANOMALIES: return PART_ANOMALIES;
        default: return 0;
    }
}

void append_import_header(std::string* out) {
    out->append("path,directory,dll,index,name,ordinal,hint,iat_rva\r\n");
}

void append_export_header(std::string* out) {
    out->append("path,dll,ordinal,rva,names,forwarder\r\n");
}

// A record without headers keeps what its buffer held before: no rows.
void append_import_rows(const ScanRecord& r, std::string* out) {
    if (r.status != STATUS_OK || (r.parts & PART_IMPORTS) == 0) return;
    import_list_rows(r, r.imports.imports, "imports", out);
    import_list_rows(r, r.imports.delay_imports, "delay_imports", out);
}

// An export's names in one cell, separated by '|' (a name holds none:
// they are C identifiers, or decorated ones).
void append_export_rows(const ScanRecord& r, std::string* out) {
    if (r.status != STATUS_OK || (r.parts & PART_EXPORTS) == 0) return;
    const Exports& e = r.exports;
    if (!e.present || !e.readable) return;
    for (const ExportedFunction& f : e.entries) {
        cell(r.path, true, out);
        text_cell(e.name, out);
        number_cell(true, f.ordinal, out);
        number_cell(true, f.rva, out);
        std::string names;
        for (std::uint32_t n = 0; n < f.names; ++n) {
            if (n > 0) names.push_back('|');
            names.append(export_text(e, e.entry_names[f.first_name + n]));
        }
        text_cell(names, out);
        if (f.forwarded) {
            text_cell(export_text(e, f.forwarder), out);
        } else {
            cell("", false, out);
        }
        out->append("\r\n");
    }
}

}  // namespace velmo
