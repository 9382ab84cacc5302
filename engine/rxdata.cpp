// The response thread and HandleRxData: what happens to each response the framer cut.

#include "engine/response.h"

#include "common/regaccess.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/cmdhooks.h"
#include "engine/comhand.h"
#include "engine/hooks.h"
#include "engine/notify.h"
#include "engine/rsp_util.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <cstdio>
#include <new>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kNotifyDisconnect = 0x00010003u;
constexpr DWORD kNotifyRegistration = 0x00040001u;
constexpr DWORD kNotifySignal = 0x00400005u;
constexpr DWORD kSignalRecordSize = 32;
constexpr DWORD kApiIdEnterSimBlock = 68;
constexpr DWORD kPdpHoldMs = 59000;
constexpr DWORD kCfuQueueWaitMs = 0;   // never wait on the response thread for command-queue space

const char kUssdHookDefault[] = "+CUSD: 0,\"436F6D6D616E642053656E742E2E2E\",0\r\n0\r";

struct SinkContext {
    CRilDriver* driver;
};

CSerialChannel* Channel(CRilDriver* driver)
{
    return driver ? driver->m_pComDevice : nullptr;
}

void SetDataModeEvent(CRilDriver* driver, bool set)
{
    CSerialChannel* ch = Channel(driver);
    if (ch == nullptr || ch->DataModeEvent() == nullptr) {
        return;
    }
    if (set) {
        plat::SetEvent(ch->DataModeEvent());
    } else {
        plat::ResetEvent(ch->DataModeEvent());
    }
}

void StartPopup(const char16_t* arg)
{
    plat::CreateProcess(u"netmsgui.exe", arg);
}

// Event-log text of a response; the text of a sensitive command (an echoed PIN, say) never goes there.
void PostResponseText(CRilDriver* driver, DWORD id, const CAtResponse* rsp)
{
    if (driver != nullptr && driver->FCurrentCommandSensitive()) {
        const char suppressed[] = "<Suppressed>";
        rsp::PostTextEvent(rsp::kSevInfo, id, suppressed, sizeof(suppressed) - 1);
        return;
    }
    rsp::PostTextEvent(rsp::kSevInfo, id, rsp->Text(), rsp->Length());
}

// Queues a command answer for the command thread. Driver flag 0x10 is cleared, so that text behind the
// answer counts as unsolicited; the modem's prompt for the second text of a two-phase command is the first
// of two answers, and the flag stays set for the second.
void QueueResponse(CRilDriver* driver, CAtResponse* rsp, const CurrentCmdInfo& cmd)
{
    const bool firstPhase = cmd.fPresent && (cmd.dwOptions & CMDOPT_TWOPHASE) != 0 && cmd.fHasCmd2 &&
                            rsp->FOk() && std::strncmp(rsp->Text(), RSP_PROMPT, std::strlen(RSP_PROMPT)) == 0;
    if (!firstPhase) {
        driver->ClearFlags(DRVFLAG_CMDPENDING);
    }
    CBoundedQueue<CAtResponse>* q = ResponseQueue();
    if (q == nullptr || !q->Put(rsp, 0)) {
        // The command thread drains stale answers before every write, so a full queue holds nothing it still
        // waits for; waiting here would only stop the reading.
        RILTRACE_ERROR(u"HandleRxData: response queue full, response dropped.");
        PostResponseText(driver, 0x4012, rsp);
        delete rsp;
    }
}

// "+CUSD: 0,"<hex of the hook text>",0\r\n0\r" for the USSD hook.
bool BuildUssdHookText(std::string& out)
{
    char16_t value[260] = {};
    if (!ReadRegistryString(kHKLM, u"Software\\OEM\\RIL", u"UssdHook", value, 260)) {
        out = kUssdHookDefault;
        return true;
    }
    out = "+CUSD: 0,\"";
    char hex[3];
    for (size_t i = 0; i < 260 && value[i] != 0; ++i) {
        unsigned c = value[i] > 255 ? '?' : static_cast<unsigned>(value[i]);
        std::snprintf(hex, sizeof(hex), "%02X", c);
        out += hex;
    }
    out += "\",0\r\n0\r";
    return true;
}

