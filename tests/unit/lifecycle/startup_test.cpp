// Start-up switches, ready state, SIM state, SIM-readiness runs and the SIM security plug-in.
#include "lifecycle/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lifecycle/lifehooks.h"
#include "lifecycle/phonestate.h"
#include "lifetest_util.h"

namespace {

using lifetest::RegDword;
constexpr auto HKLM = plat::RegRoot::LocalMachine;
constexpr auto HKCU = plat::RegRoot::CurrentUser;
constexpr std::u16string_view kDrv = u"Drivers\\BuiltIn\\RIL";
constexpr std::u16string_view kRil = u"Software\\Microsoft\\RIL";
// SetUp hands this factor to plat::SetTimeScale and TearDown puts back 1, so the setting does not
// leak into tests outside this fixture.
constexpr DWORD kScale = 100;

// Runs before and after each test, because these globals outlive the fixture. The values describe
// a first start: SIM status reports are suppressed and the run still has to wait for the shell.
// Tests that need a later start change them in their own body.
void ResetGlobals() {
    g_dwReadyState = 0;
    g_fSuppressSimStatus = TRUE;
    g_fWaitShellAtBoot = TRUE;
    g_fSimAbsent = FALSE;
    g_dwSimType = 1;
    g_dwPhoneStatus = PHONESTATUS_NORMAL;
    g_dwSimUnlockTick = 0;
    g_dwTimeoutCmdInit = 20000;
    g_dwTimeoutAPIDefault = 10000;
    // Several tests swap in lambdas for single hooks; restoring the whole table keeps those from
    // being called by later tests.
    g_lifeHooks = DefaultLifeHooks();
}

// The fixture plays the modem. The code under test queues commands into the fake engine, a test
// takes them out in order, and it answers by calling the Readiness functions directly, so no
// response text is parsed except where a test installs a parser hook.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::test::Reset();
        plat::SetTimeScale(kScale);
        FreeAPIInfo();
        ResetGlobals();
        g_pRilDriver = &fx.driver;
        fx.driver.m_hReadyEvent = plat::CreateEvent(true, false);
    }
    // Googletest also calls this after a fatal assertion has left the test body, so a run that is
    // still waiting gets stopped here. Both threads must end before the driver pointer and the
    // ready event go away, because the readiness run works on fx.driver.
    void TearDown() override {
        EXPECT_TRUE(StopSimReadyThread(&fx.driver, 100000));
        EXPECT_TRUE(WaitSimSecurityThread(100000));
        g_pRilDriver = nullptr;
        plat::CloseHandle(fx.driver.m_hReadyEvent);
        fx.driver.m_hReadyEvent = nullptr;
        ResetGlobals();
        FreeAPIInfo();
        plat::SetTimeScale(1);
    }
    // The next command must have this text.
    std::unique_ptr<CAtCommand> Expect(const char* text) {
        // The caller owns the returned command; most calls drop it at once, since the answer is
        // given separately through a Readiness function. If no command arrives, the failure is
        // recorded and null comes back.
        auto c = engine.Next();
        EXPECT_NE(c, nullptr) << "waiting for " << text;
        if (c) {
            EXPECT_STREQ(c->GetCmd(), text);
        }
        return c;
    }
    // Collects the ready-state notifications and returns their state words in order. Each record
    // is five words: its size of 20, the mask 0x4, two zeros and the state. Taking them also
    // removes them, so a second call returns just what came later.
    std::vector<DWORD> ReadyStates() {
        std::vector<DWORD> out;
        for (auto& n : fx.TakeCode(lifenotify::kEquipmentStateChanged)) {
            EXPECT_EQ(n.data.size(), 20u);
            EXPECT_EQ(n.Word(0), 20u);
            EXPECT_EQ(n.Word(1), 0x4u);
            EXPECT_EQ(n.Word(2), 0u);
            EXPECT_EQ(n.Word(3), 0u);
            out.push_back(n.Word(4));
        }
        return out;
    }
    // The run changes the ready state on its own thread, so the test has to poll: 500 tries of 10
    // ms, about five seconds. All requested bits must be set at the same time, not just one of
    // them.
    static bool WaitReadyState(DWORD bits) {
        for (int i = 0; i < 500; ++i) {
            if ((g_dwReadyState.load() & bits) == bits) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Trace text is the one sign that a run has reached a point where it queues no command, such
    // as the shell wait. It polls with the same limit as WaitReadyState.
    static bool WaitTrace(std::string_view text) {
        for (int i = 0; i < 500; ++i) {
            if (plat::test::TraceContains(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The second PIN-state query and the SIM-type query are queued together; the initialisation-class
    // SIM-type query may overtake it. Answers the PIN-state query.
    void SecondPinAndSimType(DWORD lockedState) {
        // Each flag lets its text through once, so a repeated query lands in the failure branch
        // instead of passing for the missing one. The SIM-type query is deliberately left without
        // an answer.
        bool pin = false, type = false;
        for (int i = 0; i < 2; ++i) {
            auto c = engine.Next();
            ASSERT_NE(c, nullptr);
            std::string text = c->GetCmd();
            if (text == "AT+CPIN?\r" && !pin) {
                pin = true;
                ReadinessPinState(&fx.driver, true, 0, lockedState);
            } else if (text == "AT+SIMTYPE\r" && !type) {
                type = true;
                EXPECT_EQ(c->GetOptions(), 0x03u);
            } else {
                ADD_FAILURE() << "unexpected " << text;
            }
        }
    }
    // Runs a run through phase 1 and the start of phase 2.
    void PassPhase1(DWORD lockedState = 1) {
        Expect("AT+CRSM=192,28599\r");
        ReadinessEccQueryFailed(&fx.driver);
        Expect("AT+CPIN?\r");
        ReadinessPinState(&fx.driver, true, 0, lockedState);
        SecondPinAndSimType(lockedState);
    }
    CRilDriver& D() { return fx.driver; }
    lifetest::DriverWithClient fx;
    lifetest::FakeEngine engine;
};

// ---- Start-up settings ----

TEST_F(StartupTest, StartupTimeoutsAndSwitches) {
    plat::RegSetDword(HKLM, kRil, u"TimeoutCmdInit", 3000);
    plat::RegSetDword(HKLM, kRil, u"TimeoutAPIDefault", 4000);
    plat::RegSetDword(HKLM, kRil, u"TimeoutDTRDrop", 6000);
    plat::RegSetDword(HKLM, kRil, u"LastCLIP", 0);
    plat::RegSetDword(HKLM, kRil, u"LastCLIR", 2);
    plat::RegSetDword(HKLM, kRil, u"DataModeCmdDelay", 111);
    // A value of the wrong size must be ignored: with two bytes stored, the setting is expected to
    // read its default of 30000 below.
    plat::RegSetValue(HKLM, kRil, u"MaxDataModeTimeWithoutCmd", plat::kRegBinary, "\x01\x02", 2);   // not 4 bytes
    plat::RegSetDword(HKLM, kDrv, u"AutoNetSelAfterReboot", 1);
    plat::RegSetDword(HKLM, kDrv, u"TZEnabledAfterReboot", 5);
    plat::RegSetDword(HKLM, kDrv, u"Support8BitMTSMS", 2);   // must equal 1
    plat::RegSetDword(HKLM, kDrv, u"EnableRestartSkipSearchingFunction", 7);
    plat::RegSetDword(HKCU, u"ControlPanel\\PhoneNetSelMode", u"Option", 1);
    LoadStartupTimeouts(&D());
    EXPECT_EQ(g_dwTimeoutCmdInit.load(), 3000u);
    EXPECT_EQ(g_dwTimeoutAPIDefault.load(), 4000u);
    EXPECT_EQ(g_dwTimeoutDTRDrop.load(), 6000u);
    // This value and the next two were not written to the registry above, so they show the
    // defaults.
    EXPECT_EQ(g_dwTimeoutCmdNoOp.load(), 10000u);
    EXPECT_EQ(g_dwTimeoutCmdOnline.load(), 10000u);
    EXPECT_EQ(g_dwTimeoutWaitForInit.load(), 20000u);
    EXPECT_EQ(g_dwLastCLIP.load(), 0u);
    EXPECT_EQ(g_dwLastCLIR.load(), 2u);
    EXPECT_EQ(D().m_dwDataModeCmdDelay, 111u);
    EXPECT_EQ(D().m_dwMaxDataModeTimeWithoutCmd, 30000u);
    // AutoNetSelAfterReboot was 1, so the stored Option of 1 is put back to 0 at start-up.
    EXPECT_EQ(RegDword(HKCU, u"ControlPanel\\PhoneNetSelMode", u"Option"), 0u);
    // The switch was stored as 5 but arrives here as 1, so it counts as on or off and its number
    // is not copied.
    EXPECT_EQ(RegDword(HKLM, kDrv, u"NITZEnable"), 1u);
    EXPECT_FALSE(g_fSupport8BitMTSMS.load());
    EXPECT_EQ(g_dwEnableRestartSkipSearchingFunction.load(), 7u);
    // ResetGlobals does not cover these three, so the test restores them itself.
    g_dwLastCLIP = 1;
    g_dwLastCLIR = 0;
    g_dwTimeoutDTRDrop = 5000;
}

TEST_F(StartupTest, LateSwitchesAndTheirRegistryEffects) {
    plat::RegSetDword(HKLM, kDrv, u"DisableALSSupport", 2);
    plat::RegSetDword(HKLM, kDrv, u"EnableGetVmailFromRegistry", 1);
    plat::RegSetDword(HKLM, kDrv, u"CBCWOfNoVT", 2);   // must equal 1
    plat::RegSetDword(HKLM, kDrv, u"EnableOverrideVmailAlphaIdFromSIM", 1);
    plat::RegSetDword(HKLM, kDrv, u"AlwaysLACCID", 1);
    plat::RegSetDword(HKLM, u"Security\\ResOver", u"0", 5);
    plat::RegSetDword(HKCU, u"System\\State\\Messages\\vmail\\Line1\\Unread", u"Count", 3);
    plat::RegSetDword(HKCU, u"System\\State\\Messages\\vmail\\Line2\\Unread", u"Count", 0);
    plat::RegSetDword(HKCU, phonekeys::kPhoneInfo, u"CPINStatus", 2);
    // Empties the journal after the set-up writes, so that the Line2 count further down covers
    // just what LoadLateStartupSwitches does.
    plat::test::JournalTake();
    LoadLateStartupSwitches();
    EXPECT_TRUE(g_fDisableALSSupport.load());
    EXPECT_TRUE(g_fEnableGetVmailFromRegistry.load());
    EXPECT_FALSE(g_fCBCWOfNoVT.load());
    EXPECT_FALSE(g_fEnableTavroCallFirewall.load());
    EXPECT_TRUE(g_fEnableOverrideVmailAlphaIdFromSIM.load());
    EXPECT_TRUE(g_fAlwaysLACCID.load());
    // 0xDEADBEEF is what the RegDword helper gives for a value that does not exist, which tells a
    // deleted value from one set to 0.
    EXPECT_EQ(RegDword(HKLM, u"Security\\ResOver", u"0"), 0xDEADBEEFu);   // deleted
    EXPECT_EQ(RegDword(HKCU, u"System\\State\\Messages\\vmail\\Line1\\Unread", u"Count"), 0u);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"CPINStatus"), 0u);
    auto journal = plat::test::JournalLines();
    EXPECT_EQ(lifetest::CountJournal(journal, "Line2"), 0u);   // already 0: not written
    EXPECT_TRUE(plat::test::TraceContains("SendRILCmdHandleRsp: Clear Line1 VMI at boot."));
    EXPECT_TRUE(plat::test::TraceContains("StartInit: Get VMail from registry."));
    EXPECT_TRUE(plat::test::TraceContains("StartInit: deleted Security\\ResOver\\0 value."));
    g_fDisableALSSupport = FALSE;
    g_fEnableGetVmailFromRegistry = FALSE;
    g_fEnableOverrideVmailAlphaIdFromSIM = FALSE;
    g_fAlwaysLACCID = FALSE;
}

TEST_F(StartupTest, StartInitWithoutModemPortReleasesEverything) {
    // One attempt with a short time-out keeps the failing open brief; the test is about what
    // StartInit gives back afterwards.
    plat::RegSetDword(HKLM, kRil, u"MaxOpenAttempts", 1);
    plat::RegSetDword(HKLM, kRil, u"OpenTimeout", 10);
    // Uses its own driver, because the fixture's driver already has a ready event and could not
    // show that StartInit leaves none behind.
    CRilDriver d;
    EXPECT_FALSE(StartInit(&d));
    EXPECT_EQ(d.m_hReadyEvent, nullptr);
    EXPECT_EQ(d.m_hDataModeWakeEvent, nullptr);
    EXPECT_EQ(d.m_pComDevice, nullptr);
    EXPECT_EQ(d.m_hCommandThread, nullptr);
    EXPECT_EQ(d.m_hStopEvent, nullptr);
    EXPECT_FALSE(d.FFlag(DRVFLAG_INITDONE | DRVFLAG_INITFAILED));
    // Already initialised: nothing to do.
    d.SetFlags(DRVFLAG_INITDONE);
    EXPECT_TRUE(StartInit(&d));
    // The event is still null, so StartInit returned on the flag before it created anything.
    EXPECT_EQ(d.m_hReadyEvent, nullptr);
}

// ---- Ready state and initialisation outcome ----

TEST_F(StartupTest, NotifyReadyStateOrsAndResets) {
    NotifyReadyState(RIL_READYSTATE_INITIALIZED);
    NotifyReadyState(RIL_READYSTATE_SIM);
    EXPECT_EQ(g_dwSimUnlockTick.load(), 0u);
    NotifyReadyState(RIL_READYSTATE_UNLOCKED);
    EXPECT_NE(g_dwSimUnlockTick.load(), 0u);
    // Clearing the tick by hand makes a second stamp visible: it would turn non-zero again if
    // repeating the bit restarted the hold.
    g_dwSimUnlockTick = 0;
    NotifyReadyState(RIL_READYSTATE_UNLOCKED);   // already set: no new hold
    EXPECT_EQ(g_dwSimUnlockTick.load(), 0u);
    NotifyReadyState(0);
    // The bits add up: 0x01, then 0x01|0x02 = 0x03, then 0x03|0x08 = 0x0B. Repeating the last bit
    // still notifies clients with 0x0B, and an argument of 0 clears the state instead of adding
    // nothing.
    EXPECT_EQ(ReadyStates(), (std::vector<DWORD>{0x01, 0x03, 0x0B, 0x0B, 0x00}));
    EXPECT_EQ(g_dwReadyState.load(), 0u);
}

TEST_F(StartupTest, InitOutcomeSetsOneBitAndTheReadyEvent) {
    SetInitComplete(&D(), FALSE);
    EXPECT_TRUE(D().FFlag(DRVFLAG_INITFAILED));
    EXPECT_FALSE(D().FFlag(DRVFLAG_INITDONE));
    // The event is set on failure too, so a thread waiting for initialisation wakes up on either
    // outcome and has to look at the flags to learn which it was.
    EXPECT_EQ(plat::EventState(D().m_hReadyEvent), 1);
    // A later successful initialisation (a restart) makes the radio usable again.
    SetInitComplete(&D(), TRUE);
    EXPECT_TRUE(D().FFlag(DRVFLAG_INITDONE));
    EXPECT_FALSE(D().FFlag(DRVFLAG_INITFAILED));
    // Both outcomes report INITIALIZED. The second call changes no bit, yet clients are notified
    // again.
    EXPECT_EQ(ReadyStates(), (std::vector<DWORD>{0x01, 0x01}));

    // Sets up a radio that was fully running, so the next checks show which parts PrepareForReinit
    // takes back and which it leaves alone.
    D().SetFlags(DRVFLAG_SIMINITDONE | DRVFLAG_PBREADY | DRVFLAG_CMDPENDING | DRVFLAG_SIMREADY);
    D().m_nStartupValue = 12;
    g_dwReadyState = 0x1F;
    PrepareForReinit(&D());
    EXPECT_EQ(plat::EventState(D().m_hReadyEvent), 0);
    EXPECT_EQ(D().Flags() & 0x0F, 0u);
    EXPECT_TRUE(D().FFlag(DRVFLAG_CMDPENDING | DRVFLAG_SIMREADY));   // other owners' bits stay
    // -1 stands for no phonebook count yet, so the first count after a restart cannot match the
    // old 12.
    EXPECT_EQ(D().m_nStartupValue.load(), -1);
    EXPECT_EQ(ReadyStates(), (std::vector<DWORD>{0x00}));
    D().ClearFlags(0xFF);
}

// ---- SIM state ----

struct SimStateRow {
    DWORD code;
    DWORD phoneStatus;   // 0: unchanged
    DWORD simStatus;
    DWORD cpin;
};

TEST_F(StartupTest, UpdateSimStateTable) {
    const SimStateRow rows[] = {
        {1, 1, 0, 2},           {2, 1, 0, 1},           {15, 1, 0, 2},          {3, 1, 8, 2},
        {16, 1, 8, 2},          {0x81000106, 1, 0, 2},  {0x81000123, 1, 0, 2},  {0x81000108, 1, 8, 2},
        {0x81000124, 1, 8, 2},  {0x81000209, 2, 2, 2},  {0x8100020E, 0, 4, 2},  {0x81000912, 0, 1, 2},
        {0x81000D60, 3, 0, 2},
    };
    g_fSuppressSimStatus = FALSE;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // No row expects 9, so a code that leaves the phone status alone is recognisable. For
        // 0x8100020E the 9 stays in the global and is still written to the registry.
        g_dwPhoneStatus = 9;
        UpdateSIMState(r.code);
        DWORD want = r.phoneStatus ? r.phoneStatus : 9;
        EXPECT_EQ(g_dwPhoneStatus.load(), want);
        EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"PhoneStatus"), want);
        EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"CPINStatus"), r.cpin);
        auto cmds = engine.Drain();
        ASSERT_EQ(cmds.size(), 1u);
        // The report travels through the command queue as a command without text that carries the
        // notification, so it keeps its place among the real commands.
        EXPECT_EQ(cmds[0]->GetCmd(), nullptr);
        EXPECT_EQ(cmds[0]->GetOptions(), 0x103u);
        EXPECT_EQ(cmds[0]->GetTimeout(), 20000u);
        const CRilNotificationData* nd = cmds[0]->GetNotificationData();
        ASSERT_NE(nd, nullptr);
        EXPECT_EQ(nd->Code(), lifenotify::kSimStatusChanged);
        ASSERT_EQ(nd->DataLength(), 4u);
        EXPECT_EQ(*static_cast<const DWORD*>(nd->Data()), r.simStatus);
    }
}

