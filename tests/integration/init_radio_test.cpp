// Radio-on end to end, in one process: the driver (linked in, started with RIL_Init as the device manager
// starts it) on the simulator's pty. Switching the radio on re-initialises the modem (the short list, with the
// non-volatile settings on the first two times only) and starts the SIM-readiness run, which follows a SIM that
// asks for its PIN through the PIN entry to messaging and phonebook readiness.
//
// The radio-on and PIN-entry requests belong to features wired in separately, so the test queues exactly the
// commands those requests queue ("AT+GTKC=2" + "AT+CFUN=1" with the switch-on and re-initialise options, and
// the PIN entry with its PIN-entry options). The PIN-state and phonebook-storage parsers are stand-ins
// installed through the start-up hooks, decoding the simulator's answers the way those features decode them.
//
// One driver lifetime per program: the re-initialisation count and the one-way start-up flags live for the
// whole load.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "tools/simmodem/simmodem.h"

namespace {

using simmodem::Match;
using namespace std::chrono_literals;

constexpr DWORD kTimeScale = 20;
constexpr DWORD kEquipmentState = 0x00800001u;
constexpr DWORD kSimStatus = 0x00400010u;
constexpr int kApiEquipmentState = 74;
constexpr int kApiEnterPin = 65;
constexpr DWORD kRadioOnOptions = CMDOPT_RADIOON | CMDOPT_RADIOOFFOK | CMDOPT_REINIT;  // 0x3004
constexpr DWORD kEnterPinOptions = CMDOPT_SENSITIVE | CMDOPT_PINENTRY | CMDOPT_PINRELATED;  // 0x160000

// ---- stand-in parsers -------------------------------------------------------------------------------------

const char* AfterPrefix(const char* rsp, const char* prefix)
{
    while (*rsp == '\r' || *rsp == '\n') ++rsp;
    size_t n = std::strlen(prefix);
    return std::strncmp(rsp, prefix, n) == 0 ? rsp + n : nullptr;
}

// "+CPIN: <state>": the locked state (1 ready, 2 SIM PIN, 3 SIM PUK), mirrored like the PIN feature does.
HRESULT ParsePinState(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p = AfterPrefix(rsp, "+CPIN: ");
    if (!p) return E_FAIL;
    DWORD state = 0;
    if (std::strncmp(p, "READY\r", 6) == 0) {
        state = 1;
    } else if (std::strncmp(p, "SIM PIN\r", 8) == 0) {
        state = 2;
    } else if (std::strncmp(p, "SIM PUK\r", 8) == 0) {
        state = 3;
    } else {
        return E_FAIL;
    }
    WriteSimState(state);
    UpdateSIMState(state);
    auto* d = static_cast<DWORD*>(plat::LocalAlloc(sizeof(DWORD)));
    if (!d) return E_OUTOFMEMORY;
    *d = state;
    blob = d;
    size = sizeof(DWORD);
    return S_OK;
}

// "+CPBS: "SM",used,total": the 20-byte storage record {size, mask, storage, used, total}.
HRESULT ParseStorage(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p = AfterPrefix(rsp, "+CPBS: ");
    unsigned used = 0, total = 0;
    if (!p || std::sscanf(p, "\"SM\",%u,%u", &used, &total) != 2) return E_FAIL;
    auto* rec = static_cast<DWORD*>(plat::LocalAlloc(20));
    if (!rec) return E_OUTOFMEMORY;
    DWORD words[5] = {20, 0x7, 1, used, total};
    std::memcpy(rec, words, sizeof words);
    blob = rec;
    size = 20;
    return S_OK;
}

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& l : v) s += "\n  " + l;
    return s;
}

// ---- the driver with one client --------------------------------------------------------------------------

struct Record {
    DWORD code;
    DWORD id;
    std::vector<BYTE> data;
    DWORD Word(size_t i) const
    {
        DWORD v = 0;
        if (data.size() >= (i + 1) * 4) std::memcpy(&v, data.data() + i * 4, 4);
        return v;
    }
};

class RadioOnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        CePlat_SetTimeScale(kTimeScale);
        ASSERT_EQ(CePlat_RegSetDword("HKLM\\Drivers\\BuiltIn\\RIL", "DisableRILRestartRadio", 1), 1);
        // Short waits where an answer never sets the event (no emergency-number parser is installed).
        ASSERT_EQ(CePlat_RegSetDword("HKLM\\Software\\Microsoft\\RIL\\APIInfo\\81", "Timeout", 2000), 1);
        // Remembered caller-identity settings and the packet authentication method (re-initialisation).
        ASSERT_EQ(CePlat_RegSetDword("HKLM\\Software\\Microsoft\\RIL", "LastCLIP", 0), 1);
        ASSERT_EQ(CePlat_RegSetDword("HKLM\\Software\\Microsoft\\RIL", "LastCLIR", 2), 1);
        ASSERT_EQ(CePlat_RegSetDword("HKCU\\ControlPanel\\PhoneExtendFunction", "GPRSAuthenticationMethod", 2), 1);
        // The shell is up: the first PIN-state wait for it ends at once.
        m_allAwake = plat::CreateEvent(true, true, u"All_Awake");
        ASSERT_NE(m_allAwake, nullptr);

        std::string error;
        ASSERT_TRUE(m_modem.Start(&error)) << error;
        m_modem.SetPinRequired(true);
        m_modem.SetSimState(simmodem::SimState::SimPin);
        plat::MapDevice(u"COM6:", m_modem.SlavePath());

        g_lifeHooks = DefaultLifeHooks();
        g_lifeHooks.ParseSimPinState = &ParsePinState;
        g_lifeHooks.ParsePhonebookStorage = &ParseStorage;

        DllMain(nullptr, 1, nullptr);
        m_device = RIL_Init(0);
        ASSERT_NE(m_device, 0u);
        m_client = reinterpret_cast<CRilClientHandle*>(RIL_Open(m_device, 0, 0));
        ASSERT_NE(m_client, nullptr);
        static const WCHAR kName[] = u"init_radio_client";
        BYTE out[2 * RIL_EVENTNAME_CHARS] = {};
        DWORD actual = 0;
        ASSERT_TRUE(
            m_client->RegisterForNotifications(kName, sizeof kName / sizeof kName[0], out, sizeof out, &actual));
        m_wake = plat::OpenEvent(reinterpret_cast<const char16_t*>(out));
        ASSERT_NE(m_wake, nullptr);
        ASSERT_TRUE(m_modem.Expect("AT@SYSTEMTIME=", 20s)) << "start-up did not finish";
        CRilDriver* driver = reinterpret_cast<CRilDriver*>(m_device);
        ASSERT_EQ(plat::WaitForOne(driver->m_hReadyEvent, 20000), plat::kWaitObject0);
    }

    void TearDown() override
    {
        if (m_client) RIL_Close(reinterpret_cast<DWORD_PTR>(m_client));
        if (m_device) RIL_Deinit(m_device);
        DllMain(nullptr, 0, nullptr);
        if (m_wake) plat::CloseHandle(m_wake);
        if (m_allAwake) plat::CloseHandle(m_allAwake);
        m_modem.Stop();
        g_lifeHooks = DefaultLifeHooks();
    }

    void Fetch()
    {
        for (;;) {
            alignas(8) BYTE buf[2048] = {};
            auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
            hdr->cbSize = sizeof buf;
            DWORD actual = 0;
            if (!m_client->GetNextNotification(buf, sizeof buf, &actual)) return;
            Record r{hdr->dwCode, hdr->dwID, {}};
            r.data.assign(buf + 16, buf + std::min<DWORD>(hdr->cbSizeNeeded, sizeof buf));
            m_records.push_back(std::move(r));
        }
    }

    // Waits (driver time) until a record satisfies pred; returns its index.
    template <typename Pred>
    std::optional<size_t> Await(Pred pred, DWORD timeoutMs = 60000)
    {
        DWORD start = plat::GetTickCount();
        for (;;) {
            Fetch();
            for (size_t i = m_seen; i < m_records.size(); ++i) {
                if (pred(m_records[i])) return i;
            }
            DWORD spent = plat::GetTickCount() - start;
            if (spent >= timeoutMs) return std::nullopt;
            plat::WaitForOne(m_wake, std::min<DWORD>(timeoutMs - spent, 1000));
        }
    }
    std::optional<size_t> AwaitReadyState(DWORD state)
    {
        return Await([state](const Record& r) { return r.id == 0 && r.code == kEquipmentState && r.Word(4) == state; });
    }
    std::optional<Record> AwaitCompletion(DWORD id)
    {
        auto at = Await([id](const Record& r) { return r.id == id; });
        if (!at) return std::nullopt;
        return m_records[*at];
    }

    // What RILDrv_SetEquipmentState queues for "full functionality".
    DWORD RadioOn()
    {
        EXPECT_TRUE(QueueInternalCmd(APIID_NONE, "AT+GTKC=2\r", CMDOPT_INIT, g_dwTimeoutCmdInit.load()));
        HRESULT id = 0;
        EXPECT_TRUE(QueueCmd(m_client, "AT+CFUN=1\r", kRadioOnOptions, kApiEquipmentState, nullptr, nullptr, id));
        return static_cast<DWORD>(id);
    }
    // What RILDrv_EnterPin queues.
    DWORD EnterPin(const char* pin)
    {
        char text[64];
        std::snprintf(text, sizeof text, "AT+CPIN=\"%s\"\r", pin);
        HRESULT id = 0;
        EXPECT_TRUE(QueueCmd(m_client, text, kEnterPinOptions, kApiEnterPin, nullptr, nullptr, id));
        return static_cast<DWORD>(id);
    }

    // The commands the modem received right after the n-th "AT+CFUN=1" (1-based), up to and including the
    // next plain "AT".
    std::vector<std::string> AfterRadioOn(int n)
    {
        std::vector<std::string> log = m_modem.Commands();
        int seen = 0;
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i] != "AT+CFUN=1" || ++seen != n) continue;
            for (size_t j = i + 1; j < log.size(); ++j) {
                out.push_back(log[j]);
                if (log[j] == "AT") break;
            }
            break;
        }
        return out;
    }

    std::string Dump()
    {
        std::string s = "records:";
        for (const Record& r : m_records) {
            char b[80];
            std::snprintf(b, sizeof b, "\n  code %08X id %u w0 %u w4 %u", r.code, r.id, r.Word(0), r.Word(4));
            s += b;
        }
        s += "\nmodem:" + Joined(m_modem.Commands());
        return s;
    }

    simmodem::SimModem m_modem;
    DWORD_PTR m_device = 0;
    CRilClientHandle* m_client = nullptr;
    plat::Handle m_wake = nullptr;
    plat::Handle m_allAwake = nullptr;
    std::vector<Record> m_records;
    size_t m_seen = 0;
};

