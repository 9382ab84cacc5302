// Response post-processing: each step with a command and its answer in, the effect out (flags, events,
// queued follow-ups, registry values, notifications, the completion the client receives).
#include "lifecycle/postproc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calls/callstate.h"
#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/cmdhooks.h"
#include "engine/cmdthread.h"
#include "engine/handlersp.h"
#include "engine/hooks.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

namespace {

constexpr auto HKLM = plat::RegRoot::LocalMachine;
constexpr auto HKCU = plat::RegRoot::CurrentUser;
constexpr std::u16string_view kDrv = u"Drivers\\BuiltIn\\RIL";
constexpr std::u16string_view kRil = u"Software\\Microsoft\\RIL";
constexpr std::u16string_view kPhoneInfo = u"ControlPanel\\Phone\\VYKPhoneInfo";
// Applied by SetUp and put back to 1 by TearDown. The long thread waits and the one-second hang-up
// pause run under this scale.
constexpr DWORD kScale = 100;

// One notification as the client fetched it, with the 16-byte header cut off. An id of 0 marks a
// broadcast; any other id names the command that was answered.
struct Record {
    DWORD code = 0;
    DWORD id = 0;
    std::vector<BYTE> data;
    // Reads the i-th 32-bit word of the payload. Word 1 needs at least 8 bytes; a shorter payload
    // gives 0 and not a read past the end, so check data.size() when 0 would also be a valid
    // result.
    DWORD Word(size_t i) const {
        DWORD w = 0;
        if (data.size() >= 4 * (i + 1)) std::memcpy(&w, data.data() + 4 * i, 4);
        return w;
    }
};

// Spells words out as little-endian bytes, the layout the parse functions here produce by copying
// DWORDs. For example, 0x8100005D becomes 5D 00 00 81, so whole payloads can be compared as byte
// vectors.
std::vector<BYTE> Dw(std::initializer_list<DWORD> words) {
    std::vector<BYTE> v;
    for (DWORD w : words) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(w >> (8 * i)));
    }
    return v;
}

// Relies on RegGetDword leaving v alone when the value is absent. A result of 0xDEADBEEF therefore
// means "never written", and the tables below use it as that expectation.
DWORD RegDword(plat::RegRoot root, std::u16string_view key, std::u16string_view name, DWORD def = 0xDEADBEEF) {
    DWORD v = def;
    plat::RegGetDword(root, key, name, &v);
    return v;
}
// The marker text keeps a missing value apart from one that exists but is empty, a difference the
// USSD row of RegistryMirrors depends on.
std::u16string RegString(std::u16string_view key, std::u16string_view name) {
    std::u16string s = u"<absent>";
    plat::RegGetString(HKLM, key, name, &s);
    return s;
}

// ---- Parse functions of the features whose records the steps read --------------------------------------

DWORD g_parseValue = 0;
// Parse functions are plain function pointers without a context argument, so a test hands them
// their result through these globals. SetUp clears both.
BYTE g_parseByte = 0;

// Ignores the answer text and returns whatever the test put into g_parseValue. The blob comes from
// plat::LocalAlloc and passes to the caller through the reference.
HRESULT ParseDword(const char*, void*& blob, DWORD& size) {
    blob = plat::LocalAlloc(4);
    std::memcpy(blob, &g_parseValue, 4);
    size = 4;
    return S_OK;
}
// Equipment state: {size, mask, radio support, ...}; the radio-support word is the third.
HRESULT ParseEquipmentState(const char*, void*& blob, DWORD& size) {
    // The first word repeats the record's own size: five words of 4 bytes make 20.
    DWORD rec[5] = {20, 0x7, g_parseValue, 0, 0};
    blob = plat::LocalAlloc(sizeof rec);
    std::memcpy(blob, rec, sizeof rec);
    size = sizeof rec;
    return S_OK;
}
// A SIM response record {size, mask, SW1 144, SW2 0} with one response byte.
HRESULT ParseSimResponse(const char*, void*& blob, DWORD& size) {
    // Built as raw bytes because the record is 17 long, four header words and one data byte. A
    // struct with these members would be padded to 20 and would no longer agree with its size
    // word.
    BYTE rec[17] = {};
    DWORD head[4] = {17, 0x7, 144, 0};
    std::memcpy(rec, head, sizeof head);
    rec[16] = g_parseByte;
    blob = plat::LocalAlloc(sizeof rec);
    std::memcpy(blob, rec, sizeof rec);
    size = sizeof rec;
    return S_OK;
}
// "+CPBS: "SM",<used>,<total>" -> {20, 0x7, 1, used, total}.
HRESULT ParsePhonebookStorage(const char* rsp, void*& blob, DWORD& size) {
    // Both numbers must be read, otherwise the function fails and leaves blob and size untouched.
    // The pattern starts at the first character, so the answer may not open with a line break;
    // text after the second number is ignored.
    DWORD used = 0, total = 0;
    if (std::sscanf(rsp, "+CPBS: \"SM\",%u,%u", &used, &total) != 2) return E_FAIL;
    DWORD rec[5] = {20, 0x7, 1, used, total};
    blob = plat::LocalAlloc(sizeof rec);
    std::memcpy(blob, rec, sizeof rec);
    size = sizeof rec;
    return S_OK;
}

// ---- Fakes of the feature hooks ---------------------------------------------------------------------------

std::vector<std::string> g_testSimCalls, g_plmnCalls;
std::vector<DWORD> g_eccFailures;
// The selection handed out when the code asks for the stored network choice. GiveSelection copies
// it whole, so a test only has to fill in this one object before it runs a command.
NetworkSelectionState g_selection;
BOOL g_waitingCall = FALSE;
DWORD g_simLockState = 0;
int g_cfuQueryStarts = 0;
int g_hwResets = 0;

// The hook tables hold plain function pointers, so the fakes are free functions that write to the
// globals above. SetUp clears those globals, which keeps the recorded calls of one test out of the
// next.
void RecordTestSim(const char* imsi) { g_testSimCalls.emplace_back(imsi); }
void RecordPlmn(const char* imsi) { g_plmnCalls.emplace_back(imsi); }
void RecordEccFailure(DWORD e) { g_eccFailures.push_back(e); }
void GiveSelection(NetworkSelectionState* s) { *s = g_selection; }
BOOL WaitingCall() { return g_waitingCall; }
DWORD SimLock() { return g_simLockState; }
// Claims that the query was started but queues nothing, so a test sees only the count and no extra
// command in the queue.
BOOL StartCfuQuery() {
    ++g_cfuQueryStarts;
    return TRUE;
}
void CountHwReset() { ++g_hwResets; }

// Everything a client can observe from one answered command, as sorted by Run. The members hungUp
// and radioOff are passed to HandleRsp by reference; radioOff also carries a value in.
struct Outcome {
    BOOL ok = FALSE;
    BOOL hungUp = FALSE;
    BOOL radioOff = FALSE;
    std::vector<Record> completions;   // records with the command's id
    std::vector<Record> broadcasts;    // records with id 0
};