TEST_F(StartupTest, UpdateSimStateIgnoresOtherCodesAndHonoursSuppression) {
    plat::test::JournalTake();
    for (DWORD code : {0u, 8u, 17u, 0x8100020Cu, 0x81000057u}) UpdateSIMState(code);
    EXPECT_EQ(lifetest::CountJournal(plat::test::JournalLines(), "registry-write"), 0u);
    EXPECT_TRUE(engine.Drain().empty());
    // Suppression holds back the report to clients but not the registry: PhoneStatus still becomes
    // 2.
    g_fSuppressSimStatus = TRUE;
    UpdateSIMState(0x81000209);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"PhoneStatus"), 2u);
    EXPECT_TRUE(engine.Drain().empty());
}

TEST_F(StartupTest, PinStateReadinessAction) {
    // Busy: not ready.
    ReadinessPinState(&D(), false, 0x81000056, 0);
    EXPECT_FALSE(D().FFlag(DRVFLAG_SIMREADY));
    // Suppressed at first: no ready state.
    ReadinessPinState(&D(), true, 0, 1);
    // The SIMREADY flag drives the run itself, so it is set even while client notifications are
    // suppressed.
    EXPECT_TRUE(D().FFlag(DRVFLAG_SIMREADY));
    EXPECT_TRUE(plat::test::TraceContains("UpdateSIMState: Skip ready state notification."));
    EXPECT_TRUE(ReadyStates().empty());
    g_fSuppressSimStatus = FALSE;
    ReadinessPinState(&D(), true, 0, 2);   // SIM PIN: present, still locked
    ReadinessPinState(&D(), true, 0, 1);   // ready
    // A time-out also ends the wait for the SIM.
    ReadinessPinState(&D(), false, 0x81000057, 0);
    // Three answers, three reports: the locked SIM gives 0x02, the ready one adds 0x08 for 0x0A,
    // and the time-out reports 0x0A again without losing the unlocked bit.
    EXPECT_EQ(ReadyStates(), (std::vector<DWORD>{0x02, 0x0A, 0x0A}));
    EXPECT_TRUE(plat::test::TraceContains("HandleRsp: [RIL-CPIN?] rsp:0x81000056, m_fSimReady:0."));
    EXPECT_FALSE(g_fSimAbsent.load());
    // No SIM: the run stops, the shell learns it.
    ReadinessPinState(&D(), false, 0x81000209, 0);
    EXPECT_TRUE(g_fSimAbsent.load());
    EXPECT_TRUE(D().m_fQuitReadyStateThread.load());
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"PhoneStatus"), 2u);
    auto cmds = engine.Drain();
    // Exactly one command is queued in this whole test, so the successful answers and the time-out
    // above sent no SIM status; just the missing SIM did.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0]->GetNotificationData()->Code(), lifenotify::kSimStatusChanged);
    D().m_fQuitReadyStateThread = FALSE;
}

