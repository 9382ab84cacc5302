// Response post-processing at the hook points of HandleRsp.
#include "lifecycle/postproc.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "calls/callstate.h"
#include "common/regaccess.h"
#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atparse.h"
#include "engine/cmdhooks.h"
#include "engine/cmdthread.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/lifetrace.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

// Becomes TRUE at the first answer to an initialisation command, even a failed one.
std::atomic<BOOL> g_fInitCompletedOnce{FALSE};
std::atomic<BOOL> g_fSimChangeDone{FALSE};
// TRUE only after the stored IMSI prefix matched the current one; it stays FALSE when nothing was
// stored. ForwardingIndicatorRecord relies on it before using a stored forwarding state.
std::atomic<BOOL> g_fSameSim{FALSE};
std::atomic<BOOL> g_fImsiPrefixWorkaround{FALSE};
std::atomic<BOOL> g_fCbAO{FALSE}, g_fCbOI{FALSE}, g_fCbOX{FALSE}, g_fCbAI{FALSE}, g_fCbIR{FALSE};
// 0x55 is what CffByteForState gives for state 0, so the three backups start out consistent with
// each other.
std::atomic<BYTE> g_bCFFBackup{0x55};
std::atomic<BYTE> g_bCFISBackup{0};
std::atomic<BYTE> g_bCFISLine2Backup{0};
// One-shot flag: set through the ArmCfuQuery hook and cleared by the next completed command that
// ForwardingIndicatorRecord sees while its feature is on.
std::atomic<BOOL> g_fCfuQueryArmed{FALSE};
// Ends the forwarding-indicator work until the next reset, and also serves as the answer of the
// CfisEmulationOn hook.
std::atomic<BOOL> g_fCfuRecordDone{FALSE};
std::atomic<BOOL> g_fCardReaderMode{FALSE};
std::atomic<DWORD> g_dwVmailAlphaLine{0};
std::atomic<BOOL> g_fVmailAlphaPending{FALSE};
// Both file flags start as present and are cleared when FakeMailboxRecordStatus has to invent an
// answer for the file.
std::atomic<BOOL> g_fVmail2GFilePresent{TRUE};
std::atomic<BOOL> g_fVmail3GFilePresent{TRUE};

namespace {

constexpr std::u16string_view kDrv = u"Drivers\\BuiltIn\\RIL";
constexpr std::u16string_view kRil = u"Software\\Microsoft\\RIL";
constexpr std::u16string_view kSnapin = u"Software\\Snapin";

// API ids the steps look at.
constexpr int kApiRegister = 6;
constexpr int kApiClir = 12;
constexpr int kApiUssdSend = 23;
constexpr int kApiUssdCancel = 24;
constexpr int kApiDial = 25;
constexpr int kApiHangup = 27;
constexpr int kApiManageCalls = 31;
constexpr int kApiMute = 39;
constexpr int kApiImsi = 63;
constexpr int kApiBarringQuery = 69;
constexpr int kApiBarringSet = 70;
constexpr int kApiBarringPassword = 71;
constexpr int kApiEquipmentState = 73;
constexpr int kApiSimCmd = 81;
constexpr int kApiSimRecordStatus = 82;
constexpr int kApiDevSpecific = 93;
constexpr int kApiVmailAlphaLine1 = 136;
constexpr int kApiVmailAlphaLine2 = 137;

// Error codes the steps compare with.
constexpr DWORD kErrFail = 0x80004005;
constexpr DWORD kErrSimNotInserted = 0x81000209;
constexpr DWORD kErrSimFailure = 0x8100020C;
constexpr DWORD kErrNotAllowed = 0x81000704;

// Notifications raised here.
constexpr DWORD kNotifySimNotPresent = 0x00400001;
constexpr DWORD kNotifyUssdCancelled = 0x80000050;
constexpr DWORD kNotifyRadioPresence = 0x00800002;

// Event-log ids of commands without a parse function.
constexpr DWORD kEvNoParseOk = 19;
constexpr DWORD kEvNoParseFail = 20;

constexpr DWORD kAthErrorSleepMs = 2000;
constexpr DWORD kHwResetDelayMs = 3000;
// How long card-reader entry waits for the SIM-readiness run to end (it may itself wait for a command).
constexpr DWORD kCardReaderStopWaitMs = 1000;
// Five DWORDs; the size is also stored in the first word of the record itself.
constexpr DWORD kSimRecordStatusSize = 20;

// Guards g_szImsiPrefix, which is read and replaced as a whole string and so cannot be a plain
// atomic.
plat::CriticalSection g_csImsiPrefix;
char g_szImsiPrefix[IMSI_PREFIX_CHARS + 1] = {};

plat::CriticalSection g_csNetworkEvent;
plat::Handle g_hNetworkAvailableEvent = nullptr;

// The +CRREADY hook that was installed before ours (called after card-reader mode was cleared).
void (*g_pfnPrevSetSapReady)() = nullptr;

DWORD ErrorOf(const CAtResponse* rsp) { return static_cast<DWORD>(rsp->ErrorCode()); }

// This and the next two helpers treat a command without text as no match. TextIs compares the
// whole text with its "\r", so "AT+CHLD=2\r" does not match "AT+CHLD=21\r".
bool TextIs(const CAtCommand* cmd, const char* text) {
    return cmd->GetCmd() != nullptr && std::strcmp(cmd->GetCmd(), text) == 0;
}
bool TextHas(const CAtCommand* cmd, const char* part) {
    return cmd->GetCmd() != nullptr && std::strstr(cmd->GetCmd(), part) != nullptr;
}
bool TextStarts(const CAtCommand* cmd, const char* head) {
    return cmd->GetCmd() != nullptr && std::strncmp(cmd->GetCmd(), head, std::strlen(head)) == 0;
}

bool RegNonZero(plat::RegRoot root, std::u16string_view key, std::u16string_view name) {
    DWORD v = 0;
    return ReadRegistryDword(root, key, name, &v) && v != 0;
}

// A sleep of the command thread that ends early when the driver stops.
void CommandThreadSleep(CRilDriver* driver, DWORD ms) {
    // Waiting on the stop event gives the early end; without a driver or an event this is a plain
    // sleep.
    plat::Handle stop = driver ? static_cast<plat::Handle>(driver->m_hStopEvent) : nullptr;
    if (stop != nullptr) {
        plat::WaitForOne(stop, ms);
    } else {
        plat::Sleep(ms);
    }
}

std::u16string Widen(std::string_view text) {
    std::u16string w;
    for (char c : text) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return w;
}
std::string Narrow(std::u16string_view text) {
    std::string n;
    for (char16_t c : text) n.push_back(c > 0xFF ? '?' : static_cast<char>(c));
    return n;
}

// ---- Defaults of the feature hooks ---------------------------------------------------------------------

void AutomaticSelection(NetworkSelectionState* state) { *state = NetworkSelectionState{}; }
void IgnoreImsi(const char*) {}
BOOL WaitingCallFromCallState() { return g_fWaitingCallPresent.load(); }
void IgnoreEccFailure(DWORD) {}
BOOL UsimBySimType() {
    DWORD t = g_dwSimType.load();
    return (t == 2 || t == 3) ? TRUE : FALSE;
}
DWORD NoSimLockState() { return 0; }
BOOL NoCfuQueryThread() { return FALSE; }

// ---- Accessors installed into the other hook tables ----------------------------------------------------

BOOL CfisEmulationOn() { return g_fCfuRecordDone.load(); }
void ArmCfuQuery() { g_fCfuQueryArmed = TRUE; }
DWORD CfisLineState(DWORD line) {
    BYTE b = line == 2 ? g_bCFISLine2Backup.load() : g_bCFISBackup.load();
    return b & 0x1;
}
BYTE CffByte() { return g_bCFFBackup.load(); }
BOOL VmailFilePresent(BOOL threeG) { return threeG ? g_fVmail3GFilePresent.load() : g_fVmail2GFilePresent.load(); }
BOOL CardReaderModeOn() { return g_fCardReaderMode.load(); }
// The mode is cleared first, so the earlier hook already sees card-reader mode off.
void SetSapReadyChained() {
    LeaveCardReaderMode();
    if (g_pfnPrevSetSapReady != nullptr) g_pfnPrevSetSapReady();
}

// ==== Hook A ================================================================================================

// Event-log trace of commands whose answer nothing parses.
void TraceUnparsed(const CAtCommand* cmd, const CAtResponse* rsp) {
    // Commands with a parser or a handler, and no-op commands, are left out. Of the failures only
    // the general one, kErrFail, is logged; specific error codes pass silently.
    if (cmd->GetParseFunc() != nullptr || cmd->GetHandler() != nullptr || cmd->FOption(CMDOPT_NOOP)) return;
    const DWORD severity = cmd->FOption(CMDOPT_TRACESEV4) ? RIL_SEVERITY_CMD : RIL_SEVERITY_INFO;
    if (rsp->FOk()) {
        EventLogPost(severity, kEvNoParseOk, 0, nullptr, 0);
    } else if (ErrorOf(rsp) == kErrFail) {
        EventLogPost(severity, kEvNoParseFail, 0, nullptr, 0);
    }
}

// The answer to any command of the sequence marks that initialisation was reached, but only the
// command with CMDOPT_FINALINIT decides the outcome. An error in an earlier segment therefore does
// not fail the initialisation here.
void InitOutcome(CRilDriver* driver, const CAtCommand* cmd, const CAtResponse* rsp) {
    if (!cmd->FOption(CMDOPT_INITSEQ)) return;
    g_fInitCompletedOnce = TRUE;
    if (cmd->FOption(CMDOPT_FINALINIT) && driver != nullptr) SetInitComplete(driver, rsp->FOk() ? TRUE : FALSE);
}

// An operator text that may stand inside the quotes of "AT+COPS=1,<format>,"<operator>"".
bool SafeOperatorText(const char* text) {
    if (text[0] == 0) return false;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == 0x7F) return false;
    }
    return true;
}

