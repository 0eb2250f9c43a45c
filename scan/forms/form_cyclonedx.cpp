/*
 * Turns scan records into one CycloneDX JSON document in two stages. make_sbom_entry renders a
 * record as an SbomEntry: component JSON whose properties array is still open, imported DLL names,
 * refs and a digest over them all. cyclonedx_document then walks the entries in input order,
 * numbers repeated refs, matches imports to the file names of the scanned inputs, closes the
 * arrays and adds metadata and a serial number. Imports wait for the second stage because a DLL
 * may be scanned after the image that needs it. Nested dependency objects bring their own leading
 * comma, so the pieces join only in this order.
 */
#include "scan/forms/form_cyclonedx.h"

#include <ctime>
#include <unordered_map>

#include "image/decode/md5.h"
#include "image/format/named_values.h"
#include "image/format/status.h"
#include "image/format/text.h"
#include "scan/forms/form_parts.h"
#include "scan/forms/form_sarif.h"
#include "scan/forms/formats.h"
#include "scan/forms/json_cursor.h"

namespace velmo {

using namespace forms;

namespace {

// The file's own bytes as a JSON string (U+FFFD for bytes that are not UTF-8).
void text(const std::string& s, std::string* out) {
    // Required by utf8_path but not looked at afterwards: the text is written either way, with its
    // bad bytes replaced.
    bool valid = true;
    append_json_string(ascii(s) ? s : utf8_path(s, &valid), out);
}

// The key is written without escaping, so it must be a plain literal; the value goes through
// text() and may hold quotes or stray bytes.
void key_text(const char* key, const std::string& value, std::string* out) {
    out->push_back('"');
    out->append(key);
    out->append("\":");
    text(value, out);
}

// A property: the velmo: namespace's name and a value, each after a comma
// but the first.
struct Properties {
    // Not owned: the string must outlive this object, and a caller may go on appending to it
    // between calls of add.
    std::string* out;
    // Start it as false to go on with an array that already holds a property, as
    // cyclonedx_document does.
    bool first = true;
    void add(const std::string& name, const std::string& value) {
        if (!first) out->push_back(',');
        first = false;
        out->append("{\"name\":");
        text("velmo:" + name, out);
        out->append(",\"value\":");
        text(value, out);
        out->push_back('}');
    }
};

// Gives the first non-empty value of the key, so an empty entry does not hide a later filled one,
// or null when there is none. The pointer leads into the record and lasts only as long as its
// strings stay unchanged.
const std::string* version_string(const ScanRecord& r, const char* key) {
    for (const auto& [k, v] : r.version.strings) {
        if (k == key && !v.empty()) return &v;
    }
    return nullptr;
}

// The order of the tests decides. An EFI subsystem wins even when the DLL flag is set; a native
// image counts as a driver only without that flag, so a native DLL falls through to "library".
// Call it only for a record with STATUS_OK, whose headers were read.
const char* component_type(const ScanRecord& r) {
    const std::uint64_t subsystem = r.optional_header[OH_Subsystem];
    if (subsystem >= PE_SUBSYSTEM_EFI_APPLICATION && subsystem <= PE_SUBSYSTEM_EFI_ROM) return "firmware";
    if (subsystem == PE_SUBSYSTEM_NATIVE && (r.file_header[FH_Characteristics] & PE_FILE_DLL) == 0) {
        return "device-driver";
    }
    if ((r.file_header[FH_Characteristics] & PE_FILE_DLL) != 0) return "library";
    return "application";
}

std::string go_purl(const std::string& path, const std::string& version) {
    std::string p = "pkg:golang/" + purl_encoded(path, true);
    if (!version.empty()) p += "@" + purl_encoded(version, false);
    return p;
}

// A nested component: its type, name, version, purl (when there is one)
// and properties; its properties are written by `more`.
template <typename More>
void nested_component(const std::string& ref, const std::string& name, const std::string& version,
                      const std::string& purl, More more, std::string* out) {
    out->append("{\"type\":\"library\",");
    key_text("bom-ref", ref, out);
    out->push_back(',');
    key_text("name", name, out);
    if (!version.empty()) {
        out->push_back(',');
        key_text("version", version, out);
    }
    if (!purl.empty()) {
        out->push_back(',');
        key_text("purl", purl, out);
    }
    // Collected apart first, so that a component for which `more` adds nothing gets no properties
    // key at all.
    std::string props;
    Properties p{&props};
    more(&p);
    if (!props.empty()) out->append(",\"properties\":[").append(props).push_back(']');
    out->push_back('}');
}

// Writes no comma before the object: callers put one there. An empty `on` still gives an object,
// with "dependsOn":[], which states that the component has no known dependencies.
void dependency(const std::string& ref, const std::vector<std::string>& on, std::string* out) {
    out->append("{");
    key_text("ref", ref, out);
    out->append(",\"dependsOn\":[");
    for (std::size_t i = 0; i < on.size(); ++i) {
        if (i > 0) out->push_back(',');
        text(on[i], out);
    }
    out->append("]}");
}

// The Go modules, the cargo packages and the referenced assemblies, as
// nested components, and their dependencies.
void nested_parts(const ScanRecord& r, SbomEntry* e, std::string* components) {
    // One flag serves the Go, cargo and .NET sections, so the commas come out right whichever of
    // them yields the first component.
    bool first = true;
    const auto next = [&] {
        if (!first) components->push_back(',');
        first = false;
    };
    // With a reason set no modules are listed; image_properties writes it as go:reason instead.
    if ((r.parts & PART_GO) != 0 && r.go.present && r.go.reason.empty()) {
        std::vector<std::string> dep_refs;
        for (const GoModule& m : r.go.deps) {
            const std::string purl = go_purl(m.path, m.version);
            // The image's own ref comes first, so the same module in two images gets two distinct
            // refs. cyclonedx_document relies on this prefix when it renumbers an input.
            const std::string ref = e->ref + "#" + purl;
            next();
            nested_component(ref, m.path, m.version, purl, [&](Properties* p) {
                if (!m.sum.empty()) p->add("go:sum", m.sum);
                if (m.replaced) {
                    p->add("go:replace", m.replace_version.empty() ? m.replace_path : m.replace_path + "@" + m.replace_version);
                }
            }, components);
            dep_refs.push_back(ref);
        }
        // With a main module the graph is image, main, modules; without one the image depends on
        // the modules directly, so that they are still reachable from it.
        if (r.go.has_main) {
            const GoModule& m = r.go.main;
            const std::string purl = go_purl(m.path, m.version);
            const std::string ref = e->ref + "#" + purl;
            next();
            nested_component(ref, m.path, m.version, purl, [&](Properties* p) {
                p->add("go:main", "true");
                if (!m.sum.empty()) p->add("go:sum", m.sum);
            }, components);
            e->depends_on.push_back(ref);
            // The build information lists the modules built in, not which
            // needs which: the main module depends on them all.
            e->nested_dependencies.push_back(',');
            dependency(ref, dep_refs, &e->nested_dependencies);
        } else {
            e->depends_on.insert(e->depends_on.end(), dep_refs.begin(), dep_refs.end());
        }
        // The modules are leaves: each gets an empty dependency object, in both of the cases
        // above.
        for (const std::string& ref : dep_refs) {
            e->nested_dependencies.push_back(',');
            dependency(ref, {}, &e->nested_dependencies);
        }
    }
    if ((r.parts & PART_CARGO) != 0 && r.cargo.present && !r.cargo.packages.empty()) {
        // All refs are made before any component is written, since a package may depend on one
        // further down the list. They use the position, so two packages of one name stay apart.
        std::vector<std::string> refs;
        for (std::size_t i = 0; i < r.cargo.packages.size(); ++i) {
            refs.push_back(e->ref + "#cargo:" + std::to_string(i));
        }
        // If no package is marked as root, the image is made to depend on all of them below;
        // otherwise only on the roots, through which the others are reached.
        bool any_root = false;
        for (const CargoPackage& c : r.cargo.packages) any_root = any_root || c.root;
        for (std::size_t i = 0; i < r.cargo.packages.size(); ++i) {
            const CargoPackage& c = r.cargo.packages[i];
            // Only the registry's packages have a name there that a purl can give.
            const std::string purl = c.source == "crates.io"
                                         ? "pkg:cargo/" + purl_encoded(c.name, false) + "@" + purl_encoded(c.version, false)
                                         : std::string();
            next();
            nested_component(refs[i], c.name, c.version, purl, [&](Properties* p) {
                if (!c.source.empty()) p->add("cargo:source", c.source);
                p->add("cargo:kind", c.kind);
                if (c.root) p->add("cargo:root", "true");
            }, components);
            std::vector<std::string> on;
            // Dependencies are positions in the same package list, so each number must be below
            // its size.
            for (std::uint32_t d : c.dependencies) on.push_back(refs[d]);
            e->nested_dependencies.push_back(',');
            dependency(refs[i], on, &e->nested_dependencies);
            if (c.root || !any_root) e->depends_on.push_back(refs[i]);
        }
    }
    const DotNetIdentity& id = r.dotnet.identity;
    // The part is tested before the rest of the condition, so identity data left in the record
    // from an earlier use is not read.
    for (std::size_t i = 0; (r.parts & PART_ASSEMBLY) != 0 && r.dotnet.present && i < id.refs.size(); ++i) {
        const AssemblyRefRow& a = id.refs[i];
        const std::string version = dotnet_version_text(a.version);
        // The row number at the end keeps two references of the same name and version, perhaps
        // differing in culture or token, from sharing a ref.
        const std::string ref = e->ref + "#dotnet:" + a.name + "," + version + "," + std::to_string(i);
        next();
        // The metadata names an assembly, not the package it came in: no purl.
        nested_component(ref, a.name, version, std::string(), [&](Properties* p) {
            p->add("dotnet:assembly_ref", "true");
            if (!a.culture.empty()) p->add("dotnet:culture", a.culture);
            if (!a.public_key_token.empty()) p->add("dotnet:public_key_token", a.public_key_token);
        }, components);
        e->depends_on.push_back(ref);
        e->nested_dependencies.push_back(',');
        dependency(ref, {}, &e->nested_dependencies);
    }
}

void image_properties(const ScanRecord& r, Properties* p) {
    const char* machine = machine_name(static_cast<std::uint16_t>(r.file_header[FH_Machine]));
    // A machine value without a known name is still reported, as hexadecimal text.
    p->add("machine", machine != nullptr ? machine : hex_text(r.file_header[FH_Machine]));
    // Each part only where the record holds it (the form asks for them all).
    const auto has = [&](unsigned part) { return (r.parts & part) != 0; };
    // The GUID is written for RSDS records alone, while age and path are written for whichever
    // format was found. The symbol key is left out when pdb_key gives an empty text.
    if (const CodeView* cv = has(PART_DEBUG) ? pdb_of(r) : nullptr; cv != nullptr) {
        if (cv->format == CODEVIEW_RSDS) p->add("pdb:guid", guid_text(cv->guid));
        p->add("pdb:age", std::to_string(cv->age));
        p->add("pdb:path", cv->path);
        const std::string key = pdb_key(r);
        if (!key.empty()) p->add("pdb:symbol_key", key);
    }
    if (has(PART_SYMBOL_KEYS)) p->add("pe:symbol_key", pe_key(r));
    if (has(PART_IMPORTS) && !r.imports.imphash.empty()) p->add("imphash", r.imports.imphash);
    if (has(PART_RICH) && r.rich.present && r.rich.problem.empty()) p->add("rich_hash", r.rich.hash);
    // Property names may repeat: an image with two signers gives two subject and serial pairs, the
    // serial following its subject. Entries without decoded Authenticode data are skipped.
    for (std::size_t i = 0; has(PART_SIGNATURES) && i < r.authenticode.size(); ++i) {
        const Authenticode* a = entry_authenticode(r, i);
        if (a == nullptr) continue;
        for (const Signer& s : a->signers) {
            p->add("signer:subject", s.subject);
            p->add("signer:serial", s.serial);
        }
    }
    // Depends on whether verification was asked for, not on a part, so it can appear without the
    // hardening checks.
    if (r.signature_verify_asked) {
        p->add("signature_intact", verdict_text(r.checks[CHECK_SIGNATURE_INTACT].verdict));
    }
    if ((r.parts & PART_HARDENING) != 0) {
        for (unsigned k = 0; k < CHECK_COUNT; ++k) {
            // The intact verdict has its own property above, and the trusted one is not written to
            // this document.
            if (k == CHECK_SIGNATURE_INTACT || k == CHECK_SIGNATURE_TRUSTED) continue;
            p->add(std::string("check:") + check_name(k), verdict_text(r.checks[k].verdict));
        }
    }
    if (has(PART_GO) && r.go.present) {
        // Two sources share the name go:reason: r.go.reason replaces all the other Go properties,
        // while modinfo_problem comes in addition to the version and settings that were read.
        if (!r.go.reason.empty()) {
            p->add("go:reason", r.go.reason);
        } else {
            p->add("go:version", r.go.go_version);
            if (!r.go.path.empty()) p->add("go:path", r.go.path);
            for (const auto& [k, v] : r.go.settings) p->add("go:setting:" + k, v);
            if (!r.go.modinfo_problem.empty()) p->add("go:reason", r.go.modinfo_problem);
        }
    }
    if (has(PART_CARGO) && r.cargo.present && !r.cargo.reason.empty()) p->add("cargo:reason", r.cargo.reason);
    // Everything below is assembly data; a property for another part must be added above this
    // return.
    if (!has(PART_ASSEMBLY)) return;
    const DotNetIdentity& id = r.dotnet.identity;
    if (r.dotnet.present && id.has_assembly) {
        p->add("dotnet:name", id.name);
        p->add("dotnet:version", dotnet_version_text(id.version));
        // The image's own empty culture is spelled out as "neutral", whereas nested_parts leaves
        // the property out for a reference without one.
        p->add("dotnet:culture", id.culture.empty() ? "neutral" : id.culture);
        if (!id.public_key_token.empty()) p->add("dotnet:public_key_token", id.public_key_token);
    }
    if (r.dotnet.present && id.has_mvid) p->add("dotnet:mvid", mvid_text(id.mvid));
    if (r.dotnet.present && !id.problem.empty()) p->add("dotnet:reason", id.problem);
}

}  // namespace

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. A space gives "%20";
// a '/' stays or becomes "%2F" depending on keep_slash.
std::string purl_encoded(const std::string& s, bool keep_slash) {
    std::string out;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/');
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            append_hex_digits(c, 2, &out);
            // Upper-case digits, as RFC 3986 advises.
            for (std::size_t i = out.size() - 2; i < out.size(); ++i) {
                if (out[i] >= 'a' && out[i] <= 'f') out[i] = static_cast<char>(out[i] - 'a' + 'A');
            }
        }
    }
    return out;
}

