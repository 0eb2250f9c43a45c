#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include "cli/driver.h"

int main(int argc, char* argv[]) {
    // When nobody reads the reports line by line, write them in large pieces.
    // (The C library would keep its own small buffer size if given none.)
    static char output_buffer[1 << 16];
    if (!isatty(1)) {
        std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    }
    return velmo::run_driver(argc, argv);
}
