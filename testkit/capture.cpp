/*
 * Captures what code prints, by swapping the descriptor under stdout for that of a file and
 * reading the file back once stdout is restored. The file lies in a scratch folder whose path is
 * this code's one shared state: scratch_dir() fills it on demand, remove_scratch_dir() empties it,
 * and an empty path means that there is no folder. Other functions here change the whole process
 * for good: they send stdout to the null device or set the time zone.
 */
#include "testkit/capture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace velmo {

namespace {

std::string current_scratch_dir;  // this test's, until it is removed

}  // namespace

std::string scratch_dir() {
    if (current_scratch_dir.empty()) {
        static bool removal_registered = false;
        if (!removal_registered) {
            // Registered once per process, however many folders follow; without a folder the
            // handler returns at once.
            std::atexit(remove_scratch_dir);
            removal_registered = true;
        }
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        const std::filesystem::path root = ec ? std::filesystem::path(".") : base;
        // A name nobody has: a folder left by an earlier process with the
        // same id is not reused.
        const std::string stem = "velmo-test-" + std::to_string(getpid()) + "-" + std::to_string(std::time(nullptr));
        // For a folder that exists create_directory() returns false, so a taken name leads to the
        // next suffix. After 1000 failures the path stays empty.
        for (unsigned n = 0; current_scratch_dir.empty() && n < 1000; ++n) {
            const std::filesystem::path made = root / (stem + "-" + std::to_string(n));
            if (std::filesystem::create_directory(made, ec) && !ec) {
                current_scratch_dir = made.string();
            }
        }
    }
    return current_scratch_dir;
}

void remove_scratch_dir() {
    if (current_scratch_dir.empty()) {
        return;
    }
    std::error_code ec;
    // Files made read-only by a test must not keep their folder alive.
    std::filesystem::permissions(current_scratch_dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(current_scratch_dir, ec);
    current_scratch_dir.clear();
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string capture_stdout(const std::function<void()>& body) {
    const std::string path = scratch_dir() + "/stdout.txt";
    // Text printed earlier has to leave the buffer now, or it would end up in the capture.
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    std::FILE* sink = std::fopen(path.c_str(), "wb");
    if (saved < 0 || sink == nullptr) {
        return "<capture failed>";
    }
    dup2(fileno(sink), fileno(stdout));
    body();
    // Text still in the buffer reaches the file only while the descriptor points there.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::fclose(sink);

    return crlf_to_lf(read_text_file(path));
}

std::string crlf_to_lf(const std::string& text) {
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR alone stays: "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        lf.push_back(text[i]);
    }
    return lf;
}

void discard_stdout() {
#ifdef _WIN32
    std::freopen("NUL", "w", stdout);
#else
    std::freopen("/dev/null", "w", stdout);
#endif
}

void set_time_zone(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz);
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
}

}  // namespace velmo
