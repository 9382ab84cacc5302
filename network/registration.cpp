// Registration reports and queries, the registry and phone-state mirrors of the registration and the network
// LED.

#include "network/registration.h"

#include "common/regaccess.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/hooks.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/postproc.h"
#include "lifecycle/startup.h"
#include "network/signal.h"
#include "platform/plat.h"
#include "ril/rilnet.h"

#include <cstring>
#include <new>

// The status words hold mapped RIL_REGSTAT_* values, not the modem's own numbers. Each word is a
// separate atomic, so a reader that loads several of them can catch them between two updates.
std::atomic<DWORD> g_dwRegStatus{0};
std::atomic<DWORD> g_dwGPRSRegStatus{0};
std::atomic<DWORD> g_dwLac{0};
// Cell area code and cell id are stored together once a report has passed its line-end test,
// whereas g_dwLac is set earlier and by more parses, so the two area codes can differ for a while.
std::atomic<DWORD> g_dwCellLac{0};
std::atomic<DWORD> g_dwCellId{0};
std::atomic<DWORD> g_dwNetworkType{0};
std::atomic<DWORD> g_dwSysIcon{0};
// One-shot flag: the first registered circuit report handled outside restart skipping clears it.
std::atomic<BOOL> g_bResponseCMEError{FALSE};
std::atomic<BOOL> g_fLocationUpdates{FALSE};

