// The command thread against a scripted modem on a real pty: order, local answers, time-outs with probe and
// re-send, the dial watcher, refused commands, two-phase commands and what a sensitive command leaves behind.
#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_fixture.h"
#include "driver/framehooks.h"
#include "engine/pinprotect.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/startup.h"
#include "driver/settings.h"

namespace {

using enginetest::EngineTest;
using enginetest::Record;

// Answers OK to everything except the lines in `silent`.
enginetest::Rule SilentFor(std::vector<std::string> silent) {
    return [silent](const std::string& line) -> std::string {
        for (const auto& s : silent) {
            if (line == s) return "";
        }
        return "0\r";
    };
}

TEST_F(EngineTest, CommandsGoOutInPriorityOrderOnceReady) {
    plat::ResetEvent(m_drv->m_hReadyEvent);
    // Before the ready event only initialisation commands run; while this one is on the wire the thread is
    // not waiting in the queue, so everything queued now passes the readiness wait.
    m_modem.SetRule(SilentFor({"AT+INIT"}));
    ASSERT_TRUE(QueueInternalCmd(APIID_NONE, "AT+INIT\r", CMDOPT_INIT, 1000));
    ASSERT_TRUE(m_modem.WaitFor("AT+INIT"));
    HRESULT a = Queue("AT+PA\r");
    HRESULT h = Queue("ATH\r", CMDOPT_HANGUP, 27);
    HRESULT b = Queue("AT+PB\r");
    ASSERT_GT(a, 0);
    ASSERT_GT(h, 0);
    ASSERT_GT(b, 0);
    m_modem.SetRule(enginetest::AnswerOk);
    m_modem.Send("0\r");   // the answer to AT+INIT
    plat::Sleep(100);
    EXPECT_EQ(m_modem.Lines(), (std::vector<std::string>{"AT+INIT"}));
    plat::SetEvent(m_drv->m_hReadyEvent);
    Record r;
    ASSERT_TRUE(WaitCompletion(b, &r));
    EXPECT_EQ(m_modem.Lines(), (std::vector<std::string>{"AT+INIT", "ATH", "AT+PA", "AT+PB"}));
    ASSERT_TRUE(WaitCompletion(a, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
}

TEST_F(EngineTest, CommandWithoutTextCompletesOkWithoutReachingTheModem) {
    HRESULT id = Queue(nullptr, CMDOPT_NOOP, 131);
    ASSERT_GT(id, 0);
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_TRUE(r.data.empty());
    EXPECT_TRUE(m_modem.Lines().empty());
    EXPECT_EQ(m_drv->CurrentCommand(), nullptr);
}

// A command the modem does not answer while it answers the "AT" probe.
TEST_F(EngineTest, TimeOutProbeAndBoundedResends) {
    struct Row {
        const char* name;
        const char* text;
        int api;
        DWORD options;
        size_t writes;            // how often the command went out
        DWORD error;              // completion error
        int reboots;              // safe reboots raised
        DWORD consecutiveAfter;
    } rows[] = {
        // Re-sent once per answered probe; the sixth time-out in a row raises 0xA007 and is not re-sent.
        {"client command", "AT+SLOW", 1, 0, 6, RIL_E_TIMEDOUT, 1, 6},
        // Packet-data entry and dials never count towards the limit, and are written again at most once.
        {"packet data entry", "AT+SLOW", 113, 0, 2, RIL_E_TIMEDOUT, 0, 0},
        {"dial", "ATD+4412;", 25, CMDOPT_DIAL, 2, RIL_E_DIALTIMEDOUT, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_dwConsecutiveTimeouts = 0;
        enginetest::g_safeReboots = 0;
        m_modem.ClearLog();
        m_modem.SetRule(SilentFor({row.text}));
        std::string text = std::string(row.text) + "\r";
        HRESULT id = Queue(text.c_str(), row.options, row.api, 200);
        ASSERT_GT(id, 0);
        Record r;
        ASSERT_TRUE(WaitCompletion(id, &r, 20000));
        EXPECT_EQ(r.code, RIL_RESULT_ERROR);
        EXPECT_EQ(r.Error(), row.error);
        EXPECT_EQ(m_modem.Count(row.text), row.writes);
        EXPECT_EQ(m_modem.Count("AT"), row.writes);   // one probe after each time-out
        EXPECT_EQ(enginetest::g_safeReboots.load(), row.reboots);
        EXPECT_EQ(g_dwConsecutiveTimeouts.load(), row.consecutiveAfter);
        EXPECT_EQ(g_dwLastError.load(), 0x00040000u);
    }
    // A command answered in time resets the count.
    g_dwConsecutiveTimeouts = 3;
    HRESULT ok = Queue("AT+FAST\r");
    Record r;
    ASSERT_TRUE(WaitCompletion(ok, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_EQ(g_dwConsecutiveTimeouts.load(), 0u);
}

TEST_F(EngineTest, UnansweredProbeRaisesSafeReboot) {
    m_modem.SetRule([](const std::string&) { return std::string(); });
    HRESULT id = Queue("AT+SLOW\r", 0, 1, 200);
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r, 20000));
    EXPECT_EQ(r.Error(), RIL_E_TIMEDOUT);
    EXPECT_EQ(m_modem.Count("AT+SLOW"), 1u);
    EXPECT_EQ(enginetest::g_safeReboots.load(), 1);
}

TEST_F(EngineTest, DeregistrationTimingOutCompletesOk) {
    m_modem.SetRule(SilentFor({"AT+COPS=2"}));
    HRESULT id = Queue("AT+COPS=2\r", 0, 7, 200);
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r, 20000));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_EQ(m_modem.Count("AT"), 0u);   // no probe
    EXPECT_EQ(g_dwConsecutiveTimeouts.load(), 0u);
}

TEST_F(EngineTest, PdpCommandTimingOutCompletesOk) {
    m_modem.SetRule(SilentFor({"AT+CGACT=1,1"}));
    HRESULT id = 0;
    ASSERT_TRUE(QueueCmdWithSlot(m_client, "AT+CGACT=1,1\r", nullptr, CMDOPT_PDP, 111, nullptr, nullptr, id, 200, 1));
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r, 20000));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_EQ(m_modem.Count("AT"), 0u);
}