// The PUK entered in the dialer ("**05*PUK*PIN*PIN#") is kept in the registry while the PIN-entry command
// runs; it asks for a network registration once the SIM is unlocked. The value holds the PUK and the new PIN
// in the clear, so it is removed as soon as any PIN entry completes, whatever its outcome.
void RegisterAfterDialerPuk(const CAtResponse* rsp) {
    char16_t mmi[260] = {};
    if (!ReadRegistryString(kHKLM, kDrv, u"MMI_String_from_Dialer", mmi, std::size(mmi))) return;
    const bool puk = std::u16string_view(mmi).substr(0, 5) == u"**05*";
    // The comparison has to come before the buffer is cleared. Text with another prefix is left in
    // the registry, since it does not belong to this step.
    std::memset(mmi, 0, sizeof mmi);
    if (!puk) return;
    plat::RegDeleteValue(kHKLM, kDrv, u"MMI_String_from_Dialer");
    if (!rsp->FOk() || !RegNonZero(kHKLM, kDrv, u"RegisterNWForMMIPUK")) return;

    NetworkSelectionState sel;
    // The terminator is forced because the selection comes from a replaceable hook that may fill
    // the whole array.
    g_postHooks.GetNetworkSelection(&sel);
    sel.szOperator[sizeof sel.szOperator - 1] = 0;
    LifeLog(LifeFormat("HandleRsp: Need to Queue AT Command to register on network Manual:%u Format:%u RAT:%u\r\n",
                       static_cast<unsigned>(sel.fManual), static_cast<unsigned>(sel.nFormat),
                       static_cast<unsigned>(sel.nAct)));
    const DWORD timeout = g_dwTimeoutCmdInit.load();
    if (!sel.fManual) {
        QueueInternalCmd(kApiRegister, "AT+COPS=0\r", 0, timeout);
        return;
    }
    // Manual selection needs a known format and a usable name; -1 marks a missing number. Nothing
    // is queued otherwise, not even automatic selection.
    if (sel.nFormat == -1 || !SafeOperatorText(sel.szOperator)) {
        LifeLog("HandleRsp: NO Queue Register Network Command due to error\r\n");
        return;
    }
    // The access technology is appended only when known. Format 2, operator "26201" and nAct 2
    // give AT+COPS=1,2,"26201",2, and with nAct -1 the last parameter is dropped.
    char text[96];
    int n = sel.nAct != -1 ? std::snprintf(text, sizeof text, "AT+COPS=1,%d,\"%s\",%d\r", static_cast<int>(sel.nFormat),
                                           sel.szOperator, static_cast<int>(sel.nAct))
                           : std::snprintf(text, sizeof text, "AT+COPS=1,%d,\"%s\"\r", static_cast<int>(sel.nFormat),
                                           sel.szOperator);
    // snprintf reports the length it wanted, so a result of 96 or more means a cut-off command,
    // which must not be sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        LifeLog("HandleRsp: NO Queue Register Network Command due to error\r\n");
        return;
    }
    QueueInternalCmd(kApiRegister, text, 0, timeout);
}

// A successful PIN entry reports the unlocked state and selects the SMS service if that was not
// done since the flag was last cleared. The flag is set before the hook runs. The PUK step runs
// for failed entries too, because it also removes the stored dialer text.
void PinAccepted(const CAtCommand* cmd, const CAtResponse* rsp) {
    if (!cmd->FOption(CMDOPT_PINENTRY)) return;
    if (rsp->FOk()) {
        NotifyReadyState(RIL_READYSTATE_UNLOCKED);
        if (!g_fSmsServiceUpdated.load()) {
            LifeLog("UpdateSmsServiceRegistry after PIN is unlocked\r\n");
            g_fSmsServiceUpdated = TRUE;
            g_postHooks.SelectSmsService();
        }
    }
    RegisterAfterDialerPuk(rsp);
}

