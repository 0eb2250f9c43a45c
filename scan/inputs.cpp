#include "scan/inputs.h"

#include <algorithm>

#include "scan/walk_platform.h"

namespace velmo {

namespace {

int getc_unlocked_portable(std::FILE* f) {
#ifdef _WIN32
    return _getc_nolock(f);
#else
    return getc_unlocked(f);
#endif
}

Input not_scanned(std::string path, int status, std::string reason) {
    return Input{std::move(path), false, status, std::move(reason)};
}

// Starts walking the directory at `path`; false (and `input` says why) when
// it cannot be listed.
bool enter(Inputs* in, const std::string& path, const EntryInfo& info, Input* input) {
    WalkFrame frame{path, {}, 0, info.device, info.inode};
    FileProblem problem = PROBLEM_NONE;
    const int status = platform_list_directory(path, &frame.names, &problem);
    if (status != STATUS_OK) {
        *input = not_scanned(path, status, problem_text(problem));
        return false;
    }
    std::sort(frame.names.begin(), frame.names.end());  // bytes, as std::string compares
    in->walk.push_back(std::move(frame));
    return true;
}

bool on_walk(const Inputs& in, const EntryInfo& info) {
    for (const WalkFrame& f : in.walk) {
        if (f.device == info.device && f.inode == info.inode) return true;
    }
    return false;
}

// The next name of --files-from, false at its end.
bool next_listed(Inputs* in, std::string* path) {
    const int separator = in->options.null_separated ? '\0' : '\n';
    for (;;) {
        path->clear();
        int c = 0;
        // getc without the stream's lock each time: the walk reads the list
        // on one thread.
        while ((c = getc_unlocked_portable(in->list)) != EOF && c != separator) {
            path->push_back(static_cast<char>(c));
        }
        if (!in->options.null_separated && !path->empty() && path->back() == '\r') {
            path->pop_back();  // a list written with CRLF line ends
        }
        if (!path->empty()) return true;
        if (c == EOF) return false;
    }
}

// An entry of the directory walk.
bool walk_entry(Inputs* in, const std::string& path, Input* input) {
    const EntryInfo info = platform_entry_info(path, in->options.follow_links);
    switch (info.kind) {
        case ENTRY_FILE: *input = Input{path, true, STATUS_OK, ""}; return true;
        case ENTRY_DIRECTORY:
            if (on_walk(*in, info)) {
                *input = not_scanned(path, ERR_OPEN_FAILED, "a link back to a directory above it (a loop), not walked again");
                return true;
            }
            return !enter(in, path, info, input);
        case ENTRY_LINK:
            *input = not_scanned(path, ERR_OPEN_FAILED, "a symbolic link, not followed (see --follow)");
            return true;
        case ENTRY_OTHER:
        case ENTRY_NONE: *input = not_scanned(path, ERR_OPEN_FAILED, problem_text(info.problem)); return true;
    }
    return false;
}

// A path of the command line or of --files-from: a directory is walked,
// anything else is scanned (and says itself what is wrong with it).
bool top_level(Inputs* in, const std::string& path, Input* input) {
    const EntryInfo info = platform_entry_info(path, true);
    if (info.kind == ENTRY_DIRECTORY) {
        return !enter(in, path, info, input);
    }
    *input = Input{path, true, STATUS_OK, ""};
    return true;
}

}  // namespace

bool next_input(Inputs* in, Input* input) {
    for (;;) {
        while (!in->walk.empty()) {
            WalkFrame& frame = in->walk.back();
            if (frame.next == frame.names.size()) {
                in->walk.pop_back();
                continue;
            }
            const std::string path = platform_join(frame.dir, frame.names[frame.next++]);
            if (walk_entry(in, path, input)) return true;
        }
        std::string path;
        if (in->next_path < in->paths.size()) {
            path = in->paths[in->next_path++];
        } else if (in->list == nullptr || !next_listed(in, &path)) {
            return false;
        }
        if (top_level(in, path, input)) return true;
    }
}

}  // namespace velmo
