/*
 * Decodes the debug directory and the data of its entries from bytes that the caller reads. The
 * locate functions give the span to read and the decode functions take the bytes: first the
 * directory, then the data of each entry, whose place and kind come from the decoded fields. When
 * a locate function returns false with `why` empty, there is nothing to read and nothing is wrong.
 * The last functions turn the results into text, among it the keys under which symbol servers
 * store images and PDBs.
 */
#include "debug_info.h"

#include <cstring>

#include "header_records.h"
#include "../format/named_values.h"

namespace velmo {

namespace {

// Turns each (id, value, name) of the shared list into a row of DEBUG_TYPES, so a type added to
// that list gets its name here too.
#define VELMO_DEBUG_NAME(id, value, name) {value, name},
struct TypeName {
    std::uint32_t value;
    const char* name;
};
constexpr TypeName DEBUG_TYPES[] = {VELMO_DEBUG_TYPE_VALUES(VELMO_DEBUG_NAME)};
#undef VELMO_DEBUG_NAME

std::uint64_t field(ByteView bytes, const FieldInfo& f) { return read_field(bytes, f, LAYOUT_PE32); }

// How much of an entry's data is decoded, by its type; 0: none.
std::uint64_t data_wanted(const DebugEntry& e) {
    // An entry without data gives 0 whatever its type, so locate_debug_data skips it without a
    // problem.
    const std::uint64_t size = e.fields[DBG_SizeOfData];
    const auto at_most = [&](std::uint64_t limit) { return size < limit ? size : limit; };
    switch (e.fields[DBG_Type]) {
        case PE_DEBUG_TYPE_CODEVIEW: return at_most(CODEVIEW_READ_LIMIT);
        case PE_DEBUG_TYPE_REPRO: return at_most(REPRO_READ_LIMIT);
        case PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS: return at_most(4);
        case PE_DEBUG_TYPE_VC_FEATURE: return at_most(VC_FEATURE_SIZE);
        default: return 0;
    }
}

// For messages: a type without a name reads as "the debug entry's data".
const char* type_label(const DebugEntry& e) {
    const char* name = debug_type_name(static_cast<std::uint32_t>(e.fields[DBG_Type]));
    return name != nullptr ? name : "debug";
}

// The signature and the size together choose the format. Data that starts with a known signature
// but is too short for its fixed fields becomes CODEVIEW_OTHER, with `cv_signature` still set.
void decode_codeview(ByteView data, CodeView* cv) {
    *cv = CodeView{};
    std::uint64_t signature = 0;
    if (!read_le(data, 0, 4, &signature)) {
        cv->format = CODEVIEW_OTHER;
        return;
    }
    cv->cv_signature = static_cast<std::uint32_t>(signature);
    std::uint64_t path_at = 0;
    if (signature == PE_CODEVIEW_RSDS && data.size >= CODEVIEW_RSDS_SIZE) {
        cv->format = CODEVIEW_RSDS;
        const std::uint64_t d1 = field(data, CODEVIEW_RSDS_FIELDS[RSDS_Data1]);
        const std::uint64_t d2 = field(data, CODEVIEW_RSDS_FIELDS[RSDS_Data2]);
        const std::uint64_t d3 = field(data, CODEVIEW_RSDS_FIELDS[RSDS_Data3]);
        const std::uint64_t d4 = field(data, CODEVIEW_RSDS_FIELDS[RSDS_Data4]);
        // The first three parts are numbers, so they are stored from the top byte down, the order
        // in which a GUID is written: a Data1 of 0x12345678 becomes 12 34 56 78. guid_text and
        // pdb_symbol_key can then print the 16 bytes in sequence.
        for (int i = 0; i < 4; ++i) cv->guid[i] = static_cast<std::uint8_t>(d1 >> (8 * (3 - i)));
        for (int i = 0; i < 2; ++i) cv->guid[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * (1 - i)));
        for (int i = 0; i < 2; ++i) cv->guid[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * (1 - i)));
        for (int i = 0; i < 8; ++i) cv->guid[8 + i] = static_cast<std::uint8_t>(d4 >> (8 * i));  // file order
        cv->age = static_cast<std::uint32_t>(field(data, CODEVIEW_RSDS_FIELDS[RSDS_Age]));
        path_at = CODEVIEW_RSDS_SIZE;
    } else if (signature == PE_CODEVIEW_NB10 && data.size >= CODEVIEW_NB10_SIZE) {
        cv->format = CODEVIEW_NB10;
        cv->signature = static_cast<std::uint32_t>(field(data, CODEVIEW_NB10_FIELDS[NB10_Signature]));
        cv->age = static_cast<std::uint32_t>(field(data, CODEVIEW_NB10_FIELDS[NB10_Age]));
        path_at = CODEVIEW_NB10_SIZE;
    } else {
        cv->format = CODEVIEW_OTHER;
        return;
    }
    const ByteView rest = view_from(data, path_at);
    std::size_t n = 0;
    while (n < rest.size && rest.data[n] != 0) ++n;
    // No NUL was found in the bytes at hand. What there is of the path is kept all the same.
    cv->path_cut = n == rest.size;
    if (n > 0) cv->path.assign(reinterpret_cast<const char*>(rest.data), n);
}

}  // namespace

