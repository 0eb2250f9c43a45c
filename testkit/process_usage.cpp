/*
 * Reads this process's own figures from /proc on Linux.
 */
#include "testkit/process_usage.h"

#include <string>

#include "testkit/capture.h"

#ifdef __linux__
#include <dirent.h>
#endif

namespace velmo {

#ifdef __linux__

int open_descriptor_count() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    // Includes ".", ".." and d's own descriptor, so only differences between calls are exact.
    int count = 0;
    while (readdir(d) != nullptr) ++count;
    closedir(d);
    return count;
}

long process_status_kib(const char* field) {
    const std::string status = read_text_file("/proc/self/status");
    const std::string key = std::string(field) + ":";
    const std::size_t at = status.find(key);
    // stol skips the blanks after the colon and stops at the unit.
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}
#else
int open_descriptor_count() { return -1; }
long process_status_kib(const char*) { return -1; }
#endif

}  // namespace velmo