// TRUE: the command was parked for the SIM security plug-in.
bool DeferOnSimLock(CAtCommand* cmd, const CAtResponse* rsp) {
    if (!cmd->FOption(CMDOPT_SIMDEFER) || !rsp->FError()) return false;
    const DWORD e = ErrorOf(rsp);
    DWORD code = 0;
    switch (e) {
    case 0x81000106: case 0x81000107: case 0x81000108: case 0x8100010A: case 0x8100010B:
    case kErrSimNotInserted: case kErrSimFailure:
        code = 8;
        break;
    case 0x81000110: case 0x81000111:
        code = 16;
        break;
    default:
        return false;
    }
    return DeferForSimSecurity(cmd, code, e) ? true : false;
}

// FALSE: the re-initialisation could not be queued.
bool Reinitialise(CRilDriver* driver, const CAtCommand* cmd, const CAtResponse* rsp) {
    if (!cmd->FOption(CMDOPT_REINIT) || !rsp->FOk() || driver == nullptr) return true;
    // Preparation comes before queueing because it resets the ready event that the final command
    // of the new sequence sets again.
    PrepareForReinit(driver);
    LifeLog("HandleRsp: RIL Reinit. PrepareForReinit().\r\n");
    if (SendComInitStringFor(driver, COM_REINIT_INDEX)) return true;
    LifeLog("HandleRsp: failed in  SendComInitString(COM_REINIT_INDEX).\r\n");
    // The ready event was reset above; without a final command nothing would set it again.
    if (driver->m_hReadyEvent != nullptr && plat::EventState(driver->m_hReadyEvent) != 1) {
        SetInitComplete(driver, FALSE);
    }
    return false;
}

// Turns the answer to a hang-up into the result the client should see. "NO CARRIER" is what a
// hang-up is meant to achieve, so it becomes OK before the FOk test and counts as hung up. An
// error becomes OK only with "EnableATHErrorHandling" set, followed by a pause, and then hungUp
// keeps the caller's value.
void HangupResult(CRilDriver* driver, const CAtCommand* cmd, CAtResponse* rsp, BOOL& hungUp) {
    if (cmd->FOption(CMDOPT_HANGUP)) {
        if (rsp->Kind() == RSPKIND_NOCARRIER) rsp->SetOK();
        if (rsp->FOk()) {
            hungUp = TRUE;
        } else if (rsp->FError() && RegNonZero(kHKLM, kDrv, u"EnableATHErrorHandling")) {
            LifeLog("HandleRsp: Got 4 for ATH, sleep 1000 ms\r\n");
            rsp->SetOK();
            CommandThreadSleep(driver, kAthErrorSleepMs);
        }
    }
    // For a command that waits for a connection, "NO CARRIER" also means the call is gone, but its
    // answer is not changed.
    if (cmd->FOption(CMDOPT_EXPECTCONNECT) && rsp->Kind() == RSPKIND_NOCARRIER) hungUp = TRUE;
}

// Remembers which line's voice-mail name was just read, so that later code can replace it. The
// line is stored before the pending flag, so a reader that sees the flag finds the matching line
// number.
void VmailAlphaRequest(const CAtCommand* cmd, const CAtResponse* rsp) {
    if (!g_fEnableOverrideVmailAlphaIdFromSIM.load() || !rsp->FOk()) return;
    if (cmd->GetApiId() == kApiVmailAlphaLine1) {
        g_dwVmailAlphaLine = 1;
        g_fVmailAlphaPending = TRUE;
    } else if (cmd->GetApiId() == kApiVmailAlphaLine2) {
        g_dwVmailAlphaLine = 2;
        g_fVmailAlphaPending = TRUE;
    }
}

// ==== Hook B ================================================================================================

void CheckSimChange() {
    if (g_fSimChangeDone.load()) return;
    const std::string current = ImsiPrefix();
    char16_t stored[257] = {};
    bool same = false;
    if (!ReadRegistryString(kHKLM, kDrv, u"StoredIMSI", stored, std::size(stored))) {
        LifeLog("HandleRsp: <CHECK_SIM_CHANGE> no stored IMSI.\r\n");
    } else {
        LifeLog(LifeFormat("HandleRsp: <CHECK_SIM_CHANGE> Stored  IMSI: %s\r\n", Narrow(stored).c_str()));
        LifeLog(LifeFormat("HandleRsp: <CHECK_SIM_CHANGE> Current  IMSI: %s\r\n", current.c_str()));
        same = std::u16string_view(stored) == Widen(current);
        g_fSameSim = same ? TRUE : FALSE;
        WriteRegistryDword(kHKLM, kDrv, u"SIMChanged", same ? 0 : 1);
        LifeLog(same ? "HandleRsp: <CHECK_SIM_CHANGE> IMSI is matched, SIM is not changed.\r\n"
                     : "HandleRsp: <CHECK_SIM_CHANGE> IMSI is not matched, SIM is changed.\r\n");
    }
    if (!same) {
        LifeLog(LifeFormat("HandleRsp: <CHECK_SIM_CHANGE> Store current IMSI: %s.\r\n", current.c_str()));
        WriteRegistryString(kHKLM, kDrv, u"StoredIMSI", Widen(current).c_str());
    }
    g_fSimChangeDone = TRUE;
}

void ImsiRead(const CAtCommand* cmd, const CAtResponse* rsp) {
    // Clients may ask for the IMSI as well, but only the driver's own successful query updates the
    // SIM state here.
    if (!cmd->FOption(CMDOPT_INTERNAL) || !rsp->FOk() || cmd->GetApiId() != kApiImsi) return;
    // Fifteen digits and the terminator, which is the smallest buffer ExtractImsi accepts.
    char imsi[16] = {};
    if (!ExtractImsi(rsp->Text(), imsi, sizeof imsi)) {
        LifeLog("HandleRsp: IMSI answer not usable, ignored.\r\n");
        return;
    }
    g_postHooks.CheckTestSim(imsi);
    if (g_fHKSIMWorkaround.load() && std::strncmp(imsi, "45404800", 8) == 0) {
        LifeLog("HandleRsp: Workaround to change 45404 to 45403\r\n");
        // Only the flag is set; the prefix stored below keeps the digits the SIM gave.
        g_fImsiPrefixWorkaround = TRUE;
    }
    // Must come before CheckSimChange, which reads the current prefix back from this buffer
    // instead of taking it as an argument.
    SetImsiPrefix(imsi);
    CheckSimChange();
    g_postHooks.CheckPLMNInTable(imsi);
}

// When the network refuses to swap calls while another call is waiting, the waiting call is turned
// down with "AT+CHLD=0" and a message program is started. Other refusals of "AT+CHLD" commands are
// left alone.
void RefusedSwap(const CAtCommand* cmd, const CAtResponse* rsp) {
    if (cmd->GetApiId() != kApiManageCalls || !rsp->FError() || ErrorOf(rsp) != kErrNotAllowed) return;
    if (!TextIs(cmd, "AT+CHLD=2\r") || !g_postHooks.WaitingCallPresent()) return;
    QueueInternalCmd(kApiManageCalls, "AT+CHLD=0\r", 0, g_dwTimeoutCmdInit.load());
    plat::CreateProcess(u"netmsgui.exe", u"81");
}

