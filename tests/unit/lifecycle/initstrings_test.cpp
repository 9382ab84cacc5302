// SendComInitString in the driver: settings from the registry, commands into the command queue, side effects.
#include "lifecycle/initstrings.h"

#include <gtest/gtest.h>

#include "lifecycle/lifehooks.h"
#include "lifecycle/startup.h"
#include "lifetest_util.h"

namespace {

constexpr auto HKLM = plat::RegRoot::LocalMachine;
constexpr auto HKCU = plat::RegRoot::CurrentUser;

// The volume hook installed in SetUp is a lambda without captures, so it can only record its
// arguments in variables of static storage such as these.
DWORD g_volSpeech = 0, g_volUplink = 0;

// Fixture shared by the tests. Its members are constructed before SetUp runs, so the registered
// client and the command queues already exist when g_pRilDriver is pointed at fx.driver. TearDown
// clears that pointer before closing the ready event. Members are then destroyed in reverse order:
// engine removes the queues first, then fx closes the client and deletes the client list.
class InitStringsTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::test::Reset();
        g_lifeHooks = DefaultLifeHooks();
        g_lifeHooks.SetAudioVolumes = [](DWORD s, DWORD u) {
            g_volSpeech = s;
            g_volUplink = u;
        };
        g_volSpeech = g_volUplink = 0;
        g_dwNVReinit = 0;
        g_dwPreRoamCount = 0;
        g_dwReadyState = 0;
        // This flag and the next three start at the opposite of what the full initialisation test
        // expects, so its checks pass only if the flags really change.
        g_fSmsServiceUpdated = TRUE;
        g_fSBMFeatures = FALSE;
        g_fExtendedCliValidity = FALSE;
        g_fAgpsServerFromRegistry = TRUE;
        // Differs from the 20000 that TearDown puts back, so finding 1234 on a command shows that
        // its timeout came from this global.
        g_dwTimeoutCmdInit = 1234;
        g_pRilDriver = &fx.driver;
        fx.driver.m_hReadyEvent = plat::CreateEvent(true, false);
    }
    void TearDown() override {
        g_pRilDriver = nullptr;
        plat::CloseHandle(fx.driver.m_hReadyEvent);
        fx.driver.m_hReadyEvent = nullptr;
        g_lifeHooks = DefaultLifeHooks();
        g_dwTimeoutCmdInit = 20000;
    }
    std::vector<std::string> Texts(const std::vector<std::unique_ptr<CAtCommand>>& cmds) {
        std::vector<std::string> out;
        // A null command text becomes an empty string, because building a std::string from null is
        // undefined. The entry is kept so that indexes still match those of cmds.
        for (const auto& c : cmds) out.emplace_back(c->GetCmd() ? c->GetCmd() : "");
        return out;
    }
    lifetest::DriverWithClient fx;
    lifetest::FakeEngine engine;
};

TEST_F(InitStringsTest, FullInitialisationQueuesTheComposition) {
    plat::RegSetDword(HKLM, u"Drivers\\BuiltIn\\RIL", u"SIMState", 5);
    plat::RegSetDword(HKLM, u"Drivers\\BuiltIn\\RIL", u"EnableSBMFeatures", 1);
    plat::RegSetDword(HKCU, u"ControlPanel\\PhoneExtendFunction", u"NoGPRSAutoAttach", 1);
    ASSERT_TRUE(SendComInitString(COM_INIT_INDEX));
    auto cmds = engine.Drain();
    auto texts = Texts(cmds);
    // Must be an ASSERT: the fixed indexes below would read past the end of a shorter list.
    ASSERT_EQ(texts.size(), 23u);
    EXPECT_EQ(texts.front(), "ATZE0S0=0Q0V0X3&C1&D1\r");
    EXPECT_EQ(texts[18], "AT+CUS_SBM=1\r");
    EXPECT_EQ(texts[19], "AT\r");
    EXPECT_EQ(texts[20], "AT+CGAATT=0,1,0\r");
    for (size_t i = 0; i < cmds.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        // Commands 0 to 18 carry 0x43, the bare AT at 19 adds 0x400 to that, and 20 to 22 carry
        // only 0x03. The send repeat splits one place later: 2 up to and including the AT, 0 after
        // it.
        const DWORD want = i < 19 ? 0x43u : i == 19 ? 0x443u : 0x03u;
        EXPECT_EQ(cmds[i]->GetOptions(), want);
        EXPECT_EQ(cmds[i]->GetTimeout(), 1234u);
        EXPECT_EQ(cmds[i]->GetApiId(), -1);
        EXPECT_EQ(cmds[i]->GetSendRepeat(), i <= 19 ? 2 : 0);
        EXPECT_EQ(cmds[i]->GetParseFunc(), nullptr);
    }
    // Seeded with 5 above, so 0 means the call reset the stored value. A missing value would read
    // as 0xDEADBEEF, the helper's default.
    EXPECT_EQ(lifetest::RegDword(HKLM, u"Drivers\\BuiltIn\\RIL", u"SIMState"), 0u);
    EXPECT_TRUE(g_fSBMFeatures.load());
    EXPECT_TRUE(g_fExtendedCliValidity.load());
    EXPECT_FALSE(g_fAgpsServerFromRegistry.load());
    EXPECT_FALSE(g_fSmsServiceUpdated.load());
    EXPECT_TRUE(plat::test::TraceContains("SendComInitString: fail to GetRegistry PrefRAT."));
}

