/*
 * Lowercases ASCII text, splits comma-separated lists and formats 32-bit Unix stamps as UTC dates.
 * The date function that returns a string wraps the one that fills a caller's buffer.
 */
#include "text.h"

#include <cstring>

namespace velmo {

std::string lower_ascii(std::string s) {
    std::size_t i = 0;
    // Handles eight bytes per step; memcpy avoids unaligned access and aliasing trouble. The loop
    // below takes the 0 to 7 bytes left over.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, s.data() + i, 8);
        x = lower_ascii_word(x);
        std::memcpy(s.data() + i, &x, 8);
    }
    for (; i < s.size(); ++i) s[i] = lower_ascii_char(s[i]);
    return s;
}


std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Empty names are dropped: "a,,b" gives "a" and "b". After the last name start becomes size +
    // 1, which ends the loop.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string::npos ? list.size() : comma;
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

namespace {

// Writes `value` as `digits` decimal digits, zero-padded.
char* put_digits(char* p, std::uint32_t value, int digits) {
    // Fills from the right, since the remainder yields the lowest digit first.
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + digits;
}

}  // namespace

void iso8601_utc(std::uint32_t stamp, char text[ISO8601_UTC_SIZE]) {
    // Days to a civil date (proleptic Gregorian), so that no C run time's
    // limits on time_t come into it. A 32-bit stamp ends in 2106: the year
    // has four digits.
    const std::int64_t days = stamp / 86400;
    const std::uint32_t second_of_day = stamp % 86400;
    // Counts days from 0000-03-01, so that a leap day comes last in its year. Stamp 951782400 is
    // day 11016: z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11, hence 2000-02-29.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil one.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char* p = put_digits(text, static_cast<std::uint32_t>(year), 4);
    *p++ = '-';
    p = put_digits(p, static_cast<std::uint32_t>(month), 2);
    *p++ = '-';
    p = put_digits(p, static_cast<std::uint32_t>(day), 2);
    *p++ = 'T';
    p = put_digits(p, second_of_day / 3600, 2);
    *p++ = ':';
    p = put_digits(p, second_of_day / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, second_of_day % 60, 2);
    *p++ = 'Z';
    *p = '\0';
}

std::string iso8601_utc(std::uint32_t stamp) {
    char text[ISO8601_UTC_SIZE];
    iso8601_utc(stamp, text);
    return text;
}

}  // namespace velmo
