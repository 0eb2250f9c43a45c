/*
 * Finds the .dep-v0 section, reads its bytes through the FileReader, has the caller's inflate turn
 * them into JSON text, and decodes that text into a list of packages. Each step runs only if the
 * one before it succeeded, and a failure is reported as text in the reason. Decoding stops at the
 * first package it cannot accept and keeps those before it, so a reason and a partial list can
 * occur together.
 */
#include "cargo_audit.h"

#include <cstring>

#include "header_records.h"
#include "../read/rva.h"

#ifndef VELMO_HAVE_NLOHMANN_JSON
#define VELMO_HAVE_NLOHMANN_JSON 0
#endif

#if VELMO_HAVE_NLOHMANN_JSON
#include <nlohmann/json.hpp>
#endif

namespace velmo {

namespace {

// The result points into the headers' own section list, so it is valid only as long as they are.
// The first section of that name wins.
const IMAGE_SECTION_HEADER* dep_section(const DecodedHeaders& h) {
    for (const IMAGE_SECTION_HEADER& s : h.sections) {
        // The name is held as an integer with its first character in the lowest byte. The ninth
        // char stays zero, which ends the string even when all eight name bytes are used.
        char text[9] = {};
        for (unsigned i = 0; i < 8; ++i) {
            text[i] = static_cast<char>((static_cast<std::uint64_t>(s.Name) >> (8 * i)) & 0xFF);
        }
        if (std::strcmp(text, ".dep-v0") == 0) return &s;
    }
    return nullptr;
}


}  // namespace

bool cargo_audit_supported() { return VELMO_HAVE_NLOHMANN_JSON; }

void decode_cargo_audit_json(const std::string& text, CargoAudit* out) {
    out->reason.clear();
    out->packages.clear();
#if VELMO_HAVE_NLOHMANN_JSON
    // Parsed without exceptions: text that is not JSON gives a discarded value.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        out->reason = "the dependency list is not JSON";
        return;
    }
    const auto packages = doc.is_object() ? doc.find("packages") : doc.end();
    if (!doc.is_object() || packages == doc.end() || !packages->is_array()) {
        out->reason = "the dependency list has no \"packages\" array";
        return;
    }
    std::vector<CargoPackage> list;
    // An absent key counts as success and leaves the target as it was, which is how the preset
    // kind survives. A value that is not a string fails.
    const auto string_of = [](const nlohmann::json& o, const char* key, std::string* to) {
        const auto it = o.find(key);
        if (it == o.end()) return true;
        if (!it->is_string()) return false;
        *to = it->get<std::string>();
        return true;
    };
    // A bad package ends the loop instead of being skipped: dependencies are positions in the
    // array, and a gap would shift the positions of all later packages.
    for (const nlohmann::json& p : *packages) {
        if (list.size() == CARGO_AUDIT_MAX_PACKAGES) {
            out->reason = "more than " + std::to_string(CARGO_AUDIT_MAX_PACKAGES) + " packages: the rest are left out";
            break;
        }
        CargoPackage c;
        c.kind = "runtime";
        if (!p.is_object() || !p.contains("name") || !p.contains("version") || !string_of(p, "name", &c.name) ||
            !string_of(p, "version", &c.version) || !string_of(p, "source", &c.source) ||
            !string_of(p, "kind", &c.kind)) {
            out->reason = "package " + std::to_string(list.size()) + " of the dependency list is not a name and version";
            break;
        }
        if (const auto root = p.find("root"); root != p.end()) {
            if (!root->is_boolean()) {
                out->reason = "package " + std::to_string(list.size()) + "'s \"root\" is not true or false";
                break;
            }
            c.root = root->get<bool>();
        }
        if (const auto deps = p.find("dependencies"); deps != p.end()) {
            if (!deps->is_array()) {
                out->reason = "package " + std::to_string(list.size()) + "'s \"dependencies\" is not an array";
                break;
            }
            for (const nlohmann::json& d : *deps) {
                // Checked against the whole JSON array, not the list so far, because a package may
                // depend on one that comes after it. Negative and fractional numbers fail the type
                // test.
                if (!d.is_number_unsigned() || d.get<std::uint64_t>() >= packages->size()) {
                    out->reason = "package " + std::to_string(list.size()) + " depends on no package of the list";
                    break;
                }
                c.dependencies.push_back(static_cast<std::uint32_t>(d.get<std::uint64_t>()));
            }
            // The break above leaves only the inner loop. The reason is still empty at this point
            // unless a dependency was refused, so it serves as the signal to stop here too.
            if (!out->reason.empty()) break;
        }
        list.push_back(std::move(c));
    }
    // A package left out (by the bound, or after one that could not be
    // read) is no dependency of those kept.
    for (CargoPackage& c : list) {
        // With three packages of which the last is unreadable, two are kept, and dependencies 1
        // and 2 of the first become just 1.
        std::erase_if(c.dependencies, [&](std::uint32_t d) { return d >= list.size(); });
    }
    out->packages = std::move(list);
#else
    (void)text;
    out->reason = "this build of velmo-scan parses no JSON dependency list";
#endif
}

void read_cargo_audit(const DecodedHeaders& h, const FileReader& reader, ZlibInflate inflate, CargoAudit* out) {
    out->present = false;
    out->reason.clear();
    out->packages.clear();
    const IMAGE_SECTION_HEADER* s = dep_section(h);
    if (s == nullptr) return;
    out->present = true;
    // The smaller of the two sizes, where a VirtualSize of zero counts as not given: 0x1234 with
    // 0x1400 raw bytes gives 0x1234, without the padding after the data, while 0x3000 with 0x1400
    // gives 0x1400, all that the file holds.
    std::uint64_t size = s->VirtualSize != 0 && s->VirtualSize < s->SizeOfRawData ? s->VirtualSize : s->SizeOfRawData;
    // Tested before anything is mapped or read, so a huge size in the header costs nothing.
    if (size > CARGO_AUDIT_MAX_SECTION) {
        out->reason = "the .dep-v0 section of " + std::to_string(size) + " bytes is larger than any dependency list";
        return;
    }
    if (size == 0) {
        out->reason = "the .dep-v0 section is empty";
        return;
    }
    FileSpan span{};
    ByteView bytes{nullptr, 0};
    std::string why;
    if (!map_rva(h, s->VirtualAddress, size, "the .dep-v0 section", &span, &why) ||
        !read_bytes(reader, span.offset, span.size, &bytes, &why)) {
        out->reason = why;
        return;
    }
    std::string json;
    if (!inflate(bytes, CARGO_AUDIT_MAX_JSON, &json, &why)) {
        out->reason = "the dependency list cannot be inflated: " + why;
        return;
    }
    decode_cargo_audit_json(json, out);
}

}  // namespace velmo
