// The driver in this process: many files in one run must give back every
// descriptor and every buffer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/driver.h"
#include "cli/options.h"
#include "testkit/capture.h"
#include "testkit/image_builder.h"

#include "testkit/process_usage.h"

using namespace velmo;

#ifdef __linux__

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Driver, ThousandsOfFilesInOneRunGiveEverythingBack) {
    const std::string dir = scratch_dir();
    std::vector<std::uint8_t> big = build_image(x64_test_image());
    big.resize(256 * 1024);
    ASSERT_TRUE(write_file(dir + "/x86.exe", build_image(x86_test_image())));
    ASSERT_TRUE(write_file(dir + "/big.exe", big));
    ASSERT_TRUE(write_file(dir + "/empty.exe", {}));
    ASSERT_TRUE(write_file(dir + "/text.txt", {'h', 'i', '\n'}));
    const std::vector<std::string> rotation = {dir + "/x86.exe", dir + "/big.exe", dir + "/empty.exe",
                                               dir + "/text.txt", dir + "/missing.exe", dir};
    std::vector<std::string> words = {"velmo"};
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        words.push_back("-f");
        words.push_back(rotation[static_cast<std::size_t>(i) % rotation.size()]);
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // A first run settles the allocator and stdio, so that the second shows
    // only what a run keeps.
    option_index = 0;
    capture_stdout([&] { run_driver(static_cast<int>(words.size()), argv.data()); });
    const int fds_before = open_descriptor_count();
    const long kib_before = process_status_kib("VmSize");
    {
        int status = -2;
        option_index = 0;
        const std::string text =
            capture_stdout([&] { status = run_driver(static_cast<int>(words.size()), argv.data()); });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(count_of(text, "FILE HEADER VALUES\n"), static_cast<std::size_t>(files / 3));
        EXPECT_EQ(count_of(text, "OPTIONAL HEADER VALUES\n"), static_cast<std::size_t>(files / 3));
    }
    EXPECT_EQ(open_descriptor_count(), fds_before);
    // 500 kept 256 KiB buffers would be 125 MiB; the captured text alone
    // may leave a few MiB with the allocator.
    EXPECT_LT(process_status_kib("VmSize") - kib_before, 16 * 1024);
}

}  // namespace
#endif