TEST_F(StartupTest, PhonebookStableAfterTwoEqualCounts) {
    D().m_nStartupValue = -1;
    ReadinessPhonebookCount(&D(), true, 12);
    EXPECT_FALSE(D().FFlag(DRVFLAG_PBREADY));
    ReadinessPhonebookCount(&D(), true, 13);
    EXPECT_FALSE(D().FFlag(DRVFLAG_PBREADY));
    ReadinessPhonebookCount(&D(), false, 0);   // no record: nothing compared
    EXPECT_FALSE(D().FFlag(DRVFLAG_PBREADY));
    // The failed poll left the stored 13 in place, so this 13 matches it. Had the failure reset
    // the count, another poll would be needed.
    ReadinessPhonebookCount(&D(), true, 13);
    EXPECT_TRUE(D().FFlag(DRVFLAG_PBREADY));
    D().ClearFlags(DRVFLAG_PBREADY);

    // Through the phonebook parser hook.
    g_lifeHooks.ParsePhonebookStorage = [](const char* rsp, void*& blob, DWORD& size) -> HRESULT {
        DWORD* rec = static_cast<DWORD*>(plat::LocalAlloc(20));
        rec[0] = 20;
        rec[1] = 0x7;
        rec[2] = 1;
        rec[3] = static_cast<DWORD>(std::atoi(rsp));
        rec[4] = 250;
        blob = rec;
        size = 20;
        return 0;
    };
    // Back to no count. Without this the 13 from the first half would still be stored when the
    // hook is tested.
    D().m_nStartupValue = -1;
    ReadinessPhonebookPoll(&D(), true, "40");
    ReadinessPhonebookPoll(&D(), false, "40");   // an error answer: no record
    EXPECT_FALSE(D().FFlag(DRVFLAG_PBREADY));
    ReadinessPhonebookPoll(&D(), true, "40");
    EXPECT_TRUE(D().FFlag(DRVFLAG_PBREADY));
    D().ClearFlags(DRVFLAG_PBREADY);
}