namespace {

void fill_sbom_entry(const ScanRecord& r, const std::string& root, SbomEntry* e) {
    *e = SbomEntry{};
    bool relative = false;
    e->ref = "file:" + artifact_uri(r.path, root, &relative);
    // For "bin/Foo.DLL" this gives file_name "foo.dll" and directory "bin/"; the directory keeps
    // its case and its separator, and is later compared exactly.
    const std::string name = last_path_part(r.path);
    e->file_name = lower_ascii(name);
    e->directory = r.path.substr(0, r.path.size() - name.size());
    std::string& out = e->component;
    const bool image = r.status == STATUS_OK;
    out.append("{\"type\":\"");
    out.append(image ? component_type(r) : "file");
    out.append("\",");
    key_text("bom-ref", e->ref, &out);
    // Version strings count only when this record holds the part: the buffer may still have those
    // of an earlier image. The name, version and supplier below all hang on this.
    const bool versioned = image && (r.parts & PART_VERSION) != 0;
    const std::string* original = versioned ? version_string(r, "OriginalFilename") : nullptr;
    out.push_back(',');
    key_text("name", original != nullptr ? *original : name, &out);
    // The product version is preferred, the file version is the fallback, and with neither the key
    // is left out.
    const std::string* version = versioned ? version_string(r, "ProductVersion") : nullptr;
    if (version == nullptr && versioned) version = version_string(r, "FileVersion");
    if (version != nullptr) {
        out.push_back(',');
        key_text("version", *version, &out);
    }
    if (const std::string* company = versioned ? version_string(r, "CompanyName") : nullptr; company != nullptr) {
        out.append(",\"supplier\":{");
        key_text("name", *company, &out);
        out.append("},");
        key_text("publisher", *company, &out);
    }
    // The file's digests, from the content part where the build has one
    // and the record holds it.
    const unsigned content_part = part_by_name("content");
    // Needed because part_by_name may give 0 and the record may lack the part; `computed` then
    // separates finished digests from a failure, whose reason becomes a property further down.
    const bool content = image && content_part != 0 && (r.parts & content_part) != 0;
    if (content && r.content.computed) {
        out.append(",\"hashes\":[{\"alg\":\"MD5\",\"content\":\"").append(r.content.md5);
        out.append("\"},{\"alg\":\"SHA-1\",\"content\":\"").append(r.content.sha1);
        out.append("\"},{\"alg\":\"SHA-256\",\"content\":\"").append(r.content.sha256).append("\"}]");
    }
    out.append(",\"evidence\":{\"occurrences\":[{");
    key_text("location", r.path, &out);
    out.append("}]}");
    if (image) {
        std::string nested;
        nested_parts(r, e, &nested);
        if (!nested.empty()) out.append(",\"components\":[").append(nested).push_back(']');
    }
    out.append(",\"properties\":[");
    Properties p{&out};
    // Added for every input, so the array is not empty when cyclonedx_document continues it.
    p.add("status", image ? "ok" : status_name(r.status));
    if (!image) {
        p.add("reason", r.reason);
        // An input that is not a readable image ends here with empty imports and dependencies, but
        // with its array open like the others, so the document can close them all alike.
        return;
    }
    if (content && !r.content.computed && !r.content.reason.empty()) p.add("hashes:reason", r.content.reason);
    image_properties(r, &p);
    // Both lists feed one set in order of first appearance: "KERNEL32.dll" imported and
    // "kernel32.dll" delay-loaded give a single "kernel32.dll". Lowercase matches how file_name is
    // stored.
    for (const ImportList* list : {&r.imports.imports, &r.imports.delay_imports}) {
        for (std::size_t k = 0; (r.parts & PART_IMPORTS) != 0 && k < list->dlls.size(); ++k) {
            const ImportedDll& dll = list->dlls[k];
            const std::string lower = lower_ascii(dll.name);
            bool known = false;
            for (const std::string& i : e->imports) known = known || i == lower;
            if (!known) e->imports.push_back(lower);
        }
    }
}

// The entry's digest, once it is made (see SbomEntry::digest): each piece
// with its length before it, so that no two entries give the same text.
void seal(SbomEntry* e) {
    Md5 m;
    md5_start(&m);
    const auto add = [&](const std::string& s) {
        // The length keeps the borders: "ab" and "c" go in as "2:ab1:c", but "a" and "bc" as
        // "1:a2:bc".
        const std::string length = std::to_string(s.size()) + ":";
        md5_add(&m, length.data(), length.size());
        md5_add(&m, s.data(), s.size());
    };
    for (const std::string* s : {&e->ref, &e->file_name, &e->directory, &e->component, &e->nested_dependencies}) add(*s);
    for (const std::vector<std::string>* list : {&e->imports, &e->depends_on}) {
        // The count in front of each list keeps a string at the end of imports from passing for
        // the first of depends_on.
        add(std::to_string(list->size()));
        for (const std::string& s : *list) add(s);
    }
    e->digest = md5_hex(&m);
}

}  // namespace

