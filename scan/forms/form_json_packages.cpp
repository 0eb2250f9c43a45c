// JSON lines: what a program was built from: the Go build information, the
// dependency list of cargo-auditable, and the .NET assembly's identity (the
// assembly part), written with the record's cursor.

#include "image/decode/debug_info.h"
#include "scan/forms/json_cursor.h"

namespace velmo {

using namespace forms;

namespace {

// The file's own bytes as a JSON string: valid UTF-8 as it is, else with
// U+FFFD for the bytes that are not.
void json_text(const std::string& text, Cursor* c) {
    // Writes three independent parts that tell what a program was built from. append_json_packages
    // picks them by the bits of `parts`, and each part first asks json_part_opening whether there
    // is a body to write. Strings from the file pass through json_text, which always gives valid
    // UTF-8 but adds no hexadecimal copy, or through json_text_or_null where an empty string means
    // there is no value. dotnet_version_text and mvid_text turn stored numbers into the usual text
    // and are open to other code.
    if (ascii(text)) {
        json_string(text, c);
        return;
    }
    bool valid = true;
    json_string(utf8_path(text, &valid), c);
}

// An empty string and a missing one look the same in the output, so this is for fields where an
// empty value says nothing.
void json_text_or_null(const std::string& text, Cursor* c) {
    if (text.empty()) {
        c->lit("null");
    } else {
        json_text(text, c);
    }
}

// The path and version are strings even when empty, while an empty sum becomes null. A replacement
// is a nested object with the same three keys, and null when the module is not replaced.
void json_go_module(const GoModule& m, Cursor* c) {
    c->lit("{\"path\":");
    json_text(m.path, c);
    c->lit(",\"version\":");
    json_text(m.version, c);
    c->lit(",\"sum\":");
    json_text_or_null(m.sum, c);
    c->lit(",\"replace\":");
    if (m.replaced) {
        c->lit("{\"path\":");
        json_text(m.replace_path, c);
        c->lit(",\"version\":");
        json_text_or_null(m.replace_version, c);
        c->lit(",\"sum\":");
        json_text_or_null(m.replace_sum, c);
        c->put('}');
    } else {
        c->lit("null");
    }
    c->put('}');
}

void json_go(const ScanRecord& r, bool* first, Cursor* c) {
    const GoBuildInfo& g = r.go;
    // There is no separate flag for readable here: any text in `reason` counts as unreadable. A
    // problem with the module information alone goes into modinfo_problem, which does not stop the
    // part and is written at its end.
    if (!json_part_opening(g.present, g.reason.empty(), g.reason, "go", first, c)) return;
    c->lit("{\"form\":");
    // Every form but GO_FORM_INLINE is written as "pointer", so a new form needs a case of its
    // own.
    if (g.form == GO_FORM_INLINE) {
        c->lit("\"inline\"");
    } else {
        c->lit("\"pointer\"");
    }
    c->lit(",\"pointer_size\":");
    put_decimal(g.pointer_size, c);
    c->lit(",\"go_version\":");
    json_text(g.go_version, c);
    c->lit(",\"path\":");
    json_text_or_null(g.path, c);
    c->lit(",\"main\":");
    if (g.has_main) {
        json_go_module(g.main, c);
    } else {
        c->lit("null");
    }
    c->lit(",\"deps\":[");
    for (std::size_t i = 0; i < g.deps.size(); ++i) {
        if (i > 0) c->put(',');
        json_go_module(g.deps[i], c);
    }
    c->lit("],\"settings\":[");
    // Settings are an array of pairs and not an object, which keeps their order and allows a key
    // to occur twice.
    for (std::size_t i = 0; i < g.settings.size(); ++i) {
        if (i > 0) c->put(',');
        c->lit("{\"key\":");
        json_text(g.settings[i].first, c);
        c->lit(",\"value\":");
        json_text(g.settings[i].second, c);
        c->put('}');
    }
    c->lit("],\"modinfo_reason\":");
    json_text_or_null(g.modinfo_problem, c);
    c->put('}');
}

void json_cargo(const ScanRecord& r, bool* first, Cursor* c) {
    const CargoAudit& a = r.cargo;
    // With no reason the part is written even when the list is empty, as "packages":[]. With a
    // reason it needs at least one package to be written as a list.
    const bool whole = a.reason.empty();
    // A list read in part is written with its reason beside it.
    if (!json_part_opening(a.present, whole || !a.packages.empty(), a.reason, "cargo", first, c)) return;
    c->lit("{\"packages\":[");
    for (std::size_t i = 0; i < a.packages.size(); ++i) {
        const CargoPackage& p = a.packages[i];
        if (i > 0) c->put(',');
        c->lit("{\"name\":");
        json_text(p.name, c);
        c->lit(",\"version\":");
        json_text(p.version, c);
        c->lit(",\"source\":");
        json_text_or_null(p.source, c);
        c->lit(",\"kind\":");
        json_text(p.kind, c);
        c->lit(",\"root\":");
        if (p.root) {
            c->lit("true");
        } else {
            c->lit("false");
        }
        c->lit(",\"dependencies\":[");
        // Dependencies are written as the numbers the record holds and are not resolved to names;
        // the packages above keep the record's order too.
        for (std::size_t k = 0; k < p.dependencies.size(); ++k) {
            if (k > 0) c->put(',');
            put_decimal(p.dependencies[k], c);
        }
        c->lit("]}");
    }
    // null here tells the reader that the list is whole.
    c->lit("],\"reason\":");
    json_text_or_null(a.reason, c);
    c->put('}');
}

// Two digits for each byte, in the order of the bytes, so a key of 160 bytes gives 320 digits. No
// bytes at all gives null rather than an empty string.
void json_hex_or_null(const std::vector<std::uint8_t>& bytes, Cursor* c) {
    if (bytes.empty()) {
        c->lit("null");
        return;
    }
    c->put('"');
    for (std::uint8_t b : bytes) {
        char digits[2];
        put_hex_byte(b, false, digits);
        c->put(digits, sizeof digits);
    }
    c->put('"');
}

}  // namespace

namespace forms {

// The four numbers in order with dots between, so {4, 0, 0, 0} gives 4.0.0.0.
std::string dotnet_version_text(const std::uint16_t v[4]) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// Puts the bytes in the order guid_text prints them. The first eight, 33 22 11 00 55 44 77 66,
// become 00 11 22 33 44 55 66 77; the last eight are a plain byte array and keep their order.
std::string mvid_text(const std::uint8_t guid[16]) {
    // Data1, Data2 and Data3 are little-endian in the heap.
    const std::uint8_t ordered[16] = {guid[3], guid[2], guid[1], guid[0], guid[5],  guid[4],  guid[7],  guid[6],
                                      guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]};
    return guid_text(ordered);
}

}  // namespace forms