// The rules for a response that answers the outstanding command. FALSE when the response was consumed here
// (dropped, or replaced by another answer that was queued).
bool ApplyCommandAnswerRules(CRilDriver* driver, CAtResponse*& rsp, const CurrentCmdInfo& cmd)
{
    const DWORD opts = cmd.dwOptions;
    const int api = cmd.nApiId;

    if (!rsp->FOk() && (opts & CMDOPT_PINRELATED) != 0) {
        ClearProtectedPin();
    }
    if (rsp->FError() && static_cast<DWORD>(rsp->ErrorCode()) == 0x8100006Du) {
        g_rxHooks.ClearPendingCallType();
        SetDataModeEvent(driver, false);
        rsp::BroadcastValue(driver, kNotifyDisconnect, 2);
    }
    if (rsp->FOk() && (opts & CMDOPT_SENSITIVE) != 0 && api == static_cast<int>(kApiIdEnterSimBlock)) {
        g_fSimBlockWorkaround.store(true);
        RILTRACE_INFO(u"Workaround for SIM_BLOCK issue.");
        g_rxHooks.ReportSimState(2);
    }
    if ((opts & CMDOPT_PDP) != 0) {
        if (rsp->Kind() == RSPKIND_PDPDEACTIVATED) {
            rsp->SetOK();
            rsp::BroadcastValue(driver, kNotifyDisconnect, 2);
        } else if (PdpSlotState(cmd.dwSlot) == PDP_SLOT_COMMAND_SENT &&
                   plat::GetTickCount() - PdpSlotTick(cmd.dwSlot) < kPdpHoldMs) {
            // The modem's own answer is not the result: the context report or the time-out completes it.
            delete rsp;
            rsp = nullptr;
            return false;
        }
    }
    if (g_fEnableQueryCFUStatus.load() && (api == 18 || api == 19 || api == 20) && rsp->FOk() &&
        (std::strncmp(cmd.szText, "AT+CCFC=0,", 10) == 0 || std::strncmp(cmd.szText, "AT+CCFC=4,", 10) == 0)) {
        APIINFO info{};
        GetAPIInfo(17, info);
        CAtCommand* q = new (std::nothrow) CAtCommand;
        if (q != nullptr && q->Init(nullptr, "AT+CCFC=0,2\r", nullptr, CMDOPT_INTERNAL, info.dwTimeout,
                                    info.dwExecTime, nullptr, g_rxHooks.ParseCfuQuery, 0, 0, 0, 17)) {
            if (QueueCommand(q, kCfuQueueWaitMs)) {
                RILTRACE_INFO(u"HandleRxData: Send CFU Query Command. g_dwQueryCFUCommand = 1.");
                g_fQueryCfuCommand.store(true);
            }
        } else {
            delete q;
        }
    }
    if (g_fQueryCfuCommand.load() && api == 17 && rsp->FError() &&
        std::strncmp(cmd.szText, "AT+CCFC=0,2\r", 12) == 0) {
        g_fQueryCfuCommand.store(false);
        DWORD last = g_rxHooks.LastCfuState();
        RILTRACE_INFO(u"HandleRxData: CFU Query Command failed, set %d to CFU_State.", static_cast<int>(last));
        WriteRegistryDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"CFU_State", last);
        if (g_hCfuUpdateEvent != nullptr) {
            plat::SetEvent(static_cast<plat::Handle>(g_hCfuUpdateEvent));
        }
    }
    if ((opts & CMDOPT_SENSITIVE) != 0 && api == 23 && rsp->FOk() && g_rxHooks.TakeUssdHookMark()) {
        std::string text;
        BuildUssdHookText(text);
        rsp->SetText(text.data(), static_cast<DWORD>(text.size()));
    }
    if (rsp->Kind() == RSPKIND_NOCARRIER) {
        const bool dialOrAnswer = (opts & (CMDOPT_DIAL | CMDOPT_ANSWER)) != 0;
        if (!dialOrAnswer && (opts & CMDOPT_HANGUP) == 0 && api != 113) {
            rsp::BroadcastValue(driver, kNotifyDisconnect, 2);
            delete rsp;
            rsp = nullptr;
            return false;
        }
        if ((opts & CMDOPT_ANSWER) != 0) {
            rsp::BroadcastValue(driver, kNotifyDisconnect, 2);
            CAtResponse* ok = CAtResponse::MakeResult(RSPKIND_OK);
            if (ok != nullptr) {
                ok->SetText(RSP_NUMERIC_OK, 2);
                delete rsp;
                rsp = ok;
            }
        }
    }
    return true;
}