// TRUE when the command is one of the SIM-readiness commands (which end here).
bool ReadinessCommand(CRilDriver* driver, const CAtCommand* cmd, const CAtResponse* rsp) {
    if (driver == nullptr) return false;
    const bool ok = rsp->FOk();
    const DWORD e = ErrorOf(rsp);
    if (cmd->FOption(CMDOPT_SIMPINQUERY)) {
        // The lock value is taken only from a block of exactly 4 bytes. In other cases it stays 0,
        // and the step has to judge by ok and the error code.
        DWORD locked = 0;
        if (ok && rsp->DataSize() == sizeof(DWORD)) std::memcpy(&locked, rsp->Data(), sizeof locked);
        ReadinessPinState(driver, ok, e, locked);
        return true;
    }
    if (cmd->FOption(CMDOPT_SIMFILEREAD) && !ok) {
        g_postHooks.EccQueryFailed(e);
        ReadinessEccQueryFailed(driver);
        return true;
    }
    if (cmd->FOption(CMDOPT_SIMINITDONE)) {
        ReadinessMessagingSetup(driver, ok);
        return true;
    }
    if (cmd->FOption(CMDOPT_PBREADY)) {
        ReadinessPhonebookPoll(driver, ok, rsp->Text());
        return true;
    }
    return false;
}

// ==== Hook C ================================================================================================

void ReportSimError(CRilDriver* driver, const CAtResponse* rsp) {
    const DWORD e = ErrorOf(rsp);
    if (e == 0) return;
    if ((e == kErrSimNotInserted || e == kErrSimFailure) && driver != nullptr) {
        BroadcastNotification(driver, kNotifySimNotPresent, nullptr, 0);
    }
    if (((e >> 8) & 0xFF) == 2) UpdateSIMState(e);
}

void EquipmentStateQuery(const CAtCommand* cmd, const CAtResponse* rsp, BOOL& radioOff) {
    if (cmd->GetApiId() != kApiEquipmentState || !rsp->FOk() || rsp->DataSize() < 3 * sizeof(DWORD)) return;
    DWORD support = 0;
    // Reads the third DWORD, at offset 8, which is why at least 12 bytes are required. 1 means
    // radio off and 2 radio on; other values leave the caller's flag as it was.
    std::memcpy(&support, static_cast<const BYTE*>(rsp->Data()) + 2 * sizeof(DWORD), sizeof support);
    if (support == 1) radioOff = TRUE;
    if (support == 2) radioOff = FALSE;
}

void BarringPasswordMark(const CAtCommand* cmd, const CAtResponse* rsp) {
    // The test is "not an error" rather than "OK", so other kinds of answer clear the mark as
    // well.
    if (g_fSBMFeatures.load() && cmd->GetApiId() == kApiBarringPassword && !rsp->FError()) {
        g_fBarringPasswordMark = FALSE;
    }
}

// The record-status query of a mailbox number file that the SIM lacks: answered as if the file existed, so
// that the voice-mail number can come from the registry.
void FakeMailboxRecordStatus(const CAtCommand* cmd, CAtResponse* rsp) {
    if (!g_fEnableGetVmailFromRegistry.load() || cmd->GetApiId() != kApiSimRecordStatus || !rsp->FError() ||
        rsp->DataSize() == 0) {
        return;
    }
    const char* answer = nullptr;
    std::atomic<BOOL>* present = nullptr;
    if (TextStarts(cmd, "AT+CRSM=192,28439,0,0,15")) {
        LifeLog("HandleRsp: Fake 2G MBSN Get Response.\r\n");
        present = &g_fVmail2GFilePresent;
        // With the default parser this gives size 0x30 = 48 and record length 0x18 = 24, hence 2
        // records.
        answer = "+CRSM: 144,0,000000306F17040011F44401020118\r\n0\r";
    } else if (TextStarts(cmd, "AT+CRSM=192,28615,0,0,15")) {
        LifeLog("HandleRsp: Fake 3G MBSN Get Response.\r\n");
        present = &g_fVmail3GFilePresent;
        // Size 0x68 = 104 and record length 0x1A = 26 give 4 records.
        answer = "+CRSM: 144,0,000000686FC7040011F0AA0402011A\r\n";
    } else {
        return;
    }
    *present = FALSE;
    void* blob = nullptr;
    DWORD size = 0;
    // The text goes through the same parser hook as a real answer, so the client gets the usual
    // record layout. Without a parser the original error stands.
    HRESULT hr = g_postHooks.ParseGetSimRecordStatus ? g_postHooks.ParseGetSimRecordStatus(answer, blob, size) : E_FAIL;
    if (hr < 0) {
        // A block left behind by a failed parse belongs to this function and is freed here. After
        // success it is passed to the response and must not be freed.
        if (blob != nullptr) plat::LocalFree(blob);
        return;
    }
    rsp->SetOK();
    // A successful parse may still yield no block, for instance with a record length of 0; the
    // response then gets a null block of size 0.
    rsp->SetDataBlock(blob, blob != nullptr ? size : 0);
}

// With the alternate line service off, a UK SIM that flags a line-2 voice mail in the CPHS message waiting
// file would light the indicator for a line the phone cannot use: the line-2 nibble is reported as "no
// message waiting".
void Line2VoiceMailIndicator(const CAtCommand* cmd, CAtResponse* rsp) {
    if (!g_fDisableALSSupport.load() || !ImsiPrefixBeginsWith("23433")) return;
    if (cmd->GetApiId() != kApiSimCmd || !TextHas(cmd, "AT+CRSM=176,28433,0,0") || !rsp->FOk()) return;
    // Four DWORDs precede the file bytes in the block. The size test guarantees at least one byte
    // behind them before data[kHeader] is read.
    constexpr DWORD kHeader = 16;
    if (rsp->DataSize() <= kHeader) return;
    const BYTE* data = static_cast<const BYTE*>(rsp->Data());
    DWORD words[4];
    std::memcpy(words, data, sizeof words);
    // Changes are made only if the flag word announces the data, the card status is 144,0 and the
    // upper nibble has bit 7 or bit 5 set.
    if ((words[1] & 0x4) == 0 || words[2] != 144 || words[3] != 0 || (data[kHeader] & 0xA0) == 0) return;
    LifeLog("HandleRsp: Read EF 6F11: OUK Line2 VMI.\r\n");
    DWORD len = 0;
    // TakeData lifts the block out of the response so that it can be edited, and SetDataBlock puts
    // the same block back.
    BYTE* block = static_cast<BYTE*>(rsp->TakeData(len));
    // Keeps the low nibble and replaces the high one: 0xA5 becomes 0x55, and 0xAA becomes 0x5A.
    block[kHeader] = static_cast<BYTE>((block[kHeader] & 0x0F) | 0x50);
    rsp->SetDataBlock(block, len);
}

