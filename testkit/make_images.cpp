// Writes the project's sample images, x86.exe and x64.exe, into SAMPLES_DIR
// and, when FIXTURES_DIR is given, the extra images that the end-to-end tests
// use into it:
//
//   velmo_make_images SAMPLES_DIR [FIXTURES_DIR]
//
// The samples shipped in samples/ are regenerated with
// `velmo_make_images samples` from the source tree.

#include <cstdio>
#include <string>

#include "image/pe_format.h"
#include "testkit/image_builder.h"

using namespace velmo;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLES_DIR [FIXTURES_DIR]\n", argv[0]);
        return 2;
    }
    TestImage arm64 = x64_test_image();
    arm64.file_header.Machine = 0xAA64;
    TestImage cut_in_optional_header = x64_test_image();
    cut_in_optional_header.total_size = cut_in_optional_header.e_lfanew + NT_OPTIONAL_HEADER + 30;
    TestImage cut_in_file_header = x86_test_image();
    cut_in_file_header.total_size = cut_in_file_header.e_lfanew + NT_OPTIONAL_HEADER - 1;
    struct Output {
        const char* name;
        TestImage image;
        bool sample;
    };
    const Output outputs[] = {
        {"x86.exe", x86_test_image(), true},
        {"x64.exe", x64_test_image(), true},
        {"arm64.exe", arm64, false},
        {"cut-in-optional-header.exe", cut_in_optional_header, false},
        {"cut-in-file-header.exe", cut_in_file_header, false},
    };
    for (const Output& o : outputs) {
        if (!o.sample && argc < 3) {
            continue;
        }
        const std::string path = std::string(o.sample ? argv[1] : argv[2]) + "/" + o.name;
        if (!write_file(path, build_image(o.image))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
