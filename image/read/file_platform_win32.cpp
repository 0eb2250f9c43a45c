// File and memory services on Windows.

#include <cstdint>
#include <cwchar>
#include <string>

#include <windows.h>

#include "file_platform.h"
#include "../format/status.h"

namespace velmo {

namespace {

HANDLE handle_of(PlatformFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// ReadFile takes a 32-bit count; stay well below it so that files of 4 GiB
// and more are read in several requests.
constexpr std::uint64_t MAX_READ_REQUEST = 0x40000000;

HANDLE open_for_reading(const wchar_t* path) {
    // Other readers may share the file, writers may not, so it cannot change
    // under us. Directories fail here (they need backup semantics).
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

HANDLE open_path(const char* path) {
    std::wstring wide;
    if (!platform_wide_path(path, &wide)) {
        return INVALID_HANDLE_VALUE;
    }
    return open_for_reading(wide.c_str());
}

void tell(FileProblem* problem, FileProblem what) {
    if (problem != nullptr) {
        *problem = what;
    }
}

FileProblem problem_of_open(const char* path, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return PROBLEM_NO_SUCH_FILE;
        case ERROR_FILENAME_EXCED_RANGE: return PROBLEM_NAME_TOO_LONG;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return PROBLEM_IN_USE;
        case ERROR_ACCESS_DENIED: {
            // Directories cannot be opened as files, and say so this way.
            const DWORD attributes = GetFileAttributesA(path);
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? PROBLEM_DIRECTORY
                       : PROBLEM_PERMISSION_DENIED;
        }
        default: return PROBLEM_CANNOT_OPEN;
    }
}

}  // namespace

bool platform_wide_path(const char* path, std::wstring* out) {
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (wide_length <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), wide_length) != wide_length) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(wide_length - 1));
    const DWORD full_length = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (full_length < MAX_PATH || starts_with(wide.c_str(), L"\\\\?\\") || starts_with(wide.c_str(), L"\\\\.\\")) {
        *out = std::move(wide);
        return true;
    }
    std::wstring full(full_length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), full_length, full.data(), nullptr);
    if (written == 0 || written >= full_length) {
        return false;
    }
    full.resize(written);
    // \\server\share\x becomes \\?\UNC\server\share\x, C:\x becomes \\?\C:\x.
    *out = starts_with(full.c_str(), L"\\\\") ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
    return true;
}

namespace {

// The whole 64-bit size (files of 4 GiB and more are read whole) and the
// time of the last write: two questions about the file alone
// (GetFileInformationByHandle would ask about its volume too).
bool stamp_of(HANDLE h, FileStamp* stamp) {
    LARGE_INTEGER size{};
    FILETIME written{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || !GetFileTime(h, nullptr, nullptr, &written)) {
        return false;
    }
    const std::uint64_t time = std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime;
    *stamp = FileStamp{static_cast<std::uint64_t>(size.QuadPart), time, time};
    return true;
}

}  // namespace

int platform_open_file(const char* path, PlatformFile* file, FileStamp* stamp, FileProblem* problem) {
    const HANDLE h = open_path(path);
    if (h == INVALID_HANDLE_VALUE) {
        tell(problem, problem_of_open(path, GetLastError()));
        return ERR_OPEN_FAILED;
    }
    // Devices, consoles and pipes are not image files.
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        tell(problem, type == FILE_TYPE_PIPE ? PROBLEM_FIFO : PROBLEM_DEVICE);
        CloseHandle(h);
        return ERR_OPEN_FAILED;
    }
    FileStamp s{};
    if (!stamp_of(h, &s)) {
        tell(problem, PROBLEM_SIZE_UNKNOWN);
        CloseHandle(h);
        return ERR_READ_FAILED;
    }
    *file = PlatformFile{reinterpret_cast<std::intptr_t>(h)};
    *stamp = s;
    return STATUS_OK;
}

// The time of the last write that a handle reports may lag behind the
// writes of another handle still open: a stamp never counts as settled.
bool platform_stamp_settled(const FileStamp&) { return false; }

