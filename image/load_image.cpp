#include "image/file_platform.h"
#include "image/image.h"

int load_image(const char* path, ImageBuffer* image) {
    if (path == nullptr || image == nullptr) {
        return ERR_INVALID_ARGUMENT;
    }
    PlatformFile file{};
    int status = platform_open_file(path, &file);
    if (status != STATUS_OK) {
        return status;
    }
    std::uint64_t size = 0;
    status = platform_file_size(file, &size);
    std::uint8_t* block = nullptr;
    if (status == STATUS_OK) {
        status = platform_allocate_block(size, &block);
    }
    if (status == STATUS_OK) {
        status = platform_read_file(file, block, size);
        if (status != STATUS_OK) {
            platform_release_block(block, size);
        }
    }
    platform_close_file(file);
    if (status == STATUS_OK) {
        // The block has exactly `size` bytes, so `size` fits in size_t.
        *image = ImageBuffer{block, static_cast<std::size_t>(size)};
    }
    return status;
}

void release_image(ImageBuffer* image) {
    if (image == nullptr || image->bytes == nullptr) {
        return;
    }
    platform_release_block(image->bytes, image->size);
    *image = ImageBuffer{nullptr, 0};
}
