/*
 * Finds the first manifest among an image's resources, reads its bytes and pulls a few facts out
 * of the XML: identity, execution level, DPI settings, supported systems and dependencies. expat
 * is loaded at run time and drives the callbacks, which share one Parse state and write straight
 * into the Manifest as elements open and close. A callback that refuses the document records a
 * reason and stops the parser; parse_manifest then throws away what was gathered and reports the
 * manifest as unreadable. A build without expat reports only that it parses no XML.
 */
#include "scan/record/manifest.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "image/format/named_values.h"

#ifdef VELMO_HAVE_EXPAT
#include <dlfcn.h>
#include <expat.h>
#endif

namespace velmo {

namespace {

// Leaves `present` and `entry` alone, as they tell where the manifest was found and not what it
// says. It runs before a parse and again after a failed one, so readable is true here and a
// failing path must set it to false afterwards.
void clear_manifest(Manifest* out) {
    out->readable = true;
    out->reason.clear();
    out->has_identity = false;
    out->identity = ManifestAssembly{};
    out->has_execution_level = false;
    out->execution_level.reset();
    out->ui_access.reset();
    out->dpi_aware.reset();
    out->dpi_awareness.reset();
    out->supported_os.clear();
    out->dependencies.clear();
    out->problem.clear();
}

#ifdef VELMO_HAVE_EXPAT

// expat's functions, from Debian's libexpat.so.1, loaded when the first
// manifest is met (as libcrypto is): velmo-scan needs no shared library
// but the C library, and embeds no copy of expat.
struct Expat {
    // The types come from expat.h, so calls through these pointers are checked against the
    // header's prototypes although nothing is linked.
    decltype(&::XML_ParserCreate) parser_create = nullptr;
    decltype(&::XML_ParserFree) parser_free = nullptr;
    decltype(&::XML_SetUserData) set_user_data = nullptr;
    decltype(&::XML_SetElementHandler) set_element_handler = nullptr;
    decltype(&::XML_SetCharacterDataHandler) set_character_data_handler = nullptr;
    decltype(&::XML_SetStartDoctypeDeclHandler) set_start_doctype_decl_handler = nullptr;
    decltype(&::XML_SetEntityDeclHandler) set_entity_decl_handler = nullptr;
    decltype(&::XML_SetParamEntityParsing) set_param_entity_parsing = nullptr;
    decltype(&::XML_Parse) parse = nullptr;
    decltype(&::XML_StopParser) stop_parser = nullptr;
    decltype(&::XML_GetErrorCode) get_error_code = nullptr;
    decltype(&::XML_ErrorString) error_string = nullptr;
    decltype(&::XML_GetCurrentLineNumber) current_line = nullptr;
    decltype(&::XML_GetCurrentColumnNumber) current_column = nullptr;
    std::string problem;  // why it cannot be used; empty when it can
};

// A missing symbol leaves a null pointer in *out and gives false.
template <typename F>
bool find(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(library, name));
    return *out != nullptr;
}

Expat load_expat() {
    Expat x;
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a parse; RTLD_LOCAL
    // keeps expat's symbols from serving libraries loaded later.
    void* library = ::dlopen("libexpat.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        x.problem = "expat's libexpat.so.1 cannot be loaded: the manifest is not read";
        return x;
    }
    // The chain ends at the first missing name and leaves the later pointers null, so `problem`
    // must be found empty before anything is called.
    const bool all = find(library, "XML_ParserCreate", &x.parser_create) &&
                     find(library, "XML_ParserFree", &x.parser_free) &&
                     find(library, "XML_SetUserData", &x.set_user_data) &&
                     find(library, "XML_SetElementHandler", &x.set_element_handler) &&
                     find(library, "XML_SetCharacterDataHandler", &x.set_character_data_handler) &&
                     find(library, "XML_SetStartDoctypeDeclHandler", &x.set_start_doctype_decl_handler) &&
                     find(library, "XML_SetEntityDeclHandler", &x.set_entity_decl_handler) &&
                     find(library, "XML_SetParamEntityParsing", &x.set_param_entity_parsing) &&
                     find(library, "XML_Parse", &x.parse) && find(library, "XML_StopParser", &x.stop_parser) &&
                     find(library, "XML_GetErrorCode", &x.get_error_code) &&
                     find(library, "XML_ErrorString", &x.error_string) &&
                     find(library, "XML_GetCurrentLineNumber", &x.current_line) &&
                     find(library, "XML_GetCurrentColumnNumber", &x.current_column);
    if (!all) x.problem = "libexpat.so.1 lacks a function the manifest's parse needs: the manifest is not read";
    return x;  // the library stays loaded for the rest of the run
}

// Loaded once, by whichever thread asks first.
const Expat& expat() {
    // The language makes this initialisation safe between threads. A failed load is kept as well
    // and is not tried again.
    static const Expat x = load_expat();
    return x;
}

// An element's or attribute's name without its namespace prefix
// ("asmv3:application" is "application").
std::string_view local_name(const char* name) {
    // The parser is made without namespace handling, so prefixes arrive as part of the name and
    // are cut here.
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

// Cuts to the limit in bytes; substr accepts a limit beyond the end, so a shorter value passes
// whole.
std::string bounded(std::string_view v) { return std::string(v.substr(0, MAX_MANIFEST_VALUE)); }

// The state of one parse, living on parse_manifest's stack and handed to each callback as expat's
// user data.
struct Parse {
    XML_Parser parser;
    Manifest* out;
    std::vector<std::string> open;  // the local names of the elements open, outermost first
    std::string text;               // of the innermost element, while it is dpiAware or dpiAwareness
    bool in_text = false;
    std::string stopped;            // why the parse was stopped

    void stop(const char* why) {
        // The first reason stands, even if another callback stops the parse again.
        if (stopped.empty()) stopped = why;
        // XML_FALSE means the parse cannot be resumed, and XML_Parse then returns an error.
        expat().stop_parser(parser, XML_FALSE);
    }
};

void read_identity(const char** attributes, ManifestAssembly* a) {
    // expat passes names and values in turn, ended by a null: name, value, name, value, null.
    for (const char** p = attributes; p[0] != nullptr && p[1] != nullptr; p += 2) {
        const std::string_view key = local_name(p[0]);
        if (key == "name") a->name = bounded(p[1]);
        if (key == "version") a->version = bounded(p[1]);
        if (key == "processorArchitecture") a->processor_architecture = bounded(p[1]);
        if (key == "publicKeyToken") a->public_key_token = bounded(p[1]);
        if (key == "type") a->type = bounded(p[1]);
        if (key == "language") a->language = bounded(p[1]);
    }
}

void XMLCALL on_start(void* data, const char* element, const char** attributes) {
    Parse* p = static_cast<Parse*>(data);
    Manifest* m = p->out;
    // Tested before the push, so `open` never grows past the limit.
    if (p->open.size() == MAX_MANIFEST_DEPTH) {
        p->stop("the manifest nests more than 64 elements deep");
        return;
    }
    const std::string_view name = local_name(element);
    // A view into the last string of `open`: it must be used before the emplace_back at the end,
    // which may move the strings.
    const std::string_view parent = p->open.empty() ? std::string_view() : std::string_view(p->open.back());
    if (name == "assemblyIdentity" && parent == "dependentAssembly") {
        if (m->dependencies.size() == MAX_MANIFEST_DEPENDENCIES) {
            if (m->problem.empty()) {
                m->problem = "more than " + std::to_string(MAX_MANIFEST_DEPENDENCIES) +
                             " dependent assemblies: the rest are not listed";
            }
        } else {
            // Added before its attributes are read, so an identity without attributes still takes
            // a place in the list.
            m->dependencies.emplace_back();
            read_identity(attributes, &m->dependencies.back());
        }
    } else if (name == "assemblyIdentity" && parent == "assembly" && p->open.size() == 1 && !m->has_identity) {
        // One open element named assembly means a direct child of the root. Only the first such
        // identity counts.
        m->has_identity = true;
        read_identity(attributes, &m->identity);
    } else if (name == "requestedExecutionLevel" && !m->has_execution_level) {
        // Set even when neither attribute is there, so a later requestedExecutionLevel is ignored
        // in any case.
        m->has_execution_level = true;
        for (const char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
            if (local_name(a[0]) == "level") m->execution_level = bounded(a[1]);
            if (local_name(a[0]) == "uiAccess") m->ui_access = bounded(a[1]);
        }
    } else if (name == "supportedOS") {
        for (const char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
            if (local_name(a[0]) != "Id") continue;
            if (m->supported_os.size() == MAX_MANIFEST_SUPPORTED_OS) {
                // An earlier problem is kept, so when both lists overflow only the first is told.
                // The parse goes on either way.
                if (m->problem.empty()) {
                    m->problem = "more than " + std::to_string(MAX_MANIFEST_SUPPORTED_OS) +
                                 " supportedOS elements: the rest are not listed";
                }
            } else {
                m->supported_os.push_back(bounded(a[1]));
            }
        }
    }
    // Any element that opens resets the collecting, so a child inside dpiAware ends it and the
    // outer element then gives no value.
    p->in_text = name == "dpiAware" || name == "dpiAwareness";
    p->text.clear();
    p->open.emplace_back(name);
}

// Trims the XML white space around a text value (" true/pm ").
std::string trimmed(const std::string& s) {
    const char* space = " \t\r\n";
    // For " true/pm " the first kept index is 1 and the last is 7, so 7 characters are taken. Text
    // of white space alone gives an empty string.
    const std::size_t a = s.find_first_not_of(space);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(space) - a + 1);
}

void XMLCALL on_end(void* data, const char*) {
    Parse* p = static_cast<Parse*>(data);
    // Keeps back() and pop_back() off an empty vector.
    if (p->open.empty()) return;
    if (p->in_text) {
        const std::string& name = p->open.back();
        ManifestValue& to = name == "dpiAware" ? p->out->dpi_aware : p->out->dpi_awareness;
        // The first element of each name wins; later ones do not replace its value.
        if (!to) to = trimmed(p->text);
    }
    p->in_text = false;
    p->open.pop_back();
}

void XMLCALL on_text(void* data, const char* s, int n) {
    Parse* p = static_cast<Parse*>(data);
    if (!p->in_text || n <= 0) return;
    // expat may deliver one text in several calls, and s has no ending NUL. With 10 bytes of room
    // and 25 arriving, the first 10 are kept and the rest dropped. White space counts towards the
    // limit, as trimming comes later.
    const std::size_t room = MAX_MANIFEST_VALUE > p->text.size() ? MAX_MANIFEST_VALUE - p->text.size() : 0;
    p->text.append(s, std::min(room, static_cast<std::size_t>(n)));
}

// A document type declaration may declare entities, whose expansion a
// hostile manifest can make exponential: none is taken in.
void XMLCALL on_doctype(void* data, const char*, const char*, const char*, int) {
    static_cast<Parse*>(data)->stop("the manifest has a document type declaration: it is not parsed");
}

void XMLCALL on_entity(void* data, const char*, int, const char*, int, const char*, const char*, const char*,
                       const char*) {
    // Entities are declared inside a document type declaration, so on_doctype normally stops the
    // parse first and its reason is the one reported.
    static_cast<Parse*>(data)->stop("the manifest declares an entity: it is not parsed");
}

#endif

}  // namespace

