#include <cstdint>
#include <cstring>

#include "file_platform.h"
#include "image.h"
#include "../format/windows_names.h"
#include "reread.h"

namespace velmo {

namespace {

// Files smaller than this are read: one read costs less than setting up
// and tearing down a mapping. Larger ones are mapped, so that only the
// pages that are touched are read.
constexpr std::uint64_t MAP_THRESHOLD = 64 * 1024;

// The first read of a file: the DOS header's page, which holds the headers
// of most images.
constexpr std::uint64_t FIRST_READ = 4096;

// A file too large to map is not read whole: only its first bytes, as far
// as the header reads reach, and never more than this.
constexpr std::uint64_t PREFIX_LIMIT = 16 * 1024 * 1024;

// The e_lfanew of the bytes at the start of a file, when they hold it.
bool read_e_lfanew(ByteView start, std::uint64_t* e_lfanew) {
    return read_whole_field(start, DOS_HEADER_FIELDS[DOS_e_lfanew], LAYOUT_PE32, e_lfanew);
}

// Where header reads end for a file of `size` bytes whose e_lfanew is
// `e_lfanew`: the end of the NT headers' fixed fields, within the file.
std::uint64_t header_reads_end(std::uint64_t e_lfanew, std::uint64_t size) {
    if (e_lfanew >= size || size - e_lfanew < NT_HEADERS_READ_EXTENT) {
        return size;
    }
    return e_lfanew + NT_HEADERS_READ_EXTENT;
}

// Header bytes that lie this near the file's start are read again in one read.
constexpr std::uint64_t CONFIRM_AT_ONCE = 4096;

// Whether the bytes that the report is decoded from, the DOS header and the
// NT headers' fixed fields at its e_lfanew (of which `bytes` holds the
// program's own copy), are one version of the file: ERR_READ_FAILED, with
// `changed` set, when the file was written while they were read. Even one
// read can find half of a write. A stamp that was settled at the opening
// tells alone; otherwise the bytes are read again and compared (their reads
// began once a write under way had finished), and the stamp taken again.
int confirm_headers(PlatformFile file, const FileStamp& opened, bool settled, const std::uint8_t* bytes,
                    bool* changed) {
    const std::uint64_t size = opened.size;
    ReadBytes reads[2] = {};
    int count = 0;
    if (!settled) {
        const std::uint64_t dos_end = size < DOS_HEADER_SIZE ? size : DOS_HEADER_SIZE;
        std::uint64_t e_lfanew = 0;
        std::uint64_t nt_end = 0;
        if (read_e_lfanew(ByteView{bytes, static_cast<std::size_t>(dos_end)}, &e_lfanew) && e_lfanew < size) {
            nt_end = header_reads_end(e_lfanew, size);
        }
        if (nt_end != 0 && nt_end <= CONFIRM_AT_ONCE) {
            reads[count++] = ReadBytes{ByteView{bytes, static_cast<std::size_t>(nt_end)}, 0};
        } else {
            reads[count++] = ReadBytes{ByteView{bytes, static_cast<std::size_t>(dos_end)}, 0};
            if (nt_end != 0) {
                reads[count++] = ReadBytes{
                    ByteView{bytes + e_lfanew, static_cast<std::size_t>(nt_end - e_lfanew)}, e_lfanew};
            }
        }
    }
    std::uint8_t scratch[CONFIRM_AT_ONCE];
    FileProblem problem = PROBLEM_NONE;
    const int status = confirm_unchanged(file, opened, reads, count, scratch, sizeof scratch, &problem);
    *changed = status != STATUS_OK && problem == PROBLEM_CHANGED;
    return status;
}

// Maps a large file with every byte that header reads can touch made
// private, so that a writer changing the file meanwhile can neither take the
// bytes away (SIGBUS) nor change them between two reads. The DOS header's
// page comes with the mapping, from the file's `first` bytes or in one read
// (`*from_first` tells which); e_lfanew is then taken from that private
// copy, once, and only the pages beyond it that the NT headers reach are
// read in a second step.
int map_with_private_headers(PlatformFile file, const FileStamp& opened, MappingReserve* reserve, ByteView first,
                             std::uint8_t** mapping, bool* in_reserve, bool* from_first) {
    const std::uint64_t size = opened.size;
    std::uint8_t* bytes = nullptr;
    std::uint64_t private_end = 0;
    int status = platform_map_file(file, size, size < DOS_HEADER_SIZE ? size : DOS_HEADER_SIZE, reserve, first, &bytes,
                                   &private_end, in_reserve, from_first);
    if (status != STATUS_OK) {
        return status;
    }
    std::uint64_t e_lfanew = 0;
    if (read_e_lfanew(ByteView{bytes, static_cast<std::size_t>(private_end)}, &e_lfanew)) {
        const std::uint64_t end = header_reads_end(e_lfanew, size);
        const std::uint64_t start = e_lfanew > private_end ? e_lfanew : private_end;
        if (start < end) {
            status = platform_make_private(file, bytes, size, start, end - start, &private_end);
        }
    }
    if (status != STATUS_OK) {
        // The file shrank under us: what it holds now is another file.
        platform_unmap_file(bytes, size, reserve);
        return status;
    }
    *mapping = bytes;
    return STATUS_OK;
}

// Reads the file's first `size` bytes (a small file's all of them) into a
// block of its own, its `first` bytes copied.
int read_whole(PlatformFile file, std::uint64_t size, ByteView first, std::uint8_t** bytes) {
    std::uint8_t* block = nullptr;
    int status = platform_allocate_block(size, &block);
    if (status != STATUS_OK) {
        return status;
    }
    std::memcpy(block, first.data, first.size);
    if (size > first.size) {
        status = platform_read_at(file, block + first.size, size - first.size, first.size);
    }
    if (status != STATUS_OK) {
        platform_release_block(block, size);
        return status;
    }
    *bytes = block;
    return STATUS_OK;
}

// The first bytes of a file that cannot be mapped: its `first` bytes, and
// as much more as their e_lfanew says header reads reach.
int read_header_prefix(PlatformFile file, const FileStamp& opened, ByteView first, std::uint8_t** bytes,
                       std::uint64_t* length) {
    const std::uint64_t size = opened.size;
    std::uint64_t need = first.size;
    std::uint64_t e_lfanew = 0;
    if (read_e_lfanew(first, &e_lfanew)) {
        const std::uint64_t end = header_reads_end(e_lfanew, size);
        need = end > need ? end : need;
    }
    if (need > PREFIX_LIMIT) {
        return ERR_OUT_OF_MEMORY;
    }
    const int status = read_whole(file, need, first, bytes);
    if (status == STATUS_OK) *length = need;
    return status;
}

// A large file: mapped, with its header pages captured; or, where it cannot
// be mapped (not enough address space, or more than it can hold), the
// prefix that the headers occupy. `*from_first` tells whether the buffer
// starts with the file's `first` bytes rather than with bytes read again.
int load_large(PlatformFile file, const FileStamp& opened, MappingReserve* reserve, ByteView first,
               ImageBuffer* image, bool* from_first) {
    const std::uint64_t size = opened.size;
    std::uint8_t* mapping = nullptr;
    bool in_reserve = false;
    int status = size <= SIZE_MAX
                     ? map_with_private_headers(file, opened, reserve, first, &mapping, &in_reserve, from_first)
                     : ERR_OUT_OF_MEMORY;
    if (status == STATUS_OK) {
        *image = ImageBuffer{mapping, static_cast<std::size_t>(size), in_reserve ? IMAGE_MAPPING_IN_RESERVE : IMAGE_MAPPING};
        return STATUS_OK;
    }
    if (status != ERR_OUT_OF_MEMORY) {
        return status;
    }
    std::uint8_t* bytes = nullptr;
    std::uint64_t length = 0;
    status = read_header_prefix(file, opened, first, &bytes, &length);
    if (status == STATUS_OK) {
        *image = ImageBuffer{bytes, static_cast<std::size_t>(length), IMAGE_PREFIX};
        *from_first = true;
    }
    return status;
}

// Whether all the bytes that the report is decoded from lie in the file's
// `first` bytes.
bool headers_within(ByteView first, std::uint64_t size) {
    std::uint64_t e_lfanew = 0;
    return !read_e_lfanew(first, &e_lfanew) || e_lfanew >= size || header_reads_end(e_lfanew, size) <= first.size;
}

// Loads the file once, as it is now, from its `first` bytes on, and
// confirms the headers' bytes. When the first bytes were read before a
// stamp that is settled (`first_settled`) and hold all the headers, that
// stamp has confirmed them already.
int load_once(PlatformFile file, const FileStamp& opened, bool settled, ByteView first, bool first_settled,
              MappingReserve* reserve, ImageBuffer* image, bool* changed) {
    ImageBuffer loaded{nullptr, 0, IMAGE_BLOCK};
    int status = STATUS_OK;
    if (opened.size == 0) {
        // No block of zero bytes is given: an empty file ends here.
        return ERR_OUT_OF_MEMORY;
    }
    if (first.size != (opened.size < FIRST_READ ? opened.size : FIRST_READ)) {
        // It grew or shrank between its first read and its stamp.
        *changed = true;
        return ERR_READ_FAILED;
    }
    bool from_first = true;
    if (opened.size < MAP_THRESHOLD) {
        std::uint8_t* bytes = nullptr;
        status = read_whole(file, opened.size, first, &bytes);
        loaded = ImageBuffer{bytes, static_cast<std::size_t>(opened.size), IMAGE_BLOCK};
    } else {
        status = load_large(file, opened, reserve, first, &loaded, &from_first);
    }
    if (status != STATUS_OK) {
        return status;
    }
    if (first_settled && from_first && headers_within(first, opened.size)) {
        *image = loaded;
        return STATUS_OK;
    }
    status = confirm_headers(file, opened, settled, loaded.bytes, changed);
    if (status != STATUS_OK) {
        release_image(&loaded, reserve);
        return status;
    }
    *image = loaded;
    return STATUS_OK;
}

}  // namespace

int load_image(const char* path, ImageBuffer* image, MappingReserve* reserve) {
    if (path == nullptr || image == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    PlatformFile file{};
    FileStamp opened{};
    std::uint8_t first[FIRST_READ];
    std::uint64_t got = 0;
    bool read_before_stamp = false;
    int status = platform_open_reading_first(path, &file, &opened, first, sizeof first, &got, &read_before_stamp);
    if (status != STATUS_OK) {
        return status;
    }
    // A file that another process rewrites while it is read is read again
    // from its start, a few times at most.
    for (int read = 1;; ++read) {
        // A file written lately may be written now: its reads wait for the
        // write under way, and the writes begun since change its stamp.
        const bool settled = platform_stamp_settled(opened);
        if (!settled) {
            platform_wait_for_writes(file);
        }
        if (read > 1) {
            got = opened.size < FIRST_READ ? opened.size : FIRST_READ;
            read_before_stamp = false;
            status = platform_read_at(file, first, got, 0);
            if (status != STATUS_OK) {
                break;
            }
        }
        bool changed = false;
        status = load_once(file, opened, settled, ByteView{first, static_cast<std::size_t>(got)},
                           settled && read_before_stamp, reserve, image, &changed);
        if (!changed || read == CHANGED_FILE_READS || platform_file_stamp(file, &opened) != STATUS_OK) {
            break;
        }
    }
    platform_close_file(file);
    return status;
}

void release_image(ImageBuffer* image, MappingReserve* reserve) {
    if (image == nullptr || image->bytes == nullptr) {
        return;
    }
    if (image->storage == IMAGE_MAPPING) {
        platform_unmap_file(image->bytes, image->size, nullptr);
    } else if (image->storage == IMAGE_MAPPING_IN_RESERVE) {
        platform_unmap_file(image->bytes, image->size, reserve);
    } else {
        platform_release_block(image->bytes, image->size);
    }
    *image = ImageBuffer{nullptr, 0, IMAGE_BLOCK};
}

void free_mapping_reserve(MappingReserve* reserve) {
    if (reserve != nullptr && !reserve->held) {
        platform_free_reserve(reserve);
    }
}

}  // namespace velmo
