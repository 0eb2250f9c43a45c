#include "resources.h"

#include <cstdint>
#include <unordered_set>

#include "../format/named_values.h"
#include "../format/text.h"
#include "../read/rva.h"

namespace velmo {

namespace {

constexpr std::uint32_t HIGH_BIT = 0x80000000;

std::uint64_t u16(ByteView b, std::uint64_t at) { return read_le_or_zero(b, at, 2); }
std::uint64_t u32(ByteView b, std::uint64_t at) { return read_le_or_zero(b, at, 4); }

std::uint64_t tree_root(const DecodedHeaders& h) { return h.data_directories[PE_DIRECTORY_RESOURCE].VirtualAddress; }

// One directory's entries: each an (Name, OffsetToData) pair.
struct DirectoryEntry {
    std::uint32_t name;
    std::uint32_t target;
};

// The directory at `offset` from the tree's start: its entries, the first
// MAX_RESOURCE_ENTRIES of them (`*listed` is how many it says it has).
// False and why when it cannot be read or has none.
bool read_directory(const DecodedHeaders& h, const FileReader& reader, std::uint64_t offset,
                    std::vector<DirectoryEntry>* entries, std::uint64_t* listed, std::string* why) {
    const std::uint64_t root = tree_root(h);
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
    *listed = count;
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
    entries->clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        entries->push_back(DirectoryEntry{static_cast<std::uint32_t>(u32(bytes, i * 8)),
                                          static_cast<std::uint32_t>(u32(bytes, i * 8 + 4))});
    }
    return true;
}

// The string a Name with its top bit set points to: a count of UTF-16
// units, then the units; as UTF-8 (an unpaired surrogate as U+FFFD).
bool read_name(const DecodedHeaders& h, const FileReader& reader, std::uint64_t offset, std::string* name,
               std::uint64_t* bytes_read, std::string* why) {
    const std::uint64_t root = tree_root(h);
    FileSpan span{};
    ByteView bytes{nullptr, 0};
    if (!map_rva(h, root + offset, 2, "a resource name", &span, why) || span.size < 2 ||
        !read_bytes(reader, span.offset, 2, &bytes, why)) {
        if (why->empty()) *why = "a resource name is cut short";
        return false;
    }
    const std::uint64_t units = u16(bytes, 0);
    *bytes_read += 2 + 2 * units;
    if (units == 0) {
        name->clear();
        return true;
    }
    if (!map_rva(h, root + offset + 2, 2 * units, "a resource name", &span, why) || span.size < 2 * units ||
        !read_bytes(reader, span.offset, 2 * units, &bytes, why)) {
        if (why->empty()) *why = "a resource name is cut short";
        return false;
    }
    std::string text;
    for (std::uint64_t i = 0; i < units; ++i) {
        const std::uint32_t unit = static_cast<std::uint32_t>(u16(bytes, 2 * i));
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = static_cast<std::uint32_t>(u16(bytes, 2 * i + 2));
            if (low >= 0xDC00 && low < 0xE000) {
                ++i;
                append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &text);
                continue;
            }
        }
        append_utf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, &text);
    }
    *name = std::move(text);
    return true;
}

struct Walk {
    const DecodedHeaders& h;
    const FileReader& reader;
    ResourceTree* out;
    std::unordered_set<std::uint64_t> seen;  // directories walked, by offset
    ResourceKey keys[RESOURCE_TREE_LEVELS];
    bool stopped = false;

    void note(const std::string& problem) {
        if (out->problem.empty()) out->problem = problem;
    }
    void stop(const std::string& problem) {
        note(problem);
        stopped = true;
    }

    // Past the bytes' bound, what is left is not read (the names of one
    // directory may all point at one string of 65535 units).
    bool over_bytes() {
        if (out->bytes_read < MAX_RESOURCE_TREE_BYTES) return false;
        stop("the resource tree is larger than " + std::to_string(MAX_RESOURCE_TREE_BYTES) +
             " bytes: the rest is not read");
        return true;
    }