void BroadcastPendingCallType(CRilDriver* driver)
{
    DWORD type = 0;
    if (g_fCallTypeLoaded.load() && g_rxHooks.TakePendingCallType(&type)) {
        DWORD rec[8] = {32, 0x1, type, 0, 0, 0, 0, 0};
        BroadcastNotification(driver, RSPKIND_RING, rec, sizeof(rec));
    }
}

// The outcome rules for one cut response, in order; the first that matches decides.
void OnResponse(CAtResponse* rsp, void* arg)
{
    CRilDriver* driver = static_cast<SinkContext*>(arg)->driver;
    TraceAtText(driver, rsp->Text(), rsp->Length(), 1);

    if (HeldToolkitCount() > 0 && ToolkitClientReady()) {
        ReleaseHeldToolkitNotifications(driver);
    }

    const bool outstanding = driver->FFlag(DRVFLAG_CMDPENDING);
    CurrentCmdInfo cmd = SnapshotCurrentCommand(driver);

    if (rsp->FFlag(RSPFLAG_NOISE)) {
        PostResponseText(driver, 0x4011, rsp);
        delete rsp;
    } else if (rsp->FFlag(RSPFLAG_DROP)) {
        PostResponseText(driver, 0x4012, rsp);
        DWORD e = static_cast<DWORD>(rsp->ErrorCode());
        if (e == 0x81000938u) {
            StartPopup(u"1");
        } else if (e == 0x81000258u && g_fSBMFeatures.load()) {
            StartPopup(u"60");
        }
        delete rsp;
    } else if (rsp->FUnsolicited() && rsp->Kind() == RSPKIND_BUSY &&
               !(outstanding && cmd.fPresent && (cmd.dwOptions & CMDOPT_DIAL) != 0)) {
        g_rxHooks.ClearPendingCallType();
        rsp::BroadcastValue(driver, kNotifyDisconnect, 4);
        delete rsp;
    } else if (rsp->FUnsolicited() && rsp->Kind() != RSPKIND_BUSY) {
        bool queued = false;
        if (rsp->Kind() != RSPKIND_NONE && !rsp->FHandled()) {
            BroadcastNotification(driver, rsp->Kind(), rsp->Data(), rsp->DataSize());
        }
        if (rsp->Kind() == RSPKIND_CONNECT) {
            SetDataModeEvent(driver, true);
            if (outstanding && cmd.fPresent && (cmd.dwOptions & CMDOPT_NOCONNECTCOMPLETE) == 0) {
                QueueResponse(driver, rsp, cmd);
                queued = true;
            }
        } else if (rsp->Kind() == kNotifyRegistration) {
            BYTE rec[kSignalRecordSize];
            if (g_rxHooks.CachedSignalRecord(rec, sizeof(rec))) {
                BroadcastNotification(driver, kNotifySignal, rec, sizeof(rec));
            }
        }
        if (!queued) {
            delete rsp;
        }
    } else if (!rsp->FUnsolicited() && rsp->Kind() == RSPKIND_NONE && driver->FFlag(DRVFLAG_INITDONE)) {
        // The modem restarted on its own.
        if (!plat::CreateProcess(u"rs.exe", u"")) {
            SignalCriticalError(RIL_EVENT_SAFEREBOOT, __LINE__, __FILE__);
        }
        delete rsp;
    } else if (outstanding) {
        // An answer (a BUSY while a dial waits is the dial's answer).
        rsp->ClearFlags(RSPFLAG_UNSOLICITED);
        if (ApplyCommandAnswerRules(driver, rsp, cmd)) {
            QueueResponse(driver, rsp, cmd);
        }
    } else if (rsp->Kind() == RSPKIND_NOCARRIER) {
        g_rxHooks.ClearPendingCallType();
        rsp::BroadcastValue(driver, kNotifyDisconnect, 2);
        delete rsp;
    } else {
        PostResponseText(driver, 0x4011, rsp);
        delete rsp;
    }

    BroadcastPendingCallType(driver);
}

}  // namespace

std::atomic<bool> g_fSimBlockWorkaround{false};

namespace {

BOOL FeedRx(CRilDriver* driver, const char* bytes, DWORD count, bool fromPort)
{
    driver = rsp::Driver(driver);
    if (driver == nullptr) {
        return TRUE;
    }
    CutContext ctx;
    ctx.driver = driver;
    ctx.fHoldBareNumberEnd = fromPort;
    SinkContext sink{driver};
    return RxFramer().Feed(bytes, count, ctx, &OnResponse, &sink);
}

}  // namespace