// Resets the radio some seconds after a device command that asks for it, unless a SIM lock state
// is reported. The wait runs on the command thread, so no other command is handled meanwhile.
void DelayedHardwareReset(CRilDriver* driver, const CAtCommand* cmd, const CAtResponse* rsp) {
    if (cmd->GetApiId() != kApiDevSpecific || !cmd->FOption(CMDOPT_HWRESETAFTER) || !rsp->FOk()) return;
    if (g_postHooks.SimLockState() != 0) return;
    CommandThreadSleep(driver, kHwResetDelayMs);
    if (g_frameHooks.ResetRadioHardware != nullptr) g_frameHooks.ResetRadioHardware();
}

struct BarringFacility {
    const char* name;
    std::atomic<BOOL>* flag;
};
const BarringFacility kFacilities[] = {
    {"AO", &g_fCbAO}, {"OI", &g_fCbOI}, {"OX", &g_fCbOX}, {"AI", &g_fCbAI}, {"IR", &g_fCbIR},
};

void SetBarring(std::atomic<BOOL>& flag, const char* name, bool enabled) {
    flag = enabled ? TRUE : FALSE;
    LifeLog(LifeFormat("HandleRsp: [Call Barring]: %s %s.\r\n", name, enabled ? "enabled" : "disabled"));
}

// The facilities that exclude each other: the three outgoing ones, and the two incoming ones.
std::vector<const BarringFacility*> BarringGroupOf(const BarringFacility& f) {
    std::vector<const BarringFacility*> out;
    // Facilities are told apart by the address of their flag. For "AO" the group is "OI" and "OX";
    // for "AI" it is just "IR".
    const bool incoming = f.flag == &g_fCbAI || f.flag == &g_fCbIR;
    for (const BarringFacility& g : kFacilities) {
        const bool gIncoming = g.flag == &g_fCbAI || g.flag == &g_fCbIR;
        if (&g != &f && gIncoming == incoming) out.push_back(&g);
    }
    return out;
}

// Tracks which barring facilities are active and uses that to judge a refused lift. A successful
// query sets the flag of the facility it names, and a successful change sets or clears it. The
// flags are kept up only while one of the three switches is on, and they start as not active, so a
// facility that was never queried counts as clear.
void CallBarringState(const CAtCommand* cmd, CAtResponse* rsp) {
    const bool tmo = g_fEnableTMODECallBarring.load();
    const bool voda = g_fEnableVodaDECallBarring.load();
    const bool brightStar = g_fEnableBrightStarCBWorkaround.load();
    if (!tmo && !voda && !brightStar) return;
    const int api = cmd->GetApiId();

    if (api == kApiBarringQuery && rsp->FOk() && rsp->DataSize() == sizeof(DWORD)) {
        DWORD status = 0;
        std::memcpy(&status, rsp->Data(), sizeof status);
        for (const BarringFacility& f : kFacilities) {
            char query[32];
            std::snprintf(query, sizeof query, "AT+CLCK=\"%s\",2,\r", f.name);
            // The network's status is compared with 2 for enabled; any other value clears the
            // flag.
            if (TextHas(cmd, query)) SetBarring(*f.flag, f.name, status == 2);
        }
    }
    if (api == kApiBarringSet && rsp->FOk()) {
        for (const BarringFacility& f : kFacilities) {
            char lift[32], set[32];
            std::snprintf(lift, sizeof lift, "AT+CLCK=\"%s\",0,", f.name);
            std::snprintf(set, sizeof set, "AT+CLCK=\"%s\",1,", f.name);
            if (TextHas(cmd, lift)) SetBarring(*f.flag, f.name, false);
            if (TextHas(cmd, set)) {
                SetBarring(*f.flag, f.name, true);
                // Setting one facility replaces the others of its group. After "OI" is set, "AO"
                // and "OX" are marked as disabled without a further query.
                for (const BarringFacility* g : BarringGroupOf(f)) SetBarring(*g->flag, g->name, false);
            }
        }
    }
    if (api != kApiBarringSet || !rsp->FError() || ErrorOf(rsp) != kErrNotAllowed) return;

    // Lifting "all incoming" or "all outgoing" barring that the network refuses because none of its
    // facilities is active counts as done on these networks.
    const bool vodaSim = voda && (ImsiPrefixBeginsWith("26202") || ImsiPrefixBeginsWith("26201"));
    const bool brightStarSim = brightStar && ImsiPrefixBeginsWith("73404");
    if (!vodaSim && !brightStarSim) return;
    const bool incomingClear = !g_fCbAI.load() && !g_fCbIR.load();
    const bool outgoingClear = !g_fCbAO.load() && !g_fCbOI.load() && !g_fCbOX.load();
    // The dialled forms are accepted for the second kind of SIM only. They match when the code
    // appears anywhere in the command, so the password after it does not matter.
    const bool liftIncoming = TextHas(cmd, "AT+CLCK=\"AC\",0,") || (brightStarSim && TextHas(cmd, "ATD#353*"));
    const bool liftOutgoing = TextHas(cmd, "AT+CLCK=\"AG\",0,") || (brightStarSim && TextHas(cmd, "ATD#333*"));
    // Example: on a 26202 SIM with "AI" and "IR" both clear, a refused AT+CLCK="AC",0 is answered
    // as OK. If either flag is set, the client gets the real error.
    if (liftIncoming && incomingClear) {
        if (brightStarSim) LifeLogAlways("VYK_RIL [Call Barring]: make ok1  !\r\n");
        else LifeLog("HandleRsp: [Call Barring]: AC lift reported as OK.\r\n");
        rsp->SetOK();
    } else if (liftOutgoing && outgoingClear) {
        if (brightStarSim) LifeLogAlways("VYK_RIL [Call Barring]: make ok2!\r\n");
        else LifeLog("HandleRsp: [Call Barring]: AG lift reported as OK.\r\n");
        rsp->SetOK();
    }
}

// Creates the event on first use and returns the same handle afterwards. The lock keeps two
// callers from creating it twice and leaking one handle.
plat::Handle EnsureNetworkAvailableEvent() {
    plat::AutoCriticalSection guard(g_csNetworkEvent);
    if (g_hNetworkAvailableEvent == nullptr) {
        LifeLog("HandleRsp: <RECORD_CFU_STATE> SendRILCmdHandleRsp(): Create event - g_hNetworkAvailableEvent.\r\n");
        g_hNetworkAvailableEvent = plat::CreateEvent(false, false, u"NetworkAcailable");
    }
    return g_hNetworkAvailableEvent;
}

