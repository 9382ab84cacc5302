// The stored PIN: round trip, clearing, failures, and the PIN never showing up in platform records.
#include "engine/pinprotect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/plat.h"

namespace {

// Clearing the PIN and resetting the platform on both sides of a test keeps a stored PIN or an
// armed failure from leaking into the next one.
class PinStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        ClearProtectedPin();
    }
    void TearDown() override
    {
        ClearProtectedPin();
        plat::test::Reset();
    }
};

TEST_F(PinStore, RoundTrip)
{
    ASSERT_TRUE(ProtectPin("1234"));
    char buf[16];
    ASSERT_TRUE(UnprotectPin(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "1234");
    // The last PIN entered wins.
    ASSERT_TRUE(ProtectPin("87654321"));
    ASSERT_TRUE(UnprotectPin(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "87654321");
}

TEST_F(PinStore, EmptyOrNullClears)
{
    // Null and the empty string both count as a request to clear: the call reports success, yet
    // the read behind it fails.
    const char* clears[] = {nullptr, ""};
    for (const char* c : clears) {
        ASSERT_TRUE(ProtectPin("1234"));
        EXPECT_TRUE(ProtectPin(c));
        // The buffer starts as junk so that the empty string below proves the failing call wrote a
        // terminator itself.
        char buf[16] = "junk";
        EXPECT_FALSE(UnprotectPin(buf, sizeof(buf)));
        EXPECT_STREQ(buf, "");
    }
}

TEST_F(PinStore, NothingStoredGivesEmpty)
{
    char buf[8] = "junk";
    EXPECT_FALSE(UnprotectPin(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");
}

TEST_F(PinStore, BufferMustHoldPinAndNul)
{
    ASSERT_TRUE(ProtectPin("1234"));
    // Four digits and the NUL need 5 bytes. With 4 the call fails and empties the buffer instead
    // of handing out a cut-off PIN.
    char buf[5];
    EXPECT_TRUE(UnprotectPin(buf, 5));
    EXPECT_STREQ(buf, "1234");
    char small[4] = "xyz";
    EXPECT_FALSE(UnprotectPin(small, 4));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(UnprotectPin(nullptr, 4));
}

TEST_F(PinStore, UnprotectFailureGivesEmpty)
{
    ASSERT_TRUE(ProtectPin("1234"));
    // The armed failure hits one call only, so the second read succeeds.
    plat::test::FailNext("unprotect");
    char buf[16] = "junk";
    EXPECT_FALSE(UnprotectPin(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");
    // The blob is still there.
    EXPECT_TRUE(UnprotectPin(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "1234");
}

TEST_F(PinStore, ProtectFailureClearsStore)
{
    ASSERT_TRUE(ProtectPin("1234"));
    plat::test::FailNext("protect");
    // A failed store must also drop the older "1234"; otherwise a PIN the user has replaced could
    // still be read back.
    EXPECT_FALSE(ProtectPin("5678"));
    char buf[16];
    EXPECT_FALSE(UnprotectPin(buf, sizeof(buf)));
}

TEST_F(PinStore, OverlongPinRefused)
{
    // 255 digits is the longest PIN accepted: with the NUL they fill the 256-byte buffer below
    // exactly.
    std::string pin(256, '9');
    EXPECT_FALSE(ProtectPin(pin.c_str()));
    std::string fits(255, '9');
    EXPECT_TRUE(ProtectPin(fits.c_str()));
    char buf[256];
    EXPECT_TRUE(UnprotectPin(buf, sizeof(buf)));
    EXPECT_EQ(std::string(buf), fits);
}

TEST_F(PinStore, PinNeverReachesJournalOrTrace)
{
    ASSERT_TRUE(ProtectPin("97531"));
    char buf[16];
    ASSERT_TRUE(UnprotectPin(buf, sizeof(buf)));
    // Clearing comes before the scan so that the records of storing, reading and clearing are all
    // searched.
    ClearProtectedPin();
    for (const auto& line : plat::test::JournalLines()) {
        EXPECT_EQ(line.find("97531"), std::string::npos) << line;
    }
    EXPECT_FALSE(plat::test::TraceContains("97531"));
}

}  // namespace