BOOL HandleRxData(CRilDriver* driver, const char* bytes, DWORD count)
{
    return FeedRx(driver, bytes, count, false);
}

BOOL HandleRxDataFromPort(CRilDriver* driver, const char* bytes, DWORD count)
{
    return FeedRx(driver, bytes, count, true);
}

bool RxHolding()
{
    return RxFramer().Holding();
}

BOOL SettleRxData(CRilDriver* driver)
{
    driver = rsp::Driver(driver);
    if (driver == nullptr) {
        return TRUE;
    }
    CutContext ctx;
    ctx.driver = driver;
    SinkContext sink{driver};
    return RxFramer().Settle(ctx, &OnResponse, &sink);
}

namespace {

// Reads what the port has (in chunks while they come full) and feeds it; FALSE when nothing was read.
bool ReadAndFeed(CRilDriver* driver, CSerialChannel* ch, char* buf)
{
    bool any = false;
    for (;;) {
        DWORD got = 0;
        if (!ch->Read(buf, RSP_READ_CHUNK, &got) || got == 0) {
            break;
        }
        any = true;
        ch->AccountBytes(CSerialChannel::Direction::Receive, got);
        BOOL fed = HandleRxDataFromPort(driver, buf, got);
        if (got != RSP_READ_CHUNK || !fed) {
            break;
        }
    }
    return any;
}

}  // namespace

DWORD ResponseThread(void* param)
{
    CRilDriver* driver = static_cast<CRilDriver*>(param);
    if (driver == nullptr) {
        return 0;
    }
    if (!plat::SetThreadPriority(plat::GetCurrentThread(), RIL_RESPONSE_THREAD_PRIORITY)) {
        RILTRACE_ERROR(u"ResponseThread: cannot set the thread priority.");
        return 0;
    }
    if (driver->m_pStartBarrier != nullptr) {
        driver->m_pStartBarrier->CountIn();
    }
    plat::Handle stop = static_cast<plat::Handle>(driver->m_hStopEvent);
    CSerialChannel* ch = driver->m_pComDevice;
    char buf[RSP_READ_CHUNK];
    while (stop == nullptr || plat::WaitForOne(stop, 0) != plat::kWaitObject0) {
        g_dwResponseThreadTick.store(plat::GetTickCount());
        DWORD mask = 0;
        BOOL ok = ch != nullptr && ch->WaitCommEvent(&mask);
        if (stop != nullptr && plat::WaitForOne(stop, 0) == plat::kWaitObject0) {
            break;
        }
        if (ok && mask != 0) {
            if ((mask & plat::kEvErr) != 0) {
                RILTRACE_ERROR(u"ResponseThread: COM returned EV_ERR.");
                DWORD errors = 0;
                ch->ClearCommError(&errors);
            }
            if ((mask & plat::kEvBreak) != 0) {
                ch->ClearCommBreak();
            }
            if ((mask & plat::kEvRxChar) != 0) {
                ReadAndFeed(driver, ch, buf);
            }
            // The text ends with a bare number behind information lines: an information line that is just
            // "0" or "4" is told from the final result only by its LF, so read once more at once (the rest of
            // a write cut by the read is already there), then take what came as complete. No timed wait: it
            // would delay every answer that ends in a numeric result.
            while (RxHolding() && (stop == nullptr || plat::WaitForOne(stop, 0) != plat::kWaitObject0)) {
                if (!ReadAndFeed(driver, ch, buf)) {
                    SettleRxData(driver);
                }
            }
        } else {
            RILTRACE_ERROR(u"ResponseThread: COM error.");
            DWORD cur = 0;
            if (ch == nullptr) {
                // No port: wait for the stop event instead of spinning.
                if (stop != nullptr) {
                    plat::WaitForOne(stop, plat::kInfinite);
                }
                break;
            }
            if (!ch->GetCommMask(&cur) || cur != CSerialChannel::kEventMask) {
                ch->SetCommMask(CSerialChannel::kEventMask);
            }
            if (!ok) {
                // A failed wait (the port went away) must not turn into a busy loop: the next wait fails at
                // once too, so give the stop event a moment.
                if (stop != nullptr && plat::WaitForOne(stop, 100) == plat::kWaitObject0) {
                    break;
                }
            }
        }
    }
    return 0;
}

std::atomic<DWORD> g_dwResponseThreadTick{0};