// ---- SIM-readiness runs ----

TEST_F(StartupTest, SimReadyRunAllPhases) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    auto ecc = Expect("AT+CRSM=192,28599\r");
    EXPECT_EQ(ecc->GetOptions(), 0x1000000u);
    EXPECT_EQ(ecc->GetApiId(), 64);
    EXPECT_EQ(ecc->GetTimeout(), 10000u);
    // The flag stays up while the run waits for the emergency query. The failure answer clears it,
    // which tells the run that there are no records to read.
    EXPECT_TRUE(D().m_fEccPending.load());
    ReadinessEccQueryFailed(&D());
    EXPECT_FALSE(D().m_fEccPending.load());

    auto pin = Expect("AT+CPIN?\r");
    EXPECT_EQ(pin->GetOptions(), 0x4000u);
    EXPECT_EQ(pin->GetApiId(), 64);
    ReadinessPinState(&D(), true, 0, 1);
    SecondPinAndSimType(1);
    // By the time the second PIN-state query is out, the first-start restrictions are lifted, so
    // its answer is the first one that clients hear of.
    EXPECT_FALSE(g_fSuppressSimStatus.load());
    EXPECT_FALSE(g_fWaitShellAtBoot.load());

    auto cnmi = Expect("AT+CNMI=1,2,2,2,0\r");
    EXPECT_EQ(cnmi->GetOptions(), 0x81u);
    EXPECT_EQ(cnmi->GetTimeout(), 60000u);
    EXPECT_EQ(cnmi->GetApiId(), -1);
    ReadinessMessagingSetup(&D(), true);

    // This command, the cell broadcast setting and the phonebook selection get no answer from the
    // test, so the run must go on without one.
    auto cimi = Expect("AT+CIMI\r");
    EXPECT_EQ(cimi->GetApiId(), 63);
    EXPECT_EQ(cimi->GetOptions(), 0x01u);
    EXPECT_EQ(cimi->GetSendRepeat(), 5);
    EXPECT_EQ(cimi->GetErrRetry(), 5);
    EXPECT_EQ(cimi->GetErrRetryDelay(), 3000u);
    auto cscb = Expect("AT+CSCB=1\r");
    EXPECT_EQ(cscb->GetErrRetry(), 5);
    auto sm = Expect("AT+CPBS=\"SM\"\r");
    EXPECT_EQ(sm->GetOptions(), 0x01u);
    auto poll = Expect("AT+CPBS?\r");
    EXPECT_EQ(poll->GetOptions(), 0x200001u);
    // Two polls with the same count of 12 are enough to call the phonebook stable.
    ReadinessPhonebookCount(&D(), true, 12);
    Expect("AT+CPBS?\r");
    ReadinessPhonebookCount(&D(), true, 12);

    EXPECT_TRUE(WaitReadyState(RIL_READYSTATE_SIM_PB));
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    // The first PIN answer was suppressed, so the list starts with the second: 0x02|0x08 = 0x0A.
    // Messaging setup adds 0x04 for 0x0E, and the stable phonebook adds 0x10 for 0x1E.
    EXPECT_EQ(ReadyStates(), (std::vector<DWORD>{0x0A, 0x0E, 0x1E}));
    EXPECT_TRUE(plat::test::TraceContains("[RIL] Suppress RIL_NOTIFY_FW_UPDATE_LIST"));
    EXPECT_EQ(engine.Next(50), nullptr);
}

