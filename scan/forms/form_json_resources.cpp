// JSON lines: the resources part (the tree's data entries, the counts per
// type, the icon groups, the manifest), a key of the record's object.

#include <utility>
#include <vector>

#include "image/format/text.h"
#include "scan/forms/json_cursor.h"

namespace velmo::forms {

namespace {

// An ID as a number, a name as a string.
void json_resource_key(const ResourceKey& k, Cursor* c) {
    // The JSON type keeps the two kinds apart: the ID 3 is written 3, while a resource named "3"
    // is written "3".
    if (k.named) {
        json_string(k.name, c);
    } else {
        put_decimal(k.id, c);
    }
}

void json_type_name(const ResourceKey& type, Cursor* c) {
    // A named type is looked up under no ID at all: its `id` says nothing about a standard type,
    // so null is passed on and null is written.
    json_name_or_null(type.named ? nullptr : resource_type_name(type.id), c);
}

void json_value(const ManifestValue& v, Cursor* c) {
    // Asks whether there is a value, not whether it has text: an attribute given as empty comes
    // out as "", a missing one as null.
    if (v) {
        json_string(*v, c);
    } else {
        c->lit("null");
    }
}

// Compares all three members, so an ID never equals a name. The member a key does not use takes
// part too and must therefore hold the same value in keys meant to be equal.
bool same_key(const ResourceKey& a, const ResourceKey& b) {
    return a.named == b.named && a.id == b.id && a.name == b.name;
}

// Shared by the manifest's own identity and its dependencies. The keys are the same each time,
// with null for an attribute that was not given, so a reader need not test for their presence.
void json_assembly(const ManifestAssembly& a, Cursor* c) {
    c->lit("{\"name\":");
    json_value(a.name, c);
    c->lit(",\"version\":");
    json_value(a.version, c);
    c->lit(",\"processorArchitecture\":");
    json_value(a.processor_architecture, c);
    c->lit(",\"publicKeyToken\":");
    json_value(a.public_key_token, c);
    c->lit(",\"type\":");
    json_value(a.type, c);
    c->lit(",\"language\":");
    json_value(a.language, c);
    c->put('}');
}

// Writes the manifest as a member of the resources object, not of the record, so `first` here is
// the caller's inner flag. Its reason, if unreadable, lands beside it as manifest_reason.
void json_manifest(const Manifest& m, bool* first, Cursor* c) {
    if (!json_part_opening(m.present, m.readable, m.reason, "manifest", first, c)) return;
    c->lit("{\"entry\":");
    put_decimal(m.entry, c);
    c->lit(",\"identity\":");
    if (m.has_identity) {
        json_assembly(m.identity, c);
    } else {
        c->lit("null");
    }
    c->lit(",\"requestedExecutionLevel\":");
    // The two attributes share one element, so without it the whole value is null; with it, each
    // attribute may still be null by itself.
    if (m.has_execution_level) {
        c->lit("{\"level\":");
        json_value(m.execution_level, c);
        c->lit(",\"uiAccess\":");
        json_value(m.ui_access, c);
        c->put('}');
    } else {
        c->lit("null");
    }
    c->lit(",\"dpiAware\":");
    json_value(m.dpi_aware, c);
    c->lit(",\"dpiAwareness\":");
    json_value(m.dpi_awareness, c);
    c->lit(",\"supportedOS\":[");
    for (std::size_t i = 0; i < m.supported_os.size(); ++i) {
        if (i > 0) c->put(',');
        json_string(m.supported_os[i], c);
    }
    c->lit("],\"dependencies\":[");
    for (std::size_t i = 0; i < m.dependencies.size(); ++i) {
        if (i > 0) c->put(',');
        json_assembly(m.dependencies[i], c);
    }
    c->lit("],\"reason\":");
    // m.problem belongs to a manifest that was read and goes inside its object, whereas m.reason
    // explains one that was not read at all.
    json_string_or_null(m.problem, c);
    c->put('}');
}

}  // namespace

// Writes the resources object in passes over the same entry list: first the entries themselves,
// then the counts built from them, then the icon groups that point back into them, and last the
// manifest and the reasons. The position of an entry in the first array matters, because the icon
// groups refer to it by number.
void json_resources(const ScanRecord& r, bool* first, Cursor* c) {
    const ResourceTree& t = r.resources;
    if (!json_part_opening(t.present, t.readable, t.reason, "resources", first, c)) return;
    c->lit("{\"entries\":[");
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const ResourceEntry& e = t.entries[i];
        if (i > 0) c->put(',');
        c->lit("{\"type\":");
        json_resource_key(e.type, c);
        c->lit(",\"type_name\":");
        json_type_name(e.type, c);
        c->lit(",\"name\":");
        json_resource_key(e.name, c);
        c->lit(",\"language\":");
        json_resource_key(e.language, c);
        c->lit(",\"rva\":");
        put_decimal(e.data_rva, c);
        c->lit(",\"offset\":");
        // The RVA is written in any case, but the file offset has a meaning only when the RVA maps
        // to bytes in the file.
        if (e.mapped) {
            put_decimal(e.file_offset, c);
        } else {
            c->lit("null");
        }
        c->lit(",\"size\":");
        put_decimal(e.size, c);
        c->lit(",\"code_page\":");
        put_decimal(e.code_page, c);
        c->put('}');
    }
    // The counts per type, in the order each type first comes. A type's
    // entries follow one another (its directory is walked whole), so its
    // runs are counted and runs of one type merged: a root directory that
    // names a type twice makes two runs.
    c->lit("],\"counts\":[");
    // For entries of types 3, 3, 14, 3 the runs are (0, 2), (2, 1) and (3, 1), and the counts
    // written are 3 for type 3 and 1 for type 14.
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // start, length
    for (std::size_t i = 0; i < t.entries.size();) {
        // Starting one past i gives each run a length of at least 1, so the outer loop always
        // moves on.
        std::size_t end = i + 1;
        while (end < t.entries.size() && same_key(t.entries[end].type, t.entries[i].type)) ++end;
        runs.emplace_back(i, end - i);
        i = end;
    }
    bool first_count = true;
    // Within this loop `r` is the number of a run and hides the record; the manifest call after
    // the loops sees the record again.
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const ResourceKey& type = t.entries[runs[r].first].type;
        bool earlier = false;
        // Skips a type whose count was written at its first run. The search goes over runs and not
        // entries, which keeps it short when a type has thousands of entries in a row.
        for (std::size_t k = 0; k < r && !earlier; ++k) earlier = same_key(t.entries[runs[k].first].type, type);
        if (earlier) continue;
        std::size_t count = 0;
        // Starting at r is enough, because no earlier run has this type once the check above has
        // passed.
        for (std::size_t k = r; k < runs.size(); ++k) {
            if (same_key(t.entries[runs[k].first].type, type)) count += runs[k].second;
        }
        if (!first_count) c->put(',');
        first_count = false;
        c->lit("{\"type\":");
        json_resource_key(type, c);
        c->lit(",\"type_name\":");
        json_type_name(type, c);
        c->lit(",\"count\":");
        put_decimal(count, c);
        c->put('}');
    }
    c->lit("],\"icon_groups\":[");
    for (std::size_t g = 0; g < t.icon_groups.size(); ++g) {
        const IconGroup& group = t.icon_groups[g];
        // The group holds a position in t.entries and takes its name and language from there. It
        // is used without a range check, so the group list and the entry list must come from the
        // same tree and stay in step.
        const ResourceEntry& e = t.entries[group.entry];
        if (g > 0) c->put(',');
        c->lit("{\"entry\":");
        put_decimal(group.entry, c);
        c->lit(",\"name\":");
        json_resource_key(e.name, c);
        c->lit(",\"language\":");
        json_resource_key(e.language, c);
        c->lit(",\"icons\":[");
        for (std::size_t i = 0; i < group.icons.size(); ++i) {
            const GroupIcon& icon = group.icons[i];
            if (i > 0) c->put(',');
            c->lit("{\"width\":");
            put_decimal(icon.width, c);
            c->lit(",\"height\":");
            put_decimal(icon.height, c);
            c->lit(",\"color_count\":");
            put_decimal(icon.color_count, c);
            c->lit(",\"planes\":");
            put_decimal(icon.planes, c);
            c->lit(",\"bit_count\":");
            put_decimal(icon.bit_count, c);
            c->lit(",\"size\":");
            put_decimal(icon.bytes_in_res, c);
            c->lit(",\"id\":");
            put_decimal(icon.id, c);
            c->put('}');
        }
        c->lit("],\"reason\":");
        // The reason of this one group; the list as a whole has its own in icon_groups_reason.
        json_string_or_null(group.problem, c);
        c->put('}');
    }
    c->lit("],\"icon_groups_reason\":");
    json_string_or_null(t.icons_problem, c);
    // Starts false because the object already has members: the manifest's key then gets the comma
    // it needs.
    bool inner = false;
    json_manifest(r.manifest, &inner, c);
    c->lit(",\"bytes_read\":");
    put_decimal(t.bytes_read, c);
    c->lit(",\"reason\":");
    // A tree that was read can still have a problem to report; the reason for one that could not
    // be read was written by json_part_opening instead.
    json_string_or_null(t.problem, c);
    c->put('}');
}