// The SIM has no forwarding indication file (its record-status query failed): the indicator comes from the
// state stored for the same SIM, or from a query to the network.
void ForwardingIndicatorRecord(const CAtCommand* cmd, CAtResponse* rsp) {
    if (!g_fEnableRecordCFUState.load() || !g_fCfuQueryArmed.load()) return;
    // Disarmed before the command is examined, so the flag covers just one completion, even when
    // that command turns out to be a different one.
    g_fCfuQueryArmed = FALSE;
    if (cmd->GetApiId() != kApiSimRecordStatus || g_fCfuRecordDone.load() || !rsp->FError()) return;

    bool useStored = false;
    DWORD stored = 0;
    if (g_fSameSim.load()) {
        if (!ReadRegistryDword(kHKLM, kDrv, u"CFU_State", &stored)) {
            LifeLog("HandleRsp: <RECORD_CFU_STATE> no stored CFU state.\r\n");
        } else if (stored > 3) {
            LifeLog(LifeFormat("HandleRsp: <RECORD_CFU_STATE> Get stored CFU state failed: %d.\r\n",
                               static_cast<int>(stored)));
        } else {
            useStored = true;
        }
    }
    if (useStored) {
        LifeLog(LifeFormat("HandleRsp: <RECORD_CFU_STATE> IMSI matched, use stored CFU: %d.\r\n",
                           static_cast<int>(stored)));
        // Imitates the record a real file would give: a flat file of 1 byte for a SIM, or one
        // record of 16 bytes for a USIM. The words have the order used by
        // DecodeRecordStatusAnswer: size, mask, file type, record count, item size.
        DWORD record[5] = {kSimRecordStatusSize, 0x5, 1, 0, 1};
        if (g_postHooks.IsUsim()) {
            record[1] = 0x7;
            record[2] = 3;
            record[3] = 1;
            record[4] = 16;
        }
        // Allocated before any state changes, so that running out of memory leaves the backups and
        // the done flag untouched.
        void* blob = plat::LocalAlloc(sizeof record);
        if (blob == nullptr) {
            // The client hears the record-status error it got; the indicator is tried again on the next query.
            LifeLogError("HandleRsp: <RECORD_CFU_STATE> no memory for the record status.\r\n");
            return;
        }
        g_bCFFBackup = CffByteForState(stored);
        g_bCFISBackup = static_cast<BYTE>(stored & 0x1);
        g_bCFISLine2Backup = static_cast<BYTE>((stored >> 1) & 0x1);
        LifeLog(LifeFormat("HandleRsp: <RECORD_CFU_STATE> SendRILCmdHandleRsp(): bCFFBackup: %X, g_bCFISBackup: %x, "
                           "g_bCFISLine2Backup: %x.\r\n",
                           static_cast<unsigned>(g_bCFFBackup.load()), static_cast<unsigned>(g_bCFISBackup.load()),
                           static_cast<unsigned>(g_bCFISLine2Backup.load())));
        // Signalled after the backups were written, so a thread woken by the event reads the new
        // values.
        if (g_hCfuUpdateEvent != nullptr) plat::SetEvent(g_hCfuUpdateEvent);
        std::memcpy(blob, record, sizeof record);
        rsp->SetOK();
        rsp->SetDataBlock(blob, sizeof record);
    } else {
        // The event has to exist before the query starts, since the query's code may look it up
        // through NetworkAvailableEvent.
        EnsureNetworkAvailableEvent();
        LifeLog("HandleRsp: <RECORD_CFU_STATE> Query CFU START.\r\n");
        if (g_postHooks.StartCfuStateQuery()) {
            LifeLog("HandleRsp: <RECORD_CFU_STATE> SendRILCmdHandleRsp(): GetCFUStateThreadProc() created.\r\n");
        } else {
            LifeLogError("HandleRsp: <RECORD_CFU_STATE> GetCFUStateThreadProc() not started.\r\n");
        }
    }
    // Set on both paths, also when the query could not be started, so there is no second attempt
    // before the next reset.
    g_fCfuRecordDone = TRUE;
}

// When a change of the caller-ID restriction does not succeed, both the remembered and the stored
// value go back to 0. The environment for the next initialisation reads g_dwLastCLIR, so a refused
// setting is not sent again.
void ClirChangeFailed(const CAtCommand* cmd, const CAtResponse* rsp) {
    if (cmd->GetApiId() != kApiClir || rsp->FOk()) return;
    g_dwLastCLIR = 0;
    WriteRegistryDword(kHKLM, kRil, u"LastCLIR", 0);
}

void UssdCancelled(CRilDriver* driver, const CAtCommand* cmd, const CAtResponse* rsp) {
    if (cmd->GetApiId() == kApiUssdCancel && TextHas(cmd, "AT+CUSD=2\r") && rsp->FOk() && driver != nullptr) {
        BroadcastNotification(driver, kNotifyUssdCancelled, nullptr, 0);
    }
}

// Switches to card-reader mode after the device command that requests it succeeded. The
// SIM-readiness run is stopped first, then the mode flag is set, and last the clients hear that
// the radio is not present. A client that reacts to the broadcast therefore already finds the mode
// on.
void CardReaderEntry(CRilDriver* driver, const CAtCommand* cmd, const CAtResponse* rsp, BOOL radioOff) {
    if (cmd->GetApiId() != kApiDevSpecific || !rsp->FOk() || !cmd->FOption(CMDOPT_DEVSPECFOLLOWUP)) return;
    LifeLog("HandleRsp: [SAP]Enter CR Mode...radio not preset.\r\n");
    // The run is told to quit and given a short time to end; it must not be killed (it may hold locks).
    if (driver != nullptr) StopSimReadyThread(driver, kCardReaderStopWaitMs);
    g_fCardReaderMode = TRUE;
    LifeLog(LifeFormat("HandleRsp: [SAP-@CR ok]g_bRadioOff=%d.\r\n", static_cast<int>(radioOff)));
    if (driver != nullptr) {
        DWORD present = 0;
        BroadcastNotification(driver, kNotifyRadioPresence, &present, sizeof present);
    }
}

// Drives the call indicator from commands that succeeded: dialling turns it on, hanging up turns
// it off. A call-management command turns it off only if it carries the hang-up option, since
// swapping or joining calls leaves a call up.
void CallIndicator(const CAtCommand* cmd, const CAtResponse* rsp) {
    if (!rsp->FOk()) return;
    const int api = cmd->GetApiId();
    if (api == kApiDial) WriteLedCount(1);
    if (api == kApiHangup) WriteLedCount(0);
    if (api == kApiManageCalls && cmd->FOption(CMDOPT_HANGUP)) WriteLedCount(0);
}

void MuteState(const CAtCommand* cmd, const CAtResponse* rsp) {
    // Only the exact un-mute text stores 0; any other successful mute command stores 1.
    if (cmd->GetApiId() == kApiMute && rsp->FOk()) WriteMuteCount(TextIs(cmd, "AT+CMUT=0\r") ? 0 : 1);
}

// Clears the "UDU" and "UD" values after a USSD send has ended. The result is not checked, so a
// failed send clears them too.
void UssdSent(const CAtCommand* cmd) {
    if (cmd->GetApiId() != kApiUssdSend) return;
    if (RegNonZero(kHKLM, kSnapin, u"UDU")) {
        WriteRegistryDword(kHKLM, kSnapin, u"UDU", 0);
        WriteRegistryString(kHKLM, kSnapin, u"UD", u"");
    }
}

}  // namespace