const char* debug_type_name(std::uint32_t type) {
    for (const TypeName& t : DEBUG_TYPES) {
        if (t.value == type) return t.name;
    }
    return nullptr;
}

// An absent or empty entry is not a problem; one too small for a single entry is.
bool locate_debug_directory(const DecodedHeaders& r, FileSpan* span, std::string* why) {
    why->clear();
    if (PE_DIRECTORY_DEBUG >= r.data_directories.size()) return false;
    const IMAGE_DATA_DIRECTORY d = r.data_directories[PE_DIRECTORY_DEBUG];
    if (d.VirtualAddress == 0 || d.Size == 0) return false;
    // Capped by count, so that a huge Size asks for no more than MAX_DEBUG_ENTRIES entries.
    const std::uint64_t wanted =
        d.Size / DEBUG_DIRECTORY_SIZE < MAX_DEBUG_ENTRIES ? d.Size : MAX_DEBUG_ENTRIES * DEBUG_DIRECTORY_SIZE;
    if (wanted < DEBUG_DIRECTORY_SIZE) {
        *why = "the DEBUG entry's Size " + hex_text(d.Size) + " holds no whole entry";
        return false;
    }
    return map_rva(r, d.VirtualAddress, wanted, "the DEBUG entry", span, why);
}

// `directory_size` is the Size that the directory states, and `bytes` may be shorter.
// `entries_in_directory` keeps the stated count, so a caller can see that fewer entries were
// decoded. Bytes after the last whole entry are ignored.
void decode_debug_directory(ByteView bytes, std::uint64_t directory_size, DebugInfo* info) {
    info->readable = true;
    info->reason.clear();
    info->entries_in_directory = directory_size / DEBUG_DIRECTORY_SIZE;
    std::uint64_t count = bytes.size / DEBUG_DIRECTORY_SIZE;
    if (count > info->entries_in_directory) count = info->entries_in_directory;
    if (count > MAX_DEBUG_ENTRIES) count = MAX_DEBUG_ENTRIES;
    info->entries.resize(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const ByteView entry = view_from(bytes, i * DEBUG_DIRECTORY_SIZE);
        DebugEntry& e = info->entries[static_cast<std::size_t>(i)];
        e = DebugEntry{};
        for (unsigned f = 0; f < DEBUG_DIRECTORY_FIELD_COUNT; ++f) e.fields[f] = field(entry, DEBUG_DIRECTORY_FIELDS[f]);
    }
}

// The file pointer comes first, and the RVA is used just when the pointer is 0. Data that runs
// past the end of the file is cut there, not refused: decode_debug_data judges whether enough is
// left.
bool locate_debug_data(const DecodedHeaders& r, const DebugEntry& e, FileSpan* span, std::string* why) {
    why->clear();
    const std::uint64_t wanted = data_wanted(e);
    if (wanted == 0) return false;
    const std::string what = std::string("the ") + type_label(e) + " entry's data";
    const std::uint64_t pointer = e.fields[DBG_PointerToRawData];
    if (pointer != 0) {
        if (pointer >= r.file_size) {
            *why = what + " lies outside the file (PointerToRawData " + hex_text(pointer) + ")";
            return false;
        }
        const std::uint64_t left = r.file_size - pointer;
        *span = FileSpan{pointer, wanted < left ? wanted : left};
        return true;
    }
    const std::uint64_t address = e.fields[DBG_AddressOfRawData];
    if (address == 0) {
        *why = what + " has neither a file pointer nor an RVA";
        return false;
    }
    return map_rva(r, address, wanted, what.c_str(), span, why);
}

