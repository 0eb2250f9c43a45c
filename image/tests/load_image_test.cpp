#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/read/file_platform.h"
#include "image/read/header_window.h"
#include "image/read/image.h"
#include "report/report.h"
#include "testkit/capture.h"
#include "testkit/golden.h"
#include "testkit/image_builder.h"
#include "testkit/process_usage.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace velmo;

namespace {

std::uint8_t sentinel_byte = 0;
const ImageBuffer SENTINEL{&sentinel_byte, 12345, IMAGE_BLOCK};

std::string scratch(const char* name) { return scratch_dir() + "/" + name; }

// An x64 image followed by zeros up to 1 MiB: large enough to be mapped.
std::vector<std::uint8_t> large_x64_image() {
    std::vector<std::uint8_t> bytes = build_image(x64_test_image());
    bytes.resize(1 << 20);
    return bytes;
}

// A large file of `size` bytes whose every byte tells which file and where.
std::vector<std::uint8_t> patterned_image(std::size_t size, std::uint8_t tag) {
    std::vector<std::uint8_t> bytes = build_image(x64_test_image());
    const std::size_t headers = bytes.size();
    bytes.resize(size);
    for (std::size_t i = headers; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(tag + i * 7 + (i >> 12));
    }
    return bytes;
}

bool holds(const ImageBuffer& image, const std::vector<std::uint8_t>& bytes) {
    return image.size == bytes.size() && std::equal(bytes.begin(), bytes.end(), image.bytes);
}

int load(const std::string& path, ImageBuffer* image) {
    *image = SENTINEL;
    return load_image(path.c_str(), image);
}

TEST(LoadImage, ReadsTheWholeFileByteForByte) {
    const std::vector<std::uint8_t> bytes = build_image(x64_test_image());
    const std::string path = scratch("whole.exe");
    ASSERT_TRUE(write_file(path, bytes));
    ImageBuffer image{};
    ASSERT_EQ(load(path, &image), STATUS_OK);
    ASSERT_EQ(image.size, bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes, image.bytes + image.size), bytes);
    // The buffer is the caller's to write to.
    image.bytes[0] = 'X';
    release_image(&image);
    EXPECT_EQ(image.bytes, nullptr);
    release_image(&image);  // harmless on "no image"
}

