#pragma once

// The build information that the Go linker writes into every program it
// links: a 32-byte header ("\xff Go buildinf:", the pointer size, a flags
// byte) in the `.go.buildinfo` data, followed since Go 1.18 by the Go
// version and the module information as length-prefixed strings (the inline
// form); before that, the header holds the addresses of two Go strings (the
// pointer form). The module information is lines of tab-separated words:
// "path", "mod", "dep", "=>" (the replacement of the module before it) and
// "build" (a build setting, key=value). Each read is bounded.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "../read/file_reader.h"

namespace velmo {

struct GoModule {
    std::string path;
    std::string version;
    std::string sum;  // the go.sum hash ("h1:..."), empty when none
    bool replaced = false;
    std::string replace_path;     // with `replaced`: the module that stands in for it
    std::string replace_version;  // empty for a directory on disk
    std::string replace_sum;
};

enum GoBuildInfoForm : unsigned char { GO_FORM_NONE, GO_FORM_POINTER, GO_FORM_INLINE };

struct GoBuildInfo {
    bool present = false;  // the header was found
    std::string reason;    // with `present`: why what it holds could not be read; empty when it was
    GoBuildInfoForm form = GO_FORM_NONE;
    unsigned pointer_size = 0;  // 4 or 8
    std::string go_version;     // "go1.19.8"
    std::string path;           // the main package's import path
    bool has_main = false;      // a "mod" line
    GoModule main;
    std::vector<GoModule> deps;
    std::vector<std::pair<std::string, std::string>> settings;  // "build" lines, as written
    // Where the module information stopped short (a line that is none of
    // the above, a list cut at its bound); empty when it was read whole.
    std::string modinfo_problem;
};

// At most this many bytes from the start of the data are searched for the
// header, as the Go tools search (the linker puts it first).
inline constexpr std::uint64_t GO_BUILDINFO_SEARCH = 64 * 1024;
// Bounds: a Go string this long is no version or module list, and no
// program has anywhere near this many dependencies or settings.
inline constexpr std::uint64_t GO_BUILDINFO_MAX_STRING = 4 * 1024 * 1024;
inline constexpr std::size_t GO_BUILDINFO_MAX_DEPS = 20000;
inline constexpr std::size_t GO_BUILDINFO_MAX_SETTINGS = 1000;

// Looks for the header in the section named ".go.buildinfo", else at the
// start of the first section that is initialised, readable and writable data
// and nothing else (where the Go linker puts it in a PE image), at a 16-byte
// boundary, and decodes it. `out->present` false: no Go build information.
void read_go_buildinfo(const DecodedHeaders& headers, const FileReader& reader, GoBuildInfo* out);

// The module information's lines ("path\t...\nmod\t...\n"), without the
// 16-byte markers around them, into `out` (path, main, deps, settings,
// modinfo_problem).
void decode_go_modinfo(const std::string& text, GoBuildInfo* out);

}  // namespace velmo