TEST_F(EngineTest, InitialisationFailedRefusesOrdinaryCommandsWithoutWriting) {
    m_drv->SetFlags(DRVFLAG_INITFAILED);
    HRESULT id = Queue("AT+CREG?\r");
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r));
    EXPECT_EQ(r.code, RIL_RESULT_ERROR);
    EXPECT_EQ(r.Error(), RIL_E_RADIONOTINITIALISED);
    EXPECT_TRUE(m_modem.Lines().empty());
    // Initialisation commands still go out.
    ASSERT_TRUE(QueueInternalCmd(APIID_NONE, "AT+INIT\r", CMDOPT_INIT, 1000));
    EXPECT_TRUE(m_modem.WaitFor("AT+INIT"));
}

TEST_F(EngineTest, RadioOffRefusesCommandsWithoutTheRadioOffOption) {
    g_bRadioOff = TRUE;
    HRESULT refused = Queue("AT+CSQ\r");
    HRESULT allowed = Queue("AT@ATR\r", CMDOPT_RADIOOFFOK, 133);
    Record r;
    ASSERT_TRUE(WaitCompletion(refused, &r));
    EXPECT_EQ(r.Error(), RIL_E_RADIOOFF);
    ASSERT_TRUE(WaitCompletion(allowed, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_EQ(m_modem.Lines(), (std::vector<std::string>{"AT@ATR"}));
}

// A synchronous command refused by the command thread returns instead of waiting for ever.
class Sync : public CSyncAtCommand {
public:
    HRESULT Parse(const char* rsp, DWORD&) override { return rsp != nullptr ? S_OK : E_FAIL; }
};

TEST_F(EngineTest, SyncCommandRefusedByTheCommandThreadReturns) {
    m_drv->SetFlags(DRVFLAG_INITFAILED);
    Sync sync;
    EXPECT_EQ(sync.Execute("AT+CRSM=192,28486\r"), static_cast<HRESULT>(RIL_E_CANCELLED));
    m_drv->ClearFlags(DRVFLAG_INITFAILED);
    EXPECT_EQ(sync.Execute("AT+CRSM=192,28486\r"), S_OK);
    EXPECT_EQ(m_modem.Count("AT+CRSM=192,28486"), 1u);
}

TEST_F(EngineTest, HangupQueuedWhileDialWaitsAbortsTheDial) {
    m_modem.SetRule(SilentFor({"ATD+4412;"}));
    HRESULT dial = Queue("ATD+4412;\r", CMDOPT_DIAL, 25, 60000);
    ASSERT_TRUE(m_modem.WaitFor("ATD+4412;"));
    HRESULT second = Queue("ATD+4499;\r", CMDOPT_DIAL, 25);
    Record r;
    ASSERT_TRUE(WaitCompletion(second, &r));
    EXPECT_EQ(r.code, RIL_RESULT_NOCARRIER);   // one call set-up at a time
    HRESULT hangup = Queue("ATH\r", CMDOPT_HANGUP, 27);
    for (int i = 0; i < 2000 && !m_drv->m_pComDevice->FAbort(); ++i) plat::Sleep(1);
    ASSERT_TRUE(m_drv->m_pComDevice->FAbort());
    m_modem.Send("0\r");   // the dial's answer
    ASSERT_TRUE(WaitCompletion(dial, &r));
    EXPECT_EQ(r.code, RIL_RESULT_ABORTED);
    ASSERT_TRUE(WaitCompletion(hangup, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_EQ(m_modem.Count("ATD+4499;"), 0u);
    EXPECT_FALSE(m_drv->m_pComDevice->FAbort());
}

TEST_F(EngineTest, StaleAbortFlagDoesNotAbortTheNextDial) {
    m_drv->m_pComDevice->SetAbort();   // left over from an earlier dial that timed out
    HRESULT dial = Queue("ATD+4412;\r", CMDOPT_DIAL, 25);
    Record r;
    ASSERT_TRUE(WaitCompletion(dial, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
}

TEST_F(EngineTest, TwoPhaseCommandGetsTheAnswerToItsSecondText) {
    m_modem.SetRule([](const std::string& line) -> std::string {
        if (line == "AT+CMGS=10") return "> \r";
        if (line == "0011000B916407281553F80000AA0AE8329BFD4697D9EC37") return "+CMGS: 5\r\n0\r";
        return "0\r";
    });
    HRESULT id = 0;
    ASSERT_TRUE(QueueCmd(m_client, "AT+CMGS=10\r", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37\x1A",
                         CMDOPT_TWOPHASE, 57, nullptr, nullptr, id, 2000));
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r, 20000));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    EXPECT_EQ(m_modem.Count("AT"), 0u);   // no probe: the second answer was taken
}

TEST_F(EngineTest, CurrentCommandIsClearedBeforeCompletion) {
    HRESULT id = Queue("AT+CGSN\r");
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r));
    EXPECT_EQ(m_drv->CurrentCommand(), nullptr);
    EXPECT_FALSE(m_drv->FCurrentCommandSensitive());
    EXPECT_FALSE(m_drv->FFlag(DRVFLAG_CMDPENDING));
}

TEST_F(EngineTest, LocalAnswersNeverReachTheModem) {
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"DisallowSCAModify", 1);
    HRESULT sca = Queue("AT+CSCA=\"+4412\"\r", 0, 54);
    g_cmdHooks.FakeNoServiceOn = [] { return TRUE; };
    HRESULT op = Queue("AT+COPS?\r", 0, 5);
    Record r;
    ASSERT_TRUE(WaitCompletion(sca, &r));
    EXPECT_EQ(r.code, RIL_RESULT_OK);
    ASSERT_TRUE(WaitCompletion(op, &r));
    EXPECT_EQ(r.code, RIL_RESULT_ERROR);
    EXPECT_EQ(r.Error(), 0x8100031Au);   // +CME ERROR: 30
    EXPECT_TRUE(m_modem.Lines().empty());
}

// A sensitive command's text never shows in the event log, the traces, the AT log or the AT trace, not even
// when it times out.
TEST_F(EngineTest, SensitiveCommandTextIsNeverShown) {
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\VYK\\ATDbgLog", u"Enable", 1);
    if (g_frameHooks.DbgLogInit != nullptr) g_frameHooks.DbgLogInit();
    m_drv->SetATTraceClient(m_client);
    m_modem.SetRule([](const std::string&) { return std::string(); });   // silent: time-out, probe unanswered
    HRESULT id = Queue("AT+CPIN=\"9876\"\r", CMDOPT_SENSITIVE | CMDOPT_PINRELATED, 65, 200);
    Record r;
    ASSERT_TRUE(WaitCompletion(id, &r, 20000));
    EXPECT_EQ(r.Error(), RIL_E_TIMEDOUT);
    EXPECT_TRUE(m_modem.WaitFor("AT+CPIN=\"9876\""));
    for (const auto& line : plat::test::JournalLines()) EXPECT_EQ(line.find("9876"), std::string::npos) << line;
    for (const auto& line : plat::test::TraceLines()) EXPECT_EQ(line.find("9876"), std::string::npos) << line;
    for (const auto& rec : m_records) {
        std::string bytes(rec.data.begin(), rec.data.end());
        EXPECT_EQ(bytes.find("9876"), std::string::npos);
    }
    EXPECT_TRUE(JournalHas("id=0x15 "));     // written: the API id
    EXPECT_TRUE(JournalHas("id=0x6010 "));   // timed out: the API id
    EXPECT_FALSE(JournalHas("id=0x600f "));
}

// The PIN re-entry after a radio-on that found the SIM locked carries the sensitive option.
TEST_F(EngineTest, PinReentryAfterRadioOnIsSensitive) {
    ASSERT_TRUE(ProtectPin("2468"));
    FrameSetReenterPin();
    m_modem.SetRule([](const std::string& line) -> std::string {
        if (line == "AT+CFUN=1") return "+CME ERROR: 11\r";
        return "0\r";
    });
    ASSERT_TRUE(QueueInternalCmd(74, "AT+CFUN=1\r", CMDOPT_INIT | CMDOPT_RADIOON | CMDOPT_RADIOOFFOK, 2000));
    ASSERT_TRUE(m_modem.WaitFor("AT+CPIN=\"2468\""));
    plat::Sleep(200);
    EXPECT_FALSE(FrameReenterPinArmed());
    for (const auto& line : plat::test::JournalLines()) EXPECT_EQ(line.find("2468"), std::string::npos) << line;
    for (const auto& line : plat::test::TraceLines()) EXPECT_EQ(line.find("2468"), std::string::npos) << line;
    EXPECT_FALSE(g_bRadioOff.load());
    ClearProtectedPin();
}

// Forwarding-indicator emulation and the CPHS workarounds answer SIM reads locally.
TEST_F(EngineTest, SimRecordEmulationAnswersLocally) {
    g_fEnableRecordCFUState = TRUE;
    g_cmdHooks.CfisEmulationOn = [] { return TRUE; };
    g_cmdHooks.CfisLineState = [](DWORD line) -> DWORD { return line == 1 ? 1 : 0; };
    struct Row {
        const char* text;
        int api;
        DWORD code;
    } rows[] = {
        {"AT+CRSM=192,28619,0,0,15\r", 82, RIL_RESULT_OK},
        {"AT+CRSM=178,28619,1,4,16\r", 81, RIL_RESULT_OK},
        {"AT+CRSM=176,28435,0,0,1\r", 81, RIL_RESULT_OK},
        {"AT+CRSM=220,28619,1,4,16,0101FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r", 81, RIL_RESULT_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        HRESULT id = Queue(row.text, 0, row.api);
        Record r;
        ASSERT_TRUE(WaitCompletion(id, &r));
        EXPECT_EQ(r.code, row.code);
    }
    g_dwSimType = 2;   // a 3G SIM outside 3G service: the CPHS file is reported missing
    HRESULT cphs = Queue("AT+CRSM=192,12032,0,0,15\r", 0, 82);
    Record r;
    ASSERT_TRUE(WaitCompletion(cphs, &r));
    EXPECT_EQ(r.code, RIL_RESULT_ERROR);
    g_dwSimType = 1;
    g_fEnableRecordCFUState = FALSE;
    EXPECT_TRUE(m_modem.Lines().empty());
}

TEST(VoiceMailRecord, BuildFromRegistryNumber) {
    const char* tmpl = "+CRSM: 144,0,564F494345204D41494CFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    struct Row {
        const char16_t* number;
        bool ok;
        const char* tail;   // the last 28 characters
    } rows[] = {
        {u"+447700900123", true, "0791447700091032FFFFFFFFFFFF"},
        {u"123", true, "038121F3FFFFFFFFFFFFFFFFFFFF"},
        {u"*#1", true, "0381BAF1FFFFFFFFFFFFFFFFFFFF"},
        {u"12345678901234567890", true, "0B8121436587092143658709FFFF"},
        {u"123456789012345678901", false, nullptr},   // more than ten octets
        {u"12\r\nAT", false, nullptr},                // no BCD form
        {u"", false, nullptr},
    };
    for (const Row& row : rows) {
        char out[128] = {};
        bool ok = BuildVoiceMailRecord(tmpl, row.number, out, sizeof(out));
        EXPECT_EQ(ok, row.ok);
        if (ok) {
            std::string s(out);
            ASSERT_EQ(s.size(), std::strlen(tmpl));
            EXPECT_EQ(s.substr(0, s.size() - 28), std::string(tmpl).substr(0, s.size() - 28));
            EXPECT_EQ(s.substr(s.size() - 28), row.tail);
        }
    }
}

TEST(VoiceMailRecord, ParseFromUpdateRecord) {
    struct Row {
        const char* cmd;
        bool ok;
        const char16_t* number;
    } rows[] = {
        {"AT+CRSM=220,28439,1,4,24,564F494345204D41494C0791447700091032FFFFFFFFFFFF\r", true, u"+447700900123"},
        {"AT+CRSM=220,28439,1,4,24,564F494345204D41494C038121F3FFFFFFFFFFFFFFFFFFFF\r", true, u"123"},
        {"AT+CRSM=220,28439,1,4,24,564F494345204D41494C0381BAC1FFFFFFFFFFFFFFFFFFFF\r", true, u"*#1p"},
        // A length byte of 0xFF is clamped to ten octets; the digits stop at the first F.
        {"AT+CRSM=220,28439,1,4,24,564F494345204D41494CFF8121F3FFFFFFFFFFFFFFFFFFFF\r", true, u"123"},
        {"AT+CRSM=220,28439,1,4,24,\r", false, nullptr},                   // no record data
        {"AT+CRSM=220,28439,1,4,24,0381\r", false, nullptr},               // too short
        {"AT+CRSM=220,28439,1,4,24,564F494345204D41494C0381ZZF3FFFFFFFFFFFFFFFFFFFF\r", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cmd);
        char16_t number[30] = {};
        bool ok = ParseVoiceMailRecord(row.cmd, 24, number, 30);
        EXPECT_EQ(ok, row.ok);
        if (ok) {
            EXPECT_EQ(std::u16string(number), std::u16string(row.number));
        }
    }
}

}  // namespace