TEST(LoadImage, FailuresStoreNothing) {
    const std::string empty = scratch("empty.exe");
    ASSERT_TRUE(write_file(empty, {}));
    struct Case {
        const char* name;
        std::string path;
        int expected;
    };
    std::vector<Case> cases = {
        {"missing file", scratch("no-such-file.exe"), ERR_OPEN_FAILED},
        {"empty file", empty, ERR_OUT_OF_MEMORY},
        {"directory", scratch_dir(), ERR_OPEN_FAILED},
        {"empty path", "", ERR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        ImageBuffer image{};
        EXPECT_EQ(load(c.path, &image), c.expected) << c.name;
        EXPECT_EQ(image.bytes, SENTINEL.bytes) << c.name;
        EXPECT_EQ(image.size, SENTINEL.size) << c.name;
    }
    ImageBuffer image = SENTINEL;
    EXPECT_EQ(load_image(nullptr, &image), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(image.bytes, SENTINEL.bytes);
}

#ifndef _WIN32

// A file that claims more bytes than it delivers: sysfs attributes report a
// size of one page and read much less.
const char* const SHORT_READ_FILE = "/sys/kernel/mm/transparent_hugepage/enabled";

TEST(LoadImage, ShortReadIsAReadFailure) {
    struct stat st {};
    if (stat(SHORT_READ_FILE, &st) != 0 || st.st_size == 0) GTEST_SKIP() << "no sysfs attribute to read";
    ImageBuffer image{};
    EXPECT_EQ(load(SHORT_READ_FILE, &image), ERR_READ_FAILED);
    EXPECT_EQ(image.bytes, SENTINEL.bytes);
}

TEST(LoadImage, NonRegularFilesAreRefusedWithoutBlocking) {
    const std::string fifo = scratch("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = scratch("sock");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const std::string& path : {fifo, sock, std::string("/dev/null"), std::string("/dev/zero")}) {
        ImageBuffer image{};
        EXPECT_EQ(load(path, &image), ERR_OPEN_FAILED) << path;
        EXPECT_EQ(image.bytes, SENTINEL.bytes) << path;
    }
    close(s);
}

// Failures after the file was opened or the block obtained give everything
// back: run each many times and watch descriptors and address space.
TEST(LoadImage, FailuresLeakNoDescriptorAndNoMemory) {
    const std::string empty = scratch("empty2.exe");
    ASSERT_TRUE(write_file(empty, {}));
    const std::string big = scratch("big.exe");
    std::vector<std::uint8_t> bytes = build_image(x86_test_image());
    bytes.resize(1 << 20);
    ASSERT_TRUE(write_file(big, bytes));
    std::vector<std::string> failing = {empty, scratch_dir(), scratch("missing.exe")};
    struct stat st {};
    if (stat(SHORT_READ_FILE, &st) == 0 && st.st_size > 0) failing.push_back(SHORT_READ_FILE);

    // The first mapped load reserves address space that later ones reuse.
    ImageBuffer first{};
    ASSERT_EQ(load(big, &first), STATUS_OK);
    release_image(&first);
    const int fds_before = open_descriptor_count();
    const long kib_before = process_status_kib("VmSize");
    for (int round = 0; round < 1000; ++round) {
        for (const std::string& path : failing) {
            ImageBuffer image{};
            ASSERT_NE(load(path, &image), STATUS_OK);
        }
        ImageBuffer image{};
        ASSERT_EQ(load(big, &image), STATUS_OK);
        release_image(&image);
    }
    EXPECT_EQ(open_descriptor_count(), fds_before);
    // A leaked block per round would show as at least 4 MiB; allow a little
    // allocator noise.
    EXPECT_LT(process_status_kib("VmSize") - kib_before, 1024);
}

// A mapped file that shrinks after loading keeps its header pages: the
// headers are reported as they were loaded, exactly as from a file that was
// read whole, and no SIGBUS ends the process.
TEST(LoadImage, AMappedFileThatShrinksAfterLoadingKeepsItsHeaders) {
    const std::vector<std::uint8_t> bytes = large_x64_image();
    const std::string path = scratch("shrinking.exe");
    ASSERT_TRUE(write_file(path, bytes));
    ImageBuffer image{};
    ASSERT_EQ(load(path, &image), STATUS_OK);
    ASSERT_EQ(image.storage, IMAGE_MAPPING);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    NtHeadersView nt32{}, nt64{};
    ASSERT_EQ(locate_nt_headers(image_bytes(image), &nt32, &nt64), STATUS_OK);
    IMAGE_FILE_HEADER fh{};
    decode_file_header(nt64, &fh);
    EXPECT_EQ(fh.Machine, 0x8664);
    IMAGE_OPTIONAL_HEADER64 oh{};
    decode_optional_header64(nt64, &oh);
    EXPECT_EQ(oh.ImageBase, 0x140000000u);
    EXPECT_EQ(oh.NumberOfRvaAndSizes, 16u);
    release_image(&image);
}

// A file that shrinks between its mapping and the reading of its header
// pages fails to load, with a status instead of a signal.
TEST(LoadImage, HeaderPagesThatTheFileNoLongerHoldsFailToLoad) {
    std::vector<std::uint8_t> bytes(3 * 4096, 0xAB);
    const std::string path = scratch("vanishing.bin");
    ASSERT_TRUE(write_file(path, bytes));
    PlatformFile file{};
    FileStamp stamp{};
    ASSERT_EQ(platform_open_file(path.c_str(), &file, &stamp), STATUS_OK);
    ASSERT_EQ(stamp.size, bytes.size());
    std::uint8_t* mapping = nullptr;
    std::uint64_t private_end = 0;
    bool in_reserve = true;
    bool from_first = false;
    ASSERT_EQ(platform_map_file(file, bytes.size(), 100, nullptr, ByteView{nullptr, 0}, &mapping, &private_end, &in_reserve,
                                &from_first),
              STATUS_OK);
    EXPECT_FALSE(in_reserve);
    EXPECT_EQ(private_end, 4096u);
    ASSERT_EQ(truncate(path.c_str(), 4096 + 5), 0);
    private_end = 7;
    EXPECT_EQ(platform_make_private(file, mapping, bytes.size(), 2 * 4096 + 10, 100, &private_end), ERR_READ_FAILED);
    EXPECT_EQ(private_end, 7u);  // written only on success
    EXPECT_EQ(mapping[0], 0xAB);  // the private page stays
    platform_close_file(file);
    platform_unmap_file(mapping, bytes.size(), nullptr);
}

// The cost of a large file is that of the pages read, not of its size.
TEST(LoadImage, AHugeFileCostsOnlyThePagesThatAreTouched) {
    const std::string path = scratch("huge-sparse.exe");
    ASSERT_TRUE(write_file(path, build_image(x64_test_image())));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(std::uint64_t{2} << 30)), 0);
    const long rss_before = process_status_kib("VmRSS");
    ImageBuffer image{};
    ASSERT_EQ(load(path, &image), STATUS_OK);
    EXPECT_EQ(image.storage, IMAGE_MAPPING);
    EXPECT_LT(process_status_kib("VmRSS") - rss_before, 1024);
    release_image(&image);
    std::remove(path.c_str());
}