TEST_F(InitStringsTest, TmpInitStringIsUsedExactlyOnce) {
    plat::RegSetString(HKLM, u"Software\\Microsoft\\RIL", u"TmpInitString", u"+TMP=1|");
    ASSERT_TRUE(SendComInitString(COM_INIT_INDEX));
    auto first = Texts(engine.Drain());
    EXPECT_EQ(first.front(), "AT+TMP=1\r");
    std::u16string left;
    EXPECT_FALSE(plat::RegGetString(HKLM, u"Software\\Microsoft\\RIL", u"TmpInitString", &left));
    EXPECT_TRUE(plat::test::JournalContains("\"TmpInitString\"=-"));
    // Nothing is written to the registry between the two calls, so the second must fall back to
    // the usual first command.
    ASSERT_TRUE(SendComInitString(COM_INIT_INDEX));
    auto second = Texts(engine.Drain());
    EXPECT_EQ(std::count(second.begin(), second.end(), "AT+TMP=1\r"), 0);
    EXPECT_EQ(second.front(), "ATZE0S0=0Q0V0X3&C1&D1\r");
}

TEST_F(InitStringsTest, RetrySuffixReachesTheCommand) {
    // Unescaped, the text is +X=1\5,200\| and the part between the backslashes is the retry
    // suffix: 5 retries with a delay of 200. It is stripped from the command, which is queued as
    // AT+X=1.
    plat::RegSetString(HKLM, u"Software\\Microsoft\\RIL", u"ComInitString", u"+X=1\\5,200\\|");
    ASSERT_TRUE(SendComInitString(COM_INIT_INDEX));
    bool found = false;
    for (auto& c : engine.Drain()) {
        if (std::string(c->GetCmd()) == "AT+X=1\r") {
            found = true;
            EXPECT_EQ(c->GetErrRetry(), 5);
            EXPECT_EQ(c->GetErrRetryDelay(), 200u);
        } else {
            EXPECT_EQ(c->GetErrRetry(), 0);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(InitStringsTest, ReinitialisationAndItsLimit) {
    plat::RegSetDword(HKCU, u"ControlPanel\\PhoneExtendFunction", u"GPRSAuthenticationMethod", 1);
    g_dwLastCLIP = 0;
    g_dwLastCLIR = 1;
    // g_dwNVReinit starts at 0 and limits the four extra commands to two rounds. Rounds 0 and 1
    // queue them, while round 2 goes straight from AT+CPPP=2 to the closing AT and leaves the
    // counter at 2.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(SendComInitString(COM_REINIT_INDEX));
        auto texts = Texts(engine.Drain());
        std::vector<std::string> want = {"ATE0\r", "AT+CLIP=0\r", "AT+CLIR=1\r", "AT+CPPP=2\r"};
        if (round < 2) {
            for (const char* nv : {"AT+VYKNV=1,12,8,6\r", "AT+HSDPA=2\r", "AT+VYKAGPS=5\r", "AT+VYKENS=0\r"}) {
                want.emplace_back(nv);
            }
        }
        want.emplace_back("AT\r");
        EXPECT_EQ(texts, want);
        EXPECT_EQ(g_volSpeech, 200u);
        EXPECT_EQ(g_volUplink, 200u);
    }
    EXPECT_EQ(g_dwNVReinit.load(), 2u);
    EXPECT_TRUE(g_fSmsServiceUpdated.load());   // only the full initialisation clears it
    // SetUp does not touch these two globals, so the values set above would otherwise carry over
    // into later tests.
    g_dwLastCLIP = 1;
    g_dwLastCLIR = 0;
}

TEST_F(InitStringsTest, BadIndexSignalsCriticalError) {
    EXPECT_FALSE(SendComInitString(2));
    EXPECT_TRUE(engine.Drain().empty());
    EXPECT_TRUE(plat::test::TraceContains("SignalCriticalError: dwEventId=40968"));
    EXPECT_TRUE(plat::test::TraceContains("lpszFileName=rilhand"));
    EXPECT_EQ(plat::EventState(fx.driver.m_hReadyEvent), 0);   // no outcome for a call that queued nothing
}

// A queueing failure must not leave the driver waiting for a final command that never got queued.
TEST_F(InitStringsTest, FailedQueueingReportsTheOutcome) {
    // Discards notifications that are already queued, so the count below covers only what this
    // call sends.
    fx.Take();
    plat::SetEvent(engine.stop);   // every put fails now
    EXPECT_FALSE(SendComInitString(COM_REINIT_INDEX));
    EXPECT_TRUE(plat::test::TraceContains("SignalCriticalError: dwEventId=40968"));
    // The ready event is set even though initialisation failed, so a waiter is released; the
    // INITFAILED flag, with INITDONE still clear, tells it the outcome.
    EXPECT_EQ(plat::EventState(fx.driver.m_hReadyEvent), 1);
    EXPECT_TRUE(fx.driver.FFlag(DRVFLAG_INITFAILED));
    EXPECT_FALSE(fx.driver.FFlag(DRVFLAG_INITDONE));
    auto n = fx.TakeCode(lifenotify::kEquipmentStateChanged);
    ASSERT_EQ(n.size(), 1u);
    // Word(4) is the fifth DWORD of the payload, bytes 16 to 19 after the 16-byte record header.
    EXPECT_EQ(n[0].Word(4), RIL_READYSTATE_INITIALIZED);
    EXPECT_EQ(g_volSpeech, 0u);   // failure path: nothing after the failed put
}

}  // namespace
