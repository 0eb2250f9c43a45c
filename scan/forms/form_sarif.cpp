#include "image/format/text.h"
#include "scan/forms/form_sarif.h"

#include <string>
#include <vector>

#include "image/decode/md5.h"
#include "scan/checks/checks.h"
#include "scan/forms/formats.h"

namespace velmo {

namespace {

// The base that relative artifact names are resolved against.
constexpr const char* ROOT_ID = "SRCROOT";

bool absolute(const std::string& path, bool backslash_separates) {
    if (!path.empty() && path[0] == '/') return true;
    if (!backslash_separates) return false;
    if (!path.empty() && path[0] == '\\') return true;
    return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The path with '/' between its parts; a '\\' that is no separator stays,
// to be percent-encoded as any other byte of a name.
std::string slashes(std::string path, bool backslash_separates) {
    if (!backslash_separates) return path;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// ':' stays as it is in a file: URI (a drive letter's); in a relative name
// it would read as a scheme.
void append_percent_encoded(const std::string& path, std::string* out, bool keep_colon = false) {
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || (keep_colon && c == ':');
        if (unreserved) {
            out->push_back(ch);
        } else {
            char escaped[3] = {'%', 0, 0};
            put_hex_byte(c, true, escaped + 1);
            out->append(escaped, sizeof escaped);
        }
    }
}

// A path with '/' between its parts as its names lead, without looking at
// the file system: "." and empty parts left out, and "name/.." too
// ("build/../build/x.efi" is "build/x.efi"), so that one file has one name
// in the log. Its start stays: "/", a UNC path's "//", a drive's "C:/"; a
// ".." above the start of a relative path stays, and above "/" is "/".
std::string normal_path(const std::string& path) {
    std::size_t start = 0;
    if (path.compare(0, 2, "//") == 0) {
        start = 2;
    } else if (!path.empty() && path[0] == '/') {
        start = 1;
    } else if (path.size() >= 3 && path[1] == ':' && path[2] == '/') {
        start = 3;
    }
    std::vector<std::string> parts;
    for (std::size_t i = start; i <= path.size();) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (start == 0) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string normal = path.substr(0, start);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) normal.push_back('/');
        normal += parts[i];
    }
    return normal;
}

// The file: URI of an absolute path with '/' between its parts
// ("file:///src/tree", "file:///C:/src").
std::string file_uri(const std::string& path) {
    std::string uri = path[0] == '/' ? "file://" : "file:///";
    append_percent_encoded(path, &uri, true);
    return uri;
}

// "file:///src/tree/" for the directory `root`.
std::string root_uri(const std::string& root, bool backslash_separates) {
    std::string path = slashes(root, backslash_separates);
    if (path.empty() || path.back() != '/') path.push_back('/');
    return file_uri(path);
}

void append_text_object(const char* key, const std::string& text, std::string* out) {
    out->append("\"").append(key).append("\":{\"text\":");
    append_json_string(text, out);
    out->push_back('}');
}

}  // namespace

std::string artifact_uri(const std::string& path, const std::string& root, bool* relative,
                         bool backslash_separates) {
    std::string p = normal_path(slashes(path, backslash_separates));
    std::string base = normal_path(slashes(root, backslash_separates));
    if (!absolute(path, backslash_separates)) {
        if (p != ".." && p.compare(0, 3, "../") != 0) {
            *relative = true;
            std::string uri;
            append_percent_encoded(p, &uri);
            return uri;
        }
        // Above the root: named from the root, then as any absolute path.
        p = normal_path(base + "/" + p);
    }
    if (!base.empty() && base.back() != '/') base.push_back('/');
    if (!base.empty() && p.size() > base.size() && p.compare(0, base.size(), base) == 0) {
        *relative = true;
        std::string uri;
        append_percent_encoded(p.substr(base.size()), &uri);
        return uri;
    }
    *relative = false;
    return file_uri(p);
}

