/*
 * Finds and decodes the build information in a Go program's PE image. read_go_buildinfo clears the
 * result, takes a section from data_section, scans its first bytes for the magic, then reads the
 * Go version and the module text, either inline after the header or through addresses in it. The
 * module text, without its markers, goes to decode_go_modinfo, which parses it line by line.
 * Failures before the header is found leave `present` false without a reason; later ones fill
 * `reason`, and trouble in the module lines fills `modinfo_problem`, keeping what was gathered so
 * far.
 */
#include "go_buildinfo.h"

#include <cstring>

#include "header_records.h"
#include "../format/named_values.h"
#include "../read/rva.h"

namespace velmo {

namespace {

constexpr char MAGIC[] = "\xff Go buildinf:";
// The literal's closing NUL is not part of the match. The pointer size and the flags follow these
// bytes, at 14 and 15.
constexpr std::size_t MAGIC_SIZE = sizeof MAGIC - 1;  // 14
constexpr std::size_t HEADER_SIZE = 32;
constexpr std::size_t ALIGN = 16;
constexpr std::uint8_t FLAG_BIG_ENDIAN = 1;
constexpr std::uint8_t FLAG_INLINE = 2;

// A section header's 8-byte name, as its bytes (the field holds them
// little-endian).
bool section_named(const IMAGE_SECTION_HEADER& s, const char* name) {
    // The ninth byte stays zero, so a name that fills all eight bytes still ends for strcmp.
    char text[9] = {};
    for (unsigned i = 0; i < 8; ++i) text[i] = static_cast<char>((static_cast<std::uint64_t>(s.Name) >> (8 * i)) & 0xFF);
    return std::strcmp(text, name) == 0;
}

// The section the Go tools read: ".go.buildinfo" when there is one, else
// the first section that is initialised data, readable and writable and
// nothing more (an alignment aside).
const IMAGE_SECTION_HEADER* data_section(const DecodedHeaders& h) {
    for (const IMAGE_SECTION_HEADER& s : h.sections) {
        if (section_named(s, ".go.buildinfo")) return &s;
    }
    constexpr std::uint32_t WANTED = PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ | PE_SCN_MEM_WRITE;
    for (const IMAGE_SECTION_HEADER& s : h.sections) {
        // Only the alignment bits are dropped before an exact comparison: 0xC0300040 becomes
        // 0xC0000040 and matches, while 0xE0000040, which is also executable, does not.
        const std::uint32_t c = static_cast<std::uint32_t>(s.Characteristics) & ~PE_SCN_ALIGN_MASK;
        if (s.VirtualAddress != 0 && s.VirtualSize != 0 && c == WANTED) return &s;
    }
    return nullptr;
}

// A varint-prefixed string at `*at` of `view` (the inline form); false when
// it runs past the view or its bound.
bool inline_string(ByteView view, std::size_t* at, std::string* out) {
    std::uint64_t length = 0;
    unsigned shift = 0;
    for (;;) {
        // Ten bytes at most, with shifts 0 to 63. Seven bits come from each, lowest first: 0x96
        // 0x01 gives 0x16 + (1 << 7) = 150.
        if (*at >= view.size || shift > 63) return false;
        const std::uint8_t b = view.data[(*at)++];
        length |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
        shift += 7;
    }
    // `*at` is at most view.size here, so the subtraction cannot wrap, whereas adding an untested
    // length to `*at` could. On failure `*at` has already moved, so a caller that tries again must
    // reset it.
    if (length > GO_BUILDINFO_MAX_STRING || length > view.size - *at) return false;
    out->assign(reinterpret_cast<const char*>(view.data + *at), static_cast<std::size_t>(length));
    *at += static_cast<std::size_t>(length);
    return true;
}

// Reads little-endian first and then reverses the bytes if asked: 00 40 10 00 is read as
// 0x00104000 and becomes 0x00401000. A pointer not wholly inside the view gives 0.
std::uint64_t read_pointer(ByteView view, std::uint64_t at, unsigned size, bool big_endian) {
    std::uint64_t v = 0;
    if (!read_le(view, at, size, &v)) return 0;
    if (big_endian) {
        std::uint64_t r = 0;
        for (unsigned i = 0; i < size; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
        v = r;
    }
    return v;
}

// `size` bytes at the virtual address `va`, whole, or false and why.
bool read_at_address(const DecodedHeaders& h, const FileReader& reader, std::uint64_t va, std::uint64_t size,
                     const char* what, ByteView* bytes, std::string* why) {
    const std::uint64_t base = h.optional_header[OH_ImageBase];
    // Testing `va < base` first keeps the subtraction from wrapping; the difference must fit a
    // 32-bit RVA. With a base of 0x400000, address 0x4A1000 becomes RVA 0xA1000.
    if (va < base || va - base > 0xFFFFFFFFu) {
        *why = std::string(what) + " lies outside the image";
        return false;
    }
    FileSpan span{};
    if (!map_rva(h, va - base, size, what, &span, why)) return false;
    // map_rva can succeed with fewer bytes than asked for, and a part of a string or of its header
    // is no use here.
    if (span.size < size) {
        *why = std::string(what) + " is cut short";
        return false;
    }
    return read_bytes(reader, span.offset, span.size, bytes, why);
}

// A Go string (its data's address and length, each a pointer wide) at `va`.
bool pointer_string(const DecodedHeaders& h, const FileReader& reader, std::uint64_t va, unsigned ptr, bool big,
                    const char* what, std::string* out, std::string* why) {
    ByteView header{nullptr, 0};
    if (!read_at_address(h, reader, va, 2 * ptr, what, &header, why)) return false;
    const std::uint64_t data = read_pointer(header, 0, ptr, big);
    const std::uint64_t length = read_pointer(header, ptr, ptr, big);
    if (length > GO_BUILDINFO_MAX_STRING) {
        *why = std::string(what) + " of " + std::to_string(length) + " bytes is longer than any";
        return false;
    }
    // An empty string returns before its data address is looked at, so that address may be
    // anything, zero included.
    if (length == 0) {
        out->clear();
        return true;
    }
    ByteView text{nullptr, 0};
    if (!read_at_address(h, reader, data, length, what, &text, why)) return false;
    out->assign(reinterpret_cast<const char*>(text.data), text.size);
    return true;
}

// The words of a line between tabs.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Empty words are kept, so a trailing tab still counts as a word. There is at least one
        // word even for an empty line, which makes w[0] valid in decode_go_modinfo.
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return words;
}

}  // namespace

void decode_go_modinfo(const std::string& text, GoBuildInfo* out) {
    out->path.clear();
    out->has_main = false;
    out->main = GoModule{};
    out->deps.clear();
    out->settings.clear();
    out->modinfo_problem.clear();
    // Points into `out->main` or `out->deps`. A push_back may move the elements of `deps`, so the
    // pointer is set anew right after each one.
    GoModule* last = nullptr;  // the module a "=>" line replaces
    std::size_t start = 0;
    std::size_t line_number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (line.empty()) continue;
        const std::vector<std::string> w = words_of(line);
        // Only records the problem; each caller must return after it. Line numbers start at 1 and
        // count empty lines too.
        const auto bad = [&](const char* what) {
            out->modinfo_problem = "line " + std::to_string(line_number) + " of the module information " + what;
        };
        if (w[0] == "path" && w.size() == 2) {
            out->path = w[1];
            last = nullptr;
        } else if ((w[0] == "mod" || w[0] == "dep") && (w.size() == 3 || w.size() == 4)) {
            GoModule m;
            m.path = w[1];
            m.version = w[2];
            if (w.size() == 4) m.sum = w[3];
            if (w[0] == "mod") {
                out->has_main = true;
                out->main = std::move(m);
                last = &out->main;
            } else {
                // Exactly GO_BUILDINFO_MAX_DEPS entries are kept. The next "dep" line ends the
                // whole parse, so no line after it is read.
                if (out->deps.size() == GO_BUILDINFO_MAX_DEPS) {
                    out->modinfo_problem = "more than " + std::to_string(GO_BUILDINFO_MAX_DEPS) +
                                           " dependencies: the rest are left out";
                    return;
                }
                out->deps.push_back(std::move(m));
                last = &out->deps.back();
            }
        } else if (w[0] == "=>" && (w.size() == 2 || w.size() == 3 || w.size() == 4)) {
            // A module takes one replacement: a second "=>" in a row is refused, as is one after a
            // "path" or "build" line, which reset `last`.
            if (last == nullptr || last->replaced) {
                bad("replaces no module");
                return;
            }
            last->replaced = true;
            last->replace_path = w[1];
            if (w.size() >= 3) last->replace_version = w[2];
            if (w.size() == 4) last->replace_sum = w[3];
        } else if (w[0] == "build" && w.size() == 2) {
            // The first '=' splits the setting, so the value may hold more of them: "-ldflags=-X
            // main.v=1" gives the key "-ldflags" and the value "-X main.v=1". An empty value is
            // accepted, an empty key is not.
            const std::size_t eq = w[1].find('=');
            if (eq == std::string::npos || eq == 0) {
                bad("is a build setting without a key=value");
                return;
            }
            if (out->settings.size() == GO_BUILDINFO_MAX_SETTINGS) {
                out->modinfo_problem = "more than " + std::to_string(GO_BUILDINFO_MAX_SETTINGS) +
                                       " build settings: the rest are left out";
                return;
            }
            out->settings.emplace_back(w[1].substr(0, eq), w[1].substr(eq + 1));
            last = nullptr;
        } else {
            bad("is none that Go writes");
            return;
        }
    }
}