// Drives HandleRsp with the real post-processing steps and a real client handle. Cmd builds a
// command, Run pairs it with an answer and collects what the client received, and Queued takes out
// the follow-up commands. The steps keep their state in globals, so SetUp and TearDown restore the
// hook tables, settings and flags around each test.
class PostProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::test::Reset();
        plat::SetTimeScale(kScale);
        DllMain(nullptr, 1, nullptr);
        ResetSettings();
        // The order matters: first all tables go back to their defaults, then the fakes replace
        // single entries, and InstallPostProcessingHooks comes last. Loading the defaults after
        // the installation would wipe out the steps under test.
        g_rspHooks = DefaultRspHooks();
        g_cmdHooks = DefaultCmdHooks();
        g_rxHooks = DefaultRxHooks();
        g_lifeHooks = DefaultLifeHooks();
        g_frameHooks = DefaultFrameHooks();
        g_postHooks = DefaultPostHooks();
        g_postHooks.CheckTestSim = &RecordTestSim;
        g_postHooks.CheckPLMNInTable = &RecordPlmn;
        g_postHooks.EccQueryFailed = &RecordEccFailure;
        g_postHooks.GetNetworkSelection = &GiveSelection;
        g_postHooks.WaitingCallPresent = &WaitingCall;
        g_postHooks.SimLockState = &SimLock;
        g_postHooks.StartCfuStateQuery = &StartCfuQuery;
        g_frameHooks.ResetRadioHardware = &CountHwReset;
        g_testSimCalls.clear();
        g_plmnCalls.clear();
        g_eccFailures.clear();
        g_selection = NetworkSelectionState{};
        g_waitingCall = FALSE;
        g_simLockState = 0;
        g_cfuQueryStarts = 0;
        g_hwResets = 0;
        g_parseValue = 0;
        g_parseByte = 0;
        InstallPostProcessingHooks();

        g_dwReadyState = 0;
        g_fSuppressSimStatus = TRUE;
        g_fSimAbsent = FALSE;
        g_dwSimType = 1;
        g_dwPhoneStatus = PHONESTATUS_NORMAL;
        g_dwSimUnlockTick = 0;
        g_dwTimeoutCmdInit = 20000;
        g_dwLastCLIR = 0;
        // TRUE means that the SMS service refresh has already been done. Accepted PINs then queue
        // no AT+CGSMS command, and only the tests that clear this flag see one.
        g_fSmsServiceUpdated = TRUE;
        g_fSBMFeatures = FALSE;
        g_fDisableALSSupport = FALSE;
        g_fEnableGetVmailFromRegistry = FALSE;
        g_fEnableOverrideVmailAlphaIdFromSIM = FALSE;
        g_fBarringPasswordMark = FALSE;

        // The driver is put together by hand: this fixture makes its events, its client list if
        // the constructor left none, and the command queues. TearDown therefore has to release the
        // events and queues itself.
        m_drv = new CRilDriver;
        if (m_drv->m_pClientList == nullptr) m_drv->m_pClientList = new CRilClientList;
        m_drv->m_hStopEvent = plat::CreateEvent(true, false);
        m_drv->m_hReadyEvent = plat::CreateEvent(true, false);
        g_pRilDriver = m_drv;
        g_hCfuUpdateEvent = plat::CreateEvent(false, false, u"RIL_CFU_UPDATE_EVENT");
        ASSERT_TRUE(CreateCommandQueues(m_drv->m_hStopEvent));
        m_client = new CRilClientHandle;
        ASSERT_TRUE(m_client->Open(m_drv));
        BYTE out[600];
        DWORD actual = 0;
        const char16_t name[] = u"PostProcTestClient";
        // The name length is given in characters and includes the terminator: 18 letters and the
        // zero make 19.
        ASSERT_TRUE(m_client->RegisterForNotifications(name, sizeof(name) / 2, out, sizeof(out), &actual));
    }

    void TearDown() override {
        // The background threads have to end first, since they may still use the driver, the
        // queues and parked commands. Only then are the remaining commands removed and the objects
        // beneath them taken apart.
        EXPECT_TRUE(StopSimReadyThread(m_drv, 100000));
        EXPECT_TRUE(WaitSimSecurityThread(100000));
        DestroyParkedCommands();
        // Called for its side effect: it detaches and deletes leftover commands while the client
        // is still open and the queue still exists.
        Queued();
        m_client->Close();
        delete m_client;
        DestroyCommandQueues();
        g_pRilDriver = nullptr;
        plat::CloseHandle(m_drv->m_hStopEvent);
        plat::CloseHandle(m_drv->m_hReadyEvent);
        // The handles are cleared after closing, so that nothing run by the delete below can use
        // or close them again.
        m_drv->m_hStopEvent = nullptr;
        m_drv->m_hReadyEvent = nullptr;
        delete m_drv;
        plat::CloseHandle(g_hCfuUpdateEvent);
        g_hCfuUpdateEvent = nullptr;
        g_rspHooks = DefaultRspHooks();
        g_cmdHooks = DefaultCmdHooks();
        g_rxHooks = DefaultRxHooks();
        g_lifeHooks = DefaultLifeHooks();
        g_frameHooks = DefaultFrameHooks();
        g_postHooks = DefaultPostHooks();
        ResetPostProcessingState();
        ResetSettings();
        g_dwReadyState = 0;
        g_fSuppressSimStatus = TRUE;
        g_dwSimType = 1;
        DllMain(nullptr, 0, nullptr);
        plat::SetTimeScale(1);
    }

    // A client command as the request functions queue it, or an internal one (no client, option 0x1).
    CAtCommand* Cmd(const char* text, DWORD options, int api, PFN_CMD_PARSE parse = nullptr, bool client = true) {
        auto* c = new CAtCommand;
        c->Init(client ? m_client : nullptr, text, nullptr, client ? options : (options | CMDOPT_INTERNAL), 10000, 25,
                nullptr, parse, 0, 0, 0, api);
        // Only a client's command gets an id and a place in that client's list of pending
        // commands. An internal one has nobody waiting for it, so Run finds no completion for it.
        if (client) {
            c->SetID(m_drv->NextCommandId());
            EXPECT_TRUE(AttachCommandToClient(c));
        }
        return c;
    }

    // HandleRsp with the installed steps, on the answer text as the modem would send it.
    Outcome Run(CAtCommand* cmd, const char* answer, BOOL radioOffIn = FALSE) {
        // The id has to be read now, because HandleRsp takes over the command and sets the pointer
        // to null, as the expectations below check.
        const DWORD id = static_cast<DWORD>(cmd->GetID());
        CAtResponse* rsp = MakeInjectedResponse(answer);
        EXPECT_NE(rsp, nullptr);
        Outcome o;
        o.radioOff = radioOffIn;
        o.ok = HandleRsp(m_drv, cmd, rsp, o.hungUp, o.radioOff);
        EXPECT_EQ(cmd, nullptr);
        EXPECT_EQ(rsp, nullptr);
        // Id 0 goes to the broadcasts and the command's own id to the completions; notifications
        // with another id are dropped. The test for id != 0 keeps an internal command from
        // claiming broadcasts as its answers.
        for (Record& r : Records()) {
            if (r.id == 0) {
                o.broadcasts.push_back(r);
            } else if (id != 0 && r.id == id) {
                o.completions.push_back(r);
            }
        }
        return o;
    }

    // Empties the client's notification queue, so a second call returns only what arrived in
    // between. Run depends on this to keep the results of successive commands apart.
    std::vector<Record> Records() {
        std::vector<Record> out;
        for (;;) {
            BYTE buf[4096];
            auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
            // The buffer size must be set again on each round, since the same memory receives the
            // header of the next notification.
            hdr->cbSize = sizeof(buf);
            DWORD actual = 0;
            if (!m_client->GetNextNotification(buf, sizeof(buf), &actual)) break;
            Record r;
            r.code = hdr->dwCode;
            r.id = hdr->dwID;
            // The payload starts after the 16-byte header and ends at cbSizeNeeded, which counts
            // from the start of the buffer. A notification must therefore fit into the 4096 bytes
            // of buf.
            r.data.assign(buf + 16, buf + hdr->cbSizeNeeded);
            out.push_back(r);
        }
        return out;
    }
    static bool HasBroadcast(const Outcome& o, DWORD code) {
        for (const Record& r : o.broadcasts) {
            if (r.code == code) return true;
        }
        return false;
    }

    // Texts of the commands queued so far (taken out of the queue and destroyed).
    std::vector<std::string> Queued(std::vector<DWORD>* options = nullptr, std::vector<int>* apis = nullptr) {
        // Takes commands without waiting until the queue is empty. Each one is detached from its
        // client before the delete, or the client's pending list would keep a pointer to freed
        // memory. The optional vectors run parallel to the returned texts. A missing queue simply
        // gives an empty result.
        std::vector<std::string> out;
        CCommandQueue* q = CommandQueue();
        CAtCommand* c = nullptr;
        while (q != nullptr && q->Get(c, 0) == CMDQ_OK && c != nullptr) {
            out.emplace_back(c->GetCmd() ? c->GetCmd() : "");
            if (options) options->push_back(c->GetOptions());
            if (apis) apis->push_back(c->GetApiId());
            DetachCommandFromClient(c);
            delete c;
            c = nullptr;
        }
        return out;
    }
    // Queued texts without the SIM-status notification carriers (no text).
    std::vector<std::string> QueuedTexts() {
        std::vector<std::string> out;
        for (std::string& t : Queued()) {
            if (!t.empty()) out.push_back(t);
        }
        return out;
    }

    CRilDriver* m_drv = nullptr;
    CRilClientHandle* m_client = nullptr;
};

// ---- Hook A: initialisation outcome ----

