// Call types from the call-type plug-in: the dialled call, the per-identifier cache, the waiting-call hint,
// the ring-time check and the answer type.
#include "calls/calltype.h"

#include "calls/callctrl.h"
#include "calls/calllist.h"
#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

std::atomic<DWORD> g_pluginAnswer{0};
std::atomic<int> g_pluginCalls{0};
std::u16string g_pluginNumber;

DWORD CallTypePlugin(const void* record)
{
    RILREMOTEPARTYINFO rp;
    std::memcpy(&rp, record, sizeof(rp));
    ++g_pluginCalls;
    g_pluginNumber = W(rp.raAddress.wszAddress);
    EXPECT_EQ(rp.cbSize, 1576u);
    return g_pluginAnswer.load();
}

class CallTypeTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        g_pluginAnswer = 0;
        g_pluginCalls = 0;
        g_pluginNumber.clear();
        g_fCallTypeLoaded = TRUE;
        g_pfnCallType = &CallTypePlugin;
    }
    std::vector<RILCALLINFO> List(const std::string& text)
    {
        void* blob = nullptr;
        DWORD size = 0;
        EXPECT_EQ(ParseGetCallList(text.c_str(), blob, size), S_OK);
        std::vector<RILCALLINFO> out(size / sizeof(RILCALLINFO));
        if (size != 0) std::memcpy(out.data(), blob, size);
        if (blob != nullptr) plat::LocalFree(blob);
        return out;
    }
    std::vector<Record> Report(const std::string& line)
    {
        Feed("\r\n" + line + "\r\n");
        return Records();
    }
};

TEST_F(CallTypeTest, DialledCallKeepsItsTypeForItsIdentifier)
{
    // A video dial: the call that shows the dialled number takes type 2, whatever the modem says.
    RILDIALINPUT in{};
    std::memcpy(in.szAddress, "+441234", 7);
    in.dwCallType = RIL_CALLTYPE_DATA;
    ASSERT_GT(Call(&RILDrv_Dial, &in, sizeof(in)), 0);
    Commands();
    EXPECT_TRUE(CallTypeState().fDialedPending);

    auto calls = List("+CLCC: 1,0,2,0,0,\"+441234\",145\r\n0\r");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_DATA);
    EXPECT_EQ(g_pluginCalls.load(), 0);
    // The call counts as a video call.
    EXPECT_EQ(Phone(PhoneInfo::VTCallCount), 1u);
    EXPECT_EQ(Phone(PhoneInfo::VoiceCallCount), 0u);

    // Once active it keeps the cached type; the plug-in is not asked again.
    calls = List("+CLCC: 1,0,0,0,0,\"+441234\",145\r\n0\r");
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_DATA);
    EXPECT_EQ(g_pluginCalls.load(), 0);
    // Gone from the list: its type is forgotten, and the next call with that identifier asks the plug-in.
    List("0\r");
    EXPECT_FALSE(CallTypeState().fCached[1]);
    g_pluginAnswer = 5;
    calls = List("+CLCC: 1,1,0,0,0,\"0999\",129\r\n0\r");
    EXPECT_EQ(calls[0].dwType, 5u);
    EXPECT_EQ(g_pluginNumber, u"0999");
}

TEST_F(CallTypeTest, PluginAnswersAboveTheRangeCountAsUnknown)
{
    g_pluginAnswer = 7;
    auto calls = List("+CLCC: 1,1,0,0,0,\"0999\",129\r\n0\r");
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(g_pluginCalls.load(), 1);
    // Identifiers beyond the table are typed but not cached.
    g_pluginAnswer = 2;
    calls = List("+CLCC: 11,1,0,0,0,\"0888\",129\r\n0\r");
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_DATA);
}

