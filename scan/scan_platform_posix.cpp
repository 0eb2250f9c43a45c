// The scan's system services on POSIX systems: the directory walk and
// writing.

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "image/file_platform.h"
#include "scan/scan_platform.h"

namespace velmo {

EntryInfo platform_entry_info(const std::string& path, bool follow_links) {
    struct stat st {};
    // lstat describes a symbolic link itself, which ends as ENTRY_LINK; stat describes its target,
    // so a link to nothing fails and gives ENTRY_NONE.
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
        // The kind stays ENTRY_OTHER; what is neither a FIFO nor a socket counts as a device.
        info.problem = S_ISFIFO(st.st_mode) ? PROBLEM_FIFO : S_ISSOCK(st.st_mode) ? PROBLEM_SOCKET : PROBLEM_DEVICE;
    }
    return info;
}

int platform_list_directory(const std::string& path, std::vector<DirectoryEntry>* entries, FileProblem* problem) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        *problem = platform_problem_of_errno(errno);
        return ERR_OPEN_FAILED;
    }
    entries->clear();
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
#ifdef DT_REG
            const bool regular = entry->d_type == DT_REG;
#else
            const bool regular = false;  // the listing does not say: the walk looks
#endif
            entries->push_back(DirectoryEntry{name, regular});
        }
        errno = 0;
    }
    // Kept before closedir, which may change errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        *problem = PROBLEM_READ_ERROR;
        return ERR_READ_FAILED;
    }
    return STATUS_OK;
}

bool platform_write_texts(std::FILE* out, const TextPiece* texts, std::size_t count) {
    const int fd = ::fileno(out);
    if (fd < 0) {
        return write_texts_through(out, texts, count);  // a stream in memory, without a descriptor
    }
    // writev goes past the stream's buffer, so bytes buffered earlier must leave first or they
    // would come out after these.
    if (std::fflush(out) != 0) {
        return false;
    }
    std::size_t next = 0;   // the first text not wholly written
    std::size_t done = 0;   // bytes of it already written
    while (next < count) {
        iovec pieces[64];
        int n = 0;
        for (std::size_t i = next; i < count && n < 64; ++i) {
            const std::size_t skip = i == next ? done : 0;
            // Empty or finished texts take no slot, so no slot filled means that nothing is left
            // to write.
            if (texts[i].size == skip) continue;
            pieces[n].iov_base = const_cast<char*>(texts[i].data + skip);
            pieces[n].iov_len = texts[i].size - skip;
            ++n;
        }
        if (n == 0) break;
        const ssize_t wrote = ::writev(fd, pieces, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        // Past the texts written whole, into the one written in part.
        std::size_t left = static_cast<std::size_t>(wrote);
        // A write may end inside a text. With texts of 10 and 20 bytes and 15 written, the first
        // is passed, leaving 5: `next` is 1 and `done` is 5, so the next call starts at the second
        // text's sixth byte. Empty texts are passed too, as 0 >= 0.
        while (next < count && left >= texts[next].size - done) {
            left -= texts[next].size - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    return true;
}

bool platform_is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string platform_join(const std::string& dir, const std::string& name) {
    // A directory that already ends in a slash gets no second one: "/" and "a" give "/a".
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace velmo