DWORD RegDword(const char* key, const char* name)
{
    uint32_t v = 0xDEADBEEFu;
    CePlat_RegGetDword(key, name, &v);
    return v;
}

constexpr char kPhoneInfo[] = "HKCU\\ControlPanel\\Phone\\VYKPhoneInfo";
constexpr char kDriverKey[] = "HKLM\\Drivers\\BuiltIn\\RIL";

TEST_F(RadioOnTest, ReinitialisesAndFollowsThePinToReady)
{
    const std::vector<std::string> kLong = {"ATE0",          "AT+CLIP=0",    "AT+CLIR=2",   "AT+CPPP=3",
                                            "AT+VYKNV=1,12,8,6", "AT+HSDPA=2", "AT+VYKAGPS=5", "AT+VYKENS=0",
                                            "AT"};
    const std::vector<std::string> kShort = {"ATE0", "AT+CLIP=0", "AT+CLIR=2", "AT+CPPP=3", "AT"};
    // The first two re-initialisations of the load carry the non-volatile settings (0 before the first run of
    // this program; a repeated run continues the count).
    const DWORD earlier = g_dwNVReinit.load();
    auto expected = [&](int n) { return earlier + static_cast<DWORD>(n) <= 2 ? kLong : kShort; };

    // ---- first radio-on: re-initialisation with the non-volatile settings, then the SIM asks for its PIN
    Fetch();
    m_seen = m_records.size();
    DWORD on = RadioOn();
    ASSERT_GT(on, 0u);

    auto done = AwaitCompletion(on);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    ASSERT_TRUE(AwaitReadyState(0x01)) << "the re-initialisation did not report its outcome";
    EXPECT_EQ(AfterRadioOn(1), expected(1)) << "received:" << Joined(AfterRadioOn(1));

    // Phase 1: the PIN state; the second query is the first one reported to clients (0x02: SIM answering).
    ASSERT_TRUE(m_modem.Expect("AT+CPIN?", 5s, Match::Exact));
    auto simState = Await([](const Record& r) { return r.id == 0 && r.code == kSimStatus; });
    ASSERT_TRUE(simState) << "no SIM status notification";
    EXPECT_EQ(m_records[*simState].Word(0), 0u);  // a PIN state
    ASSERT_TRUE(AwaitReadyState(0x03)) << Dump();
    EXPECT_EQ(RegDword(kPhoneInfo, "PhoneStatus"), 1u);
    EXPECT_EQ(RegDword(kPhoneInfo, "CPINStatus"), 1u);
    EXPECT_EQ(RegDword(kDriverKey, "SIMState"), 2u);

    // Phase 2 waits for the unlocked SIM: "AT+SIMTYPE", but no new-message setting while locked.
    ASSERT_TRUE(m_modem.Expect("AT+SIMTYPE", 5s, Match::Exact));
    plat::Sleep(12000);  // more than one pass of the messaging phase
    EXPECT_FALSE(m_modem.AwaitCommand("AT+CNMI=1,2,2,2,0", 0ms, 0, Match::Exact)) << "sent while the SIM is locked";

    // ---- the PIN is entered
    Fetch();
    m_seen = m_records.size();
    DWORD pin = EnterPin("1234");
    ASSERT_GT(pin, 0u);
    auto pinDone = AwaitCompletion(pin);
    ASSERT_TRUE(pinDone);
    EXPECT_EQ(pinDone->code, RIL_RESULT_OK);
    ASSERT_TRUE(AwaitReadyState(0x0B));  // + unlocked

    // Phase 2 and 3: messaging, identity, cell broadcast, phonebook (ready after two equal polls).
    ASSERT_TRUE(m_modem.Expect("AT+CNMI=1,2,2,2,0", 5s, Match::Exact));
    ASSERT_TRUE(AwaitReadyState(0x0F));
    ASSERT_TRUE(m_modem.Expect("AT+CIMI", 5s, Match::Exact));
    ASSERT_TRUE(m_modem.Expect("AT+CSCB=1", 5s, Match::Exact));
    ASSERT_TRUE(m_modem.Expect("AT+CPBS=\"SM\"", 5s, Match::Exact));
    ASSERT_TRUE(m_modem.Expect("AT+CPBS?", 5s, Match::Exact));
    ASSERT_TRUE(m_modem.Expect("AT+CPBS?", 5s, Match::Exact));
    ASSERT_TRUE(AwaitReadyState(0x1F)) << "the phonebook never became ready";
    EXPECT_EQ(RegDword(kDriverKey, "SIMState"), 1u);

    // ---- second and third radio-on: the non-volatile settings go out on the first two only
    for (int n = 2; n <= 3; ++n) {
        Fetch();
        m_seen = m_records.size();
        DWORD again = RadioOn();
        ASSERT_GT(again, 0u);
        auto d = AwaitCompletion(again);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->code, RIL_RESULT_OK);
        ASSERT_TRUE(AwaitReadyState(0x01));
        std::vector<std::string> got = AfterRadioOn(n);
        EXPECT_EQ(got, expected(n)) << "radio-on " << n << " received:" << Joined(got);
    }

    // ---- the SIM is taken out: the next run stops at its PIN-state query and reports the missing SIM
    m_modem.SetSimPresent(false);
    Fetch();
    m_seen = m_records.size();
    DWORD noSim = RadioOn();
    ASSERT_GT(noSim, 0u);
    auto d = AwaitCompletion(noSim);
    ASSERT_TRUE(d);
    auto absent = Await([](const Record& r) { return r.id == 0 && r.code == kSimStatus && r.Word(0) == 2; });
    ASSERT_TRUE(absent) << Dump();
    EXPECT_EQ(RegDword(kPhoneInfo, "PhoneStatus"), 2u);
    EXPECT_EQ(RegDword(kPhoneInfo, "CPINStatus"), 2u);
    plat::Sleep(3000);
    std::vector<std::string> log = m_modem.Commands();
    auto lastQuery = std::find(log.rbegin(), log.rend(), std::string("AT+CPIN?"));
    ASSERT_NE(lastQuery, log.rend());
    EXPECT_EQ(std::find(log.rbegin(), lastQuery, std::string("AT+SIMTYPE")), lastQuery)
        << "the run went on without a SIM:" << Joined(log);
}

