/*
 * Checks the date text that print_time_stamp writes for a 32-bit stamp in the zone set last, and
 * that it writes nothing once the stamp's top bit is set.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "report/report.h"
#include "testkit/capture.h"

using namespace velmo;

namespace {

std::string stamp_text(const char* tz, std::uint32_t stamp) {
    set_time_zone(tz);
    return capture_stdout([&] { print_time_stamp(stamp); });
}

TEST(PrintTimeStamp, LocalTimeInZonesEastAndWestOfUtc) {
    struct Case {
        const char* tz;
        std::uint32_t stamp;
        const char* expected;
    };
    // In a POSIX zone string the sign is what must be added to local time to reach UTC, so
    // IST-5:30 lies east and stamp 0 reads 5:30.
    const Case cases[] = {
        {"UTC", 0, "Thu Jan 1  0: 0: 0 1970"},
        {"UTC", 1600000000, "Sun Sep 13 12:26:40 2020"},
        {"UTC", 0x7FFFFFFF, "Tue Jan 19  3:14: 7 2038"},
        {"UTC", 7 * 3600 + 5 * 60 + 9, "Thu Jan 1  7: 5: 9 1970"},
        {"UTC", 951782400, "Tue Feb 29  0: 0: 0 2000"},
        // Half-hour and 45-minute offsets east, and west of UTC, where the
        // epoch falls on the last day of 1969.
        {"IST-5:30", 0, "Thu Jan 1  5:30: 0 1970"},
        {"NPT-5:45", 1600000000, "Sun Sep 13 18:11:40 2020"},
        {"NST+3:30", 0, "Wed Dec 31 20:30: 0 1969"},
        {"EST+5", 1600000000, "Sun Sep 13  7:26:40 2020"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stamp_text(c.tz, c.stamp), c.expected) << c.tz << " " << c.stamp;
    }
    // The zone outlasts stamp_text, so it is put back for the tests that run next.
    set_time_zone("UTC");
}

TEST(PrintTimeStamp, StampsThatAreNegativeAsSignedPrintNothing) {
    // 0x80000000 directly follows 0x7FFFFFFF, which still prints above.
    for (std::uint32_t stamp : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(stamp_text("UTC", stamp), "") << stamp;
        EXPECT_EQ(stamp_text("IST-5:30", stamp), "") << stamp;
    }
    set_time_zone("UTC");
}

}  // namespace
