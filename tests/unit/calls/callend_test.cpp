// The call-end report "@VYKDIS: " and its popups.
#include "calls/callend.h"

#include "ril/ceplat_test.h"
#include "tests/unit/calls/calls_fixture.h"

#include <thread>

namespace callstest {
namespace {

// Feeds call-end reports to the driver as raw modem lines and checks what comes out: notification
// records, phone status bits, registry values and popup processes. Report returns the records,
// while Popup searches the platform journal for the started message program. Popups run beside the
// test, so WaitForPopups has to come between a report and the check of its popup. The operator
// popups depend on registry switches, which Switch writes under this key.
constexpr char16_t kDriverKey[] = u"Drivers\\BuiltIn\\RIL";

class CallEndTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        // The popups wait 3 s of driver time.
        CePlat_SetTimeScale(1000);
    }
    void TearDown() override
    {
        // Popups still waiting would outlive the fixture, so they must finish before the base
        // class takes its state down.
        WaitForPopups();
        CallsTest::TearDown();
    }
    std::vector<Record> Report(const std::string& line)
    {
        Feed("\r\n" + line + "\r\n");
        return Records();
    }
    static void WaitForPopups()
    {
        // Polls at most 2000 times and then fails. ASSERT returns from this helper only, so the
        // calling test carries on after a timeout.
        for (int i = 0; i < 2000 && CallEndPopupsRunning() != 0; ++i) {
            plat::Sleep(10);
        }
        ASSERT_EQ(CallEndPopupsRunning(), 0u);
    }
    static bool Popup(const char* message)
    {
        // The quotes on both sides make the match exact: without the closing one, message 2 would
        // also match a popup 275.
        return plat::test::JournalContains(std::string("process: start \"netmsgui.exe\" args=\"") + message + "\"");
    }
    static void Switch(const char16_t* name, DWORD value)
    {
        plat::RegSetDword(plat::RegRoot::LocalMachine, kDriverKey, name, value);
    }
};

TEST_F(CallEndTest, CauseIsReportedAndTheCallIndicatorGoesOff)
{
    SetPhoneStatusBits(PHONESTATUS_VIDEOCALL | PHONESTATUS_VOICERING);
    plat::RegSetDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"LEDCount", 3);
    // The cause is read as hexadecimal, so 10 becomes 16 in the record, the global and the trace.
    auto recs = Report("@VYKDIS: 10");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_CALLENDCAUSE);
    EXPECT_EQ(recs[0].data, rsptest::Dw({16}));
    EXPECT_EQ(g_dwLastCallEndCause.load(), 16u);
    EXPECT_EQ(PhoneStatusBits() & (PHONESTATUS_VIDEOCALL | PHONESTATUS_VOICERING), PHONESTATUS_VOICERING);
    EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"LEDCount"), 0u);
    EXPECT_TRUE(plat::test::TraceContains("ParseNotification: VykDis:16."));
}

TEST_F(CallEndTest, SecondValueAndTheEndOfASingleIncomingCall)
{
    g_fSingleIncomingCall = TRUE;
    // The order is fixed: the second value, the ring tone end carrying the same 5, and the cause
    // last.
    auto recs = Report("@VYKDIS: 10,5");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_CALLENDVALUE);
    EXPECT_EQ(recs[0].data, rsptest::Dw({5}));
    EXPECT_EQ(recs[1].code, RIL_NOTIFY_RINGTONE_TERMINATE);
    EXPECT_EQ(recs[1].data, rsptest::Dw({5}));
    EXPECT_EQ(recs[2].code, RIL_NOTIFY_CALLENDCAUSE);
    EXPECT_FALSE(g_fSingleIncomingCall.load());

    // Without the second value the ring tone end carries 0; other causes leave the flag alone.
    g_fSingleIncomingCall = TRUE;
    // Cause 17 (hex 11) sends no ring tone end, while 31 (hex 1F) below does.
    recs = Report("@VYKDIS: 11");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(g_fSingleIncomingCall.load());
    recs = Report("@VYKDIS: 1F");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_RINGTONE_TERMINATE);
    EXPECT_EQ(recs[0].data, rsptest::Dw({0}));
    EXPECT_EQ(recs[1].data, rsptest::Dw({0x1F}));
}

TEST_F(CallEndTest, ToolkitCausesShowAPopupInsteadOfANotification)
{
    const struct {
        const char* line;
        const char* message;
    } rows[] = {{"@VYKDIS: F0", "3"}, {"@VYKDIS: F1", "2"}, {"@VYKDIS: F2", "7"}, {"@VYKDIS: F3", "8"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_TRUE(Report(r.line).empty());
        // The process start reaches the journal only after the popup's delay, so looking earlier
        // would miss it.
        WaitForPopups();
        EXPECT_TRUE(Popup(r.message));
    }
}

TEST_F(CallEndTest, OperatorPopups)
{
    // Telcel: user busy (cause 17) shows 275, and the cause still goes out.
    Switch(u"EnableTelCelErrorMsg", 1);
    auto recs = Report("@VYKDIS: 11");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, rsptest::Dw({17}));
    WaitForPopups();
    EXPECT_TRUE(Popup("275"));
    EXPECT_TRUE(plat::test::TraceContains("Telcel_VYKMSGPROC: Display USUARIO OCUPADO --"));
    Report("@VYKDIS: 3");
    WaitForPopups();
    EXPECT_TRUE(Popup("273"));
    EXPECT_TRUE(plat::test::TraceContains("Telcel_VYKMSGPROC: Display USUARIO NO DISPONIBLE -03-"));
    Report("@VYKDIS: 2C");
    WaitForPopups();
    EXPECT_TRUE(Popup("212"));
    // Off again, so that the popups below can come from the BrightStar switch alone.
    Switch(u"EnableTelCelErrorMsg", 0);

    // BrightStar: the listed causes only.
    Switch(u"EnableBrightstarErrorMsg", 1);
    plat::test::JournalTake();
    Report("@VYKDIS: 12");
    WaitForPopups();
    EXPECT_TRUE(Popup("52"));
    // Drops the entry of the popup just seen, which the search for any netmsgui.exe below would
    // otherwise find.
    plat::test::JournalTake();
    Report("@VYKDIS: 10");
    WaitForPopups();
    EXPECT_FALSE(plat::test::JournalContains("netmsgui.exe"));

    const struct {
        DWORD cause;
        DWORD brightstar;
        DWORD telcel;
    } table[] = {{1, 55, 272}, {17, 50, 275}, {18, 52, 276}, {19, 51, 277}, {31, 58, 206},
                 {34, 53, 207}, {44, 53, 212}, {43, 0, 212}, {16, 0, 0},   {127, 0, 238}};
    // Zero means no popup: cause 43 has 212 for Telcel and none for BrightStar, and cause 16 has
    // neither. With false as the second argument even a listed cause such as 17 gives 0.
    for (const auto& t : table) {
        SCOPED_TRACE(t.cause);
        EXPECT_EQ(CallEndPopupMessage(t.cause, true), t.brightstar);
        EXPECT_EQ(CallEndPopupMessage(t.cause, false), 0u);
        EXPECT_EQ(TelcelPopupMessage(t.cause), t.telcel);
    }
}

}  // namespace
}  // namespace callstest