// Once given back, no mapped buffer keeps its file mapped (a deleted
// file's space would stay in use, and its pages in memory).
TEST(LoadImage, AGivenBackImageLeavesItsFileUnmapped) {
    const std::vector<std::uint8_t> bytes = patterned_image(2 << 20, 9);
    const std::string first = scratch("unmapped-first.exe");
    const std::string second = scratch("unmapped-second.exe");
    ASSERT_TRUE(write_file(first, bytes));
    ASSERT_TRUE(write_file(second, bytes));
    const auto mapped = [](const std::string& path) {
        return read_text_file("/proc/self/maps").find(std::filesystem::path(path).filename().string()) !=
               std::string::npos;
    };
    ImageBuffer a{}, b{};
    ASSERT_EQ(load(first, &a), STATUS_OK);
    ASSERT_EQ(load(second, &b), STATUS_OK);
    if (!mapped(first) || !mapped(second)) GTEST_SKIP() << "no /proc/self/maps to look at";
    release_image(&a);
    EXPECT_FALSE(mapped(first));
    release_image(&b);
    EXPECT_FALSE(mapped(second));
}

#endif  // !_WIN32

// Files of 4 GiB and more have sizes that do not fit 32 bits. The file is
// sparse where the file system allows it.
TEST(LoadImage, FileOfFourGibibytesAndOneByte) {
    const std::string path = scratch("huge.exe");
    const std::vector<std::uint8_t> head = build_image(x64_test_image());
    ASSERT_TRUE(write_file(path, head));
    const std::uint64_t size = (std::uint64_t{1} << 32) + 1;
    std::filesystem::resize_file(path, size);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 1));
        f.put(0x5A);
        ASSERT_TRUE(f.good());
    }
    ImageBuffer image{};
    ASSERT_EQ(load(path, &image), STATUS_OK);
    EXPECT_EQ(image.size, size);
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes, image.bytes + head.size()), head);
    EXPECT_EQ(image.bytes[size - 1], 0x5A);
    NtHeadersView nt32{}, nt64{};
    EXPECT_EQ(locate_nt_headers(image_bytes(image), &nt32, &nt64), STATUS_OK);
    EXPECT_NE(nt64.data, nullptr);
    set_time_zone("UTC");
    const std::string report = capture_stdout([&] { dump_headers(image_bytes(image), DUMP_FILE_HEADER | DUMP_OPTIONAL_HEADER); });
    EXPECT_EQ(compare_with_golden("report/tests/golden/x64.txt", report), "");
    release_image(&image);
    std::filesystem::remove(path);
}