TEST_F(PostProcTest, FinalInitialisationCommandReportsTheOutcome) {
    // The options differ in two bits. With 0x400 and 0x040 together the answer decides the outcome
    // of the initialisation; 0x400 alone only records that a sequence ran once, and 0x040 alone
    // does nothing. The answers are numeric result codes, 0 for OK and 4 for ERROR. A failure also
    // sets the ready event, so that waiters are not left hanging.
    struct Row {
        const char* name;
        DWORD options;
        const char* answer;
        DWORD expectFlags;   // DRVFLAG_INITDONE / DRVFLAG_INITFAILED / 0
        bool readySet;
        bool onceSet;
    } rows[] = {
        {"final, OK", 0x442, "0\r", DRVFLAG_INITDONE, true, true},
        {"final, ERROR", 0x442, "4\r", DRVFLAG_INITFAILED, true, true},
        {"final, CME error", 0x442, "+CME ERROR: 100\r", DRVFLAG_INITFAILED, true, true},
        {"sequence member only", 0x402, "0\r", 0, false, true},
        {"outcome option alone", 0x042, "0\r", 0, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // All state a previous row may have set is cleared here. Otherwise the rows that expect no
        // effect would still see the ready event and the flags of the earlier ones.
        ResetPostProcessingState();
        m_drv->ClearFlags(0xFF);
        plat::ResetEvent(m_drv->m_hReadyEvent);
        g_dwReadyState = 0;
        Outcome o = Run(Cmd("AT+CMEE=1\r", r.options, APIID_NONE, nullptr, false), r.answer);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(m_drv->Flags() & (DRVFLAG_INITDONE | DRVFLAG_INITFAILED), r.expectFlags);
        EXPECT_EQ(plat::EventState(m_drv->m_hReadyEvent) == 1, r.readySet);
        EXPECT_EQ(g_fInitCompletedOnce.load() != 0, r.onceSet);
        EXPECT_EQ((g_dwReadyState.load() & RIL_READYSTATE_INITIALIZED) != 0, r.readySet);
        EXPECT_EQ(HasBroadcast(o, 0x00800001), r.readySet);
    }
}

// ---- Hook A: accepted PIN ----

TEST_F(PostProcTest, AcceptedPinUnlocksAndRefreshesTheSmsServiceOnce) {
    // Clearing the flag arms the refresh. The first accepted PIN queues the command and sets the
    // flag, so the same PIN accepted again queues nothing.
    g_fSmsServiceUpdated = FALSE;
    Outcome o = Run(Cmd("AT+CPIN=\"1234\"\r", 0x160000, 65), "0\r");
    ASSERT_EQ(o.completions.size(), 1u);
    EXPECT_EQ(o.completions[0].code, RSPKIND_OK);
    EXPECT_NE(g_dwReadyState.load() & RIL_READYSTATE_UNLOCKED, 0u);
    EXPECT_NE(g_dwSimUnlockTick.load(), 0u);
    EXPECT_TRUE(HasBroadcast(o, 0x00800001));
    EXPECT_TRUE(g_fSmsServiceUpdated.load());
    // QueuedTexts leaves out the text-less SIM-status carriers, which are not the subject here.
    // The value 3 is what SelectSmsServiceDefault picks with nothing stored and neither service
    // switch on.
    EXPECT_EQ(QueuedTexts(), std::vector<std::string>{"AT+CGSMS=3\r"});

    Run(Cmd("AT+CPIN=\"1234\"\r", 0x160000, 65), "0\r");
    EXPECT_TRUE(QueuedTexts().empty());

    // A wrong PIN unlocks nothing.
    g_dwReadyState = 0;
    // The refresh is armed again on purpose. With the flag still set, an empty queue would prove
    // nothing about the refused PIN.
    g_fSmsServiceUpdated = FALSE;
    Outcome bad = Run(Cmd("AT+CPIN=\"1111\"\r", 0x160000, 65), "+CME ERROR: 16\r");
    EXPECT_EQ(bad.completions.at(0).code, RSPKIND_ERROR);
    EXPECT_EQ(g_dwReadyState.load() & RIL_READYSTATE_UNLOCKED, 0u);
    EXPECT_TRUE(QueuedTexts().empty());
}

TEST_F(PostProcTest, SmsServiceSettingFollowsTheRegistry) {
    // A stored value wins over both switches, even when it is 0. Without one the GSM switch comes
    // first: the second row has both switches on and still gets 1. GPRS preferred gives 2, and
    // neither switch gives 3.
    struct Row {
        const char* name;
        int smsService;   // -1 absent
        BOOL gsm, gprsPreferred;
        const char* expect;
    } rows[] = {
        {"stored value", 0, FALSE, FALSE, "AT+CGSMS=0\r"},
        {"default GSM", -1, TRUE, TRUE, "AT+CGSMS=1\r"},
        {"default GPRS preferred", -1, FALSE, TRUE, "AT+CGSMS=2\r"},
        {"default GSM preferred", -1, FALSE, FALSE, "AT+CGSMS=3\r"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::RegDeleteValue(HKLM, kRil, u"SMSService");
        if (r.smsService >= 0) plat::RegSetDword(HKLM, kRil, u"SMSService", static_cast<DWORD>(r.smsService));
        g_fEnableSmsServiceGSM = r.gsm;
        g_fEnableSmsServiceGPRSPreferred = r.gprsPreferred;
        SelectSmsServiceDefault();
        std::vector<DWORD> opts;
        std::vector<int> apis;
        EXPECT_EQ(Queued(&opts, &apis), std::vector<std::string>{r.expect});
        ASSERT_EQ(opts.size(), 1u);
        EXPECT_EQ(opts[0], CMDOPT_INTERNAL);
        EXPECT_EQ(apis[0], APIID_NONE);
    }
}

TEST_F(PostProcTest, PukFromTheDialerRegistersOnTheNetworkAndIsRemoved) {
    // The dialer string has the form **05*PUK*PIN*PIN#. After an accepted PUK the automatic mode
    // queues AT+COPS=0; the manual mode builds mode, format, operator and, unless it is -1, the
    // technology. A missing format or operator queues nothing. Neither does an operator name with
    // a quote and a carriage return in it, which would close the string and begin another command.
    struct Row {
        const char* name;
        const char16_t* mmi;
        DWORD registerSwitch;
        BOOL manual;
        int32_t format;
        const char* op;
        int32_t act;
        const char* answer;
        std::vector<std::string> expect;
        // The stored string is removed even when the PUK was refused or registration is switched
        // off, so it cannot be applied to a later PIN command. Only text that is not a PUK string
        // stays.
        bool removed;
    } rows[] = {
        {"automatic", u"**05*12345678*1234*1234#", 1, FALSE, -1, "", -1, "0\r", {"AT+COPS=0\r"}, true},
        {"manual with technology", u"**05*12345678*1234*1234#", 1, TRUE, 2, "26201", 2, "0\r",
         {"AT+COPS=1,2,\"26201\",2\r"}, true},
        {"manual without technology", u"**05*12345678*1234*1234#", 1, TRUE, 0, "T-Mobile D", -1, "0\r",
         {"AT+COPS=1,0,\"T-Mobile D\"\r"}, true},
        {"manual without format", u"**05*12345678*1234*1234#", 1, TRUE, -1, "26201", 2, "0\r", {}, true},
        {"manual without operator", u"**05*12345678*1234*1234#", 1, TRUE, 2, "", 2, "0\r", {}, true},
        {"operator that would end the command", u"**05*12345678*1234*1234#", 1, TRUE, 0, "Evil\"\r;AT+CFUN=0", -1,
         "0\r", {}, true},
        {"registration switch off", u"**05*12345678*1234*1234#", 0, FALSE, -1, "", -1, "0\r", {}, true},
        {"PUK refused", u"**05*12345678*1234*1234#", 1, FALSE, -1, "", -1, "+CME ERROR: 16\r", {}, true},
        {"not a PUK string", u"*#06#", 1, FALSE, -1, "", -1, "0\r", {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::RegSetString(HKLM, kDrv, u"MMI_String_from_Dialer", r.mmi);
        plat::RegSetDword(HKLM, kDrv, u"RegisterNWForMMIPUK", r.registerSwitch);
        // The selection is rebuilt for each row, so that fields of the previous one cannot slip
        // in. The snprintf call cuts an overlong operator to the field and terminates it.
        g_selection = NetworkSelectionState{};
        g_selection.fManual = r.manual;
        g_selection.nFormat = r.format;
        g_selection.nAct = r.act;
        std::snprintf(g_selection.szOperator, sizeof g_selection.szOperator, "%s", r.op);
        Run(Cmd("AT+CPIN=\"12345678\",\"1234\"\r", 0x160000, 65), r.answer);
        std::vector<int> apis;
        std::vector<std::string> queued;
        for (auto& t : Queued(nullptr, &apis)) queued.push_back(t);
        EXPECT_EQ(queued, r.expect);
        for (int a : apis) { EXPECT_EQ(a, 6); }
        EXPECT_EQ(RegString(kDrv, u"MMI_String_from_Dialer") == u"<absent>", r.removed);
        // The last row leaves its string in place, and rows must not depend on whether the step
        // removed it.
        plat::RegDeleteValue(HKLM, kDrv, u"MMI_String_from_Dialer");
    }
    // The PUK never reaches a trace.
    EXPECT_FALSE(plat::test::TraceContains("12345678"));
}

// ---- Hook A: SIM-lock deferral ----

TEST_F(PostProcTest, CommandFailingOnALockedSimIsParkedAndSentAgain) {
    // The deferral option lets a command that fails on a locked SIM wait instead of failing. The
    // client gets no completion yet, and its pending count stays at 1 because the answer is still
    // owed.
    CAtCommand* cmd = Cmd("AT+CPBR=1\r", CMDOPT_SIMDEFER, 47);
    const DWORD id = static_cast<DWORD>(cmd->GetID());
    Outcome o = Run(cmd, "+CME ERROR: 18\r");
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.completions.empty());
    EXPECT_EQ(m_client->PendingCount(), 1u);
    ASSERT_TRUE(WaitSimSecurityThread(100000));
    // The recorded code is not the error number: error 18 is recorded as 16 here, and error 11 as
    // 8 in the next test.
    EXPECT_EQ(g_dwSimSecurityCode.load(), 16u);
    // Without the plug-in the command goes straight back to the queue, never to be parked again.
    CAtCommand* again = nullptr;
    ASSERT_EQ(CommandQueue()->Get(again, 0), CMDQ_OK);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetCmd(), "AT+CPBR=1\r");
    // The id must survive the parking, since the client matches the late completion by it. The
    // deferral option, on the other hand, is gone: the second failure reaches the client as an
    // error and the command cannot go round forever.
    EXPECT_EQ(static_cast<DWORD>(again->GetID()), id);
    EXPECT_FALSE(again->FOption(CMDOPT_SIMDEFER));
    Outcome second = Run(again, "+CME ERROR: 18\r");
    ASSERT_EQ(second.completions.size(), 1u);
    EXPECT_EQ(second.completions[0].data, Dw({0x81000111u}));
}

TEST_F(PostProcTest, SimLockDeferralNeedsItsOptionAndALockError) {
    // Each row breaks one condition for parking: the option is missing, the error is not a lock
    // error, or the command is a dial. In all three cases the client gets its error at once and
    // nothing is parked.
    struct Row {
        const char* name;
        DWORD options;
        const char* answer;
    } rows[] = {
        {"no deferral option", 0, "+CME ERROR: 11\r"},
        {"not a lock error", CMDOPT_SIMDEFER, "+CME ERROR: 3\r"},
        {"dial class: plug-in only", CMDOPT_SIMDEFER | CMDOPT_DIAL, "+CME ERROR: 11\r"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Outcome o = Run(Cmd("ATD+4912345;\r", r.options, 25), r.answer);
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(o.completions[0].code, RSPKIND_ERROR);
        EXPECT_EQ(ParkedCommandCount(), 0u);
        // A security thread may have been started even though nothing was parked, so each row
        // waits for it before the next one begins.
        EXPECT_TRUE(WaitSimSecurityThread(100000));
    }
    EXPECT_EQ(g_dwSimSecurityCode.load(), 8u);
}

// ---- Hook A: re-initialisation ----

TEST_F(PostProcTest, RadioOnReinitialisesTheModem) {
    // The driver is made to look fully initialised, with flags, ready event and readiness bits
    // set. Each of the resets checked below then has something to undo.
    m_drv->SetFlags(DRVFLAG_INITDONE | DRVFLAG_SIMINITDONE | DRVFLAG_PBREADY);
    plat::SetEvent(m_drv->m_hReadyEvent);
    g_dwReadyState = 0x1F;
    Outcome o = Run(Cmd("AT+CFUN=1\r", CMDOPT_REINIT | CMDOPT_RADIOON | CMDOPT_RADIOOFFOK, 74), "0\r");
    EXPECT_TRUE(o.ok);
    // The client's command completes with OK even though the whole initialisation is about to run
    // again; it does not wait for that sequence.
    ASSERT_EQ(o.completions.size(), 1u);
    EXPECT_EQ(o.completions[0].code, RSPKIND_OK);
    EXPECT_EQ(m_drv->Flags() & 0x0F, 0u);
    EXPECT_EQ(plat::EventState(m_drv->m_hReadyEvent), 0);
    EXPECT_EQ(g_dwReadyState.load(), 0u);
    EXPECT_EQ(m_drv->m_nStartupValue.load(), -1);
    std::vector<DWORD> opts;
    std::vector<std::string> texts = Queued(&opts);
    ASSERT_FALSE(texts.empty());
    // Each queued command must carry the initialisation option, and exactly one the CMDOPT_INITSEQ
    // mark. With none, no answer would close the sequence; with two, the outcome would be reported
    // twice.
    size_t finals = 0;
    for (size_t i = 0; i < opts.size(); ++i) {
        EXPECT_NE(opts[i] & CMDOPT_INIT, 0u) << texts[i];
        if (opts[i] & CMDOPT_INITSEQ) ++finals;
    }
    EXPECT_EQ(finals, 1u);

    // A radio-on answered with an error re-initialises nothing.
    m_drv->SetFlags(DRVFLAG_INITDONE);
    Run(Cmd("AT+CFUN=1\r", CMDOPT_REINIT | CMDOPT_RADIOON, 74), "4\r");
    EXPECT_TRUE(m_drv->FFlag(DRVFLAG_INITDONE));
    EXPECT_TRUE(Queued().empty());
}

TEST_F(PostProcTest, FailedReinitialisationCompletesTheCommandAndReleasesWaiters) {
    plat::SetEvent(m_drv->m_hReadyEvent);
    m_drv->SetFlags(DRVFLAG_INITDONE);
    // The command is built while the queues still exist. Destroying them afterwards makes the
    // queueing of the initialisation strings fail, although the modem itself answered OK.
    CAtCommand* cmd = Cmd("AT+CFUN=1\r", CMDOPT_REINIT | CMDOPT_RADIOON, 74);
    DestroyCommandQueues();   // nothing can be queued
    Outcome o = Run(cmd, "0\r");
    // The queues are created again before any check can fail, so that TearDown finds the set-up it
    // expects.
    ASSERT_TRUE(CreateCommandQueues(m_drv->m_hStopEvent));
    EXPECT_FALSE(o.ok);
    ASSERT_EQ(o.completions.size(), 1u);
    // The modem's OK is turned into an error, because the radio is on but the modem was never
    // initialised. INITFAILED together with the set ready event releases waiters with a failure.
    EXPECT_EQ(o.completions[0].code, RSPKIND_ERROR);
    EXPECT_EQ(o.completions[0].data, Dw({0x8100005Du}));
    EXPECT_EQ(m_client->PendingCount(), 0u);
    EXPECT_TRUE(m_drv->FFlag(DRVFLAG_INITFAILED));
    EXPECT_EQ(plat::EventState(m_drv->m_hReadyEvent), 1);
    EXPECT_TRUE(plat::test::TraceContains("HandleRsp: failed in  SendComInitString(COM_REINIT_INDEX)."));
}

// ---- Hook A: hang-up results ----

TEST_F(PostProcTest, HangupResults) {
    // NO CARRIER, code 3, is a success for a hang-up, while an ordinary command reports it
    // unchanged. A command that expected CONNECT keeps the NO CARRIER result but still marks the
    // call as ended. With the workaround switch on, ERROR is reported as OK, yet hungUp stays
    // FALSE because the modem did not confirm the end of the call.
    struct Row {
        const char* name;
        DWORD options;
        const char* answer;
        DWORD athSwitch;
        DWORD expectKind;
        BOOL expectHungUp;
    } rows[] = {
        {"hang-up OK", CMDOPT_HANGUP, "0\r", 0, RSPKIND_OK, TRUE},
        {"hang-up NO CARRIER", CMDOPT_HANGUP, "3\r", 0, RSPKIND_OK, TRUE},
        {"hang-up ERROR", CMDOPT_HANGUP, "4\r", 0, RSPKIND_ERROR, FALSE},
        {"hang-up ERROR with the workaround", CMDOPT_HANGUP, "4\r", 1, RSPKIND_OK, FALSE},
        {"expects CONNECT, NO CARRIER", CMDOPT_EXPECTCONNECT | CMDOPT_DIAL, "3\r", 0, RSPKIND_NOCARRIER, TRUE},
        {"ordinary command, NO CARRIER", 0, "3\r", 0, RSPKIND_NOCARRIER, FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::RegSetDword(HKLM, kDrv, u"EnableATHErrorHandling", r.athSwitch);
        Outcome o = Run(Cmd("ATH\r", r.options, 27), r.answer);
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(o.completions[0].code, r.expectKind);
        EXPECT_EQ(o.hungUp, r.expectHungUp);
        // An answer that was rewritten to OK must not carry the error data of the original one.
        if (r.expectKind == RSPKIND_OK) { EXPECT_TRUE(o.completions[0].data.empty()); }
    }
    EXPECT_TRUE(plat::test::TraceContains("HandleRsp: Got 4 for ATH, sleep 1000 ms"));
}

// ---- Hook A: trace events and the voice-mail alpha request ----

TEST_F(PostProcTest, CommandsWithoutParseFunctionAreTraced) {
    // The event ids are hexadecimal in the journal: 0x13 is 19 for OK and 0x14 is 20 for a plain
    // ERROR. A CME error, a command with a parse function and one without text produce neither.
    // The severity is 1 unless the option raises it to 4.
    struct Row {
        const char* name;
        DWORD options;
        PFN_CMD_PARSE parse;
        const char* answer;
        const char* expect;   // journal text or nullptr for no event 19/20
    } rows[] = {
        {"OK", 0, nullptr, "0\r", "eventlog: id=0x13 severity=0x1 kind=0"},
        {"ERROR", 0, nullptr, "4\r", "eventlog: id=0x14 severity=0x1 kind=0"},
        {"OK, severity 4", CMDOPT_TRACESEV4, nullptr, "0\r", "eventlog: id=0x13 severity=0x4 kind=0"},
        {"other error", 0, nullptr, "+CME ERROR: 3\r", nullptr},
        {"with a parse function", 0, &ParseDword, "0\r", nullptr},
        {"no text", CMDOPT_NOOP, nullptr, "0\r", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Events of earlier rows are dropped here; otherwise the rows that expect no event would
        // find those of their predecessors.
        plat::test::JournalTake();
        Run(Cmd("AT+CMUT=1\r", r.options, 1, r.parse), r.answer);
        // The blank after each id closes the match, so a longer id that begins with the same
        // digits is not counted.
        const bool any = plat::test::JournalContains("eventlog: id=0x13 ") || plat::test::JournalContains("eventlog: id=0x14 ");
        if (r.expect) {
            EXPECT_TRUE(plat::test::JournalContains(r.expect));
        } else {
            EXPECT_FALSE(any);
        }
    }
}

TEST_F(PostProcTest, VoiceMailAlphaRequest) {
    struct Row {
        BOOL sw;
        int api;
        const char* answer;
        DWORD line;
        BOOL pending;
    } rows[] = {
        {TRUE, 136, "+CRSM: 144,0,FF\r\n0\r", 1, TRUE},
        {TRUE, 137, "+CRSM: 144,0,FF\r\n0\r", 2, TRUE},
        {TRUE, 136, "4\r", 0, FALSE},
        {FALSE, 136, "+CRSM: 144,0,FF\r\n0\r", 0, FALSE},
        {TRUE, 81, "+CRSM: 144,0,FF\r\n0\r", 0, FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.api);
        ResetPostProcessingState();
        g_fEnableOverrideVmailAlphaIdFromSIM = r.sw;
        Run(Cmd("AT+CRSM=178,28439,1,4,24\r", 0, r.api), r.answer);
        EXPECT_EQ(g_dwVmailAlphaLine.load(), r.line);
        EXPECT_EQ(g_fVmailAlphaPending.load(), r.pending);
    }
}

// ---- Hook B: IMSI ----

TEST_F(PostProcTest, ImsiReadSetsThePrefixAndChecksForAChangedSim) {
    // Only the first seven digits count: 001010123456789 gives 0010101, and StoredIMSI holds just
    // that. Two SIMs with equal first seven digits are therefore taken for the same one, as the
    // third row shows. With nothing stored, the prefix is saved but SIMChanged is not written, and
    // the SIM does not count as the same.
    struct Row {
        const char* name;
        const char16_t* stored;   // nullptr: absent
        const char* answer;
        std::string prefix;
        DWORD simChanged;        // 0xDEADBEEF: not written
        std::u16string storedAfter;
        BOOL same;
    } rows[] = {
        {"first SIM", nullptr, "001010123456789\r\n0\r", "0010101", 0xDEADBEEF, u"0010101", FALSE},
        {"same SIM", u"0010101", "001010123456789\r\n0\r", "0010101", 0, u"0010101", TRUE},
        {"same operator, same 7 digits", u"0010101", "001010199999999\r\n0\r", "0010101", 0, u"0010101", TRUE},
        {"changed SIM", u"2620212", "001010123456789\r\n0\r", "0010101", 1, u"0010101", FALSE},
        {"verbose answer", u"2620212", "\r\n262021234567890\r\n\r\nOK\r\n", "2620212", 0, u"2620212", TRUE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the registry as well, so the first row starts without StoredIMSI and an untouched
        // SIMChanged reads as 0xDEADBEEF. The post-processing state is reset too, because the
        // comparison runs only once per lifetime.
        plat::test::Reset();
        ResetPostProcessingState();
        g_testSimCalls.clear();
        g_plmnCalls.clear();
        if (r.stored) plat::RegSetString(HKLM, kDrv, u"StoredIMSI", r.stored);
        Outcome o = Run(Cmd("AT+CIMI\r", 0, 63, nullptr, false), r.answer);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(ImsiPrefix(), r.prefix);
        EXPECT_EQ(RegDword(HKLM, kDrv, u"SIMChanged"), r.simChanged);
        EXPECT_EQ(RegString(kDrv, u"StoredIMSI"), r.storedAfter);
        EXPECT_EQ(g_fSameSim.load(), r.same);
        EXPECT_TRUE(g_fSimChangeDone.load());
        ASSERT_EQ(g_testSimCalls.size(), 1u);
        ASSERT_EQ(g_plmnCalls.size(), 1u);
        // Both hooks receive the full 15 digits, not the seven-digit prefix.
        EXPECT_EQ(g_testSimCalls[0].substr(0, 7), r.prefix);
        EXPECT_EQ(g_plmnCalls[0], g_testSimCalls[0]);
        EXPECT_EQ(g_testSimCalls[0].size(), 15u);
    }
}

TEST_F(PostProcTest, SimChangeIsCheckedOncePerLifetime) {
    plat::RegSetString(HKLM, kDrv, u"StoredIMSI", u"2620212");
    Run(Cmd("AT+CIMI\r", 0, 63, nullptr, false), "001010123456789\r\n0\r");
    EXPECT_EQ(RegDword(HKLM, kDrv, u"SIMChanged"), 1u);
    // The value 7 is a marker that the step would not write itself. If it is still there after the
    // second read, the comparison did not run again, although the new IMSI belongs to another SIM.
    plat::RegSetDword(HKLM, kDrv, u"SIMChanged", 7);
    Run(Cmd("AT+CIMI\r", 0, 63, nullptr, false), "234331234567890\r\n0\r");
    EXPECT_EQ(ImsiPrefix(), "2343312");   // the prefix follows every read
    EXPECT_EQ(RegDword(HKLM, kDrv, u"SIMChanged"), 7u);
    EXPECT_EQ(RegString(kDrv, u"StoredIMSI"), u"0010101");
    EXPECT_TRUE(plat::test::TraceContains("IMSI is not matched, SIM is changed."));
}

TEST_F(PostProcTest, UnusableImsiAnswersAreIgnored) {
    // Accepted lengths run from 6 to 15 digits, so 5 and 16 are the nearest refused ones. The last
    // two rows carry a good IMSI but come from a client or another API; the step listens only to
    // the driver's own read with API 63.
    struct Row {
        const char* name;
        const char* answer;
        DWORD options;
        int api;
    } rows[] = {
        {"empty line", "\r\n0\r", 0, 63},
        {"letters", "IMSI\r\n0\r", 0, 63},
        {"too short", "12345\r\n0\r", 0, 63},
        {"too long", "1234567890123456\r\n0\r", 0, 63},
        {"error", "+CME ERROR: 10\r", 0, 63},
        {"client request", "001010123456789\r\n0\r", CMDOPT_SENSITIVE, 63},
        {"other API", "001010123456789\r\n0\r", 0, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only the client row has options, so a non-zero value also selects a command with a
        // client.
        const bool client = r.options != 0;
        Run(Cmd("AT+CIMI\r", r.options, r.api, nullptr, client), r.answer);
        EXPECT_EQ(ImsiPrefix(), "");
        // An ignored answer must not use up the once-only SIM check, or a later good read would no
        // longer compare anything. The state is not reset between rows, so an effect of one row
        // would also fail the next.
        EXPECT_FALSE(g_fSimChangeDone.load());
        EXPECT_EQ(RegString(kDrv, u"StoredIMSI"), u"<absent>");
        EXPECT_TRUE(g_testSimCalls.empty());
    }
}

TEST_F(PostProcTest, HongKongImsiWorkaround) {
    // Both IMSIs begin with 45404 and differ from the sixth digit on, 8 against 1. The match
    // therefore has to look further than the country and network code. The third row shows that
    // the switch is needed as well.
    struct Row {
        BOOL sw;
        const char* answer;
        BOOL expect;
    } rows[] = {
        {TRUE, "454048001234567\r\n0\r", TRUE},
        {TRUE, "454041234567890\r\n0\r", FALSE},
        {FALSE, "454048001234567\r\n0\r", FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answer);
        ResetPostProcessingState();
        g_fHKSIMWorkaround = r.sw;
        Run(Cmd("AT+CIMI\r", 0, 63, nullptr, false), r.answer);
        EXPECT_EQ(g_fImsiPrefixWorkaround.load(), r.expect);
    }
}

TEST_F(PostProcTest, ExtractImsiGrammar) {
    // One leading line break is allowed, but not two. After it come 6 to 15 digits and nothing
    // else, and a carriage return must end them: the row without one is refused because the number
    // might be cut off.
    struct Row {
        const char* text;
        const char* expect;   // nullptr: refused
    } rows[] = {
        {"001010123456789\r\n0\r", "001010123456789"},
        {"\r\n262011234567890\r\n\r\nOK\r\n", "262011234567890"},
        {"123456\r", "123456"},
        {"12345\r", nullptr},
        {"1234567890123456\r", nullptr},
        {"00101012345678", nullptr},
        {"0010 10123456789\r", nullptr},
        {"\r\n\r\n001010123456789\r", nullptr},
        {"", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Sixteen bytes hold 15 digits and the terminator. The preset text shows that a refusal
        // leaves the caller's buffer untouched.
        char out[16] = "untouched";
        bool ok = ExtractImsi(r.text, out, sizeof out);
        EXPECT_EQ(ok, r.expect != nullptr);
        EXPECT_STREQ(out, r.expect ? r.expect : "untouched");
    }
    // Eight bytes cannot hold 15 digits, and the function refuses instead of returning a shortened
    // number.
    char small[8];
    EXPECT_FALSE(ExtractImsi("001010123456789\r", small, sizeof small));
}

// ---- Hook B: refused call swap ----

TEST_F(PostProcTest, RefusedSwapWhileACallWaitsReleasesAndShowsThePopup) {
    // Three things must come together: the exact text AT+CHLD=2, error 3 and a waiting call. The
    // row with AT+CHLD=21 guards against a match on the beginning of the text only. The follow-up
    // AT+CHLD=0 goes out under the same API id as the swap.
    struct Row {
        const char* name;
        const char* text;
        const char* answer;
        BOOL waiting;
        bool expect;
    } rows[] = {
        {"refused", "AT+CHLD=2\r", "+CME ERROR: 3\r", TRUE, true},
        {"no waiting call", "AT+CHLD=2\r", "+CME ERROR: 3\r", FALSE, false},
        {"other error", "AT+CHLD=2\r", "+CME ERROR: 4\r", TRUE, false},
        {"other command", "AT+CHLD=21\r", "+CME ERROR: 3\r", TRUE, false},
        {"accepted", "AT+CHLD=2\r", "0\r", TRUE, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Empties the journal, so that the popup started for the first row is not found again by
        // the rows that expect none.
        plat::test::JournalTake();
        g_waitingCall = r.waiting;
        Outcome o = Run(Cmd(r.text, 0, 31), r.answer);
        ASSERT_EQ(o.completions.size(), 1u);
        std::vector<int> apis;
        std::vector<std::string> q = Queued(nullptr, &apis);
        if (r.expect) {
            EXPECT_EQ(q, std::vector<std::string>{"AT+CHLD=0\r"});
            EXPECT_EQ(apis.at(0), 31);
            EXPECT_TRUE(plat::test::JournalContains("process: start \"netmsgui.exe\" args=\"81\""));
            // The release and the popup come on top of the error and do not replace it: the client
            // still learns that its swap was refused.
            EXPECT_EQ(o.completions[0].code, RSPKIND_ERROR);
        } else {
            EXPECT_TRUE(q.empty());
            EXPECT_FALSE(plat::test::JournalContains("netmsgui.exe"));
        }
    }
}

// ---- Hook B: readiness commands ----

TEST_F(PostProcTest, PinStateQueryEndsWithoutCompletion) {
    // READY sets bits 0x02 and 0x08, a requested PIN only 0x02. Error 515 leaves everything open,
    // as the SIM is still busy. Error 10 and the time-out also end the wait for the SIM, but only
    // error 10 marks it absent and tells the readiness thread to quit.
    struct Row {
        const char* name;
        const char* answer;
        DWORD locked;
        bool simReady;
        DWORD readyState;
        DWORD phoneStatus;
        BOOL absent;
    } rows[] = {
        {"ready", "+CPIN: READY\r\n0\r", 1, true, 0x0A, PHONESTATUS_NORMAL, FALSE},
        {"PIN asked", "+CPIN: SIM PIN\r\n0\r", 2, true, 0x02, PHONESTATUS_NORMAL, FALSE},
        {"busy", "+CME ERROR: 515\r", 0, false, 0, PHONESTATUS_NORMAL, FALSE},
        {"no SIM", "+CME ERROR: 10\r", 0, true, 0x02, PHONESTATUS_NOSIM, TRUE},
        {"time-out", "+CME ERROR: 512\r", 0, true, 0x02, PHONESTATUS_NORMAL, FALSE},
    };
    // ParseDword ignores the text, so the lock state of each row comes from its locked column: 1
    // stands for ready and 2 for a requested PIN.
    g_lifeHooks.ParseSimPinState = &ParseDword;
    g_fSuppressSimStatus = FALSE;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_drv->ClearFlags(DRVFLAG_SIMREADY);
        m_drv->m_fQuitReadyStateThread = FALSE;
        g_dwReadyState = 0;
        g_fSimAbsent = FALSE;
        g_dwPhoneStatus = PHONESTATUS_NORMAL;
        g_parseValue = r.locked;
        Outcome o = Run(Cmd("AT+CPIN?\r", CMDOPT_SIMPINQUERY, 64, g_lifeHooks.ParseSimPinState), r.answer);
        EXPECT_TRUE(o.ok);
        // The readiness step keeps this answer to itself. The pending count must still return to
        // 0, or the command would stay in the client's list for good.
        EXPECT_TRUE(o.completions.empty());
        EXPECT_EQ(m_client->PendingCount(), 0u);
        EXPECT_EQ(m_drv->FFlag(DRVFLAG_SIMREADY), r.simReady);
        EXPECT_EQ(g_dwReadyState.load(), r.readyState);
        EXPECT_EQ(g_dwPhoneStatus.load(), r.phoneStatus);
        EXPECT_EQ(g_fSimAbsent.load(), r.absent);
        EXPECT_EQ(m_drv->m_fQuitReadyStateThread.load(), r.absent);
        // Throws away what the row queued, so that nothing piles up for the next one.
        Queued();
    }
}

TEST_F(PostProcTest, MessagingAndPhonebookReadinessCommands) {
    // New-message indication setting.
    Outcome o = Run(Cmd("AT+CNMI=1,2,2,2,0\r", CMDOPT_SIMINITDONE, APIID_NONE, nullptr, false), "4\r");
    // Being handled is not the same as being ready: HandleRsp returns success for the refused
    // command too, but the flag waits for an OK.
    EXPECT_TRUE(o.ok);
    EXPECT_FALSE(m_drv->FFlag(DRVFLAG_SIMINITDONE));
    Run(Cmd("AT+CNMI=1,2,2,2,0\r", CMDOPT_SIMINITDONE, APIID_NONE, nullptr, false), "0\r");
    EXPECT_TRUE(m_drv->FFlag(DRVFLAG_SIMINITDONE));

    // Phonebook polls: ready once two polls report the same number of used entries.
    g_lifeHooks.ParsePhonebookStorage = &ParsePhonebookStorage;
    // With -1 no earlier count exists, so the first poll cannot match by accident.
    m_drv->m_nStartupValue = -1;
    // The used count goes from 12 to 13 between the polls, which means that the phonebook is still
    // loading.
    for (const char* answer : {"+CPBS: \"SM\",12,250\r\n0\r", "+CPBS: \"SM\",13,250\r\n0\r"}) {
        Outcome p = Run(Cmd("AT+CPBS?\r", CMDOPT_PBREADY, APIID_NONE, nullptr, false), answer);
        EXPECT_TRUE(p.ok);
        EXPECT_FALSE(m_drv->FFlag(DRVFLAG_PBREADY));
    }
    Run(Cmd("AT+CPBS?\r", CMDOPT_PBREADY, APIID_NONE, nullptr, false), "4\r");
    EXPECT_FALSE(m_drv->FFlag(DRVFLAG_PBREADY));
    // The failed poll neither sets the flag nor forgets the count. The next answer of 13 therefore
    // matches and makes the phonebook ready.
    EXPECT_EQ(m_drv->m_nStartupValue.load(), 13);
    Run(Cmd("AT+CPBS?\r", CMDOPT_PBREADY, APIID_NONE, nullptr, false), "+CPBS: \"SM\",13,250\r\n0\r");
    EXPECT_TRUE(m_drv->FFlag(DRVFLAG_PBREADY));
    // The poll's answer is the readiness step's alone: a client never sees it.
    Outcome c = Run(Cmd("AT+CPBS?\r", CMDOPT_PBREADY, APIID_NONE), "+CPBS: \"SM\",13,250\r\n0\r");
    EXPECT_TRUE(c.completions.empty());
}

TEST_F(PostProcTest, EmergencyNumberFileQueryFailureStopsTheRecordRead) {
    // The flag stands for a record read that is to follow this query. When the query fails the
    // read makes no sense, so the step clears the flag and passes the error to the hook, exactly
    // once.
    m_drv->m_fEccPending = TRUE;
    Outcome o = Run(Cmd("AT+CRSM=192,28599\r", CMDOPT_SIMFILEREAD, 64, nullptr, false), "+CME ERROR: 13\r");
    EXPECT_TRUE(o.ok);
    EXPECT_FALSE(m_drv->m_fEccPending.load());
    EXPECT_EQ(g_eccFailures, std::vector<DWORD>{0x8100020Cu});
    // The SIM-class error is the readiness step's: no SIM-status broadcast from the main path.
    EXPECT_FALSE(HasBroadcast(o, 0x00400001));

    // An answered query goes the main path and keeps the record read armed.
    m_drv->m_fEccPending = TRUE;
    Outcome ok = Run(Cmd("AT+CRSM=192,28599\r", CMDOPT_SIMFILEREAD, 64), "+CRSM: 144,0,0000\r\n0\r");
    EXPECT_EQ(ok.completions.size(), 1u);
    EXPECT_TRUE(m_drv->m_fEccPending.load());
    EXPECT_EQ(g_eccFailures.size(), 1u);
}

// ---- Hook C: SIM errors and the radio flag ----

TEST_F(PostProcTest, SimErrorsAreReported) {
    // The three SIM errors differ in their effects. Error 10 broadcasts and writes both registry
    // values, error 13 only broadcasts, and error 15 writes both values without a broadcast and
    // leaves the phone status normal. Other answers touch nothing.
    struct Row {
        const char* name;
        const char* answer;
        bool notPresent;
        DWORD phoneStatus;
        DWORD cpinStatus;
    } rows[] = {
        {"SIM not inserted", "+CME ERROR: 10\r", true, PHONESTATUS_NOSIM, 2},
        {"SIM failure", "+CME ERROR: 13\r", true, 0xDEADBEEF, 0xDEADBEEF},
        {"SIM wrong", "+CME ERROR: 15\r", false, PHONESTATUS_NORMAL, 2},
        {"not a SIM error", "+CME ERROR: 3\r", false, 0xDEADBEEF, 0xDEADBEEF},
        {"OK", "0\r", false, 0xDEADBEEF, 0xDEADBEEF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The wipe removes both registry values, so 0xDEADBEEF proves that a row did not write
        // them. The phone status in memory is set back as well, since the first row changes it.
        plat::test::Reset();
        g_dwPhoneStatus = PHONESTATUS_NORMAL;
        Outcome o = Run(Cmd("AT+CPBR=1\r", 0, 47), r.answer);
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(HasBroadcast(o, 0x00400001), r.notPresent);
        EXPECT_EQ(RegDword(HKCU, kPhoneInfo, u"PhoneStatus"), r.phoneStatus);
        EXPECT_EQ(RegDword(HKCU, kPhoneInfo, u"CPINStatus"), r.cpinStatus);
    }
}

TEST_F(PostProcTest, EquipmentStateQuerySetsTheRadioFlag) {
    // The value 1 turns the radio-off flag on and 2 turns it off. Both rows start from the
    // opposite state, so a step that did nothing would fail. With 0 and 3 the flag keeps the value
    // it came in with.
    struct Row {
        DWORD support;
        BOOL in;
        BOOL expect;
    } rows[] = {{1, FALSE, TRUE}, {2, TRUE, FALSE}, {0, TRUE, TRUE}, {3, FALSE, FALSE}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.support);
        g_parseValue = r.support;
        Outcome o = Run(Cmd("AT+CFUN?\r", 0, 73, &ParseEquipmentState), "+CFUN: 1\r\n0\r", r.in);
        EXPECT_EQ(o.radioOff, r.expect);
    }
}

TEST_F(PostProcTest, BarringPasswordMarkIsClearedUnlessTheChangeFailed) {
    // The mark is set by hand, together with the feature switch. A refused password change keeps
    // it, and the following accepted one clears it.
    g_fSBMFeatures = TRUE;
    g_fBarringPasswordMark = TRUE;
    Run(Cmd("AT+CPWD=\"AB\",\"0000\",\"1111\"\r", CMDOPT_SENSITIVE, 71), "4\r");
    EXPECT_TRUE(g_fBarringPasswordMark.load());
    Run(Cmd("AT+CPWD=\"AB\",\"0000\",\"1111\"\r", CMDOPT_SENSITIVE, 71), "0\r");
    EXPECT_FALSE(g_fBarringPasswordMark.load());
}

// ---- Hook C: voice-mail workarounds ----

TEST_F(PostProcTest, MissingMailboxFileGetsAMadeUpRecordStatus) {
    // File ids are decimal in the command: 28439 is 0x6F17 and 28615 is 0x6FC7. When such a file
    // is missing, the client gets an invented record instead of the error: size, mask, structure
    // 3, number of records and record length, here 2 records of 24 bytes or 4 of 26. The file is
    // also remembered as absent, for its own network type only.
    struct Row {
        const char* text;
        std::vector<BYTE> record;
        BOOL present2G, present3G;
    } rows[] = {
        {"AT+CRSM=192,28439,0,0,15\r", Dw({20, 7, 3, 2, 24}), FALSE, TRUE},
        {"AT+CRSM=192,28615,0,0,15\r", Dw({20, 7, 3, 4, 26}), TRUE, FALSE},
    };
    g_fEnableGetVmailFromRegistry = TRUE;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        ResetPostProcessingState();
        Outcome o = Run(Cmd(r.text, 0, 82), "+CME ERROR: 13\r");
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(o.completions[0].code, RSPKIND_OK);
        EXPECT_EQ(o.completions[0].data, r.record);
        EXPECT_EQ(g_cmdHooks.VmailFilePresent(FALSE), r.present2G);
        EXPECT_EQ(g_cmdHooks.VmailFilePresent(TRUE), r.present3G);
    }
    // Another file, or the switch off: the error stands.
    ResetPostProcessingState();
    Outcome other = Run(Cmd("AT+CRSM=192,28486,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    EXPECT_EQ(other.completions.at(0).code, RSPKIND_ERROR);
    g_fEnableGetVmailFromRegistry = FALSE;
    Outcome off = Run(Cmd("AT+CRSM=192,28439,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    EXPECT_EQ(off.completions.at(0).code, RSPKIND_ERROR);
    // With the switch off nothing is remembered either: the file still counts as present.
    EXPECT_TRUE(g_cmdHooks.VmailFilePresent(FALSE));
}

TEST_F(PostProcTest, Line2MessageWaitingByteOnUkSimWithoutAlternateLine) {
    // The upper half of the byte is replaced by 5 and the lower half is kept: 0xAA becomes 0x5A,
    // and 0x25 becomes 0x55. This happens only with alternate line support disabled and the
    // operator prefix 2343312; otherwise the byte passes unchanged.
    struct Row {
        const char* name;
        BOOL als;
        const char* imsi;
        BYTE in;
        BYTE out;
    } rows[] = {
        {"line 2 flagged", TRUE, "2343312", 0xAA, 0x5A},
        {"line 2 flag bit 0x20", TRUE, "2343312", 0x25, 0x55},
        {"nothing flagged", TRUE, "2343312", 0x55, 0x55},
        {"other operator", TRUE, "2341512", 0xAA, 0xAA},
        {"alternate line on", FALSE, "2343312", 0xAA, 0xAA},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_fDisableALSSupport = r.als;
        SetImsiPrefix(r.imsi);
        g_parseByte = r.in;
        Outcome o = Run(Cmd("AT+CRSM=176,28433,0,0,1\r", 0, 81, &ParseSimResponse), "+CRSM: 144,0,AA\r\n0\r");
        ASSERT_EQ(o.completions.size(), 1u);
        ASSERT_EQ(o.completions[0].data.size(), 17u);
        // Index 16 is the first byte after the four header words of the SIM response record.
        EXPECT_EQ(o.completions[0].data[16], r.out);
    }
}

// ---- Hook C: delayed hardware reset and card-reader entry ----

TEST_F(PostProcTest, DeviceSpecificCommandFollowedByHardwareReset) {
    // The reset needs the option, an OK answer and a SIM lock state of 0. Each of the other rows
    // breaks one of these conditions and must leave the counter at zero.
    struct Row {
        DWORD options;
        const char* answer;
        DWORD simLock;
        int resets;
    } rows[] = {
        {CMDOPT_HWRESETAFTER, "0\r", 0, 1},
        {CMDOPT_HWRESETAFTER, "0\r", 3, 0},
        {CMDOPT_HWRESETAFTER, "4\r", 0, 0},
        {0, "0\r", 0, 0},
    };
    for (const Row& r : rows) {
        g_hwResets = 0;
        g_simLockState = r.simLock;
        Run(Cmd("AT@NVRESET\r", r.options, 93), r.answer);
        EXPECT_EQ(g_hwResets, r.resets);
    }
}

TEST_F(PostProcTest, CardReaderEntry) {
    // The radio-off flag goes in as TRUE, and the trace line checked below reports it as 1.
    Outcome o = Run(Cmd("AT@CR\r", CMDOPT_DEVSPECFOLLOWUP, 93), "0\r", TRUE);
    ASSERT_EQ(o.completions.size(), 1u);
    EXPECT_EQ(o.completions[0].code, RSPKIND_OK);
    EXPECT_TRUE(g_fCardReaderMode.load());
    EXPECT_TRUE(g_lifeHooks.CardReaderModeOn());
    // The entry may cause several broadcasts, so the loop searches for the radio one and checks
    // its single zero word. The flag makes the test fail when none was sent.
    bool radio = false;
    for (const Record& r : o.broadcasts) {
        if (r.code == 0x00800002) {
            radio = true;
            EXPECT_EQ(r.data, Dw({0}));
        }
    }
    EXPECT_TRUE(radio);
    EXPECT_TRUE(m_drv->m_fQuitReadyStateThread.load());
    EXPECT_TRUE(plat::test::TraceContains("HandleRsp: [SAP-@CR ok]g_bRadioOff=1."));
    // "+CRREADY" ends the mode.
    g_rxHooks.SetSapReady();
    EXPECT_FALSE(g_fCardReaderMode.load());

    // A failed entry changes nothing.
    Run(Cmd("AT@CR\r", CMDOPT_DEVSPECFOLLOWUP, 93), "4\r");
    EXPECT_FALSE(g_fCardReaderMode.load());
}

// ---- Hook C: call barring ----

TEST_F(PostProcTest, CallBarringStateFollowsQueriesAndChanges) {
    // Outgoing barrings AO, OI and OX exclude each other, and so do the incoming ones AI and IR.
    // Setting one clears the rest of its group and leaves the other group alone: setting AO with
    // OI, OX and AI on leaves AO and AI. Lifting clears only the named one. A query counts as
    // enabled when the parsed status is 2, and a failed change alters nothing.
    struct Row {
        const char* name;
        int api;
        const char* text;
        DWORD status;   // parsed lock status of a query
        const char* answer;
        // flags before: AO OI OX AI IR
        BOOL before[5];
        BOOL after[5];
    } rows[] = {
        {"query AO enabled", 69, "AT+CLCK=\"AO\",2,\r", 2, "+CLCK: 1,1\r\n0\r", {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
        {"query OI disabled", 69, "AT+CLCK=\"OI\",2,\r", 1, "+CLCK: 0,1\r\n0\r", {0, 1, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"query with class is not recognised", 69, "AT+CLCK=\"AI\",2,,13\r", 2, "+CLCK: 1,1\r\n0\r",
         {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"set AO clears OI and OX", 70, "AT+CLCK=\"AO\",1,\"0000\",1\r", 0, "0\r", {0, 1, 1, 1, 0}, {1, 0, 0, 1, 0}},
        {"set OX clears AO and OI", 70, "AT+CLCK=\"OX\",1,,1\r", 0, "0\r", {1, 1, 0, 0, 0}, {0, 0, 1, 0, 0}},
        {"set IR clears AI", 70, "AT+CLCK=\"IR\",1,\"0000\",1\r", 0, "0\r", {1, 0, 0, 1, 0}, {1, 0, 0, 0, 1}},
        {"lift OI only", 70, "AT+CLCK=\"OI\",0,,1\r", 0, "0\r", {1, 1, 1, 1, 1}, {1, 0, 1, 1, 1}},
        {"failed change", 70, "AT+CLCK=\"AO\",1,\"0000\",1\r", 0, "+CME ERROR: 16\r", {0, 1, 0, 0, 0},
         {0, 1, 0, 0, 0}},
    };
    // The order must agree with the before and after columns of the table.
    std::atomic<BOOL>* flags[5] = {&g_fCbAO, &g_fCbOI, &g_fCbOX, &g_fCbAI, &g_fCbIR};
    g_fEnableTMODECallBarring = TRUE;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int i = 0; i < 5; ++i) *flags[i] = r.before[i];
        g_parseValue = r.status;
        // Only queries, API 69, return a record, so only they get a parse function. A change is
        // judged by its command text and its result code.
        Run(Cmd(r.text, CMDOPT_SENSITIVE, r.api, r.api == 69 ? &ParseDword : nullptr), r.answer);
        for (int i = 0; i < 5; ++i) { EXPECT_EQ(flags[i]->load(), r.after[i]) << i; }
    }
    EXPECT_TRUE(plat::test::TraceContains("HandleRsp: [Call Barring]: AO enabled."));
    EXPECT_TRUE(plat::test::TraceContains("HandleRsp: [Call Barring]: OI disabled."));

    // Without any of the three switches nothing is recorded.
    g_fEnableTMODECallBarring = FALSE;
    g_fCbAO = FALSE;
    g_parseValue = 2;
    Run(Cmd("AT+CLCK=\"AO\",2,\r", CMDOPT_SENSITIVE, 69, &ParseDword), "+CLCK: 1,1\r\n0\r");
    EXPECT_FALSE(g_fCbAO.load());
}

TEST_F(PostProcTest, OperatorBarringLiftRewrites) {
    // The modem refuses each of these commands with error 3. The refusal is turned into OK when
    // the switch and the operator prefix fit and no barring of the group to be lifted is recorded.
    // A lift of AC looks at the incoming flags only, so the row with AO set still succeeds, while
    // IR alone keeps the error.
    struct Row {
        const char* name;
        BOOL voda, brightStar;
        const char* imsi;
        const char* text;
        BOOL before[5];   // AO OI OX AI IR
        DWORD expectKind;
    } rows[] = {
        {"Voda lift AG, nothing barred", TRUE, FALSE, "2620212", "AT+CLCK=\"AG\",0,,1\r", {0, 0, 0, 0, 0}, RSPKIND_OK},
        {"Voda lift AG, OX barred", TRUE, FALSE, "2620212", "AT+CLCK=\"AG\",0,,1\r", {0, 0, 1, 0, 0}, RSPKIND_ERROR},
        {"Voda lift AC, nothing incoming", TRUE, FALSE, "2620112", "AT+CLCK=\"AC\",0,,1\r", {1, 0, 0, 0, 0},
         RSPKIND_OK},
        {"Voda lift AC, IR barred", TRUE, FALSE, "2620212", "AT+CLCK=\"AC\",0,,1\r", {0, 0, 0, 0, 1}, RSPKIND_ERROR},
        {"Voda, other network", TRUE, FALSE, "2620312", "AT+CLCK=\"AG\",0,,1\r", {0, 0, 0, 0, 0}, RSPKIND_ERROR},
        {"switch off", FALSE, FALSE, "2620212", "AT+CLCK=\"AG\",0,,1\r", {0, 0, 0, 0, 0}, RSPKIND_ERROR},
        {"BrightStar dialled lift", FALSE, TRUE, "7340412", "ATD#353*0000#\r", {0, 0, 0, 0, 0}, RSPKIND_OK},
        {"BrightStar dialled outgoing lift", FALSE, TRUE, "7340412", "ATD#333*0000#\r", {0, 0, 0, 0, 0}, RSPKIND_OK},
        {"dialled lift needs BrightStar", TRUE, FALSE, "2620212", "ATD#353*0000#\r", {0, 0, 0, 0, 0}, RSPKIND_ERROR},
    };
    std::atomic<BOOL>* flags[5] = {&g_fCbAO, &g_fCbOI, &g_fCbOX, &g_fCbAI, &g_fCbIR};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_fEnableVodaDECallBarring = r.voda;
        g_fEnableBrightStarCBWorkaround = r.brightStar;
        SetImsiPrefix(r.imsi);
        for (int i = 0; i < 5; ++i) *flags[i] = r.before[i];
        Outcome o = Run(Cmd(r.text, CMDOPT_SENSITIVE, 70), "+CME ERROR: 3\r");
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(o.completions[0].code, r.expectKind);
        if (r.expectKind == RSPKIND_OK) { EXPECT_TRUE(o.completions[0].data.empty()); }
    }
    EXPECT_TRUE(plat::test::TraceContains("VYK_RIL [Call Barring]: make ok1  !"));
    EXPECT_TRUE(plat::test::TraceContains("VYK_RIL [Call Barring]: make ok2!"));
}

// ---- Hook C: forwarding indicator record ----

TEST_F(PostProcTest, ForwardingIndicatorFromTheStoredState) {
    struct Row {
        const char* name;
        DWORD simType;
        DWORD stored;
        std::vector<BYTE> record;
        BYTE cff, cfis, cfis2;
    } rows[] = {
        {"2G, line 2", 1, 2, Dw({20, 5, 1, 0, 1}), 0xA5, 0, 1},
        {"USIM, both lines", 2, 3, Dw({20, 7, 3, 1, 16}), 0xAA, 1, 1},
        {"2G, none", 1, 0, Dw({20, 5, 1, 0, 1}), 0x55, 0, 0},
    };
    g_fEnableRecordCFUState = TRUE;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ResetPostProcessingState();
        g_dwSimType = r.simType;
        // The stored state belongs to the SIM it was recorded with, so it is used only when the
        // SIM is known to be the same.
        g_fSameSim = TRUE;
        plat::RegSetDword(HKLM, kDrv, u"CFU_State", r.stored);
        g_cmdHooks.ArmCfuQuery();
        // Arming alone does not start the emulation. It begins when the record query fails and the
        // error is replaced by the made-up record.
        EXPECT_FALSE(g_cmdHooks.CfisEmulationOn());
        Outcome o = Run(Cmd("AT+CRSM=192,28619,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(o.completions[0].code, RSPKIND_OK);
        EXPECT_EQ(o.completions[0].data, r.record);
        EXPECT_EQ(g_cmdHooks.CffByte(), r.cff);
        EXPECT_EQ(g_cmdHooks.CfisLineState(1), static_cast<DWORD>(r.cfis));
        EXPECT_EQ(g_cmdHooks.CfisLineState(2), static_cast<DWORD>(r.cfis2));
        EXPECT_TRUE(g_cmdHooks.CfisEmulationOn());
        EXPECT_FALSE(g_fCfuQueryArmed.load());
        // The wait takes no time and uses up the signal, so the next row has to raise the event
        // again by itself.
        EXPECT_EQ(plat::WaitForOne(g_hCfuUpdateEvent, 0), plat::kWaitObject0);
        EXPECT_EQ(g_cfuQueryStarts, 0);
    }
}

TEST_F(PostProcTest, ForwardingIndicatorFromTheNetwork) {
    // Three reasons make the stored state useless: another SIM, no value, or a value such as 7
    // that two line bits cannot produce. The error then stays as it is and the state is asked from
    // the network instead. Until that is answered, the indicator byte shows 0x55, no forwarding.
    struct Row {
        const char* name;
        BOOL sameSim;
        int stored;   // -1 absent
    } rows[] = {{"changed SIM", FALSE, 1}, {"nothing stored", TRUE, -1}, {"stored value out of range", TRUE, 7}};
    g_fEnableRecordCFUState = TRUE;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ResetPostProcessingState();
        g_cfuQueryStarts = 0;
        g_fSameSim = r.sameSim;
        plat::RegDeleteValue(HKLM, kDrv, u"CFU_State");
        if (r.stored >= 0) plat::RegSetDword(HKLM, kDrv, u"CFU_State", static_cast<DWORD>(r.stored));
        g_cmdHooks.ArmCfuQuery();
        Outcome o = Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
        ASSERT_EQ(o.completions.size(), 1u);
        EXPECT_EQ(o.completions[0].code, RSPKIND_ERROR);
        EXPECT_EQ(g_cfuQueryStarts, 1);
        EXPECT_TRUE(g_fCfuRecordDone.load());
        EXPECT_EQ(g_cmdHooks.CffByte(), BYTE{0x55});
        // The event is created together with the need to ask the network; the last test relies on
        // the same behaviour.
        EXPECT_NE(NetworkAvailableEvent(), nullptr);
    }
    // Once per lifetime, and only for an armed record-status error.
    g_cfuQueryStarts = 0;
    // The last row of the loop has left the done mark set, so this armed error must not start a
    // second query.
    g_cmdHooks.ArmCfuQuery();
    Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    // After the reset the done mark is gone, but the query is not armed either. An unarmed error
    // does nothing.
    ResetPostProcessingState();
    Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    // This time the query is armed but answered properly. The step has to disarm it all the same,
    // or a later unrelated error would start the network query.
    g_cmdHooks.ArmCfuQuery();
    Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CRSM: 144,0,000000016F1304001100BB01020000\r\n0\r");
    EXPECT_FALSE(g_fCfuQueryArmed.load());
    g_fEnableRecordCFUState = FALSE;
    g_cmdHooks.ArmCfuQuery();
    Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    // The count covers all four cases since it was cleared: already done, not armed, answered, and
    // switched off.
    EXPECT_EQ(g_cfuQueryStarts, 0);
}

// ---- Hook C: registry mirrors and broadcasts ----

TEST_F(PostProcTest, RegistryMirrors) {
    // A row that expects a change starts from a different value, and a row that expects none
    // starts from the expected one. The two AT+CHLD rows show that the hang-up option decides
    // whether the LED count is cleared. The USSD entry is cleared even though the modem answered
    // ERROR, because sending it is enough.
    struct Row {
        const char* name;
        int api;
        DWORD options;
        const char* text;
        const char* answer;
        plat::RegRoot root;
        std::u16string_view key;
        std::u16string_view value;
        DWORD before;
        DWORD expect;
    } rows[] = {
        {"dial", 25, CMDOPT_DIAL, "ATD+4912345;\r", "0\r", HKCU, kPhoneInfo, u"LEDCount", 0, 1},
        {"failed dial", 25, CMDOPT_DIAL, "ATD+4912345;\r", "7\r", HKCU, kPhoneInfo, u"LEDCount", 0, 0},
        {"hang-up", 27, CMDOPT_HANGUP, "ATH\r", "0\r", HKCU, kPhoneInfo, u"LEDCount", 1, 0},
        {"release held calls", 31, CMDOPT_HANGUP, "AT+CHLD=0\r", "0\r", HKCU, kPhoneInfo, u"LEDCount", 1, 0},
        {"swap", 31, 0, "AT+CHLD=2\r", "0\r", HKCU, kPhoneInfo, u"LEDCount", 1, 1},
        {"unmute", 39, 0, "AT+CMUT=0\r", "0\r", HKCU, u"ControlPanel\\Phone\\MUTE", u"MuteCount", 1, 0},
        {"mute", 39, 0, "AT+CMUT=1\r", "0\r", HKCU, u"ControlPanel\\Phone\\MUTE", u"MuteCount", 0, 1},
        {"failed mute", 39, 0, "AT+CMUT=1\r", "4\r", HKCU, u"ControlPanel\\Phone\\MUTE", u"MuteCount", 0, 0},
        {"failed CLIR change", 12, 0, "AT+CLIR=1\r", "4\r", HKLM, kRil, u"LastCLIR", 2, 0},
        {"CLIR changed", 12, 0, "AT+CLIR=1\r", "0\r", HKLM, kRil, u"LastCLIR", 2, 2},
        {"USSD sent", 23, 0, "AT+CUSD=1,\"*100#\",15\r", "4\r", HKLM, u"Software\\Snapin", u"UDU", 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plat::RegSetDword(r.root, r.key, r.value, r.before);
        // The value in memory is set for each row, because the failed CLIR change must clear it
        // along with its registry copy.
        g_dwLastCLIR = 2;
        plat::RegSetString(HKLM, u"Software\\Snapin", u"UD", u"*100#");
        Run(Cmd(r.text, r.options, r.api), r.answer);
        EXPECT_EQ(RegDword(r.root, r.key, r.value), r.expect);
        if (r.api == 12) { EXPECT_EQ(g_dwLastCLIR.load(), r.expect); }
        // The text must still exist and be empty. Had it been deleted, RegString would return its
        // marker for an absent value.
        if (r.api == 23) { EXPECT_EQ(RegString(u"Software\\Snapin", u"UD"), u""); }
    }
}

TEST_F(PostProcTest, UssdCancelBroadcast) {
    // API 24 cancels a USSD session. Clients hear of the end only when the modem has accepted the
    // cancel; after an ERROR no broadcast goes out.
    Outcome o = Run(Cmd("AT+CUSD=2\r", 0, 24), "0\r");
    EXPECT_TRUE(HasBroadcast(o, 0x80000050));
    Outcome failed = Run(Cmd("AT+CUSD=2\r", 0, 24), "4\r");
    EXPECT_FALSE(HasBroadcast(failed, 0x80000050));
}

// ---- Pure helpers and installation ----

TEST_F(PostProcTest, DecodeRecordStatusAnswer) {
    // The number of records is the file size divided by the record length. In the first row the
    // size bytes 0030 are 48 and the last byte 18 is 24, which gives 2 records. A transparent file
    // has no records, so its size, here 10, takes the last field. A record length of 0 would
    // divide by zero; it counts as success without a record.
    struct Row {
        const char* name;
        const char* text;
        HRESULT hr;
        std::vector<BYTE> record;   // empty: none
    } rows[] = {
        {"linear fixed", "+CRSM: 144,0,000000306F17040011F44401020118\r\n0\r", S_OK, Dw({20, 7, 3, 2, 24})},
        {"line end only", "+CRSM: 144,0,000000686FC7040011F0AA0402011A\r\n", S_OK, Dw({20, 7, 3, 4, 26})},
        {"transparent", "\r\n+CRSM: 144,0,0000000A2FE2040000000A01020000\r\n0\r", S_OK, Dw({20, 5, 1, 0, 10})},
        {"cyclic", "+CRSM: 144,0,000000286F3C04001100BB01020314\r\n0\r", S_OK, Dw({20, 7, 2, 2, 20})},
        {"record length 0", "+CRSM: 144,0,000000306F17040011F44401020100\r\n0\r", S_OK, {}},
        {"dedicated file", "+CRSM: 144,0,00007FFF7F100200000000000A\r\n0\r", S_OK, Dw({20, 5, 5, 0, 0})},
        {"status error", "+CRSM: 148,4\r\n0\r", static_cast<HRESULT>(0x81000913), {}},
        {"too short", "+CRSM: 144,0,000000306F\r\n0\r", E_FAIL, {}},
        {"elementary file too short", "+CRSM: 144,0,000000306F17040011F444\r\n0\r", E_FAIL, {}},
        {"not hexadecimal", "+CRSM: 144,0,0000003G6F17040011F44401020118\r\n0\r", E_FAIL, {}},
        {"no line end", "+CRSM: 144,0,000000306F17040011F44401020118", E_FAIL, {}},
        {"other answer", "+CSIM: 4,\"9000\"\r\n0\r", E_FAIL, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The blob stays null on errors and also in the row with record length 0, so a successful
        // result does not promise a record. When there is one, the caller owns it and frees it
        // with plat::LocalFree.
        void* blob = nullptr;
        DWORD size = 0;
        EXPECT_EQ(DecodeRecordStatusAnswer(r.text, blob, size), r.hr);
        std::vector<BYTE> got;
        if (blob) got.assign(static_cast<BYTE*>(blob), static_cast<BYTE*>(blob) + size);
        EXPECT_EQ(got, r.record);
        if (blob) plat::LocalFree(blob);
    }
}

TEST_F(PostProcTest, InstallFillsTheHookTablesAndChainsTheSapHook) {
    // A lambda without captures is needed to fit the plain function pointer in the table. A static
    // variable can be used inside it without being captured.
    static int s_previous = 0;
    g_rxHooks = DefaultRxHooks();
    g_rxHooks.SetSapReady = [] { ++s_previous; };
    InstallPostProcessingHooks();
    InstallPostProcessingHooks();   // a second driver start does not chain to itself
    EXPECT_EQ(g_rspHooks.BeforeParse, &PostProcessBeforeParse);
    EXPECT_EQ(g_rspHooks.AfterParse, &PostProcessAfterParse);
    EXPECT_EQ(g_rspHooks.BeforeComplete, &PostProcessBeforeComplete);
    g_fCardReaderMode = TRUE;
    g_rxHooks.SetSapReady();
    EXPECT_FALSE(g_fCardReaderMode.load());
    // One call must reach the earlier hook exactly once. If the second installation had chained
    // the step to itself, the call would never come to an end.
    EXPECT_EQ(s_previous, 1);
    EXPECT_EQ(g_cmdHooks.CffByte(), BYTE{0x55});
    EXPECT_TRUE(g_cmdHooks.VmailFilePresent(TRUE));
    EXPECT_FALSE(g_lifeHooks.CardReaderModeOn());
}

TEST_F(PostProcTest, RefusedSwapReadsTheWaitingCallOfTheCallState) {
    // Puts the real function back in place of the fixture's fake, so the test covers the path from
    // the flag of the call state to the queued release.
    g_postHooks.WaitingCallPresent = DefaultPostHooks().WaitingCallPresent;
    for (BOOL waiting : {FALSE, TRUE}) {
        SCOPED_TRACE(waiting ? "waiting call" : "no waiting call");
        g_fWaitingCallPresent = waiting;
        Run(Cmd("AT+CHLD=2\r", 0, 31), "+CME ERROR: 3\r");
        EXPECT_EQ(Queued(), waiting ? std::vector<std::string>{"AT+CHLD=0\r"} : std::vector<std::string>{});
    }
    // SetUp and TearDown do not assign this flag, so the test has to clear it before it ends.
    g_fWaitingCallPresent = FALSE;
}

TEST_F(PostProcTest, NetworkAvailableEventIsNamedAndEndsWithTheLifetime) {
    g_fEnableRecordCFUState = TRUE;
    // Nothing is stored and the SIM is not known to be the same, so the failing query turns to the
    // network and creates the event.
    g_cmdHooks.ArmCfuQuery();
    Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    ASSERT_NE(NetworkAvailableEvent(), nullptr);
    // The name has to be spelled exactly like this, since other users open the event by it.
    // Setting it through this second handle and seeing the signal on the first proves that both
    // refer to the same object.
    plat::Handle byName = plat::OpenEvent(u"NetworkAcailable");
    ASSERT_NE(byName, nullptr);
    plat::SetEvent(byName);
    EXPECT_EQ(plat::WaitForOne(NetworkAvailableEvent(), 0), plat::kWaitObject0);
    // A named event lives as long as one handle to it is open. Without this close, the OpenEvent
    // below would still find it after the driver has released its own handle.
    plat::CloseHandle(byName);
    // The next driver start begins without it; the next need creates it again.
    InstallPostProcessingHooks();
    EXPECT_EQ(NetworkAvailableEvent(), nullptr);
    EXPECT_EQ(plat::OpenEvent(u"NetworkAcailable"), nullptr);
    // The new installation has also cleared the done mark; with it still set, the armed error
    // would start nothing and no event would appear.
    g_cmdHooks.ArmCfuQuery();
    Run(Cmd("AT+CRSM=192,28435,0,0,15\r", 0, 82), "+CME ERROR: 13\r");
    EXPECT_NE(NetworkAvailableEvent(), nullptr);
    g_fEnableRecordCFUState = FALSE;
}

}  // namespace
