// Prints the header report of one file with Velmo's libraries.
#include <velmo/image/image.h>
#include <velmo/report/report.h>

int main(int argc, char** argv) {
    ImageBuffer image{nullptr, 0, IMAGE_BLOCK};
    if (argc != 2 || load_image(argv[1], &image) != STATUS_OK) {
        return 1;
    }
    const int status = dump_headers(&image, DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER);
    release_image(&image);
    return status == STATUS_OK ? 0 : 1;
}