namespace {

constexpr int kApiGetRegistrationStatus = 8;
constexpr DWORD kReadyUnlocked = 0x08;
// Both 2000 ms limits are compared with unsigned tick differences, which stay right when the tick
// counter wraps.
constexpr DWORD kRequeryWindowMs = 2000;
constexpr DWORD kIconResendMs = 2000;
constexpr DWORD kLedRegistered = 0x80001u;
constexpr DWORD kLedNotRegistered = 0x80000u;
// The LED service takes its event record with this control code.
constexpr DWORD kIoctlLedEvent = 0x00000001u;
constexpr DWORD kStatusPacketAttached = 0x1000;
// Response flag of this file: the re-query was armed for this text already (a declined line may be
// classified again when more bytes arrive behind it).
constexpr DWORD RSPFLAG_REQUERYARMED = 0x400;

constexpr char16_t kRegStatePhoneKey[] = u"System\\State\\Phone";
constexpr char16_t kRegRssiKey[] = u"System\\OEM_State\\RSSI";

// Last statuses handed to clients (denied-to-searching rule).
std::atomic<DWORD> s_dwLastReportedCs{0};
std::atomic<DWORD> s_dwLastReportedPs{0};
// Re-query after a malformed location: armed with the tick of that report.
std::atomic<bool> s_fRequeryArmed{false};
// Meaningful only while s_fRequeryArmed is set.
std::atomic<DWORD> s_dwRequeryTick{0};
// Written by circuit reports and read by packet reports, which resend the registration status only
// when the last circuit report is old enough.
std::atomic<DWORD> s_dwLastCregTick{0};
// Query bookkeeping.
std::atomic<DWORD> s_dwQueryPending{0};
// Cleared when a client query starts and set by each processed circuit report; the broadcast
// refresh uses it to avoid telling clients the same thing twice.
std::atomic<DWORD> s_dwReportSeen{0};
std::atomic<DWORD> s_dwQueryLastStatus{0};
std::atomic<DWORD> s_dwQuerySpare{0};
// Restart skipping: in progress, and the skip-once flags of modem values 0, 2 and 3.
std::atomic<bool> s_fRestart{false};
std::atomic<bool> s_fSkipped0{false};
std::atomic<bool> s_fSkipped2{false};
std::atomic<bool> s_fSkipped3{false};
// Recomputed by each processed packet report: set when packet registration is lost while a data
// context is still active, and offered to the engine through HookImsiAttachArmed.
std::atomic<bool> s_fPsSkip{false};

bool Registered(DWORD status) { return status == RIL_REGSTAT_HOME || status == RIL_REGSTAT_ROAMING; }

DWORD ReadDriverDword(const char16_t* name)
{
    // Starting at 0 makes a setting that the read leaves untouched count as switched off.
    DWORD v = 0;
    ReadRegistryDword(kHKLM, kRegDriverKey, name, &v);
    return v;
}

bool SimUnlocked() { return (g_dwReadyState.load() & kReadyUnlocked) != 0; }

// Denied is shown as unregistered while the SIM is still locked.
DWORD Reported(DWORD status)
{
    return status == RIL_REGSTAT_DENIED && !SimUnlocked() ? RIL_REGSTAT_UNREGISTERED : status;
}

void Broadcast(DWORD code, const void* data, DWORD len)
{
    BroadcastNotification(g_pRilDriver.load(), code, data, len);
}

void BroadcastDword(DWORD code, DWORD value) { Broadcast(code, &value, sizeof(value)); }

// A denied status followed by searching is preceded by "unregistered", then the reported value is the last one.
void DeniedToSearching(bool packet, DWORD reported)
{
    // The comparison uses what clients were told, not what the modem said. With an unlocked SIM,
    // modem values 3 then 2 give denied, then an extra unregistered, then searching. With a locked
    // SIM the 3 was already shown as unregistered, so no extra step is sent.
    std::atomic<DWORD>& last = packet ? s_dwLastReportedPs : s_dwLastReportedCs;
    if (last.load() == RIL_REGSTAT_DENIED && reported == RIL_REGSTAT_ATTEMPTING) {
        BroadcastDword(packet ? RIL_NOTIFY_GPRSREGSTATUSCHANGED : RIL_NOTIFY_REGSTATUSCHANGED,
                       RIL_REGSTAT_UNREGISTERED);
    }
    last = reported;
}

void UpdateRegState(DWORD status)
{
    RILTRACE_INFO(u"UpdateRegState: SetRegistryDWORD RegStatus = %d.", static_cast<int>(status));
    WriteRegStatus(status);
}

void WriteCellularSystem(DWORD value)
{
    WriteRegistryDword(kHKLM, kRegStatePhoneKey, u"Cellular System Available", value);
}

void BroadcastLocation(DWORD lac, DWORD cell)
{
    RILLOCATIONINFO loc{sizeof(RILLOCATIONINFO), lac, cell};
    Broadcast(RIL_NOTIFY_LOCATIONUPDATE, &loc, sizeof(loc));
}

// A quoted hexadecimal number (leading zeros allowed).
bool ParseQuotedHex(const char* p, DWORD& value, const char*& rest)
{
    // p is a local copy, so the caller's position moves only through rest. value may already be
    // changed when the closing quote is missing; use it only on true. "00C3" in quotes gives 195.
    return MatchPrefix(p, "\"", p) && ParseHexUInt(p, true, value, p) && MatchPrefix(p, "\"", rest);
}

// ",<lac>,<cell>" at p; absent (no ",") is fine.
enum class LocParse { None, Ok, Bad };
// p moves past the location only on Ok. On Bad, lac may already be filled, so callers must go by
// the result. For example ,"00C3","1A2B" gives lac 195 and cell 6699.
LocParse ParseLocation(const char*& p, DWORD& lac, DWORD& cell)
{
    if (*p != ',') {
        return LocParse::None;
    }
    const char* q = p + 1;
    if (!ParseQuotedHex(q, lac, q) || !MatchPrefix(q, ",", q) || !ParseQuotedHex(q, cell, q)) {
        return LocParse::Bad;
    }
    p = q;
    return LocParse::Ok;
}

// The second character is read only after a CR was found, so the test does not run past the
// terminating zero.
bool AtLineEnd(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

// The whole line is there (a report is parsed only once its CR LF arrived).
bool LineComplete(const char* p) { return std::strstr(p, "\r\n") != nullptr; }

// A complete report line that does not parse is consumed and dropped (logged): it cannot be the answer of
// the outstanding command, and left in place it would hold up every line behind it.
BOOL DropMalformedLine(CAtResponse* rsp, const char*& cur)
{
    RILTRACE_INFO(u"ParseRegistrationStatus: malformed report dropped.");
    rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
    // Callers must have checked LineComplete first, otherwise this search would yield null. cur
    // stops on the CR LF and does not pass it, just as after a report that parsed.
    cur = std::strstr(cur, "\r\n");
    return TRUE;
}

// "+CREG: <n>,<stat>[,<lac>,<cell>]" followed by a line end, after optional leading line ends.
struct CregAnswer {
    DWORD status = 0;   // mapped
    bool fLocation = false;
    DWORD lac = 0;
    DWORD cell = 0;
};
bool ParseCregAnswer(const char* rsp, CregAnswer& out)
{
    // A null answer is treated as empty text and then fails at the prefix test.
    const char* p = rsp != nullptr ? rsp : "";
    while (MatchLineStart(p, p)) {
    }
    DWORD n = 0;
    DWORD stat = 0;
    // The first number is parsed only to get past it. For +CREG: 2,5,"00C3","1A2B" the status
    // comes from the 5 (roaming), and the location is lac 195, cell 6699.
    if (!MatchPrefix(p, "+CREG: ", p) || !ParseUInt(p, true, n, p) || !MatchPrefix(p, ",", p) ||
        !ParseUInt(p, true, stat, p)) {
        return false;
    }
    LocParse loc = ParseLocation(p, out.lac, out.cell);
    // Requiring the CR here rejects trailing text, including a location that stops after its area
    // code. On false, out may be partly filled.
    if (loc == LocParse::Bad || *p != '\r') {
        return false;
    }
    out.fLocation = loc == LocParse::Ok;
    out.status = MapRegistrationStatus(stat);
    return true;
}

// The answer of the query the outstanding command asks for reaches that command's parse untouched.
bool QueryOutstanding(const char* command)
{
    CRilDriver* driver = g_pRilDriver.load();
    if (driver == nullptr || !driver->FFlag(DRVFLAG_CMDPENDING)) {
        return false;
    }
    CurrentCmdInfo info = SnapshotCurrentCommand(driver);
    // Only the start of the command text is compared, so the trailing CR does not matter, while a
    // set command such as AT+CREG=2 differs at the character after the name and does not match.
    return info.fPresent && std::strncmp(info.szText, command, std::strlen(command)) == 0;
}

void QueueRequery()
{
    RILTRACE_INFO(u"ParseRegistrationStatus: Enable CREG query");
    CAtCommand* cmd = new (std::nothrow) CAtCommand;
    // The command has no client, so ParseRegistrationRequery broadcasts the answer instead of
    // returning data.
    if (cmd != nullptr && cmd->Init(nullptr, "AT+CREG?\r", nullptr, CMDOPT_INTERNAL, g_dwTimeoutCmdNoOp.load(),
                                    CMD_DEFAULT_EXECTIME, nullptr, &ParseRegistrationRequery, 0, 0, 0,
                                    kApiGetRegistrationStatus)) {
        // The response thread never waits for queue space.
        if (!QueueCommand(cmd, 0)) {
            RILTRACE_INFO(u"ParseRegistrationStatus: CREG query not queued (queue full).");
        }
    } else {
        // Reached when the allocation or Init failed; deleting null does nothing.
        delete cmd;
    }
}

// Restart skipping of one report; true while the restart goes on (the state updates are then skipped).
bool RestartSkip(bool packet, DWORD modemValue, bool& dropped)
{
    // With the feature setting at 0, or outside a restart, reports take the normal path.
    if (g_dwEnableRestartSkipSearchingFunction.load() == 0 || !s_fRestart.load()) {
        return false;
    }
    // Packet reports are swallowed for the whole restart and do not end it; only a circuit report
    // can.
    if (packet) {
        dropped = true;
        RILTRACE_INFO(u"ParseRegistrationStatus: Restarting..Skip CGREG.");
        return true;
    }
    // Modem values 0, 2 and 3 are each swallowed once. A repeat of one of them, or a different
    // value, ends the restart and is handled normally. For the sequence 2, 0, 2 the first two are
    // dropped and the third gets through.
    std::atomic<bool>* flag = modemValue == 0 ? &s_fSkipped0
                              : modemValue == 2 ? &s_fSkipped2
                              : modemValue == 3 ? &s_fSkipped3
                                                : nullptr;
    if (flag != nullptr && !flag->load()) {
        *flag = true;
        dropped = true;
        RILTRACE_INFO(u"ParseRegistrationStatus: Restarting..Skip CREG:%u.", static_cast<unsigned>(modemValue));
        return true;
    }
    s_fRestart = false;
    RILTRACE_INFO(u"ParseRegistrationStatus: Restarting end.");
    return false;
}

void CircuitUpdate(DWORD status, bool& dropped)
{
    const bool reg = Registered(status);
    if (PhoneInfo_Exists()) {
        PhoneInfo_SetValue(PhoneInfo::Searching, reg ? 0 : 1);
    }
    // Taken for unchanged statuses too, because PacketUpdate measures the time since the last
    // processed circuit report, not since the last change.
    s_dwLastCregTick = plat::GetTickCount();
    if (!reg) {
        WriteCellularSystem(0);
    } else if (g_bResponseCMEError.exchange(FALSE)) {
        RILTRACE_INFO(u"[RIL-FakeCMEError] Disable workaround : g_bResponseCMEError=FALSE");
    }
    // The exchange stores the new status and yields the old one in a single step. A repeated
    // status is dropped for clients, but the registry and bookkeeping updates around it still run.
    if (g_dwRegStatus.exchange(status) == status) {
        dropped = true;
    }
    if (ReadDriverDword(u"EnableIMSIAttachedIcon") != 0) {
        // With this setting on, the registry value follows circuit registration alone: network
        // type 2 while registered writes 0x11, and an unregistered report writes 0.
        WriteCellularSystem(reg ? CellularSystemBits(g_dwNetworkType.load()) : 0);
    }
    if (!reg && !WriteRegistryDword(kHKLM, kRegRssiKey, u"CSAF", 0)) {
        RILTRACE_INFO(u"ParseRegistrationStatus: Update system icon failed!#2.");
    }
    s_dwReportSeen = 1;
    s_dwQueryLastStatus = status;
}

void PacketUpdate(DWORD status, bool& dropped)
{
    const bool reg = Registered(status);
    if (g_dwGPRSRegStatus.exchange(status) == status) {
        dropped = true;
    }
    // Cleared first so that the flag reflects this report only and does not outlast the end of the
    // data context.
    s_fPsSkip = false;
    // The special handling applies only while at least one data context is active; without one,
    // packet loss is reported to clients as usual.
    if (ReadDriverDword(u"EnableSkipCGREG") != 0 && PdpActiveMask() != 0) {
        DWORD st = 0;
        ReadRegistryDword(kHKLM, kRegStatePhoneKey, u"Status", &st);
        if (!reg) {
            // Status is read, changed in this one bit and written back, so the other bits of the
            // shared value survive.
            WriteRegistryDword(kHKLM, kRegStatePhoneKey, u"Status", st & ~kStatusPacketAttached);
            DWORD type = g_dwNetworkType.load();
            if (ReadDriverDword(u"EnableIMSIAttachedIcon") == 0 &&
                (type <= 4 || type == 0x10 || type == 0x13)) {
                WriteCellularSystem(0);
            }
            // Clients are not told of lost packet registration while a data context is active;
            // s_fPsSkip records it for the engine instead.
            dropped = true;
            s_fPsSkip = true;
        } else {
            WriteRegistryDword(kHKLM, kRegStatePhoneKey, u"Status", st | kStatusPacketAttached);
            WriteCellularSystem(CellularSystemBits(g_dwNetworkType.load()));
        }
    }
    DWORD now = plat::GetTickCount();
    DWORD lastCreg = s_dwLastCregTick.load();
    RILTRACE_INFO(u"ParseRegistrationStatus: GetTickCount:%u  vs %u.", static_cast<unsigned>(now),
                  static_cast<unsigned>(lastCreg));
    DWORD icon = g_dwSysIcon.load();
    DWORD gprs = g_dwGPRSRegStatus.load();
    DWORD cs = g_dwRegStatus.load();
    RILTRACE_INFO(u"ParseRegistrationStatus: g_dwSysIcon:%u  g_dwGPRSRegStatus %u g_dwRegStatus:%u.",
                  static_cast<unsigned>(icon), static_cast<unsigned>(gprs), static_cast<unsigned>(cs));
    // Sends the circuit status again when packet service is not registered and no circuit report
    // came for over 2000 ms. The subtraction survives a tick wrap: last 0xFFFFFF00 and now
    // 0x00000800 give 2304. This broadcast is independent of dropped, which covers only the packet
    // report itself.
    if ((icon == 8 || icon == 0x10) && g_dwRadioDeAttach.load() == 1 && now - lastCreg > kIconResendMs &&
        !Registered(gprs)) {
        if (cs == RIL_REGSTAT_HOME) {
            BroadcastDword(RIL_NOTIFY_REGSTATUSCHANGED, RIL_REGSTAT_HOME);
            RILTRACE_INFO(u"ParseRegistrationStatus: CREG-HOME for G_IMSI ICON workaround.");
        } else if (cs == RIL_REGSTAT_ROAMING) {
            BroadcastDword(RIL_NOTIFY_REGSTATUSCHANGED, RIL_REGSTAT_ROAMING);
            RILTRACE_INFO(u"ParseRegistrationStatus: CREG-ROAMING for G_IMSI ICON workaround.");
        }
    }
}

// Hooks of the engine.
BOOL HookImsiAttachArmed() { return s_fPsSkip.load() ? TRUE : FALSE; }
DWORD HookRegStatus() { return g_dwRegStatus.load(); }
DWORD HookGprsRegStatus() { return g_dwGPRSRegStatus.load(); }
DWORD HookNetworkType() { return g_dwNetworkType.load(); }
BOOL HookCachedSignal(void* rec, DWORD size) { return CachedSignalRecord(rec, size) ? TRUE : FALSE; }

}  // namespace

DWORD MapRegistrationStatus(DWORD modemValue)
{
    // The position in the table is the modem value, so the order must not change: 0 is
    // unregistered, 3 denied, 5 roaming. Values of 6 and above map to unknown.
    static constexpr DWORD kMap[] = {RIL_REGSTAT_UNREGISTERED, RIL_REGSTAT_HOME,    RIL_REGSTAT_ATTEMPTING,
                                     RIL_REGSTAT_DENIED,       RIL_REGSTAT_UNKNOWN, RIL_REGSTAT_ROAMING};
    return modemValue < sizeof(kMap) / sizeof(kMap[0]) ? kMap[modemValue] : RIL_REGSTAT_UNKNOWN;
}

DWORD CellularSystemBits(DWORD networkType)
{
    static constexpr DWORD kBits[] = {0x1, 0x1, 0x10, 0x8, 0x40};
    // Only the low four bits select the entry, so 0x13 counts as 3 and gives 0x9, and 0x10 counts
    // as 0 and gives 0x1. Bit 0x1 is set in each result, including for types beyond the table.
    DWORD t = networkType & 0xF;
    return (t < sizeof(kBits) / sizeof(kBits[0]) ? kBits[t] : 0) | 0x1;
}

void UpdateNetworkLed()
{
    struct LedRequest {
        DWORD dwEvent;
        DWORD rgdwReserved[3];
        DWORD dwLast;
    };
    // The record goes to the device as raw bytes, so its size of five DWORDs must hold.
    static_assert(sizeof(LedRequest) == 20);
    LedRequest req{Registered(g_dwRegStatus.load()) ? kLedRegistered : kLedNotRegistered, {0, 0, 0}, 0};
    plat::Handle led = plat::CreateFile(u"LED1:", plat::kGenericWrite, 0);
    // A device without this LED driver is skipped silently; registration handling does not depend
    // on it.
    if (led == nullptr) {
        return;
    }
    plat::DeviceIoControl(led, kIoctlLedEvent, &req, sizeof(req), nullptr, 0, nullptr);
    plat::CloseHandle(led);
}

// Takes one report with cur at its status number. FALSE declines the text and leaves cur alone;
// TRUE means the line was consumed up to its CR LF, whether passed on or dropped.
BOOL ParseRegistrationStatus(CAtResponse* rsp, const char*& cur, DWORD code)
{
    const bool packet = code == RIL_NOTIFY_GPRSREGSTATUSCHANGED;
    // The answer of an outstanding "AT+CREG?" / "AT+CGREG?" is that command's, not a report.
    if (QueryOutstanding(packet ? "AT+CGREG?" : "AT+CREG?")) {
        return FALSE;
    }
    const char* p = cur;
    DWORD modemValue = 0;
    // Must come before parsing: a report cut off in the middle of its number or location would
    // otherwise be read wrongly or dropped as malformed. Declining it lets it be tried again once
    // the rest has arrived.
    if (!LineComplete(p)) {
        return FALSE;
    }
    if (!ParseUInt(p, true, modemValue, p)) {
        return DropMalformedLine(rsp, cur);
    }
    const DWORD status = MapRegistrationStatus(modemValue);
    DWORD lac = 0;
    DWORD cell = 0;
    bool location = false;
    // A packet report is taken as a bare status, so further text after its number fails the
    // line-end test below.
    if (!packet) {
        // The registry mirror is written at once, before the location is checked, so it also
        // follows reports that are later dropped or skipped during a restart.
        UpdateRegState(status);
        LocParse loc = ParseLocation(p, lac, cell);
        if (loc == LocParse::Bad) {
            // A malformed location arms the re-query: the next report within the window asks the modem.
            if (!rsp->FFlag(RSPFLAG_REQUERYARMED)) {
                // The flag stays with this response, so classifying the same text again does not
                // restart the window.
                rsp->SetFlags(RSPFLAG_REQUERYARMED);
                s_dwRequeryTick = plat::GetTickCount();
                s_fRequeryArmed = true;
            }
            return DropMalformedLine(rsp, cur);
        }
        location = loc == LocParse::Ok;
        if (location) {
            g_dwLac = lac;
        }
    }
    if (!AtLineEnd(p)) {
        return DropMalformedLine(rsp, cur);
    }
    // A well-formed circuit report uses up the armed state. With a malformed one at tick 5000, a
    // report at 6500 triggers the query and one at 7000 does not.
    if (!packet && s_fRequeryArmed.load() && plat::GetTickCount() - s_dwRequeryTick.load() < kRequeryWindowMs) {
        s_fRequeryArmed = false;
        QueueRequery();
    }
    if (location) {
        // Location updates go out before restart skipping is considered, so clients still get them
        // while status reports are being swallowed.
        if (g_fLocationUpdates.load()) {
            BroadcastLocation(lac, cell);
        }
        g_dwCellLac = lac;
        g_dwCellId = cell;
    }

    bool dropped = false;
    // While a report is skipped, neither update runs, so the stored statuses keep their values
    // from before the restart.
    if (!RestartSkip(packet, modemValue, dropped)) {
        if (packet) {
            PacketUpdate(status, dropped);
        } else {
            CircuitUpdate(status, dropped);
        }
    }
    // g_dwRegStatus keeps the real denied value; only the value for clients is softened while the
    // SIM is locked.
    const DWORD reported = Reported(status);
    // Must follow the updates above because the LED is chosen from g_dwRegStatus. It runs for
    // dropped reports as well.
    UpdateNetworkLed();
    // A dropped status does not reach clients, so it must not count as the last one they saw.
    if (!dropped) {
        DeniedToSearching(packet, reported);
    }

    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    if (dropped) {
        rsp->SetFlags(RSPFLAG_DROP);
    } else {
        rsp->SetKind(code);
        rsp->SetDataCopy(&reported, sizeof(reported));
    }
    cur = p;
    return TRUE;
}

HRESULT RILDrv_GetRegistrationStatus(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    // Both words are set before the command is queued, so a report arriving while the query waits
    // is counted as seen.
    s_dwQueryPending = 1;
    s_dwReportSeen = 0;
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+CREG?\r", CMDOPT_NONE, kApiGetRegistrationStatus, &ParseGetRegistrationStatus, nullptr,
                  id)) {
        return E_FAIL;
    }
    // Success returns the request id filled in by QueueCmd, not S_OK.
    return id;
}

