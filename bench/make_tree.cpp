// Writes N PE images for the benchmark, with the test image builder, as
// sparse files whose sizes follow the spread of real binaries (64 KiB to
// 100 MB, most of them small: log-uniform), 100 to a folder:
//
//   velmo_make_tree DIR N [SEED]
//
// The headers vary as real ones do: x86 and x64, e_lfanew from 0x40 to
// 0x200, 3 to 12 sections. Only the headers take space on the disk.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "testkit/image_builder.h"

using namespace velmo;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s DIR N [SEED]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const long n = std::atol(argv[2]);
    std::mt19937_64 random(argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1);
    std::uniform_real_distribution<double> log_size(std::log(64.0 * 1024), std::log(100.0 * 1024 * 1024));
    for (long i = 0; i < n; ++i) {
        TestImage t = random() % 2 ? x64_test_image() : x86_test_image();
        t.e_lfanew = 0x40 + static_cast<std::uint32_t>(random() % 8) * 0x40;
        const unsigned sections = 3 + static_cast<unsigned>(random() % 10);
        t.file_header.NumberOfSections = static_cast<std::uint16_t>(sections);
        t.file_header.TimeDateStamp = static_cast<std::uint32_t>(random());
        for (unsigned s = 1; s < sections; ++s) {
            IMAGE_SECTION_HEADER h = text_section();
            h.Name = 0x617461642E + (std::uint64_t{s} << 40);
            h.VirtualAddress = 0x1000 * (s + 1);
            h.PointerToRawData = 0x400 + 0x200 * s;
            h.Characteristics = 0xC0000040;
            t.sections.push_back(h);
        }
        // Names put together by appends: g++ 12 at -O3 warns of overlapping
        // copies (wrongly) in a string made with operator+.
        std::string dir_name(1, 'd');
        dir_name.append(std::to_string(i / 100));
        const std::filesystem::path dir = root / dir_name;
        std::filesystem::create_directories(dir);
        std::string file_name("image");
        file_name.append(std::to_string(i)).append(t.pe32_plus ? ".dll" : ".exe");
        const std::filesystem::path file = dir / file_name;
        if (!write_file(file.string(), build_image(t))) {
            std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            return 1;
        }
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(std::exp(log_size(random))));
    }
    return 0;
}
