// The unsolicited dispatcher: the table of report prefixes and the inline rules.

#include "engine/notify.h"

#include "common/regaccess.h"
#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/cmdhooks.h"
#include "engine/cmdthread.h"
#include "engine/hooks.h"
#include "engine/response.h"
#include "engine/rsp_util.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "messaging/textenc.h"
#include "platform/plat.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// Response flag of this file: the current-operator refresh of a "+CREG: " report was queued for this text
// already (the text may be classified again while the rest of its line arrives).
constexpr DWORD RSPFLAG_OPREFRESHQUEUED = 0x200;

// These values serve two ways: a handler either sets one as the kind of the response, with the
// data attached, or broadcasts it on the spot and leaves the response's kind alone.
// kNotifyGprsRegistration is used both ways.
constexpr DWORD kNotifyFwReject = 0x80000049u;
constexpr DWORD kNotifyPcd = 0x80000031u;
constexpr DWORD kNotifyRegistration = 0x00040001u;
constexpr DWORD kNotifyGprsRegistration = 0x00040004u;
constexpr DWORD kNotifyRadioPresence = 0x00800002u;
constexpr DWORD kNotifyReadyState = 0x00800001u;
constexpr DWORD kNotifyPacketEvent = 0x0001000Du;
constexpr DWORD kNotifyDisconnect = 0x00010003u;
constexpr DWORD kNotifyToolkitCommand = 0x00200001u;
constexpr DWORD kNotifyToolkitAlpha = 0x00200002u;
constexpr DWORD kNotifyToolkitText = 0x00200003u;
constexpr DWORD kNotifyToolkitEnd = 0x00200004u;
constexpr DWORD kNotifyNetworkTime = 0x00400012u;
constexpr DWORD kNotifyCbm = 0x00020002u;
constexpr DWORD kNotifyOemCbRoute = 0x80000002u;

// Written for each text that a table row accepts; an unrecognised text and a filtered leftover
// leave the previous value standing.
std::atomic<bool> s_fLastWoke{false};
std::atomic<bool> s_fFirstCmt{false};
// One-shot mark: OnExtErrorLine takes it with an exchange at the first "+CME ERROR: 30", so one
// such error becomes OK and the next one is an error again.
std::atomic<bool> s_fFakeCme30{false};
std::atomic<bool> s_fToolkitReady{false};

// Held toolkit notifications.
struct HeldNotification {
    // Code 0 marks a free slot. An occupied slot owns data, a LocalAlloc block, which is null when
    // the notification had no bytes.
    DWORD code;
    void* data;
    DWORD len;
};
// The lock is a local static so that it is constructed at first use and does not depend on the
// order in which files initialise their globals.
plat::CriticalSection& HeldLock()
{
    static plat::CriticalSection s_lock;
    return s_lock;
}
HeldNotification s_held[NOTIFY_MAX_HELD_TOOLKIT] = {};
// Changed only under HeldLock, but atomic because the count is also read without the lock, as a
// cheap test for "nothing held".
std::atomic<DWORD> s_dwHeld{0};

// The last fatal text and the one message box allowed at a time.
plat::CriticalSection& FatalLock()
{
    static plat::CriticalSection s_lock;
    return s_lock;
}
char s_szFatal[NOTIFY_FATAL_TEXT_CHARS] = {};
// Claimed by an exchange before the box thread is started, and released by that thread once the
// box is closed. Each path that fails to start the thread must release it too, or no further box
// would ever appear.
std::atomic<bool> s_fFatalBoxShown{false};

// Packet-data bookkeeping.
std::atomic<DWORD> s_rgSlotState[PDP_SLOTS] = {};
std::atomic<DWORD> s_rgSlotTick[PDP_SLOTS] = {};
// Bit cid - 1 stands for contexts 1 to 3, so contexts 1 and 3 active give 0x5. It is atomic
// because the getters read it without g_csPdpOrder.
std::atomic<DWORD> s_dwPdpMask{0};
// 0 means not in the order, 1 the context activated last, and higher numbers older ones.
// Activating 1, 2 and 3 in turn leaves 3,2,1; deactivating 2 then lowers the entry above it and
// gives 2,0,1.
DWORD s_rgPdpOrder[PDP_COUNTED_CIDS + 1] = {};   // index cid 1..3; under g_csPdpOrder
// The waiter fields and both event handles are guarded by g_csPdpOrder. The handles are borrowed:
// this code sets the events but does not close them, so an owner must withdraw its handle here
// before closing it.
bool s_fWaiterArmed = false;
DWORD s_dwWaiterTarget = 0;
void* s_hWaiterEvent = nullptr;
void* s_hOrderedEvent = nullptr;

// Looks at the low three bits only, one for each counted context: 0x5 gives 2.
DWORD PopCount3(DWORD mask)
{
    DWORD n = 0;
    for (DWORD i = 0; i < PDP_COUNTED_CIDS; ++i) {
        n += (mask >> i) & 1u;
    }
    return n;
}

