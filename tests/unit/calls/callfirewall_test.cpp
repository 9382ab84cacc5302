// The call firewall: the ring held until the caller identity was checked by the call-reject plug-in, the
// rejection with "AT+CHLD=0", and the plug-in failures that let the call through.
#include "calls/callfirewall.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

constexpr char16_t kRejectKey[] = u"Software\\VYK\\RIL\\RILConfig";

std::atomic<DWORD> g_answer{0};
std::atomic<int> g_calls{0};
std::u16string g_lastNumber;

DWORD RejectIncomingCall(const char16_t* number)
{
    ++g_calls;
    g_lastNumber = number != nullptr ? number : u"";
    return g_answer.load();
}

class FirewallTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        g_answer = 0;
        g_calls = 0;
        g_lastNumber.clear();
        g_fEnableTavroCallFirewall = TRUE;
        plat::RegisterPlugin(u"callfilter.dll", {{"RejectIncomingCall", reinterpret_cast<void*>(&RejectIncomingCall)}});
        plat::RegSetString(plat::RegRoot::LocalMachine, kRejectKey, u"RejectDll", u"\\Windows\\callfilter.dll");
    }
    std::vector<Record> Report(const std::string& line)
    {
        Feed("\r\n" + line + "\r\n");
        return Records();
    }
};

TEST_F(FirewallTest, RejectedCallerNeverRings)
{
    g_answer = CALLFILTER_REJECT_BUSY;
    EXPECT_TRUE(Report("+CRING: VOICE").empty());
    EXPECT_TRUE(plat::test::TraceContains("ParseNotification: +CRING => Skip until parsing CLIP."));
    EXPECT_TRUE(Report("+CLIP: \"+441234\",145,,,,0").empty());
    EXPECT_EQ(g_calls.load(), 1);
    // The plug-in sees the number as the network sent it.
    EXPECT_EQ(g_lastNumber, u"+441234");
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+CHLD=0\r");
    EXPECT_TRUE(cmds[0].internal);
    EXPECT_EQ(cmds[0].timeout, 10000u);
    EXPECT_EQ(g_dwParseNumber.load(), 0u);
    EXPECT_FALSE(FirewallRingHeld());
    EXPECT_TRUE(plat::test::JournalContains("plugin: unload"));
    // A later ring of the rejected call is held (and checked) again.
    EXPECT_TRUE(Report("+CRING: VOICE").empty());
    EXPECT_TRUE(FirewallRingHeld());
}

TEST_F(FirewallTest, AllowedCallerRingsWithTheHeldRecordFirst)
{
    g_answer = 0x00010001;
    EXPECT_TRUE(Report("+CRING: AUX VOICE").empty());
    auto recs = Report("+CLIP: \"0123\",129,,,,0");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_RING);
    RILRINGINFO ri = As<RILRINGINFO>(recs[0].data);
    EXPECT_EQ(ri.dwCallType, RIL_CALLTYPE_VOICE);
    EXPECT_EQ(ri.dwAddressId, 1u);
    EXPECT_EQ(recs[1].code, RIL_NOTIFY_CALLERID);
    EXPECT_TRUE(plat::test::JournalContains("power: policy-notify 6 0"));
    EXPECT_TRUE(plat::test::TraceContains("ParseRemotePartyInfo: call allowed, fire +CRING."));
    EXPECT_TRUE(Commands().empty());
    // The number is checked once per call: later rings and caller identities pass at once.
    recs = Report("+CRING: VOICE");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_RING);
    EXPECT_EQ(Report("+CLIP: \"0123\",129,,,,0").size(), 1u);
    EXPECT_EQ(g_calls.load(), 1);
    // The end of the ringing makes the next call checked again.
    ResetRingState();
    EXPECT_TRUE(Report("+CRING: VOICE").empty());
}

