// The virtual wall clock, time zone and file-time conversion.
#include "platform/plat.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

// Checks the virtual clock by setting it, moving it on and reading it back in UTC, local and file
// time. The clock, the zone and the daylight switch are process-wide state, reset around each
// test, and later steps build on the time that earlier ones set. Elapsed time is checked only
// against a lower bound, because a sleep may run longer than asked.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { test::Reset(); }
    void TearDown() override { test::Reset(); }
};

// The third field, the day of the week, stays 0; the conversion back from file time has to work it
// out.
SystemTime Make(int y, int mo, int d, int h, int mi, int s) {
    return SystemTime{static_cast<uint16_t>(y), static_cast<uint16_t>(mo), 0, static_cast<uint16_t>(d),
                      static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), 0};
}

TEST_F(ClockTest, FileTimeConversionMatchesKnownInstants) {
    // File time counts 100 ns units from the start of 1601, so that instant is 0; 1970 lies
    // 11644473600 seconds later. Days of the week count from Sunday as 0.
    struct Case {
        SystemTime st;
        FileTime ft;
        uint16_t dayOfWeek;
    } cases[] = {
        {Make(1601, 1, 1, 0, 0, 0), 0, 1},
        {Make(1970, 1, 1, 0, 0, 0), 116444736000000000ull, 4},
        {Make(2000, 2, 29, 12, 30, 15), 125963010150000000ull, 2},
        {Make(2024, 1, 1, 0, 0, 0), 133485408000000000ull, 1},
    };
    for (const auto& c : cases) {
        // Starting from 1 proves that the 0 expected for 1601 was really written.
        FileTime ft = 1;
        ASSERT_TRUE(SystemTimeToFileTime(c.st, &ft));
        EXPECT_EQ(ft, c.ft);
        SystemTime back{};
        ASSERT_TRUE(FileTimeToSystemTime(ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
    }
    FileTime ft;
    EXPECT_FALSE(SystemTimeToFileTime(Make(2023, 2, 29, 0, 0, 0), &ft));
    EXPECT_FALSE(SystemTimeToFileTime(Make(2023, 13, 1, 0, 0, 0), &ft));
}

TEST_F(ClockTest, WallClockIsVirtualSettableAndAdvanceable) {
    ASSERT_TRUE(SetSystemTime(Make(2023, 12, 31, 23, 59, 59)));
    EXPECT_TRUE(test::JournalContains("clock: set-utc 2023-12-31 23:59:59.000"));
    // Two seconds after 23:59:59 is 00:00:01, which carries through day, month and year.
    AdvanceClock(2000);
    SystemTime now{};
    GetSystemTime(&now);
    EXPECT_EQ(now.wYear, 2024);
    EXPECT_EQ(now.wMonth, 1);
    EXPECT_EQ(now.wDay, 1);
    EXPECT_EQ(now.wSecond, 1);
    FileTime a, b;
    SystemTimeToFileTime(now, &a);
    SetTimeScale(1000);
    Sleep(5000);   // the clock runs on the time base
    GetSystemTime(&now);
    SystemTimeToFileTime(now, &b);
    // One millisecond is 10000 file-time units.
    EXPECT_GE(b - a, 5000ull * 10000);
}

TEST_F(ClockTest, LocalTimeFollowsBiasAndTheDaylightSwitch) {
    ASSERT_TRUE(SetSystemTime(Make(2024, 6, 1, 12, 0, 0)));
    TimeZoneInformation tz{};
    tz.Bias = -60;
    tz.StandardBias = 0;
    tz.DaylightBias = -60;
    // With year 0 the date is a yearly rule: day 5 with weekday 0 means the last Sunday of the
    // month, here October at 03:00.
    tz.StandardDate = SystemTime{0, 10, 0, 5, 3, 0, 0, 0};
    tz.DaylightDate = SystemTime{0, 3, 0, 5, 2, 0, 0, 0};
    ASSERT_TRUE(SetTimeZoneInformation(tz));
    EXPECT_TRUE(test::JournalContains("timezone: set bias=-60 standardBias=0 daylightBias=-60"));
    SystemTime local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 13);
    // It is June, yet standard time applies: the dates do not switch by themselves, only
    // SetDaylightTime does, which then moves local time from 13 to 14.
    EXPECT_EQ(GetTimeZoneInformation(nullptr), kTimeZoneIdStandard);
    ASSERT_TRUE(SetDaylightTime(true));
    EXPECT_TRUE(test::JournalContains("timezone: daylight on"));
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 14);
    EXPECT_EQ(GetTimeZoneInformation(nullptr), kTimeZoneIdDaylight);
    ASSERT_TRUE(SetLocalTime(Make(2024, 6, 1, 8, 0, 0)));
    SystemTime utc{};
    GetSystemTime(&utc);
    // Setting local time goes back through both biases: 08:00 less two hours is 06:00 UTC.
    EXPECT_EQ(utc.wHour, 6);
    test::FailNext("timezone-set");
    EXPECT_FALSE(SetTimeZoneInformation(tz));
}

TEST_F(ClockTest, NetworkTimeClockKeepsTheLastSetTimeRunning) {
    SystemTime out{};
    // The same control code reads with an output buffer and sets with an input buffer; reading
    // fails until a time was set.
    EXPECT_FALSE(KernelIoControl(kIoctlHalNetworkTime, nullptr, 0, &out, sizeof out, nullptr));
    SystemTime in = Make(2024, 3, 5, 10, 11, 12);
    ASSERT_TRUE(KernelIoControl(kIoctlHalNetworkTime, &in, sizeof in, nullptr, 0, nullptr));
    EXPECT_TRUE(test::JournalContains("clock: network-time 2024-03-05 10:11:12.000"));
    SetTimeScale(1000);
    Sleep(3000);
    DWORD n = 0;
    ASSERT_TRUE(KernelIoControl(kIoctlHalNetworkTime, nullptr, 0, &out, sizeof out, &n));
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(out.wMinute, 11);
    // 12 seconds plus the 3 slept.
    EXPECT_GE(out.wSecond, 15);
}

}  // namespace
