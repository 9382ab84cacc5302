// Trace filter and prefix.
#include "driver/rildebug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/plat.h"

namespace {

void SetPageWord(DWORD offset, DWORD value)
{
    std::memcpy(plat::SharedPage() + offset, &value, 4);
}

class DebugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        // Both the clock and the filter masks are read from this page, so values set by one test
        // would otherwise change the next.
        std::memset(plat::SharedPage(), 0, plat::kSharedPageSize);
    }
};

TEST_F(DebugTest, LinesCarryTheTimeOfDayAndTheTag)
{
    // Whole days drop out, and 3723 seconds are 1 * 3600 + 2 * 60 + 3, hence 01:02:03.
    SetPageWord(0x1D4, 86400 * 3 + 3723);
    RILTRACE_INFO(u"RIL_Init: dwDeactPDPTimeout: %d.", 30000);
    EXPECT_TRUE(plat::test::TraceContains("01:02:03 [D:RIL] RIL_Init: dwDeactPDPTimeout: 30000."));
    // One second short of five days leaves 86399 seconds, the last value before the clock wraps to
    // 00:00:00.
    SetPageWord(0x1D4, 86400 * 5 - 1);
    RILTRACE_INFO(u"last second");
    EXPECT_TRUE(plat::test::TraceContains("23:59:59 [D:RIL] last second"));
}

TEST_F(DebugTest, FixedBitsLetInformationAndErrorsThrough)
{
    // Masks all zero: the fixed bits still enable both levels of the driver's component.
    EXPECT_TRUE(DebugZoneEnabled(RIL_ZONE_DRIVER, RIL_LEVEL_INFO));
    EXPECT_TRUE(DebugZoneEnabled(0x1, RIL_LEVEL_ERROR));
    // A level the masks do not carry is filtered.
    EXPECT_FALSE(DebugZoneEnabled(RIL_ZONE_DRIVER, 0x00000001));
    // Setting the level's bit in the page's mask word enables at once what was filtered just
    // above, so the mask is read on each call.
    SetPageWord(0x510, 0x00000001);
    EXPECT_TRUE(DebugZoneEnabled(RIL_ZONE_DRIVER, 0x00000001));
    plat::DebugPrint(u"x");
}

TEST_F(DebugTest, WideAndNarrowArguments)
{
    // In this format %s takes a wide string and %S a narrow one.
    RILTRACE_ERROR(u"SignalCriticalError: lpszFileName=%s, text=%S.", u"wide.cpp", "narrow");
    EXPECT_TRUE(plat::test::TraceContains("[D:RIL] SignalCriticalError: lpszFileName=wide.cpp, text=narrow."));
}

}  // namespace
