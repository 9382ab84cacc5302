// The command thread, SendRILCmdHandleRsp, the local answers and the dial watcher.
#include "engine/cmdthread.h"

#include <cassert>
#include <cstring>
#include <new>

#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/cmdhooks.h"
#include "engine/comhand.h"
#include "engine/handlersp.h"
#include "engine/pinprotect.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "messaging/textenc.h"
#include "platform/plat.h"

#ifdef NDEBUG
#define ASSERT_COMMAND_THREAD() ((void)0)
#else
// Active in debug builds only. InjectResponse and SendRILCmdHandleRsp start with it, because both
// complete commands and write back g_bRadioOff without a lock, relying on a single calling thread.
#define ASSERT_COMMAND_THREAD() assert(IsCommandThread())
#endif

// Counts sends that timed out although the follow-up probe was answered. A response in time, even
// an error, sets it back to 0, and so does the faked OK for api 7. Apis 25 and 113 do not add to
// it.
std::atomic<DWORD> g_dwConsecutiveTimeouts{0};
std::atomic<DWORD> g_dwLastError{0};
// While TRUE, a command without CMDOPT_NOOP, CMDOPT_INIT or CMDOPT_RADIOOFFOK is answered with
// RIL_E_RADIOOFF and not written. It goes up before a radio-off text is written, PostProcess
// settles it on success, and the value HandleRsp leaves is stored last.
std::atomic<BOOL> g_bRadioOff{FALSE};
// Raised with its tick by api 23. It has no timer: it falls when a later command of another api
// passes PreSendRules more than CMD_USSD_MARK_MS after that tick.
std::atomic<BOOL> g_fUssdMark{FALSE};
std::atomic<DWORD> g_dwUssdMarkTick{0};
std::atomic<BOOL> g_fBarringPasswordMark{FALSE};
// This and the CFIS and UST markers below are raised in PreSendRules, before the later rules
// decide whether the read is answered locally, so a raised marker does not mean the SIM was asked.
std::atomic<BOOL> g_fCffReadMarker{FALSE};
std::atomic<BOOL> g_fCfisLine1ReadMarker{FALSE};
std::atomic<BOOL> g_fCfisLine2ReadMarker{FALSE};
std::atomic<BOOL> g_fUstReadMarker{FALSE};
std::atomic<BOOL> g_fLine2VmnReadMarker{FALSE};
// Once set, FurtherRules keeps g_fLine2VmnReadMarker at FALSE, so a later failure of the same read
// is no longer reported.
std::atomic<BOOL> g_fLine2VmnReadFailed{FALSE};
std::atomic<BOOL> g_fCfisLine2FollowUp{FALSE};