    void directory(unsigned level, std::uint64_t offset) {
        if (over_bytes()) return;
        std::vector<DirectoryEntry> entries;
        std::uint64_t listed = UINT64_MAX;  // until its header is read
        std::string why;
        if (!read_directory(h, reader, offset, &entries, &listed, &why)) {
            if (listed != 0) note(why);  // an empty directory holds nothing to miss
            return;
        }
        out->bytes_read += 16 + 8 * entries.size();
        if (listed > entries.size()) {
            note("a resource directory lists " + std::to_string(listed) + " entries: only the first " +
                 std::to_string(entries.size()) + " are read");
        }
        for (const DirectoryEntry& e : entries) {
            if (stopped || over_bytes()) return;
            ResourceKey& key = keys[level];
            key.named = (e.name & HIGH_BIT) != 0;
            key.id = key.named ? 0 : e.name;
            key.name.clear();
            if (key.named && !read_name(h, reader, e.name & ~HIGH_BIT, &key.name, &out->bytes_read, &why)) {
                note(why);
                continue;
            }
            const bool subdirectory = (e.target & HIGH_BIT) != 0;
            const std::uint64_t target = e.target & ~HIGH_BIT;
            if (level + 1 < RESOURCE_TREE_LEVELS) {
                if (!subdirectory) {
                    note("a resource entry above the language level points to data: it is not listed");
                    continue;
                }
                if (!seen.insert(target).second) {
                    note("the resource directory at offset " + std::to_string(target) +
                         " is reached a second time (a loop or a shared directory): it is walked once");
                    continue;
                }
                directory(level + 1, target);
                continue;
            }
            if (subdirectory) {
                note("a resource tree deeper than three levels: the deeper directories are not walked");
                continue;
            }
            if (out->entries.size() == MAX_RESOURCE_DATA_ENTRIES) {
                stop("more than " + std::to_string(MAX_RESOURCE_DATA_ENTRIES) +
                     " resource data entries: the rest are not listed");
                return;
            }
            ResourceEntry entry{keys[0], keys[1], keys[2], 0, 0, 0, false, 0};
            if (!read_resource_data_entry(h, reader, target, "a resource data entry", &entry, &why)) {
                note(why);
                continue;
            }
            out->bytes_read += 16;
            out->entries.push_back(std::move(entry));
        }
    }
};

void read_icon_groups(const DecodedHeaders& h, const FileReader& reader, ResourceTree* out) {
    for (std::size_t i = 0; i < out->entries.size(); ++i) {
        const ResourceEntry& e = out->entries[i];
        if (e.type.named || e.type.id != PE_RT_GROUP_ICON) continue;
        if (out->icon_groups.size() == MAX_ICON_GROUPS) {
            out->icons_problem = "more than " + std::to_string(MAX_ICON_GROUPS) + " icon groups: the rest are not read";
            return;
        }
        IconGroup group{i, {}, {}};
        std::vector<std::uint8_t> bytes;
        // GRPICONDIR: idReserved, idType, idCount; then 14 bytes an icon.
        if (!read_resource_bytes(h, reader, e.data_rva, e.size, 6 + 14 * MAX_GROUP_ICONS, "an icon group", &bytes,
                                 &group.problem)) {
            out->icon_groups.push_back(std::move(group));
            continue;
        }
        const ByteView b{bytes.data(), bytes.size()};
        if (b.size < 6) {
            group.problem = "the icon group is shorter than its 6-byte header";
            out->icon_groups.push_back(std::move(group));
            continue;
        }
        const std::uint64_t count = u16(b, 4);
        for (std::uint64_t k = 0; k < count; ++k) {
            if (k == MAX_GROUP_ICONS) {
                group.problem = "more than " + std::to_string(MAX_GROUP_ICONS) + " icons in the group: the rest are not read";
                break;
            }
            const std::uint64_t at = 6 + 14 * k;
            if (at + 14 > b.size) {
                group.problem = "the icon group lists " + std::to_string(count) + " icons but holds " +
                                std::to_string(k);
                break;
            }
            GroupIcon icon{};
            const std::uint32_t width = b.data[at];
            const std::uint32_t height = b.data[at + 1];
            icon.width = width == 0 ? 256 : width;
            icon.height = height == 0 ? 256 : height;
            icon.color_count = b.data[at + 2];
            icon.planes = static_cast<std::uint32_t>(u16(b, at + 4));
            icon.bit_count = static_cast<std::uint32_t>(u16(b, at + 6));
            icon.bytes_in_res = static_cast<std::uint32_t>(u32(b, at + 8));
            icon.id = static_cast<std::uint32_t>(u16(b, at + 12));
            group.icons.push_back(icon);
        }
        out->icon_groups.push_back(std::move(group));
    }
}

}  // namespace