int platform_open_reading_first(const char* path, PlatformFile* file, FileStamp* stamp, std::uint8_t* first,
                                std::uint64_t room, std::uint64_t* got, bool* read_before_stamp,
                                FileProblem* problem) {
    const int status = platform_open_file(path, file, stamp, problem);
    if (status != STATUS_OK) {
        return status;
    }
    const std::uint64_t length = stamp->size < room ? stamp->size : room;
    if (length != 0 && platform_read_at(*file, first, length, 0, problem) != STATUS_OK) {
        platform_close_file(*file);
        return ERR_READ_FAILED;
    }
    *got = length;
    *read_before_stamp = false;
    return STATUS_OK;
}

void platform_wait_for_writes(PlatformFile) {}

// The hint is given when a file is opened (FILE_FLAG_RANDOM_ACCESS), and the
// window's first read wants the read-ahead that the flag would take away.
void platform_expect_scattered_reads(PlatformFile) {}

int platform_file_stamp(PlatformFile file, FileStamp* stamp) {
    return stamp_of(handle_of(file), stamp) ? STATUS_OK : ERR_READ_FAILED;
}

int platform_read_at(PlatformFile file, std::uint8_t* dst, std::uint64_t length, std::uint64_t offset,
                     FileProblem* problem) {
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t left = length - done;
        const DWORD request = static_cast<DWORD>(left < MAX_READ_REQUEST ? left : MAX_READ_REQUEST);
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_of(file), dst + done, request, &got, &where)) {
            // Reading at or past the end fails with ERROR_HANDLE_EOF.
            tell(problem, GetLastError() == ERROR_HANDLE_EOF ? PROBLEM_SHRANK : PROBLEM_READ_ERROR);
            return ERR_READ_FAILED;
        }
        if (got == 0) {
            tell(problem, PROBLEM_SHRANK);
            return ERR_READ_FAILED;
        }
        done += got;
    }
    return STATUS_OK;
}

void platform_close_file(PlatformFile file) { CloseHandle(handle_of(file)); }

int platform_allocate_block(std::uint64_t size, std::uint8_t** block) {
    void* p = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (p == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    *block = static_cast<std::uint8_t*>(p);
    return STATUS_OK;
}

void platform_release_block(std::uint8_t* block, std::uint64_t) { VirtualFree(block, 0, MEM_RELEASE); }

namespace {

std::uint64_t page_size() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

}  // namespace

int platform_map_file(PlatformFile file, std::uint64_t size, std::uint64_t head, MappingReserve*, ByteView,
                      std::uint8_t** mapping, std::uint64_t* private_end, bool* in_reserve, bool* from_first) {
    *in_reserve = false;
    *from_first = false;
    const HANDLE section = CreateFileMappingA(handle_of(file), nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
    if (section == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // The view keeps the section, and with it the file, alive on its own.
    void* view = MapViewOfFile(section, FILE_MAP_COPY, 0, 0, static_cast<SIZE_T>(size));
    CloseHandle(section);
    if (view == nullptr) {
        return ERR_OUT_OF_MEMORY;
    }
    // Windows refuses to shrink a file while a view of it is mapped, but a
    // writer that shares the file may change it: the header pages are made
    // the view's own.
    std::uint8_t* const bytes = static_cast<std::uint8_t*>(view);
    *private_end = 0;
    if (head != 0) {
        const int status = platform_make_private(file, bytes, size, 0, head, private_end);
        if (status != STATUS_OK) {
            UnmapViewOfFile(view);
            return status;
        }
    }
    *mapping = bytes;
    return STATUS_OK;
}

void platform_unmap_file(std::uint8_t* mapping, std::uint64_t, MappingReserve*) { UnmapViewOfFile(mapping); }

// Windows maps a view where it finds room, with no cost worth a reserve.
void platform_free_reserve(MappingReserve* reserve) { *reserve = MappingReserve{}; }

// Fills the pages of the copy-on-write view from the file, in one read:
// written, they become the view's own copies, which a writer that shares
// the file can no longer change (pages that are only read show the file as
// it is now).
int platform_make_private(PlatformFile file, std::uint8_t* mapping, std::uint64_t size, std::uint64_t offset,
                          std::uint64_t length, std::uint64_t* private_end) {
    PageSpan pages{};
    if (!page_span(offset, length, size, page_size(), &pages)) {
        return ERR_READ_FAILED;
    }
    const int status = platform_read_at(file, mapping + pages.first, pages.end - pages.first, pages.first);
    if (status == STATUS_OK) {
        *private_end = pages.end;
    }
    return status;
}

}  // namespace velmo
