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

std::string scratch_dir() {
    static std::string dir;  // one per test process, made on first use
    if (dir.empty()) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        const std::filesystem::path made =
            (ec ? std::filesystem::path(".") : base) / ("velmo-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(made, ec);
        dir = made.string();
    }
    return dir;
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string capture_stdout(const std::function<void()>& body) {
    const std::string path = scratch_dir() + "/stdout.txt";
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    std::FILE* sink = std::fopen(path.c_str(), "wb");
    if (saved < 0 || sink == nullptr) {
        return "<capture failed>";
    }
    dup2(fileno(sink), fileno(stdout));
    body();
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