const char* resource_type_name(std::uint32_t id) {
    switch (id) {
#define VELMO_RT_CASE(ident, value, name) \
    case value: return name;
        VELMO_RESOURCE_TYPE_VALUES(VELMO_RT_CASE)
#undef VELMO_RT_CASE
        default: return nullptr;
    }
}

bool read_resource_data_entry(const DecodedHeaders& h, const FileReader& reader, std::uint64_t offset,
                              const char* what, ResourceEntry* entry, std::string* why) {
    FileSpan span{};
    ByteView bytes{nullptr, 0};
    if (!map_rva(h, tree_root(h) + offset, 16, what, &span, why) || span.size < 16 ||
        !read_bytes(reader, span.offset, 16, &bytes, why)) {
        if (why->empty()) *why = std::string(what) + " is cut short";
        return false;
    }
    entry->data_rva = static_cast<std::uint32_t>(u32(bytes, 0));
    entry->size = static_cast<std::uint32_t>(u32(bytes, 4));
    entry->code_page = static_cast<std::uint32_t>(u32(bytes, 8));
    std::string ignored;
    entry->mapped = map_rva(h, entry->data_rva, 1, what, &span, &ignored);
    entry->file_offset = entry->mapped ? span.offset : 0;
    return true;
}

bool read_resource_bytes(const DecodedHeaders& h, const FileReader& reader, std::uint32_t rva, std::uint64_t size,
                         std::uint64_t limit, const char* what, std::vector<std::uint8_t>* out, std::string* why) {
    if (size > limit) size = limit;
    FileSpan span{};
    ByteView bytes{nullptr, 0};
    if (!map_rva(h, rva, size, what, &span, why) || !read_bytes(reader, span.offset, span.size, &bytes, why)) {
        return false;
    }
    out->assign(bytes.data, bytes.data + bytes.size);
    if (out->size() < size && rva_in_uninitialised_part(h, rva + out->size())) out->resize(size, 0);
    return true;
}

ResourceLookup find_first_resource(const DecodedHeaders& h, const FileReader& reader, std::uint32_t type,
                                   const std::vector<std::uint32_t>& languages, std::uint64_t* offset, int* level,
                                   std::string* why) {
    std::uint64_t at = 0;
    std::vector<DirectoryEntry> entries;
    for (int depth = 0; depth < static_cast<int>(RESOURCE_TREE_LEVELS); ++depth) {
        std::uint64_t listed = 0;
        *level = depth;
        if (!read_directory(h, reader, at, &entries, &listed, why)) return RESOURCE_BROKEN;
        const DirectoryEntry* chosen = nullptr;
        for (const DirectoryEntry& e : entries) {
            if (depth > 0 || ((e.name & HIGH_BIT) == 0 && e.name == type)) {
                chosen = &e;
                break;
            }
        }
        if (chosen == nullptr) return RESOURCE_ABSENT;
        if (depth + 1 == static_cast<int>(RESOURCE_TREE_LEVELS)) {
            const DirectoryEntry* preferred = nullptr;
            for (const std::uint32_t language : languages) {
                for (const DirectoryEntry& e : entries) {
                    if (preferred == nullptr && (e.name & HIGH_BIT) == 0 && e.name == language) preferred = &e;
                }
            }
            if (preferred != nullptr) chosen = preferred;
        }
        const bool directory = (chosen->target & HIGH_BIT) != 0;
        if (directory != (depth + 1 < static_cast<int>(RESOURCE_TREE_LEVELS))) return RESOURCE_NOT_THREE_LEVELS;
        at = chosen->target & ~HIGH_BIT;
    }
    *offset = at;
    return RESOURCE_FOUND;
}

void read_resource_tree(const DecodedHeaders& h, const FileReader& reader, ResourceTree* out) {
    out->present = false;
    out->readable = true;
    out->reason.clear();
    out->entries.clear();
    out->problem.clear();
    out->bytes_read = 0;
    out->icon_groups.clear();
    out->icons_problem.clear();
    if (PE_DIRECTORY_RESOURCE >= h.data_directories.size() || tree_root(h) == 0) return;
    out->present = true;
    Walk walk{h, reader, out, {}, {}, false};
    walk.seen.insert(0);
    walk.directory(0, 0);
    // The root's own reason is the part's: nothing of it could be read.
    if (out->entries.empty() && !out->problem.empty() && out->bytes_read == 0) {
        out->readable = false;
        out->reason = out->problem;
        out->problem.clear();
        return;
    }
    read_icon_groups(h, reader, out);
}

}  // namespace velmo
