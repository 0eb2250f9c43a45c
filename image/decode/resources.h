#pragma once

// The resource tree (the RESOURCE data directory): its three levels (type,
// name, language) walked to every data entry, flattened to one row each;
// the icon groups (RT_GROUP_ICON) it holds; and the one walk of it that the
// version resource is found through. Read through a FileReader, every list
// bounded: a hostile tree may point a directory back at one above it (a
// loop) or many entries at one directory (shared), and each cycle or share
// would multiply the rows.

#include <cstdint>
#include <string>
#include <vector>

#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

// Entries read of one directory: more are not looked at.
inline constexpr std::uint64_t MAX_RESOURCE_ENTRIES = 4096;
// Data entries listed from the whole tree: a tree that lists more (real
// images hold a few thousand at most) has been made to be walked forever.
inline constexpr std::size_t MAX_RESOURCE_DATA_ENTRIES = 16384;
// Bytes of directories, names and data entries read for the walk.
inline constexpr std::uint64_t MAX_RESOURCE_TREE_BYTES = std::uint64_t{1} << 20;
// The levels of the tree: type, name, language; a deeper subdirectory is
// not followed.
inline constexpr unsigned RESOURCE_TREE_LEVELS = 3;
// Icons of one RT_GROUP_ICON entry, and the groups read.
inline constexpr std::size_t MAX_GROUP_ICONS = 1024;
inline constexpr std::size_t MAX_ICON_GROUPS = 256;

// A directory entry's Name: an ID, or a string (UTF-16 in the file, here
// UTF-8) when its top bit is set.
struct ResourceKey {
    bool named;
    std::uint32_t id;
    std::string name;
};

// One data entry of the tree, with the keys of the three levels above it.
struct ResourceEntry {
    ResourceKey type;
    ResourceKey name;
    ResourceKey language;
    std::uint32_t data_rva;   // OffsetToData: an RVA
    std::uint32_t size;
    std::uint32_t code_page;
    bool mapped;              // whether data_rva lies in the file
    std::uint64_t file_offset;  // where, when mapped
};

struct GroupIcon {
    std::uint32_t width, height;  // 0 in the entry's byte stands for 256
    std::uint32_t color_count, planes, bit_count, bytes_in_res, id;
};

struct IconGroup {
    std::size_t entry;  // its row in ResourceTree::entries
    std::vector<GroupIcon> icons;
    std::string problem;  // why the group was read short; empty when whole
};

struct ResourceTree {
    bool present;   // a RESOURCE data directory entry
    bool readable;  // false: the root directory cannot be read, `reason` says why
    std::string reason;
    std::vector<ResourceEntry> entries;  // in the tree's order
    // The first thing the walk passed over: a directory or entry that
    // cannot be read, a subdirectory reached a second time, a bound that cut
    // it. Empty when the tree was read whole.
    std::string problem;
    std::uint64_t bytes_read;
    std::vector<IconGroup> icon_groups;
    std::string icons_problem;  // the icon groups' bound, when it cut
};

// The whole tree and its icon groups.
void read_resource_tree(const DecodedHeaders& headers, const FileReader& reader, ResourceTree* out);

// The type's name for a known ID ("RT_ICON"), or null.
const char* resource_type_name(std::uint32_t id);

// The data entry of type `type` that a loader finds for its first name: of
// that name's languages, the first of `languages` there (in their order),
// else its first; `*offset` is the data entry's offset from the tree's start.
// RESOURCE_ABSENT when the tree has no such type; RESOURCE_BROKEN and why
// when a directory on the way cannot be read, RESOURCE_NOT_THREE_LEVELS
// when an entry on the way is data above the language level or a directory
// at it (`*level` says at which level, 0 for the root).
enum ResourceLookup { RESOURCE_FOUND, RESOURCE_ABSENT, RESOURCE_BROKEN, RESOURCE_NOT_THREE_LEVELS };
ResourceLookup find_first_resource(const DecodedHeaders& headers, const FileReader& reader, std::uint32_t type,
                                   const std::vector<std::uint32_t>& languages, std::uint64_t* offset, int* level,
                                   std::string* why);

// A data entry at `offset` from the tree's start, read as a ResourceEntry's
// last four fields; false and why (naming `what`) when it cannot be read.
bool read_resource_data_entry(const DecodedHeaders& headers, const FileReader& reader, std::uint64_t offset,
                              const char* what, ResourceEntry* entry, std::string* why);

// A resource's bytes, at most `limit` of them (a copy: the reader's views
// last only until its next read); a part past the section's raw data but
// within its VirtualSize reads as the loader's zeros. False and why.
bool read_resource_bytes(const DecodedHeaders& headers, const FileReader& reader, std::uint32_t rva,
                         std::uint64_t size, std::uint64_t limit, const char* what, std::vector<std::uint8_t>* out,
                         std::string* why);

}  // namespace velmo
