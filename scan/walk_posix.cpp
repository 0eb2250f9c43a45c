// The scan's system services on POSIX systems: the directory walk,
// writing, and the pool's threads.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <dirent.h>
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

int platform_list_directory(const std::string& path, std::vector<DirectoryEntry>* entries, FileProblem* problem) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        *problem = platform_problem_of_errno(errno);
        return ERR_OPEN_FAILED;
    }
    entries->clear();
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
        while (next < count && left >= texts[next].size - done) {
            left -= texts[next].size - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    return true;
}

void platform_tune_allocator(unsigned jobs) {
#if defined(__GLIBC__)
    // glibc gives each thread a heap of its own that it grows and shrinks a
    // few pages at a time, each step a system call that takes the process's
    // memory map lock, which every thread's page faults wait on. Grown and
    // kept in larger steps, the heaps settle after the first files. This
    // costs address space, not memory: pages not touched are never made.
    if (jobs > 1) {
        mallopt(M_TOP_PAD, 8 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
    }
#else
    (void)jobs;
#endif
}

// ThreadSanitizer follows descriptors as the process's: under it the
// workers keep the shared table, so that one thread's descriptor 4 is not
// taken for another's.
#if defined(__SANITIZE_THREAD__)
#define VELMO_SHARED_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMO_SHARED_DESCRIPTORS 1
#endif
#endif

void platform_begin_worker() {
#if defined(__linux__) && !defined(VELMO_SHARED_DESCRIPTORS)
    // A descriptor table of the thread's own: the threads of one process
    // otherwise share one, and every open and close takes its lock and
    // moves its lines between the cores (over 9,000 real images, 6% of the
    // processor time on eight workers; with a table each, 9% less processor
    // time on fifteen). A worker opens and closes its files itself and
    // hands no descriptor to another thread. If the table cannot be copied,
    // the shared one serves.
    (void)::unshare(CLONE_FILES);
#endif
}

namespace {

struct ThreadStart {
    void (*run)(void*);
    void* argument;
};

void* start_thread(void* start) {
    const ThreadStart begin = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    begin.run(begin.argument);
    return nullptr;
}

}  // namespace

// What a worker needs, with room to spare: it keeps its records on the heap.
constexpr std::size_t STACK_SIZE = std::size_t{2} << 20;

void platform_make_stacks(unsigned count, PlatformStacks* stacks) {
    *stacks = PlatformStacks{nullptr, 0, 0};
    const long page = ::sysconf(_SC_PAGESIZE);
    if (count == 0 || page <= 0) return;
    const std::size_t size = STACK_SIZE + static_cast<std::size_t>(page);  // the guard page at the bottom
    if (count > SIZE_MAX / size) return;
    void* base = ::mmap(nullptr, size * count, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    for (unsigned k = 0; k < count; ++k) {
        char* usable = static_cast<char*>(base) + k * size + page;
        if (::mprotect(usable, STACK_SIZE, PROT_READ | PROT_WRITE) != 0) {
            ::munmap(base, size * count);
            return;
        }
    }
    *stacks = PlatformStacks{base, size, count};
}

void platform_free_stacks(PlatformStacks* stacks) {
    if (stacks->base != nullptr) ::munmap(stacks->base, stacks->size * stacks->count);
    *stacks = PlatformStacks{nullptr, 0, 0};
}

bool platform_start_thread(void (*run)(void*), void* argument, const PlatformStacks& stacks, unsigned index,
                           PlatformThread* thread) {
    static_assert(sizeof(pthread_t) <= sizeof thread->handle, "a pthread_t fits in a handle");
    ThreadStart* start = new (std::nothrow) ThreadStart{};
    if (start == nullptr) return false;
    start->run = run;
    start->argument = argument;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    if (stacks.base != nullptr && index < stacks.count) {
        const std::size_t guard = stacks.size - STACK_SIZE;
        char* usable = static_cast<char*>(stacks.base) + index * stacks.size + guard;
        (void)::pthread_attr_setstack(&attributes, usable, STACK_SIZE);  // else a stack of its own
    }
    pthread_t id;
    const int started = ::pthread_create(&id, &attributes, start_thread, start);
    ::pthread_attr_destroy(&attributes);
    if (started != 0) {
        delete start;
        return false;
    }
    thread->handle = 0;
    std::memcpy(&thread->handle, &id, sizeof id);
    return true;
}

void platform_join_thread(PlatformThread thread) {
    pthread_t id;
    std::memcpy(&id, &thread.handle, sizeof id);
    (void)::pthread_join(id, nullptr);
}

bool platform_is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string platform_join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace velmo