// The digest must come last, as it covers all the other fields; changing one of them afterwards
// would leave it stale and the document's serial number with it.
void make_sbom_entry(const ScanRecord& r, const std::string& root, SbomEntry* e) {
    fill_sbom_entry(r, root, e);
    seal(e);
}

bool iso8601_of_seconds(long long seconds, std::string* out) {
    // Days from 1970-01-01 to a civil date, as Howard Hinnant's algorithm works them out.
    if (seconds < 0 || seconds > 253402300799LL) return false;  // up to 9999-12-31T23:59:59Z
    const long long days = seconds / 86400;
    const long long rest = seconds % 86400;
    // Moves day zero to 0000-03-01. With years starting in March the leap day is the last day of
    // the year, so month lengths need no special case.
    const long long z = days + 719468;
    // 146097 days make a 400-year era. For seconds = 0, z is 719468, era 4 and doe 135080; then
    // yoe is 369 and doy 306.
    const long long era = z / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0. In the example mp is 10, which gives day 1, month 1 and year
    // 369 + 1600 + 1 = 1970.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added 1.
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[128];
    // The rest of the day splits by division: 3661 seconds give 01:01:01.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, rest / 3600, rest / 60 % 60,
                  rest % 60);
    *out = text;
    return true;
}

bool valid_sbom_time(const std::string& t) {
    // YYYY-MM-DDThh:mm:ssZ
    static const char FORM[] = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != sizeof FORM - 1) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (FORM[i] == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != FORM[i]) return false;
    }
    // stoi cannot throw here, because the loop has already made sure that these places hold
    // digits.
    const int month = std::stoi(t.substr(5, 2));
    const int day = std::stoi(t.substr(8, 2));
    // Seconds may be 60, for a leap second.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && std::stoi(t.substr(11, 2)) < 24 &&
           std::stoi(t.substr(14, 2)) < 60 && std::stoi(t.substr(17, 2)) < 61;
}