HRESULT ParseGetRegistrationStatus(const char* rsp, void*& blob, DWORD& size)
{
    // The outputs are cleared first, so a failing path hands back no buffer and no size.
    blob = nullptr;
    size = 0;
    CregAnswer a;
    if (!ParseCregAnswer(rsp, a)) {
        return E_FAIL;
    }
    if (a.fLocation) {
        g_dwLac = a.lac;
        g_dwCellLac = a.lac;
        g_dwCellId = a.cell;
    }
    // This parse updates the registry mirror but not g_dwRegStatus, which is left to the reports
    // and the broadcast refresh.
    UpdateRegState(a.status);
    if (Registered(a.status)) {
        // Signals the network-available event, if it exists, when the answer shows home or
        // roaming.
        plat::Handle ev = NetworkAvailableEvent();
        if (ev != nullptr) {
            RILTRACE_INFO(u"ParseGetRegistrationStatus: Camp on network.");
            plat::SetEvent(ev);
        }
    }
    auto* out = static_cast<DWORD*>(plat::LocalAlloc(sizeof(DWORD)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    const DWORD reported = Reported(a.status);
    DeniedToSearching(false, reported);
    *out = reported;
    // The allocated DWORD passes to the caller through blob.
    blob = out;
    size = sizeof(DWORD);
    return S_OK;
}

HRESULT ParseRegistrationRequery(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    CregAnswer a;
    if (!ParseCregAnswer(rsp, a)) {
        return E_FAIL;
    }
    // No client waits for this answer, so the status goes out as a broadcast and blob stays null.
    BroadcastDword(RIL_NOTIFY_REGSTATUSCHANGED, a.status);
    return S_OK;
}

HRESULT ParseRegistrationBroadcastRefresh(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    CregAnswer a;
    HRESULT hr = E_FAIL;
    if (ParseCregAnswer(rsp, a)) {
        hr = S_OK;
        if (a.fLocation) {
            g_dwLac = a.lac;
        }
        DWORD status = Reported(a.status);
        // The stored status is the one after the locked-SIM rule, but before the display rule
        // below, so roaming stays visible to the driver itself.
        g_dwRegStatus = status;
        DWORD rule = 0;
        ReadRegistryDword(kHKLM, kRegPhoneSettingKey, u"ONSDisplayRule", &rule);
        // Display rule 4 shows roaming to clients as home.
        if (rule == 4 && status == RIL_REGSTAT_ROAMING) {
            status = RIL_REGSTAT_HOME;
        }
        // Clients get either the location or the status, not both. The status is also held back
        // when a query is pending and a circuit report was processed since it began.
        if (a.fLocation && g_fLocationUpdates.load()) {
            BroadcastLocation(a.lac, a.cell);
        } else if (!(s_dwQueryPending.load() != 0 && s_dwReportSeen.load() != 0)) {
            BroadcastDword(RIL_NOTIFY_REGSTATUSCHANGED, status);
        }
        DeniedToSearching(false, status);
    }
    // The bookkeeping is cleared even when the answer did not parse, so a failed refresh does not
    // hold back the status broadcast of the next one.
    s_dwQueryPending = 0;
    s_dwReportSeen = 0;
    s_dwQueryLastStatus = 0;
    s_dwQuerySpare = 0;
    return hr;
}

HRESULT ParseRegistrationLocationRefresh(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    CregAnswer a;
    if (!ParseCregAnswer(rsp, a)) {
        return E_FAIL;
    }
    // The status in the answer is ignored here; without a location the call succeeds and changes
    // nothing.
    if (a.fLocation) {
        g_dwLac = a.lac;
        g_dwCellLac = a.lac;
        g_dwCellId = a.cell;
        if (g_fLocationUpdates.load()) {
            BroadcastLocation(a.lac, a.cell);
        }
    }
    return S_OK;
}

// "+PSRABHS: <n>": high-speed packet access on or off.
BOOL ParseNetworkTypeReport(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    DWORD v = 0;
    // Unlike a registration report, a line that does not parse is declined and cur stays where it
    // was.
    if (!ParseUInt(p, true, v, p) || !AtLineEnd(p)) {
        return FALSE;
    }
    // Type 4 stands for HSDPA and 2 for UMTS; CellularSystemBits turns them into 0x41 and 0x11.
    g_dwNetworkType = v != 0 ? 4 : 2;
    BroadcastDword(RIL_NOTIFY_SYSTEMTYPECHANGED, v != 0 ? RIL_SYSTEMTYPE_HSDPA : RIL_SYSTEMTYPE_UMTS);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetHandled(true);
    cur = p;
    return TRUE;
}

void BeginRegistrationRestart()
{
    // The skip flags are cleared before the restart is switched on, so a report arriving in
    // between cannot meet flags left from an earlier restart.
    s_fSkipped0 = false;
    s_fSkipped2 = false;
    s_fSkipped3 = false;
    s_fRestart = true;
    ArmSignalRestartWindow();
}

bool RegistrationRestartInProgress() { return s_fRestart.load(); }
bool CgregSkipActive() { return s_fPsSkip.load(); }
DWORD LastReportedRegStatus(bool packet) { return packet ? s_dwLastReportedPs.load() : s_dwLastReportedCs.load(); }
bool RegistrationQueryPending() { return s_dwQueryPending.load() != 0; }
bool RegistrationReportSeen() { return s_dwReportSeen.load() != 0; }

void InstallNetworkHooks()
{
    // The engine reads registration, signal and network-type state through these pointers, so they
    // must be installed before it relies on them.
    g_rxHooks.CachedSignalRecord = &HookCachedSignal;
    g_rxHooks.ImsiAttachWorkaroundArmed = &HookImsiAttachArmed;
    g_rxHooks.RegistrationStatus = &HookRegStatus;
    g_rxHooks.GprsRegistrationStatus = &HookGprsRegStatus;
    g_rxHooks.NetworkType = &HookNetworkType;
}

void ResetNetworkState()
{
    // Only the values in memory are reset; the registry mirrors and the LED keep their state until
    // the next report, and no client is notified.
    g_dwRegStatus = 0;
    g_dwGPRSRegStatus = 0;
    g_dwLac = 0;
    g_dwCellLac = 0;
    g_dwCellId = 0;
    g_dwNetworkType = 0;
    g_dwSysIcon = 0;
    g_bResponseCMEError = FALSE;
    g_fLocationUpdates = FALSE;
    s_dwLastReportedCs = 0;
    s_dwLastReportedPs = 0;
    s_fRequeryArmed = false;
    s_dwRequeryTick = 0;
    s_dwLastCregTick = 0;
    s_dwQueryPending = 0;
    s_dwReportSeen = 0;
    s_dwQueryLastStatus = 0;
    s_dwQuerySpare = 0;
    s_fRestart = false;
    s_fSkipped0 = false;
    s_fSkipped2 = false;
    s_fSkipped3 = false;
    s_fPsSkip = false;
    // The signal module keeps its own state, which has to be reset together with this one.
    ResetSignalState();
}
