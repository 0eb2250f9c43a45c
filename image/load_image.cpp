#include <cstdint>
#include <cstring>

#include "image/file_platform.h"
#include "image/image.h"
#include "image/pe_format.h"
#include "image/reread.h"

namespace velmo {

namespace {

// Files smaller than this are read: one read costs less than setting up
// and tearing down a mapping. Larger ones are mapped, so that only the
// pages that are touched are read.
constexpr std::uint64_t MAP_THRESHOLD = 64 * 1024;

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
// page comes with the mapping, in one read; e_lfanew is then taken from that
// private copy, once, and only the pages beyond it that the NT headers reach
// are read in a second step.
int map_with_private_headers(PlatformFile file, const FileStamp& opened, MappingReserve* reserve,
                             std::uint8_t** mapping, bool* in_reserve) {
    const std::uint64_t size = opened.size;
    std::uint8_t* bytes = nullptr;
    std::uint64_t private_end = 0;
    int status = platform_map_file(file, size, size < DOS_HEADER_SIZE ? size : DOS_HEADER_SIZE, reserve, &bytes,
                                   &private_end, in_reserve);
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

// The first bytes of a file that cannot be mapped: the DOS header's page,
// and as much more as its e_lfanew says header reads reach.
int read_header_prefix(PlatformFile file, const FileStamp& opened, std::uint8_t** bytes, std::uint64_t* length) {
    const std::uint64_t size = opened.size;
    std::uint8_t head[4096];
    const std::uint64_t head_size = size < sizeof head ? size : sizeof head;
    int status = platform_read_at(file, head, head_size, 0);
    if (status != STATUS_OK) {
        return status;
    }
    std::uint64_t need = head_size;
    std::uint64_t e_lfanew = 0;
    if (read_e_lfanew(ByteView{head, static_cast<std::size_t>(head_size)}, &e_lfanew)) {
        const std::uint64_t end = header_reads_end(e_lfanew, size);
        need = end > need ? end : need;
    }
    if (need > PREFIX_LIMIT) {
        return ERR_OUT_OF_MEMORY;
    }
    std::uint8_t* block = nullptr;
    status = platform_allocate_block(need, &block);
    if (status != STATUS_OK) {
        return status;
    }
    std::memcpy(block, head, static_cast<std::size_t>(head_size));
    if (need > head_size) {
        status = platform_read_at(file, block + head_size, need - head_size, head_size);
    }
    if (status != STATUS_OK) {
        platform_release_block(block, need);
        return status;
    }
    *bytes = block;
    *length = need;
    return STATUS_OK;
}

// Reads a small file whole into a block of its own.
int read_whole(PlatformFile file, std::uint64_t size, std::uint8_t** bytes) {
    std::uint8_t* block = nullptr;
    int status = platform_allocate_block(size, &block);
    if (status != STATUS_OK) {
        return status;
    }
    status = platform_read_at(file, block, size, 0);
    if (status != STATUS_OK) {
        platform_release_block(block, size);
        return status;
    }
    *bytes = block;
    return STATUS_OK;
}

// A large file: mapped, with its header pages captured; or, where it cannot
// be mapped (not enough address space, or more than it can hold), the
// prefix that the headers occupy.
int load_large(PlatformFile file, const FileStamp& opened, MappingReserve* reserve, ImageBuffer* image) {
    const std::uint64_t size = opened.size;
    std::uint8_t* mapping = nullptr;
    bool in_reserve = false;
    int status = size <= SIZE_MAX ? map_with_private_headers(file, opened, reserve, &mapping, &in_reserve)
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
    status = read_header_prefix(file, opened, &bytes, &length);
    if (status == STATUS_OK) {
        *image = ImageBuffer{bytes, static_cast<std::size_t>(length), IMAGE_PREFIX};
    }
    return status;
}

// Loads the file once, as it is now, and confirms the headers' bytes.
int load_once(PlatformFile file, const FileStamp& opened, bool settled, MappingReserve* reserve, ImageBuffer* image,
              bool* changed) {
    ImageBuffer loaded{nullptr, 0, IMAGE_BLOCK};
    int status = STATUS_OK;
    if (opened.size == 0) {
        // No block of zero bytes is given: an empty file ends here.
        return ERR_OUT_OF_MEMORY;
    }
    if (opened.size < MAP_THRESHOLD) {
        std::uint8_t* bytes = nullptr;
        status = read_whole(file, opened.size, &bytes);
        loaded = ImageBuffer{bytes, static_cast<std::size_t>(opened.size), IMAGE_BLOCK};
    } else {
        status = load_large(file, opened, reserve, &loaded);
    }
    if (status != STATUS_OK) {
        return status;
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
    int status = platform_open_file(path, &file, &opened);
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
        bool changed = false;
        status = load_once(file, opened, settled, reserve, image, &changed);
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