bool valid_sbom_serial(const std::string& s) {
    // The placeholder is 'x' because "uuid" itself contains a 'd'. The prefix must match in
    // lowercase, while the digits may be in either case.
    static const char FORM[] = "urn:uuid:xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (s.size() != sizeof FORM - 1) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (FORM[i] == 'x' ? !hex : c != FORM[i]) return false;
    }
    return true;
}

std::string cyclonedx_document(const std::vector<SbomEntry>& entries, const SbomMetadata& meta) {
    // The images by file name, for the DLLs they import.
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    // Indexes are added in input order, so front() below is the earliest input of that name.
    for (std::size_t i = 0; i < entries.size(); ++i) by_name[entries[i].file_name].push_back(i);
    // Two inputs of one path would share a bom-ref: the later ones are numbered.
    std::vector<std::string> refs;
    std::unordered_map<std::string, unsigned> seen;
    for (const SbomEntry& e : entries) {
        // Two entries with "file:a.exe" get "file:a.exe" and "file:a.exe#2".
        const unsigned n = ++seen[e.ref];
        refs.push_back(n == 1 ? e.ref : e.ref + "#" + std::to_string(n));
    }
    std::string components;
    std::string dependencies;
    std::vector<std::string> top;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SbomEntry& e = entries[i];
        if (i > 0) components.push_back(',');
        // Remembered so that a renumbered component can replace the text just appended.
        const std::size_t start = components.size();
        components.append(e.component);
        std::string nested_dependencies;
        std::vector<std::string> on = e.depends_on;
        const bool renumbered = refs[i] != e.ref;
        if (renumbered) {
            // Its nested refs start with its own: they move with it.
            const auto renamed = [&](std::string s) {
                std::string out;
                // The opening quote limits the match to JSON strings that begin with the ref,
                // which covers the nested ones: "file:a.exe#cargo:0" becomes
                // "file:a.exe#2#cargo:0".
                const std::string from = "\"" + e.ref;
                const std::string to = "\"" + refs[i];
                std::size_t at = 0;
                for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size()) {
                    out.append(s, at, hit - at).append(to);
                }
                return out.append(s, at, std::string::npos);
            };
            const std::string component = renamed(e.component);
            components.replace(start, std::string::npos, component);
            nested_dependencies = renamed(e.nested_dependencies);
            // These are bare refs without quotes, so the prefix is exchanged by its length.
            for (std::string& r : on) r = refs[i] + r.substr(e.ref.size());
        }
        // Reopens the array that fill_sbom_entry left open; a text ending in '[' has no property
        // yet, so the next one takes no comma.
        Properties p{&components, components.back() == '['};
        for (const std::string& dll : e.imports) {
            const auto found = by_name.find(dll);
            if (found == by_name.end()) {
                p.add("import_not_found", dll);
                continue;
            }
            // A DLL beside the image, else the first of that name in the scan.
            std::size_t pick = found->second.front();
            for (std::size_t k : found->second) {
                if (entries[k].directory == e.directory) {
                    pick = k;
                    break;
                }
            }
            // An image that imports its own file name is not made to depend on itself.
            if (pick != i) on.push_back(refs[pick]);
        }
        components.append("]}");
        top.push_back(refs[i]);
        dependencies.append(i == 0 ? "" : ",");
        dependency(refs[i], on, &dependencies);
        // Follows the input's own object directly, since this text is either empty or starts with
        // a comma.
        dependencies.append(renumbered ? nested_dependencies : e.nested_dependencies);
    }
    std::string body;
    // The timestamp is written without escaping, so it must already have a plain form such as
    // valid_sbom_time accepts. The same goes for a given serial.
    body.append("\"metadata\":{\"timestamp\":\"").append(meta.timestamp).append("\",");
    body.append("\"tools\":{\"components\":[{\"type\":\"application\",\"name\":\"velmo-scan\",\"version\":");
    text(meta.version, &body);
    body.append("}]},\"component\":{\"type\":\"file\",\"bom-ref\":\"velmo:root\",");
    key_text("name", meta.subject, &body);
    body.append("},\"properties\":[{\"name\":\"velmo:images\",\"value\":\"").append(std::to_string(entries.size()));
    body.append("\"}]},\"components\":[").append(components).append("],\"dependencies\":[");
    dependency("velmo:root", top, &body);
    if (!dependencies.empty()) body.append(",").append(dependencies);
    body.append("]");
    std::string serial = meta.serial;
    if (serial.empty()) {
        // A name-based UUID (version 3, RFC 4122) of what the document is
        // made from: the same files give the same serial number.
        Md5 m;
        md5_start(&m);
        for (const std::string* s : {&meta.timestamp, &meta.version, &meta.subject}) {
            // The size plus one takes in the closing null byte, which separates the three texts.
            // The digests after them are all of one length and need no separator.
            md5_add(&m, s->c_str(), s->size() + 1);
        }
        for (const SbomEntry& e : entries) md5_add(&m, e.digest.data(), e.digest.size());
        std::string h = md5_hex(&m);
        // Of the 32 digits, number 12 carries the UUID version and number 16 the variant. The
        // latter keeps its low two bits: 'e' is 14, 14 & 3 is 2, so it becomes 'a'.
        h[12] = '3';
        static const char VARIANT[] = "89ab";
        h[16] = VARIANT[(h[16] >= 'a' ? h[16] - 'a' + 10 : h[16] - '0') & 3];
        serial = "urn:uuid:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
                 "-" + h.substr(20);
    }
    std::string doc = "{\"bomFormat\":\"CycloneDX\",\"specVersion\":\"1.6\",\"serialNumber\":\"" + serial +
                      "\",\"version\":1," + body + "}\n";
    return doc;
}

}  // namespace velmo
