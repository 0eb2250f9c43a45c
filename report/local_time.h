#pragma once

#include <cstdint>
#include <ctime>

namespace velmo {

// Converts seconds since 1970-01-01 00:00:00 UTC to local broken-down time,
// as the C localtime does. Negative stamps fail, as they do on Windows.
// One implementation per platform.
bool platform_local_time(std::int32_t stamp, std::tm* out);

}  // namespace velmo
