// Prints the header report of one file with Velmo's libraries.
#include <velmo/image/read/image.h>
#include <velmo/report/report.h>

#ifdef _WIN32
// After Velmo's headers; platform_headers_first.cpp has the other order.
#include <windows.h>
int machine_through_the_platform_headers(const char* path);
#endif

using namespace velmo;

int main(int argc, char** argv) {
    ImageBuffer image{nullptr, 0, IMAGE_BLOCK};
    if (argc != 2 || load_image(argv[1], &image) != STATUS_OK) {
        return 1;
    }
    const int status = dump_headers(image_bytes(image), DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER);
    release_image(&image);
#ifdef _WIN32
    // The platform's records and Velmo's live side by side.
    ::IMAGE_FILE_HEADER platform_record{};
    static_assert(sizeof platform_record == FILE_HEADER_SIZE);
    if (machine_through_the_platform_headers(argv[1]) != IMAGE_FILE_MACHINE_AMD64) {
        return 1;
    }
#endif
    return status == STATUS_OK ? 0 : 1;
}