TEST_F(StartupTest, BusySimIsPolledAgain) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    ReadinessEccQueryFailed(&D());
    // A busy answer leaves the SIM not ready, so the same query comes back. After two busy answers
    // the third attempt succeeds and the run moves on.
    for (int i = 0; i < 2; ++i) {
        Expect("AT+CPIN?\r");
        ReadinessPinState(&D(), false, 0x81000056, 0);
    }
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), true, 0, 1);
    SecondPinAndSimType(1);   // the second query of the phase
    // Ends the run after the part under test, so the remaining commands need no answers.
    QuitReadyStateThread(&D());
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
}

TEST_F(StartupTest, MissingSimStopsTheRun) {
    g_fWaitShellAtBoot = FALSE;   // not the first start
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    ReadinessEccQueryFailed(&D());
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), false, 0x81000209, 0);
    // The second query is queued even though the SIM is already known to be missing. The run then
    // stops in phase 1, so no SIM-type query follows.
    Expect("AT+CPIN?\r");
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    EXPECT_TRUE(plat::test::TraceContains("SimReadyThread: m_fQuitReadyStateThread = TRUE(Phase1)."));
    EXPECT_EQ(engine.Next(50), nullptr);
    EXPECT_EQ(RegDword(HKCU, phonekeys::kPhoneInfo, u"PhoneStatus"), 2u);
}