// ---- State accessors ---------------------------------------------------------------------------------------

std::string ImsiPrefix() {
    plat::AutoCriticalSection guard(g_csImsiPrefix);
    // Returns a copy made under the lock, so the caller can use it while another thread replaces
    // the prefix.
    return std::string(g_szImsiPrefix);
}

bool ImsiPrefixBeginsWith(std::string_view prefix) {
    plat::AutoCriticalSection guard(g_csImsiPrefix);
    // A stored prefix shorter than the one asked for yields a shorter piece and so no match.
    // Before an IMSI was read, tests for a network are therefore false.
    return std::string_view(g_szImsiPrefix).substr(0, prefix.size()) == prefix;
}

void SetImsiPrefix(std::string_view text) {
    plat::AutoCriticalSection guard(g_csImsiPrefix);
    size_t n = text.size() < IMSI_PREFIX_CHARS ? text.size() : IMSI_PREFIX_CHARS;
    // Clearing the whole buffer supplies the terminator, as at most IMSI_PREFIX_CHARS characters
    // are copied into an array one larger. Empty text leaves an empty prefix.
    std::memset(g_szImsiPrefix, 0, sizeof g_szImsiPrefix);
    if (n != 0) std::memcpy(g_szImsiPrefix, text.data(), n);
}

plat::Handle NetworkAvailableEvent() {
    plat::AutoCriticalSection guard(g_csNetworkEvent);
    return g_hNetworkAvailableEvent;
}

void LeaveCardReaderMode() { g_fCardReaderMode = FALSE; }

// ---- Hooks ------------------------------------------------------------------------------------------------

PostHooks DefaultPostHooks() {
    // Gives each hook a working default, so the steps above call most of them without a null test;
    // ParseGetSimRecordStatus is the one that is tested first.
    PostHooks h{};
    h.SelectSmsService = &SelectSmsServiceDefault;
    h.GetNetworkSelection = &AutomaticSelection;
    h.CheckTestSim = &IgnoreImsi;
    h.CheckPLMNInTable = &IgnoreImsi;
    h.WaitingCallPresent = &WaitingCallFromCallState;
    h.EccQueryFailed = &IgnoreEccFailure;
    h.ParseGetSimRecordStatus = &DecodeRecordStatusAnswer;
    h.IsUsim = &UsimBySimType;
    h.SimLockState = &NoSimLockState;
    h.StartCfuStateQuery = &NoCfuQueryThread;
    return h;
}

PostHooks g_postHooks = DefaultPostHooks();

// Runs on a fresh answer before its parse function. Initialisation and PIN steps come first
// because they must also see commands that are then parked. The hang-up step may rewrite the
// answer to OK, and doing that here lets the later stages see the corrected result.
RspHookResult PostProcessBeforeParse(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp,
                                     BOOL&) {
    if (cmd == nullptr || rsp == nullptr) return RspHookResult::Continue;
    TraceUnparsed(cmd, rsp);
    InitOutcome(driver, cmd, rsp);
    PinAccepted(cmd, rsp);
    if (DeferOnSimLock(cmd, rsp)) {
        // The deferred-command queue owns the command now; it is sent again after the plug-in returned.
        cmd = nullptr;
        return RspHookResult::Done;
    }
    // Failed is returned only when the re-initialisation could not be queued; for commands that do
    // not ask for one this step always succeeds.
    if (!Reinitialise(driver, cmd, rsp)) return RspHookResult::Failed;
    HangupResult(driver, cmd, rsp, hungUp);
    VmailAlphaRequest(cmd, rsp);
    return RspHookResult::Continue;
}

// Runs when parsed data is available. The IMSI and call-swap steps only watch, so they come before
// the readiness step, which can end the handling of the command.
RspHookResult PostProcessAfterParse(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL&, BOOL&) {
    if (cmd == nullptr || rsp == nullptr) return RspHookResult::Continue;
    ImsiRead(cmd, rsp);
    RefusedSwap(cmd, rsp);
    if (ReadinessCommand(driver, cmd, rsp)) return RspHookResult::Done;
    return RspHookResult::Continue;
}

// Last steps before the client hears the result. The order matters: the SIM error is reported
// first, because the mailbox, barring and forwarding steps can turn an error into OK. The
// equipment step sets radioOff before card-reader entry logs it. The caller-ID and indicator steps
// follow the rewriting ones and so judge the final answer.
void PostProcessBeforeComplete(CRilDriver* driver, CAtCommand* cmd, CAtResponse* rsp, BOOL&, BOOL& radioOff) {
    if (cmd == nullptr || rsp == nullptr) return;
    ReportSimError(driver, rsp);
    EquipmentStateQuery(cmd, rsp, radioOff);
    BarringPasswordMark(cmd, rsp);
    FakeMailboxRecordStatus(cmd, rsp);
    Line2VoiceMailIndicator(cmd, rsp);
    DelayedHardwareReset(driver, cmd, rsp);
    CallBarringState(cmd, rsp);
    ForwardingIndicatorRecord(cmd, rsp);
    ClirChangeFailed(cmd, rsp);
    UssdCancelled(driver, cmd, rsp);
    CardReaderEntry(driver, cmd, rsp, radioOff);
    CallIndicator(cmd, rsp);
    MuteState(cmd, rsp);
    UssdSent(cmd);
}

// Returns the state to the values it has at load time, for a driver that starts again in the same
// process. A new variable above that belongs to one driver lifetime needs a line here too. The
// hook tables are not touched.
void ResetPostProcessingState() {
    g_fInitCompletedOnce = FALSE;
    g_fSimChangeDone = FALSE;
    g_fSameSim = FALSE;
    g_fImsiPrefixWorkaround = FALSE;
    for (const BarringFacility& f : kFacilities) *f.flag = FALSE;
    g_bCFFBackup = 0x55;
    g_bCFISBackup = 0;
    g_bCFISLine2Backup = 0;
    g_fCfuQueryArmed = FALSE;
    g_fCfuRecordDone = FALSE;
    g_fCardReaderMode = FALSE;
    g_dwVmailAlphaLine = 0;
    g_fVmailAlphaPending = FALSE;
    g_fVmail2GFilePresent = TRUE;
    g_fVmail3GFilePresent = TRUE;
    SetImsiPrefix({});
    // The event of an earlier driver lifetime (the module may stay loaded) is created again on first need.
    plat::AutoCriticalSection guard(g_csNetworkEvent);
    if (g_hNetworkAvailableEvent != nullptr) {
        plat::CloseHandle(g_hNetworkAvailableEvent);
        g_hNetworkAvailableEvent = nullptr;
    }
}