namespace {

// The rows' values the file holds under their columns' names in the
// metadata tables; the joined version and the tokens are the scan's.
void json_assembly(const ScanRecord& r, bool* first, Cursor* c) {
    const DotNet& d = r.dotnet;
    if (!json_part_opening(d.present, d.readable, d.reason, "assembly", first, c)) return;
    const DotNetIdentity& id = d.identity;
    c->lit("{\"Module\":");
    // Module and Assembly are tested separately, because a .NET module can exist without an
    // assembly row; each missing one is null and keeps its key.
    if (id.has_module) {
        c->lit("{\"Name\":");
        json_text(id.module_name, c);
        c->lit(",\"Mvid\":");
        if (id.has_mvid) {
            json_string(mvid_text(id.mvid), c);
        } else {
            c->lit("null");
        }
        c->put('}');
    } else {
        c->lit("null");
    }
    c->lit(",\"Assembly\":");
    if (id.has_assembly) {
        c->lit("{\"Name\":");
        json_text(id.name, c);
        c->lit(",\"version\":");
        json_string(dotnet_version_text(id.version), c);
        c->lit(",\"Culture\":");
        json_text_or_null(id.culture, c);
        c->lit(",\"Flags\":");
        put_decimal(id.flags, c);
        c->lit(",\"HashAlgId\":");
        put_decimal(id.hash_alg, c);
        c->lit(",\"PublicKey\":");
        // The full key and its token are separate members, since the key can be absent and is then
        // null.
        json_hex_or_null(id.public_key, c);
        c->lit(",\"public_key_token\":");
        json_text_or_null(id.public_key_token, c);
        c->put('}');
    } else {
        c->lit("null");
    }
    c->lit(",\"AssemblyRef\":[");
    // References carry a token but no full key, and keep the order they have in the record.
    for (std::size_t i = 0; i < id.refs.size(); ++i) {
        const AssemblyRefRow& a = id.refs[i];
        if (i > 0) c->put(',');
        c->lit("{\"Name\":");
        json_text(a.name, c);
        c->lit(",\"version\":");
        json_string(dotnet_version_text(a.version), c);
        c->lit(",\"Culture\":");
        json_text_or_null(a.culture, c);
        c->lit(",\"Flags\":");
        put_decimal(a.flags, c);
        c->lit(",\"public_key_token\":");
        json_text_or_null(a.public_key_token, c);
        c->put('}');
    }
    // Without a metadata root there are no tables: its reason is theirs.
    c->lit("],\"identity_reason\":");
    json_text_or_null(id.problem.empty() ? d.metadata_problem : id.problem, c);
    c->put('}');
}

}  // namespace

namespace forms {

// The parts share `first`, so whichever is written first settles the comma for the rest. Each test
// is repeated in json_packages_size_estimate, and a new part belongs in both.
void append_json_packages(const ScanRecord& r, bool* first, Cursor* c) {
    if ((r.parts & PART_GO) != 0) json_go(r, first, c);
    if ((r.parts & PART_CARGO) != 0) json_cargo(r, first, c);
    if ((r.parts & PART_ASSEMBLY) != 0) json_assembly(r, first, c);
}

std::size_t json_packages_size_estimate(const ScanRecord& r) {
    std::size_t size = 512;
    if ((r.parts & PART_GO) != 0 && r.go.present) {
        size += 1024 + 6 * (r.go.path.size() + r.go.main.path.size());
        for (const GoModule& m : r.go.deps) size += 160 + 6 * (m.path.size() + m.version.size() + m.sum.size() + m.replace_path.size());
        // The keys, quotes, braces and comma of a setting take 22 of the 32.
        for (const auto& [k, v] : r.go.settings) size += 32 + 6 * (k.size() + v.size());
    }
    if ((r.parts & PART_CARGO) != 0) {
        // The 11 for each dependency is a number of up to ten digits and its comma.
        for (const CargoPackage& p : r.cargo.packages) size += 128 + 6 * (p.name.size() + p.version.size() + p.source.size()) + 11 * p.dependencies.size();
    }
    if ((r.parts & PART_ASSEMBLY) != 0) {
        const DotNetIdentity& id = r.dotnet.identity;
        // The public key is counted at 2 for each byte, as json_hex_or_null writes it.
        size += 1024 + 6 * (id.name.size() + id.module_name.size() + id.problem.size()) + 2 * id.public_key.size();
        for (const AssemblyRefRow& a : id.refs) size += 160 + 6 * (a.name.size() + a.culture.size());
    }
    return size;
}

}  // namespace forms

}  // namespace velmo
