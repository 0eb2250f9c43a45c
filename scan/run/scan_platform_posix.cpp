// The scan's system services on POSIX systems: the directory walk and
// writing.

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "image/read/file_platform.h"
#include "scan/run/scan_platform.h"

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

namespace {

// What a worker needs, with room to spare: it keeps its records on the heap.
constexpr std::size_t STACK_SIZE = std::size_t{2} << 20;
// The caller starts one thread for each share of this many workers, and
// that thread starts the rest of its share before it works itself.
constexpr unsigned THREADS_PER_SHARE = 4;

struct PosixWorkers;

struct ShareToStart {
    PosixWorkers* workers;
    unsigned share;
};

struct PosixWorkers {
    void (*run)(void*);
    void* argument;
    char* stacks = nullptr;   // null: each thread makes its own
    std::size_t stack_span = 0;  // one stack and its guard page
    unsigned count = 0;
    std::atomic<unsigned> stacks_taken{0};
    std::vector<ShareToStart> shares;
    std::vector<pthread_t> share_threads;  // the first thread of each share, started by the caller
    std::mutex lock;
    std::vector<pthread_t> started;       // the others, started by those (under `lock`)
};

bool start_thread(PosixWorkers* w, void* (*entry)(void*), void* argument, pthread_t* id) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    const unsigned stack = w->stacks_taken.fetch_add(1, std::memory_order_relaxed);
    if (w->stacks != nullptr && stack < w->count) {
        const std::size_t guard = w->stack_span - STACK_SIZE;
        (void)::pthread_attr_setstack(&attributes, w->stacks + stack * w->stack_span + guard, STACK_SIZE);
    }
    const bool started = ::pthread_create(id, &attributes, entry, argument) == 0;
    ::pthread_attr_destroy(&attributes);
    return started;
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

// A worker opens and closes its files itself and hands no descriptor to
// another thread, so on Linux each has a descriptor table of its own: with
// one table for all, every open and close waits on its lock. If the table
// cannot be copied, the shared one serves.
void begin_worker() {
#if defined(__linux__) && !defined(VELMO_SHARED_DESCRIPTORS)
    (void)::unshare(CLONE_FILES);
#endif
}

void* run_worker(void* workers) {
    begin_worker();
    PosixWorkers* const w = static_cast<PosixWorkers*>(workers);
    w->run(w->argument);
    return nullptr;
}

void* start_share_then_work(void* share) {
    begin_worker();
    const ShareToStart self = *static_cast<ShareToStart*>(share);
    PosixWorkers* const w = self.workers;
    for (unsigned k = 1; k < self.share; ++k) {
        pthread_t id;
        if (!start_thread(w, run_worker, w, &id)) break;  // fewer workers, then
        std::lock_guard<std::mutex> hold(w->lock);
        w->started.push_back(id);
    }
    w->run(w->argument);
    return nullptr;
}

void make_stacks(PosixWorkers* w) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const std::size_t span = STACK_SIZE + static_cast<std::size_t>(page);  // the guard page at the bottom
    if (w->count > SIZE_MAX / span) return;
    void* base = ::mmap(nullptr, span * w->count, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    for (unsigned k = 0; k < w->count; ++k) {
        char* usable = static_cast<char*>(base) + k * span + page;
        if (::mprotect(usable, STACK_SIZE, PROT_READ | PROT_WRITE) != 0) {
            ::munmap(base, span * w->count);
            return;
        }
    }
    w->stacks = static_cast<char*>(base);
    w->stack_span = span;
}

void free_workers(PosixWorkers* w) {
    if (w->stacks != nullptr) ::munmap(w->stacks, w->stack_span * w->count);
    delete w;
}

}  // namespace

bool platform_start_workers(unsigned count, void (*run)(void*), void* argument, WorkerThreads* threads) {
    if (count == 0) return false;
    PosixWorkers* w = nullptr;
    try {
        w = new PosixWorkers;
        w->run = run;
        w->argument = argument;
        w->count = count;
        const unsigned shares = (count + THREADS_PER_SHARE - 1) / THREADS_PER_SHARE;
        w->shares.resize(shares);
        w->share_threads.reserve(shares);
        w->started.reserve(count);
        make_stacks(w);
        // The workers (and the threads that start them) inherit a mask
        // that keeps the stop signals for the calling thread.
        sigset_t stop_signals, before;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGTERM);
        (void)::pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
        for (unsigned k = 0; k < shares; ++k) {
            const unsigned share = k + 1 < shares ? THREADS_PER_SHARE : count - k * THREADS_PER_SHARE;
            w->shares[k] = ShareToStart{w, share};
            pthread_t id;
            if (!start_thread(w, start_share_then_work, &w->shares[k], &id)) break;
            w->share_threads.push_back(id);
        }
        (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    } catch (const std::bad_alloc&) {
        if (w == nullptr) return false;
    }
    if (w->share_threads.empty()) {
        free_workers(w);
        return false;
    }
    threads->state = w;
    return true;
}

