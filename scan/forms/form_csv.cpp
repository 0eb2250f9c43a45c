// CSV: a header row and one row per record, RFC 4180 quoting, CRLF line ends.

#include <cstdio>
#include <iterator>
#include <string_view>

#include "image/format/status.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/formats.h"

namespace velmo {

using namespace forms;

namespace {

// The version resource's columns: the fixed file info's two versions, then
// the strings that people look for, by their keys.
constexpr const char* VERSION_COLUMNS[] = {
    "fixed_FileVersion",    "fixed_ProductVersion",     "strings_CompanyName",  "strings_ProductName",
    "strings_FileDescription", "strings_OriginalFilename", "strings_InternalName", "strings_LegalCopyright",
    "strings_FileVersion",  "strings_ProductVersion"};
// Keys looked up in the version resource's strings, in the same order as VERSION_COLUMNS from its
// third entry on. image_row pairs the two by position, so a string added here needs its column at
// the matching place there.
constexpr const char* VERSION_STRINGS[] = {"CompanyName",   "ProductName",    "FileDescription", "OriginalFilename",
                                           "InternalName",  "LegalCopyright", "FileVersion",     "ProductVersion"};
// The 2 stands for the fixed file info's two versions, which have a column but no key. The check
// catches a missing entry, not two entries in a different order.
static_assert(std::size(VERSION_COLUMNS) == std::size(VERSION_STRINGS) + 2);

// The content part's columns: the whole file's digests, fuzzy hashes and
// entropy and the overlay's entropy (the sections' are in the sections
// table; the overlay's digest is in the JSON records).
constexpr const char* CONTENT_COLUMNS[] = {"content_md5",    "content_sha1", "content_sha256",  "content_authentihash",
                                           "content_ssdeep", "content_tlsh", "content_entropy", "overlay_entropy",
                                           "content_reason"};

// Writes one cell, with a comma before it unless it starts the row. Text without a comma, quote,
// CR or LF goes out as it is; other text is wrapped in quotes with each inner quote doubled, so
// a"b,c becomes "a""b,c". Empty text still leaves its comma, which keeps the later columns in
// place.
void csv_cell(std::string_view s, bool first, std::string* out) {
    if (!first) out->push_back(',');
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out->append(s);
        return;
    }
    out->push_back('"');
    for (const char c : s) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

// A decoded form's cell, empty when `shown` is false. Its text is made of
// the format's names, '|' and digits, which never need quoting.
void csv_decoded(bool shown, const Decoded& d, std::string* out) {
    // The comma goes out even when nothing is shown: a hidden value must still take up its column.
    out->push_back(',');
    if (shown) append_decoded(d, out);
}

}  // namespace

// Passing true for `first` leaves out the comma, so the caller places the separators itself.
void append_csv_field(const std::string& s, std::string* out) { csv_cell(s, true, out); }

// The tables' names, by CsvTable.
constexpr const char* CSV_TABLE_NAMES[] = {"images",  "sections",  "data_directories", "imports",
                                           "exports", "resources", "anomalies"};
// csv_table_by_name casts an index of this array to CsvTable, so the names must stand in the
// enum's order. The check ties the count to CSV_ANOMALIES as the last table; it does not see
// swapped names.
static_assert(std::size(CSV_TABLE_NAMES) == CSV_ANOMALIES + 1);

// Finds a table by its exact, case-sensitive name. For an unknown name it returns false and leaves
// `*table` untouched, so the caller must test the result before using it.
bool csv_table_by_name(const std::string& name, CsvTable* table) {
    for (std::size_t t = 0; t < std::size(CSV_TABLE_NAMES); ++t) {
        if (name == CSV_TABLE_NAMES[t]) {
            *table = static_cast<CsvTable>(t);
            return true;
        }
    }
    return false;
}

// Joins the names in table order as "images, sections, ..."; the separator goes before each name
// but the first, so none trails at the end.
std::string csv_table_list() {
    std::string list;
    for (const char* name : CSV_TABLE_NAMES) {
        if (!list.empty()) list.append(", ");
        list.append(name);
    }
    return list;
}

namespace {

// Declared ahead because images_header puts these columns in the middle of its row, before the
// function is defined.
void headers_header(unsigned parts, std::string* out);

// Writes the images table's column names. image_row repeats the same part tests in the same order
// with a cell for each name here, so a column added, moved or made conditional in one must change
// in the other, or the values after it land under the wrong names. For the same reason `parts`
// must agree with the `parts` of the records written below this header.
void images_header(unsigned parts, std::string* out) {
    bool first = true;
    for (const char* column : {"path", "status", "reason", "file_size"}) {
        csv_cell(column, first, out);
        first = false;
    }
    if ((parts & PART_HEADERS) != 0) headers_header(parts, out);
    if ((parts & PART_HARDENING) != 0) {
        // Each check takes two neighbouring columns, its name and the name with "_reason";
        // image_row writes verdict and reason in the same pairs.
        for (unsigned k = 0; k < CHECK_COUNT; ++k) {
            csv_cell(check_name(k), false, out);
            csv_cell(std::string(check_name(k)) + "_reason", false, out);
        }
    }
    // No part bit governs the three checksum columns: they are in every images header, and a
    // record without a checksum leaves them empty.
    for (const char* column : {"checksum_stored", "checksum_computed", "checksum_verdict"}) csv_cell(column, false, out);
    if ((parts & PART_DEBUG) != 0) {
        for (const char* column : {"debug_types", "debug_reproducible", "codeview_Signature_guid", "codeview_Signature",
                                   "codeview_Age", "codeview_PdbFileName"}) {
            csv_cell(column, false, out);
        }
    }
    // The symbol keys stand between the debug columns and debug_reason, which is why PART_DEBUG is
    // tested twice. Merging the two tests would shift columns unless image_row changed in the same
    // way.
    if ((parts & PART_SYMBOL_KEYS) != 0) {
        for (const char* column : {"symbol_keys_pe", "symbol_keys_pdb"}) csv_cell(column, false, out);
    }
    if ((parts & PART_DEBUG) != 0) csv_cell("debug_reason", false, out);
    if ((parts & PART_IMPORTS) != 0) {
        for (const char* column : {"imports_imphash", "imports_dlls", "imported_functions", "delay_imports_dlls",
                                   "imports_reason"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_EXPORTS) != 0) {
        for (const char* column : {"exports_name", "exports_NumberOfFunctions", "exports_NumberOfNames"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_TLS) != 0) csv_cell("tls_callbacks", false, out);
    if ((parts & PART_OVERLAY) != 0) {
        for (const char* column : {"overlay_offset", "overlay_size", "certificate_table_size"}) csv_cell(column, false, out);
    }
    if ((parts & PART_RICH) != 0) {
        for (const char* column : {"rich_header_hash", "rich_header_entries", "rich_header_checksum_valid"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_DOTNET) != 0) {
        for (const char* column : {"dotnet_metadata_version", "dotnet_Flags_flags"}) csv_cell(column, false, out);
    }
    if ((parts & PART_LOAD_CONFIG) != 0) {
        for (const char* column : {"machine_variant", "load_config_Size", "load_config_SecurityCookie",
                                   "load_config_GuardFlags_flags"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_VERSION) != 0) {
        for (const char* column : VERSION_COLUMNS) csv_cell(column, false, out);
    }
    if ((parts & PART_SIGNATURES) != 0) {
        for (const char* column : {"signatures_certificates", "signature_digest_algorithm", "signer_subject",
                                   "signing_time", "signatures_sha1_only", "signature_digest_matches"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_GO) != 0) {
        for (const char* column : {"go_go_version", "main_path", "main_version", "go_deps"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_CARGO) != 0) csv_cell("cargo_packages", false, out);
    if ((parts & PART_ASSEMBLY) != 0) {
        for (const char* column : {"Assembly_Name", "Assembly_version", "Assembly_public_key_token", "Module_Mvid",
                                   "assembly_AssemblyRef"}) {
            csv_cell(column, false, out);
        }
    }
    if ((parts & PART_ANOMALIES) != 0) csv_cell("anomaly_codes", false, out);
    if ((parts & PART_CONTENT) != 0) {
        for (const char* column : CONTENT_COLUMNS) csv_cell(column, false, out);
    }
    out->append("\r\n");
}

// Writes the middle stretch of the images header. It passes false for `first` throughout, since
// path, status, reason and file_size come before it, and it leaves the line end to images_header.
void headers_header(unsigned parts, std::string* out) {
    if ((parts & PART_DOS_HEADER) != 0) {
        for (const FieldInfo& f : DOS_HEADER_FIELDS) csv_cell(f.name, false, out);
    }
    if ((parts & PART_FILE_HEADER) != 0) {
        for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
            csv_cell(FILE_HEADER_FIELDS[i].name, false, out);
            // Called with the value 0 just to learn whether field i has a decoded form, and so a
            // second column. image_row asks again with the real value, so whether `key` is null
            // must depend on the field's index and not on its value; otherwise rows and header
            // would differ in width.
            const Decoded d = file_header_form(i, 0);
            if (d.key != nullptr) csv_cell(d.key->name, false, out);
        }
    }
    if ((parts & PART_OPTIONAL_HEADER) != 0) {
        csv_cell("layout", false, out);
        csv_cell("magic_matches_layout", false, out);
        // An empty record stands in for a real one because optional_header_form takes the whole
        // record. Here too the presence of `key` must not depend on the record's contents, or a
        // row could have more or fewer cells than the header.
        ScanRecord none{};
        for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
            csv_cell(OPTIONAL_HEADER_FIELDS[i].name, false, out);
            const Decoded d = optional_header_form(none, i);
            if (d.key != nullptr) csv_cell(d.key->name, false, out);
        }
    }
    if ((parts & PART_DATA_DIRECTORIES) != 0) csv_cell("data_directories", false, out);
    if ((parts & PART_SECTIONS) != 0) csv_cell("sections", false, out);
    csv_cell("zero_filled", false, out);
}

// The columns that start a row of the tables of parts: the image's path and
// the part's index in its image.
void part_header(std::string* out) {
    csv_cell("path", true, out);
    csv_cell("index", false, out);
}

// Writes the sections table's column names; section_rows must follow the same order and the same
// two part tests. A field with a decoded form takes two columns, the raw value and then the
// decoded one.
void sections_header(unsigned parts, std::string* out) {
    part_header(out);
    for (unsigned i = 0; i < SECTION_HEADER_FIELD_COUNT; ++i) {
        csv_cell(SECTION_HEADER_FIELDS[i].name, false, out);
        const Decoded d = section_form(i, 0);
        if (d.key != nullptr) csv_cell(d.key->name, false, out);
    }
    if ((parts & PART_SECTION_NAMES) != 0) {
        for (const char* column : {"long_name", "long_name_reason"}) csv_cell(column, false, out);
    }
    if ((parts & PART_CONTENT) != 0) {
        for (const char* column : {"md5", "sha256", "entropy"}) csv_cell(column, false, out);
    }
    out->append("\r\n");
}

// Path, index and name, then one column for each entry of DATA_DIRECTORY_FIELDS.
// data_directory_rows writes VirtualAddress and Size by hand, so that list must hold just those
// two, in that order.
void data_directories_header(std::string* out) {
    part_header(out);
    csv_cell("name", false, out);
    for (const FieldInfo& f : DATA_DIRECTORY_FIELDS) csv_cell(f.name, false, out);
    out->append("\r\n");
}


// A name that the file itself holds (a PDB path, an export name), in UTF-8:
// bytes that are not valid UTF-8 as U+FFFD, as JSON gives them.
std::string file_text(const std::string& bytes) {
    // utf8_path needs somewhere to put its verdict, but a cell has no place to report it, so the
    // flag is dropped and the replaced text is used either way.
    bool valid = true;
    return utf8_path(bytes, &valid);
}

// The first signature's facts (the one that a tool showing one shows), and
// over all of them, nested ones too: SHA-1 alone, and whether every digest
// verified matches (empty without --verify-signature).
void content_cells(const ScanRecord& r, bool ok, std::string* out) {
    const FileContent& f = r.content;
    // Two conditions guard these cells: the record has its headers, and the content was computed.
    // When the headers are there but the content is not, the first eight cells stay empty and the
    // last one gives the reason. The cells follow CONTENT_COLUMNS one for one.
    const bool done = ok && f.computed;
    for (const std::string* digest : {&f.md5, &f.sha1, &f.sha256, &f.authentihash}) {
        csv_cell(done ? *digest : std::string(), false, out);
    }
    csv_cell(done ? f.ssdeep : std::string(), false, out);
    csv_cell(done ? f.tlsh : std::string(), false, out);
    // As the JSON writes them (entropy_text): the same digits.
    csv_cell(done ? entropy_text(f.entropy) : std::string(), false, out);
    // Needs an overlay as well, so a file without one gets an empty cell, not an entropy of an
    // empty stretch.
    csv_cell(done && f.has_overlay ? entropy_text(f.overlay.entropy) : std::string(), false, out);
    csv_cell(ok && !f.computed ? f.reason : std::string(), false, out);
}

// Writes six cells. The first counts the certificate table's entries; the others come from the
// signatures that decoded_signatures collects, so a table with entries but no decoded signature
// shows a count followed by five empty cells.
void signature_cells(const ScanRecord& r, bool ok, std::string* out) {
    const bool table = ok && r.certificates.present && r.certificates.size > 0;
    csv_cell(table ? std::to_string(r.certificates.entries.size()) : "", false, out);
    // Stays empty when there is no table, so the tests on `all` below also cover a failed record
    // and an unsigned file.
    std::vector<const Authenticode*> all;
    if (table) decoded_signatures(r.authenticode, &all);
    const Authenticode* first = all.empty() ? nullptr : all.front();
    // A signature may hold no signer; the subject and signing time are then empty while the digest
    // algorithm is still shown.
    const Signer* signer = first != nullptr && !first->signers.empty() ? &first->signers.front() : nullptr;
    csv_cell(first != nullptr ? first->digest_algorithm : "", false, out);
    csv_cell(signer != nullptr ? file_text(signer->subject) : "", false, out);
    csv_cell(signer != nullptr ? signer->signing_time : "", false, out);
    // Starts false for an empty list, since the loop would otherwise leave "verified" true with
    // nothing checked. One unverified signature empties the last cell even if the others match;
    // with two verified signatures of which one does not match, the cell is "false".
    bool verified = !all.empty();
    bool matches = true;
    for (const Authenticode* a : all) {
        verified = verified && a->verified;
        matches = matches && a->digest_matches;
    }
    csv_cell(all.empty() ? "" : sha1_only(all) ? "true" : "false", false, out);
    csv_cell(verified ? (matches ? "true" : "false") : "", false, out);
}

// A number's cell (never quoted), or an empty one when `shown` is false.
void csv_number(bool shown, std::uint64_t v, std::string* out) {
    // Writes the comma unconditionally, so it cannot be used for a row's first cell. The caller's
    // value is evaluated even when `shown` is false, so the expression passed in must be valid in
    // that case too.
    out->push_back(',');
    if (shown) append_decimal(v, out);
}

// A verdict's cell: true or false, empty where the check does not apply.
const char* verdict_cell(Verdict v) {
    // No default case, so that a compiler can warn when a new verdict is missing here. The return
    // after the switch covers a value outside the enumerators.
    switch (v) {
        case VERDICT_TRUE: return "true";
        case VERDICT_FALSE: return "false";
        case VERDICT_NOT_APPLICABLE: return "";
    }
    return "";
}

void image_row(const ScanRecord& r, std::string* out) {
    const bool ok = r.status == STATUS_OK;
    csv_cell(r.path, true, out);
    csv_cell(ok ? "ok" : status_name(r.status), false, out);
    csv_cell(ok ? "" : r.reason, false, out);
    // The size can be known although the headers could not be read, so it has a flag of its own.
    csv_number(ok || r.has_file_size, r.file_size, out);
    if ((r.parts & PART_DOS_HEADER) != 0) {
        for (unsigned i = 0; i < DOS_HEADER_FIELD_COUNT; ++i) csv_number(ok, r.dos_header[i], out);
    }
    if ((r.parts & PART_FILE_HEADER) != 0) {
        for (unsigned i = 0; i < FILE_HEADER_FIELD_COUNT; ++i) {
            csv_number(ok, r.file_header[i], out);
            // Decoded even for a failed record, whose header fields may be left over from an
            // earlier one; `key` is needed to know whether a cell belongs here, and `ok` keeps the
            // text itself out.
            const Decoded d = file_header_form(i, r.file_header[i]);
            if (d.key != nullptr) csv_decoded(ok, d, out);
        }
    }
    if ((r.parts & PART_OPTIONAL_HEADER) != 0) {
        // `layout` is used as an index only when `ok` holds, so a failed record's leftover value
        // never reaches the array.
        csv_cell(ok ? LAYOUT_NAMES[r.layout] : "", false, out);
        csv_cell(ok ? (r.magic_matches_layout ? "true" : "false") : "", false, out);
        for (unsigned i = 0; i < OPTIONAL_HEADER_FIELD_COUNT; ++i) {
            // A field that the image's layout does not have is left empty, not written as 0, so it
            // cannot be taken for a stored zero.
            csv_number(ok && in_layout(r, i), r.optional_header[i], out);
            const Decoded d = optional_header_form(r, i);
            if (d.key != nullptr) csv_decoded(ok, d, out);
        }
    }
    if ((r.parts & PART_DATA_DIRECTORIES) != 0) csv_number(ok, r.data_directories.size(), out);
    if ((r.parts & PART_SECTIONS) != 0) csv_number(ok, r.sections.size(), out);
    if ((r.parts & PART_HEADERS) != 0) csv_cell(ok ? joined(r.zero_filled) : "", false, out);
    if ((r.parts & PART_HARDENING) != 0) {
        for (unsigned k = 0; k < CHECK_COUNT; ++k) {
            csv_cell(ok ? verdict_cell(r.checks[k].verdict) : "", false, out);
            csv_cell(ok ? r.checks[k].reason : "", false, out);
        }
    }
    // One flag for all three checksum cells: stored, computed and verdict are shown together or
    // not at all.
    const bool sum = ok && r.has_checksum;
    csv_number(sum, r.checksum_stored, out);
    csv_number(sum, r.checksum_computed, out);
    csv_cell(sum ? checksum_verdict(r) : "", false, out);
    const bool debug = ok && r.debug.readable;
    // Null when the debug data is unreadable or pdb_of finds nothing; the cells below test it
    // before each use.
    const CodeView* pdb = debug ? pdb_of(r) : nullptr;
    if ((r.parts & PART_DEBUG) != 0) {
        csv_cell(debug ? joined(debug_type_list(r)) : "", false, out);
        csv_cell(debug ? (reproducible(r.debug) ? "true" : "false") : "", false, out);
        // The two CodeView forms identify the PDB differently: RSDS by a GUID, the other by a
        // number. Both columns are written, with at most one filled.
        const bool rsds = pdb != nullptr && pdb->format == CODEVIEW_RSDS;
        csv_cell(rsds ? guid_text(pdb->guid) : "", false, out);
        // The inner null test is not redundant: the argument is evaluated before csv_number looks
        // at `shown`, so without it a missing CodeView record would be dereferenced.
        csv_number(pdb != nullptr && !rsds, pdb != nullptr ? pdb->signature : 0, out);
        csv_number(pdb != nullptr, pdb != nullptr ? pdb->age : 0, out);
        csv_cell(pdb != nullptr ? file_text(pdb->path) : "", false, out);
    }
    if ((r.parts & PART_SYMBOL_KEYS) != 0) {
        csv_cell(ok ? pe_key(r) : "", false, out);
        // Made of the PDB's name, the file's bytes: in UTF-8 as codeview_PdbFileName.
        csv_cell(debug ? file_text(pdb_key(r)) : "", false, out);
    }
    if ((r.parts & PART_DEBUG) != 0) csv_cell(ok && !r.debug.readable ? r.debug.reason : "", false, out);
    if ((r.parts & PART_IMPORTS) != 0) {
        const ImportList& imports = r.imports.imports;
        // Sums over the regular imports and leaves out the delay-loaded ones: DLLs with 10 and 5
        // functions give 2 in imports_dlls and 15 in imported_functions. The sum is made for a
        // failed record too, but then not shown.
        std::uint64_t functions = 0;
        for (const ImportedDll& dll : imports.dlls) functions += dll.functions;
        csv_cell(ok ? r.imports.imphash : "", false, out);
        csv_number(ok && imports.readable, imports.dlls.size(), out);
        csv_number(ok && imports.readable, functions, out);
        csv_number(ok && r.imports.delay_imports.readable, r.imports.delay_imports.dlls.size(), out);
        csv_cell(ok ? imports.reason : "", false, out);
    }
    if ((r.parts & PART_EXPORTS) != 0) {
        const bool exports = ok && r.exports.present && r.exports.readable;
        csv_cell(exports ? file_text(r.exports.name) : "", false, out);
        csv_number(exports, r.exports.fields[EXP_NumberOfFunctions], out);
        csv_number(exports, r.exports.fields[EXP_NumberOfNames], out);
    }
    if ((r.parts & PART_TLS) != 0) csv_number(ok && r.tls.present && r.tls.readable, r.tls.callbacks, out);
    if ((r.parts & PART_OVERLAY) != 0) {
        csv_number(ok, r.overlay.offset, out);
        csv_number(ok, r.overlay.size, out);
        csv_number(ok, r.overlay.certificate_table_size, out);
    }
    if ((r.parts & PART_RICH) != 0) {
        const bool rich = ok && r.rich.present && r.rich.problem.empty();
        csv_cell(rich ? r.rich.hash : "", false, out);
        csv_number(rich, r.rich.entries.size(), out);
        // The checksum counts as valid when the computed one equals the key stored with the
        // header.
        csv_cell(rich ? (r.rich.checksum_computed == r.rich.key ? "true" : "false") : "", false, out);
    }
    if ((r.parts & PART_DOTNET) != 0) {
        const bool dotnet = ok && r.dotnet.present && r.dotnet.readable;
        // The metadata version has a problem text of its own, so it can be empty while the flags
        // beside it are filled.
        csv_cell(dotnet && r.dotnet.metadata_problem.empty() ? file_text(r.dotnet.metadata_version) : "", false, out);
        // Filled only when the header was read. The cell is written outside the test, so an image
        // without a .NET header still gets its empty column.
        std::string flags;
        if (dotnet) {
            const Decoded d = flags_form(nullptr, FLAGS_COR20, r.dotnet.fields[COR_Flags]);
            append_decoded(d, &flags);
        }
        csv_cell(flags, false, out);
    }
    if ((r.parts & PART_LOAD_CONFIG) != 0) {
        const LoadConfig& lc = r.load_config;
        // Tests `ok` but not lc.present, unlike the cells after it, so the variant can show for an
        // image without a load config; null means no variant and leaves the cell empty.
        const char* variant = ok ? machine_variant(r, lc) : nullptr;
        csv_cell(variant != nullptr ? variant : "", false, out);
        csv_number(ok && lc.present, lc.fields[LC_Size], out);
        // Needs the field's `covered` flag besides the structure's presence, so a field without it
        // reads as empty and not as 0.
        csv_number(ok && lc.present && lc.covered[LC_SecurityCookie], lc.fields[LC_SecurityCookie], out);
        std::string guard;
        if (ok && lc.present && lc.covered[LC_GuardFlags]) {
            const Decoded d = flags_form(nullptr, FLAGS_GUARD, lc.fields[LC_GuardFlags]);
            append_decoded(d, &guard);
        }
        csv_cell(guard, false, out);
    }
    if ((r.parts & PART_VERSION) != 0) {
        const VersionInfo& v = r.version;
        const bool fixed = ok && v.present && v.readable && v.has_fixed;
        csv_cell(fixed ? version_text(v.fixed.file_version_ms, v.fixed.file_version_ls) : "", false, out);
        csv_cell(fixed ? version_text(v.fixed.product_version_ms, v.fixed.product_version_ls) : "", false, out);
        // Starts at 2 because the fixed versions above filled the first two columns: i = 2 looks
        // up CompanyName at index 0, and i = 9 looks up ProductVersion at index 7.
        for (std::size_t i = 2; i < std::size(VERSION_COLUMNS); ++i) {
            const char* wanted = VERSION_STRINGS[i - 2];
            std::string value;
            if (ok && v.present && v.readable) {
                for (const auto& [key, text] : v.strings) {
                    if (key == wanted) {
                        value = text;
                        // The first entry with the key wins when a key occurs more than once, as
                        // it can with several string tables. A key that is not found leaves
                        // `value` empty, and the cell is still written.
                        break;
                    }
                }
            }
            csv_cell(value, false, out);
        }
    }
    if ((r.parts & PART_SIGNATURES) != 0) signature_cells(r, ok, out);
    if ((r.parts & PART_GO) != 0) {
        // The Go cells need both the presence flag and an empty reason. The main module has a
        // further flag, so its path and version can be empty while the Go version and the
        // dependency count are shown.
        const bool go = ok && r.go.present && r.go.reason.empty();
        csv_cell(go ? file_text(r.go.go_version) : "", false, out);
        csv_cell(go && r.go.has_main ? file_text(r.go.main.path) : "", false, out);
        csv_cell(go && r.go.has_main ? file_text(r.go.main.version) : "", false, out);
        csv_number(go, r.go.deps.size(), out);
    }
    if ((r.parts & PART_CARGO) != 0) {
        // A reason alone does not hide the count: packages read before a problem are still
        // counted. With no reason and no packages the cell is 0; with a reason and no packages it
        // is empty, which tells "none" from "not known".
        csv_number(ok && r.cargo.present && (r.cargo.reason.empty() || !r.cargo.packages.empty()),
                   r.cargo.packages.size(), out);
    }
    if ((r.parts & PART_ASSEMBLY) != 0) {
        const bool dotnet = ok && r.dotnet.present && r.dotnet.readable;
        const DotNetIdentity& id = r.dotnet.identity;
        // The assembly's name, version and token hang on this flag, while the MVID and the
        // references are tested apart from it, so an image that has a module but no assembly still
        // shows those.
        const bool assembly = dotnet && id.has_assembly;
        csv_cell(assembly ? file_text(id.name) : "", false, out);
        csv_cell(assembly ? dotnet_version_text(id.version) : "", false, out);
        csv_cell(assembly ? id.public_key_token : "", false, out);
        csv_cell(dotnet && id.has_mvid ? mvid_text(id.mvid) : "", false, out);
        // The same rule as for the Cargo packages: a partial list is counted, and a problem that
        // left no references gives an empty cell, not 0.
        csv_number(dotnet && (id.problem.empty() || !id.refs.empty()), id.refs.size(), out);
    }
    // Takes no `ok`, so what a failed record shows here is decided inside that function. It has to
    // add exactly one cell with its comma, or the content cells after it would shift.
    if ((r.parts & PART_ANOMALIES) != 0) append_anomaly_codes_cell(r, out);
    if ((r.parts & PART_CONTENT) != 0) content_cells(r, ok, out);
    out->append("\r\n");
}

// The long name of a section named "/N" (empty for any other, and with
// its reason when it cannot be read), in UTF-8 as the JSON gives it.
void section_long_name_cells(const ScanRecord& r, std::size_t s, std::string* out) {
    // The bounds test comes first because section_long_names may be shorter than the section list.
    // A null `n` leaves both cells empty; otherwise the name or the reason is written, not both.
    const SectionLongName* n = s < r.section_long_names.size() && r.section_long_names[s].present
                                   ? &r.section_long_names[s] : nullptr;
    csv_cell(n != nullptr && n->readable ? file_text(n->name) : "", false, out);
    csv_cell(n != nullptr && !n->readable ? n->reason : "", false, out);
}

// The section's raw data's digests and entropy (empty when the content
// part was not computed, or past the sections it covers).
void section_content_cells(const ScanRecord& r, std::size_t s, std::string* out) {
    const FileContent& f = r.content;
    // A section past the end of the content list gets a null pointer and three empty cells, so the
    // row keeps its width.
    const ContentStretch* c = f.computed && s < f.sections.size() ? &f.sections[s] : nullptr;
    csv_cell(c != nullptr ? c->md5 : "", false, out);
    csv_cell(c != nullptr ? c->sha256 : "", false, out);
    csv_cell(c != nullptr ? entropy_text(c->entropy) : "", false, out);
}

// A record without headers keeps what its buffer held before: no rows.
void section_rows(const ScanRecord& r, std::string* out) {
    if (r.status != STATUS_OK) return;
    for (std::size_t s = 0; s < r.sections.size(); ++s) {
        csv_cell(r.path, true, out);
        csv_number(true, s, out);
        for (unsigned i = 0; i < SECTION_HEADER_FIELD_COUNT; ++i) {
            const std::uint64_t v = section_field(r.sections[s], i);
            // The name field arrives as a number like the other fields, but is written as text.
            // section_name_chars fills the local buffer and returns the length; csv_cell copies
            // the characters to `out` before the buffer goes out of scope and quotes a name that
            // contains a comma.
            if (i == SH_Name) {
                char name[SECTION_NAME_UTF8_SIZE];
                csv_cell(std::string_view(name, section_name_chars(v, name)), false, out);
            } else {
                csv_number(true, v, out);
            }
            const Decoded d = section_form(i, v);
            if (d.key != nullptr) csv_decoded(true, d, out);
        }
        if ((r.parts & PART_SECTION_NAMES) != 0) section_long_name_cells(r, s, out);
        if ((r.parts & PART_CONTENT) != 0) section_content_cells(r, s, out);
        out->append("\r\n");
    }
}

void data_directory_rows(const ScanRecord& r, std::string* out) {
    // The directories of a failed record may be leftovers from an earlier one, so nothing is
    // written for it.
    if (r.status != STATUS_OK) return;
    for (std::size_t d = 0; d < r.data_directories.size(); ++d) {
        csv_cell(r.path, true, out);
        csv_number(true, d, out);
        // A null name, for an index without a known one, gives an empty cell; the entry's numbers
        // are still written, so no row is dropped.
        const char* name = data_directory_name(static_cast<std::uint32_t>(d));
        csv_cell(name != nullptr ? name : "", false, out);
        csv_number(true, r.data_directories[d].VirtualAddress, out);
        csv_number(true, r.data_directories[d].Size, out);
        out->append("\r\n");
    }
}

// A resource's type, name and language: an ID in the first column, a name
// in the second (the type's known name for an ID: RT_ICON).
constexpr const char* RESOURCE_COLUMNS[] = {"type", "type_name", "name", "name_string", "language",
                                            "language_string", "rva", "offset", "size", "code_page"};

void resources_header(std::string* out) {
    part_header(out);
    for (const char* column : RESOURCE_COLUMNS) csv_cell(column, false, out);
    out->append("\r\n");
}

// Writes two cells in either case, so number and text never share a column. A named key gives an
// empty cell and the name; the type ID 3 gives 3 and RT_ICON; an ID without a known name, such as
// a resource named 101, gives 101 and an empty cell.
void resource_key_cells(const ResourceKey& k, const char* known, std::string* out) {
    csv_cell(k.named ? "" : std::to_string(k.id), false, out);
    csv_cell(k.named ? k.name : std::string(known != nullptr ? known : ""), false, out);
}

void resource_rows(const ScanRecord& r, std::string* out) {
    // Tests the part as well as the status: without PART_RESOURCES the record's resource list is
    // not looked at and no row is written.
    if (r.status != STATUS_OK || (r.parts & PART_RESOURCES) == 0) return;
    for (std::size_t i = 0; i < r.resources.entries.size(); ++i) {
        const ResourceEntry& e = r.resources.entries[i];
        csv_cell(r.path, true, out);
        csv_number(true, i, out);
        // A named type has no ID to look up, so resource_type_name is called just for the others.
        // Names and languages pass null, which leaves their text column empty when they are IDs.
        resource_key_cells(e.type, e.type.named ? nullptr : resource_type_name(e.type.id), out);
        resource_key_cells(e.name, nullptr, out);
        resource_key_cells(e.language, nullptr, out);
        csv_number(true, e.data_rva, out);
        // An entry that is not mapped has no place in the file; its offset is empty while its RVA
        // and size are still given.
        csv_number(e.mapped, e.file_offset, out);
        csv_number(true, e.size, out);
        csv_number(true, e.code_page, out);
        out->append("\r\n");
    }
}

}  // namespace

// Writes the header row of one table. `parts` shapes the images and sections tables; the others
// have fixed columns. Call it before the rows, with the same parts as the records that follow,
// since the rows choose their cells by each record's own `parts`.
void append_csv_header(CsvTable table, unsigned parts, std::string* out) {
    switch (table) {
        case CSV_IMAGES: images_header(parts, out); return;
        case CSV_SECTIONS: sections_header(parts, out); return;
        case CSV_DATA_DIRECTORIES: data_directories_header(out); return;
        case CSV_IMPORTS: append_import_header(out); return;
        case CSV_EXPORTS: append_export_header(out); return;
        case CSV_RESOURCES: resources_header(out); return;
        case CSV_ANOMALIES: append_anomaly_header(out); return;
    }
}

// Appends one record's rows for one table: exactly one for images, whatever the status, and for
// sections, data directories and resources one for each item, so possibly none. A failed record is
// therefore to be looked for in the images table. `out` is appended to and not cleared.
void append_csv_rows(const ScanRecord& r, CsvTable table, std::string* out) {
    switch (table) {
        case CSV_IMAGES: image_row(r, out); return;
        case CSV_SECTIONS: section_rows(r, out); return;
        case CSV_DATA_DIRECTORIES: data_directory_rows(r, out); return;
        case CSV_IMPORTS: append_import_rows(r, out); return;
        case CSV_EXPORTS: append_export_rows(r, out); return;
        case CSV_RESOURCES: resource_rows(r, out); return;
        case CSV_ANOMALIES: append_anomaly_rows(r, out); return;
    }
}

}  // namespace velmo
