// Fuzz target: the bytes are a command line, words separated by NUL bytes.
// Each input runs the driver from a fresh scanner state, in a scratch
// directory that holds an x86 and an x64 image. Path separators in the
// words are replaced so that the driver only ever opens names inside that
// directory; everything it prints goes to /dev/null.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/options.h"
#include "testkit/capture.h"
#include "testkit/image_builder.h"

#ifdef _WIN32
#include <direct.h>
#define chdir _chdir
#else
#include <unistd.h>
#endif

using namespace velmo;

namespace {
constexpr std::size_t MAX_WORDS = 64;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = scratch_dir();
    write_file(dir + "/x86.exe", build_image(x86_test_image()));
    write_file(dir + "/x64.exe", build_image(x64_test_image()));
    if (chdir(dir.c_str()) != 0) {
        return 0;
    }
    discard_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"velmo"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < MAX_WORDS; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(c == '/' || c == '\\' ? '_' : c);
        }
    }
    if (words.size() < MAX_WORDS && (!word.empty() || size == 0)) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    option_index = 0;  // a fresh scan for every input
    const int status = run_driver(static_cast<int>(words.size()), argv.data());
    if (status != 0 && status != -1) {
        std::abort();
    }
    std::clearerr(stdout);
    return 0;
}
