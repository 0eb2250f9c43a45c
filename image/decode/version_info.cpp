#include "version_info.h"

#include <cstdio>

#include "../format/named_values.h"
#include "../read/rva.h"
#include "../format/text.h"

namespace velmo {

namespace {

constexpr std::uint32_t FIXED_SIGNATURE = 0xFEEF04BD;

std::uint64_t u16(ByteView b, std::uint64_t at) { return read_le_or_zero(b, at, 2); }
std::uint64_t u32(ByteView b, std::uint64_t at) { return read_le_or_zero(b, at, 4); }

// The NUL-ended UTF-16 string at `at` within [at, end), as UTF-8 (each
// unpaired surrogate as U+FFFD); sets `*after` to the offset past its NUL
// (or `end`).
std::string utf16_string(ByteView b, std::uint64_t at, std::uint64_t end, std::uint64_t* after) {
    std::string text;
    std::uint64_t i = at;
    while (i + 2 <= end) {
        const std::uint32_t unit = static_cast<std::uint32_t>(u16(b, i));
        i += 2;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 <= end) {
            const std::uint32_t low = static_cast<std::uint32_t>(u16(b, i));
            if (low >= 0xDC00 && low < 0xE000) {
                i += 2;
                append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &text);
                continue;
            }
        }
        append_utf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, &text);
    }
    *after = i;
    return text;
}

std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

// A block of the version resource at `at`: wLength, wValueLength, wType, its
// key, then (aligned) its value and children up to `at + wLength`.
struct Block {
    std::uint64_t end;        // past its last byte, within its parent
    std::uint64_t value;      // where its value starts
    std::uint64_t value_length;
    std::uint64_t type;
    std::string key;
};

bool read_block(ByteView b, std::uint64_t at, std::uint64_t parent_end, Block* out) {
    if (at + 6 > parent_end) return false;
    const std::uint64_t length = u16(b, at);
    if (length < 6 || at + length > parent_end) return false;
    out->end = at + length;
    out->value_length = u16(b, at + 2);
    out->type = u16(b, at + 4);
    std::uint64_t after = 0;
    out->key = utf16_string(b, at + 6, out->end, &after);
    out->value = align4(after);
    return true;
}

// A string table's strings: a key given twice keeps its first value.
void read_table(ByteView b, const Block& table, VersionStringTable* out) {
    out->language = table.key;
    for (std::uint64_t s = table.value; s < table.end;) {
        Block str{};
        if (!read_block(b, s, table.end, &str)) {
            out->problem = "a String block of the version resource is broken";
            return;
        }
        if (out->strings.size() == MAX_VERSION_STRINGS) {
            out->problem = "more than " + std::to_string(MAX_VERSION_STRINGS) + " version strings: the rest are not read";
            return;
        }
        std::uint64_t ignored = 0;
        s = align4(str.end);
        bool seen = false;
        for (const auto& pair : out->strings) seen = seen || pair.first == str.key;
        if (seen) continue;
        // wValueLength counts UTF-16 units (its NUL among them) for text.
        const std::uint64_t value_end = str.value + 2 * str.value_length < str.end ? str.value + 2 * str.value_length : str.end;
        out->strings.emplace_back(str.key, utf16_string(b, str.value, value_end, &ignored));
    }
}

// StringFileInfo's children: string tables, keyed by language and code page.
void read_tables(ByteView b, const Block& file_info, VersionInfo* out) {
    for (std::uint64_t at = file_info.value; at < file_info.end;) {
        Block table{};
        if (!read_block(b, at, file_info.end, &table)) {
            if (out->tables.empty()) {
                out->strings_problem = "the StringFileInfo block holds no string table";
            } else {
                out->tables_problem = "a StringTable block of the version resource is broken";
            }
            return;
        }
        if (out->tables.size() == MAX_VERSION_TABLES) {
            out->tables_problem = "more than " + std::to_string(MAX_VERSION_TABLES) + " string tables: the rest are not read";
            return;
        }
        out->tables.emplace_back();
        read_table(b, table, &out->tables.back());
        at = align4(table.end);
    }
    if (out->tables.empty()) out->strings_problem = "the StringFileInfo block holds no string table";
}

// VarFileInfo's Var "Translation": pairs of WORDs, language then code page.
void read_translations(ByteView b, const Block& var_info, VersionInfo* out) {
    for (std::uint64_t at = var_info.value; at < var_info.end;) {
        Block var{};
        if (!read_block(b, at, var_info.end, &var)) {
            out->tables_problem = "a Var block of the version resource is broken";
            return;
        }
        at = align4(var.end);
        if (var.key != "Translation") continue;
        const std::uint64_t end = var.value + var.value_length < var.end ? var.value + var.value_length : var.end;
        for (std::uint64_t p = var.value; p + 4 <= end; p += 4) {
            if (out->translations.size() == MAX_VERSION_TABLES) {
                out->tables_problem = "more than " + std::to_string(MAX_VERSION_TABLES) + " translations: the rest are not read";
                return;
            }
            out->translations.push_back(static_cast<std::uint32_t>(u16(b, p) << 16 | u16(b, p + 2)));
        }
        return;
    }
}

bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii_char(a[i]) != lower_ascii_char(b[i])) return false;
    }
    return true;
}

// The table a reader shows (see VersionInfo::language).
void choose_table(VersionInfo* out) {
    if (out->tables.empty()) return;
    const VersionStringTable* chosen = nullptr;
    if (!out->translations.empty()) {
        char key[16];
        std::snprintf(key, sizeof key, "%04x%04x", out->translations[0] >> 16, out->translations[0] & 0xFFFF);
        for (const VersionStringTable& t : out->tables) {
            if (chosen == nullptr && same_key(t.language, key)) chosen = &t;
        }
    }
    for (const VersionStringTable& t : out->tables) {
        if (chosen == nullptr && same_key(t.language, "040904b0")) chosen = &t;
    }
    if (chosen == nullptr) chosen = &out->tables[0];
    out->language = chosen->language;
    out->strings = chosen->strings;
    out->strings_problem = chosen->problem;
}

}  // namespace

std::string version_text(std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

void read_version_info(const DecodedHeaders& h, const FileReader& reader, VersionInfo* out) {
    out->present = false;
    out->readable = true;
    out->reason.clear();
    out->has_fixed = false;
    out->fixed = FixedFileInfo{};
    out->language.clear();
    out->strings.clear();
    out->strings_problem.clear();
    out->tables.clear();
    out->translations.clear();
    out->tables_problem.clear();
    if (PE_DIRECTORY_RESOURCE >= h.data_directories.size() ||
        h.data_directories[PE_DIRECTORY_RESOURCE].VirtualAddress == 0) {
        return;
    }
    // Three levels: the type (RT_VERSION), the name (the first), the
    // language; then the data entry. Of a resource in many languages, the
    // one that GetFileVersionInfo gives on an English (US) system: the
    // neutral one, else English (US), else the first.
    std::uint64_t at = 0;
    int level = 0;
    std::string why;
    switch (find_first_resource(h, reader, PE_RT_VERSION, {0x0000, 0x0409}, &at, &level, &why)) {
        case RESOURCE_FOUND: break;
        case RESOURCE_ABSENT: out->present = level > 0; return;
        case RESOURCE_BROKEN:
            out->present = level > 0;
            out->readable = false;
            out->reason = why;
            return;
        case RESOURCE_NOT_THREE_LEVELS:
            out->present = true;
            out->readable = false;
            out->reason = "the resource tree's version entry is not three levels deep";
            return;
    }
    out->present = true;
    ResourceEntry entry{};
    if (!read_resource_data_entry(h, reader, at, "the version resource's data entry", &entry, &out->reason)) {
        out->readable = false;
        return;
    }
    std::vector<std::uint8_t> copy;
    if (!read_resource_bytes(h, reader, entry.data_rva, entry.size, MAX_VERSION_RESOURCE, "the version resource", &copy,
                             &out->reason)) {
        out->readable = false;
        return;
    }
    const ByteView b{copy.data(), copy.size()};
    Block root_block{};
    if (!read_block(b, 0, b.size, &root_block) || root_block.key != "VS_VERSION_INFO") {
        out->readable = false;
        out->reason = "the version resource does not start with VS_VERSION_INFO";
        return;
    }
    std::uint64_t children = root_block.value;
    if (root_block.value_length >= 52 && root_block.value + 52 <= root_block.end &&
        u32(b, root_block.value) == FIXED_SIGNATURE) {
        const std::uint64_t v = root_block.value;
        FixedFileInfo& f = out->fixed;
        f.file_version_ms = static_cast<std::uint32_t>(u32(b, v + 8));
        f.file_version_ls = static_cast<std::uint32_t>(u32(b, v + 12));
        f.product_version_ms = static_cast<std::uint32_t>(u32(b, v + 16));
        f.product_version_ls = static_cast<std::uint32_t>(u32(b, v + 20));
        f.file_flags_mask = static_cast<std::uint32_t>(u32(b, v + 24));
        f.file_flags = static_cast<std::uint32_t>(u32(b, v + 28));
        f.file_os = static_cast<std::uint32_t>(u32(b, v + 32));
        f.file_type = static_cast<std::uint32_t>(u32(b, v + 36));
        f.file_subtype = static_cast<std::uint32_t>(u32(b, v + 40));
        out->has_fixed = true;
    }
    children = align4(root_block.value + root_block.value_length);
    for (std::uint64_t c = children; c < root_block.end;) {
        Block child{};
        if (!read_block(b, c, root_block.end, &child)) {
            if (out->tables.empty()) {
                out->strings_problem = "a block of the version resource is broken";
            } else {
                out->tables_problem = "a block of the version resource is broken";
            }
            choose_table(out);
            return;
        }
        if (child.key == "StringFileInfo" && out->tables.empty() && out->strings_problem.empty()) {
            read_tables(b, child, out);
        } else if (child.key == "VarFileInfo" && out->translations.empty()) {
            read_translations(b, child, out);
        }
        c = align4(child.end);
    }
    choose_table(out);
}

}  // namespace velmo
