// File and memory services on Windows.

#include <cstdint>
#include <cwchar>
#include <memory>
#include <new>

#include <windows.h>

#include "image/file_platform.h"
#include "image/status.h"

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

// Opens `path`, the command line's 8-bit string in the active code page
// (UTF-8 through the program's manifest), as the wide-character call does.
// A path whose full form reaches MAX_PATH is opened through its extended
// form (\\?\C:\... or \\?\UNC\server\...), which has no such limit; as that
// form is taken literally, it is made from the normalised full path, with
// '/' and '..' already resolved.
HANDLE open_path(const char* path) {
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (wide_length <= 0) {
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<std::size_t>(wide_length)]);
    if (!wide || MultiByteToWideChar(CP_ACP, 0, path, -1, wide.get(), wide_length) != wide_length) {
        return INVALID_HANDLE_VALUE;
    }
    const DWORD full_length = wide[0] == L'\0' ? 0 : GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
    if (full_length < MAX_PATH || starts_with(wide.get(), L"\\\\?\\") || starts_with(wide.get(), L"\\\\.\\")) {
        return open_for_reading(wide.get());
    }
    const wchar_t* const prefix = L"\\\\?\\UNC";  // "\\server\share" keeps its second '\'
    const std::size_t room = std::wcslen(prefix) + full_length + 1;
    std::unique_ptr<wchar_t[]> extended(new (std::nothrow) wchar_t[room]);
    if (!extended) {
        return INVALID_HANDLE_VALUE;
    }
    wchar_t* const full = extended.get() + 4;  // after "\\?\"
    const DWORD written = GetFullPathNameW(wide.get(), full_length, full, nullptr);
    if (written == 0 || written >= full_length) {
        return INVALID_HANDLE_VALUE;
    }
    if (starts_with(full, L"\\\\")) {
        // \\server\share\x becomes \\?\UNC\server\share\x.
        std::wmemmove(full + 3, full + 1, written);  // with its terminating null
        std::wmemcpy(extended.get(), prefix, std::wcslen(prefix));
    } else {
        std::wmemcpy(extended.get(), L"\\\\?\\", 4);
    }
    return open_for_reading(extended.get());
}

}  // namespace

int platform_open_file(const char* path, PlatformFile* file, std::uint64_t* size) {
    const HANDLE h = open_path(path);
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

int platform_read_at(PlatformFile file, std::uint8_t* dst, std::uint64_t length, std::uint64_t offset) {
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t left = length - done;
        const DWORD request = static_cast<DWORD>(left < MAX_READ_REQUEST ? left : MAX_READ_REQUEST);
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_of(file), dst + done, request, &got, &where) || got == 0) {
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

int platform_make_private(PlatformFile, std::uint8_t*, std::uint64_t size, std::uint64_t, std::uint64_t,
                          std::uint64_t* private_end) {
    // Windows refuses to shrink a file while a view of it is mapped, and no
    // writer shares it with us, so the mapped pages cannot go away or change.
    *private_end = size;
    return STATUS_OK;
}

}  // namespace velmo
