#include <ctime>

#include "report/local_time.h"

namespace velmo {

bool platform_local_time(std::int32_t stamp, std::tm* out) {
    // _localtime32 takes the stamp as the signed 32-bit count it is and
    // fails for negative values by itself; the check keeps that explicit.
    if (stamp < 0) {
        return false;
    }
    const __time32_t seconds = stamp;
    std::tm converted{};
    if (_localtime32_s(&converted, &seconds) != 0) {
        return false;
    }
    *out = converted;
    return true;
}

}  // namespace velmo
