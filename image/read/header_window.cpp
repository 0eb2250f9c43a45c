#include "header_window.h"

#include <cstring>
#include <new>

#include "file_platform.h"
#include "../format/windows_names.h"
#include "../decode/header_records.h"
#include "reread.h"

namespace velmo {

namespace {

// Most images have all their headers in the first page; reading it costs
// no more than reading less.
constexpr std::uint64_t FIRST_READ = 4096;

// The e_lfanew of a file that holds a whole DOS header.
bool e_lfanew_of(ByteView start, std::uint64_t* e_lfanew) {
    return start.size >= DOS_HEADER_SIZE &&
           read_whole_field(start, DOS_HEADER_FIELDS[DOS_e_lfanew], LAYOUT_PE32, e_lfanew);
}

// Where a window's bytes come from: an open file, or a file held in memory.
struct Source {
    PlatformFile file;
    ByteView memory;  // used when its data is not null
    int* reads;       // counts the reads of the file
};

int read_source(const Source& source, std::uint8_t* dst, std::uint64_t length, std::uint64_t offset,
                FileProblem* problem) {
    if (source.memory.data == nullptr) {
        ++*source.reads;
        return platform_read_at(source.file, dst, length, offset, problem);
    }
    if (offset > source.memory.size || length > source.memory.size - offset) {
        *problem = PROBLEM_SHRANK;
        return ERR_READ_FAILED;
    }
    std::memcpy(dst, source.memory.data + offset, static_cast<std::size_t>(length));
    return STATUS_OK;
}

// Appends the file's bytes [from, to) to the first `*filled` bytes of
// `bytes`, whose last is the one before `from`.
int append(const Source& file, std::vector<std::uint8_t>* bytes, std::size_t* filled, std::uint64_t from,
           std::uint64_t to, FileProblem* problem) {
    if (to <= from) {
        return STATUS_OK;
    }
    const std::size_t at = *filled;
    const std::size_t end = at + static_cast<std::size_t>(to - from);
    if (bytes->size() < end) {
        try {
            bytes->resize(end);
        } catch (const std::bad_alloc&) {
            *problem = PROBLEM_OUT_OF_MEMORY;
            return ERR_OUT_OF_MEMORY;
        }
    }
    const int status = read_source(file, bytes->data() + at, to - from, from, problem);
    if (status == STATUS_OK) {
        *filled = end;
    }
    return status;
}

// Makes the window hold the file's bytes [e_lfanew, end).
int cover(const Source& file, HeaderWindow* w, std::uint64_t e_lfanew, std::uint64_t end, FileProblem* problem) {
    if (e_lfanew < w->head_size) {
        return append(file, &w->head, &w->head_size, w->head_size, end, problem);
    }
    w->nt_offset = e_lfanew;
    return append(file, &w->nt, &w->nt_size, e_lfanew + w->nt_size, end, problem);
}

int read_window(const Source& file, HeaderWindow* w, FileProblem* problem) {
    const std::uint64_t size = w->file_size;
    // The first read may have been made with the opening already.
    int status = append(file, &w->head, &w->head_size, w->head_size, size < FIRST_READ ? size : FIRST_READ, problem);
    std::uint64_t e_lfanew = 0;
    if (status != STATUS_OK || !e_lfanew_of(ByteView{w->head.data(), w->head_size}, &e_lfanew) ||
        e_lfanew >= size) {
        return status;
    }
    // First as far as the largest optional header with all its directories
    // reaches; then, once the file header says where the section table is,
    // to its end.
    const std::uint64_t left = size - e_lfanew;
    const std::uint64_t fixed = nt_headers_extent(0, 0);
    status = cover(file, w, e_lfanew, e_lfanew + (left < fixed ? left : fixed), problem);
    if (status != STATUS_OK) {
        return status;
    }
    const FileBytes bytes = window_bytes(*w);
    std::uint64_t size_of_optional_header = 0;
    std::uint64_t number_of_sections = 0;
    const ByteView file_header = view_from(bytes.nt, NT_FILE_HEADER);
    if (!read_whole_field(file_header, FILE_HEADER_FIELDS[FH_SizeOfOptionalHeader], LAYOUT_PE32,
                          &size_of_optional_header) ||
        !read_whole_field(file_header, FILE_HEADER_FIELDS[FH_NumberOfSections], LAYOUT_PE32, &number_of_sections)) {
        return STATUS_OK;  // the file header is cut short: nothing more to read
    }
    const std::uint64_t all = nt_headers_extent(static_cast<std::uint16_t>(size_of_optional_header),
                                                static_cast<std::uint16_t>(number_of_sections));
    return cover(file, w, e_lfanew, e_lfanew + (left < all ? left : all), problem);
}

}  // namespace

std::uint64_t nt_headers_extent(std::uint16_t size_of_optional_header, std::uint16_t number_of_sections) {
    const std::uint64_t directories =
        NT_OPTIONAL_HEADER + OPTIONAL_HEADER_SIZE[LAYOUT_PE32_PLUS] + MAX_DATA_DIRECTORIES * DATA_DIRECTORY_SIZE;
    const std::uint64_t sections =
        NT_OPTIONAL_HEADER + std::uint64_t{size_of_optional_header} + std::uint64_t{number_of_sections} * SECTION_HEADER_SIZE;
    return directories > sections ? directories : sections;
}

void ready_header_window(HeaderWindow* window) {
    try {
        window->head.reserve(FIRST_READ);
    } catch (const std::bad_alloc&) {
        // The first read will say so, if it still cannot have the room.
    }
}

int read_more(HeaderWindow* window, std::uint64_t offset, std::uint64_t length, std::uint8_t* bytes,
              FileProblem* problem) {
    FileProblem ignored = PROBLEM_NONE;
    if (window->file == -1 && window->memory.data == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    // Bytes that the first read holds already cost no read, and no check.
    if (offset <= window->head_size && length <= window->head_size - offset) {
        if (length != 0) {
            std::memcpy(bytes, window->head.data() + offset, static_cast<std::size_t>(length));
        }
        return STATUS_OK;
    }
    // Past the headers the reads jump from part to part: read-ahead after
    // each would bring in pages that nothing reads.
    if (window->more_reads == 0 && window->memory.data == nullptr) {
        platform_expect_scattered_reads(PlatformFile{window->file});
    }
    return read_source(Source{PlatformFile{window->file}, window->memory, &window->more_reads}, bytes, length, offset,
                       problem != nullptr ? problem : &ignored);
}

int confirm_header_window(HeaderWindow* window, FileProblem* problem) {
    if (window->file == -1) {
        return STATUS_OK;
    }
    if (window->first_settled && window->reads == 1 && window->more_reads == 0) {
        return STATUS_OK;
    }
    if (window->settled) {
        return confirm_unchanged(PlatformFile{window->file}, window->opened, nullptr, 0, nullptr, 0, problem);
    }
    const std::size_t most = window->head_size > window->nt_size ? window->head_size : window->nt_size;
    if (window->again.size() < most) {
        try {
            window->again.resize(most);
        } catch (const std::bad_alloc&) {
            *problem = PROBLEM_OUT_OF_MEMORY;
            return ERR_OUT_OF_MEMORY;
        }
    }
    const ReadBytes reads[] = {{ByteView{window->head.data(), window->head_size}, 0},
                               {ByteView{window->nt.data(), window->nt_size}, window->nt_offset}};
    return confirm_unchanged(PlatformFile{window->file}, window->opened, reads, 2, window->again.data(),
                             window->again.size(), problem);
}

void close_header_window(HeaderWindow* window) {
    if (window->file != -1) {
        platform_close_file(PlatformFile{window->file});
        window->file = -1;
    }
    window->memory = ByteView{nullptr, 0};
}

namespace {

void clear_window(HeaderWindow* window) {
    window->head_size = 0;
    window->nt_size = 0;
    window->nt_offset = 0;
    window->file_size = 0;
    window->size_known = false;
    window->file = -1;
    window->memory = ByteView{nullptr, 0};
    window->reads = 0;
    window->more_reads = 0;
    window->settled = false;
    window->first_settled = false;
}

}  // namespace

int open_memory_window(ByteView file, HeaderWindow* window) {
    if (window == nullptr || (file.data == nullptr && file.size != 0)) {
        return ERR_INVALID_ARGUMENT;
    }
    clear_window(window);
    // Empty bytes still need an address for the window to tell them from "no file".
    static const std::uint8_t nothing = 0;
    const ByteView bytes{file.data != nullptr ? file.data : &nothing, file.size};
    window->file_size = file.size;
    window->size_known = true;
    FileProblem problem = PROBLEM_NONE;
    const int status = read_window(Source{PlatformFile{-1}, bytes, &window->reads}, window, &problem);
    if (status == STATUS_OK) {
        window->memory = bytes;
    }
    return status;
}

int open_header_window(const char* path, HeaderWindow* window, FileProblem* problem) {
    FileProblem ignored = PROBLEM_NONE;
    FileProblem* why = problem != nullptr ? problem : &ignored;
    if (path == nullptr || window == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    clear_window(window);
    if (window->head.size() < FIRST_READ) {
        try {
            window->head.resize(FIRST_READ);
        } catch (const std::bad_alloc&) {
            *why = PROBLEM_OUT_OF_MEMORY;
            return ERR_OUT_OF_MEMORY;
        }
    }
    // The first read is made with the opening, before the stamp where the
    // platform can: a settled stamp then confirms it.
    PlatformFile file{};
    std::uint64_t got = 0;
    bool read_before_stamp = false;
    int status = platform_open_reading_first(path, &file, &window->opened, window->head.data(), FIRST_READ, &got,
                                             &read_before_stamp, why);
    if (status != STATUS_OK) {
        return status;
    }
    window->file_size = window->opened.size;
    window->size_known = true;
    // A file written lately may be written now: its reads wait for the write
    // under way, and the writes begun since then change its stamp.
    window->settled = platform_stamp_settled(window->opened);
    if (!window->settled) {
        platform_wait_for_writes(file);
    }
    if (got == (window->file_size < FIRST_READ ? window->file_size : FIRST_READ)) {
        window->head_size = static_cast<std::size_t>(got);
        window->reads = 1;
        window->first_settled = window->settled && read_before_stamp;
    }  // else it grew or shrank since that read: the window reads it again
    status = read_window(Source{file, ByteView{nullptr, 0}, &window->reads}, window, why);
    if (status != STATUS_OK) {
        platform_close_file(file);
        return status;
    }
    window->file = file.handle;
    return STATUS_OK;
}

FileBytes window_bytes(const HeaderWindow& w) {
    FileBytes bytes{ByteView{w.head_size != 0 ? w.head.data() : nullptr, w.head_size}, ByteView{nullptr, 0}, 0,
                    w.file_size};
    std::uint64_t e_lfanew = 0;
    if (!e_lfanew_of(bytes.start, &e_lfanew) || e_lfanew >= w.file_size) {
        return bytes;
    }
    bytes.nt_offset = e_lfanew;
    if (e_lfanew < w.head_size) {
        bytes.nt = ByteView{w.head.data() + e_lfanew, w.head_size - static_cast<std::size_t>(e_lfanew)};
    } else if (w.nt_offset == e_lfanew && w.nt_size != 0) {
        bytes.nt = ByteView{w.nt.data(), w.nt_size};
    }
    return bytes;
}

FileBytes memory_bytes(ByteView file) {
    FileBytes bytes{file, ByteView{nullptr, 0}, 0, file.size};
    std::uint64_t e_lfanew = 0;
    if (file.data != nullptr && e_lfanew_of(file, &e_lfanew) && e_lfanew < file.size) {
        bytes.nt_offset = e_lfanew;
        bytes.nt = view_from(file, e_lfanew);
    }
    return bytes;
}

}  // namespace velmo
