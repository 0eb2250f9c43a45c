#include "scan/inputs/inputs.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "scan/run/scan_platform.h"

namespace velmo {

namespace {

int getc_unlocked_portable(std::FILE* f) {
#ifdef _WIN32
    return _getc_nolock(f);
#else
    return getc_unlocked(f);
#endif
}

// Inputs are written field by field, so that their strings keep their
// memory.
void set_input(Input* input, const std::string& path, bool scan, int status, const char* reason,
               bool may_be_directory = false) {
    input->path.assign(path);
    input->scan = scan;
    input->status = status;
    input->reason.assign(reason);
    input->may_be_directory = may_be_directory;
    input->unfollowed_link = false;
}

void to_scan(Input* input, const std::string& path) { set_input(input, path, true, STATUS_OK, ""); }

void not_scanned(Input* input, const std::string& path, int status, const char* reason) {
    set_input(input, path, false, status, reason);
}

// A name given (a line of the list, a path of a program's request) may
// hold a NUL, which the system would take for its end and open the name
// before it: such a name is reported as it is, and never opened.
bool holds_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

constexpr const char* NUL_IN_NAME = "a name with a NUL byte in it, which no path can hold (not opened)";

// Starts walking the directory at `path`; false (and `input` says why) when
// it cannot be listed.
bool enter(Inputs* in, const std::string& path, const EntryInfo& info, Input* input) {
    WalkFrame frame{platform_join(path, ""), {}, 0, info.device, info.inode};
    FileProblem problem = PROBLEM_NONE;
    const int status = platform_list_directory(path, &frame.entries, &problem);
    if (status != STATUS_OK) {
        not_scanned(input, path, status, problem_text(problem));
        return false;
    }
    // Bytes, as std::string compares.
    std::sort(frame.entries.begin(), frame.entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    in->walk.push_back(std::move(frame));
    return true;
}

bool on_walk(const Inputs& in, const EntryInfo& info) {
    for (const WalkFrame& f : in.walk) {
        if (f.device == info.device && f.inode == info.inode) return true;
    }
    return false;
}

// The next name of --files-from, false at its end or when the list cannot
// be read (`list_error` says why). Of a name longer than any path, only
// the first `longest` bytes are kept, and `too_long` is set.
bool next_listed(Inputs* in, std::string* path, bool* too_long) {
    const int separator = in->options.null_separated ? '\0' : '\n';
    const std::size_t longest = platform_longest_path();
    for (;;) {
        path->clear();
        *too_long = false;
        int c = 0;
        // getc without the stream's lock each time: the walk reads the list
        // on one thread.
        for (;;) {
            errno = 0;
            c = getc_unlocked_portable(in->list);
            if (c == EOF && std::ferror(in->list) && errno == EINTR) {
                // A signal: the end of the list if it asks the scan to stop.
                std::clearerr(in->list);
                if (in->stop != nullptr && *in->stop != 0) return false;
                continue;
            }
            if (c == EOF || c == separator) break;
            if (path->size() < longest) {
                path->push_back(static_cast<char>(c));
            } else {
                *too_long = true;
            }
        }
        if (c == EOF && std::ferror(in->list)) {
            in->list_error = errno != 0 ? errno : EIO;
            return false;
        }
        if (!*too_long && !in->options.null_separated && !path->empty() && path->back() == '\r') {
            path->pop_back();  // a list written with CRLF line ends
        }
        if (!path->empty()) return true;
        if (c == EOF) return false;
    }
}

// An entry of the directory walk. One that the listing says is a regular
// file is not looked at again: opening it tells if it has changed since.
bool walk_entry(Inputs* in, const std::string& path, bool regular_file, Input* input) {
    if (regular_file) {
        to_scan(input, path);
        return true;
    }
    const EntryInfo info = platform_entry_info(path, in->options.follow_links);
    switch (info.kind) {
        case ENTRY_FILE: to_scan(input, path); return true;
        case ENTRY_DIRECTORY:
            if (on_walk(*in, info)) {
                not_scanned(input, path, ERR_OPEN_FAILED, "a link back to a directory above it (a loop), not walked again");
                input->unfollowed_link = true;
                return true;
            }
            return !enter(in, path, info, input);
        case ENTRY_LINK:
            not_scanned(input, path, ERR_OPEN_FAILED, "a symbolic link, not followed (see --follow)");
            input->unfollowed_link = true;
            return true;
        case ENTRY_NONE:
            // Listed, so there: a link followed to nothing (or to what
            // cannot be looked at).
            if (in->options.follow_links && platform_entry_info(path, false).kind == ENTRY_LINK) {
                const std::string why =
                    std::string("a symbolic link whose target cannot be looked at: ") + problem_text(info.problem);
                not_scanned(input, path, ERR_OPEN_FAILED, why.c_str());
                input->unfollowed_link = true;
                return true;
            }
            not_scanned(input, path, ERR_OPEN_FAILED, problem_text(info.problem));
            return true;
        case ENTRY_OTHER: not_scanned(input, path, ERR_OPEN_FAILED, problem_text(info.problem)); return true;
    }
    return false;
}

}  // namespace

bool next_input(Inputs* in, Input* input) {
    input->walked = false;
    for (;;) {
        while (!in->walk.empty()) {
            WalkFrame& frame = in->walk.back();
            if (frame.next == frame.entries.size()) {
                in->walk.pop_back();
                continue;
            }
            const DirectoryEntry& entry = frame.entries[frame.next++];
            // Made in the input's own path, which keeps its memory from one
            // entry to the next.
            input->path.assign(frame.prefix).append(entry.name);
            if (walk_entry(in, input->path, entry.regular_file, input)) {
                in->walk_root_empty = false;
                input->walked = true;
                return true;
            }
        }
        if (in->walk_root_empty) {
            in->walk_root_empty = false;
            not_scanned(input, in->walk_root, ERR_OPEN_FAILED, "a directory with no files in it");
            return true;
        }
        if (in->in_place) {
            in->in_place = false;
            return false;
        }
        if (in->next_path < in->paths.size()) {
            // A path of the command line: a directory is walked, anything
            // else is scanned (and says itself what is wrong with it).
            const std::string& path = in->paths[in->next_path++];
            if (holds_nul(path)) {
                not_scanned(input, path, ERR_OPEN_FAILED, NUL_IN_NAME);
                return true;
            }
            if (!start_walk(in, path, input)) return true;
            continue;
        }
        bool too_long = false;
        if (in->list == nullptr || !next_listed(in, &in->name, &too_long)) {
            return false;
        }
        if (too_long) {
            const std::string why = "a listed name longer than any path (more than " +
                                    std::to_string(platform_longest_path()) + " bytes; these are its first)";
            set_input(input, in->name, false, ERR_OPEN_FAILED, why.c_str());
            return true;
        }
        if (holds_nul(in->name)) {
            not_scanned(input, in->name, ERR_OPEN_FAILED, NUL_IN_NAME);
            return true;
        }
        set_input(input, in->name, true, STATUS_OK, "", true);
        return true;
    }
}

bool count_listed_names(const std::string& path, bool null_separated, std::uint64_t* count) {
    Inputs listed{};
    listed.options.null_separated = null_separated;
    listed.list = std::fopen(path.c_str(), "rb");
    if (listed.list == nullptr) return false;
    std::uint64_t names = 0;
    std::string name;
    bool too_long = false;
    while (next_listed(&listed, &name, &too_long)) ++names;
    std::fclose(listed.list);
    if (listed.list_error != 0) return false;
    *count = names;
    return true;
}

bool start_walk(Inputs* in, const std::string& path, Input* instead) {
    const EntryInfo info = platform_entry_info(path, true);
    if (info.kind != ENTRY_DIRECTORY) {
        to_scan(instead, path);
        return false;
    }
    if (!enter(in, path, info, instead)) {
        return false;
    }
    in->walk_root = path;
    in->walk_root_empty = true;
    return true;
}

bool start_walk_in_place(Inputs* in, const std::string& path, Input* instead) {
    in->in_place = start_walk(in, path, instead);
    return in->in_place;
}

}  // namespace velmo