void append_sarif_results(const ScanRecord& record, const std::vector<unsigned>& required, const std::string& root,
                          std::string* out) {
    bool relative = false;
    const std::string uri = artifact_uri(record.path, root, &relative);
    for (const unsigned check : required) {
        if (!fails_requirement(check, record.checks[check])) continue;
        const char* rule = check_name(check);
        out->append(",{\"ruleId\":");
        append_json_string(rule, out);
        out->append(",\"level\":\"error\",");
        append_text_object("message", std::string(rule) + " fails: " + record.checks[check].reason, out);
        out->append(",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":");
        append_json_string(uri, out);
        if (relative) out->append(",\"uriBaseId\":\"").append(ROOT_ID).append("\"");
        // A binary has no lines: the whole file is the place, as line 1.
        out->append("},\"region\":{\"startLine\":1}}}],");
        // Stable from run to run for the same rule and file, so that a code
        // scanning service matches the alerts and reads nothing of the file.
        Md5 hash{};
        md5_start(&hash);
        const std::string key = std::string(rule) + "\n" + uri;
        md5_add(&hash, key.data(), key.size());
        out->append("\"partialFingerprints\":{\"primaryLocationLineHash\":\"").append(md5_hex(&hash)).append("\"}}");
    }
}

// Set by the build (scan/CMakeLists.txt) for this file alone.
#ifndef VELMO_SARIF_HELP_BASE
#define VELMO_SARIF_HELP_BASE ""
#endif

const char* sarif_help_base() { return VELMO_SARIF_HELP_BASE; }

std::string check_anchor(unsigned check) { return std::string("check-") + check_name(check); }

std::string sarif_log(const std::vector<unsigned>& required, const std::string& root, const std::string& version,
                      const std::string& results, bool backslash_separates, const char* help_base) {
    std::string log = "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{";
    log.append("\"tool\":{\"driver\":{\"name\":\"velmo-scan\",\"version\":");
    append_json_string(version, &log);
    log.append(",\"semanticVersion\":");
    append_json_string(version, &log);
    log.append(",\"rules\":[");
    bool seen[CHECK_COUNT] = {};
    bool first = true;
    for (const unsigned check : required) {
        if (seen[check]) continue;
        seen[check] = true;
        const CheckInfo& info = check_info(check);
        if (!first) log.push_back(',');
        first = false;
        log.append("{\"id\":");
        append_json_string(info.name, &log);
        log.append(",\"name\":");
        append_json_string(info.name, &log);
        log.push_back(',');
        append_text_object("shortDescription", info.help, &log);
        log.push_back(',');
        std::string full = info.help;
        if (info.binskim != nullptr) full.append(" BinSkim: ").append(info.binskim).append(".");
        if (info.winchecksec != nullptr) full.append(" winchecksec: ").append(info.winchecksec).append(".");
        append_text_object("fullDescription", full, &log);
        log.push_back(',');
        append_text_object("help",
                           full + " The record's reason says what was found. The manual: docs/velmo-scan.md#" +
                               check_anchor(check) + ", or man velmo-scan (HARDENING).",
                           &log);
        if (help_base == nullptr) help_base = sarif_help_base();
        if (help_base[0] != '\0') {
            log.append(",\"helpUri\":");
            append_json_string(std::string(help_base) + "#" + check_anchor(check), &log);
        }
        log.append(",\"defaultConfiguration\":{\"level\":\"error\"},\"properties\":{\"tags\":[\"security\"]");
        log.append(",\"security-severity\":\"").append(info.security_severity).append("\"");
        if (info.binskim != nullptr) {
            log.append(",\"binskim\":");
            append_json_string(info.binskim, &log);
        }
        if (info.winchecksec != nullptr) {
            log.append(",\"winchecksec\":");
            append_json_string(info.winchecksec, &log);
        }
        log.append("}}");
    }
    log.append("]}},\"originalUriBaseIds\":{\"").append(ROOT_ID).append("\":{\"uri\":");
    append_json_string(root_uri(root, backslash_separates), &log);
    log.append("}},\"results\":[");
    log.append(!results.empty() && results[0] == ',' ? results.substr(1) : results);
    log.append("]}]}\n");
    return log;
}

}  // namespace velmo
