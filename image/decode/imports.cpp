#include "imports.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "../format/text.h"
#include "../format/field_layouts.h"
#include "md5.h"
#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

namespace {

std::uint64_t field(ByteView bytes, const FieldInfo& f) { return read_field(bytes, f, LAYOUT_PE32); }

// Most names are shorter than this: a name's first read.
constexpr std::uint64_t NAME_FIRST_BYTES = 64;

// Whether the loader's memory holds zeros right after `span`, the bytes at
// `rva` that map_rva gave: it ends at the file's end, or at its section's
// raw data's end within the section's VirtualSize, where the loader fills
// the rest with zeros. Past a SizeOfRawData that is not a whole number of
// FileAlignment units the loader goes on with the file's next bytes (it
// rounds the size up), so only such an end is known to be followed by zeros.
bool zeros_follow(const DecodedHeaders& h, std::uint64_t rva, const FileSpan& span) {
    if (span.offset + span.size == h.file_size) return true;
    if (!rva_in_uninitialised_part(h, rva + span.size)) return false;
    const IMAGE_SECTION_HEADER* s = section_holding(h, rva);
    const std::uint64_t alignment = h.optional_header[OH_FileAlignment];
    return s != nullptr && alignment != 0 && s->SizeOfRawData % alignment == 0;
}

// A NUL-ended string at `rva`, of at most MAX_IMPORT_NAME bytes, as a view
// of the reader's; one that runs to where the loader's zeros follow ends
// there. Most names are short: their first NAME_FIRST_BYTES are read, and
// the rest only when the NUL is not among them.
bool read_name_view(const DecodedHeaders& h, const FileReader& reader, std::uint64_t rva, const char* what,
                    ByteView* name, std::string* why, RvaHint* hint) {
    FileSpan span{};
    if (!map_rva(h, rva, MAX_IMPORT_NAME, what, &span, why, hint)) return false;
    ByteView bytes{nullptr, 0};
    for (const std::uint64_t n : {span.size < NAME_FIRST_BYTES ? span.size : NAME_FIRST_BYTES, span.size}) {
        if (!read_bytes(reader, span.offset, n, &bytes, why)) return false;
        const void* nul = bytes.size == 0 ? nullptr : std::memchr(bytes.data, 0, bytes.size);
        if (nul != nullptr) {
            *name = ByteView{bytes.data, static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data)};
            return true;
        }
        if (n == span.size) break;
    }
    if (span.size < MAX_IMPORT_NAME && zeros_follow(h, rva, span)) {
        *name = bytes;
        return true;
    }
    *why = std::string(what) + " has no end within " + std::to_string(bytes.size) + " bytes";
    return false;
}

bool read_name(const DecodedHeaders& h, const FileReader& reader, std::uint64_t rva, const char* what,
               std::string* name, std::string* why, RvaHint* hint) {
    ByteView view{nullptr, 0};
    if (!read_name_view(h, reader, rva, what, &view, why, hint)) return false;
    name->assign(reinterpret_cast<const char*>(view.data), view.size);
    return true;
}

// Copies `n` bytes eight at a time (the names are short, and a copy of
// unknown length costs more to start than these take), lowering ASCII
// capitals when `lower` says so.
char* copy_name(char* to, const std::uint8_t* from, std::size_t n, bool lower) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, from + i, 8);
        if (lower) x = lower_ascii_word(x);
        std::memcpy(to + i, &x, 8);
    }
    for (; i < n; ++i) {
        const char c = static_cast<char>(from[i]);
        to[i] = lower ? lower_ascii_char(c) : c;
    }
    return to + n;
}

// The imphash's text, ",dll.function" after ",dll.function", gathered in
// pieces of IMPHASH_PIECE bytes and fed to MD5 a piece at a time: one MD5
// call per entry cost more than hashing it.
constexpr std::size_t MAX_IMPHASH_ENTRY = 1 + MAX_IMPORT_NAME + 1 + MAX_IMPORT_NAME;
constexpr std::size_t IMPHASH_PIECE = 2 * MAX_IMPHASH_ENTRY;
struct ImphashText {
    char text[IMPHASH_PIECE];
    std::size_t used = 0;
    Md5 md5;
    bool first = true;
};