void InstallPostProcessingHooks() {
    // The state is reset before the hooks become reachable, so the first answer does not meet
    // leftovers of an earlier run.
    ResetPostProcessingState();
    g_rspHooks.BeforeParse = &PostProcessBeforeParse;
    g_rspHooks.AfterParse = &PostProcessAfterParse;
    g_rspHooks.BeforeComplete = &PostProcessBeforeComplete;

    g_cmdHooks.CfisEmulationOn = &CfisEmulationOn;
    g_cmdHooks.ArmCfuQuery = &ArmCfuQuery;
    g_cmdHooks.CfisLineState = &CfisLineState;
    g_cmdHooks.CffByte = &CffByte;
    g_cmdHooks.VmailFilePresent = &VmailFilePresent;

    g_lifeHooks.CardReaderModeOn = &CardReaderModeOn;

    // A second installation must not save our own function as the previous one: SetSapReadyChained
    // would then call itself without end.
    if (g_rxHooks.SetSapReady != &SetSapReadyChained) {
        g_pfnPrevSetSapReady = g_rxHooks.SetSapReady;
        g_rxHooks.SetSapReady = &SetSapReadyChained;
    }
}

// ---- Pure helpers ------------------------------------------------------------------------------------------

bool ExtractImsi(const char* text, char* out, size_t size) {
    if (text == nullptr || out == nullptr || size < 16) return false;
    const char* p = text;
    SkipLineStart(p, p);
    size_t n = 0;
    while (p[n] >= '0' && p[n] <= '9') {
        if (++n > 15) return false;
    }
    if (n < 6 || p[n] != '\r') return false;
    std::memcpy(out, p, n);
    out[n] = 0;
    return true;
}

BYTE CffByteForState(DWORD state) {
    // State 1 gives 0x5A and state 2 gives 0xA5; a state above 3 is treated like 0.
    static constexpr BYTE kBytes[4] = {0x55, 0x5A, 0xA5, 0xAA};
    return state < 4 ? kBytes[state] : 0x55;
}

// Turns a "+CRSM: " answer into the five-word record-status block. The blob is allocated with
// LocalAlloc and passes to the caller. The outputs are cleared first, so they are null and 0 on
// every failure.
HRESULT DecodeRecordStatusAnswer(const char* rsp, void*& blob, DWORD& size) {
    blob = nullptr;
    size = 0;
    if (rsp == nullptr) return E_FAIL;
    const char* p = rsp;
    DWORD sw1 = 0, sw2 = 0;
    SkipLineStart(p, p);
    if (!MatchPrefix(p, "+CRSM: ", p) || !ParseUInt(p, true, sw1, p) || !MatchPrefix(p, ",", p) ||
        !ParseUInt(p, true, sw2, p)) {
        return E_FAIL;
    }
    std::vector<BYTE> bytes;
    if (MatchPrefix(p, ",", p)) {
        const char* end = std::strchr(p, '\r');
        if (end == nullptr) return E_FAIL;
        // Takes two characters at a time up to the CR; a single digit left at the end is ignored.
        for (; p + 1 < end; p += 2) {
            DWORD v = 0;
            char pair[3] = {p[0], p[1], 0};
            const char* r = nullptr;
            // ParseHexUInt may stop after one digit, so the end of the pair is checked as well:
            // "3G" is refused instead of being read as 3.
            if (!ParseHexUInt(pair, true, v, r) || *r != 0) return E_FAIL;
            bytes.push_back(static_cast<BYTE>(v));
        }
        p = end;
    }
    if (!MatchLineStart(p, p)) return E_FAIL;
    // The card's status is judged before the data length, because a refused request may carry no
    // data and should give its own SIM error, not a general failure.
    HRESULT status = SimStatusToError(sw1, sw2);
    if (status != S_OK) return status;
    if (bytes.size() <= 6) return E_FAIL;

    DWORD rec[5] = {kSimRecordStatusSize, 0x5, 0, 0, 0};
    const DWORD fileId = (static_cast<DWORD>(bytes[4]) << 8) | bytes[5];
    // Data files and directories have different layouts from here on. For a file, bytes 2 and 3
    // hold the size, high byte first, and byte 13 the structure.
    if (IsSimFileId(fileId)) {
        if (bytes.size() < 14) return E_FAIL;
        const DWORD fileSize = (static_cast<DWORD>(bytes[2]) << 8) | bytes[3];
        switch (bytes[13]) {
        case 0: case 2: rec[2] = 1; rec[4] = fileSize; break;
        case 1: rec[2] = 3; break;
        case 3: rec[2] = 2; break;
        default: rec[2] = 0; break;
        }
        if (rec[2] == 3 || rec[2] == 2) {
            // Record files need one byte more than flat ones, as byte 14 holds the record length.
            if (bytes.size() < 15) return E_FAIL;
            rec[1] = 0x7;
            rec[4] = bytes[14];
            // Avoids dividing by 0. The result is S_OK with a null blob, so a caller has to check
            // the blob and not only the status.
            if (rec[4] == 0) {
                LifeLog("ParseGetSimRecordStatus: Division by zero warning.\r\n");
                return S_OK;
            }
            // For example 48 bytes in records of 24 give 2. For flat files the count stays 0 and
            // the last word holds the file size.
            rec[3] = fileSize / rec[4];
        }
    } else {
        rec[2] = bytes[6] == 1 ? 4 : bytes[6] == 2 ? 5 : 0;
    }
    blob = plat::LocalAlloc(sizeof rec);
    if (blob == nullptr) return E_OUTOFMEMORY;
    std::memcpy(blob, rec, sizeof rec);
    size = sizeof rec;
    return S_OK;
}

// A value in the registry wins and is used as it is; the two switches matter only when it is
// absent, and GSM is tested first. With neither switch set the command is "AT+CGSMS=3\r".
void SelectSmsServiceDefault() {
    DWORD service = 0;
    if (!ReadRegistryDword(kHKLM, kRil, u"SMSService", &service)) {
        if (g_fEnableSmsServiceGSM.load()) {
            service = 1;
            LifeLog("<RIL>no SMS Service key:default set GSM\r\n");
        } else if (g_fEnableSmsServiceGPRSPreferred.load()) {
            service = 2;
            LifeLog("<RIL>no SMS Service key:default set GPRS Preferred\r\n");
        } else {
            service = 3;
            LifeLog("<RIL>no SMS Service key:default set GSM Preferred\r\n");
        }
    }
    LifeLog(LifeFormat("<RIL>dwSmsService=(%d)\r\n", static_cast<int>(service)));
    char text[32];
    std::snprintf(text, sizeof text, "AT+CGSMS=%u\r", static_cast<unsigned>(service));
    constexpr int kRetries = 5;
    constexpr DWORD kRetryDelayMs = 3000;
    constexpr DWORD kTimeoutMs = 20000;
    // The same count of 5 is passed for both repeat arguments, with 3 seconds as the delay; the
    // command has no parser, so its answer is only traced.
    QueueInternalCmd(APIID_NONE, text, 0, kTimeoutMs, nullptr, nullptr, kRetries, kRetries, kRetryDelayMs);
}