// Tells how the program was built, not whether libexpat can be loaded on this machine.
bool manifest_parser_built() {
#ifdef VELMO_HAVE_EXPAT
    return true;
#else
    return false;
#endif
}

void parse_manifest(const std::uint8_t* bytes, std::size_t size, Manifest* out) {
    clear_manifest(out);
#ifdef VELMO_HAVE_EXPAT
    // Resource compilers pad the data with NULs or spaces, which XML does
    // not allow after the root element: trimmed a character at a time, of
    // two bytes in UTF-16 (with its byte order mark, or '<' and a NUL).
    const bool utf16le = size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == '<' && bytes[1] == 0));
    const bool utf16be = size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0 && bytes[1] == '<'));
    const std::size_t unit = utf16le || utf16be ? 2 : 1;
    const auto padding = [](unsigned c) { return c == 0 || c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    // Drops an odd last byte in UTF-16, so that `last` below falls on whole characters: 7 bytes
    // become 6.
    size -= size % unit;
    // In little-endian UTF-16 a final 20 00 is a space and goes, while 3E 00 is '>' and ends the
    // loop. Data that is all padding shrinks to size 0, which expat reports as an error.
    while (size >= unit) {
        const std::uint8_t* last = bytes + size - unit;
        const bool pad = unit == 1  ? padding(last[0])
                         : utf16le ? last[1] == 0 && padding(last[0])
                                   : last[0] == 0 && padding(last[1]);
        if (!pad) break;
        size -= unit;
    }
    const Expat& x = expat();
    if (!x.problem.empty()) {
        out->readable = false;
        out->reason = x.problem;
        return;
    }
    // A null encoding lets expat tell it from the byte order mark or the XML declaration.
    XML_Parser parser = x.parser_create(nullptr);
    if (parser == nullptr) {
        out->readable = false;
        out->reason = "no memory for the XML parser";
        return;
    }
    Parse p{parser, out, {}, {}, false, {}};
    x.set_user_data(parser, &p);
    x.set_element_handler(parser, on_start, on_end);
    x.set_character_data_handler(parser, on_text);
    x.set_start_doctype_decl_handler(parser, on_doctype);
    x.set_entity_decl_handler(parser, on_entity);
    // Keeps expat from reading external parameter entities or an external DTD subset.
    x.set_param_entity_parsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // The whole document goes in one call marked as final, so an unclosed element is an error and
    // not a wait for more.
    const bool parsed = x.parse(parser, reinterpret_cast<const char*>(bytes), static_cast<int>(size), XML_TRUE) ==
                        XML_STATUS_OK;
    // Tested before `parsed`, because a stopped parse fails too and expat's own message would say
    // only that it was aborted.
    if (!p.stopped.empty()) {
        clear_manifest(out);
        out->readable = false;
        out->reason = p.stopped;
    } else if (!parsed) {
        // The callbacks had already stored values from before the error; a half-read manifest is
        // not reported.
        clear_manifest(out);
        out->readable = false;
        // The error code and position belong to the parser, so they are read before it is freed.
        out->reason = std::string("the manifest is not well-formed XML: ") + x.error_string(x.get_error_code(parser)) +
                      " at line " + std::to_string(x.current_line(parser)) + ", column " +
                      std::to_string(x.current_column(parser));
    }
    x.parser_free(parser);
#else
    (void)bytes;
    (void)size;
    out->readable = false;
    out->reason = "this build of velmo-scan parses no XML: the manifest is not read";
#endif
}