void read_go_buildinfo(const DecodedHeaders& h, const FileReader& reader, GoBuildInfo* out) {
    out->present = false;
    out->reason.clear();
    out->form = GO_FORM_NONE;
    out->pointer_size = 0;
    out->go_version.clear();
    // Parsing an empty text resets the module fields, so nothing from an earlier use of `out`
    // survives the early returns below.
    decode_go_modinfo(std::string(), out);
    const IMAGE_SECTION_HEADER* s = data_section(h);
    if (s == nullptr) return;
    // Bytes past SizeOfRawData are not the section's in the file, and those past VirtualSize are
    // not part of its declared memory, so the smaller bounds the search.
    std::uint64_t size = s->VirtualSize < s->SizeOfRawData ? s->VirtualSize : s->SizeOfRawData;
    if (size > GO_BUILDINFO_SEARCH) size = GO_BUILDINFO_SEARCH;
    if (size < HEADER_SIZE) return;
    FileSpan span{};
    std::string why;
    if (!map_rva(h, s->VirtualAddress, size, "the Go build information", &span, &why)) return;
    ByteView data{nullptr, 0};
    if (!read_bytes(reader, span.offset, span.size, &data, &why)) return;
    std::size_t at = 0;
    for (;; at += ALIGN) {
        // A whole header must remain, which also keeps the reads at 14 and 15 in bounds. In 64
        // bytes of data, offsets 0, 16 and 32 are tried and 48 ends the search.
        if (at > data.size || data.size - at < HEADER_SIZE) return;
        if (std::memcmp(data.data + at, MAGIC, MAGIC_SIZE) == 0) break;
    }
    out->present = true;
    const ByteView header = view_from(data, at);
    const unsigned ptr = header.data[14];
    const std::uint8_t flags = header.data[15];
    if (ptr != 4 && ptr != 8) {
        out->reason = "the Go build information's pointer size of " + std::to_string(ptr) + " is neither 4 nor 8";
        return;
    }
    out->pointer_size = ptr;
    std::string modinfo;
    if ((flags & FLAG_INLINE) != 0) {
        out->form = GO_FORM_INLINE;
        std::size_t p = HEADER_SIZE;
        if (!inline_string(header, &p, &out->go_version) || !inline_string(header, &p, &modinfo)) {
            // The strings may run past the bytes searched: read on to the
            // end of the section's data, within the strings' bound.
            FileSpan whole{};
            ByteView all{nullptr, 0};
            // The failed attempt moved `p`, so both strings are read again from the end of the
            // header.
            p = HEADER_SIZE;
            // Room for the header, two length prefixes of up to ten bytes each and two strings of
            // the greatest size. A shorter span is accepted, since inline_string checks each
            // length against what was read.
            if (!map_rva(h, s->VirtualAddress + at, HEADER_SIZE + 20 + 2 * GO_BUILDINFO_MAX_STRING,
                         "the Go build information", &whole, &why) ||
                !read_bytes(reader, whole.offset, whole.size, &all, &why) || !inline_string(all, &p, &out->go_version) ||
                !inline_string(all, &p, &modinfo)) {
                out->reason = "the Go build information's strings run past its section";
                return;
            }
        }
    } else {
        out->form = GO_FORM_POINTER;
        const bool big = (flags & FLAG_BIG_ENDIAN) != 0;
        const std::uint64_t version_at = read_pointer(header, 16, ptr, big);
        // The second address follows the first: at 20 for 4-byte pointers, at 24 for 8-byte ones,
        // both inside the 32-byte header.
        const std::uint64_t modinfo_at = read_pointer(header, 16 + ptr, ptr, big);
        if (!pointer_string(h, reader, version_at, ptr, big, "the Go version", &out->go_version, &out->reason) ||
            !pointer_string(h, reader, modinfo_at, ptr, big, "the Go module information", &modinfo, &out->reason)) {
            return;
        }
    }
    if (out->go_version.empty()) {
        out->reason = "the Go build information names no Go version";
        return;
    }
    // The module information sits between two 16-byte markers, the second
    // starting with a newline; without them there is none.
    if (modinfo.size() >= 33 && modinfo[modinfo.size() - 17] == '\n') {
        // For a text of 100 bytes this passes bytes 16 to 83; the newline tested above is byte 83,
        // the last one passed. The minimum of 33 leaves at least that byte between the markers.
        decode_go_modinfo(modinfo.substr(16, modinfo.size() - 32), out);
    }
}

}  // namespace velmo
