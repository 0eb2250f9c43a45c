// The directory walk's system services on POSIX systems.

#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/file_platform.h"
#include "scan/walk_platform.h"

namespace velmo {

EntryInfo platform_entry_info(const std::string& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        return EntryInfo{ENTRY_NONE, platform_problem_of_errno(errno), 0, 0};
    }
    EntryInfo info{ENTRY_OTHER, PROBLEM_NONE, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (S_ISREG(st.st_mode)) {
        info.kind = ENTRY_FILE;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = ENTRY_DIRECTORY;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = ENTRY_LINK;
    } else {
        info.problem = S_ISFIFO(st.st_mode) ? PROBLEM_FIFO : S_ISSOCK(st.st_mode) ? PROBLEM_SOCKET : PROBLEM_DEVICE;
    }
    return info;
}

int platform_list_directory(const std::string& path, std::vector<std::string>* names, FileProblem* problem) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        *problem = platform_problem_of_errno(errno);
        return ERR_OPEN_FAILED;
    }
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names->push_back(name);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        *problem = PROBLEM_READ_ERROR;
        return ERR_READ_FAILED;
    }
    return STATUS_OK;
}

bool platform_is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string platform_join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace velmo