// The text before each of a DLL's functions in the imphash, from the DLL's
// lowercase name: ",dll." with the name's .dll, .ocx or .sys taken off.
std::string imphash_prefix(const std::string& dll_lower) {
    std::size_t size = dll_lower.size();
    const std::size_t dot = dll_lower.rfind('.');
    if (dot != std::string::npos) {
        const std::string_view ext = std::string_view(dll_lower).substr(dot + 1);
        if (ext == "dll" || ext == "ocx" || ext == "sys") size = dot;
    }
    if (size > MAX_IMPORT_NAME) size = MAX_IMPORT_NAME;
    return "," + dll_lower.substr(0, size) + ".";
}

// Adds one entry: `prefix` (without its comma before the first entry), then
// the function, in lowercase when `lower` says so.
void imphash_add(ImphashText* t, const std::string& prefix, ByteView function, bool lower) {
    if (t->used + MAX_IMPHASH_ENTRY > IMPHASH_PIECE) {
        md5_add(&t->md5, t->text, t->used);
        t->used = 0;
    }
    const std::size_t skip = t->first ? 1 : 0;
    std::memcpy(t->text + t->used, prefix.data() + skip, prefix.size() - skip);
    t->used += prefix.size() - skip;
    t->first = false;
    const std::size_t name_size = function.size < MAX_IMPORT_NAME ? function.size : MAX_IMPORT_NAME;
    copy_name(t->text + t->used, function.data, name_size, lower);
    t->used += name_size;
}

// The hint before an IMAGE_IMPORT_BY_NAME's name at `rva`: its two bytes,
// zeros where the loader's zeros lie; false where no part of the file
// holds them.
bool read_hint(const DecodedHeaders& h, const FileReader& reader, std::uint64_t rva, std::uint16_t* value,
               RvaHint* hint) {
    FileSpan span{};
    std::string ignored;
    ByteView bytes{nullptr, 0};
    if (map_rva(h, rva, 2, "", &span, &ignored, hint) && span.size == 2 &&
        read_bytes(reader, span.offset, 2, &bytes, &ignored)) {
        *value = static_cast<std::uint16_t>(bytes.data[0] | bytes.data[1] << 8);
        return true;
    }
    if (rva_in_uninitialised_part(h, rva) && rva_in_uninitialised_part(h, rva + 1)) {
        *value = 0;
        return true;
    }
    return false;
}

// The thunks of one DLL from `rva` on, up to a zero one: counted into
// `dll`, each function put in `list` (its IAT slot from `iat` on), and fed
// to `hash` (when not null) as `*prefix` (",dll.") and the function.
bool read_thunks(const DecodedHeaders& h, const FileReader& reader, std::uint64_t rva, std::uint64_t iat,
                 const std::string& dll_lower, const std::string* prefix, ImportedDll* dll, ImportList* list,
                 ImphashText* hash, std::uint64_t* total, std::string* why, RvaHint* hint) {
    const unsigned width = h.layout == LAYOUT_PE32_PLUS ? 8 : 4;
    const std::uint64_t ordinal_flag = std::uint64_t{1} << (8 * width - 1);
    constexpr std::uint64_t CHUNK = 512;
    for (std::uint64_t at = rva;;) {
        // Read on from where the last read ended (its section's raw data
        // may end before a whole chunk): in the zeros a loader puts past
        // them the array ends.
        if (at != rva && rva_in_uninitialised_part(h, at)) return true;
        FileSpan span{};
        if (!map_rva(h, at, CHUNK, "an import's thunk array", &span, why, hint)) return false;
        ByteView view{nullptr, 0};
        if (!read_bytes(reader, span.offset, span.size - span.size % width, &view, why)) return false;
        if (view.size == 0) {
            *why = "an import's thunk array is cut short";
            return false;
        }
        const ByteView bytes{view.data, view.size < CHUNK ? view.size : static_cast<std::size_t>(CHUNK)};
        for (std::uint64_t i = 0; i + width <= bytes.size; i += width) {
            std::uint64_t thunk = 0;
            read_le(bytes, i, width, &thunk);
            if (thunk == 0) return true;
            if (*total >= MAX_IMPORT_FUNCTIONS) {
                *why = "more than " + std::to_string(MAX_IMPORT_FUNCTIONS) + " imported functions: the rest are not read";
                return false;
            }
            ++*total;
            ++dll->functions;
            const bool listing = list->entries.size() < MAX_IMPORT_ENTRIES;
            ImportedFunction f{};
            f.iat_rva = iat + (at - rva) + i;
            if ((thunk & ordinal_flag) != 0) {
                ++dll->by_ordinal;
                f.by_ordinal = true;
                f.ordinal = static_cast<std::uint16_t>(thunk & 0xFFFF);
                if (hash != nullptr) {
                    const std::string function = ordinal_import_name(dll_lower, thunk & 0xFFFF);
                    imphash_add(hash, *prefix,
                                ByteView{reinterpret_cast<const std::uint8_t*>(function.data()), function.size()},
                                false);
                }
            } else {
                // IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the name.
                const std::uint64_t by_name = thunk & 0x7FFFFFFF;
                ByteView function{nullptr, 0};
                if (!read_name_view(h, reader, by_name + 2, "an imported function's name", &function, why, hint)) {
                    return false;
                }
                // An empty name adds nothing to the imphash.
                if (hash != nullptr && function.size > 0) imphash_add(hash, *prefix, function, true);
                if (listing) {
                    f.name_at = static_cast<std::uint32_t>(list->names.size());
                    f.name_size = static_cast<std::uint32_t>(function.size);
                    list->names.append(reinterpret_cast<const char*>(function.data), function.size);
                    f.hint_read = read_hint(h, reader, by_name, &f.hint, hint);
                }
            }
            if (!listing) {
                if (list->entries_problem.empty()) {
                    list->entries_problem = "more than " + std::to_string(MAX_IMPORT_ENTRIES) +
                                            " imported functions: the rest are counted, not listed";
                }
                continue;
            }
            ++dll->listed;
            list->entries.push_back(f);
        }
        at += bytes.size;
    }
}

