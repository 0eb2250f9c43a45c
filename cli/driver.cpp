#include "cli/driver.h"

#include <cstdio>

#include "cli/options.h"
#include "image/read/image.h"
#include "report/report.h"
#include "version/version.h"

namespace velmo {

void print_usage(const char* program_path) {
    std::printf("\nVelmo - Version %d.%02d\n", VERSION_MAJOR, VERSION_MINOR);
    std::printf("====================\n");
    std::printf("Velmo is a utility to display PE information.\n\n");
    std::printf("Usage:\n");
    std::printf("\t -h\tdisplay this help\n");
    std::printf("\t -f\t%s <PE file path>\n\n", program_path);
}

namespace {

// A report that could not be written (a full disk, a closed stream) must not
// end as a success: the caller would never learn that the text is lost.
int finish(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return -1;
    }
    return status;
}

}  // namespace

int run_driver(int argc, char* argv[]) {
    if (argc == 1) {
        print_usage(argv[0]);
        return finish(0);
    }
    // Large files are mapped one after another into one kept span of address
    // space, which costs less than a new mapping for each.
    MappingReserve reserve;
    for (;;) {
        const int c = next_option(argc, argv);
        if (c == -1) {
            free_mapping_reserve(&reserve);
            return finish(0);
        }
        if (c == 'f') {
            // Failures to load or report are silent by design: the file just
            // produces no output and the run goes on.
            ImageBuffer image{nullptr, 0, IMAGE_BLOCK};
            load_image(option_argument, &image, &reserve);
            dump_headers(image_bytes(image), DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER);
            release_image(&image, &reserve);
        } else if (c == 'h') {
            print_usage(argv[0]);
        } else {
            std::printf("ERROR - unknown argument \"%s\"\n", argv[option_index - 1]);
            free_mapping_reserve(&reserve);
            return finish(-1);
        }
    }
}

}  // namespace velmo
