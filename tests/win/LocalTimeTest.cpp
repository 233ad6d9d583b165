#include "LocalTime.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

std::time_t AsTime(const SYSTEMTIME& st) {
    std::tm t{};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

void ExpectInRange(const SYSTEMTIME& st) {
    EXPECT_GE(st.wYear, 2000);
    EXPECT_TRUE(st.wMonth >= 1 && st.wMonth <= 12) << st.wMonth;
    EXPECT_TRUE(st.wDay >= 1 && st.wDay <= 31) << st.wDay;
    EXPECT_LE(st.wDayOfWeek, 6);
    EXPECT_LE(st.wHour, 23);
    EXPECT_LE(st.wMinute, 59);
    EXPECT_LE(st.wSecond, 59);
    EXPECT_LE(st.wMilliseconds, 999);
}

TEST(LocalTime, MatchesTheSystemClockInEachZone) {
    for (const char* zone : {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "Asia/Shanghai"}) {
        SCOPED_TRACE(zone);
        ScopedEnv tz("TZ", zone);
        tzset();
        const std::time_t before = std::time(nullptr);
        SYSTEMTIME st{};
        GetLocalTime(&st);
        const std::time_t after = std::time(nullptr);
        ExpectInRange(st);
        const std::time_t got = AsTime(st);
        EXPECT_GE(got, before);
        EXPECT_LE(got, after);
        std::tm check{};
        localtime_r(&got, &check);
        EXPECT_EQ(st.wDayOfWeek, check.tm_wday);
    }
    tzset();
}

TEST(LocalTime, FollowsAZoneChangedWhileRunning) {
    SYSTEMTIME utc{}, shanghai{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        {
            ScopedEnv tz("TZ", "UTC0");
            GetLocalTime(&utc);
        }
        {
            ScopedEnv tz("TZ", "CST-8");
            GetLocalTime(&shanghai);
        }
        if (utc.wMinute == shanghai.wMinute) break; // not straddling a minute
    }
    tzset();
    EXPECT_EQ(shanghai.wHour, (utc.wHour + 8) % 24);
    EXPECT_EQ(shanghai.wMinute, utc.wMinute);
}

// Run under faketime by CTest; the expected wall clock comes from QV_FAKED_NOW.
TEST(LocalTimeFaked, ReportsTheFakedClock) {
    const char* faked = std::getenv("QV_FAKED_NOW");
    if (!faked) GTEST_SKIP() << "QV_FAKED_NOW is not set";
    std::tm want{};
    ASSERT_NE(strptime(faked, "%Y-%m-%d %H:%M:%S", &want), nullptr);
    want.tm_isdst = -1;
    const std::time_t wantTime = std::mktime(&want);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    ExpectInRange(st);
    EXPECT_EQ(st.wYear, want.tm_year + 1900);
    EXPECT_EQ(st.wMonth, want.tm_mon + 1);
    EXPECT_EQ(st.wDay, want.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, want.tm_wday);
    const std::time_t got = AsTime(st);
    EXPECT_GE(got, wantTime);
    EXPECT_LE(got, wantTime + 60); // the faked clock keeps running from its start
}

} // namespace