// An image aligned below a page is mapped whole as the file lies, and zeros
// after the file's end up to SizeOfImage rounded up to a page.
bool past_the_file_in_an_unaligned_image(const DecodedHeaders& h, std::uint64_t rva) {
    const std::uint64_t mapped = (h.optional_header[OH_SizeOfImage] + 4095) & ~std::uint64_t{4095};
    return h.optional_header[OH_SectionAlignment] < 4096 && rva >= h.file_size && rva < mapped;
}

void read_import_directory(const DecodedHeaders& h, const FileReader& reader, ImportList* list, ImphashText* hash,
                           bool* whole) {
    const IMAGE_DATA_DIRECTORY d = h.data_directories[PE_DIRECTORY_IMPORT];
    RvaHint hint;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0;; ++i) {
        FileSpan span{};
        std::string why;
        const std::uint64_t at = d.VirtualAddress + i * IMPORT_DESCRIPTOR_SIZE;
        // An entry in the zeros a loader puts past a section's raw data ends
        // the list, as a zeroed one does.
        if (rva_in_uninitialised_part(h, at) || past_the_file_in_an_unaligned_image(h, at)) {
            *whole = true;
            return;
        }
        if (!map_rva(h, at, IMPORT_DESCRIPTOR_SIZE, "the IMPORT entry", &span, &why, &hint) ||
            span.size < IMPORT_DESCRIPTOR_SIZE) {
            if (span.size > 0 && span.size < IMPORT_DESCRIPTOR_SIZE && rva_in_uninitialised_part(h, at + span.size)) {
                *whole = true;  // its last bytes are zeros: no FirstThunk
                return;
            }
            if (i == 0) {
                list->readable = false;
                list->reason = why.empty() ? "the IMPORT entry's first descriptor is cut short" : why;
            } else {
                list->reason = why.empty() ? "the import directory ends without its zeroed entry" : why;
            }
            return;
        }
        ByteView bytes{nullptr, 0};
        if (!read_bytes(reader, span.offset, IMPORT_DESCRIPTOR_SIZE, &bytes, &why)) {
            list->readable = i > 0;
            list->reason = "the import directory cannot be read: " + why;
            return;
        }
        std::uint64_t v[IMPORT_DESCRIPTOR_FIELD_COUNT];
        for (unsigned f = 0; f < IMPORT_DESCRIPTOR_FIELD_COUNT; ++f) v[f] = field(bytes, IMPORT_DESCRIPTOR_FIELDS[f]);
        // The loader stops at the first entry without a Name or a FirstThunk,
        // whatever its other fields hold.
        if (v[IMP_Name] == 0 || v[IMP_FirstThunk] == 0) {
            *whole = true;
            return;
        }
        // Only a DLL past the bound meets it: a list of just so many ends here.
        if (i == MAX_IMPORT_DLLS) {
            list->reason = "more than " + std::to_string(MAX_IMPORT_DLLS) + " imported DLLs: the rest are not read";
            return;
        }
        ImportedDll dll{};
        dll.first = list->entries.size();
        if (!read_name(h, reader, v[IMP_Name], "an imported DLL's name", &dll.name, &why, &hint)) {
            list->reason = why;
            return;
        }
        // The names come from OriginalFirstThunk's list; from FirstThunk's when
        // there is none, or it points nowhere (old linkers left it so).
        FileSpan unused{};
        std::string ignored;
        const bool original = v[IMP_OriginalFirstThunk] != 0 &&
                              map_rva(h, v[IMP_OriginalFirstThunk], 1, "", &unused, &ignored, &hint);
        const std::uint64_t thunks = original ? v[IMP_OriginalFirstThunk] : v[IMP_FirstThunk];
        const std::string dll_lower = lower_ascii(dll.name);
        const std::string prefix = imphash_prefix(dll_lower);
        const bool ok = read_thunks(h, reader, thunks, v[IMP_FirstThunk], dll_lower, &prefix, &dll, list, hash, &total,
                                    &why, &hint);
        list->dlls.push_back(std::move(dll));
        if (!ok) {
            list->reason = why;
            return;
        }
    }
}