namespace {

constexpr char16_t kDriverKey[] = u"Drivers\\BuiltIn\\RIL";
constexpr char16_t kPhoneSettingKey[] = u"SOFTWARE\\OEM\\PhoneSetting";

constexpr DWORD kEvCmdWritten = 0;
// A sensitive command has event ids of its own because the payload differs: the api id as a DWORD
// instead of the text.
constexpr DWORD kEvSensitiveCmdWritten = 21;
constexpr DWORD kEvCmdTimedOut = 0x600F;
constexpr DWORD kEvSensitiveCmdTimedOut = 0x6010;
constexpr DWORD kEvCommandThreadEnded = 0x400B;
constexpr DWORD kPayloadNone = 0;
constexpr DWORD kPayloadDword = 1;
constexpr DWORD kPayloadText = 3;

constexpr DWORD kNotifyForwardingChanged = 0x80000030u;
// The error class sits in the high word; the low word stays 0.
constexpr DWORD kLastErrorTimeout = RIL_LASTERROR_CLASS_TIMEOUT << 16;

constexpr DWORD RIL_E_SIMPIN = 0x8100010Au;

plat::Handle H(void* p) { return static_cast<plat::Handle>(p); }

// A null text matches nothing, so the rules below can test a command that has no text.
bool StartsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool Contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

DWORD Severity(const CAtCommand* cmd) { return cmd->FOption(CMDOPT_TRACESEV4) ? RIL_SEVERITY_CMD : RIL_SEVERITY_INFO; }

// Printable copy for the event log: CR as "<cr>", LF as "<lf>", other control bytes as "[%02x]".
void Printable(const char* text, DWORD len, char* out, size_t size) {
    size_t o = 0;
    auto put = [&](const char* s) {
        size_t n = std::strlen(s);
        // A piece goes in whole or not at all, with one byte kept for the terminator. With size 6,
        // "A" and "<cr>" fit (1 + 4 < 6); with size 5 the "<cr>" is refused and the copy ends
        // after "A".
        if (o + n >= size) return false;
        std::memcpy(out + o, s, n);
        o += n;
        return true;
    };
    for (DWORD i = 0; i < len; ++i) {
        // Without the unsigned cast, a byte from 0x80 up could be negative and print as
        // "[ffffff80]", which is too long for tmp.
        unsigned char c = static_cast<unsigned char>(text[i]);
        char tmp[8];
        bool ok;
        if (c == '\r') {
            ok = put("<cr>");
        } else if (c == '\n') {
            ok = put("<lf>");
        } else if (c >= 32 && c < 127) {
            tmp[0] = static_cast<char>(c);
            tmp[1] = 0;
            ok = put(tmp);
        } else {
            StrFormat(tmp, sizeof(tmp), "[%02x]", c);
            ok = put(tmp);
        }
        if (!ok) break;
    }
    out[o] = 0;
}

// A written command line in the event log: the API id for a sensitive command, the text otherwise.
void LogWritten(const CAtCommand* cmd, const char* text, DWORD len) {
    if (cmd->FSensitive()) {
        // The text of such a command can hold a PIN, so it must not reach the log in any form.
        DWORD api = static_cast<DWORD>(cmd->GetApiId());
        EventLogPost(Severity(cmd), kEvSensitiveCmdWritten, kPayloadDword, &api, sizeof(api));
        return;
    }
    char buf[512];
    Printable(text, len, buf, sizeof(buf));
    EventLogPost(Severity(cmd), kEvCmdWritten, kPayloadText, buf, static_cast<DWORD>(std::strlen(buf) + 1));
}

// What may be shown of a command's text: all of it, or for a sensitive command only what comes before its
// first '=' (the command name).
void ShownText(const CAtCommand* cmd, char* out, size_t size) {
    const char* text = cmd->GetCmd() != nullptr ? cmd->GetCmd() : "";
    size_t n = std::strlen(text);
    if (cmd->FSensitive()) {
        // Sensitive "AT+CPIN="1234"" is cut to "AT+CPIN". A sensitive command without '=' is shown
        // whole, so a secret must stand behind a '='.
        const char* eq = std::strchr(text, '=');
        if (eq != nullptr) n = static_cast<size_t>(eq - text);
    }
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    StrCopyN(out, size, text, n);
}

void SetCurrent(CRilDriver* drv, CAtCommand* cmd) { drv->SetCurrentCommand(cmd, cmd->FSensitive()); }

// Destroys a command that will not reach HandleRsp; its client learns it was cancelled.
void CancelCommand(CAtCommand*& cmd, DWORD error) {
    // The result goes out while the command still exists, then the client is detached, then the
    // object is freed. The caller's pointer is nulled so that the check at the end of
    // CommandThread does not cancel it a second time.
    if (cmd == nullptr) return;
    CompleteCommand(cmd, RIL_RESULT_ERROR, &error, sizeof(error));
    DetachCommandFromClient(cmd);
    delete cmd;
    cmd = nullptr;
}

// Polls without waiting. A driver without a stop event counts as not stopping.
bool StopSet(CRilDriver* drv) {
    return drv->m_hStopEvent != nullptr && plat::EventState(H(drv->m_hStopEvent)) == 1;
}

// Sleeps ms on the command thread, ending early when the driver stops.
void SleepOrStop(CRilDriver* drv, DWORD ms) {
    if (drv->m_hStopEvent != nullptr) {
        plat::WaitForOne(H(drv->m_hStopEvent), ms);
    } else {
        plat::Sleep(ms);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Dial watcher

struct DialWatcher {
    // The watcher lives on the stack of SendRILCmdHandleRsp and its thread works through a pointer
    // to it, so the thread must be joined before the object goes out of scope.
    CRilDriver* drv = nullptr;
    CSerialChannel* ch = nullptr;
    plat::Handle hStop = nullptr;
    plat::Handle hThread = nullptr;
    // Keeps the log to one line per watcher, although each further arrival with a hang-up at the
    // head sets the abort again.
    bool traced = false;
};

bool IsDialOrAnswer(const CAtCommand* cmd, void*) { return cmd->FDialOrAnswer(); }

// Runs beside the command thread while that thread is blocked waiting for the answer to a dial or
// answer command. It looks at the queue on each arrival, ends competing call set-ups and turns a
// waiting hang-up into an abort of the current one.
DWORD DialWatcherThread(void* param) {
    DialWatcher* w = static_cast<DialWatcher*>(param);
    plat::Handle hs[3] = {w->hStop, H(w->drv->m_hStopEvent), H(CommandArrivalEvent())};
    DWORD count = 3;
    // The arrival event must stay in the last used slot, because the loop tests for index count -
    // 1: slot 2 of three handles, or slot 1 of two when the driver has no stop event.
    if (hs[1] == nullptr) {
        hs[1] = hs[2];
        count = 2;
    }
    for (;;) {
        DWORD r = plat::WaitForMultiple(count, hs, plat::kInfinite);
        if (r != plat::kWaitObject0 + count - 1) break;   // own stop, driver stop or failure
        CCommandQueue* q = CommandQueue();
        if (q == nullptr) continue;
        CAtCommand* other = nullptr;
        if (q->TakeIf(IsDialOrAnswer, nullptr, other) == S_OK) {
            // Only one call set-up at a time: a further dial or answer ends at once.
            CompleteCommand(other, RIL_RESULT_NOCARRIER, nullptr, 0);
            DetachCommandFromClient(other);
            delete other;
            continue;
        }
        DWORD options = 0;
        // The hang-up is only peeked at and stays queued, so the command thread runs it normally
        // after the call set-up has ended. SendRILCmdHandleRsp picks the abort up with
        // TestAndClearAbort.
        if (q->PeekFirst(&options, nullptr) && (options & CMDOPT_HANGUP)) {
            w->ch->SetAbort();
            if (!w->traced) {
                w->traced = true;
                char text[] = "AT<cr>";
                EventLogPost(RIL_SEVERITY_INFO, kEvCmdWritten, kPayloadText, text, sizeof(text));
            }
        }
    }
    return 0;
}

bool StartDialWatcher(DialWatcher& w, CRilDriver* drv, CSerialChannel* ch) {
    // The fields must be filled before the thread is created, since it reads them at once. On
    // failure hStop is null again, which makes StopDialWatcher a no-op; the call set-up then goes
    // on without a watcher.
    w.drv = drv;
    w.ch = ch;
    w.traced = false;
    w.hStop = plat::CreateEvent(true, false);
    if (w.hStop == nullptr) return false;
    w.hThread = plat::CreateThread(DialWatcherThread, &w, "DialWatcher");
    if (w.hThread == nullptr) {
        plat::CloseHandle(w.hStop);
        w.hStop = nullptr;
        return false;
    }
    return true;
}

void StopDialWatcher(DialWatcher& w) {
    // Covers a watcher that was not started, as for commands that are no call set-up, so the send
    // loop can call this after each send.
    if (w.hStop == nullptr) return;
    plat::SetEvent(w.hStop);
    if (w.hThread != nullptr) {
        // Waits without a limit: returning earlier would leave the thread using a dead stack
        // object.
        plat::WaitForOne(w.hThread, plat::kInfinite);
        plat::CloseHandle(w.hThread);
        w.hThread = nullptr;
    }
    plat::CloseHandle(w.hStop);
    w.hStop = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Writing and waiting

BOOL WriteText(CSerialChannel* ch, CRilDriver* drv, const CAtCommand* cmd, const char* text) {
    // No text counts as written, and nothing is logged.
    if (text == nullptr) return TRUE;
    DWORD len = static_cast<DWORD>(std::strlen(text));
    BOOL ok = ch->WriteCommand(drv, text, len);
    LogWritten(cmd, text, len);
    return ok;
}

HRESULT WaitResponse(CAtResponse*& rsp, DWORD timeout) {
    // Cleared first so that after a timeout the caller can tell by a null pointer that nothing
    // came. A missing queue is reported as stopped, which makes the send loop abandon the command.
    rsp = nullptr;
    CBoundedQueue<CAtResponse>* q = ResponseQueue();
    if (q == nullptr) return CMDQ_STOPPED;
    return q->Get(rsp, timeout);
}

// Called right before a command is written: a late answer to an earlier command still in the queue
// would otherwise be taken for the answer to the new one.
void DrainResponses() {
    CBoundedQueue<CAtResponse>* q = ResponseQueue();
    if (q != nullptr) q->Clear();
}

// ---------------------------------------------------------------------------------------------------------
// Post-processing rows that run before HandleRsp, top to bottom.

void ReenterPin() {
    // Queues the stored PIN again. Both buffers hold it in clear and are wiped with SecureZero,
    // which the compiler may not drop as it could a memset.
    char pin[64] = {};
    if (UnprotectPin(pin, sizeof(pin)) && pin[0] != 0) {
        // Large enough for the longest PIN the buffer holds: 9 characters before it, 63 of PIN, 2
        // behind it and the terminator make 75.
        char text[96];
        if (StrFormat(text, sizeof(text), "AT+CPIN=\"%s\"\r", pin)) {
            // CMDOPT_INIT lets the command pass while the radio is marked off or the driver is not
            // ready yet; CMDOPT_SENSITIVE keeps the PIN out of the log.
            QueueInternalCmd(APIID_NONE, text, CMDOPT_INIT | CMDOPT_SENSITIVE, g_dwTimeoutCmdInit.load());
        }
        SecureZero(text, sizeof(text));
    }
    SecureZero(pin, sizeof(pin));
}

// The order of the rows matters, because a row can turn an error into OK and the rows below then
// see a success. It runs for answers from SendRILCmdHandleRsp, not for those from InjectResponse.
void PostProcess(CRilDriver* drv, CAtCommand* cmd, CAtResponse* rsp, BOOL& channelFailure) {
    const int api = cmd->GetApiId();
    const DWORD kind = rsp->Kind();
    // NO CARRIER is a regular outcome of a dial and does not count against the channel.
    // CountFailure has already run by now, so this value reaches the caller only.
    if (cmd->FOption(CMDOPT_EXPECTCONNECT) && kind != RSPKIND_CONNECT && kind != RSPKIND_NOCARRIER) {
        channelFailure = TRUE;
    }
    if ((api == 18 || api == 19 || api == 20) && rsp->FOk()) {
        DWORD one = 1;
        BroadcastNotification(drv, kNotifyForwardingChanged, &one, sizeof(one));
    }
    // Must stand before the next row, which turns the same error into OK. The request is disarmed
    // before the PIN is queued, so one request gives one try; repeating a wrong PIN would use up
    // the SIM's attempts.
    if (api == 74 && cmd->FOption(CMDOPT_RADIOON) && rsp->FError() &&
        static_cast<DWORD>(rsp->ErrorCode()) == RIL_E_SIMPIN && g_cmdHooks.ReenterPinArmed()) {
        g_cmdHooks.ClearReenterPin();
        ReenterPin();
    }
    if (api == 74 && rsp->FError()) {
        DWORD e = static_cast<DWORD>(rsp->ErrorCode());
        // For these codes the SIM state is recorded and the radio command itself counts as done.
        // The first one equals RIL_E_SIMPIN.
        if (e == 0x8100010Au || e == 0x8100010Bu || e == 0x8100020Eu || e == 0x81000209u || e == 0x8100020Du ||
            e == 0x8100020Cu) {
            UpdateSIMState(e);
            // From here the response is a success: the radio row below runs, and the requeue at
            // the end is skipped.
            rsp->SetOK();
        }
    }
    if (g_fEnablePPCLine2VMN.load() && api == 124 && rsp->FOk()) {
        RILTRACE_INFO(u"SendRILCmdHandleRsp: Switch line => Broadcast SIM_DATACHANGE.");
        // Sent as a DWORD, -2 arrives as 0xFFFFFFFE.
        BroadcastPhoneStateDword(RIL_NOTIFY_PHONE_VALUE, static_cast<DWORD>(-2));
    }
    if (g_fEnablePPCLine2VMN.load() && api == 81 && rsp->FError() && g_fLine2VmnReadMarker.load()) {
        RILTRACE_INFO(u"SendRILCmdHandleRsp: Get Line 2 VMN failed.");
        g_fLine2VmnReadFailed.store(TRUE);
    }
    if (api == 74 && rsp->FOk()) {
        // The direction comes from the command's option, not from the response: api 74 without
        // CMDOPT_RADIOON switches off. The shared page byte has the opposite sense, 1 for on.
        bool off = !cmd->FOption(CMDOPT_RADIOON);
        g_bRadioOff.store(off ? TRUE : FALSE);
        SetSharedPageByte(SHAREDPAGE_RADIOON, off ? 0 : 1);
        if (off) {
            // The ready-state thread is ended before the radio-off state is announced; its
            // counterpart for switching on is StartSimReadyThread below.
            QuitReadyStateThread(drv);
            BroadcastPhoneStateDword(RIL_NOTIFY_RADIOSTATE, 0);
            UpdateSIMState(RIL_E_RADIOOFF);
            DWORD rule = 0;
            if (ReadRegistryDword(kHKLM, kPhoneSettingKey, u"ONSDisplayRule", &rule) && (rule == 10 || rule == 11)) {
                g_cmdHooks.ReevaluateOperatorName();
            }
            PhoneInfo_ResetAll();
        } else {
            StartSimReadyThread(drv);
        }
    }
    if (api == 65) {
        // After an api 65 response the flag is down whatever the result was; SIMState is written
        // on success only.
        if (rsp->FOk() || g_fCme154Seen.load()) g_fCme154Seen.store(false);
        if (rsp->FOk()) WriteRegistryDword(kHKLM, kDriverKey, u"SIMState", 1);
    }
    // Last, so that errors the rows above turned into OK are not repeated, and before HandleRsp
    // takes over the command.
    if (rsp->FError()) RequeueCmdAfterDelay(cmd);
}

// ---------------------------------------------------------------------------------------------------------
// Local answers.

// The SIM-record rules of the forwarding-indicator emulation: the answer text to inject, or null to send.
const char* SimRecordRule(const CAtCommand* cmd, char* buf, size_t size) {
    // The result is either a literal or buf, so buf must live until the answer has been injected.
    // The closing "0\r" in the answers is the numeric form of OK.
    if (!g_fEnableRecordCFUState.load()) return nullptr;
    const int api = cmd->GetApiId();
    if (api != 81 && api != 82) return nullptr;
    const char* t = cmd->GetCmd();
    if (t == nullptr) return nullptr;
    const bool emul = g_cmdHooks.CfisEmulationOn();
    char shown[128];
    ShownText(cmd, shown, sizeof(shown));
    if (StartsWith(t, "AT+CRSM=192,28619,0,0")) {
        // Without emulation the status read goes to the SIM, and only the forwarding query of the
        // post-processing is armed.
        if (!emul) {
            g_cmdHooks.ArmCfuQuery();
            return nullptr;
        }
        RILTRACE_INFO(u"CommandThread: Fake response for %S.", shown);
        // 28619 is 0x6FCB, the file id that stands in this answer; for the rule below, 28435 is
        // 0x6F13.
        return "+CRSM: 144,0,000000106FCB040011F0AA04020110\r\n0\r";
    }
    if (StartsWith(t, "AT+CRSM=192,28435,0,0")) {
        if (!emul) {
            RILTRACE_INFO(u"CommandThread: Get 2G_CFIS response.");
            g_cmdHooks.ArmCfuQuery();
            return nullptr;
        }
        RILTRACE_INFO(u"CommandThread: Fake response for %S.", shown);
        return "+CRSM: 144,0,000000016F1304001100BB01020000\r\n0\r";
    }
    // The rules from here on answer reads and writes of files the SIM does not have, so they apply
    // only under emulation.
    if (!emul) return nullptr;
    if (StartsWith(t, "AT+CRSM=178,28619,1,4,16") || StartsWith(t, "AT+CRSM=178,28619,2,4,16")) {
        bool line1 = StartsWith(t, "AT+CRSM=178,28619,1,4,16");
        // The mask keeps the value to one digit, so the record has the same length in both states:
        // "FF00..." without forwarding, "FF01..." with it.
        int state = static_cast<int>(g_cmdHooks.CfisLineState(line1 ? 1 : 2) & 1);
        if (line1) {
            RILTRACE_INFO(u"CommandThread: Fake L1 +CRSM: 144,0,FF0%dFFFFFFFFFFFFFFFFFFFFFFFFFFFF.", state);
        } else {
            RILTRACE_INFO(u"CommandThread: Fake L2 +CRSM: 144,0,FF0%dFFFFFFFFFFFFFFFFFFFFFFFFFFFF.", state);
        }
        StrFormat(buf, size, "+CRSM: 144,0,FF0%dFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r", state);
        return buf;
    }
    if (StartsWith(t, "AT+CRSM=176,28435,0,0,1")) {
        RILTRACE_INFO(u"CommandThread: Fake %S for 2G SIM.", shown);
        StrFormat(buf, size, "+CRSM: 144,0,%02X\r\n0\r", static_cast<unsigned>(g_cmdHooks.CffByte()));
        return buf;
    }
    // The update is acknowledged but not sent; the records read back come from the hook's state,
    // not from what was written here.
    if (StartsWith(t, "AT+CRSM=220,28619")) {
        RILTRACE_INFO(u"CommandThread: Fake ok for %S.", shown);
        return "+CRSM: 144,0\r\n0\r";
    }
    if (StartsWith(t, "AT+CRSM=214,28435,0,0,1,")) {
        RILTRACE_INFO(u"CommandThread: Fake ok for %S 2G SIM.", shown);
        return "+CRSM: 144,0\r\n0\r";
    }
    return nullptr;
}

// The mailbox rules answered from the registry "VoiceMailNumber".
const char* MailboxRule(const CAtCommand* cmd, char* buf, size_t size) {
    if (!g_fEnableGetVmailFromRegistry.load() || cmd->GetApiId() != 81) return nullptr;
    const DWORD simType = g_dwSimType.load();
    // A SIM type other than 2 or 3 is handled as 2G.
    const bool threeG = simType == 2 || simType == 3;
    // A SIM that has its mailbox file is asked itself. The default hook says TRUE, so this rule
    // answers nothing until a subsystem installs its own function.
    if (g_cmdHooks.VmailFilePresent(threeG ? TRUE : FALSE)) return nullptr;
    const char* t = cmd->GetCmd();
    if (t == nullptr) return nullptr;
    // The two generations differ in file id and record length, 26 or 24 bytes. The last 14 bytes
    // have the same layout in both, so the length difference lies in the bytes before them.
    const char* readCmd = threeG ? "AT+CRSM=178,28615,1,4,26" : "AT+CRSM=178,28439,1,4,24";
    const char* read2Cmd = threeG ? "AT+CRSM=178,28615,2,4,26" : "AT+CRSM=178,28439,2,4,24";
    const char* writeCmd = threeG ? "AT+CRSM=220,28615,1,4,26," : "AT+CRSM=220,28439,1,4,24,";
    const char* tmpl = threeG ? "+CRSM: 144,0,564F494345204D41494CFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                              : "+CRSM: 144,0,564F494345204D41494CFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    if (StartsWith(t, readCmd)) {
        char16_t number[30] = {};
        char rec[128];
        if (!ReadRegistryString(kHKLM, kDriverKey, u"VoiceMailNumber", number, 30) ||
            !BuildVoiceMailRecord(tmpl, number, rec, sizeof(rec))) {
            // With no stored number, or one that cannot be encoded, the client gets the bare
            // template, whose number part is all F.
            StrCopy(rec, sizeof(rec), tmpl);
        }
        RILTRACE_INFO(u"CommandThread: Fake voice mail record from registry for %S.", readCmd);
        StrFormat(buf, size, "%s\r\n0\r", rec);
        return buf;
    }
    if (StartsWith(t, read2Cmd)) {
        RILTRACE_INFO(u"CommandThread: Fake +CRSM: 148,4 for %S.", read2Cmd);
        // Only record 1 is emulated. 148,4 is the status 0x94 0x04, file not found, and the
        // closing "4\r" is the numeric form of ERROR.
        return "+CRSM: 148,4\r\n4\r";
    }
    if (StartsWith(t, writeCmd)) {
        char16_t number[30] = {};
        // A record that does not parse leaves the stored number as it was; the answer is success
        // in both cases. An empty record parses and stores an empty number.
        if (ParseVoiceMailRecord(t, threeG ? 26 : 24, number, 30)) {
            WriteRegistryString(kHKLM, kDriverKey, u"VoiceMailNumber", number);
            RILTRACE_INFO(u"CommandThread: Store voice mail number to registry for %S.", writeCmd);
        }
        return "+CRSM: 144,0\r\n0\r";
    }
    return nullptr;
}

// Pre-send rules: an answer text to inject, or null to go on.
const char* PreSendRules(CRilDriver* drv, CAtCommand* cmd) {
    const int api = cmd->GetApiId();
    const char* t = cmd->GetCmd();

    DWORD unlock = g_dwSimUnlockTick.load();
    if (unlock != 0) {
        // The unsigned difference holds across a wrap of the tick counter: from 0xFFFFFF00 to
        // 0x100 it gives 0x200, or 512 ms. The tick is cleared afterwards, so only the first
        // command after an unlock is held back.
        DWORD elapsed = plat::GetTickCount() - unlock;
        if (elapsed < CMD_SIM_UNLOCK_HOLD_MS) SleepOrStop(drv, CMD_SIM_UNLOCK_HOLD_MS - elapsed);
        g_dwSimUnlockTick.store(0);
    }
    // The CR in the pattern limits the match to the bare command; "AT@AC=" followed by parameters
    // does not trigger it.
    if (api == 93 && Contains(t, "AT@AC\r") && ReadSwitchIsNonZero(kHKLM, kDriverKey, u"AUDIOTABLEDUMP")) {
        RILTRACE_INFO(u"CommandThread: Set the event >> AUDIOTABLEDUMP << while sending AT@AC from DurOD.");
        plat::Handle ev = plat::CreateEvent(true, false, u"AUDIOTABLEDUMP");
        if (ev != nullptr) {
            plat::SetEvent(ev);
            plat::CloseHandle(ev);
        }
    }
    if (api == 23) {
        g_fUssdMark.store(TRUE);
        g_dwUssdMarkTick.store(plat::GetTickCount());
    } else if (g_fUssdMark.load() && plat::GetTickCount() - g_dwUssdMarkTick.load() > CMD_USSD_MARK_MS) {
        g_fUssdMark.store(FALSE);
    }
    if (api == 54 && ReadSwitchIsNonZero(kHKLM, kDriverKey, u"DisallowSCAModify")) {
        RILTRACE_INFO(u"CommandThread: VYK_RIL fakes OK while setting CSCA command.");
        return "0\r";
    }
    // Rewritten for each command that gets here, so the mark describes the latest one and needs no
    // separate reset.
    g_fBarringPasswordMark.store((g_fSBMFeatures.load() && api == 71) ? TRUE : FALSE);
    // Called before the text is written, so the slot is already in its new state when the answer
    // arrives.
    if (cmd->FOption(CMDOPT_PDP)) g_cmdHooks.PdpCommandSent(cmd->GetSlot());
    if (api == 5 && g_cmdHooks.FakeNoServiceOn()) {
        RILTRACE_INFO(u"[RIL-FakeCMEError] Enable workaround : Fake +CME ERROR: 30 on GETCURRENTOPERATOR\n");
        return "+CME ERROR: 30\r";
    }
    if (api == 81 && t != nullptr) {
        if (StartsWith(t, "AT+CRSM=176,28435,0,0")) g_fCffReadMarker.store(TRUE);
        if (StartsWith(t, "AT+CRSM=178,28619,1,4,16")) {
            g_fCfisLine1ReadMarker.store(TRUE);
            // The queued line-2 read passes these rules as well, but it matches only the line-2
            // prefix and so does not queue another one.
            if (g_fCfisLine2FollowUp.load()) {
                APIINFO info;
                GetAPIInfo(81, info);
                QueueInternalCmd(81, "AT+CRSM=178,28619,2,4,16\r", CMDOPT_PARSEALWAYS, info.dwTimeout,
                                 g_cmdHooks.ParseRestrictedSimCmd);
            }
        }
        if (StartsWith(t, "AT+CRSM=178,28619,2,4,16")) g_fCfisLine2ReadMarker.store(TRUE);
        if (StartsWith(t, "AT+CRSM=176,28472,0,0")) {
            RILTRACE_INFO(u"CommandThread: Read EF_UST again.");
            g_fUstReadMarker.store(TRUE);
        }
    }
    return nullptr;
}

// Further rules: the line-2 voice-mail marker, the unattended-mode timer, the CPHS and mailbox answers.
const char* FurtherRules(CAtCommand* cmd, char* buf, size_t size) {
    const int api = cmd->GetApiId();
    const char* t = cmd->GetCmd();
    if (api == 81) {
        // Worked out anew for each api 81 command, so a read of another record takes the mark
        // down. PostProcess relies on it describing the command just sent.
        g_fLine2VmnReadMarker.store((g_fEnablePPCLine2VMN.load() &&
                                     (StartsWith(t, "AT+CRSM=178,28615,2") || StartsWith(t, "AT+CRSM=178,28439,2")) &&
                                     !g_fLine2VmnReadFailed.load())
                                        ? TRUE
                                        : FALSE);
    }
    // Restarted here, before the command is written, but not for commands already answered by
    // PreSendRules or SimRecordRule.
    if (!g_bRadioOff.load()) g_cmdHooks.RestartUnattendedTimer(CMD_UNATTENDED_OWNER, CMD_UNATTENDED_MS);
    // 12032 is the file id 0x2F00.
    if (api == 82 && StartsWith(t, "AT+CRSM=192,12032,0,0,15")) {
        const DWORD simType = g_dwSimType.load();
        if (simType == 1 && g_cmdHooks.SimIdentityCode() == 46688) {
            RILTRACE_INFO(u"CommandThread: Fake +CRSM: 148,4 for AT+CRSM=192,12032,0,0,15. (KGT-2G SIM support CPHS EF)");
            return "+CRSM: 148,4\r\n4\r";
        }
        // 0x70 joins the three bits 0x10, 0x20 and 0x40: with 0x20 set the command goes to the
        // SIM, with none of them set it is answered here.
        if ((simType == 2 || simType == 3) && (g_cmdHooks.NetworkStateBits() & 0x70) == 0) {
            RILTRACE_INFO(u"CommandThread: Fake +CRSM: 148,4 for AT+CRSM=192,12032,0,0,15. (3G SIM support CPHS EF)");
            return "+CRSM: 148,4\r\n4\r";
        }
    }
    return MailboxRule(cmd, buf, size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Voice-mail records.

bool BuildVoiceMailRecord(const char* tmpl, const char16_t* number, char* out, size_t outSize) {
    // Replaces the last 28 hex characters of tmpl, 14 bytes, with the encoded number and keeps
    // what stands before them. "+12345" becomes 04 91 21 43 F5, then seven FF digit bytes and
    // FFFF. On failure out is left untouched.
    if (tmpl == nullptr || number == nullptr || out == nullptr) return false;
    size_t tl = std::strlen(tmpl);
    if (tl < 28 || tl + 1 > outSize) return false;
    bool international = number[0] == u'+';
    const char16_t* d = number + (international ? 1 : 0);
    char digits[21];
    size_t n = 0;
    for (; *d != 0; ++d) {
        char16_t c = *d;
        char nib;
        if (c >= u'0' && c <= u'9') {
            nib = static_cast<char>('0' + (c - u'0'));
        } else if (c == u'*') {
            nib = 'A';
        } else if (c == u'#') {
            nib = 'B';
        } else {
            return false;   // no BCD form
        }
        // digits holds 20 entries at most, which also limits the length byte below to 0B.
        if (n >= 20) return false;   // more than ten octets
        digits[n++] = nib;
    }
    if (n == 0) return false;
    // Rounded up, so an odd digit count takes a full octet: 5 digits need 3. The length byte
    // counts the type byte as well, hence octets + 1.
    size_t octets = (n + 1) / 2;
    char tail[29];
    StrFormat(tail, sizeof(tail), "%02X%s", static_cast<unsigned>(octets + 1), international ? "91" : "81");
    size_t p = 4;
    for (size_t i = 0; i < 10; ++i) {
        char lo = (2 * i < n) ? digits[2 * i] : 'F';
        char hi = (2 * i + 1 < n) ? digits[2 * i + 1] : 'F';
        // Digits are stored with the nibbles swapped: "12" is written as "21", and a last single 5
        // as "F5".
        tail[p++] = hi;
        tail[p++] = lo;
    }
    std::memcpy(tail + p, "FFFF", 4);
    p += 4;
    tail[p] = 0;
    std::memcpy(out, tmpl, tl - 28);
    std::memcpy(out + tl - 28, tail, 28);
    out[tl] = 0;
    return true;
}

bool ParseVoiceMailRecord(const char* cmdText, DWORD recordBytes, char16_t* number, size_t numberChars) {
    // The lower limit of 14 bytes keeps rec, counted back from the end, inside the data.
    if (cmdText == nullptr || number == nullptr || numberChars == 0 || recordBytes < 14) return false;
    // The data is behind the sixth parameter's comma.
    const char* p = cmdText;
    // Ends with p just behind the fifth comma: in "AT+CRSM=220,28615,1,4,26,..." that is the first
    // digit of the record.
    for (int commas = 0; commas < 5; ++p) {
        if (*p == 0) return false;
        if (*p == ',') ++commas;
    }
    const char* end = p;
    while (*end != 0 && *end != '\r') ++end;
    // Exactly two digits per byte, so a 26-byte record needs 52; anything shorter or longer is
    // refused.
    if (static_cast<size_t>(end - p) != 2u * recordBytes) return false;
    // Checked up front so that the conversions below cannot return a negative value.
    for (const char* q = p; q < end; ++q) {
        if (HexDigitValue(*q) < 0) return false;
    }
    const char* rec = end - 28;   // the last 14 bytes
    int len = HexDigitValue(rec[0]) * 16 + HexDigitValue(rec[1]);
    bool international = !(rec[2] == '8' && rec[3] == '1');
    // The length byte includes the type byte. An erased record has FF there, giving 254, which is
    // cut to the ten octets the record has room for; a length of 0 gives -1 and no digits.
    int octets = len - 1;
    if (octets > 10) octets = 10;
    size_t o = 0;
    auto put = [&](char16_t c) {
        // Characters that do not fit are dropped, with one place kept for the terminator.
        if (o + 1 < numberChars) number[o++] = c;
    };
    if (octets >= 1) {
        if (international) put(u'+');
        bool stop = false;
        for (int i = 0; i < octets && !stop; ++i) {
            const char* oct = rec + 4 + 2 * i;
            int nibs[2] = {HexDigitValue(oct[1]), HexDigitValue(oct[0])};   // low digit first
            for (int nib : nibs) {
                // F fills up an odd digit count and the unused octets, so the first one ends the
                // number.
                if (nib == 0xF) {
                    stop = true;
                    break;
                }
                // A, B and C map to '*', '#' and 'p'; D and E are passed over.
                if (nib <= 9) put(static_cast<char16_t>(u'0' + nib));
                else if (nib == 0xA) put(u'*');
                else if (nib == 0xB) put(u'#');
                else if (nib == 0xC) put(u'p');
            }
        }
        // An erased record has a type other than 81 and so puts a '+' first; without this it would
        // be stored as the number "+".
        if (international && o == 1) o = 0;   // a type of number without digits is no number
    }
    number[o] = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------------------

BOOL InjectResponse(CRilDriver* driver, CAtCommand*& cmd, const char* text) {
    ASSERT_COMMAND_THREAD();
    // The text is turned into a response object and goes through the same HandleRsp as a modem
    // answer, so the client cannot tell the two apart. cmd is finished on both paths.
    CAtResponse* rsp = MakeInjectedResponse(text);
    if (rsp == nullptr) {
        SignalCriticalError(RIL_EVENT_OUTOFMEMORY, __LINE__, __FILE__);
        CancelCommand(cmd, static_cast<DWORD>(E_OUTOFMEMORY));
        return FALSE;
    }
    BOOL hungUp = FALSE;
    // HandleRsp works on a plain BOOL by reference, so the atomic flag is copied out before the
    // call and written back after it.
    BOOL radioOff = g_bRadioOff.load();
    BOOL ok = HandleRsp(driver, cmd, rsp, hungUp, radioOff);
    g_bRadioOff.store(radioOff);
    return ok;
}

BOOL SendRILCmdHandleRsp(CSerialChannel* ch, CRilDriver* drv, CAtCommand*& cmd, BOOL& dataCallDropped,
                         BOOL& channelFailure) {
    ASSERT_COMMAND_THREAD();
    dataCallDropped = FALSE;
    channelFailure = FALSE;
    if (cmd == nullptr) return FALSE;
    CAtResponse* rsp = nullptr;
    const DWORD opts = cmd->GetOptions();
    const int api = cmd->GetApiId();
    const bool dialClass = (opts & CMDOPT_DIAL) != 0;
    const bool callSetup = (opts & (CMDOPT_DIAL | CMDOPT_ANSWER)) != 0;

    if (opts & CMDOPT_NOOP) {
        // Nothing is written, but the made-up response still goes through PostProcess and
        // HandleRsp. The same holds for the radio-off error below.
        rsp = CAtResponse::MakeResult(RSPKIND_OK);
    } else if (g_bRadioOff.load() && !(opts & (CMDOPT_INIT | CMDOPT_RADIOOFFOK))) {
        rsp = CAtResponse::MakeError(static_cast<HRESULT>(RIL_E_RADIOOFF));
    } else {
        if (api == 74) {
            // Raised before the text goes out, after this command has passed the check above.
            if (!(opts & CMDOPT_RADIOON)) g_bRadioOff.store(TRUE);
            RILTRACE_INFO(u"SendRILCmdHandleRsp: g_bRadioOff=%u.", static_cast<unsigned>(g_bRadioOff.load()));
        }
        // An abort left over from an earlier call set-up must not end this one.
        if (callSetup) ch->ClearAbort();
        // r is the number of repeats still allowed, so a repeat count of 2 gives up to three
        // sends. A timeout with an answered probe overrides it below.
        int r = cmd->GetSendRepeat();
        bool timedOut = true;     // the sends ended without a response
        bool abandon = false;
        bool resentAfterTimeout = false;
        const bool oneResendOnly = api == 25 || api == 113;
        while (r >= 0) {
            bool finished = false;
            bool secondPhase = false;
            // The pending flag and the current command must be set before the text is written,
            // since the answer can arrive at once.
            drv->SetFlags(DRVFLAG_CMDPENDING);
            SetCurrent(drv, cmd);
            DrainResponses();
            WriteText(ch, drv, cmd, cmd->GetCmd());
            DialWatcher watcher;
            // From here to StopDialWatcher no path may leave the iteration, or the thread would
            // outlive the watcher object.
            if (callSetup) StartDialWatcher(watcher, drv, ch);
            HRESULT hr = WaitResponse(rsp, cmd->GetTimeout());
            // Only an OK to the first text leads to the second; an error ends the command as it
            // is. The first answer is discarded, and the second wait gets the full timeout again.
            if (hr == CMDQ_OK && (opts & CMDOPT_TWOPHASE) && rsp != nullptr && rsp->FOk() && cmd->GetCmd2() != nullptr) {
                secondPhase = true;
                delete rsp;
                rsp = nullptr;
                // The first answer cleared the pending flag: the second text is on the wire again.
                drv->SetFlags(DRVFLAG_CMDPENDING);
                WriteText(ch, drv, cmd, cmd->GetCmd2());
                hr = WaitResponse(rsp, cmd->GetTimeout());
            }
            if (hr == CMDQ_TIMEDOUT) {
                g_dwLastError.store(kLastErrorTimeout);
                if (cmd->FSensitive()) {
                    DWORD a = static_cast<DWORD>(api);
                    EventLogPost(RIL_SEVERITY_INFO, kEvSensitiveCmdTimedOut, kPayloadDword, &a, sizeof(a));
                } else {
                    char buf[512];
                    const char* t = cmd->GetCmd() != nullptr ? cmd->GetCmd() : "";
                    Printable(t, static_cast<DWORD>(std::strlen(t)), buf, sizeof(buf));
                    EventLogPost(RIL_SEVERITY_INFO, kEvCmdTimedOut, kPayloadText, buf,
                                 static_cast<DWORD>(std::strlen(buf) + 1));
                }
                // A packet-data command that times out counts as done. finished keeps the faked OK
                // out of the CONNECT retry below.
                if (opts & CMDOPT_PDP) {
                    rsp = CAtResponse::MakeResult(RSPKIND_OK);
                    finished = true;
                } else if (api == 7) {
                    RILTRACE_INFO(u"SendRILCmdHandleRsp: Fake a OK while +COPS=2 timed out!");
                    rsp = CAtResponse::MakeResult(RSPKIND_OK);
                    g_dwConsecutiveTimeouts.store(0);
                    drv->ClearFlags(DRVFLAG_CMDPENDING);
                    finished = true;
                } else {
                    // The probe tells a slow command from a dead channel. After a second text ESC
                    // is sent, to leave a possible text prompt, otherwise a plain AT.
                    const char* probe = secondPhase ? "\x1B\r" : "AT\r";
                    ch->WriteCommand(drv, probe, static_cast<DWORD>(std::strlen(probe)));
                    char shown[] = "AT<cr>";
                    char esc[] = "<esc><cr>";
                    EventLogPost(Severity(cmd), kEvCmdWritten, kPayloadText, secondPhase ? esc : shown,
                                 secondPhase ? sizeof(esc) : sizeof(shown));
                    CAtResponse* probeRsp = nullptr;
                    HRESULT ph = WaitResponse(probeRsp, CMD_PROBE_WAIT_MS);
                    if (ph == CMDQ_OK) {
                        delete probeRsp;
                        // was is the count before this timeout, so the limit must already have
                        // been reached earlier for the reboot request to be raised.
                        DWORD was = g_dwConsecutiveTimeouts.load();
                        if (api != 113 && api != 25) g_dwConsecutiveTimeouts.store(was + 1);
                        if (was < CMD_MAX_CONSECUTIVE_TIMEOUTS && !(oneResendOnly && resentAfterTimeout)) {
                            // Dials and packet-data entries never count towards the limit, so they are
                            // written again at most once.
                            r = 1;
                            resentAfterTimeout = true;
                        } else {
                            // Ends the loop with timedOut still set, so the client gets a timeout
                            // error.
                            r = -1;
                            if (was >= CMD_MAX_CONSECUTIVE_TIMEOUTS) {
                                SignalCriticalError(RIL_EVENT_SAFEREBOOT, __LINE__, __FILE__);
                            }
                        }
                    } else if (ph == CMDQ_TIMEDOUT) {
                        // Not even the probe was answered. r is left alone, so repeats still open
                        // are used up.
                        SignalCriticalError(RIL_EVENT_SAFEREBOOT, __LINE__, __FILE__);
                    } else {
                        abandon = true;
                    }
                }
            } else if (hr == CMDQ_OK) {
                g_dwConsecutiveTimeouts.store(0);
            } else {
                abandon = true;
            }
            drv->ClearFlags(DRVFLAG_CMDPENDING);
            // Joined before the abort flag is read below, so the watcher cannot set it after the
            // check.
            StopDialWatcher(watcher);
            if (abandon) break;
            if (hr == CMDQ_TIMEDOUT && rsp == nullptr) {
                WriteAtLogEvent("<RIL>Cmd timed out?");
                // Bytes of an unfinished answer are still in the receive buffer; the flag records
                // that the timeout hit in the middle of one.
                if (RxPendingBytes() > 0) drv->SetFlags(DRVFLAG_PARTIALTIMEOUT);
            } else if (rsp != nullptr) {
                timedOut = false;
                // With r at 1 a response other than CONNECT is thrown away and the text sent once
                // more; at 0 it is kept as the result. timedOut goes back to true because there is
                // no accepted response again.
                if ((opts & CMDOPT_EXPECTCONNECT) && rsp->Kind() != RSPKIND_CONNECT && r - 1 >= 0 && !finished) {
                    delete rsp;
                    rsp = nullptr;
                    timedOut = true;
                    --r;
                    continue;
                }
                // The test comes first so that the flag is cleared for every command, while only a
                // call set-up is reported as aborted. That replaces whatever the modem answered.
                if (ch->TestAndClearAbort() && callSetup) {
                    rsp->FreeData();
                    rsp->SetKind(RSPKIND_ABORTED);
                } else if (dialClass && (opts & CMDOPT_LONGDIAL) && rsp->FError()) {
                    rsp->SetError(static_cast<HRESULT>(RIL_E_DIALERROR));
                }
                finished = true;
            }
            if (finished) break;
            --r;
        }
        drv->ClearCurrentCommand();
        if (callSetup) ch->ClearAbort();
        // The response queue has stopped. The command is cancelled here and reaches neither
        // PostProcess nor HandleRsp.
        if (abandon) {
            delete rsp;
            rsp = nullptr;
            CancelCommand(cmd, RIL_E_CANCELLED);
            return FALSE;
        }
        if (timedOut) {
            char shown[128];
            ShownText(cmd, shown, sizeof(shown));
            WriteAtLogEvent("<RIL>Cmd timed out: %s", shown);
            // What is left of a partial answer must go, or it would be read as the beginning of
            // the next one.
            DiscardRxPending();
            channelFailure = TRUE;
            delete rsp;
            rsp = CAtResponse::MakeError(static_cast<HRESULT>(dialClass ? RIL_E_DIALTIMEDOUT : RIL_E_TIMEDOUT));
        }
        if (rsp != nullptr && rsp->FError() && static_cast<DWORD>(rsp->ErrorCode()) == RIL_E_TIMEDOUT) {
            channelFailure = TRUE;
        }
        // Told about success as well as failure, but only for commands that were written; local
        // answers and abandoned commands do not reach it.
        ch->CountFailure(channelFailure);
    }
    drv->ClearCurrentCommand();
    if (rsp == nullptr) {
        SignalCriticalError(RIL_EVENT_OUTOFMEMORY, __LINE__, __FILE__);
        CancelCommand(cmd, static_cast<DWORD>(E_OUTOFMEMORY));
        return FALSE;
    }
    // Must run before HandleRsp, since it can change the response the client gets and still needs
    // the command.
    PostProcess(drv, cmd, rsp, channelFailure);
    BOOL hungUp = FALSE;
    // Read after PostProcess, which may just have changed the flag.
    BOOL radioOff = g_bRadioOff.load();
    BOOL ok = HandleRsp(drv, cmd, rsp, hungUp, radioOff);
    g_bRadioOff.store(radioOff);
    (void)dataCallDropped;
    return ok;
}

// ---------------------------------------------------------------------------------------------------------

BOOL WaitForReadiness(CRilDriver* drv) {
    plat::Handle ready = H(drv->m_hReadyEvent);
    plat::Handle stop = H(drv->m_hStopEvent);
    CCommandQueue* q = CommandQueue();
    if (q == nullptr) return FALSE;
    // Passes at once when there is no ready event or it is already set.
    while (ready != nullptr && plat::EventState(ready) != 1) {
        DWORD options = 0;
        // Initialisation commands must pass before readiness. Only the head of the queue is looked
        // at, so an init command behind another one does not open the gate.
        if (q->PeekFirst(&options, nullptr) && (options & CMDOPT_INIT)) return TRUE;
        plat::Handle hs[3];
        DWORD n = 0;
        if (stop != nullptr) hs[n++] = stop;
        // The index depends on whether there is a stop event: 1 with it, 0 without. A new queue
        // item matches neither test and leads back to the peek above.
        DWORD readyIndex = n;
        hs[n++] = ready;
        hs[n++] = H(q->ItemAvailableEvent());
        DWORD r = plat::WaitForMultiple(n, hs, plat::kInfinite);
        if (r == plat::kWaitFailed) return FALSE;
        if (stop != nullptr && r == plat::kWaitObject0) return FALSE;
        if (r == plat::kWaitObject0 + readyIndex) return TRUE;
    }
    return stop == nullptr || plat::EventState(stop) != 1;
}

DWORD CommandThread(void* param) {
    CRilDriver* drv = static_cast<CRilDriver*>(param);
    // Set before CountIn, so the thread id is known by the time a waiter on the barrier goes on.
    SetCommandThreadId();
    if (drv->m_pStartBarrier != nullptr) drv->m_pStartBarrier->CountIn();
    CAtCommand* cmd = nullptr;
    for (;;) {
        if (StopSet(drv) || !WaitForReadiness(drv)) break;
        CCommandQueue* q = CommandQueue();
        if (q == nullptr || q->Get(cmd, plat::kInfinite) != CMDQ_OK) break;
        // Get can block for long, so the stop is checked again. The command already taken is then
        // cancelled behind the loop.
        if (StopSet(drv)) break;
        // After a failed initialisation only further init commands are let through; others end at
        // once instead of running into timeouts.
        if (drv->FFlag(DRVFLAG_INITFAILED) && !cmd->FOption(CMDOPT_INIT)) {
            CancelCommand(cmd, RIL_E_RADIONOTINITIALISED);
            continue;
        }
        char buf[160];
        // The first rule that returns a text wins and the later ones are not asked. Local answers
        // come before the channel check, so they work without an open channel.
        const char* answer = PreSendRules(drv, cmd);
        if (answer == nullptr) answer = SimRecordRule(cmd, buf, sizeof(buf));
        if (answer == nullptr) answer = FurtherRules(cmd, buf, sizeof(buf));
        if (answer != nullptr) {
            InjectResponse(drv, cmd, answer);
            // InjectResponse has finished the command on both of its paths; a pointer kept here
            // would be cancelled again at the end.
            cmd = nullptr;
            continue;
        }
        CSerialChannel* ch = drv->m_pComDevice;
        if (ch == nullptr) {
            CancelCommand(cmd, RIL_E_RADIONOTINITIALISED);
            continue;
        }
        BOOL dropped = FALSE, failure = FALSE;
        SendRILCmdHandleRsp(ch, drv, cmd, dropped, failure);
        cmd = nullptr;
    }
    // Reached with a command only when the stop came between taking it and handling it.
    if (cmd != nullptr) CancelCommand(cmd, RIL_E_CANCELLED);
    ResetCommandThreadId();
    EventLogPost(RIL_SEVERITY_INFO, kEvCommandThreadEnded, kPayloadNone, nullptr, 0);
    return 0;
}