// `data` must be the bytes that locate_debug_data gave for this same entry, as its type decides
// how they are read. Each `has_` flag is set after the size checks, so a value counts only with
// its flag.
void decode_debug_data(ByteView data, DebugEntry* e) {
    e->data_problem.clear();
    switch (e->fields[DBG_Type]) {
        case PE_DEBUG_TYPE_CODEVIEW:
            decode_codeview(data, &e->codeview);
            // A signature that is merely unknown is not reported; data too short to hold one is.
            if (e->codeview.format == CODEVIEW_OTHER && data.size < 4) {
                e->data_problem = "the CODEVIEW entry's data is shorter than its signature";
            } else if (e->codeview.path_cut) {
                e->data_problem = "the PDB path has no end within the " + std::to_string(data.size) +
                                  " bytes read of the CODEVIEW entry's data";
            }
            return;
        case PE_DEBUG_TYPE_REPRO: {
            // Its data is the hash's length and the hash; a REPRO entry
            // may also come without data (the compilers of .NET write one).
            std::uint64_t length = 0;
            // Without a length there is no hash, and that is not reported as a problem.
            if (!read_le(data, 0, 4, &length)) return;
            const ByteView hash = view_from(data, 4);
            if (length > hash.size) {
                e->data_problem = "the REPRO entry's hash of " + std::to_string(length) + " bytes is cut short at " +
                                  std::to_string(hash.size);
                return;
            }
            e->has_repro_hash = true;
            e->repro_hash.assign(hash.data, hash.data + length);
            return;
        }
        case PE_DEBUG_TYPE_EX_DLLCHARACTERISTICS: {
            std::uint64_t v = 0;
            if (!read_le(data, 0, 4, &v)) {
                e->data_problem = "the EX_DLLCHARACTERISTICS entry's data is shorter than 4 bytes";
                return;
            }
            e->has_ex_dll_characteristics = true;
            e->ex_dll_characteristics = static_cast<std::uint32_t>(v);
            return;
        }
        case PE_DEBUG_TYPE_VC_FEATURE:
            if (data.size < VC_FEATURE_SIZE) {
                e->data_problem = "the VC_FEATURE entry's data is shorter than 20 bytes";
                return;
            }
            e->has_vc_feature = true;
            for (unsigned i = 0; i < VC_FEATURE_FIELD_COUNT; ++i) {
                e->vc_feature[i] = static_cast<std::uint32_t>(field(data, VC_FEATURE_FIELDS[i]));
            }
            return;
        default: return;
    }
}

// The entry's type is enough: it counts with or without a hash.
bool reproducible(const DebugInfo& info) {
    for (const DebugEntry& e : info.entries) {
        if (e.fields[DBG_Type] == PE_DEBUG_TYPE_REPRO) return true;
    }
    return false;
}

// The dashes stand before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
std::string guid_text(const std::uint8_t guid[16]) {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        append_hex_digits(guid[i], 2, &text);
    }
    return text;
}

// The stamp is padded to 8 digits and the size is not: App.exe with stamp 0x12345 and size 0x21000
// gives app.exe/0001234521000/app.exe. Without the padding, the place where one number ends and
// the other starts would be lost.
std::string pe_symbol_key(const std::string& file_name, std::uint32_t time_date_stamp, std::uint32_t size_of_image) {
    const std::string name = lower_ascii(last_path_part(file_name));
    std::string key;
    key.reserve(2 * name.size() + 20);
    key += name;
    key.push_back('/');
    append_hex_digits(time_date_stamp, 8, &key);
    append_hex_digits(size_of_image, 1, &key);
    key.push_back('/');
    key += name;
    return key;
}

// The GUID without dashes, or the NB10 signature in 8 digits, followed directly by the age:
// app.pdb with signature 0x3456 and age 2 gives app.pdb/000034562/app.pdb. The result is empty
// when the path has no file name or the format is neither of the two.
std::string pdb_symbol_key(const CodeView& cv) {
    const std::string name = lower_ascii(last_path_part(cv.path));
    if (name.empty() || (cv.format != CODEVIEW_RSDS && cv.format != CODEVIEW_NB10)) return "";
    std::string id;
    if (cv.format == CODEVIEW_RSDS) {
        for (const std::uint8_t b : cv.guid) append_hex_digits(b, 2, &id);
    } else {
        append_hex_digits(cv.signature, 8, &id);
    }
    append_hex_digits(cv.age, 1, &id);
    return name + "/" + id + "/" + name;
}

}  // namespace velmo
