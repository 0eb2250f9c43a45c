// File and memory services on POSIX systems.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "file_platform.h"
#include "../format/status.h"

namespace velmo {

namespace {

int fd_of(PlatformFile file) { return static_cast<int>(file.handle); }

// Linux moves at most this much per read(); asking for more only gets a
// short count.
constexpr std::uint64_t MAX_READ_REQUEST = 0x40000000;

int open_retrying(const char* path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A non-blocking open of a regular file fails with EWOULDBLOCK while another
// process (a file server, say) holds a lease on it; the holder is told to
// give it up. Wait for that with a blocking open, but only of a regular
// file: the file is pinned first without opening it for reading (O_PATH
// breaks no lease and never blocks), its type checked, and that very file
// opened again through its descriptor, so that a FIFO put in its place
// meanwhile cannot block us.
int open_past_lease(const char* path) {
#ifdef O_PATH
    const int pinned = open_retrying(path, O_PATH | O_CLOEXEC);
    if (pinned < 0) {
        return -1;
    }
    struct stat st {};
    int fd = -1;
    if (::fstat(pinned, &st) == 0 && S_ISREG(st.st_mode)) {
        char again[64];
        // The calling thread's own descriptor: /proc/self names the main
        // thread's table, which a thread need not share.
        std::snprintf(again, sizeof again, "/proc/thread-self/fd/%d", pinned);
        fd = open_retrying(again, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    ::close(pinned);
    return fd;
#else
    (void)path;
    return -1;
#endif
}

void tell(FileProblem* problem, FileProblem what) {
    if (problem != nullptr) {
        *problem = what;
    }
}

FileProblem problem_of_type(mode_t mode) {
    if (S_ISDIR(mode)) return PROBLEM_DIRECTORY;
    if (S_ISFIFO(mode)) return PROBLEM_FIFO;
    if (S_ISSOCK(mode)) return PROBLEM_SOCKET;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PROBLEM_DEVICE;
    return PROBLEM_CANNOT_OPEN;
}

FileProblem problem_of_open(const char* path, int error) {
    const FileProblem problem = platform_problem_of_errno(error);
    if (problem != PROBLEM_CANNOT_OPEN) {
        return problem;
    }
    // A socket, or a device without its driver: say which.
    struct stat st {};
    return ::stat(path, &st) == 0 ? problem_of_type(st.st_mode) : PROBLEM_CANNOT_OPEN;
}

}  // namespace

FileProblem platform_problem_of_errno(int error) {
    switch (error) {
        case ENOENT: return PROBLEM_NO_SUCH_FILE;
        case EACCES:
        case EPERM: return PROBLEM_PERMISSION_DENIED;
        case ENOTDIR: return PROBLEM_NOT_A_DIRECTORY;
        case ENAMETOOLONG: return PROBLEM_NAME_TOO_LONG;
        case ELOOP: return PROBLEM_LINK_LOOP;
        default: return PROBLEM_CANNOT_OPEN;
    }
}

namespace {

FileStamp stamp_of(const struct stat& st) {
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    return FileStamp{static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

// One fstat tells the file's type (again: it may have been swapped since
// its name was looked up), its size and its times.
int finish_open(int fd, PlatformFile* file, FileStamp* stamp, FileProblem* problem) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        tell(problem, problem_of_type(st.st_mode));
        ::close(fd);
        return ERR_OPEN_FAILED;
    }
    *file = PlatformFile{fd};
    *stamp = stamp_of(st);
    return STATUS_OK;
}

enum RegularOpen { OPENED_REGULAR, WOULD_BLOCK, FAILED, NO_SUCH_OPEN };

// Linux (7.2 on) opens a name only if it is a regular file, in the one
// call, through openat2's OPENAT2_REGULAR, which fails with EFTYPE
// otherwise (an errno that names no problem of its own, so that the
// failure's problem is the file's type, as for any open that fails so).
// Both values are the same on the architectures named.
#if defined(__linux__) && defined(SYS_openat2) &&                                                                \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv) || \
     defined(__loongarch__))
struct OpenHow {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t OPEN_ONLY_REGULAR = std::uint64_t{1} << 32;

RegularOpen open_if_regular(const char* path, int* fd) {
    OpenHow how{static_cast<std::uint64_t>(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) | OPEN_ONLY_REGULAR, 0, 0};
    long got = -1;
    do {
        got = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) {
        *fd = static_cast<int>(got);
        return OPENED_REGULAR;
    }
    switch (errno) {
        case EWOULDBLOCK: return WOULD_BLOCK;
        // An older kernel, or a sandbox that does not pass the call on.
        case EINVAL:
        case ENOSYS:
        case E2BIG:
        case EPERM: return NO_SUCH_OPEN;
        default: return FAILED;
    }
}
#else
RegularOpen open_if_regular(const char*, int*) { return NO_SUCH_OPEN; }
#endif

}  // namespace

int platform_open_file(const char* path, PlatformFile* file, FileStamp* stamp, FileProblem* problem) {
    // A FIFO or a device is never opened: opening one is not harmless (a
    // FIFO's waiting writer is let go and then finds no reader, a tape
    // rewinds, a terminal may become ours).
    int fd = -1;
    const RegularOpen regular = open_if_regular(path, &fd);
    if (regular == OPENED_REGULAR) {
        return finish_open(fd, file, stamp, problem);
    }
    if (regular == FAILED) {
        tell(problem, problem_of_open(path, errno));
        return ERR_OPEN_FAILED;
    }
    if (regular != WOULD_BLOCK) {
        // No such open here: the type is learned first, at the cost of a
        // second look-up of the name.
        struct stat named {};
        if (::stat(path, &named) != 0) {
            tell(problem, platform_problem_of_errno(errno));
            return ERR_OPEN_FAILED;
        }
        if (!S_ISREG(named.st_mode)) {
            tell(problem, problem_of_type(named.st_mode));
            return ERR_OPEN_FAILED;
        }
        // O_NONBLOCK so that a FIFO put in its place meanwhile opens at
        // once; the flag has no effect on reading a regular file.
        fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno != EWOULDBLOCK) {
            tell(problem, problem_of_open(path, errno));
            return ERR_OPEN_FAILED;
        }
    }
    if (fd < 0) {
        fd = open_past_lease(path);
        if (fd < 0) {
            tell(problem, problem_of_open(path, errno));
            return ERR_OPEN_FAILED;
        }
    }
    return finish_open(fd, file, stamp, problem);
}

namespace {

// Reads the file's first bytes, up to `room`: fewer at its end.
int read_start(int fd, std::uint8_t* first, std::uint64_t room, std::uint64_t* got) {
    std::uint64_t done = 0;
    while (done < room) {
        const ssize_t n = ::pread(fd, first + done, static_cast<std::size_t>(room - done), static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ERR_READ_FAILED;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    *got = done;
    return STATUS_OK;
}

}  // namespace

int platform_open_reading_first(const char* path, PlatformFile* file, FileStamp* stamp, std::uint8_t* first,
                                std::uint64_t room, std::uint64_t* got, bool* read_before_stamp,
                                FileProblem* problem) {
    int fd = -1;
    if (open_if_regular(path, &fd) == OPENED_REGULAR) {
        // A regular file, so reading it is harmless: read first, stamp after.
        if (read_start(fd, first, room, got) != STATUS_OK) {
            tell(problem, PROBLEM_READ_ERROR);
            ::close(fd);
            return ERR_READ_FAILED;
        }
        *read_before_stamp = true;
        return finish_open(fd, file, stamp, problem);
    }
    const int status = platform_open_file(path, file, stamp, problem);
    if (status != STATUS_OK) {
        return status;
    }
    if (read_start(fd_of(*file), first, room, got) != STATUS_OK) {
        tell(problem, PROBLEM_READ_ERROR);
        platform_close_file(*file);
        return ERR_READ_FAILED;
    }
    *read_before_stamp = false;
    return STATUS_OK;
}

bool platform_stamp_settled(const FileStamp& stamp) {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return false;
    const std::uint64_t now_ns =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    const std::uint64_t margin = STAMP_SETTLED_SECONDS * 1000000000u;
    return now_ns > margin && stamp.written < now_ns - margin && stamp.changed < now_ns - margin;
}

void platform_wait_for_writes(PlatformFile file) {
#if defined(__linux__) && defined(SEEK_DATA)
    // ext4, Btrfs and tmpfs look for data under the lock that a write
    // holds; the reads use their own offsets, so the seek moves nothing.
    (void)::lseek(fd_of(file), 0, SEEK_DATA);
#else
    (void)file;
#endif
}

void platform_expect_scattered_reads(PlatformFile file) {
    (void)::posix_fadvise(static_cast<int>(file.handle), 0, 0, POSIX_FADV_RANDOM);
}

int platform_file_stamp(PlatformFile file, FileStamp* stamp) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
        return ERR_READ_FAILED;
    }
    *stamp = stamp_of(st);
    return STATUS_OK;
}

int platform_read_at(PlatformFile file, std::uint8_t* dst, std::uint64_t length, std::uint64_t offset,
                     FileProblem* problem) {
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t left = length - done;
        const std::size_t request = static_cast<std::size_t>(left < MAX_READ_REQUEST ? left : MAX_READ_REQUEST);
        const ssize_t got = ::pread(fd_of(file), dst + done, request, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            tell(problem, got == 0 ? PROBLEM_SHRANK : PROBLEM_READ_ERROR);
            return ERR_READ_FAILED;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return STATUS_OK;
}

void platform_close_file(PlatformFile file) { ::close(fd_of(file)); }

int platform_allocate_block(std::uint64_t size, std::uint8_t** block) {
    // malloc reuses the memory of the file before, where a fresh mapping per
    // file would cost two system calls and page faults every time.
    void* p = std::malloc(static_cast<std::size_t>(size));
    if (p == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    *block = static_cast<std::uint8_t*>(p);
    return STATUS_OK;
}

void platform_release_block(std::uint8_t* block, std::uint64_t) { std::free(block); }

namespace {

std::uint64_t page_size() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

// A fresh mapping with a page of anonymous memory put over its first page
// costs more than twice what the mapping alone does: a second region, its
// own page fault, and a larger unmapping. A caller that loads one file
// after another can keep a reserve instead: a span of address space with no
// access, whose first page is anonymous memory that stays. A file is mapped
// into the span after that page, from its second page on, and the first
// page is filled from the file; giving the file back puts the reservation
// over its pages again.
constexpr std::uint64_t RESERVE_SPAN = sizeof(void*) >= 8 ? std::uint64_t{256} << 20 : std::uint64_t{16} << 20;

// Takes the reserve for a file of `size` bytes, making it the first time;
// false when the file does not fit it, or it cannot be had (no address space
// for it, under a limit, say).
bool take_reserve(MappingReserve* reserve, std::uint64_t size, std::uint64_t page) {
    if (reserve == nullptr || reserve->held || reserve->unavailable || size <= page || size > RESERVE_SPAN) {
        return false;
    }
    if (reserve->base == nullptr) {
        void* span = ::mmap(nullptr, static_cast<std::size_t>(RESERVE_SPAN), PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (span != MAP_FAILED && ::mprotect(span, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE) != 0) {
            ::munmap(span, static_cast<std::size_t>(RESERVE_SPAN));
            span = MAP_FAILED;
        }
        if (span == MAP_FAILED) {
            reserve->unavailable = true;
            return false;
        }
        reserve->base = static_cast<std::uint8_t*>(span);
    }
    reserve->held = true;
    return true;
}

// Gives the reserve back, its file's pages replaced by the reservation.
void give_back_reserve(MappingReserve* reserve, std::uint64_t size, std::uint64_t page) {
    std::uint8_t* const rest = reserve->base + page;
    const std::size_t length = static_cast<std::size_t>(size - page);
    reserve->held = false;
    if (::mmap(rest, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
        // The file must not stay mapped: let go of the whole span instead.
        ::munmap(reserve->base, static_cast<std::size_t>(RESERVE_SPAN));
        reserve->base = nullptr;
        reserve->unavailable = true;
    }
}

// Maps the file into the reserve: `size` bytes of which the first page is
// filled from the file in one read.
int map_into_reserve(PlatformFile file, std::uint64_t size, std::uint64_t page, MappingReserve* reserve,
                     ByteView first, std::uint8_t** mapping, std::uint64_t* private_end, bool* from_first) {
    std::uint8_t* const base = reserve->base;
    void* p = ::mmap(base + page, static_cast<std::size_t>(size - page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_NORESERVE | MAP_FIXED, fd_of(file), static_cast<off_t>(page));
    if (p == MAP_FAILED) {
        // A failed MAP_FIXED may have taken the reservation's pages away.
        give_back_reserve(reserve, size, page);
        return ERR_OUT_OF_MEMORY;
    }
    *from_first = first.size >= page;
    const int status = *from_first ? STATUS_OK : platform_read_at(file, base, page, 0);
    if (status != STATUS_OK) {
        give_back_reserve(reserve, size, page);
        return status;
    }
    if (*from_first) {
        std::memcpy(base, first.data, static_cast<std::size_t>(page));
    }
    *mapping = base;
    *private_end = page;
    return STATUS_OK;
}

}  // namespace

int platform_map_file(PlatformFile file, std::uint64_t size, std::uint64_t head, MappingReserve* reserve,
                      ByteView first, std::uint8_t** mapping, std::uint64_t* private_end, bool* in_reserve,
                      bool* from_first) {
    const std::uint64_t page = page_size();
    *in_reserve = false;
    *from_first = false;
    if (head <= page && take_reserve(reserve, size, page)) {
        const int status = map_into_reserve(file, size, page, reserve, first, mapping, private_end, from_first);
        *in_reserve = status == STATUS_OK;
        return status;
    }
    // A writable private mapping is charged in full against memory unless it
    // is told not to be: without MAP_NORESERVE an image larger than memory
    // could not be mapped at all. Only the header pages are ever written.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE,
                     fd_of(file), 0);
    if (p == MAP_FAILED) {
        return ERR_OUT_OF_MEMORY;
    }
    std::uint8_t* const bytes = static_cast<std::uint8_t*>(p);
    const int status = platform_make_private(file, bytes, size, 0, head, private_end);
    if (status != STATUS_OK) {
        ::munmap(p, static_cast<std::size_t>(size));
        return status;
    }
    *mapping = bytes;
    return STATUS_OK;
}

void platform_unmap_file(std::uint8_t* mapping, std::uint64_t size, MappingReserve* reserve) {
    if (reserve != nullptr && reserve->held && mapping == reserve->base) {
        give_back_reserve(reserve, size, page_size());
        return;
    }
    ::munmap(mapping, static_cast<std::size_t>(size));
}

void platform_free_reserve(MappingReserve* reserve) {
    if (reserve->base != nullptr) ::munmap(reserve->base, static_cast<std::size_t>(RESERVE_SPAN));
    *reserve = MappingReserve{};
}

int platform_make_private(PlatformFile file, std::uint8_t* mapping, std::uint64_t size, std::uint64_t offset,
                          std::uint64_t length, std::uint64_t* private_end) {
    PageSpan pages{};
    if (!page_span(offset, length, size, page_size(), &pages)) {
        return ERR_READ_FAILED;
    }
    // Even copied-on-write pages of a file mapping are taken away when the
    // file is cut short. Pages of anonymous memory in their place, filled
    // from the file, stay.
    void* p = ::mmap(mapping + pages.first, static_cast<std::size_t>(pages.end_page - pages.first),
                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        return ERR_READ_FAILED;
    }
    // Within the file's size the pages hold its bytes; the rest of the last
    // page stays zero, as in the mapping. A short read means the file
    // shrank since it was mapped.
    const int status = platform_read_at(file, mapping + pages.first, pages.end - pages.first, pages.first);
    if (status == STATUS_OK) {
        *private_end = pages.end;
    }
    return status;
}

}  // namespace velmo