// Follows json_resources and json_manifest: a fixed amount for the keys and numbers of each item,
// and 6 characters per byte of text for JSON escapes.
std::size_t json_resources_size_estimate(const ScanRecord& r) {
    const ResourceTree& t = r.resources;
    std::size_t size = 1024 + 6 * (t.reason.size() + t.problem.size() + t.icons_problem.size());
    for (const ResourceEntry& e : t.entries) {
        // Factor 12 allows for writing a text twice: a type comes again in the counts, a name and
        // a language again in an icon group.
        size += 320 + 12 * (e.type.name.size() + e.name.name.size() + e.language.name.size());
    }
    // The keys, braces and comma of one icon take 73 characters, which leaves 87 of the 160 for
    // its seven numbers.
    for (const IconGroup& g : t.icon_groups) size += 256 + 6 * g.problem.size() + 160 * g.icons.size();
    const Manifest& m = r.manifest;
    // A missing value adds nothing, as its null is part of the fixed amounts.
    const auto length = [](const ManifestValue& v) { return v ? v->size() : 0; };
    size += 1024 + 6 * (m.reason.size() + m.problem.size() + length(m.execution_level) + length(m.ui_access) +
                        length(m.dpi_aware) + length(m.dpi_awareness));
    const auto assembly = [&length](const ManifestAssembly& a) {
        return 256 + 6 * (length(a.name) + length(a.version) + length(a.processor_architecture) +
                          length(a.public_key_token) + length(a.type) + length(a.language));
    };
    // Counted even when there is no identity; its fixed 256 then simply goes unused.
    size += assembly(m.identity);
    for (const ManifestAssembly& a : m.dependencies) size += assembly(a);
    // The 8 covers the two quotes and the comma around each ID.
    for (const std::string& os : m.supported_os) size += 8 + 6 * os.size();
    return size;
}

}  // namespace velmo::forms
