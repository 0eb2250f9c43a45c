#pragma once

// The few file and memory services that image loading needs from the system.
// One implementation per platform; each call maps its failure onto a status
// code so that the loading logic itself is shared.

#include <cstdint>
#ifdef _WIN32
#include <string>
#endif

#include "file_stamp.h"
#include "image.h"
#include "../format/status.h"

namespace velmo {

struct PlatformFile {
    std::intptr_t handle;
};

// Opens an existing regular file for reading, letting others read it too,
// and learns its size and stamp (`stamp->size`). Anything else (missing, directory, FIFO, device, no
// permission): ERR_OPEN_FAILED; a size that cannot be learned (Windows
// only: on POSIX the size comes with the type check): ERR_READ_FAILED. On
// failure nothing stays open. Never blocks on a FIFO or a device; a regular
// file that another process holds a lease on is waited for. On failure the
// reason goes to `problem` when it is not null.
int platform_open_file(const char* path, PlatformFile* file, FileStamp* stamp, FileProblem* problem = nullptr);

// As platform_open_file, and reads the file's first bytes into `first`: as
// many as `room`, fewer when the file is shorter (`*got`). Where the open
// itself makes sure that the file is a regular one (Linux 7.2 on), they are
// read before the stamp is taken (`*read_before_stamp`), so that a stamp
// that is settled (platform_stamp_settled) tells that no write was under way
// while they were read; elsewhere after it.
int platform_open_reading_first(const char* path, PlatformFile* file, FileStamp* stamp, std::uint8_t* first,
                                std::uint64_t room, std::uint64_t* got, bool* read_before_stamp,
                                FileProblem* problem = nullptr);

// The stamp of an open file now. ERR_READ_FAILED when it cannot be learned.
int platform_file_stamp(PlatformFile file, FileStamp* stamp);

// True when the stamp's times lie so far in the past (STAMP_SETTLED_SECONDS)
// that any write to the file from now on gives it other times, however
// coarsely the file system keeps them; false where that cannot be told.
inline constexpr std::uint64_t STAMP_SETTLED_SECONDS = 10;
bool platform_stamp_settled(const FileStamp& stamp);

// Returns once a write to the file that is under way has copied all its
// bytes in, so that the reads made after it see no write begun before the
// stamp that the caller took before it. (Linux copies a write into the
// file a page at a time, and a read during it finds part old bytes and part
// new; a seek for data waits for the file's lock, which a write holds while
// it copies.) Where there is no such wait, it returns at once.
void platform_wait_for_writes(PlatformFile file);

// Tells the system that the reads of the file from now on jump about, so
// that it brings in from disk the pages read and not the pages that follow
// them (a hint: nothing changes in what the reads give).
void platform_expect_scattered_reads(PlatformFile file);

// Reads exactly `length` bytes at `offset` of the file into `dst`, in as
// many requests as the system needs. ERR_READ_FAILED on an error or when the
// file ends first (`problem`, when not null, tells which).
int platform_read_at(PlatformFile file, std::uint8_t* dst, std::uint64_t length, std::uint64_t offset,
                     FileProblem* problem = nullptr);

void platform_close_file(PlatformFile file);

// The sizes below are never 0 and always fit in size_t; load_image sees to
// that once for all of them.

// One read-write block of exactly `size` bytes. ERR_OUT_OF_MEMORY when it
// cannot be had.
int platform_allocate_block(std::uint64_t size, std::uint8_t** block);

void platform_release_block(std::uint8_t* block, std::uint64_t size);

// A private copy-on-write mapping, read-write, of the whole file of `size`
// bytes: the kernel reads only the pages that are touched, and the mapping
// costs address space, not memory. Its first `head` bytes are already pages
// of their own, as platform_make_private makes them, filled from the file
// in one read; `private_end` receives where those pages end. With a
// `reserve` (may be null) that is free and where the platform keeps one,
// the file is mapped into it and `in_reserve` is set; there the first page
// is filled from `first`, the file's first bytes read already, when they
// fill it (`*from_first` is then set) rather than read again. Fails with
// ERR_OUT_OF_MEMORY where the file cannot be mapped, and with
// ERR_READ_FAILED when the file no longer holds those bytes; then nothing
// stays mapped. The mapping outlives the file's handle.
int platform_map_file(PlatformFile file, std::uint64_t size, std::uint64_t head, MappingReserve* reserve,
                      ByteView first, std::uint8_t** mapping, std::uint64_t* private_end, bool* in_reserve,
                      bool* from_first);

// Gives back a mapping from platform_map_file, with the reserve it was made
// with (null if none).
void platform_unmap_file(std::uint8_t* mapping, std::uint64_t size, MappingReserve* reserve);

// Gives a reserve's address space back; it is then as new.
void platform_free_reserve(MappingReserve* reserve);

#ifndef _WIN32
// The problem that an errno value names, for the other POSIX layers too.
FileProblem platform_problem_of_errno(int error);
#endif

#ifdef _WIN32
// `path`, the command line's 8-bit string in the active code page (UTF-8
// through the program's manifest), in the form the wide-character calls
// take. A path whose full form reaches MAX_PATH is given in its extended
// form (\\?\C:\... or \\?\UNC\server\...), which has no such limit; as
// that form is taken literally, it is made from the normalised full path,
// with '/' and '..' already resolved.
bool platform_wide_path(const char* path, std::wstring* wide);
#endif

// The whole pages of a file of `size` bytes that hold its bytes [offset,
// offset + length): from `first` to `end_page`, of which the file holds
// those up to `end` (a page boundary, or `size`). False when the file does
// not hold those bytes.
struct PageSpan {
    std::uint64_t first;
    std::uint64_t end_page;
    std::uint64_t end;
};

inline bool page_span(std::uint64_t offset, std::uint64_t length, std::uint64_t size, std::uint64_t page,
                      PageSpan* span) {
    if (length == 0 || offset >= size || length > size - offset) {
        return false;
    }
    const std::uint64_t end_page = (offset + length + page - 1) / page * page;
    *span = PageSpan{offset - offset % page, end_page, end_page < size ? end_page : size};
    return true;
}

// Gives the bytes [offset, offset + length) of a mapping of `size` bytes of
// `file` pages of their own, filled from the file in one read, so that they
// stay whatever happens to the file later. Whole pages are made private:
// `private_end` receives where the private memory ends (a page boundary, or
// `size`). Pages that are already private must not be named again: their
// bytes would be read afresh. ERR_READ_FAILED when the file no longer holds
// them. The file must still be open.
int platform_make_private(PlatformFile file, std::uint8_t* mapping, std::uint64_t size, std::uint64_t offset,
                          std::uint64_t length, std::uint64_t* private_end);

}  // namespace velmo
