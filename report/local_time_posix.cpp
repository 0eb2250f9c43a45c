/*
 * Turns a non-negative stamp into local time with localtime_r, and writes the caller's structure
 * only once that has succeeded.
 */
#include <ctime>

#include "report/local_time.h"

namespace velmo {

bool platform_local_time(std::int32_t stamp, std::tm* out) {
    if (stamp < 0) {
        return false;
    }
    const std::time_t seconds = stamp;
    std::tm converted{};
    if (::localtime_r(&seconds, &converted) == nullptr) {
        return false;
    }
    *out = converted;
    return true;
}

}  // namespace velmo
