// The time stamp of the notices: converted once per second, never stale across a second.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "ui/FormatNow.h"

namespace {

std::time_t g_now = 0;

std::time_t FakeClock()
{
    return g_now;
}

std::string LocalText(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    return FormatTime(local);
}

TEST(FormatNowTest, FollowsTheClockAcrossSecondsAndDays)
{
    FormatNow formatNow(FakeClock);
    // 1997-03-05 23:59:59 UTC, then a second and a day later, then back: each read gives the
    // local time of that very second, also after a run of reads within one second.
    for (const std::time_t when : {857606399, 857606399, 857606400, 857692800, 857606399}) {
        g_now = when;
        EXPECT_EQ(formatNow(), LocalText(when)) << "at " << when;
    }
}

TEST(FormatNowTest, FormatsWithEnglishMonthsAndTwoDigitFields)
{
    std::tm local{};
    local.tm_mday = 5;
    local.tm_mon = 2;
    local.tm_year = 97;
    local.tm_hour = 4;
    local.tm_min = 3;
    local.tm_sec = 9;
    EXPECT_EQ(FormatTime(local), "05 Mar 97 04:03:09");
}

}  // namespace