TEST_F(FirewallTest, PluginFailuresLetTheCallThrough)
{
    struct Row {
        const char* name;
        void (*setup)();
        bool ringFired;
    };
    const Row rows[] = {
        {"library missing",
         [] { plat::RegSetString(plat::RegRoot::LocalMachine, kRejectKey, u"RejectDll", u"nofilter.dll"); }, true},
        {"export missing", [] { plat::RegisterPlugin(u"callfilter.dll", {{"Other", nullptr}}); }, true},
        {"host path refused",
         [] { plat::RegSetString(plat::RegRoot::LocalMachine, kRejectKey, u"RejectDll", u"/tmp/evil.so"); }, true},
        // Without the registry value the held ring stays unsent while caller identity is presented.
        {"no registry value", [] { plat::RegDeleteValue(plat::RegRoot::LocalMachine, kRejectKey, u"RejectDll"); },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ResetRingState();
        r.setup();
        g_answer = CALLFILTER_REJECT_BUSY;
        EXPECT_TRUE(Report("+CRING: VOICE").empty());
        auto recs = Report("+CLIP: \"0123\",129");
        ASSERT_EQ(recs.size(), r.ringFired ? 2u : 1u);
        EXPECT_EQ(recs.back().code, RIL_NOTIFY_CALLERID);
        EXPECT_TRUE(Commands().empty());
        EXPECT_EQ(g_calls.load(), 0);
    }
}

TEST_F(FirewallTest, RingIsHeldButSentWithoutCallerIdentityPresentation)
{
    g_dwLastCLIP = 0;
    auto recs = Report("+CRING: VOICE");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_RING);
    EXPECT_TRUE(FirewallRingHeld());
}

TEST_F(FirewallTest, ConnectedLineIsNeverChecked)
{
    g_answer = CALLFILTER_REJECT_BUSY;
    auto recs = Report("+COLP: \"0123\",129");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_DIALEDID);
    EXPECT_EQ(g_calls.load(), 0);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(g_dwParseNumber.load(), 0u);
}

TEST_F(FirewallTest, WaitingCallerIsReleasedOrPassedWithoutARing)
{
    g_answer = CALLFILTER_REJECT_BUSY;
    EXPECT_TRUE(Report("+CCWA: \"0123\",129,1").empty());
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+CHLD=0\r");
    EXPECT_TRUE(plat::test::TraceContains("ParseCallWaitingInfo: Reject Call as busy -> Send AT+CHLD=0."));

    g_answer = 0;
    auto recs = Report("+CCWA: \"0456\",129,1");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_CALLWAITING);
    EXPECT_EQ(g_lastNumber, u"0456");
}

// A voice ring whose type the call-type plug-in does not know yet goes out without a record; with the
// firewall still to check the caller it is held like any other ring.
DWORD VideoType(const void*) { return RIL_CALLTYPE_DATA; }

TEST_F(FirewallTest, RingWaitingForItsTypeIsHeldToo)
{
    g_fCallTypeLoaded = TRUE;
    g_pfnCallType = &VideoType;
    g_answer = CALLFILTER_REJECT_BUSY;
    EXPECT_TRUE(Report("+CRING: VOICE").empty());
    bool record = true;
    EXPECT_TRUE(FirewallRingHeld(&record));
    EXPECT_FALSE(record);
    EXPECT_TRUE(CallTypeState().fRingWaitingForType);
    // Rejected: neither the held ring nor a late one with the type.
    EXPECT_TRUE(Report("+CLIP: \"0123\",129").empty());
    EXPECT_FALSE(CallTypeState().fTypeKnown);

    ResetRingState();
    g_answer = 0;
    EXPECT_TRUE(Report("+CRING: VOICE").empty());
    auto recs = Report("+CLIP: \"0123\",129");
    // Allowed: the held ring goes out without data, the caller identity follows, and the ring with the
    // type the plug-in found for the caller comes last.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_RING);
    EXPECT_TRUE(recs[0].data.empty());
    EXPECT_EQ(recs[1].code, RIL_NOTIFY_CALLERID);
    EXPECT_EQ(recs[2].code, RIL_NOTIFY_RING);
    EXPECT_EQ(recs[2].data, rsptest::Dw({32, 0x1, RIL_CALLTYPE_DATA, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace callstest
