#include "version_info.h"

#include "../format/named_values.h"
#include "../read/rva.h"
#include "../format/text.h"

namespace velmo {

namespace {

constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t FIXED_SIGNATURE = 0xFEEF04BD;

std::uint64_t u16(ByteView b, std::uint64_t at) {
    std::uint64_t v = 0;
    read_le(b, at, 2, &v);
    return v;
}

std::uint64_t u32(ByteView b, std::uint64_t at) {
    std::uint64_t v = 0;
    read_le(b, at, 4, &v);
    return v;
}

// One directory of the resource tree at `offset` (from the tree's start):
// the OffsetToData of the entry whose Name is the ID `id`, or of its first
// entry when `id` is 0. False and `why` when there is none or it cannot be read.
bool find_entry(const DecodedHeaders& h, const FileReader& reader, std::uint64_t root, std::uint64_t offset,
                std::uint32_t id, std::uint64_t* target, std::string* why) {
    FileSpan span{};
    if (!map_rva(h, root + offset, 16, "a resource directory", &span, why)) return false;
    ByteView bytes{nullptr, 0};
    if (span.size < 16 || !read_bytes(reader, span.offset, 16, &bytes, why)) {
        if (why->empty()) *why = "a resource directory is cut short";
        return false;
    }
    const std::uint64_t named = u16(bytes, 12);
    const std::uint64_t ids = u16(bytes, 14);
    std::uint64_t count = named + ids;
    if (count == 0) {
        *why = "a resource directory has no entries";
        return false;
    }
    if (count > MAX_RESOURCE_ENTRIES) count = MAX_RESOURCE_ENTRIES;
    if (!map_rva(h, root + offset + 16, count * 8, "a resource directory's entries", &span, why)) return false;
    count = span.size / 8 < count ? span.size / 8 : count;
    if (count == 0 || !read_bytes(reader, span.offset, count * 8, &bytes, why)) {
        if (why->empty()) *why = "a resource directory's entries are cut short";
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t name = u32(bytes, i * 8);
        if (id == 0 || ((name & 0x80000000) == 0 && name == id)) {
            *target = u32(bytes, i * 8 + 4);
            return true;
        }
    }
    *why = "";
    return false;
}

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

void read_strings(ByteView b, const Block& file_info, VersionInfo* out) {
    // StringFileInfo's children: string tables, keyed by language and code page.
    std::uint64_t at = file_info.value;
    Block table{};
    if (!read_block(b, at, file_info.end, &table)) {
        out->strings_problem = "the StringFileInfo block holds no string table";
        return;
    }
    out->language = table.key;
    for (std::uint64_t s = table.value; s < table.end;) {
        Block str{};
        if (!read_block(b, s, table.end, &str)) {
            out->strings_problem = "a String block of the version resource is broken";
            return;
        }
        if (out->strings.size() == MAX_VERSION_STRINGS) {
            out->strings_problem = "more than " + std::to_string(MAX_VERSION_STRINGS) + " version strings: the rest are not read";
            return;
        }
        std::uint64_t ignored = 0;
        s = align4(str.end);
        bool seen = false;  // a key given twice keeps its first value
        for (const auto& pair : out->strings) seen = seen || pair.first == str.key;
        if (seen) continue;
        // wValueLength counts UTF-16 units (its NUL among them) for text.
        const std::uint64_t value_end = str.value + 2 * str.value_length < str.end ? str.value + 2 * str.value_length : str.end;
        out->strings.emplace_back(str.key, utf16_string(b, str.value, value_end, &ignored));
    }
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
    if (PE_DIRECTORY_RESOURCE >= h.data_directories.size() ||
        h.data_directories[PE_DIRECTORY_RESOURCE].VirtualAddress == 0) {
        return;
    }
    const std::uint64_t root = h.data_directories[PE_DIRECTORY_RESOURCE].VirtualAddress;
    // Three levels: the type (RT_VERSION), the name (the first), the
    // language (the first); then the data entry. Subdirectory offsets have
    // their top bit set; a data entry's has not.
    std::uint64_t at = 0;
    std::string why;
    for (int level = 0; level < 3; ++level) {
        std::uint64_t target = 0;
        if (!find_entry(h, reader, root, at, level == 0 ? RT_VERSION : 0, &target, &why)) {
            if (!why.empty()) {
                out->present = level > 0;
                out->readable = false;
                out->reason = why;
            }
            return;
        }
        out->present = true;
        const bool directory = (target & 0x80000000) != 0;
        if (directory != (level < 2)) {
            out->readable = false;
            out->reason = "the resource tree's version entry is not three levels deep";
            return;
        }
        at = target & 0x7FFFFFFF;
    }
    FileSpan span{};
    ByteView bytes{nullptr, 0};
    if (!map_rva(h, root + at, 16, "the version resource's data entry", &span, &out->reason) || span.size < 16 ||
        !read_bytes(reader, span.offset, 16, &bytes, &out->reason)) {
        if (out->reason.empty()) out->reason = "the version resource's data entry is cut short";
        out->readable = false;
        return;
    }
    const std::uint64_t data = u32(bytes, 0);  // an RVA
    std::uint64_t size = u32(bytes, 4);
    if (size > MAX_VERSION_RESOURCE) size = MAX_VERSION_RESOURCE;
    if (!map_rva(h, data, size, "the version resource", &span, &out->reason) ||
        !read_bytes(reader, span.offset, span.size, &bytes, &out->reason)) {
        out->readable = false;
        return;
    }
    // A copy: the reader's view is good only until its next read. A
    // resource that runs on into its section's uninitialised part reads
    // there as the zeros a loader puts.
    std::vector<std::uint8_t> copy(bytes.data, bytes.data + bytes.size);
    if (copy.size() < size && rva_in_uninitialised_part(h, data + copy.size())) copy.resize(size, 0);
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
            out->strings_problem = "a block of the version resource is broken";
            return;
        }
        if (child.key == "StringFileInfo") {
            read_strings(b, child, out);
            return;
        }
        c = align4(child.end);
    }
}

}  // namespace velmo