void read_delay_directory(const DecodedHeaders& h, const FileReader& reader, ImportList* list) {
    const IMAGE_DATA_DIRECTORY d = h.data_directories[PE_DIRECTORY_DELAY_IMPORT];
    const std::uint64_t image_base = h.optional_header[OH_ImageBase];
    RvaHint hint;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0;; ++i) {
        FileSpan span{};
        std::string why;
        if (!map_rva(h, d.VirtualAddress + i * DELAY_IMPORT_DESCRIPTOR_SIZE, DELAY_IMPORT_DESCRIPTOR_SIZE,
                     "the DELAY_IMPORT entry", &span, &why, &hint) ||
            span.size < DELAY_IMPORT_DESCRIPTOR_SIZE) {
            list->readable = i > 0;
            list->reason = why.empty() ? "the delay-load import directory ends without its zeroed entry" : why;
            return;
        }
        ByteView bytes{nullptr, 0};
        if (!read_bytes(reader, span.offset, DELAY_IMPORT_DESCRIPTOR_SIZE, &bytes, &why)) {
            list->readable = i > 0;
            list->reason = "the delay-load import directory cannot be read: " + why;
            return;
        }
        std::uint64_t v[DELAY_IMPORT_DESCRIPTOR_FIELD_COUNT];
        bool zero = true;
        for (unsigned f = 0; f < DELAY_IMPORT_DESCRIPTOR_FIELD_COUNT; ++f) {
            v[f] = field(bytes, DELAY_IMPORT_DESCRIPTOR_FIELDS[f]);
            zero = zero && v[f] == 0;
        }
        if (zero) return;
        if (i == MAX_IMPORT_DLLS) {
            list->reason = "more than " + std::to_string(MAX_IMPORT_DLLS) + " delay-loaded DLLs: the rest are not read";
            return;
        }
        // Attributes bit 0 clear: the old form, whose pointers are
        // addresses (ImageBase added), not RVAs.
        const auto rva_of = [&](std::uint64_t value) {
            return (v[DLY_Attributes] & 1) == 0 && value >= image_base ? value - image_base : value;
        };
        ImportedDll dll{};
        dll.first = list->entries.size();
        if (!read_name(h, reader, rva_of(v[DLY_DllNameRVA]), "a delay-loaded DLL's name", &dll.name, &why, &hint)) {
            list->reason = why;
            return;
        }
        const bool ok = read_thunks(h, reader, rva_of(v[DLY_ImportNameTableRVA]), rva_of(v[DLY_ImportAddressTableRVA]), "",
                                    nullptr, &dll, list, nullptr, &total, &why, &hint);
        list->dlls.push_back(std::move(dll));
        if (!ok) {
            list->reason = why;
            return;
        }
    }
}

}  // namespace

void read_imports(const DecodedHeaders& h, const FileReader& reader, Imports* out) {
    for (ImportList* list : {&out->imports, &out->delay_imports}) {
        list->readable = true;
        list->reason.clear();
        list->dlls.clear();
        list->entries.clear();
        list->names.clear();
        list->entries_problem.clear();
    }
    out->imphash.clear();
    if (has_directory(h, PE_DIRECTORY_IMPORT)) {
        ImphashText hash;
        md5_start(&hash.md5);
        bool whole = false;
        read_import_directory(h, reader, &out->imports, &hash, &whole);
        if (whole && !out->imports.dlls.empty()) {
            md5_add(&hash.md5, hash.text, hash.used);
            out->imphash = md5_hex(&hash.md5);
        }
    }
    if (has_directory(h, PE_DIRECTORY_DELAY_IMPORT)) read_delay_directory(h, reader, &out->delay_imports);
}

}  // namespace velmo
