/*
 * Turns the comma list of a --fields option into a bit mask of record parts. Each name is looked
 * up in one chain of comparisons, the masks are joined with OR, and the first unknown name ends
 * the work with a message that lists the names.
 */
#include "scan/record/fields_option.h"

#include "image/format/text.h"

namespace velmo {

// Names match exactly, case included. Every known name gives a nonzero mask, which is what leaves
// 0 free to mean an unknown one.
unsigned part_by_name(const std::string& name) {
    if (name == "headers") return PART_HEADERS;
    if (name == "dos_header") return PART_DOS_HEADER;
    if (name == "file_header") return PART_FILE_HEADER;
    if (name == "optional_header") return PART_OPTIONAL_HEADER;
    if (name == "data_directories") return PART_DATA_DIRECTORIES;
    if (name == "sections") return PART_SECTIONS;
    if (name == "hardening") return PART_HARDENING;
    if (name == "debug") return PART_DEBUG;
    if (name == "symbol_keys") return PART_SYMBOL_KEYS;
    if (name == "imports") return PART_IMPORTS;
    if (name == "exports") return PART_EXPORTS;
    if (name == "tls") return PART_TLS;
    if (name == "overlay") return PART_OVERLAY;
    if (name == "rich_header") return PART_RICH;
    if (name == "dotnet") return PART_DOTNET;
    if (name == "load_config") return PART_LOAD_CONFIG;
    if (name == "version") return PART_VERSION;
    if (name == "signatures") return PART_SIGNATURES;
    if (name == "anomalies") return PART_ANOMALIES;
    if (name == "resources") return PART_RESOURCES;
    if (name == "entry_point") return PART_ENTRY_POINT;
    // Two bits, 1 << 23 and 1 << 15, so the mask is 0x808000.
    if (name == "section_names") return PART_SECTION_NAMES | PART_SECTIONS;  // written in the section table
    if (name == "go") return PART_GO;
    if (name == "cargo") return PART_CARGO;
    if (name == "assembly") return PART_ASSEMBLY;
    if (name == "content") return PART_CONTENT;
    if (name == "all") return PARTS_ALL;
    if (name == "default") return PARTS_DEFAULT;
    return 0;
}

bool parts_of_list(const std::string& list, unsigned* parts, std::string* why) {
    unsigned chosen = 0;
    for (const std::string& name : split_list(list)) {
        const unsigned part = part_by_name(name);
        if (part == 0) {
            *why = "no such part: '" + name + "'; the parts are " + part_names();
            return false;
        }
        // OR makes order and repeats harmless: "sections,headers" gives the same mask as
        // "headers".
        chosen |= part;
    }
    // Reached with 0 only when the list gave no names, since each accepted name sets a bit. On
    // either failure *parts is left as it was.
    if (chosen == 0) {
        *why = "no part named";
        return false;
    }
    *parts = chosen;
    return true;
}

const char* part_names() {
    // Written by hand, so a name added to part_by_name must be added here too.
    return "headers (dos_header, file_header, optional_header, data_directories, sections), hardening, debug, symbol_keys, imports, exports, tls, overlay, rich_header, dotnet, load_config, "
           "version, signatures, anomalies, resources, entry_point, section_names, go, cargo, assembly, content, all (all but "
           "content and resources), default";
}

}  // namespace velmo
