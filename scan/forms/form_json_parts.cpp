// JSON lines: the parts of a record beyond its headers and its verdicts
// (the debug directory, the symbol keys, the imports, ...), each a key of
// the record's object, written with the record's cursor.

#include "image/format/named_values.h"
#include "image/format/text.h"
#include "scan/forms/json_cursor.h"

namespace velmo {

using namespace forms;

namespace {

// Turns the optional parts of a ScanRecord into JSON text, one function per part.
// append_json_parts is the entry point: it tests the bits of r.parts and calls the writers in a
// fixed order, handing each the same cursor and the same `first` flag, which decides whether a
// comma goes before the next key of the record's object. json_part_opening settles the cases of an
// absent or unreadable part for most of the writers here and for the resources and signatures too.
// json_parts_size_estimate walks the same data and adds up a length for it, so a new key or list
// in a writer needs its share there as well.
constexpr auto DEBUG_KEYS = json_keys_of(DEBUG_DIRECTORY_FIELDS);
constexpr auto VC_FEATURE_KEYS = json_keys_of(VC_FEATURE_FIELDS);
constexpr auto EXPORT_KEYS = json_keys_of(EXPORT_DIRECTORY_FIELDS);
constexpr auto TLS_KEYS = json_keys_of(TLS_DIRECTORY_FIELDS);
constexpr auto COR20_KEYS = json_keys_of(COR20_FIELDS);
constexpr auto LOAD_CONFIG_KEYS = json_keys_of(LOAD_CONFIG_FIELDS);
// Checked while compiling, so a field name that keys_fit turns down stops the build instead of
// showing up in a written record.
static_assert(keys_fit(DEBUG_KEYS) && keys_fit(VC_FEATURE_KEYS) && keys_fit(EXPORT_KEYS) && keys_fit(TLS_KEYS) &&
              keys_fit(COR20_KEYS) && keys_fit(LOAD_CONFIG_KEYS));

// Keys with a fixed name are built at compile time and go through Cursor::key. Parts opened by
// json_part_opening pass a plain string instead, because the name of their reason key is made from
// it.
constexpr JsonKey KEY_debug = json_key_of("debug");
constexpr JsonKey KEY_debug_reason = json_key_of("debug_reason");
constexpr JsonKey KEY_symbol_keys = json_key_of("symbol_keys");
constexpr JsonKey KEY_overlay = json_key_of("overlay");
constexpr JsonKey KEY_machine_variant = json_key_of("machine_variant");
constexpr JsonKey KEY_directory_size = json_key_of("directory_size");
constexpr JsonKey KEY_bytes_read = json_key_of("bytes_read");

// A string of the file's own bytes (a PDB path): as UTF-8, with `hex_key`
// and its bytes in hexadecimal beside it when they are not valid UTF-8.
void json_file_text(const std::string& text, const char* hex_key, Cursor* c) {
    // Stays true for ASCII text, which is written as it is; only the conversion in utf8_path can
    // clear it.
    bool valid = true;
    if (ascii(text)) {
        json_string(text, c);
    } else {
        json_string(utf8_path(text, &valid), c);
    }
    // Adds a second key right after the value, so this function may be called only for a member of
    // an object, never for an element of an array. `hex_key` is written without escaping and must
    // be a plain name.
    if (!valid) {
        c->put(',');
        c->put('"');
        c->put(hex_key);
        c->lit("\":");
        json_string(hex_bytes(text), c);
    }
}

// Writes the CodeView data of a debug entry, where the format decides which keys exist: RSDS has a
// GUID, NB10 a numeric signature, and both have an age and a PDB path. Any other format leaves
// just CvSignature and a null format.
void json_codeview(const CodeView& cv, Cursor* c) {
    c->lit("{\"CvSignature\":");
    put_decimal(cv.cv_signature, c);
    c->lit(",\"format\":");
    switch (cv.format) {
        case CODEVIEW_RSDS: c->lit("\"RSDS\""); break;
        case CODEVIEW_NB10: c->lit("\"NB10\""); break;
        default: c->lit("null"); break;
    }
    if (cv.format == CODEVIEW_RSDS) {
        c->lit(",\"Signature_guid\":\"");
        c->put(guid_text(cv.guid).c_str());
        c->put('"');
    }
    if (cv.format == CODEVIEW_NB10) {
        c->lit(",\"Signature\":");
        put_decimal(cv.signature, c);
    }
    // Signature_guid or Signature has been written by now, never both, so Age and PdbFileName
    // follow in the same order for either format.
    if (cv.format == CODEVIEW_RSDS || cv.format == CODEVIEW_NB10) {
        c->lit(",\"Age\":");
        put_decimal(cv.age, c);
        c->lit(",\"PdbFileName\":");
        json_file_text(cv.path, "PdbFileName_hex", c);
    }
    c->put('}');
}

// Writes one entry in three steps: the directory's own fields in table order, then what its type
// adds, then the reason if its data had a problem. Each step after the fields starts with a comma
// and relies on at least one field having been written.
void json_debug_entry(const DebugEntry& e, Cursor* c) {
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < DEBUG_DIRECTORY_FIELD_COUNT; ++f) {
        json_number(DEBUG_KEYS[f], e.fields[f], &inner, c);
        // The name goes directly behind its number, inside the loop, so the two stay neighbours
        // whatever fields follow Type in the table.
        if (f == DBG_Type) {
            c->lit(",\"Type_name\":");
            json_name_or_null(debug_type_name(static_cast<std::uint32_t>(e.fields[DBG_Type])), c);
        }
    }
    // For the other types that carry data, a missing payload means a missing key; the REPRO case
    // writes its key either way.
    switch (e.fields[DBG_Type]) {
        case PE_DEBUG_TYPE_CODEVIEW:
            if (e.codeview.format != CODEVIEW_NONE) {
                c->lit(",\"codeview\":");
                json_codeview(e.codeview, c);
            }
            break;
        case PE_DEBUG_TYPE_REPRO:
            c->lit(",\"hash\":");
            // An entry without a hash gives "hash":null, so a reader can tell a REPRO entry with
            // no hash from an entry of another type.
            if (e.has_repro_hash) {
                c->put('"');
                for (const std::uint8_t b : e.repro_hash) {
                    // Two characters with no terminating zero, hence the put that takes a length.
                    // A hash of 32 bytes comes out as 64 digits.
                    char digits[2];
                    put_hex_byte(b, false, digits);
                    c->put(digits, sizeof digits);
                }
                c->put('"');
            } else {
                c->lit("null");
            }
            break;
        case PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS:
            if (e.has_ex_dll_characteristics) {
                c->lit(",\"ExDllCharacteristics\":");
                put_decimal(e.ex_dll_characteristics, c);
                c->lit(",\"ExDllCharacteristics_flags\":");
                // The flags are decoded from the same number that was just written, so the raw
                // value remains available for bits without a name.
                const Decoded d = flags_form(nullptr, FLAGS_EX_DLL_CHARACTERISTICS, e.ex_dll_characteristics);
                json_flags(d, c);
            }
            break;
        case PE_DEBUG_TYPE_VC_FEATURE:
            if (e.has_vc_feature) {
                c->lit(",\"vc_feature\":{");
                // The comma flag for the inner object, not a number of anything: it starts true
                // because the brace has just been opened.
                bool counts = true;
                for (unsigned i = 0; i < VC_FEATURE_FIELD_COUNT; ++i) {
                    json_number(VC_FEATURE_KEYS[i], e.vc_feature[i], &counts, c);
                }
                c->put('}');
            }
            break;
        default: break;
    }
    // Independent of the type switch: a reason can stand beside a payload that was written, or
    // alone when there was none.
    if (!e.data_problem.empty()) {
        c->lit(",\"data_reason\":");
        json_string(e.data_problem, c);
    }
    c->put('}');
}

// The debug directory, or null and the reason it cannot be read.
void json_debug(const ScanRecord& r, bool* first, Cursor* c) {
    c->key(KEY_debug, first);
    // No absent state here: an unreadable directory is null with debug_reason beside it, both as
    // keys of the record and not of an inner object.
    if (!r.debug.readable) {
        c->lit("null");
        c->key(KEY_debug_reason, first);
        json_string(r.debug.reason, c);
        return;
    }
    c->lit("{\"entries\":[");
    for (std::size_t i = 0; i < r.debug.entries.size(); ++i) {
        if (i > 0) c->put(',');
        json_debug_entry(r.debug.entries[i], c);
    }
    // Taken from the record, not from the length of the array above, so a reader can compare the
    // two.
    c->lit("],\"entries_in_directory\":");
    put_decimal(r.debug.entries_in_directory, c);
    c->lit(",\"reproducible\":");
    if (reproducible(r.debug)) {
        c->lit("true");
    } else {
        c->lit("false");
    }
    c->put('}');
}

// `hash`: the Imports whose imphash goes with the list, or null.
void json_import_list(const ImportList& list, const char* key, const char* reason_key, const Imports* hash,
                      bool* first, Cursor* c) {
    // The comma and the key are written by hand because both names come in as plain strings.
    // Clearing `first` before anything else keeps the next part's comma right on the early return
    // too.
    if (!*first) c->put(',');
    *first = false;
    c->put('"');
    c->put(key);
    c->lit("\":");
    if (!list.readable) {
        // The literal ends the null value and already opens the quote of the reason key, which is
        // why only the name follows. The reason is a sibling of the list's key:
        // "imports":null,"imports_reason":"...".
        c->lit("null,\"");
        c->put(reason_key);
        c->lit("\":");
        json_string(list.reason, c);
        return;
    }
    c->lit("{\"dlls\":[");
    for (std::size_t i = 0; i < list.dlls.size(); ++i) {
        if (i > 0) c->put(',');
        c->lit("{\"name\":");
        json_file_text(list.dlls[i].name, "name_hex", c);
        c->lit(",\"functions\":");
        put_decimal(list.dlls[i].functions, c);
        c->lit(",\"by_ordinal\":");
        put_decimal(list.dlls[i].by_ordinal, c);
        // Called between by_ordinal and the closing brace, so whatever it writes has to bring its
        // own leading comma.
        json_import_entries(list, list.dlls[i], c);
        c->put('}');
    }
    c->put(']');
    // Three outcomes: no imphash key when `hash` is null, as for the delay imports; null when the
    // hash is empty; otherwise the text, written without escaping.
    if (hash != nullptr) {
        c->lit(",\"imphash\":");
        if (hash->imphash.empty()) {
            c->lit("null");
        } else {
            c->put('"');
            c->put(hash->imphash.c_str());
            c->put('"');
        }
    }
    // A readable list can still carry a reason, for instance when it was read in part; both
    // reasons are null when there is nothing to tell.
    c->lit(",\"reason\":");
    json_string_or_null(list.reason, c);
    c->lit(",\"entries_reason\":");
    json_string_or_null(list.entries_problem, c);
    c->put('}');
}

// Writes the export directory's fields, then the module name, then what json_export_entries adds.
// When the part is absent or unreadable, json_part_opening has already written the null and
// nothing more may follow.
void json_exports(const ScanRecord& r, bool* first, Cursor* c) {
    const Exports& e = r.exports;
    if (!json_part_opening(e.present, e.readable, e.reason, "exports", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < EXPORT_DIRECTORY_FIELD_COUNT; ++f) json_number(EXPORT_KEYS[f], e.fields[f], &inner, c);
    c->lit(",\"name\":");
    // The problem text decides, not the name: an empty name without a problem is written as an
    // empty string, and null appears only together with name_reason.
    if (e.name_problem.empty()) {
        json_file_text(e.name, "name_hex", c);
    } else {
        c->lit("null,\"name_reason\":");
        json_string(e.name_problem, c);
    }
    // Sits inside the still open object, so its output has to start with a comma if there is any.
    json_export_entries(e, c);
    c->put('}');
}

// Writes the TLS directory's fields, the number of callbacks and the reason their list gave
// trouble. json_tls_callbacks then adds to the same object and needs a leading comma, and it takes
// the whole record, not just the TLS part.
void json_tls(const ScanRecord& r, bool* first, Cursor* c) {
    const Tls& t = r.tls;
    if (!json_part_opening(t.present, t.readable, t.reason, "tls", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < TLS_DIRECTORY_FIELD_COUNT; ++f) json_number(TLS_KEYS[f], t.fields[f], &inner, c);
    c->lit(",\"callbacks\":");
    put_decimal(t.callbacks, c);
    c->lit(",\"callbacks_reason\":");
    json_string_or_null(t.callbacks_problem, c);
    json_tls_callbacks(r, c);
    c->put('}');
}

// Writes the COR20 header's fields in table order with Flags decoded behind its number, then the
// metadata version, or null and the reason it could not be had.
void json_dotnet(const ScanRecord& r, bool* first, Cursor* c) {
    const DotNet& d = r.dotnet;
    if (!json_part_opening(d.present, d.readable, d.reason, "dotnet", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < COR20_FIELD_COUNT; ++f) {
        json_number(COR20_KEYS[f], d.fields[f], &inner, c);
        if (f == COR_Flags) {
            c->lit(",\"Flags_flags\":");
            const Decoded flags = flags_form(nullptr, FLAGS_COR20, d.fields[f]);
            json_flags(flags, c);
        }
    }
    c->lit(",\"metadata_version\":");
    if (d.metadata_problem.empty()) {
        json_file_text(d.metadata_version, "metadata_version_hex", c);
    } else {
        c->lit("null,\"metadata_reason\":");
        json_string(d.metadata_problem, c);
    }
    c->put('}');
}

// The load configuration's fields that its Size covers, GuardFlags
// decoded, and what its CHPE metadata makes of the machine.
void json_load_config(const ScanRecord& r, bool* first, Cursor* c) {
    const LoadConfig& lc = r.load_config;
    c->key(KEY_machine_variant, first);
    // Written before the part's opening, so the machine_variant key is there even when load_config
    // turns out null.
    const char* variant = machine_variant(r, lc);
    if (variant == nullptr) {
        c->lit("null");
    } else {
        c->put('"');
        c->put(variant);
        c->put('"');
    }
    // The part counts as present when the data directory has a non-zero address and size. The
    // index test comes first because a file may declare fewer directories than this index, and the
    // later tests would then read past the end of the list.
    const bool entry = PE_DIRECTORY_LOAD_CONFIG < r.data_directories.size() &&
                       r.data_directories[PE_DIRECTORY_LOAD_CONFIG].VirtualAddress != 0 &&
                       r.data_directories[PE_DIRECTORY_LOAD_CONFIG].Size != 0;
    // The arguments are shifted by one meaning: the directory entry stands for "present" and
    // lc.present for "readable". No entry gives a bare null; an entry whose structure is missing
    // gives null and load_config_reason.
    if (!json_part_opening(entry, lc.present, lc.absent_because, "load_config", first, c)) return;
    bool inner = true;
    c->put('{');
    for (unsigned f = 0; f < LOAD_CONFIG_FIELD_COUNT; ++f) {
        // A field beyond the structure's Size gets no key at all, so a zero in the output is a
        // zero from the file and not a field that was not there.
        if (!lc.covered[f]) continue;
        json_number(LOAD_CONFIG_KEYS[f], lc.fields[f], &inner, c);
        if (f == LC_GuardFlags) {
            c->lit(",\"GuardFlags_flags\":");
            const Decoded flags = flags_form(nullptr, FLAGS_GUARD, lc.fields[f]);
            json_flags(flags, c);
        }
    }
    // Uses the comma flag and not a literal comma, because the loop may have skipped all its
    // fields; directory_size is then the first key of the object.
    c->key(KEY_directory_size, &inner);
    put_decimal(lc.directory_size, c);
    c->key(KEY_bytes_read, &inner);
    put_decimal(lc.bytes_read, c);
    c->put('}');
}

// Writes the version resource: the fixed part or null, the strings that go with v.language, then
// the string tables one by one and the translations. Each group has its own reason, so a problem
// in one does not hide the others.
void json_version(const ScanRecord& r, bool* first, Cursor* c) {
    const VersionInfo& v = r.version;
    if (!json_part_opening(v.present, v.readable, v.reason, "version", first, c)) return;
    c->lit("{\"fixed\":");
    if (!v.has_fixed) {
        c->lit("null");
    } else {
        const FixedFileInfo& f = v.fixed;
        c->lit("{\"FileVersion\":\"");
        // Each version is stored as two 32-bit halves, high half first, and becomes one text. The
        // literals around it hold the quotes, so the text goes in unescaped.
        c->put(version_text(f.file_version_ms, f.file_version_ls).c_str());
        c->lit("\",\"ProductVersion\":\"");
        c->put(version_text(f.product_version_ms, f.product_version_ls).c_str());
        c->lit("\",\"FileFlagsMask\":");
        put_decimal(f.file_flags_mask, c);
        c->lit(",\"FileFlags\":");
        put_decimal(f.file_flags, c);
        c->lit(",\"FileOS\":");
        put_decimal(f.file_os, c);
        c->lit(",\"FileType\":");
        put_decimal(f.file_type, c);
        c->lit(",\"FileSubtype\":");
        put_decimal(f.file_subtype, c);
        c->put('}');
    }
    c->lit(",\"language\":");
    json_string_or_null(v.language, c);
    c->lit(",\"strings\":{");
    for (std::size_t i = 0; i < v.strings.size(); ++i) {
        if (i > 0) c->put(',');
        json_string(v.strings[i].first, c);
        c->put(':');
        json_string(v.strings[i].second, c);
    }
    c->lit("},\"strings_reason\":");
    json_string_or_null(v.strings_problem, c);
    c->lit(",\"string_tables\":[");
    // The strings above belong to a single language; here each table keeps its own language,
    // strings and reason, even if that repeats what was written before.
    for (std::size_t t = 0; t < v.tables.size(); ++t) {
        const VersionStringTable& table = v.tables[t];
        if (t > 0) c->put(',');
        c->lit("{\"language\":");
        json_string(table.language, c);
        c->lit(",\"strings\":{");
        for (std::size_t i = 0; i < table.strings.size(); ++i) {
            if (i > 0) c->put(',');
            json_string(table.strings[i].first, c);
            c->put(':');
            json_string(table.strings[i].second, c);
        }
        c->lit("},\"reason\":");
        json_string_or_null(table.problem, c);
        c->put('}');
    }
    c->lit("],\"translations\":[");
    for (std::size_t i = 0; i < v.translations.size(); ++i) {
        if (i > 0) c->put(',');
        char key[10];
        const std::uint32_t t = v.translations[i];
        // Takes the digits from the top four bits down: for 0x040904B0 the shifts 28, 24, 20 ... 0
        // give 0, 4, 0, 9, 0, 4, B, 0. The fixed width keeps leading zeros.
        for (int d = 0; d < 8; ++d) key[d] = hex_digit((t >> (28 - 4 * d)) & 0xF);
        // The closing quote shares the buffer with the digits, so one put of 9 characters ends the
        // string; the buffer has no terminating zero.
        key[8] = '"';
        c->put('"');
        c->put(key, 9);
    }
    c->lit("],\"tables_reason\":");
    json_string_or_null(v.tables_problem, c);
    c->put('}');
}

// The overlay has no absent or unreadable state and is always an object; without an overlay its
// numbers simply say so. Only the certificate table inside it can be null, which a size of 0
// decides.
void json_overlay(const ScanRecord& r, bool* first, Cursor* c) {
    c->key(KEY_overlay, first);
    c->lit("{\"offset\":");
    put_decimal(r.overlay.offset, c);
    c->lit(",\"size\":");
    put_decimal(r.overlay.size, c);
    c->lit(",\"certificate_table\":");
    if (r.overlay.certificate_table_size == 0) {
        // This literal also closes the overlay's own object, as the last literal of the function
        // closes both objects.
        c->lit("null}");
        return;
    }
    c->lit("{\"offset\":");
    put_decimal(r.overlay.certificate_table_offset, c);
    c->lit(",\"size\":");
    put_decimal(r.overlay.certificate_table_size, c);
    c->lit("}}");
}

// A Rich header is readable when its problem text is empty, so that text serves both as the test
// and as the reason.
void json_rich(const ScanRecord& r, bool* first, Cursor* c) {
    const RichHeader& rich = r.rich;
    if (!json_part_opening(rich.present, rich.problem.empty(), rich.problem, "rich_header", first, c)) return;
    c->lit("{\"offset\":");
    put_decimal(rich.offset, c);
    c->lit(",\"key\":");
    put_decimal(rich.key, c);
    c->lit(",\"checksum_computed\":");
    put_decimal(rich.checksum_computed, c);
    c->lit(",\"checksum_valid\":");
    // The key stored in a Rich header is itself a checksum, so the header is valid when computing
    // it again gives the same number. Both numbers are written above, which lets a reader see by
    // how much they differ.
    if (rich.checksum_computed == rich.key) {
        c->lit("true");
    } else {
        c->lit("false");
    }
    c->lit(",\"entries\":[");
    for (std::size_t i = 0; i < rich.entries.size(); ++i) {
        if (i > 0) c->put(',');
        c->lit("{\"product_id\":");
        put_decimal(rich.entries[i].product_id, c);
        c->lit(",\"build\":");
        put_decimal(rich.entries[i].build, c);
        c->lit(",\"count\":");
        put_decimal(rich.entries[i].count, c);
        c->put('}');
    }
    c->lit("],\"hash\":\"");
    c->put(rich.hash.c_str());
    c->lit("\"}");
}

// The symbol servers' keys: the image's from its headers, its PDB's from the
// debug directory (null without a PDB path).
void json_symbol_keys(const ScanRecord& r, bool* first, Cursor* c) {
    c->key(KEY_symbol_keys, first);
    c->lit("{\"pe\":");
    json_file_text(pe_key(r), "pe_hex", c);
    c->lit(",\"pdb\":");
    // An empty key is how pdb_key says there is no PDB path to build one from, so it becomes null
    // and not an empty string.
    const std::string pdb = pdb_key(r);
    if (pdb.empty()) {
        c->lit("null");
    } else {
        json_file_text(pdb, "pdb_hex", c);
    }
    c->put('}');
}

}  // namespace

namespace forms {

// A part that is absent, or present but unreadable: null, and the reason
// beside it in the second case. True when the part itself is to be written.
bool json_part_opening(bool present, bool readable, const std::string& reason, const char* key, bool* first,
                       Cursor* c) {
    // The comma and the key are written in all cases; only what follows differs.
    if (!*first) c->put(',');
    *first = false;
    c->put('"');
    c->put(key);
    c->lit("\":");
    // For the key "tls": true leaves `"tls":` open and the caller must write a value at once;
    // present but unreadable gives `"tls":null,"tls_reason":"..."`; absent gives `"tls":null`.
    // After false the caller must write nothing more for this key.
    if (present && readable) return true;
    c->lit("null");
    if (present) {
        c->lit(",\"");
        c->put(key);
        c->lit("_reason\":");
        json_string(reason, c);
    }
    return false;
}

// The order of the calls is the order of the keys in the record. Each writer leaves the object
// open and `first` up to date, so parts can be left out in any combination.
void append_json_parts(const ScanRecord& r, bool* first, Cursor* c) {
    if ((r.parts & PART_DEBUG) != 0) json_debug(r, first, c);
    if ((r.parts & PART_SYMBOL_KEYS) != 0) json_symbol_keys(r, first, c);
    if ((r.parts & PART_IMPORTS) != 0) {
        json_import_list(r.imports.imports, "imports", "imports_reason", &r.imports, first, c);
        json_import_list(r.imports.delay_imports, "delay_imports", "delay_imports_reason", nullptr, first, c);
        json_bound_imports(r, first, c);
    }
    if ((r.parts & PART_EXPORTS) != 0) json_exports(r, first, c);
    if ((r.parts & PART_TLS) != 0) json_tls(r, first, c);
    if ((r.parts & PART_OVERLAY) != 0) json_overlay(r, first, c);
    if ((r.parts & PART_RICH) != 0) json_rich(r, first, c);
    if ((r.parts & PART_DOTNET) != 0) json_dotnet(r, first, c);
    if ((r.parts & PART_LOAD_CONFIG) != 0) json_load_config(r, first, c);
    if ((r.parts & PART_VERSION) != 0) json_version(r, first, c);
    // Asking for verification brings the signatures in even when their own bit is not set, as the
    // verdicts are written inside that part.
    if ((r.parts & PART_SIGNATURES) != 0 || r.signature_verify_asked) json_signatures(r, first, c);
    if ((r.parts & PART_RESOURCES) != 0) json_resources(r, first, c);
    if ((r.parts & PART_ENTRY_POINT) != 0) json_entry_point(r, first, c);
    // Called whatever bits r.parts holds, so the choice of what to write lies with that function.
    append_json_packages(r, first, c);
    if ((r.parts & PART_CONTENT) != 0) json_content(r, first, c);
}

// Adds up a fixed amount per part and a factor per byte of text. Apart from resources and content,
// parts are counted even when their bit is not set, which makes the result larger than such a
// record needs.
std::size_t json_parts_size_estimate(const ScanRecord& r) {
    std::size_t size = 0;
    size += 6 * r.debug.reason.size() + 512;
    size += 256 + 64 * r.rich.entries.size() + 6 * r.rich.problem.size();
    size += 4096 + 6 * r.load_config.absent_because.size();
    size += 1024 + 6 * (r.version.reason.size() + r.version.strings_problem.size() + r.version.language.size());
    // The 8 covers what surrounds a pair: four quotes, a colon and a comma make 6.
    for (const auto& [key, value] : r.version.strings) size += 6 * (key.size() + value.size()) + 8;
    // Factor 12 goes to texts written by json_file_text, which may put a hexadecimal copy beside
    // the text itself.
    size += 2048 + 12 * r.dotnet.metadata_version.size() + 6 * (r.dotnet.reason.size() + r.dotnet.metadata_problem.size());
    size += 1024 + 12 * r.exports.name.size() + 6 * (r.exports.reason.size() + r.exports.name_problem.size()) +
            6 * (r.tls.reason.size() + r.tls.callbacks_problem.size());
    for (const ImportList* list : {&r.imports.imports, &r.imports.delay_imports}) {
        size += 6 * list->reason.size() + 256;
        // The fixed text of a DLL, with its name_hex key, braces and comma, is 53 characters,
        // which leaves 43 of the 96 for the two counts.
        for (const ImportedDll& dll : list->dlls) size += 12 * dll.name.size() + 96;
    }
    for (const DebugEntry& e : r.debug.entries) {
        // The hash needs exactly two digits per byte and no escaping, so its factor is 2.
        size += 1024 + 12 * e.codeview.path.size() + 6 * e.data_problem.size() + 2 * e.repro_hash.size();
    }
    size += json_signatures_size_estimate(r);
    if ((r.parts & PART_RESOURCES) != 0) size += json_resources_size_estimate(r);
    for (const VersionStringTable& t : r.version.tables) {
        size += 128 + 6 * (t.language.size() + t.problem.size());
        for (const auto& [key, value] : t.strings) size += 6 * (key.size() + value.size()) + 8;
    }
    // A translation takes 11 characters, namely eight digits, two quotes and a comma, within the
    // 16 allowed.
    size += 64 + 16 * r.version.translations.size() + 6 * r.version.tables_problem.size();
    size += json_lists_size_estimate(r);
    size += json_packages_size_estimate(r);
    if ((r.parts & PART_CONTENT) != 0) size += json_content_size_estimate(r);
    return size;
}

}  // namespace forms

}  // namespace velmo
