// File and memory services on Windows.

#include <cstdint>

#include <windows.h>

#include "image/file_platform.h"
#include "image/status.h"

namespace {

HANDLE handle_of(PlatformFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// ReadFile takes a 32-bit count; stay well below it so that files of 4 GiB
// and more are read in several requests.
constexpr std::uint64_t MAX_READ_REQUEST = 0x40000000;

}  // namespace

int platform_open_file(const char* path, PlatformFile* file, std::uint64_t* size) {
    // Other readers may share the file, writers may not, so it cannot change
    // under us. Directories fail here (they need backup semantics).
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ERR_OPEN_FAILED;
    }
    // Devices, consoles and pipes are not image files.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return ERR_OPEN_FAILED;
    }
    // The whole 64-bit size, so that files of 4 GiB and more are read whole.
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(h, &s) || s.QuadPart < 0) {
        CloseHandle(h);
        return ERR_READ_FAILED;
    }
    *file = PlatformFile{reinterpret_cast<std::intptr_t>(h)};
    *size = static_cast<std::uint64_t>(s.QuadPart);
    return STATUS_OK;
}

int platform_read_file(PlatformFile file, std::uint8_t* block, std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t left = size - done;
        const DWORD request = static_cast<DWORD>(left < MAX_READ_REQUEST ? left : MAX_READ_REQUEST);
        DWORD got = 0;
        if (!ReadFile(handle_of(file), block + done, request, &got, nullptr) || got == 0) {
            return ERR_READ_FAILED;  // an error, or the file ended early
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

int platform_map_file(PlatformFile file, std::uint64_t size, std::uint8_t** mapping) {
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
    *mapping = static_cast<std::uint8_t*>(view);
    return STATUS_OK;
}

void platform_unmap_file(std::uint8_t* mapping, std::uint64_t) { UnmapViewOfFile(mapping); }

int platform_make_private(PlatformFile, std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {
    // Windows refuses to shrink a file while a view of it is mapped, so the
    // mapped pages cannot go away.
    return STATUS_OK;
}