TEST_F(CallTypeTest, WaitingCallHintTypesTheWaitingCall)
{
    g_pluginAnswer = RIL_CALLTYPE_DATA;
    auto recs = Report("+CCWA: \"0555\",129,1");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(As<RILCALLWAITINGINFO>(recs[0].data).dwCallType, RIL_CALLTYPE_DATA);
    EXPECT_TRUE(CallTypeState().fHintPending);
    g_pluginAnswer = 0;
    auto calls = List("+CLCC: 2,1,5,0,0,\"0555\",129\r\n0\r");
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_DATA);
    EXPECT_FALSE(CallTypeState().fHintPending);
    EXPECT_EQ(g_pluginCalls.load(), 1);

    // An international caller: the list shows the number without its '+', the hint still matches.
    g_pluginAnswer = RIL_CALLTYPE_DATA;
    Report("+CCWA: \"+4455\",145,1");
    g_pluginAnswer = 0;
    calls = List("+CLCC: 3,1,5,0,0,\"+4455\",145\r\n0\r");
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_DATA);
    EXPECT_EQ(g_pluginCalls.load(), 2);
}

TEST_F(CallTypeTest, RingTakesTheTypeOfTheReportedCallAndAnswerUsesIt)
{
    // "%CPI: ...,4,...": a new incoming call, typed by the plug-in.
    g_pluginAnswer = RIL_CALLTYPE_DATA;
    Report("%CPI: 1,4,0,0,1,0,\"0123\",129");
    EXPECT_TRUE(CallTypeState().fCached[1]);
    auto recs = Report("+CRING: VOICE");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(As<RILRINGINFO>(recs[0].data).dwCallType, RIL_CALLTYPE_DATA);
    CallTypeSnapshot s = CallTypeState();
    EXPECT_TRUE(s.fAnswerTypeKnown);
    EXPECT_TRUE(s.fClaimed);
    EXPECT_EQ(s.dwClaimedId, 1u);

    ASSERT_GT(Call(&RILDrv_Answer, nullptr, 0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].ndData, rsptest::Dw({16, 1, RIL_CALLTYPE_DATA, 0}));
    s = CallTypeState();
    EXPECT_FALSE(s.fAnswerTypeKnown);
    EXPECT_EQ(s.dwClaimedId, CALLID_NONE);
}

TEST_F(CallTypeTest, RingWithoutAKnownTypeWaitsForTheCallerIdentity)
{
    g_dwLastCLIP = 0;
    auto recs = Report("+CRING: VOICE");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_RING);
    EXPECT_TRUE(recs[0].data.empty());
    EXPECT_EQ(recs[1].code, RIL_NOTIFY_CALLERID);
    EXPECT_TRUE(recs[1].data.empty());
    EXPECT_TRUE(CallTypeState().fRingWaitingForType);

    g_pluginAnswer = RIL_CALLTYPE_DATA;
    recs = Report("+CLIP: \"0123\",129");
    // The caller identity, then the ring again with the type learned.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_CALLERID);
    EXPECT_EQ(recs[1].data, rsptest::Dw({32, 1, RIL_CALLTYPE_DATA, 0, 0, 0, 0, 0}));
    CallTypeSnapshot s = CallTypeState();
    EXPECT_FALSE(s.fRingWaitingForType);
    EXPECT_TRUE(s.fAnswerTypeKnown);
    EXPECT_EQ(s.dwAnswerType, RIL_CALLTYPE_DATA);
    EXPECT_FALSE(s.fTypeKnown);

    // A busy or dropped call clears what was pending.
    Report("+CRING: VOICE");
    CallType_ClearPending();
    EXPECT_FALSE(CallTypeState().fRingWaitingForType);
}

TEST_F(CallTypeTest, WithoutThePluginNothingChanges)
{
    g_fCallTypeLoaded = FALSE;
    g_pfnCallType = nullptr;
    auto calls = List("+CLCC: 1,1,0,1,0,\"0999\",129\r\n0\r");
    EXPECT_EQ(calls[0].dwType, RIL_CALLTYPE_DATA);
    auto recs = Report("+CRING: VOICE");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(As<RILRINGINFO>(recs[0].data).dwCallType, RIL_CALLTYPE_VOICE);
    CallTypeSnapshot s = CallTypeState();
    EXPECT_FALSE(s.fCached[1]);
    EXPECT_FALSE(s.fRingWaitingForType);
}

}  // namespace
}  // namespace callstest