// ---- the SIM security plug-in and a parked command --------------------------------------------------------

std::atomic<int> g_unlockCalls{0};
std::atomic<DWORD> g_unlockArgs[2];
plat::Handle g_unlockEntered = nullptr;
plat::Handle g_unlockRelease = nullptr;

// The user enters the PIN in the plug-in's dialog: the call returns when the test releases it.
DWORD FakeUnlockPhone(DWORD window, DWORD mode)
{
    g_unlockArgs[0] = window;
    g_unlockArgs[1] = mode;
    ++g_unlockCalls;
    plat::SetEvent(g_unlockEntered);
    plat::WaitForOne(g_unlockRelease, 60000);
    return 0;
}

TEST_F(RadioOnTest, CommandParkedOnALockedSimIsSentAgainAfterThePlugin)
{
    g_unlockCalls = 0;
    g_unlockEntered = plat::CreateEvent(true, false);
    g_unlockRelease = plat::CreateEvent(true, false);
    plat::RegisterPlugin(u"simguard.dll", {{"SIMSecurityUnlockPhone", reinterpret_cast<void*>(&FakeUnlockPhone)}});
    m_modem.ScriptAnswer("AT+CLCC", "+CME ERROR: 11\r", 1, Match::Exact);  // SIM PIN required, once

    HRESULT id = 0;
    ASSERT_TRUE(QueueCmd(m_client, "AT+CLCC\r", CMDOPT_SIMDEFER, 30, nullptr, nullptr, id));
    ASSERT_EQ(plat::WaitForOne(g_unlockEntered, 20000), plat::kWaitObject0) << "the plug-in was not started";
    // While the plug-in runs the command waits: sent once, not completed.
    Fetch();
    for (const Record& r : m_records) EXPECT_NE(r.id, static_cast<DWORD>(id)) << "completed while parked";
    std::vector<std::string> sent = m_modem.Commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("AT+CLCC")), 1);

    plat::SetEvent(g_unlockRelease);
    auto done = AwaitCompletion(static_cast<DWORD>(id));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    std::vector<std::string> log = m_modem.Commands();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("AT+CLCC")), 2);
    EXPECT_EQ(g_unlockCalls.load(), 1);
    EXPECT_EQ(g_unlockArgs[0].load(), 0u);
    EXPECT_EQ(g_unlockArgs[1].load(), 1u);
    plat::Sleep(2000);
    Fetch();
    size_t completions = 0;
    for (const Record& r : m_records) completions += r.id == static_cast<DWORD>(id) ? 1 : 0;
    EXPECT_EQ(completions, 1u);

    plat::RegisterPlugin(u"simguard.dll", {});
    plat::CloseHandle(g_unlockEntered);
    plat::CloseHandle(g_unlockRelease);
}

}  // namespace