// At the first start the run still waits for the shell before its second query, which then reports the missing
// SIM to clients (the report of the first query is suppressed).
TEST_F(StartupTest, MissingSimAtFirstStartIsReportedOnceTheShellRuns) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    ReadinessEccQueryFailed(&D());
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), false, 0x81000209, 0);
    // The silence check below means something only once the run is known to be in the shell wait;
    // before that, an empty queue could just mean that it had not got there.
    ASSERT_TRUE(WaitTrace("SimReadyThread: Wait for UI start up complete"));
    // Neither the second query nor a SIM status report (the first one is suppressed) before the shell runs.
    EXPECT_EQ(engine.Next(100), nullptr) << "the second query did not wait for the shell";
    // The run waits on this named event, which stands for the shell being up.
    EXPECT_TRUE(plat::test::SetNamedEvent(u"All_Awake"));
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), false, 0x81000209, 0);
    // UpdateSIMState queues the SIM status as a command without text.
    auto report = engine.Next();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->FOption(CMDOPT_NOOP));
    EXPECT_NE(report->GetNotificationData(), nullptr) << "the missing SIM was not reported";
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    EXPECT_EQ(engine.Next(50), nullptr);
}

// Shutdown (or a radio-off) ends the shell wait at once.
TEST_F(StartupTest, QuitEndsTheShellWait) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    ReadinessEccQueryFailed(&D());
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), false, 0x81000209, 0);
    ASSERT_TRUE(WaitTrace("SimReadyThread: Wait for UI start up complete"));
    // The limit is lower than the 100000 used in other tests, so that a run which ignores the quit
    // request and sits out the wait is reported.
    EXPECT_TRUE(StopSimReadyThread(&D(), 30000)) << "still waiting for the shell";
}

TEST_F(StartupTest, EccRecordsReadWhenTheDescriptionArrived) {
    // Static, so that the hook can be a lambda without captures. It is zeroed on the next line
    // because a static keeps its value if the test is repeated.
    static std::atomic<int> reads{0};
    reads = 0;
    g_lifeHooks.ReadEccFileRecords = [] { ++reads; };
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    SetEccEvent(&D());   // the description parsed: the flag stays set
    Expect("AT+CPIN?\r");
    // The records are read before the PIN-state query is queued, so having that query in hand is
    // enough to check the count without waiting.
    EXPECT_EQ(reads.load(), 1);
    QuitReadyStateThread(&D());
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
}

TEST_F(StartupTest, FirstStartWaitsForTheShellOnce) {
    plat::RegSetDword(HKLM, kDrv, u"SIMState", 2);
    plat::RegSetDword(HKLM, kDrv, u"PINDialogDelaySeconds", 30);
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    ReadinessEccQueryFailed(&D());
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), true, 0, 2);
    ASSERT_TRUE(WaitTrace("SimReadyThread: Wait for UI start up complete"));
    EXPECT_TRUE(plat::test::SetNamedEvent(u"All_Awake"));
    SecondPinAndSimType(2);
    // The registry asks for 30 seconds but the trace shows 10, so the configured delay is limited.
    EXPECT_TRUE(plat::test::TraceContains("SimReadyThread: Delay PIN dialong for 10 seconds"));
    QuitReadyStateThread(&D());
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));

    // The next radio-on of the same driver lifetime does not wait.
    ASSERT_TRUE(StartSimReadyThread(&D()));
    PassPhase1(2);
    QuitReadyStateThread(&D());
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    // Counts over both runs: the first one must wait and the second must not, which gives exactly
    // one trace line.
    size_t waits = 0;
    for (const auto& l : plat::test::TraceLines()) {
        if (l.find("Wait for UI start up complete") != std::string::npos) ++waits;
    }
    EXPECT_EQ(waits, 1u);
}

