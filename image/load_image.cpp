#include <cstdint>

#include "image/file_platform.h"
#include "image/image.h"
#include "image/pe_format.h"

namespace {

// Files smaller than this are read: one read costs less than setting up
// and tearing down a mapping. Larger ones are mapped, so that only the
// pages that are touched are read.
constexpr std::uint64_t MAP_THRESHOLD = 64 * 1024;

// Makes the pages that header reads can touch private: the DOS header and
// the NT headers at e_lfanew, as far as the file holds them.
int make_header_pages_private(PlatformFile file, std::uint8_t* mapping, std::uint64_t size) {
    const std::uint64_t dos = size < DOS_HEADER_SIZE ? size : DOS_HEADER_SIZE;
    int status = platform_make_private(file, mapping, size, 0, dos);
    std::uint64_t e_lfanew = 0;
    if (status != STATUS_OK || !read_le(ByteView{mapping, static_cast<std::size_t>(size)}, DOS_E_LFANEW, 4, &e_lfanew) ||
        e_lfanew >= size) {
        return status;
    }
    const std::uint64_t left = size - e_lfanew;
    return platform_make_private(file, mapping, size, e_lfanew,
                                 left < NT_HEADERS_READ_EXTENT ? left : NT_HEADERS_READ_EXTENT);
}

// Maps the file; false when it cannot be mapped (and then nothing is held).
bool map_image(PlatformFile file, std::uint64_t size, std::uint8_t** mapping) {
    if (size < MAP_THRESHOLD || platform_map_file(file, size, mapping) != STATUS_OK) {
        return false;
    }
    if (make_header_pages_private(file, *mapping, size) != STATUS_OK) {
        platform_unmap_file(*mapping, size);
        return false;
    }
    return true;
}

}  // namespace

int load_image(const char* path, ImageBuffer* image) {
    if (path == nullptr || image == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    PlatformFile file{};
    std::uint64_t size = 0;
    int status = platform_open_file(path, &file, &size);
    if (status != STATUS_OK) {
        return status;
    }
    std::uint8_t* bytes = nullptr;
    ImageStorage storage = IMAGE_MAPPING;
    if (size == 0 || size > SIZE_MAX) {
        // No block of zero bytes is given (an empty file ends here), nor one
        // larger than the address space.
        status = ERR_OUT_OF_MEMORY;
    } else if (!map_image(file, size, &bytes)) {
        // Reading the whole file also covers one that shrank while it was
        // being mapped: the read then comes up short and fails.
        storage = IMAGE_BLOCK;
        status = platform_allocate_block(size, &bytes);
        if (status == STATUS_OK) {
            status = platform_read_file(file, bytes, size);
            if (status != STATUS_OK) {
                platform_release_block(bytes, size);
            }
        }
    }
    platform_close_file(file);
    if (status == STATUS_OK) {
        // The buffer has exactly `size` bytes, so `size` fits in size_t.
        *image = ImageBuffer{bytes, static_cast<std::size_t>(size), storage};
    }
    return status;
}

void release_image(ImageBuffer* image) {
    if (image == nullptr || image->bytes == nullptr) {
        return;
    }
    if (image->storage == IMAGE_MAPPING) {
        platform_unmap_file(image->bytes, image->size);
    } else {
        platform_release_block(image->bytes, image->size);
    }
    *image = ImageBuffer{nullptr, 0, IMAGE_BLOCK};
}
