// The scan's system services on Windows: the directory walk and writing.

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <io.h>

#include <windows.h>

#include "image/read/file_platform.h"
#include "scan/run/scan_platform.h"

namespace velmo {

namespace {

// Answers the walk's questions about paths and directories, runs the pool's threads, and handles
// stop signals, streams and path joining through the Win32 API and the C and C++ run times. Paths
// come in as UTF-8 and are widened before each Win32 call, while names found in a directory go
// back to UTF-8 for the caller. Win32 errors are reduced to the shared FileProblem values, with a
// general cannot-open for those without a closer match. The WorkerThreads state holds a heap
// vector of threads, which belongs to the caller from a successful start until the join frees it.
FileProblem problem_of_error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return PROBLEM_NO_SUCH_FILE;
        case ERROR_ACCESS_DENIED: return PROBLEM_PERMISSION_DENIED;
        case ERROR_DIRECTORY: return PROBLEM_NOT_A_DIRECTORY;
        case ERROR_FILENAME_EXCED_RANGE: return PROBLEM_NAME_TOO_LONG;
        case ERROR_CANT_RESOLVE_FILENAME: return PROBLEM_LINK_LOOP;
        default: return PROBLEM_CANNOT_OPEN;
    }
}

std::string utf8_of(const wchar_t* wide) {
    // Given -1 as the input length, the call counts the terminating null too: "a.exe" gives 6, and
    // the resize below cuts the text back to 5.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

}  // namespace

EntryInfo platform_entry_info(const std::string& path, bool follow_links) {
    std::wstring wide;
    if (!platform_wide_path(path.c_str(), &wide)) {
        return EntryInfo{ENTRY_NONE, PROBLEM_NO_SUCH_FILE, 0, 0};
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return EntryInfo{ENTRY_NONE, problem_of_error(GetLastError()), 0, 0};
    }
    const DWORD a = data.dwFileAttributes;
    // Tested before the directory bit, because a junction or directory link carries both bits and
    // would otherwise be walked as a plain directory.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow_links) {
        return EntryInfo{ENTRY_LINK, PROBLEM_NONE, 0, 0};
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return EntryInfo{ENTRY_FILE, PROBLEM_NONE, 0, 0};
    }
    // The volume and the file index name a directory, as device and inode do.
    EntryInfo info{ENTRY_DIRECTORY, PROBLEM_NONE, 0, 0};
    // Access 0 is enough to query the identity, and FILE_FLAG_BACKUP_SEMANTICS is required to open
    // a directory at all. Without FILE_FLAG_OPEN_REPARSE_POINT the handle is the link's target, so
    // a followed link gets the identity of the directory it leads to. If the open fails, the entry
    // is still a directory, with both numbers 0.
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION id{};
        if (GetFileInformationByHandle(h, &id)) {
            info.device = id.dwVolumeSerialNumber;
            // The index comes in two 32-bit halves; widening the high one before the shift keeps
            // its bits: high 1 and low 2 give 4294967298.
            info.inode = (std::uint64_t{id.nFileIndexHigh} << 32) | id.nFileIndexLow;
        }
        CloseHandle(h);
    }
    return info;
}

int platform_list_directory(const std::string& path, std::vector<DirectoryEntry>* entries, FileProblem* problem) {
    std::wstring pattern;
    if (!platform_wide_path((path + "\\*").c_str(), &pattern)) {
        *problem = PROBLEM_NO_SUCH_FILE;
        return ERR_OPEN_FAILED;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        *problem = problem_of_error(GetLastError());
        return ERR_OPEN_FAILED;
    }
    // Cleared only once the listing has opened, so a failed open leaves the caller's entries as
    // they were.
    entries->clear();
    do {
        std::string name = utf8_of(found.cFileName);
        if (name != "." && name != "..") {
            const DWORD a = found.dwFileAttributes;
            const bool regular = (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
            entries->push_back(DirectoryEntry{std::move(name), regular});
        }
    } while (FindNextFileW(h, &found));
    // Read before FindClose, which may change the thread's last error. ERROR_NO_MORE_FILES is the
    // normal end; with another error the entries gathered so far stay in the vector, but the
    // status says the read failed.
    const DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) {
        *problem = PROBLEM_READ_ERROR;
        return ERR_READ_FAILED;
    }
    return STATUS_OK;
}

bool platform_start_workers(unsigned count, void (*run)(void*), void* argument, WorkerThreads* threads) {
    // Through the C++ run time's own threads: its threads library keeps
    // state for each thread it knows, and a thread that CreateThread made
    // without it once left that state locked at the process's exit, which
    // then waited for ever.
    std::vector<std::thread>* started = nullptr;
    try {
        started = new std::vector<std::thread>;
        // Reserving first means the vector never has to grow while threads are already running.
        started->reserve(count);
        // If a thread cannot be created, the exception ends the loop and those already started
        // remain in the vector, so a request for 8 may run with 5 and still succeed.
        for (unsigned k = 0; k < count; ++k) started->emplace_back(run, argument);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (started == nullptr || started->empty()) {
        // Reached only with a null or empty vector: destroying a std::thread that is still
        // joinable would end the program.
        delete started;
        return false;
    }
    threads->state = started;
    return true;
}

void platform_join_workers(WorkerThreads* threads) {
    auto* started = static_cast<std::vector<std::thread>*>(threads->state);
    if (started == nullptr) return;
    // Every thread must be joined before the vector is deleted. Clearing the state afterwards
    // makes a second call do nothing.
    for (std::thread& t : *started) t.join();
    delete started;
    threads->state = nullptr;
}

std::size_t platform_longest_path() {
    // 32,767 UTF-16 units in the extended form, each at most three bytes of
    // UTF-8.
    return std::size_t{32767} * 3;
}

unsigned platform_usable_processors() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown.
    return cores == 0 ? 1 : cores;
}

void platform_on_stop_signals(void (*handler)(int)) {
    // The C run time calls it on Ctrl+C (SIGINT) and on SIGTERM.
    for (const int signal : {SIGINT, SIGTERM}) {
        // std::signal returns the previous handler, so a signal that was being ignored is found
        // only after the replacement and is then set back to ignored.
        if (std::signal(signal, handler) == SIG_IGN) (void)std::signal(signal, SIG_IGN);
    }
}

bool platform_is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool platform_is_disk_file(std::FILE* stream) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK;
}

std::size_t platform_terminal_columns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(console, &info)) return 0;
    // Both edges of the window are inclusive: Left 0 and Right 79 make 80 columns.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool platform_write_texts(std::FILE* out, const TextPiece* texts, std::size_t count) {
    // The C run time's large writes go straight to the file.
    return write_texts_through(out, texts, count);
}

std::string platform_join(const std::string& dir, const std::string& name) {
    // '/' as on every other system, so that a walk gives the same paths
    // there; '\' where the directory was written with it.
    const std::size_t last = dir.find_last_of("/\\");
    // The last separator in the directory decides: "C:\a" gives "C:\a\x", "C:\a/b" gives
    // "C:\a/b/x", and "src", which has none, gives "src/x".
    const char separator = last != std::string::npos && dir[last] == '\\' ? '\\' : '/';
    // After a bare drive such as "C:" nothing is inserted, since "C:x" is relative to that drive's
    // current directory while "C:/x" would name its root.
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\' || dir.back() == ':')) return dir + name;
    return dir + separator + name;
}

bool platform_current_directory(std::string* path) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return false;
    // The generic form parts the path with '/', as the header promises.
    const std::u8string text = here.generic_u8string();
    path->assign(text.begin(), text.end());
    return true;
}

}  // namespace velmo
