// File and memory services on POSIX systems.

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/file_platform.h"
#include "image/status.h"

namespace {

int fd_of(PlatformFile file) { return static_cast<int>(file.handle); }

// Linux moves at most this much per read(); asking for more only gets a
// short count.
constexpr std::uint64_t MAX_READ_REQUEST = 0x40000000;

// Reads exactly `size` bytes at `offset` into `dst`, in as many requests as
// it takes. ERR_READ_FAILED on an error or when the file ends first.
int read_exactly(int fd, std::uint8_t* dst, std::uint64_t size, std::uint64_t offset) {
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t left = size - done;
        const std::size_t request = static_cast<std::size_t>(left < MAX_READ_REQUEST ? left : MAX_READ_REQUEST);
        const ssize_t got = ::pread(fd, dst + done, request, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return ERR_READ_FAILED;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return STATUS_OK;
}

}  // namespace

int platform_open_file(const char* path, PlatformFile* file, std::uint64_t* size) {
    // O_NONBLOCK so that opening a FIFO without a writer returns at once; the
    // flag has no effect on reading a regular file, which is all we accept.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return ERR_OPEN_FAILED;
    }
    // One fstat tells the file's type and its size.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ERR_OPEN_FAILED;
    }
    *file = PlatformFile{fd};
    *size = static_cast<std::uint64_t>(st.st_size);
    return STATUS_OK;
}

int platform_read_file(PlatformFile file, std::uint8_t* block, std::uint64_t size) {
    return read_exactly(fd_of(file), block, size, 0);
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

int platform_map_file(PlatformFile file, std::uint64_t size, std::uint8_t** mapping) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd_of(file), 0);
    if (p == MAP_FAILED) {
        return ERR_OUT_OF_MEMORY;
    }
    *mapping = static_cast<std::uint8_t*>(p);
    return STATUS_OK;
}

void platform_unmap_file(std::uint8_t* mapping, std::uint64_t size) {
    ::munmap(mapping, static_cast<std::size_t>(size));
}

int platform_make_private(PlatformFile file, std::uint8_t* mapping, std::uint64_t size, std::uint64_t offset,
                          std::uint64_t length) {
    if (length == 0) {
        return STATUS_OK;
    }
    // Even copied-on-write pages of a file mapping are taken away when the
    // file is cut short. Pages of anonymous memory in their place, filled
    // from the file, stay.
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
    const std::uint64_t first = offset - offset % page_size;
    const std::uint64_t end_page = (offset + length + page_size - 1) / page_size * page_size;
    const std::uint64_t span = end_page - first;
    void* p = ::mmap(mapping + first, static_cast<std::size_t>(span), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) {
        return ERR_READ_FAILED;
    }
    // Within the file's size the pages hold its bytes; the rest of the last
    // page stays zero, as in the mapping.
    // A short read means the file shrank since it was mapped.
    const std::uint64_t wanted = (end_page < size ? end_page : size) - first;
    return read_exactly(fd_of(file), mapping + first, wanted, first);
}