// An image without a manifest ends with present false and readable still true, so `present` must
// be looked at first; `entry` means nothing without it.
void read_manifest(const DecodedHeaders& h, const FileReader& reader, const ResourceTree& tree, Manifest* out) {
    out->present = false;
    out->entry = 0;
    clear_manifest(out);
    for (std::size_t i = 0; i < tree.entries.size(); ++i) {
        const ResourceEntry& e = tree.entries[i];
        // A type given by name is skipped, whatever its id holds.
        if (e.type.named || e.type.id != PE_RT_MANIFEST) continue;
        out->present = true;
        out->entry = i;
        // Checked before the read, so an oversized entry costs no memory. A refused or unreadable
        // first manifest ends the search; later ones are not tried in its place.
        if (e.size > MAX_MANIFEST_BYTES) {
            out->readable = false;
            out->reason = "the manifest is " + std::to_string(e.size) + " bytes, more than the " +
                          std::to_string(MAX_MANIFEST_BYTES) + " that are parsed";
            return;
        }
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!read_resource_bytes(h, reader, e.data_rva, e.size, MAX_MANIFEST_BYTES, "the manifest", &bytes, &why)) {
            out->readable = false;
            out->reason = why;
            return;
        }
        // Clears the values once more but keeps `present` and `entry` as set above.
        parse_manifest(bytes.data(), bytes.size(), out);
        return;
    }
}

}  // namespace velmo