// Large files are mapped, small ones read; both hold the file's bytes.
TEST(LoadImage, LargeFilesAreMappedSmallOnesRead) {
    std::vector<std::uint8_t> bytes = build_image(x86_test_image());
    const std::string small = scratch("small.exe");
    ASSERT_TRUE(write_file(small, bytes));
    bytes.resize(1 << 20);
    bytes.back() = 0x77;
    const std::string large = scratch("large.exe");
    ASSERT_TRUE(write_file(large, bytes));
    ImageBuffer image{};
    ASSERT_EQ(load(small, &image), STATUS_OK);
    EXPECT_EQ(image.storage, IMAGE_BLOCK);
    release_image(&image);
    ASSERT_EQ(load(large, &image), STATUS_OK);
    EXPECT_EQ(image.storage, IMAGE_MAPPING);
    ASSERT_EQ(image.size, bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes, image.bytes + image.size), bytes);
    // Private: writing to the buffer never reaches the file.
    image.bytes[0] = 'X';
    release_image(&image);
    EXPECT_EQ(read_text_file(large)[0], 'M');
}

// Mapped buffers come and go in any order and sizes, several at a time,
// with and without a reserve: each holds its own file's bytes and nothing
// of the one before it, and one at a time lies in the reserve.
TEST(LoadImage, MappedImagesOfAnySizeAndOrderHoldTheirOwnBytes) {
    const std::size_t sizes[] = {1 << 20, 3 << 20, 96 * 1024, (1 << 20) + 1, 64 * 1024};
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        files.push_back(patterned_image(sizes[k], static_cast<std::uint8_t>(k * 40)));
        paths.push_back(scratch(("patterned-" + std::to_string(k) + ".exe").c_str()));
        ASSERT_TRUE(write_file(paths[k], files[k]));
    }
    for (const bool with_reserve : {false, true}) {
        MappingReserve kept;
        MappingReserve* const reserve = with_reserve ? &kept : nullptr;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < files.size(); ++k) {
                ImageBuffer image{};
                ASSERT_EQ(load_image(paths[k].c_str(), &image, reserve), STATUS_OK);
#ifdef _WIN32
                EXPECT_EQ(image.storage, IMAGE_MAPPING);
#else
                EXPECT_EQ(image.storage, with_reserve ? IMAGE_MAPPING_IN_RESERVE : IMAGE_MAPPING);
#endif
                EXPECT_TRUE(holds(image, files[k])) << paths[k];
                release_image(&image, reserve);
            }
        }
        // All at once, given back in another order than they were taken.
        std::vector<ImageBuffer> images(files.size());
        int in_reserve = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            ASSERT_EQ(load_image(paths[k].c_str(), &images[k], reserve), STATUS_OK);
            in_reserve += images[k].storage == IMAGE_MAPPING_IN_RESERVE;
        }
#ifndef _WIN32
        EXPECT_EQ(in_reserve, with_reserve ? 1 : 0);
#endif
        for (std::size_t k : {2, 0, 4, 1, 3}) {
            EXPECT_TRUE(holds(images[k], files[k])) << paths[k];
            release_image(&images[k], reserve);
            ImageBuffer again{};
            ASSERT_EQ(load_image(paths[(k + 1) % files.size()].c_str(), &again, reserve), STATUS_OK);
            EXPECT_TRUE(holds(again, files[(k + 1) % files.size()]));
            release_image(&again, reserve);
        }
        free_mapping_reserve(reserve);
        EXPECT_EQ(kept.base, nullptr);
    }
}