TEST_F(StartupTest, LockedSimHoldsMessagingUntilUnlocked) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    PassPhase1(2);   // SIM PIN: present but locked
    EXPECT_EQ(engine.Next(300), nullptr);   // several passes, no new-message setting
    // The test sets the bit directly instead of answering a query, so the run must be watching the
    // ready state itself while it holds messaging back.
    NotifyReadyState(RIL_READYSTATE_UNLOCKED);
    Expect("AT+CNMI=1,2,2,2,0\r");
    QuitReadyStateThread(&D());
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    EXPECT_TRUE(plat::test::TraceContains("SimReadyThread: m_fQuitReadyStateThread = TRUE(Phase2)."));
}

TEST_F(StartupTest, PhonebookNeedsTwoEqualPolls) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    PassPhase1(1);
    Expect("AT+CNMI=1,2,2,2,0\r");
    ReadinessMessagingSetup(&D(), true);
    Expect("AT+CIMI\r");
    Expect("AT+CSCB=1\r");
    Expect("AT+CPBS=\"SM\"\r");
    // 12 and 13 differ, so the phonebook is not stable after two polls. The third poll repeats 13
    // and ends the polling.
    for (DWORD used : {12u, 13u, 13u}) {
        Expect("AT+CPBS?\r");
        ReadinessPhonebookCount(&D(), true, used);
    }
    EXPECT_TRUE(WaitReadyState(RIL_READYSTATE_SIM_PB));
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    auto states = ReadyStates();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), 0x1Eu);
    EXPECT_EQ(engine.Next(50), nullptr);
}

TEST_F(StartupTest, CellBroadcastChoices) {
    static std::atomic<int> fromSim{0}, fromSettings{0};
    fromSim = fromSettings = 0;
    g_lifeHooks.ConfigureCellBroadcastFromSim = [] { ++fromSim; };
    g_lifeHooks.ConfigureCellBroadcastFromSettings = [] { ++fromSettings; };
    g_lifeHooks.CardReaderModeOn = [] { return TRUE; };   // stop right after the phonebook selection
    // Settings pile up from one call to the next. A null argument means that no AT+CSCB command
    // may appear: commands are taken in order, so an unwanted one would be found where AT+CPBS is
    // expected.
    auto run = [&](const char* expectCscb) {
        ASSERT_TRUE(StartSimReadyThread(&D()));
        PassPhase1(1);
        Expect("AT+CNMI=1,2,2,2,0\r");
        ReadinessMessagingSetup(&D(), true);
        Expect("AT+CIMI\r");
        if (expectCscb) Expect(expectCscb);
        Expect("AT+CPBS=\"SM\"\r");
        EXPECT_TRUE(WaitTrace("SimReadyThread: In CR mode. Exit the loop."));
        EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
        // Drops this run's notifications so that the next call starts with an empty list.
        fx.Take();
    };
    const std::u16string_view cb = u"ControlPanel\\CellBroadcast";
    plat::RegSetDword(HKCU, cb, u"Enable", 1);
    run("AT+CSCB=1\r");   // enabled without channels
    plat::RegSetDword(HKCU, cb, u"TotalItems", 2);
    run(nullptr);
    EXPECT_EQ(fromSettings.load(), 1);
    // The channels in the settings are still enabled, so this run shows that the SIM takes
    // precedence over them.
    plat::RegSetDword(HKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"EnableCSCBFromSIM", 1);
    run(nullptr);
    EXPECT_EQ(fromSim.load(), 1);
    EXPECT_TRUE(plat::test::TraceContains("SimReadyThread: In CR mode. Exit the loop."));
}

// A second radio-on while a run is still waiting: the old run stops on its own events, the new one runs.
TEST_F(StartupTest, SecondRadioOnSupersedesTheRun) {
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");   // not answered: the first run waits
    // The first run is still waiting for its answer. From here on every command is checked in
    // order, so anything the old run still queued would show up as a mismatch or as a leftover at
    // the end.
    ASSERT_TRUE(StartSimReadyThread(&D()));
    Expect("AT+CRSM=192,28599\r");
    ReadinessEccQueryFailed(&D());
    Expect("AT+CPIN?\r");
    ReadinessPinState(&D(), true, 0, 1);
    SecondPinAndSimType(1);
    QuitReadyStateThread(&D());
    EXPECT_TRUE(StopSimReadyThread(&D(), 100000));
    EXPECT_EQ(engine.Next(50), nullptr);
}

// ---- SIM security plug-in ----

std::atomic<int> g_unlockCalls{0};
std::atomic<int> g_checkArgs[4];
// Holds the fake plug-in call open until the test has parked its second command.
std::atomic<bool> g_releasePlugin{false};