void platform_join_workers(WorkerThreads* threads) {
    PosixWorkers* const w = static_cast<PosixWorkers*>(threads->state);
    if (w == nullptr) return;
    // The shares' first threads first, so that none adds to `started` any more.
    for (const pthread_t id : w->share_threads) (void)::pthread_join(id, nullptr);
    for (const pthread_t id : w->started) (void)::pthread_join(id, nullptr);
    free_workers(w);
    threads->state = nullptr;
}

std::size_t platform_longest_path() {
#ifdef PATH_MAX
    return PATH_MAX;
#else
    return 4096;
#endif
}

unsigned processors_of_quota(long long quota, long long period) {
    if (quota < 0 || period <= 0) return 0;
    const long long processors = (quota + period - 1) / period;
    return processors < 1 ? 1 : processors > 1 << 20 ? 1 << 20 : static_cast<unsigned>(processors);
}

unsigned processors_of_cpu_max(const std::string& text) {
    long long quota = 0, period = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%lld %lld%c", &quota, &period, &rest) < 2) return 0;  // "max ..." too
    return processors_of_quota(quota, period);
}

namespace {

#if defined(__linux__)
// A small file of the kernel's, whole; "" when it cannot be read.
std::string read_small_file(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return text;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0 && text.size() < 1 << 16) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The smaller of two limits, where 0 is none.
unsigned tighter(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : a < b ? a : b; }

// The CPU quota of the cgroup at `path` below `root`, and of every cgroup
// above it (a container's own view may not reach as far up as its path
// says: what cannot be read sets no limit).
template <typename Limit>
unsigned quota_up_from(const std::string& root, std::string path, Limit limit_of) {
    unsigned limit = 0;
    for (;;) {
        limit = tighter(limit, limit_of(root + path));
        if (path.empty() || path == "/") return limit;
        const std::size_t slash = path.find_last_of('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
}

// What the cgroups of this process allow: cgroup v2's cpu.max, or v1's
// cpu.cfs_quota_us and cpu.cfs_period_us; 0 for no limit.
unsigned cgroup_processors() {
    const std::string groups = read_small_file("/proc/self/cgroup");
    unsigned limit = 0;
    for (std::size_t at = 0; at < groups.size();) {
        std::size_t end = groups.find('\n', at);
        if (end == std::string::npos) end = groups.size();
        const std::string line = groups.substr(at, end - at);
        at = end + 1;
        // "ID:CONTROLLERS:PATH"
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            limit = tighter(limit, quota_up_from("/sys/fs/cgroup", path, [](const std::string& dir) {
                return processors_of_cpu_max(read_small_file(dir + "/cpu.max"));
            }));
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            limit = tighter(limit, quota_up_from("/sys/fs/cgroup/" + controllers, path, [](const std::string& dir) {
                const std::string quota = read_small_file(dir + "/cpu.cfs_quota_us");
                const std::string period = read_small_file(dir + "/cpu.cfs_period_us");
                if (quota.empty() || period.empty()) return 0u;
                return processors_of_quota(std::atoll(quota.c_str()), std::atoll(period.c_str()));
            }));
        }
    }
    return limit;
}
#endif

}  // namespace

unsigned platform_usable_processors() {
    unsigned processors = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) processors = static_cast<unsigned>(count);
    }
    if (processors == 0) processors = std::thread::hardware_concurrency();
    processors = tighter(processors, cgroup_processors());
#else
    processors = std::thread::hardware_concurrency();
#endif
    return processors == 0 ? 1 : processors;
}

void platform_on_stop_signals(void (*handler)(int)) {
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a read of the list ends with EINTR
        (void)::sigaction(signal, &action, nullptr);
    }
}

bool platform_is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool platform_is_disk_file(std::FILE* stream) {
    struct stat st {};
    return ::fstat(::fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

std::size_t platform_terminal_columns(std::FILE* stream) {
    winsize size{};
    return ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::string platform_join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// getcwd, not std::filesystem::current_path: that one brings the C++
// library's locales into the program, and their relocations and
// constructors into every run's start (see the performance notes).
bool platform_current_directory(std::string* path) {
    std::string text(256, '\0');
    while (::getcwd(text.data(), text.size()) == nullptr) {
        if (errno != ERANGE || text.size() >= std::size_t{1} << 20) return false;
        text.resize(text.size() * 2);
    }
    text.resize(std::strlen(text.c_str()));
    *path = std::move(text);
    return true;
}

}  // namespace velmo