// Threads that load and give back mapped images at the same time each get
// their own file's bytes.
TEST(LoadImage, MappedImagesLoadedOnManyThreadsAtOnce) {
    constexpr int THREADS = 6;
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::string> paths;
    for (int k = 0; k < THREADS; ++k) {
        files.push_back(patterned_image(static_cast<std::size_t>(128 + 64 * k) * 1024, static_cast<std::uint8_t>(k)));
        paths.push_back(scratch(("threaded-" + std::to_string(k) + ".exe").c_str()));
        ASSERT_TRUE(write_file(paths[k], files[k]));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 200; ++round) {
                const int which = (k + round) % THREADS;
                ImageBuffer image{};
                if (load_image(paths[which].c_str(), &image) != STATUS_OK || !holds(image, files[which])) ++wrong;
                release_image(&image);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Paths are 8-bit strings passed on unchanged; on Windows they are UTF-8
// through the program's active code page.
TEST(LoadImage, NonAsciiFileName) {
    const std::string name = "\xC3\xBCn\xC3\xAF-\xE6\x97\xA5\xE6\x9C\xAC.exe";  // "ünï-日本.exe"
    const std::filesystem::path dir = std::filesystem::path(scratch_dir());
    const std::filesystem::path file = dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
    const std::vector<std::uint8_t> bytes = build_image(x86_test_image());
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ImageBuffer image{};
    ASSERT_EQ(load(scratch_dir() + "/" + name, &image), STATUS_OK);
    EXPECT_EQ(image.size, bytes.size());
    release_image(&image);
}

#ifdef _WIN32
// Other readers may share the file; a writer holding it open keeps us out,
// so the file cannot change while it is read.
TEST(LoadImage, AFileOpenForWritingIsNotOpened) {
    const std::string path = scratch("busy.exe");
    ASSERT_TRUE(write_file(path, build_image(x86_test_image())));
    ImageBuffer image{};
    {
        std::ifstream reader(path, std::ios::binary);
        ASSERT_EQ(load(path, &image), STATUS_OK);
        release_image(&image);
    }
    std::FILE* writer = std::fopen(path.c_str(), "ab");
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(load(path, &image), ERR_OPEN_FAILED);
    std::fclose(writer);
    EXPECT_EQ(load(path, &image), STATUS_OK);
    release_image(&image);
}

// While a view of the file is mapped, the file cannot be cut short, so the
// mapped pages stay.
TEST(LoadImage, AMappedFileCannotShrink) {
    const std::vector<std::uint8_t> bytes = large_x64_image();
    const std::string path = scratch("mapped.exe");
    ASSERT_TRUE(write_file(path, bytes));
    ImageBuffer image{};
    ASSERT_EQ(load(path, &image), STATUS_OK);
    ASSERT_EQ(image.storage, IMAGE_MAPPING);
    std::error_code ec;
    std::filesystem::resize_file(path, 0, ec);
    EXPECT_TRUE(ec) << "the file shrank under its mapping";
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    EXPECT_EQ(image.bytes[bytes.size() - 1], 0);
    release_image(&image);
}

TEST(LoadImage, DevicesAreNotImages) {
    for (const char* path : {"NUL", "CON", "\\\\.\\pipe\\velmo-no-such-pipe"}) {
        ImageBuffer image{};
        EXPECT_EQ(load(path, &image), ERR_OPEN_FAILED) << path;
        EXPECT_EQ(image.bytes, SENTINEL.bytes) << path;
    }
}
#endif

}  // namespace

// A window is checked against the file as it is after the last read, also
// when it took one read (a read can find half of a write). The changes are
// made between the reads and the check, as a writer racing the reader makes
// them, and each is one the check must see.
TEST(HeaderWindow, AFileWrittenBetweenItsReadsIsSeenToHaveChanged) {
    TestImage far = x64_test_image();
    far.e_lfanew = 0x2000;
    far.total_size = 0x3000;
    TestImage near = x64_test_image();
    near.total_size = 0x3000;
    struct Case {
        const char* what;
        TestImage image;
        std::uint64_t offset;  // where the writer changes a byte, or ~0 for no change
        bool changed;
        bool read_more;        // a read past the window before the change
    };
    const Case cases[] = {
        {"NT headers in a second read, nothing written", far, ~std::uint64_t{0}, false, false},
        {"NT headers in a second read, e_lfanew written", far, 0x3C, true, false},
        {"NT headers in a second read, the NT headers written", far, 0x2008, true, false},
        {"NT headers in a second read, a byte written and put back", far, 0x1000, true, false},
        {"everything in the first read, nothing written", near, ~std::uint64_t{0}, false, false},
        {"everything in the first read, a header written", near, 0x88, true, false},
        {"everything in the first read, a byte written and put back", near, 0x1000, true, false},
        {"one read and one more past it, nothing written", near, ~std::uint64_t{0}, false, true},
        {"one read and one more past it, a header written", near, 0x88, true, true},
        {"one read and one more past it, a byte written and put back", near, 0x2000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch("two-reads.exe");
        std::vector<std::uint8_t> bytes = build_image(c.image);
        ASSERT_TRUE(write_file(path, bytes));
        HeaderWindow window{};
        FileProblem problem = PROBLEM_NONE;
        ASSERT_EQ(open_header_window(path.c_str(), &window, &problem), STATUS_OK);
        if (c.read_more) {
            std::uint8_t more[16];
            ASSERT_EQ(read_more(&window, 0x2000, sizeof more, more, &problem), STATUS_OK);
        }
        if (c.offset != ~std::uint64_t{0}) {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
#ifdef _WIN32
            // Windows lets no other writer in while the window holds the
            // file: what it read is one version of it.
            if (!file.is_open()) {
                EXPECT_EQ(confirm_header_window(&window, &problem), STATUS_OK);
                close_header_window(&window);
                continue;
            }
#endif
            file.seekp(static_cast<std::streamoff>(c.offset));
            // The bytes at 0x1000 and 0x2000 are written and then put back:
            // only the file's times tell.
            const bool put_back = c.offset == 0x1000 || c.offset == 0x2000;
            const char byte = put_back ? static_cast<char>(bytes[c.offset]) : 'X';
            file.put(byte);
            ASSERT_TRUE(file.good());
        }
        const int status = confirm_header_window(&window, &problem);
        EXPECT_EQ(status, c.changed ? ERR_READ_FAILED : STATUS_OK);
        if (c.changed) {
            EXPECT_EQ(problem, PROBLEM_CHANGED);
        }
        close_header_window(&window);
    }
}

// A stamp counts as settled only when both its times lie well in the past:
// then a write from now on changes them, and the stamp alone tells.
TEST(HeaderWindow, OnlyTimesWellInThePastAreSettled) {
    const std::string path = scratch("fresh.exe");
    ASSERT_TRUE(write_file(path, build_image(x64_test_image())));
    PlatformFile file{};
    FileStamp fresh{};
    ASSERT_EQ(platform_open_file(path.c_str(), &file, &fresh), STATUS_OK);
    platform_close_file(file);
    const bool posix =
#ifdef _WIN32
        false;
#else
        true;
#endif
    const struct {
        const char* what;
        FileStamp stamp;
        bool settled;
    } cases[] = {
        {"a file just written", fresh, false},
        {"written long ago, changed just now", FileStamp{fresh.size, 0, fresh.changed}, false},
        {"written just now, changed long ago", FileStamp{fresh.size, fresh.written, 0}, false},
        {"both long ago", FileStamp{fresh.size, 1000000000, 1000000000}, posix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform_stamp_settled(c.stamp), c.settled);
    }
}