DWORD FakeUnlockPhone(DWORD a, DWORD b) {
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    ++g_unlockCalls;
    while (!g_releasePlugin.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 0;
}

DWORD FakeCheckPin(DWORD a, DWORD b, DWORD c, DWORD d) {
    g_checkArgs[0] = static_cast<int>(a);
    g_checkArgs[1] = static_cast<int>(b);
    g_checkArgs[2] = static_cast<int>(c);
    g_checkArgs[3] = static_cast<int>(d);
    return 0;
}

// The caller owns the result. When DeferForSimSecurity returns true the queue takes it over; when
// it returns false it stays with the caller, which is why the tests that expect false wrap it in a
// unique_ptr.
CAtCommand* MakeCommand(const char* text, DWORD options) {
    auto* cmd = new CAtCommand();
    EXPECT_TRUE(cmd->Init(nullptr, text, nullptr, options, 1000, 25, nullptr, nullptr, 0, 0, 0, -1));
    return cmd;
}

TEST_F(StartupTest, ParkedCommandIsSentAgainAfterThePlugin) {
    g_unlockCalls = 0;
    g_releasePlugin = false;
    plat::RegisterPlugin(u"simguard.dll", {{"SIMSecurityUnlockPhone", reinterpret_cast<void*>(&FakeUnlockPhone)}});
    CAtCommand* cmd = MakeCommand("AT+CPBR=1\r", CMDOPT_SIMDEFER | CMDOPT_INTERNAL);
    // Code 8 leads to the SIMSecurityUnlockPhone export; the dial test shows that code 16 leads to
    // SIMSecurityCheckPin.
    ASSERT_TRUE(DeferForSimSecurity(cmd, 8, 0x81000107));
    EXPECT_FALSE(cmd->FOption(CMDOPT_SIMDEFER));   // parked at most once
    EXPECT_EQ(ParkedCommandCount(), 1u);
    // A second failing command while the plug-in runs waits too, without a second plug-in.
    CAtCommand* cmd2 = MakeCommand("AT+CPBR=2\r", CMDOPT_SIMDEFER | CMDOPT_INTERNAL);
    ASSERT_TRUE(DeferForSimSecurity(cmd2, 16, 0x81000110));
    EXPECT_EQ(engine.Next(50), nullptr);
    g_releasePlugin = true;
    // Parked commands come back in the order in which they were parked.
    auto again = Expect("AT+CPBR=1\r");
    Expect("AT+CPBR=2\r");
    ASSERT_TRUE(WaitSimSecurityThread(100000));
    EXPECT_EQ(g_unlockCalls.load(), 1);
    // Still the code of the command that started the plug-in; the 16 of the second command did not
    // replace it.
    EXPECT_EQ(g_dwSimSecurityCode.load(), 8u);
    EXPECT_EQ(ParkedCommandCount(), 0u);
    EXPECT_FALSE(g_fSimSecurityThreadRunning.load());
    // It fails again: no second deferral (its option is gone), so the post-processing completes it.
    EXPECT_FALSE(again->FOption(CMDOPT_SIMDEFER));
}

TEST_F(StartupTest, DialIsNotParkedButStartsThePlugin) {
    plat::RegisterPlugin(u"simguard.dll", {{"SIMSecurityCheckPin", reinterpret_cast<void*>(&FakeCheckPin)}});
    // -1 marks an argument the plug-in never received, since 0 is an expected value.
    for (auto& a : g_checkArgs) a = -1;
    std::unique_ptr<CAtCommand> dial(MakeCommand("ATD123;\r", CMDOPT_SIMDEFER | CMDOPT_DIAL));
    EXPECT_FALSE(DeferForSimSecurity(dial.get(), 16, 0x81000111));
    ASSERT_TRUE(WaitSimSecurityThread(100000));
    EXPECT_EQ(g_checkArgs[0].load(), 0);
    EXPECT_EQ(g_checkArgs[1].load(), 1);
    EXPECT_EQ(g_checkArgs[2].load(), 3);
    // The last argument is the code given to DeferForSimSecurity, here 16.
    EXPECT_EQ(g_checkArgs[3].load(), 16);
    EXPECT_EQ(ParkedCommandCount(), 0u);
}

TEST_F(StartupTest, AbsentPluginRequeuesAtOnce) {
    // No plug-in is registered in this test, so there is nothing to wait for and the command goes
    // straight back to the engine.
    CAtCommand* cmd = MakeCommand("AT+CLCK=\"SC\",2\r", CMDOPT_SIMDEFER | CMDOPT_INTERNAL);
    ASSERT_TRUE(DeferForSimSecurity(cmd, 8, 0x81000106));
    Expect("AT+CLCK=\"SC\",2\r");
    ASSERT_TRUE(WaitSimSecurityThread(100000));
}

TEST_F(StartupTest, PluginThreadThatCannotStartLeavesTheCommandToFail) {
    // Makes the creation of the plug-in thread fail, the case in which nobody would ever release a
    // parked command.
    plat::test::FailNext("thread:SimSecurityThread");
    std::unique_ptr<CAtCommand> cmd(MakeCommand("AT+CPBR=3\r", CMDOPT_SIMDEFER | CMDOPT_INTERNAL));
    EXPECT_FALSE(DeferForSimSecurity(cmd.get(), 8, 0x81000106));
    EXPECT_EQ(ParkedCommandCount(), 0u);
    EXPECT_FALSE(g_fSimSecurityThreadRunning.load());
    CAtCommand* left = nullptr;
    // The command must be out of the queue again, because the unique_ptr deletes it at the end of
    // the test and a queued pointer would then dangle.
    EXPECT_NE(DeferredCommandQueue()->Get(left, 0), CMDQ_OK);
}

}  // namespace
