// The resources of test images: the version resource and whole resource
// trees.

#include "testkit/image_builder.h"

#include <algorithm>
#include <iterator>

#include "image/format/named_values.h"
#include "image/format/windows_names.h"
#include "testkit/image_bytes.h"

namespace velmo {

// Builds one block: a 6-byte header, the key in UTF-16, the value, then the children. value_length
// is stored as given, because its unit depends on the caller: UTF-16 units for text, bytes for
// binary data.
std::vector<std::uint8_t> version_block(const std::string& key, const std::vector<std::uint8_t>& value,
                                        std::uint16_t value_length, std::uint16_t type,
                                        const std::vector<std::vector<std::uint8_t>>& children) {
    std::vector<std::uint8_t> b(6, 0);
    for (const char c : key) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    while (b.size() % 4 != 0) b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    for (const std::vector<std::uint8_t>& child : children) {
        while (b.size() % 4 != 0) b.push_back(0);
        // A child starts on a multiple of 4, so the alignment worked out inside it still holds in
        // its parent.
        b.insert(b.end(), child.begin(), child.end());
    }
    // The length can only be filled in now. It covers the children and the padding between them,
    // but no padding after the block itself.
    put(&b, 0, b.size(), 2);
    put(&b, 2, value_length, 2);
    put(&b, 4, type, 2);
    return b;
}

// Widens each char to one 16-bit unit, so only ASCII and Latin-1 come out as meant. The terminator
// is part of the result: "" gives 2 bytes.
std::vector<std::uint8_t> utf16_text(const std::string& text) {
    std::vector<std::uint8_t> b;
    for (const char c : text) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

void add_version_resource(TestImage* image, std::uint32_t file_ms, std::uint32_t file_ls,
                          const std::vector<std::pair<std::string, std::string>>& strings, std::uint32_t rva,
                          std::uint32_t file_offset) {
    std::vector<std::uint8_t> fixed(52, 0);
    // Eleven values fill 44 of the 52 bytes and the last 8 stay zero. The version pair goes in
    // twice, as file and product version; 0x00020003 with 0x00040005 reads as 2.3.4.5.
    const std::uint32_t values[] = {0xFEEF04BD, 0x00010000, file_ms, file_ls, file_ms, file_ls, 0x3F, 0, 0x40004, 2, 0};
    for (std::size_t i = 0; i < std::size(values); ++i) put(&fixed, 4 * i, values[i], 4);
    std::vector<std::vector<std::uint8_t>> entries;
    for (const auto& [key, value] : strings) {
        const std::vector<std::uint8_t> text = utf16_text(value);
        // Counted in units with the terminator: "parts" is 12 bytes, so 6.
        entries.push_back(version_block(key, text, static_cast<std::uint16_t>(text.size() / 2), 1, {}));
    }
    // Built from the inside out, since each block's length and bytes include its finished
    // children.
    const std::vector<std::uint8_t> table = version_block("040904b0", {}, 0, 1, entries);
    const std::vector<std::uint8_t> file_info = version_block("StringFileInfo", {}, 0, 1, {table});
    const std::vector<std::uint8_t> info = version_block("VS_VERSION_INFO", fixed, 52, 0, {file_info});
    add_version_resource_bytes(image, info, 0, rva, file_offset);
}

void add_version_resource_bytes(TestImage* image, const std::vector<std::uint8_t>& info, std::uint32_t named_before,
                                std::uint32_t rva, std::uint32_t file_offset) {
    // The tree: three directories (16 bytes, then 8 for each entry), the
    // first with the named entries before RT_VERSION; the data entry (16),
    // then the resource.
    std::vector<std::uint8_t> bytes;
    const std::uint32_t level_name[] = {16, 1, 0x409};  // RT_VERSION, name 1, English (US)
    std::uint32_t at = 0;
    for (std::uint32_t level = 0; level < 3; ++level) {
        const std::uint32_t named = level == 0 ? named_before : 0;
        // Where this directory ends and the next level begins. With no named entries the
        // directories sit at 0, 24 and 48, the data entry at 72 and the resource at 88.
        const std::uint32_t next = at + 16 + 8 * (named + 1);
        put(&bytes, at + 12, named, 2);
        put(&bytes, at + 14, 1, 2);  // one ID entry
        for (std::uint32_t i = 0; i < named; ++i) {
            put(&bytes, at + 16 + 8 * i, 0x80000000u | next, 4);  // a name's offset: never followed
            // The high bit marks a subdirectory; these entries share the one that the ID entry
            // leads to.
            put(&bytes, at + 20 + 8 * i, 0x80000000u | next, 4);
        }
        put(&bytes, at + 16 + 8 * named, level_name[level], 4);
        // The last level points at the data entry, so its offset goes without the high bit.
        put(&bytes, at + 20 + 8 * named, level < 2 ? (0x80000000u | next) : next, 4);
        at = next;
    }
    // Unlike the offsets above, which count from the start of the tree, this is an RVA: with rva
    // 0x3000 and at 72 it is 0x3058.
    put(&bytes, at, rva + at + 16, 4);  // the data entry: the resource's RVA and size
    put(&bytes, at + 4, info.size(), 4);
    // Zeroes the rest of the data entry and makes the resource start exactly at the RVA just
    // written.
    bytes.resize(at + 16, 0);
    bytes.insert(bytes.end(), info.begin(), info.end());
    // Taken before the call, because arguments are evaluated in no fixed order and the move could
    // empty bytes first.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    add_data_section(image, 0x63727372E, rva, file_offset, PE_DIRECTORY_RESOURCE, size, std::move(bytes));  // ".rsrc"
}

// Groups the resources by type and name, fixes the offset of every directory and data entry, then
// writes them and appends strings and data. Entries keep the order in which their keys first
// appear; nothing is sorted, so the caller's order decides the tree's.
std::vector<std::uint8_t> resource_tree_bytes(const std::vector<TestResource>& resources, std::uint32_t rva,
                                              TestResourceLayout* layout) {
    // A non-empty text makes the entry a named one and its id is not written, yet both fields
    // count when keys are compared.
    struct Key {
        std::uint32_t id;
        std::string text;
        bool operator==(const Key&) const = default;
    };
    struct Name {
        Key key;
        std::vector<std::size_t> resources;  // their languages, in order
    };
    struct Type {
        Key key;
        std::vector<Name> names;
    };
    std::vector<Type> types;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const TestResource& r = resources[i];
        const Key type{r.type, r.type_string}, name{r.name, r.name_string};
        Type* t = nullptr;
        // At most one element can match, as a key is added only when it was not found. The pointer
        // stays good for this round because types does not grow again until the next.
        for (Type& each : types) t = each.key == type ? &each : t;
        if (t == nullptr) t = &types.emplace_back(Type{type, {}});
        Name* n = nullptr;
        for (Name& each : t->names) n = each.key == name ? &each : n;
        if (n == nullptr) n = &t->names.emplace_back(Name{name, {}});
        n->resources.push_back(i);
    }
    // The offsets: directories, then data entries, strings, data.
    std::uint32_t at = 16 + 8 * static_cast<std::uint32_t>(types.size());
    // name_at is one flat list over all types, while entry_at is indexed like resources, whatever
    // their place in the tree.
    std::vector<std::uint32_t> type_at, name_at, entry_at(resources.size());
    for (const Type& t : types) {
        type_at.push_back(at);
        at += 16 + 8 * static_cast<std::uint32_t>(t.names.size());
    }
    for (const Type& t : types) {
        for (const Name& n : t.names) {
            name_at.push_back(at);
            at += 16 + 8 * static_cast<std::uint32_t>(n.resources.size());
        }
    }
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // Data entries follow the input order, not the order of the tree.
        entry_at[i] = at;
        at += 16;
    }
    // Covers directories and data entries only; strings and data are appended behind them, so the
    // offsets above stay right.
    std::vector<std::uint8_t> bytes(at, 0);
    // Appends a counted string without a terminator, pads to 4 bytes and returns its offset with
    // the high bit that marks a name. "AB" takes 2 + 4 bytes, padded to 8.
    const auto string_at = [&bytes](const std::string& text) {
        const auto offset = static_cast<std::uint32_t>(bytes.size());
        put(&bytes, offset, text.size(), 2);
        for (std::size_t i = 0; i < text.size(); ++i) put(&bytes, offset + 2 + 2 * i, static_cast<unsigned char>(text[i]), 2);
        bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
        return 0x80000000u | offset;
    };
    // One directory: its counts, then its entries' Name and OffsetToData.
    const auto directory = [&](std::uint32_t offset, const std::vector<std::pair<Key, std::uint32_t>>& entries) {
        std::uint32_t named = 0;
        // The header counts named and ID entries separately, but the entries are written in the
        // order given.
        for (const auto& e : entries) named += e.first.text.empty() ? 0 : 1;
        put(&bytes, offset + 12, named, 2);
        put(&bytes, offset + 14, entries.size() - named, 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::uint32_t name = entries[i].first.text.empty() ? entries[i].first.id : string_at(entries[i].first.text);
            put(&bytes, offset + 16 + 8 * i, name, 4);
            put(&bytes, offset + 20 + 8 * i, entries[i].second, 4);
        }
    };
    std::vector<std::pair<Key, std::uint32_t>> root;
    // The high bit says that the offset leads to another directory.
    for (std::size_t t = 0; t < types.size(); ++t) root.emplace_back(types[t].key, 0x80000000u | type_at[t]);
    directory(0, root);
    // Walks name_at in the same type-then-name order that filled it; the two loops must stay in
    // step.
    std::size_t name_index = 0;
    for (std::size_t t = 0; t < types.size(); ++t) {
        std::vector<std::pair<Key, std::uint32_t>> names;
        for (const Name& n : types[t].names) {
            std::vector<std::pair<Key, std::uint32_t>> languages;
            // Languages are the leaves: their offsets name data entries, so they carry no high
            // bit.
            for (const std::size_t r : n.resources) languages.emplace_back(Key{resources[r].language, {}}, entry_at[r]);
            directory(name_at[name_index], languages);
            names.emplace_back(n.key, 0x80000000u | name_at[name_index]);
            ++name_index;
        }
        directory(type_at[t], names);
    }
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // Aligns the data to 8 bytes from the start of the tree, for example 90 to 96. This must
        // come before the RVA is taken from the size.
        bytes.resize((bytes.size() + 7) & ~std::size_t{7}, 0);
        put(&bytes, entry_at[i], rva + bytes.size(), 4);
        put(&bytes, entry_at[i] + 4, resources[i].data.size(), 4);
        put(&bytes, entry_at[i] + 8, resources[i].code_page, 4);
        bytes.insert(bytes.end(), resources[i].data.begin(), resources[i].data.end());
    }
    if (layout != nullptr) {
        layout->type_directories = type_at;
        // The root goes in front, so the directory of type t is at index t + 1.
        layout->type_directories.insert(layout->type_directories.begin(), 0);
        layout->name_directories = name_at;
        layout->data_entries = entry_at;
    }
    return bytes;
}

// The tree holds absolute RVAs for its data, so it has to be built with the same rva that the
// section is placed at.
void add_resources(TestImage* image, const std::vector<TestResource>& resources, std::uint32_t rva,
                   std::uint32_t file_offset) {
    std::vector<std::uint8_t> bytes = resource_tree_bytes(resources, rva);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    add_data_section(image, 0x63727372E, rva, file_offset, PE_DIRECTORY_RESOURCE, size, std::move(bytes));  // ".rsrc"
}

}  // namespace velmo
