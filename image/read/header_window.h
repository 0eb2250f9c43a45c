#pragma once

// The bytes of a file that its headers occupy, and no more: the first page
// (the DOS header), and the NT headers with their data directories and the
// section table, wherever e_lfanew puts them. They are read with positioned
// reads, never the whole file and never a mapping, so what a file costs
// does not grow with its size.

#include <cstdint>
#include <vector>

#include "byte_reader.h"
#include "file_stamp.h"
#include "../format/status.h"

namespace velmo {

struct HeaderWindow {
    std::uint64_t file_size;
    bool size_known = false;  // the file was opened, and file_size is its size
    // The buffers only grow, so that a scan of many files fills memory it
    // already has rather than clearing new memory for every file.
    std::vector<std::uint8_t> head;  // the file's bytes [0, head_size)
    std::size_t head_size;
    std::uint64_t nt_offset;         // where `nt` starts in the file (e_lfanew)
    std::vector<std::uint8_t> nt;    // [nt_offset, nt_offset + nt_size), when head does not hold them
    std::size_t nt_size;
    std::intptr_t file = -1;         // open_header_window's file, or -1
    ByteView memory{nullptr, 0};     // open_memory_window's bytes, when the file is held in memory
    std::vector<std::uint8_t> more;  // room for the caller's reads past the headers (read_more)
    FileStamp opened{};              // the file's stamp when it was opened
    bool settled = false;            // platform_stamp_settled(opened)
    bool first_settled = false;      // the first read made before a settled stamp was taken
    int reads = 0;                   // the window's own reads of the file
    int more_reads = 0;              // read_more's reads of the file
    std::vector<std::uint8_t> again; // room for confirm_header_window's reads
};

// A file as the decoders see it: its start, and the bytes from e_lfanew on.
// Every byte of the headers lies in these views or past the end of the
// file: a field that a view does not reach is past the end of the file,
// and reads as zero, as in the zero-filled page a loader maps; it is never
// a byte that was not read.
struct FileBytes {
    ByteView start;
    ByteView nt;             // null data when e_lfanew is unknown or past the end
    std::uint64_t nt_offset;
    std::uint64_t file_size;
};

// How far past e_lfanew the headers reach: the signature, the file header,
// the optional header with up to 16 data directories, and the section table
// that SizeOfOptionalHeader and NumberOfSections place.
std::uint64_t nt_headers_extent(std::uint16_t size_of_optional_header, std::uint16_t number_of_sections);

// Makes the room that the first reads of a file take, so that a thread's
// first file does not also wait for memory to be made.
void ready_header_window(HeaderWindow* window);

// Reads the header window of the file at `path` into `window`, whose
// buffers are reused, leaving the file open for read_more,
// confirm_header_window and close_header_window (on success only).
// Statuses as load_image's; on failure `problem` (when not null) says why,
// and `window` may hold part of the file.
int open_header_window(const char* path, HeaderWindow* window, FileProblem* problem);

// The same for a whole file held in memory (which the caller keeps until
// close_header_window): the window is read from it exactly as from a file,
// with no system call, for tests and fuzzers.
int open_memory_window(ByteView file, HeaderWindow* window);

// Reads `length` bytes at `offset` of a file that open_header_window or
// open_memory_window left open: ERR_READ_FAILED when the file does not hold
// them. Every read of the file after the window's own goes through here,
// so that confirm_header_window knows of it.
int read_more(HeaderWindow* window, std::uint64_t offset, std::uint64_t length, std::uint8_t* bytes,
              FileProblem* problem);

// Once the caller has read all it needs of an open window's file (the
// window, and its read_more): STATUS_OK when what was read is one version
// of the file, or ERR_READ_FAILED with PROBLEM_CHANGED when the file was
// written while it was read, and the caller should read it again. Even one
// read can find half of a write. When the file's times were settled when it
// was opened (platform_stamp_settled), its stamp alone tells: a write since
// would have changed it; and a window of one read made before that stamp was
// taken needs nothing more. Otherwise the window's reads began only once a
// write under way had finished (platform_wait_for_writes), and they are
// made again and compared, and the stamp taken again. A file held in
// memory is one version.
int confirm_header_window(HeaderWindow* window, FileProblem* problem);

void close_header_window(HeaderWindow* window);

FileBytes window_bytes(const HeaderWindow& window);

// A whole file held in memory, as FileBytes.
FileBytes memory_bytes(ByteView file);

}  // namespace velmo