CRilDriver* Drv()
{
    return rsp::Driver(nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Small helpers for handlers

// The line at cur is complete (a CR LF follows somewhere).
bool LineComplete(const char* cur)
{
    const char* p;
    return FindLineEnd(cur, p);
}

// Asks for the CR alone, because the LF of a result line may come later or not at all.
bool CrAhead(const char* cur)
{
    const char* p;
    return FindText(cur, "\r", p);
}

// Marks the response dropped and consumes through the CR that ends the line (a LF behind it is skipped by
// the framer, whether it came with these bytes or comes later).
BOOL DropLine(NotifyCall& call)
{
    // FindText leaves p behind the CR. The row's end test must then be skipped, since it would
    // look for a line end that the cursor has already passed. Without a CR nothing is changed and
    // the text can be tried again when more bytes have come.
    const char* p;
    if (!FindText(call.cur, "\r", p)) {
        return FALSE;
    }
    call.cur = p;
    call.rsp->SetFlags(RSPFLAG_DROP);
    call.fSkipEndTest = true;
    return TRUE;
}

// For reports whose effect took place inside the handler, such as a broadcast or a hook call. Kind
// and data stay as they were.
void SetUnsolicitedHandled(CAtResponse* rsp)
{
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetHandled(true);
}

void SetUnsolicitedValue(CAtResponse* rsp, DWORD code, DWORD value)
{
    rsp->SetKind(code);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetDataCopy(&value, sizeof(value));
}

// Data left on the response is freed, so that the code goes out without a stale record attached.
void SetUnsolicitedCode(CAtResponse* rsp, DWORD code)
{
    rsp->SetKind(code);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->FreeData();
}

// A banner found at pos counts only at the start of its line, or behind bytes that are no printable text
// (line noise around a modem reset): quoted text inside a report or an answer line never restarts the radio.
bool AtLineStartOrNoise(const char* lineFrom, const char* pos)
{
    const char* p = pos;
    while (p > lineFrom) {
        unsigned char c = static_cast<unsigned char>(p[-1]);
        if (c == '\r' || c == '\n') {
            return true;
        }
        // Printable ASCII is 0x20 to 0x7E. Control bytes such as a tab and bytes from 0x7F up
        // count as noise and the walk goes on. So 0x00 0xFF before the banner is accepted, while a
        // quote or a space before it refuses the match.
        if (c >= 0x20 && c < 0x7F) {
            return false;
        }
        --p;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Inline rows

// "+++" echo of the escape followed by NO CARRIER: "+++3\r".
BOOL OnEscapeNoCarrier(NotifyCall& call)
{
    // Any number but 3 refuses the row. On success the cursor stays at the CR for RunRow's end
    // test, and the unsolicited flag is cleared so that the result counts as an answer and not as
    // a report.
    DWORD n = 0;
    const char* p;
    if (!ParseUInt(call.cur, true, n, p) || n != 3) {
        return FALSE;
    }
    call.rsp->SetKind(RSPKIND_NOCARRIER);
    call.rsp->ClearFlags(RSPFLAG_UNSOLICITED);
    call.cur = p;
    return TRUE;
}

// "CONNECT 9600\r": numeric code 15.
BOOL OnConnect9600(NotifyCall& call)
{
    // The row literal ends right in front of the CR, so the cursor needs no move before the end
    // test.
    SetConnectResult(call.rsp, 9600);
    return TRUE;
}

// "+dload_entry\r\n": the modem entered its download mode.
BOOL OnDownloadMode(NotifyCall& call)
{
    const char* p;
    // RunRow makes the same line-end test after the handler. It is made here first because the
    // steps below cannot be taken back: if the row were refused after them, they would run again
    // when the text is classified again. Other handlers with side effects test first for the same
    // reason.
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    g_bRadioOff.store(TRUE);
    SetSharedPageByte(SHAREDPAGE_RADIOON, 0);
    rsp::BroadcastValue(Drv(), kNotifyRadioPresence, 0);
    plat::LedPhoneIndicatorOff();
    return TRUE;
}

// "AT-Command Interpreter ready\r\n": the modem started.
BOOL OnModemBanner(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    call.rsp->ClearFlags(RSPFLAG_UNSOLICITED);
    g_rxHooks.RadioInitialize(TRUE);
    // While a restore is in progress the banner is turned into an error, which fails the
    // outstanding command. Otherwise the response keeps the kind it had.
    if (g_rxHooks.RestartFromModem()) {
        call.rsp->SetError(static_cast<HRESULT>(0x8100006Du));
    }
    return TRUE;
}

// Runs on a thread of its own because the message box blocks until it is dismissed, which the
// response thread must never do. The thread owns the string passed in and deletes it; the shown
// mark is released last, so a second box cannot open before the shared page is written.
DWORD FatalRadioThread(void* param)
{
    std::u16string* text = static_cast<std::u16string*>(param);
    plat::MessageBox(*text, u"Radio Fatal", 0);
    SetSharedPageDword(SHAREDPAGE_FATAL0, 1);
    // The tick is set 30 seconds into the past. The arithmetic is unsigned and wraps in the first
    // 30 seconds of the tick count: 10000 stores 4294947296.
    SetSharedPageDword(SHAREDPAGE_FATAL1, plat::GetTickCount() - 30000);
    delete text;
    s_fFatalBoxShown.store(false);
    return 0;
}

// "\r[WCDMA] ...\r": modem debug output; a "FATAL:" line may raise the fatal-radio box.
BOOL OnWcdmaFatal(NotifyCall& call)
{
    const char* cr;
    if (!FindText(call.cur, "\r", cr)) {
        return FALSE;
    }
    // cr points behind the CR, so lineEnd is the CR itself. FindText searches all of the pending
    // text, hence the comparison with lineEnd: a "FATAL:" that belongs to a later line must not be
    // taken for this one.
    const char* lineEnd = cr - 1;
    const char* fatal;
    if (FindText(call.cur, "FATAL:", fatal) && fatal <= lineEnd) {
        char copy[NOTIFY_FATAL_TEXT_CHARS];
        // The length leaves out the CR and is clipped to keep one character for the terminator.
        // The copy is built outside the lock, which is then held just for the memcpy.
        size_t n = static_cast<size_t>(lineEnd - call.cur);
        if (n > NOTIFY_FATAL_TEXT_CHARS - 1) {
            n = NOTIFY_FATAL_TEXT_CHARS - 1;
        }
        std::memcpy(copy, call.cur, n);
        copy[n] = '\0';
        {
            plat::AutoCriticalSection lock(FatalLock());
            std::memcpy(s_szFatal, copy, n + 1);
        }
        RILTRACE_INFO(u"ParseNotification: <WCDMA> %hs.", copy);
        // The debug flag is tested before the exchange, so the mark is not claimed when boxes are
        // switched off. The text has been stored for LastFatalText by then in either case.
        if ((SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS) & RADIODEBUG_FATALMSGBOX) != 0 &&
            !s_fFatalBoxShown.exchange(true)) {
            std::u16string* wide = new (std::nothrow) std::u16string;
            if (wide != nullptr) {
                for (size_t i = 0; i < n; ++i) {
                    // The step through unsigned char keeps bytes from 0x80 up from being
                    // sign-extended: 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9.
                    wide->push_back(static_cast<char16_t>(static_cast<unsigned char>(copy[i])));
                }
                plat::Handle h = plat::CreateThread(&FatalRadioThread, wide, "FatalRadio");
                if (h != nullptr) {
                    // Closing the handle does not end the thread, which now owns the string. If
                    // the thread could not be created, the string still belongs to this function
                    // and is deleted here.
                    plat::CloseHandle(h);
                } else {
                    delete wide;
                    s_fFatalBoxShown.store(false);
                }
            } else {
                s_fFatalBoxShown.store(false);
            }
        }
    }
    return DropLine(call);
}

// "[WCDMA] ...\r": modem debug output, dropped.
BOOL OnWcdmaLine(NotifyCall& call)
{
    if (!CrAhead(call.cur)) {
        return FALSE;
    }
    return DropLine(call);
}

// "DEBUGMSG ...\r\n": the modem asks for a radio stack reset, or (with "18" on the line) a PUK reset.
BOOL OnDebugMsg(NotifyCall& call)
{
    const char* next;
    if (!FindLineEnd(call.cur, next)) {
        return FALSE;
    }
    // next lies behind the CR LF, so next - 2 is the CR. p18 lies behind the "18" and may at most
    // equal it: in "DEBUGMSG 18\r\n" both point to the CR and the PUK reset is chosen. An "18" on
    // a later line does not count.
    const char* lineEnd = next - 2;
    const char* p18;
    bool puk = FindText(call.cur, "18", p18) && p18 <= lineEnd;
    SetUnsolicitedHandled(call.rsp);
    if (puk) {
        g_rxHooks.StartPukResetThread();
    } else {
        WriteAtLogEvent("<RIL>Reset me.");
        g_rxHooks.ResetRadioStack();
    }
    call.cur = next;
    call.fSkipEndTest = true;
    return TRUE;
}

// A numeric result code: "<n>\r".
BOOL OnNumericCode(NotifyCall& call)
{
    const char* p;
    const char* c = call.cur;
    // Peek: digits then CR (not followed by LF, which would make it an information line).
    while (*c >= '0' && *c <= '9') {
        ++c;
    }
    // "0\r" passes, "0\r\n" is left as an information line, and digits without a CR yet are
    // refused until more arrives. Reading c[1] is within the text because c[0] is a CR and not the
    // terminator.
    if (*c != '\r' || c[1] == '\n') {
        return FALSE;
    }
    if (!ParseNumericResultCode(call.rsp, call.cur, p)) {
        return FALSE;
    }
    DWORD kind = call.rsp->Kind();
    // The row wakes the device by default; these two results are the exceptions.
    if (kind == RSPKIND_NOCARRIER || kind == RSPKIND_CONNECT) {
        call.fWake = false;
    }
    call.cur = p;
    return TRUE;
}

// "+CREG: <stat>...": the current-operator refresh on a home or roaming registration, then the registration
// parser.
BOOL OnCreg(NotifyCall& call)
{
    DWORD stat = 0;
    const char* p;
    if (!ParseUInt(call.cur, false, stat, p)) {
        return FALSE;
    }
    // The flag is set before the command is built, so a failed allocation or Init is not tried
    // again for the same text. The status was read through the local p; call.cur still stands in
    // front of it for ParseRegistrationStatus, which reads the line from its start.
    if ((stat == 1 || stat == 5) && !call.rsp->FFlag(RSPFLAG_OPREFRESHQUEUED)) {
        call.rsp->SetFlags(RSPFLAG_OPREFRESHQUEUED);
        CAtCommand* cmd = new (std::nothrow) CAtCommand;
        if (cmd != nullptr &&
            cmd->Init(nullptr, "AT+COPS=3,2;+COPS?\r", nullptr, CMDOPT_INTERNAL, g_dwTimeoutCmdInit,
                      CMD_DEFAULT_EXECTIME, nullptr, g_rxHooks.ParseCurrentOperator, 2, 0, 0, 5)) {
            // Never wait for queue space on the response thread.
            QueueCommand(cmd, 0);
        } else {
            delete cmd;
        }
    }
    return ParseRegistrationStatus(call.rsp, call.cur, kNotifyRegistration);
}

// Same parser as "+CREG: " with the packet code, but without an operator refresh.
BOOL OnCgreg(NotifyCall& call)
{
    return ParseRegistrationStatus(call.rsp, call.cur, kNotifyGprsRegistration);
}

// "+CRING: <type>": the ring, held back by the call firewall until the caller identity is known.
BOOL OnCring(NotifyCall& call)
{
    if (!ParseExtRing(call.rsp, call.cur)) {
        return FALSE;
    }
    // The ring is parsed first, because the firewall hook is given the record that the parser
    // stored in the response. A held ring does not wake the device, and it is marked handled as
    // well when g_dwLastCLIP is not 0.
    if (g_fEnableTavroCallFirewall.load() && !g_rxHooks.CallFirewallRunning()) {
        g_rxHooks.HoldFirewallRing(call.rsp->Data(), call.rsp->DataSize());
        RILTRACE_INFO(u"ParseNotification: +CRING => Skip until parsing CLIP.");
        if (g_dwLastCLIP.load() != 0) {
            call.rsp->SetHandled(true);
        }
        call.fWake = false;
    }
    return TRUE;
}

// The adapters from here on hand call.cur to a parser that moves it to the end of what it read,
// where RunRow's end test goes on. Where several rows share a handler, or the parser needs to know
// the report, the row's dwCode is passed along.
BOOL OnCallProgress(NotifyCall& call) { return ParseCallProgressInformation(call.rsp, call.cur); }
BOOL OnServiceReport(NotifyCall& call) { return ParseServiceReport(call.rsp, call.cur); }
BOOL OnClip(NotifyCall& call) { return ParseRemotePartyInfo(call.rsp, call.cur, false); }
BOOL OnColp(NotifyCall& call) { return ParseRemotePartyInfo(call.rsp, call.cur, true); }
BOOL OnCcwa(NotifyCall& call) { return ParseCallWaitingInfo(call.rsp, call.cur); }
BOOL OnCssu(NotifyCall& call) { return ParseUnsolicitedSSInfo(call.rsp, call.cur); }
BOOL OnCssi(NotifyCall& call) { return ParseIntermediateSSInfo(call.rsp, call.cur); }
BOOL OnCccm(NotifyCall& call) { return ParseCallMeter(call.rsp, call.cur); }
BOOL OnChsr(NotifyCall& call) { return ParseHscsdReport(call.rsp, call.cur); }
BOOL OnCds(NotifyCall& call) { return ParseMessage(call.rsp, call.cur, call.row->dwCode); }
BOOL OnMessageIndex(NotifyCall& call) { return ParseMessageIndex(call.rsp, call.cur, call.row->dwCode); }
BOOL OnVykSignal(NotifyCall& call) { return ParseVykSignalReport(call.rsp, call.cur); }
BOOL OnSignal(NotifyCall& call) { return ParseSignalReport(call.rsp, call.cur); }
BOOL OnVykError(NotifyCall& call) { return ParseVYKError(call.rsp, call.cur); }
BOOL OnCota(NotifyCall& call) { return ParseCota(call.rsp, call.cur); }
BOOL OnPcscf(NotifyCall& call) { return ParsePcscf(call.rsp, call.cur); }
BOOL OnNetworkType(NotifyCall& call) { return ParseNetworkTypeReport(call.rsp, call.cur); }
BOOL OnFaxConnectInfo(NotifyCall& call) { return ParseFaxConnectInfo(call.rsp, call.cur); }
BOOL OnFaxParameters(NotifyCall& call) { return ParseFaxParameters(call.rsp, call.cur, call.row->dwCode); }
BOOL OnFaxPageEnd(NotifyCall& call) { return ParseFaxPageEnd(call.rsp, call.cur); }
BOOL OnFaxHangup(NotifyCall& call) { return ParseFaxHangup(call.rsp, call.cur); }
BOOL OnFaxPageStatus(NotifyCall& call) { return ParseFaxPageStatus(call.rsp, call.cur); }
BOOL OnFaxTransmitId(NotifyCall& call) { return ParseFaxTransmitId(call.rsp, call.cur); }
BOOL OnFaxPollingId(NotifyCall& call) { return ParseFaxPollingId(call.rsp, call.cur); }
BOOL OnTimeZoneReport(NotifyCall& call) { return ParseNetworkTimeZoneReport(call.rsp, call.cur); }
BOOL OnNetworkIdentity(NotifyCall& call) { return ParseNetworkIdentityReport(call.rsp, call.cur); }
BOOL On2GCells(NotifyCall& call) { return Parse2GNeighbourCells(call.rsp, call.cur); }
BOOL On3GCells(NotifyCall& call) { return Parse3GNeighbourCells(call.rsp, call.cur); }

// Read from the registry for each message, so a changed setting takes effect without a restart.
bool SmsWakeDisabled()
{
    return ReadSwitchIsOne(kHKLM, u"Drivers\\BuiltIn\\RIL", u"DisableSMSWakeUpEvent");
}

void WriteLastSmsTick()
{
    WriteRegistryDword(kHKLM, u"Software\\OEM\\PhoneSetting", u"Last_SMS_Tick", plat::GetTickCount());
}

// "+CMT: [<alpha>],<length>\r\n<pdu>": a received message.
BOOL OnCmt(NotifyCall& call)
{
    // The local p is used until the whole message has been parsed; call.cur moves only on success.
    // The alpha text is optional and is read just to get past it: both ',23' and '"Bob",23' reach
    // the comma test.
    const char* p = call.cur;
    if (*p == '"') {
        char alpha[257];
        if (!ParseQuotedString(p, alpha, sizeof(alpha), p)) {
            return FALSE;
        }
    }
    if (!MatchPrefix(p, ",", p)) {
        return FALSE;
    }
    if (!ParseMessage(call.rsp, p, call.row->dwCode)) {
        return FALSE;
    }
    call.cur = p;
    if (SmsTakeNoWake()) {
        call.fWake = false;
    }
    WriteLastSmsTick();
    // Preset to 1, so that a missing policy value does not suppress the wake-up; a stored 0 does.
    DWORD policy = 1;
    ReadRegistryDword(kHKLM, u"Security\\Policies\\Policies", u"00001033", &policy);
    if (SmsWakeDisabled() || policy == 0) {
        call.fWake = false;
        g_cmdHooks.RestartUnattendedTimer(128, 4000);
    }
    // Tests the mark before it is set below, so with WAP push enabled just the first message since
    // the last ResetNotifyState stays without a wake-up.
    if (g_fEnableTavroWapPush.load() && !s_fFirstCmt.load()) {
        call.fWake = false;
    }
    s_fFirstCmt.store(true);
    return TRUE;
}

// "+CBM: <length>\r\n<pdu>": a broadcast page.
BOOL OnCbm(NotifyCall& call)
{
    if (!ParseMessage(call.rsp, call.cur, kNotifyCbm)) {
        return FALSE;
    }
    // The parser may have dealt with the page itself or changed its kind to the route code. In
    // both cases the device is not woken, although the row's default is to wake it.
    if (call.rsp->FHandled() || call.rsp->Kind() == kNotifyOemCbRoute) {
        call.fWake = false;
    }
    return TRUE;
}

// "+CMTI: <mem>,<index>": a message stored.
BOOL OnCmti(NotifyCall& call)
{
    if (!ParseMessageIndex(call.rsp, call.cur, call.row->dwCode)) {
        return FALSE;
    }
    WriteLastSmsTick();
    if (SmsWakeDisabled()) {
        call.fWake = false;
    }
    return TRUE;
}

// "+CUSD: <m>[,<str>,<dcs>]": network text of a USSD session.
BOOL OnCusd(NotifyCall& call)
{
    if (!ParseUSSDInfo(call.rsp, call.cur)) {
        return FALSE;
    }
    // Event 14 is posted without the network's text, and the flag keeps ParseNotification from
    // posting its usual event 13, which would carry the whole raw line.
    rsp::PostEvent(rsp::kSevInfo, 14);
    call.fSkipTextEvent = true;
    return TRUE;
}

// "+FWREJ: <number>\r\n": a forwarded call was rejected.
BOOL OnFwReject(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    char number[257];
    const char* p;
    if (ParseUntilChar(call.cur, '\r', number, sizeof(number), p)) {
        RILTRACE_INFO(u"[RIL] RIL_NOTIFY_FW_REJECT_NUMBER: %hs \r\n", number);
        // The terminator is part of the data: "+FWREJ: 12345\r\n" broadcasts 6 bytes. OnVykCusd,
        // in contrast, delivers its text without one.
        BroadcastNotification(Drv(), kNotifyFwReject, number, static_cast<DWORD>(std::strlen(number) + 1));
        call.cur = p;
    } else {
        RILTRACE_INFO(u"[RIL] RIL_NOTIFY_FW_REJECT_NUMBER: unkown \r\n");
        rsp::BroadcastCode(Drv(), kNotifyFwReject);
    }
    SetUnsolicitedHandled(call.rsp);
    return TRUE;
}

// "@VYKDIS: ...": the call-end report, then the call indicator goes off.
BOOL OnCallEnd(NotifyCall& call)
{
    if (!ParseCallEndReport(call.rsp, call.cur)) {
        return FALSE;
    }
    call.fWake = true;
    WriteLedCount(0);
    return TRUE;
}

// "+PB_READY\r\n": phonebook ready.
BOOL OnPhonebookReady(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    SetUnsolicitedHandled(call.rsp);
    return TRUE;
}

// "@VYKMTCID: <n>\r\n".
BOOL OnMtCallId(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    DWORD n = 0;
    const char* p;
    // A report with no number behind the prefix is still accepted as unsolicited, with neither
    // kind nor value set; the cursor then already stands at the line end.
    if (ParseUInt(call.cur, true, n, p)) {
        SetUnsolicitedValue(call.rsp, call.row->dwCode, n);
        call.cur = p;
    }
    return TRUE;
}

// "+CRREADY\r\n": the SIM access profile released the radio.
BOOL OnCrReady(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    RILTRACE_INFO(u"ParseNotification: g_fSAPRadioIsReady:%d.", static_cast<int>(g_rxHooks.SapRadioReady()));
    g_rxHooks.SetSapReady();
    RILTRACE_INFO(u"ParseNotification: g_fSAPRadioIsReady#2:%d.", static_cast<int>(g_rxHooks.SapRadioReady()));
    SetUnsolicitedHandled(call.rsp);
    return TRUE;
}

// "+CHZ: <hex>\r\n".
BOOL OnChz(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    DWORD v = 0;
    const char* p;
    if (!ParseHexUInt(call.cur, true, v, p)) {
        return FALSE;
    }
    // The digits are hexadecimal, so "+CHZ: 10" reports 16.
    SetUnsolicitedValue(call.rsp, call.row->dwCode, v);
    call.cur = p;
    return TRUE;
}

// "@SIMLOCK: <hex>\r\n": the SIM-lock state.
BOOL OnSimLock(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    DWORD v = 0;
    const char* p;
    if (!ParseHexUInt(call.cur, true, v, p)) {
        return FALSE;
    }
    // The state is handed over before the event is set, so that a thread woken by the event finds
    // the new value.
    g_rxHooks.SetSimLockState(v);
    // Creating an event by a name that already exists opens that event, so a waiter holding it is
    // released. If nobody else has it open, the signal goes away with the handle closed below.
    plat::Handle h = plat::CreateEvent(false, false, u"SimLockWaitShellReady");
    if (h != nullptr) {
        plat::SetEvent(h);
        plat::CloseHandle(h);
    }
    SetUnsolicitedHandled(call.rsp);
    call.cur = p;
    return TRUE;
}

// "+VYK_DEACT\r\n": packet registration lost.
BOOL OnVykDeact(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    rsp::BroadcastValue(Drv(), kNotifyGprsRegistration, 3);
    SetUnsolicitedHandled(call.rsp);
    return TRUE;
}

// "%CSTAT: <entity>,<status>": readiness of phonebook ("PHB"), messaging ("SMS") and both ("RDY").
BOOL OnCstat(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    const char* p = call.cur;
    DWORD value = 0;
    // 16 is the phonebook bit and 4 the messaging bit; "RDY" stands for both, 16 + 4 = 20. The
    // chain relies on a refused prefix leaving p where it was.
    if (MatchPrefix(p, "PHB", p)) {
        value = 16;
    } else if (MatchPrefix(p, "SMS", p)) {
        value = 4;
    } else if (MatchPrefix(p, "RDY", p)) {
        value = 20;
    } else {
        const char* next;
        FindLineEnd(p, next);
        const char* comma;
        // An unknown entity is skipped up to its comma, which must lie on this line. FindText
        // stops behind the comma, so one step back lets the common "," test below work for all
        // entities. value stays 0, and the line is consumed without setting a ready bit.
        if (!FindText(p, ",", comma) || comma > next) {
            return FALSE;
        }
        p = comma - 1;
    }
    DWORD status = 0;
    if (!MatchPrefix(p, ",", p) || !ParseUInt(p, true, status, p)) {
        return FALSE;
    }
    call.cur = p;
    if (status != 1 || value == 0) {
        SetUnsolicitedHandled(call.rsp);
        return TRUE;
    }
    // Must come before the fetch_or: once the bit is set, the first arrival of messaging can no
    // longer be told from a repeat. A second "SMS" or "RDY" report therefore does not send the
    // init string again while the bit stays set.
    if ((value & 0x04) != 0 && (g_dwReadyState.load() & 0x04) == 0) {
        SendComInitString(2);
    }
    // fetch_or returns the old word, so the new bits are added once more to get the present state.
    // "PHB" followed by "SMS" reports 16 and then 20. The leading 20 in the record is its size in
    // bytes, five DWORDs.
    DWORD ready = g_dwReadyState.fetch_or(value) | value;
    DWORD rec[5] = {20, 4, 0, 0, ready};
    call.rsp->SetKind(kNotifyReadyState);
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    call.rsp->SetDataCopy(rec, sizeof(rec));
    return TRUE;
}

// "%CTZV: "yy/MM/dd,hh:mm:ss+zz"": network time with the zone in hours.
BOOL OnCtzv(NotifyCall& call)
{
    const char* p = call.cur;
    DWORD f[6] = {};
    // The cursor is local, so a refusal at any field leaves call.cur untouched. Each separator
    // must be present, and the sign of the zone is required as well.
    if (!MatchPrefix(p, "\"", p) || !ParseUInt(p, true, f[0], p) || !MatchPrefix(p, "/", p) ||
        !ParseUInt(p, true, f[1], p) || !MatchPrefix(p, "/", p) || !ParseUInt(p, true, f[2], p) ||
        !MatchPrefix(p, ",", p) || !ParseUInt(p, true, f[3], p) || !MatchPrefix(p, ":", p) ||
        !ParseUInt(p, true, f[4], p) || !MatchPrefix(p, ":", p) || !ParseUInt(p, true, f[5], p)) {
        return FALSE;
    }
    int32_t sign = 1;
    if (MatchPrefix(p, "-", p)) {
        sign = -1;
    } else if (!MatchPrefix(p, "+", p)) {
        return FALSE;
    }
    DWORD zone = 0;
    const char* lineNext;
    // FindText moves p behind the closing quote, skipping whatever stands between the zone digits
    // and it. The comparison refuses a quote found on a later line.
    if (!ParseUInt(p, true, zone, p) || !FindLineEnd(p, lineNext) || !FindText(p, "\"", p) || p > lineNext) {
        return FALSE;
    }
    BYTE rec[36] = {};
    auto put32 = [&rec](size_t off, DWORD v) { std::memcpy(rec + off, &v, 4); };
    auto put16 = [&rec](size_t off, DWORD v) {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(rec + off, &w, 2);
    };
    // Record of 36 bytes with its size in front. The 16-bit fields from offset 8 have the order of
    // SYSTEMTIME, with day of week and milliseconds left at 0. "24/03/05,10:20:30" is stored as
    // 2024, 3, 0, 5, 10, 20, 30, 0.
    put32(0, 36);
    put32(4, 0x3);
    put16(8, 2000 + f[0]);
    put16(10, f[1]);
    put16(12, 0);
    put16(14, f[2]);
    put16(16, f[3]);
    put16(18, f[4]);
    put16(20, f[5]);
    put16(22, 0);
    // The zone is converted from hours to minutes and keeps its sign in two's complement: "+02"
    // gives 120 and "-05" gives -300.
    put32(24, static_cast<DWORD>(sign * static_cast<int32_t>(zone) * 60));
    call.rsp->SetKind(kNotifyNetworkTime);
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    call.rsp->SetDataCopy(rec, sizeof(rec));
    call.cur = p;
    return TRUE;
}

// "+CGEV: <event>...": packet-domain events; network detach and deactivation are reported, others dropped.
BOOL OnCgev(NotifyCall& call)
{
    const char* next;
    if (!FindLineEnd(call.cur, next)) {
        return FALSE;
    }
    const char* p = call.cur;
    DWORD rec[4] = {16, 0, 0, 0};
    if (MatchPrefix(p, "NW DETACH", p)) {
        RILTRACE_INFO(u"ParseNotification: Parse CGEV: found NW DETACH.");
        rec[1] = 2;
    } else if (MatchPrefix(p, "NW DEACT", p)) {
        RILTRACE_INFO(u"ParseNotification: Parse CGEV: found NW DEACT.");
        rec[1] = 1;
        // All bits set means that the context is unknown; the value stays when the line has no
        // second comma or no number behind it.
        rec[2] = 0xFFFFFFFFu;
        const char* c1;
        const char* c2;
        // c1 and c2 point behind the first and second comma, and both must lie before the end of
        // this line. "NW DEACT IP,x,2" has c2 at the "2", so rec[2] becomes 2.
        if (FindText(p, ",", c1) && c1 < next && FindText(c1, ",", c2) && c2 < next) {
            DWORD cid = 0;
            const char* q;
            if (ParseUInt(c2, true, cid, q)) {
                rec[2] = cid;
            }
        }
    } else {
        // The three tests differ only in their trace; these events and unknown ones are all
        // dropped.
        if (MatchPrefix(p, "ME DEACT", p)) {
            RILTRACE_INFO(u"ParseNotification: Parse CGEV: found ME DEACT.");
        } else if (MatchPrefix(p, "ME DETACH", p)) {
            RILTRACE_INFO(u"ParseNotification: Parse CGEV: found ME DETACH.");
        } else if (MatchPrefix(p, "NW REACT", p)) {
            RILTRACE_INFO(u"ParseNotification: Parse CGEV: found NW REACT.");
        }
        return DropLine(call);
    }
    call.rsp->SetKind(kNotifyPacketEvent);
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    call.rsp->SetDataCopy(rec, sizeof(rec));
    // The rest of the line is not parsed, so the cursor is set behind its end and the end test is
    // skipped.
    call.cur = next;
    call.fSkipEndTest = true;
    return TRUE;
}

// Copies the notification into the first free slot and drops the response, since
// ReleaseHeldToolkitNotifications broadcasts the copy later. Slots are filled from the lowest up
// and emptied all together, so they go out in the order of arrival. With no free slot, or no
// memory for the copy, the notification is lost and an error event says so.
void HoldToolkit(NotifyCall& call)
{
    plat::AutoCriticalSection lock(HeldLock());
    for (HeldNotification& h : s_held) {
        if (h.code == 0) {
            DWORD len = call.rsp->DataSize();
            void* copy = nullptr;
            if (len > 0) {
                copy = plat::LocalAlloc(len);
                if (copy == nullptr) {
                    break;
                }
                std::memcpy(copy, call.rsp->Data(), len);
            }
            h.code = call.rsp->Kind();
            h.data = copy;
            h.len = copy ? len : 0;
            s_dwHeld.fetch_add(1);
            call.rsp->SetFlags(RSPFLAG_DROP);
            return;
        }
    }
    const char text[] = "Dropping Toolkit notification";
    rsp::PostTextEvent(rsp::kSevError, 0x4011, text, sizeof(text) - 1);
    SetUnsolicitedHandled(call.rsp);
}

// "+GTKI: <hex>" / "+GTKN: <hex>": toolkit proactive command or notification as hexadecimal pairs.
BOOL OnToolkitText(NotifyCall& call)
{
    const DWORD code = call.row->dwCode;
    const char* p = call.cur;
    // An empty notification ends the session at once; otherwise the text may start on the next line.
    const char* q;
    // For "+GTKN: \r\n" p stays in front of the line end, the length becomes 0 and the session end
    // is reported. In other cases a line end directly behind the prefix is skipped; if no complete
    // line follows yet, the row is refused and waits for more.
    if (!(code == kNotifyToolkitText && MatchLineStart(p, q))) {
        SkipLineStart(p, p);
    }
    const char* next;
    if (!FindLineEnd(p, next)) {
        return FALSE;
    }
    const char* cr = next - 2;
    size_t len = static_cast<size_t>(cr - p);
    // Set before the conversion, so that a line with bad digits is consumed and dropped instead of
    // being met again.
    call.cur = next;
    call.fSkipEndTest = true;
    if (len == 0 && code == kNotifyToolkitText) {
        SetUnsolicitedCode(call.rsp, kNotifyToolkitEnd);
        return TRUE;
    }
    // Two digits make a byte. With an odd count the last digit is left out of the conversion: five
    // digits give two bytes.
    size_t bytes = len / 2;
    BYTE* data = bytes ? static_cast<BYTE*>(plat::LocalAlloc(bytes)) : nullptr;
    if (bytes > 0 && data == nullptr) {
        return FALSE;
    }
    if (HexToBytes(p, bytes * 2, data, bytes) != bytes) {
        if (data != nullptr) {
            plat::LocalFree(data);
        }
        call.rsp->SetFlags(RSPFLAG_DROP);
        return TRUE;
    }
    call.rsp->SetKind(code);
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    // From here on the block belongs to the response and is not freed here; the failed conversion
    // above frees it itself. Kind and data must be in place before HoldToolkit, which copies both.
    call.rsp->SetDataBlock(data, static_cast<DWORD>(bytes));
    if (code == kNotifyToolkitCommand && !ToolkitClientReady()) {
        HoldToolkit(call);
    }
    return TRUE;
}

// "+GTKA: "<n>"" or an empty "+GTKA:": toolkit alpha acknowledgement.
BOOL OnToolkitAlpha(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    const char* p = call.cur;
    // The row literal ends at the colon, so the blank behind it is optional here.
    MatchPrefix(p, " ", p);
    DWORD value = 0;
    const char* q;
    // An empty acknowledgement reports 0 and '"3"' reports 3. Anything else is dropped as a line,
    // not refused, so that it does not stay in the pending text. MatchLineStart writes to q, which
    // leaves p at the CR for RunRow.
    if (!MatchLineStart(p, q)) {
        if (!MatchPrefix(p, "\"", p) || !ParseUInt(p, true, value, p) || !MatchPrefix(p, "\"", p) ||
            !MatchLineStart(p, q)) {
            return DropLine(call);
        }
    }
    SetUnsolicitedValue(call.rsp, kNotifyToolkitAlpha, value);
    call.cur = p;
    return TRUE;
}

// The error lines: "+EXT ERROR: <n>\r", "+CME ERROR: <n>\r", "+CMS ERROR: <n>\r".
BOOL OnExtErrorLine(NotifyCall& call, ExtErrorClass cls)
{
    int32_t code = 0;
    bool unparsed = false;
    const char* p;
    if (!ParseExtError(call.rsp, call.cur, cls, code, unparsed, p)) {
        return FALSE;
    }
    call.cur = p;
    // The line is consumed although no code could be read; the last error and the PIN state keep
    // their values.
    if (unparsed) {
        call.fSkipEndTest = true;
        return TRUE;
    }
    // Stored before the code 30 case below, so the last error still shows 30 when the response
    // itself is turned into OK.
    g_dwLastError.store(MakeLastError(cls, code));
    if (cls == ExtErrorClass::Cme) {
        if (code == 12) {
            g_rxHooks.SetLastPinState(3);
        } else if (code == 18) {
            g_rxHooks.SetLastPinState(8);
        } else if (code == 30 && s_fFakeCme30.exchange(false)) {
            call.rsp->SetOK();
        }
        if (code == 512) {
            // This code needs no CR behind it; one that is there still belongs to the line.
            call.fSkipEndTest = true;
            if (*call.cur == '\r') {
                ++call.cur;
            }
        }
    }
    return TRUE;
}

BOOL OnExtError(NotifyCall& call) { return OnExtErrorLine(call, ExtErrorClass::Ext); }
BOOL OnCmeError(NotifyCall& call) { return OnExtErrorLine(call, ExtErrorClass::Cme); }
BOOL OnCmsError(NotifyCall& call) { return OnExtErrorLine(call, ExtErrorClass::Cms); }

// "+PCD: <cid>,<state>\r\n": packet context state.
BOOL OnPcd(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    DWORD cid = 0;
    DWORD state = 0;
    const char* p = call.cur;
    if (!ParseUInt(p, true, cid, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, state, p)) {
        return FALSE;
    }
    const char* q;
    // The complete line is checked before the first broadcast and before any bookkeeping, so a
    // malformed report changes nothing.
    if (!MatchLineStart(p, q)) {
        return FALSE;
    }
    call.cur = p;
    call.fWake = false;
    CRilDriver* drv = Drv();
    DWORD pair[2] = {cid, state};
    // Goes out for every context number, including those that the bookkeeping below ignores.
    BroadcastNotification(drv, kNotifyPcd, pair, sizeof(pair));

    // Only contexts 1 to 3 are counted and masked; the slot table has entries 0 to 3.
    const bool counted = cid >= 1 && cid <= PDP_COUNTED_CIDS;
    const bool slotted = cid < PDP_SLOTS;
    if (counted) {
        DWORD bit = 1u << (cid - 1);
        // The atomic calls return the old mask, so the operation is repeated on that result to get
        // the new one. With mask 0x1, context 3 going active gives 0x5; context 1 going idle after
        // that gives 0x4.
        DWORD mask = state != 0 ? (s_dwPdpMask.fetch_or(bit) | bit) : (s_dwPdpMask.fetch_and(~bit) & ~bit);
        PhoneInfo_SetValue(12, mask);
    }
    if (state != 0) {
        if (counted && g_fDeactPDPwithOrder.load()) {
            CRilAutoLock lock(g_csPdpOrder);
            // Contexts already in the order grow older by one and the new one becomes 1. With
            // context 1 at 1, activating context 2 gives 2,1,0.
            for (DWORD c = 1; c <= PDP_COUNTED_CIDS; ++c) {
                if (c != cid && s_rgPdpOrder[c] != 0) {
                    ++s_rgPdpOrder[c];
                }
            }
            s_rgPdpOrder[cid] = 1;
            RILTRACE_INFO(u"ParseNotification: PDP++(%d).", static_cast<int>(cid));
            RILTRACE_INFO(u"ParseNotification: PDP Status(Add):%d,%d,%d.", static_cast<int>(s_rgPdpOrder[1]),
                          static_cast<int>(s_rgPdpOrder[2]), static_cast<int>(s_rgPdpOrder[3]));
        }
        if (slotted) {
            s_rgSlotState[cid].store(PDP_SLOT_ACTIVE);
        }
        SetUnsolicitedHandled(call.rsp);
    } else {
        // Provisional: the slot code further down replaces this kind when the report turns out to
        // answer a waiting command.
        SetUnsolicitedValue(call.rsp, kNotifyDisconnect, 2);
        if (counted) {
            // Counted after the mask was updated above, so 0 means that this was the last of the
            // contexts 1 to 3.
            DWORD active = PopCount3(s_dwPdpMask.load());
            if (g_rxHooks.ImsiAttachWorkaroundArmed() && active == 0) {
                DWORD gprs = g_rxHooks.GprsRegistrationStatus();
                // 2 and 5 are home and roaming in this numbering, as the traces below show; a
                // packet side that is registered already needs no extra notification.
                if (gprs != 2 && gprs != 5) {
                    RILTRACE_INFO(u"ParseNotification: CGREG UNREGISTER NOTIFY for G_IMSI ICON workaround.");
                    rsp::BroadcastValue(drv, kNotifyGprsRegistration, 1);
                    DWORD type = g_rxHooks.NetworkType();
                    DWORD reg = g_rxHooks.RegistrationStatus();
                    if ((type == 8 || type == 16) && (reg == 2 || reg == 5)) {
                        RILTRACE_INFO(reg == 2 ? u"ParseNotification: CREG-HOME for G_IMSI ICON workaround."
                                               : u"ParseNotification: CREG-ROAMING for G_IMSI ICON workaround.");
                        rsp::BroadcastValue(drv, kNotifyRegistration, reg);
                    }
                }
            }
            // Held to the end of this block, so that the order, the waiter's arming and the signal
            // change as one step towards ArmPdpDeactivationWaiter and DisarmPdpDeactivationWaiter.
            CRilAutoLock lock(g_csPdpOrder);
            if (g_fDeactPDPwithOrder.load()) {
                // 0 means that the context never entered the order, and the other entries must
                // then stay as they are. Otherwise those with a higher number move down by one to
                // close the gap: 3,2,1 without context 2 becomes 2,0,1.
                DWORD mine = s_rgPdpOrder[cid];
                for (DWORD c = 1; c <= PDP_COUNTED_CIDS; ++c) {
                    if (mine != 0 && s_rgPdpOrder[c] > mine) {
                        --s_rgPdpOrder[c];
                    }
                }
                s_rgPdpOrder[cid] = 0;
                RILTRACE_INFO(u"ParseNotification: PDP--:order:%d,%d.", static_cast<int>(cid),
                              static_cast<int>(mine));
                RILTRACE_INFO(u"ParseNotification: PDP--:status:%d,%d,%d.", static_cast<int>(s_rgPdpOrder[1]),
                              static_cast<int>(s_rgPdpOrder[2]), static_cast<int>(s_rgPdpOrder[3]));
            }
            DWORD inUse = 0;
            if (!ReadRegistryDword(kHKLM, u"Software\\OEM\\RIL", u"PDPInUse", &inUse)) {
                RILTRACE_INFO(u"ParseNotification: fail to Getregistry PDPInUse #2.");
            } else if (inUse == cid) {
                WriteRegistryDword(kHKLM, u"Software\\OEM\\RIL", u"PDPInUse", 0);
            }
            // The waiter goes first and is served once; it is disarmed before its event is set.
            // With three contexts active and a target of 1, the first deactivation leaves 2 and
            // does not release it, the second one does. The ordered event is set only when the
            // waiter was not released.
            if (s_fWaiterArmed && active <= s_dwWaiterTarget) {
                RILTRACE_INFO(u"ParseNotification: PDP--:case#1.");
                s_fWaiterArmed = false;
                if (s_hWaiterEvent != nullptr) {
                    plat::SetEvent(static_cast<plat::Handle>(s_hWaiterEvent));
                }
            } else if (g_fDeactPDPwithOrder.load()) {
                RILTRACE_INFO(u"ParseNotification: PDP--:case#3.");
                if (s_hOrderedEvent != nullptr) {
                    plat::SetEvent(static_cast<plat::Handle>(s_hOrderedEvent));
                }
            }
        }
        if (slotted) {
            // The exchange reads the old state and sets idle in one step, so a mark made by
            // PdpSlotCommandSent is used for one report only.
            DWORD was = s_rgSlotState[cid].exchange(PDP_SLOT_IDLE);
            if (was == PDP_SLOT_COMMAND_SENT) {
                // The deactivation answers the PDP command still waiting for this slot, and no other command.
                CurrentCmdInfo info = SnapshotCurrentCommand(drv);
                // All conditions are needed: the present command must be a PDP command for this
                // very slot. It then gets the deactivation as its own result, with the disconnect
                // value freed and the unsolicited flag cleared; otherwise the report stays a
                // disconnect notification.
                if (drv != nullptr && drv->FFlag(DRVFLAG_CMDPENDING) && info.fPresent &&
                    (info.dwOptions & CMDOPT_PDP) != 0 && info.dwSlot == cid) {
                    call.rsp->SetKind(RSPKIND_PDPDEACTIVATED);
                    call.rsp->FreeData();
                    call.rsp->ClearFlags(RSPFLAG_UNSOLICITED);
                }
            }
        }
    }
    // Context 9 is neither counted nor in the slot table, so apart from the broadcast and the
    // response set above its effect is a fresh call list. The query is queued for either state,
    // without waiting for queue space.
    if (cid == 9) {
        APIINFO info{};
        GetAPIInfo(30, info);
        CAtCommand* cmd = new (std::nothrow) CAtCommand;
        if (cmd != nullptr && cmd->Init(nullptr, "AT+CLCC\r", nullptr, CMDOPT_INTERNAL, info.dwTimeout,
                                        CMD_DEFAULT_EXECTIME, nullptr, g_rxHooks.ParseCallList, 0, 0, 0, 30)) {
            QueueCommand(cmd, 0);
        } else {
            delete cmd;
        }
    }
    return TRUE;
}

// "+PDP_ACTIVATED\r\n".
BOOL OnPdpActivated(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    SetUnsolicitedHandled(call.rsp);
    // The report names no context; it is booked on slot 1. The mask and the order are left to
    // "+PCD: ".
    s_rgSlotState[1].store(PDP_SLOT_ACTIVE);
    return TRUE;
}

// "+PDP_DEACTIVATED\r\n".
BOOL OnPdpDeactivated(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    SetUnsolicitedValue(call.rsp, kNotifyDisconnect, 2);
    // A deactivation that follows PdpSlotCommandSent was asked for, so it is marked handled; in
    // any other state it stays an ordinary disconnect report.
    if (s_rgSlotState[1].exchange(PDP_SLOT_IDLE) == PDP_SLOT_COMMAND_SENT) {
        call.rsp->SetHandled(true);
    }
    return TRUE;
}

// "+SIM_SWITCH\r\n".
BOOL OnSimSwitch(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    g_rxHooks.ReevaluateOperatorNames();
    SetUnsolicitedCode(call.rsp, call.row->dwCode);
    return TRUE;
}

// Reports that are only a code: "+SIM_INIT", "+SIM_APP_RESET", "+SIM_SESSION_RESET", with a line end.
BOOL OnCodeOnly(NotifyCall& call)
{
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    SetUnsolicitedCode(call.rsp, call.row->dwCode);
    return TRUE;
}

// "+FCO..." fax connect.
BOOL OnFaxConnect(NotifyCall& call)
{
    // The literal is only the start of the word, so whatever follows up to the line end is
    // accepted and consumed unread.
    const char* next;
    if (!FindLineEnd(call.cur, next)) {
        return FALSE;
    }
    SetUnsolicitedCode(call.rsp, call.row->dwCode);
    call.cur = next;
    call.fSkipEndTest = true;
    return TRUE;
}

// "+MTVTDISC\r\n": the video call ended.
BOOL OnVideoDisconnect(NotifyCall& call)
{
    call.fWake = false;
    const char* p;
    if (!MatchLineStart(call.cur, p)) {
        return FALSE;
    }
    SetUnsolicitedValue(call.rsp, call.row->dwCode, 1);
    return TRUE;
}

// "+VYKCUSD: "<text>"\r\n": the maker's USSD text, delivered as its characters without terminator.
BOOL OnVykCusd(NotifyCall& call)
{
    if (!LineComplete(call.cur)) {
        return FALSE;
    }
    char text[257];
    const char* p;
    if (!ParseQuotedString(call.cur, text, sizeof(text), p)) {
        return FALSE;
    }
    call.rsp->SetKind(call.row->dwCode);
    call.rsp->SetFlags(RSPFLAG_UNSOLICITED);
    call.rsp->SetDataCopy(text, static_cast<DWORD>(std::strlen(text)));
    call.cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// The table, in matching order.

constexpr NotifyEnd kLine = NotifyEnd::LineStart;
constexpr NotifyEnd kCr = NotifyEnd::Cr;
constexpr NotifyEnd kOwn = NotifyEnd::Handler;
constexpr NotifyMatch kPrefix = NotifyMatch::Prefix;
constexpr NotifyMatch kAnywhere = NotifyMatch::Anywhere;

// Columns: how to match, literal, handler, code, wake default, end test, name. The first row that
// matches at the cursor decides, even if its handler then refuses, so a literal that begins
// another one must stand behind the longer one. The Number row has no literal; code that reads one
// must skip it, as both passes of ParseNotification do.
const NotifyRow kRows[] = {
    {kPrefix, "+++", &OnEscapeNoCarrier, 0, true, kCr, "escape"},
    {kPrefix, "CONNECT 9600", &OnConnect9600, RSPKIND_CONNECT, true, kCr, "connect9600"},
    {kPrefix, "+dload_entry", &OnDownloadMode, 0, true, kLine, "dload"},
    {kAnywhere, "AT-Command Interpreter ready", &OnModemBanner, 0, false, kLine, "banner"},
    {kPrefix, "\r[WCDMA] ", &OnWcdmaFatal, 0, false, kOwn, "wcdmafatal"},
    {kPrefix, "[WCDMA] ", &OnWcdmaLine, 0, false, kOwn, "wcdma"},
    {kAnywhere, "DEBUGMSG", &OnDebugMsg, 0, true, kOwn, "debugmsg"},
    {NotifyMatch::Number, nullptr, &OnNumericCode, 0, true, kCr, "numeric"},
    {kPrefix, "%CPI: ", &OnCallProgress, 0, true, kLine, "cpi"},
    {kPrefix, "+CREG: ", &OnCreg, kNotifyRegistration, false, kLine, "creg"},
    {kPrefix, "+CGREG: ", &OnCgreg, kNotifyGprsRegistration, false, kLine, "cgreg"},
    {kPrefix, "+CRING: ", &OnCring, RSPKIND_RING, true, kLine, "cring"},
    {kPrefix, "+CR: ", &OnServiceReport, 0, true, kLine, "cr"},
    {kPrefix, "+CLIP: ", &OnClip, 0, true, kLine, "clip"},
    {kPrefix, "+COLP: ", &OnColp, 0, true, kLine, "colp"},
    {kPrefix, "+CCWA: ", &OnCcwa, 0, true, kLine, "ccwa"},
    {kPrefix, "+CSSU: ", &OnCssu, 0, true, kLine, "cssu"},
    {kPrefix, "+CSSI: ", &OnCssi, 0, true, kLine, "cssi"},
    {kPrefix, "+CCCM: ", &OnCccm, 0, true, kLine, "cccm"},
    {kPrefix, "+CMT: ", &OnCmt, 0x00020001u, true, kLine, "cmt"},
    {kPrefix, "+CBM: ", &OnCbm, kNotifyCbm, true, kLine, "cbm"},
    {kPrefix, "+CDS: ", &OnCds, 0x00020003u, true, kLine, "cds"},
    {kPrefix, "+CMTI: ", &OnCmti, 0x00020007u, true, kLine, "cmti"},
    {kPrefix, "+CBMI: ", &OnMessageIndex, 0x00020008u, true, kLine, "cbmi"},
    {kPrefix, "+CDSI: ", &OnMessageIndex, 0x00020009u, true, kLine, "cdsi"},
    {kPrefix, "+CUSD: ", &OnCusd, 0, true, kLine, "cusd"},
    {kPrefix, "+CHSR: ", &OnChsr, 0, true, kLine, "chsr"},
    {kPrefix, "+FWREJ: ", &OnFwReject, kNotifyFwReject, true, kLine, "fwrej"},
    {kPrefix, "@VYKCSQ: ", &OnVykSignal, 0x00400005u, false, kLine, "vykcsq"},
    {kPrefix, "%CSQ: ", &OnSignal, 0x00400005u, true, kLine, "csq"},
    {kPrefix, "@VYKDIS: ", &OnCallEnd, 0x80000035u, true, kLine, "vykdis"},
    {kPrefix, "+PB_READY", &OnPhonebookReady, 0, false, kLine, "pbready"},
    {kPrefix, "@VYKMTCID: ", &OnMtCallId, 0x8000002Bu, true, kLine, "vykmtcid"},
    {kPrefix, "+CRREADY", &OnCrReady, 0, false, kLine, "crready"},
    {kPrefix, "+CHZ: ", &OnChz, 0x8000000Du, false, kLine, "chz"},
    {kPrefix, "@SIMLOCK: ", &OnSimLock, 0, true, kLine, "simlock"},
    {kPrefix, "+VYKerror: ", &OnVykError, 0, false, kLine, "vykerror"},
    {kPrefix, "+VYK_DEACT", &OnVykDeact, 0, false, kLine, "vykdeact"},
    {kPrefix, "%CSTAT: ", &OnCstat, kNotifyReadyState, true, kLine, "cstat"},
    {kPrefix, "%CTZV: ", &OnCtzv, kNotifyNetworkTime, true, kLine, "ctzv"},
    {kPrefix, "+CGEV: ", &OnCgev, kNotifyPacketEvent, true, kOwn, "cgev"},
    {kPrefix, "+GTKI: ", &OnToolkitText, kNotifyToolkitCommand, false, kOwn, "gtki"},
    {kPrefix, "+GTKN: ", &OnToolkitText, kNotifyToolkitText, false, kOwn, "gtkn"},
    {kPrefix, "+GTKA:", &OnToolkitAlpha, kNotifyToolkitAlpha, false, kLine, "gtka"},
    {kPrefix, "+EXT ERROR: ", &OnExtError, 0, true, kCr, "exterror"},
    {kAnywhere, "+CME ERROR: ", &OnCmeError, 0, false, kCr, "cmeerror"},
    {kAnywhere, "+CMS ERROR: ", &OnCmsError, 0, false, kCr, "cmserror"},
    {kPrefix, "+PCD: ", &OnPcd, kNotifyPcd, false, kLine, "pcd"},
    {kPrefix, "+PDP_ACTIVATED", &OnPdpActivated, 0, false, kLine, "pdpactivated"},
    {kPrefix, "+PDP_DEACTIVATED", &OnPdpDeactivated, kNotifyDisconnect, false, kLine, "pdpdeactivated"},
    {kPrefix, "+COTA: ", &OnCota, 0, true, kLine, "cota"},
    {kPrefix, "+SIM_SWITCH", &OnSimSwitch, 0x8000000Bu, true, kLine, "simswitch"},
    {kPrefix, "+SIM_INIT", &OnCodeOnly, 0x8000003Bu, true, kLine, "siminit"},
    {kPrefix, "+SIM_APP_RESET", &OnCodeOnly, 0x8000003Cu, true, kLine, "simappreset"},
    {kPrefix, "+SIM_SESSION_RESET", &OnCodeOnly, 0x8000003Du, true, kLine, "simsessionreset"},
    {kPrefix, "+PCSCF: ", &OnPcscf, 0, true, kLine, "pcscf"},
    {kPrefix, "+PSRABHS: ", &OnNetworkType, 0, false, kLine, "psrabhs"},
    {kPrefix, "+FCO", &OnFaxConnect, 0x80000021u, true, kOwn, "fco"},
    {kPrefix, "+FCI:", &OnFaxConnectInfo, 0, true, kLine, "fci"},
    {kPrefix, "+FIS:", &OnFaxParameters, 0x80000023u, true, kLine, "fis"},
    {kPrefix, "+FCS:", &OnFaxParameters, 0x80000024u, true, kLine, "fcs"},
    {kPrefix, "+FET:", &OnFaxPageEnd, 0, true, kLine, "fet"},
    {kPrefix, "+FHS:", &OnFaxHangup, 0, true, kLine, "fhs"},
    {kPrefix, "+FPS:", &OnFaxPageStatus, 0, true, kLine, "fps"},
    {kPrefix, "+FTI:", &OnFaxTransmitId, 0, true, kLine, "fti"},
    {kPrefix, "+FPI:", &OnFaxPollingId, 0, true, kLine, "fpi"},
    {kPrefix, "+VYKCTZV: ", &OnTimeZoneReport, 0, false, kLine, "vykctzv"},
    {kPrefix, "+VYKCNIV: ", &OnNetworkIdentity, 0, false, kLine, "vykcniv"},
    {kPrefix, "+MTVTDISC", &OnVideoDisconnect, 0x80000032u, false, kLine, "mtvtdisc"},
    {kPrefix, "+VYKCUSD: ", &OnVykCusd, 0x80000036u, false, kLine, "vykcusd"},
    {kPrefix, "+2GNCELL: ", &On2GCells, 0, false, kLine, "2gncell"},
    {kPrefix, "+3GNCELL: ", &On3GCells, 0, false, kLine, "3gncell"},
};

// Runs one matched row; TRUE when the row accepted the text (its end test included).
bool RunRow(const NotifyRow& row, CAtResponse* rsp, const char* cur, const char*& end, bool& wake,
            bool& skipTextEvent)
{
    // Handlers that read a line are called only once the line is complete, so that a line arriving in
    // pieces is handled once, the same way as a line arriving whole.
    if (row.end == NotifyEnd::LineStart && !LineComplete(cur)) {
        return false;
    }
    if (row.end == NotifyEnd::Cr && !CrAhead(cur)) {
        return false;
    }
    // Each run starts with the row's own wake default. The caller's end, wake and skipTextEvent
    // are written only after the end test has passed, so a refused row leaves them alone.
    NotifyCall call{rsp, cur, &row, row.fWakes, false, false};
    if (!row.handler(call)) {
        return false;
    }
    const char* p = call.cur;
    if (!call.fSkipEndTest) {
        switch (row.end) {
        case NotifyEnd::LineStart:
            if (!MatchLineStart(p, p)) {
                RILTRACE_ERROR(u"ParseNotification: SFailed to find <cr><lf> at end of response.");
                return false;
            }
            break;
        case NotifyEnd::Cr:
            // Only the CR is consumed; a LF behind it is left to the framer.
            if (*p != '\r') {
                RILTRACE_ERROR(u"ParseNotification: SFailed to find <cr><lf> at end of response.");
                return false;
            }
            ++p;
            break;
        case NotifyEnd::Handler:
            break;
        }
    }
    end = p;
    wake = call.fWake;
    skipTextEvent = call.fSkipTextEvent;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

const NotifyRow* NotificationTable(size_t& count)
{
    count = std::size(kRows);
    return kRows;
}

// Tells whether the text accepted last switched the device on; ParseNotification sets it on each
// success by a table row.
bool LastNotificationWoke()
{
    return s_fLastWoke.load();
}

BOOL ParseNotification(CAtResponse* rsp, DWORD& consumed, NotifyScan* scan)
{
    const char* text = rsp->Text();
    // A parse position beyond the text is pulled back to its end. start keeps the leading line end
    // for the text event, while cur stands behind it for matching.
    const char* start = text + (rsp->ParsePos() <= rsp->Length() ? rsp->ParsePos() : rsp->Length());
    const char* cur;
    SkipLineStart(start, cur);
    const char* end = nullptr;
    bool wake = true;
    bool skipTextEvent = false;
    bool recognised = false;
    if (scan != nullptr) {
        scan->fClaimed = false;
    }

    // Rows that match at the cursor, in table order: the first one that matches decides for them.
    for (const NotifyRow& row : kRows) {
        const char* behind = cur;
        bool match = false;
        if (row.match == NotifyMatch::Prefix) {
            match = MatchPrefix(cur, row.literal, behind);
        } else if (row.match == NotifyMatch::Number) {
            match = *cur >= '0' && *cur <= '9';
        }
        if (match) {
            if (scan != nullptr) {
                // Set even when the row then refuses, which lets the caller tell a known report
                // that is still incomplete from unknown text.
                scan->fClaimed = true;
            }
            recognised = RunRow(row, rsp, behind, end, wake, skipTextEvent);
            break;
        }
    }
    // Then the rows that match further on, unless a row at the cursor took the text.
    if (!recognised) {
        const char* limit = nullptr;   // the rows may match only up to here (exclusive); null: anywhere
        if (scan != nullptr && scan->fFirstLineOnly) {
            const char* next;
            // If the first line has no end yet, no limit is set and the whole pending text is
            // searched.
            if (FindLineEnd(cur, next)) {
                limit = next;
            }
        }
        for (const NotifyRow& row : kRows) {
            if (row.match != NotifyMatch::Anywhere) {
                continue;
            }
            const char* behind;
            if (limit != nullptr) {
                // Only the first line may match: search it alone instead of the whole pending text (no row
                // text holds a line end, so a match never straddles the limit).
                const size_t hit = std::string_view(cur, static_cast<size_t>(limit - cur)).find(row.literal);
                if (hit == std::string_view::npos) {
                    continue;
                }
                behind = cur + hit + std::strlen(row.literal);
            } else if (!FindText(cur, row.literal, behind)) {
                continue;
            }
            const char* at = behind - std::strlen(row.literal);
            // The position rule holds for the two rows that restart something. The "+CME ERROR: "
            // and "+CMS ERROR: " rows are accepted behind printable text too.
            const bool banner = row.handler == &OnModemBanner || row.handler == &OnDebugMsg;
            if (banner && !AtLineStartOrNoise(cur, at)) {
                continue;
            }
            recognised = RunRow(row, rsp, behind, end, wake, skipTextEvent);
            break;
        }
    }

    if (recognised) {
        // Counted from the start of the text, not from the parse position: with the position at 10
        // and a line ending at 30, consumed is 30.
        consumed = static_cast<DWORD>(end - text);
        if (wake) {
            RILTRACE_INFO(u"ParseNotification: SetSystemPowerState POWER_STATE_ON.");
            plat::PowerPolicyNotify(6, 0);
            WriteAtLog("<RIL>Set Device ON\r\n");
        }
        s_fLastWoke.store(wake);
        if (!skipTextEvent) {
            rsp::PostTextEvent(rsp::kSevInfo, 13, start, static_cast<size_t>(end - start));
        }
        rsp->ClearFlags(RSPFLAG_LEFTOVER);
        return TRUE;
    }

    // Not recognised. A leftover of a timed-out command is filtered line by line once its CR has arrived.
    rsp->FreeData();
    if (rsp->FFlag(RSPFLAG_LEFTOVER)) {
        const char* p;
        if (FindText(cur, "\r", p)) {
            // An empty line directly behind belongs to the leftover too (a LF behind the last CR is skipped by
            // the framer).
            const char* q = *p == '\n' ? p + 1 : p;
            // For "12\r\n\r\n" p stands at the first LF and q at the second CR; p moves behind
            // that CR and the last LF is left.
            if (*q == '\r') {
                p = q + 1;
            }
            WriteAtLogEvent("<RIL>Attempting to filter bogus response.");
            rsp->ClearFlags(RSPFLAG_LEFTOVER);
            rsp->SetKind(RSPKIND_NONE);
            rsp->SetFlags(RSPFLAG_DROP);
            consumed = static_cast<DWORD>(p - text);
            CRilDriver* drv = Drv();
            // The late text may belong to a command with secret content, so only a placeholder
            // goes to the event log in that case.
            if (drv != nullptr && drv->FCurrentCommandSensitive()) {
                const char suppressed[] = "<Suppressed>";
                rsp::PostTextEvent(rsp::kSevInfo, 12, suppressed, sizeof(suppressed) - 1);
            } else {
                rsp::PostTextEvent(rsp::kSevInfo, 12, start, static_cast<size_t>(p - start));
            }
            return TRUE;
        }
    }
    // consumed is not written on this path; the caller must not use it after FALSE.
    return FALSE;
}

// ---------------------------------------------------------------------------------------------------------------
// Held toolkit notifications

void SetToolkitClientReady(bool ready)
{
    s_fToolkitReady.store(ready);
}

bool ToolkitClientReady()
{
    // The toolkit-ready control code marks it through the driver frame's hook; either mark counts.
    return s_fToolkitReady.load() || FrameDefaultMarksSnapshot().fToolkitClientReady;
}

DWORD HeldToolkitCount()
{
    return s_dwHeld.load();
}

// Mark the client ready first: until then new commands are still held, and one arriving after this
// call would wait for another release. The broadcasts run while HeldLock is held, so code that
// already holds the client locks must not take HeldLock.
void ReleaseHeldToolkitNotifications(CRilDriver* driver)
{
    if (s_dwHeld.load() == 0) {
        return;
    }
    plat::AutoCriticalSection lock(HeldLock());
    for (HeldNotification& h : s_held) {
        if (h.code != 0) {
            BroadcastNotification(driver, h.code, h.data, h.len);
            if (h.data != nullptr) {
                plat::LocalFree(h.data);
            }
            h = HeldNotification{};
            s_dwHeld.fetch_sub(1);
        }
    }
}

// Discards what is held without broadcasting it; unlike the release it does not test the count
// first.
void FreeHeldToolkitNotifications()
{
    plat::AutoCriticalSection lock(HeldLock());
    for (HeldNotification& h : s_held) {
        if (h.data != nullptr) {
            plat::LocalFree(h.data);
        }
        h = HeldNotification{};
    }
    s_dwHeld.store(0);
}

// ---------------------------------------------------------------------------------------------------------------
// Packet-data bookkeeping

DWORD PdpSlotState(DWORD slot)
{
    return slot < PDP_SLOTS ? s_rgSlotState[slot].load() : 0;
}

void SetPdpSlotState(DWORD slot, DWORD state)
{
    if (slot < PDP_SLOTS) {
        s_rgSlotState[slot].store(state);
    }
}

DWORD PdpSlotTick(DWORD slot)
{
    return slot < PDP_SLOTS ? s_rgSlotTick[slot].load() : 0;
}

// The tick is renewed on every call, but only an active slot moves to the sent state. An idle slot
// stays idle, and a later deactivation report for it is not taken as the answer to a command.
void PdpSlotCommandSent(DWORD slot)
{
    if (slot >= PDP_SLOTS) {
        return;
    }
    s_rgSlotTick[slot].store(plat::GetTickCount());
    DWORD expected = PDP_SLOT_ACTIVE;
    s_rgSlotState[slot].compare_exchange_strong(expected, PDP_SLOT_COMMAND_SENT);
}

DWORD PdpActiveCount()
{
    return PopCount3(s_dwPdpMask.load());
}

DWORD PdpActiveMask()
{
    return s_dwPdpMask.load();
}

DWORD PdpOrderCounter(DWORD cid)
{
    if (cid < 1 || cid > PDP_COUNTED_CIDS) {
        return 0;
    }
    CRilAutoLock lock(g_csPdpOrder);
    return s_rgPdpOrder[cid];
}

// There is room for one waiter; a second call replaces the first. The present count is not
// compared here, only at the next deactivation report of a context 1 to 3, so a caller whose
// target is already met gets no signal from arming.
void ArmPdpDeactivationWaiter(DWORD target, void* event)
{
    CRilAutoLock lock(g_csPdpOrder);
    s_fWaiterArmed = true;
    s_dwWaiterTarget = target;
    s_hWaiterEvent = event;
}

// OnPcd sets the event under the same lock, so after this returns the handle is no longer used
// here and its owner may close it.
void DisarmPdpDeactivationWaiter()
{
    CRilAutoLock lock(g_csPdpOrder);
    s_fWaiterArmed = false;
    s_hWaiterEvent = nullptr;
}

// Null withdraws the event; deactivations with the order enabled then signal nothing.
void SetPdpOrderedDeactivationEvent(void* event)
{
    CRilAutoLock lock(g_csPdpOrder);
    s_hOrderedEvent = event;
}

// The event handles are only forgotten, not closed, and a waiter that is armed is not signalled.
void ResetPdpBookkeeping()
{
    CRilAutoLock lock(g_csPdpOrder);
    for (DWORD i = 0; i < PDP_SLOTS; ++i) {
        s_rgSlotState[i].store(0);
        s_rgSlotTick[i].store(0);
    }
    for (DWORD& c : s_rgPdpOrder) {
        c = 0;
    }
    s_dwPdpMask.store(0);
    s_fWaiterArmed = false;
    s_dwWaiterTarget = 0;
    s_hWaiterEvent = nullptr;
    s_hOrderedEvent = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Other state

void LastFatalText(char* buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    plat::AutoCriticalSection lock(FatalLock());
    // snprintf cuts the text to the buffer and always terminates it. Until a "FATAL:" line has
    // been seen, the result is an empty string.
    std::snprintf(buf, size, "%s", s_szFatal);
}

bool FirstCmtSeen()
{
    return s_fFirstCmt.load();
}

void SetFakeCmeError30ToOk(bool pending)
{
    s_fFakeCme30.store(pending);
}

bool FakeCmeError30ToOkPending()
{
    return s_fFakeCme30.load();
}

// The locks are taken one after the other and not nested. s_fFatalBoxShown is left alone on
// purpose of its rule: its thread clears it when the box closes, and clearing it here would let a
// second box open beside the first.
void ResetNotifyState()
{
    s_fLastWoke.store(false);
    s_fFirstCmt.store(false);
    s_fFakeCme30.store(false);
    s_fToolkitReady.store(false);
    FreeHeldToolkitNotifications();
    {
        plat::AutoCriticalSection lock(FatalLock());
        s_szFatal[0] = '\0';
    }
    ResetPdpBookkeeping();
}
