// The activity status: "+CPAS: " values and what they do to the call state.
#include "calls/activity.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// Feeds modem answers straight to ParseActivityStatus and checks the value returned as well as the
// shared state it changes: the dial permission, the call counters, the ringing bits and the pickup
// hook. The request that queues the command is tested last, including the case where it answers
// without asking the modem.
class ActivityTest : public CallsTest {};

// The hook lambdas capture nothing, so what they count and return has to live outside the test,
// which sets both before use.
std::atomic<int> g_resumed{0};
std::atomic<BOOL> g_suspended{FALSE};

TEST_F(ActivityTest, ValuesAndSideEffects)
{
    struct Row {
        const char* text;
        HRESULT result;
        DWORD value;
        bool dialAllowed;
    };
    // The reported value is not the modem's: 0, 1 and 2 become 1, 2 and 0, while 3, 4 and 5 stay
    // as they are. An answer without its final result line fails even if the value is readable.
    const Row rows[] = {
        {"+CPAS: 0\r\n0\r", S_OK, 1, true},
        {"+CPAS: 1\r\n0\r", S_OK, 2, true},
        {"+CPAS: 2\r\n0\r", S_OK, 0, true},
        {"+CPAS: 3\r\n0\r", S_OK, 3, false},
        {"\r\n+CPAS: 4\r\n\r\nOK\r\n", S_OK, 4, true},
        {"+CPAS: 5\r\n0\r", S_OK, 5, true},
        {"+CPAS: 6\r\n0\r", E_FAIL, 0, false},
        {"+CPAS: 1", E_FAIL, 0, false},
        {"+CPAS: \r\n0\r", E_FAIL, 0, false},
        {"0\r", E_FAIL, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Starts from the opposite of the row's flag, so a successful row passes only if the
        // parser writes it. For the failing rows this start value, TRUE, must survive.
        g_fDialAllowed = !r.dialAllowed;
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseActivityStatus(r.text, blob, size), r.result);
        if (r.result < 0) {
            EXPECT_EQ(blob, nullptr);
            EXPECT_EQ(g_fDialAllowed.load(), !r.dialAllowed);
            continue;
        }
        ASSERT_EQ(size, 4u);
        EXPECT_EQ(*static_cast<DWORD*>(blob), r.value);
        // The caller owns the returned block and frees it; a failed parse leaves the pointer null,
        // so there is nothing to free.
        plat::LocalFree(blob);
        EXPECT_EQ(g_fDialAllowed.load() != FALSE, r.dialAllowed);
    }
}

TEST_F(ActivityTest, ReadyEndsTheRingingAndACallInProgressIsCounted)
{
    g_resumed = 0;
    g_suspended = TRUE;
    g_callHooks.AutoPickupSuspended = [] { return g_suspended.load(); };
    g_callHooks.ResumeAutoPickup = [] { ++g_resumed; };
    g_fDisableAutoPickupAtSilentMode = TRUE;
    void* blob = nullptr;
    DWORD size = 0;

    // Only the status is given, no call list, yet each of the three counters must rise to 1.
    ASSERT_EQ(ParseActivityStatus("+CPAS: 4\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    EXPECT_EQ(Phone(PhoneInfo::VoiceCallCount), 1u);
    EXPECT_EQ(Phone(PhoneInfo::VoiceInCallCount), 1u);
    EXPECT_EQ(Phone(PhoneInfo::VoiceActiveCallCount), 1u);
    EXPECT_EQ(g_resumed.load(), 1);
    EXPECT_TRUE(plat::test::TraceContains("Resume AutoPickup"));

    SetPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
    PhoneInfo_SetValue(PhoneInfo::RingCount, 2);
    ASSERT_EQ(ParseActivityStatus("+CPAS: 0\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    // Ready clears both ringing bits but leaves the video call bit alone.
    EXPECT_EQ(PhoneStatusBits(), PHONESTATUS_VIDEOCALL);
    EXPECT_EQ(Phone(PhoneInfo::RingCount), 0u);
    EXPECT_EQ(g_resumed.load(), 2);

    // Ringing touches neither.
    g_fDisableAutoPickupAtSilentMode = FALSE;
    // The hook still reports a suspended pickup, but with the setting off it is not resumed, so
    // the count stays at 2.
    ASSERT_EQ(ParseActivityStatus("+CPAS: 0\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    EXPECT_EQ(g_resumed.load(), 2);
}

TEST_F(ActivityTest, RequestAnswersReadyRightAfterARestart)
{
    ASSERT_GT(Call(&RILDrv_GetActivityStatus, nullptr, 0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+CPAS\r");
    EXPECT_EQ(cmds[0].api, 33);
    EXPECT_EQ(cmds[0].parse, &ParseActivityStatus);
    g_callHooks.RecentlyRebooted = [] { return TRUE; };
    HRESULT id = Call(&RILDrv_GetActivityStatus, nullptr, 0);
    ASSERT_GT(id, 0);
    // The earlier Commands() took the first command off the queue, so an empty list shows that
    // this request sent nothing. The client still gets a positive id and a record with 1, the
    // value that "+CPAS: 0" gives.
    EXPECT_TRUE(Commands().empty());
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_RESULT_OK);
    EXPECT_EQ(recs[0].data, rsptest::Dw({1}));
}

}  // namespace
}  // namespace callstest
