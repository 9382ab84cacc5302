// Start-up sequence, SIM readiness, SIM state reports and the SIM security plug-in.
#include "lifecycle/startup.h"

#include <memory>
#include <vector>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/comhand.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/lifetrace.h"
#include "lifecycle/phonestate.h"
#include "platform/plat.h"

// Brings the radio driver from a cold start to a usable SIM. StartInit reads registry settings,
// creates the driver's objects, launches the engine threads and queues the first init string. A
// SIM-readiness run then polls PIN state, messaging and phonebook in turn. The run queues a
// command and waits on an event, while the Readiness functions, fed with the answers, set driver
// flags and signal that event. Progress gathers in a shared ready-state mask that is broadcast to
// clients. Separately, commands that failed on SIM security are parked while a plug-in thread
// runs, then sent again.
std::atomic<DWORD> g_dwReadyState{0};
// Stays TRUE until the first run finishes its PIN polling. Until then UpdateSIMState still writes
// the registry but queues no notification, and ReadinessPinState adds no ready bits.
std::atomic<BOOL> g_fSuppressSimStatus{TRUE};
// Makes only the first completed phase 1 wait for the shell. RunPhases clears it afterwards, so a
// later radio-on does not pause for a shell that has already started.
std::atomic<BOOL> g_fWaitShellAtBoot{TRUE};
std::atomic<BOOL> g_fSimAbsent{FALSE};
std::atomic<DWORD> g_dwSimType{1};
std::atomic<DWORD> g_dwPhoneStatus{PHONESTATUS_NORMAL};
std::atomic<DWORD> g_dwSimSecurityCode{0};
std::atomic<BOOL> g_fSimSecurityThreadRunning{FALSE};
// Tick of the last change from locked to unlocked. NotifyReadyStateFor stores 1 when the tick
// count happens to be 0, so a recorded unlock differs from this initial value.
std::atomic<DWORD> g_dwSimUnlockTick{0};

// These defaults are repeated as fallbacks in LoadStartupTimeouts, which overwrites them at
// start-up. A default changed here alone lasts only until that call.
std::atomic<DWORD> g_dwTimeoutCmdInit{20000};
std::atomic<DWORD> g_dwTimeoutCmdNoOp{10000};
std::atomic<DWORD> g_dwTimeoutCmdOnline{10000};
std::atomic<DWORD> g_dwTimeoutAPIDefault{10000};
std::atomic<DWORD> g_dwTimeoutDTRDrop{5000};
std::atomic<DWORD> g_dwTimeoutWaitForInit{20000};
std::atomic<DWORD> g_dwLastCLIP{1};
std::atomic<DWORD> g_dwLastCLIR{0};

std::atomic<BOOL> g_fSupport8BitMTSMS{FALSE};
std::atomic<DWORD> g_dwEnableRestartSkipSearchingFunction{0};
std::atomic<BOOL> g_fDisableALSSupport{FALSE};
std::atomic<BOOL> g_fEnablePPCLine2VMN{FALSE};
std::atomic<BOOL> g_fEnableGetVmailFromRegistry{FALSE};
std::atomic<BOOL> g_fEnableTavroCallFirewall{FALSE};
std::atomic<BOOL> g_fEnableQueryCFUStatus{FALSE};
std::atomic<BOOL> g_fCBCWOfNoVT{FALSE};
std::atomic<BOOL> g_fEnableOverrideVmailAlphaIdFromSIM{FALSE};
std::atomic<BOOL> g_fAlwaysLACCID{FALSE};

namespace {

constexpr std::u16string_view kRil = u"Software\\Microsoft\\RIL";
constexpr std::u16string_view kDriverKey = u"Drivers\\BuiltIn\\RIL";
constexpr std::u16string_view kPhoneSetting = u"SOFTWARE\\OEM\\PhoneSetting";
constexpr plat::RegRoot HKLM = plat::RegRoot::LocalMachine;
constexpr plat::RegRoot HKCU = plat::RegRoot::CurrentUser;

constexpr DWORD kErrSimNotInserted = 0x81000209;
constexpr DWORD kErrSimBusy = 0x81000056;
constexpr DWORD kErrRadioOff = 0x81000D60;
constexpr int kApiPinState = 64;
constexpr int kApiImsi = 63;
constexpr int kApiSimCmd = 81;
constexpr int kApiCellBroadcast = 122;
constexpr DWORD kAllAwakeWaitMs = 60000;
constexpr DWORD kShellWaitFallbackMs = 10000;
constexpr DWORD kPinDialogDelayCap = 10;
constexpr DWORD kCpinBusyPauseMs = 2000;
constexpr DWORD kMessagingPassMs = 10000;
constexpr DWORD kPhonebookPassMs = 3000;
constexpr DWORD kCnmiTimeoutMs = 60000;
constexpr DWORD kRetryCount = 5;
constexpr DWORD kRetryDelayMs = 3000;

// Relies on a failed read leaving v alone, so that a missing value yields def.
DWORD RegDword(plat::RegRoot root, std::u16string_view key, std::u16string_view name, DWORD def) {
    DWORD v = def;
    plat::RegGetDword(root, key, name, &v);
    return v;
}
bool RegNonzero(plat::RegRoot root, std::u16string_view key, std::u16string_view name) {
    DWORD v = 0;
    return plat::RegGetDword(root, key, name, &v) && v != 0;
}
// Stricter than RegNonzero: a stored 2 switches a RegNonzero setting on but leaves a RegEquals1
// setting off. Swapping the two helpers changes how existing registry values are understood.
bool RegEquals1(plat::RegRoot root, std::u16string_view key, std::u16string_view name) {
    DWORD v = 0;
    return plat::RegGetDword(root, key, name, &v) && v == 1;
}

// ---- SIM-readiness runs ----------------------------------------------------------------------------------

// One run of SimReadyThread: its own quit flag, the four polling events and a quit event that every sleep of
// the run waits on. A run that is superseded (a second radio-on) or told to quit ends by itself; it never
// shares an event with the run after it.
struct SimReadyRun {
    // Not owned. The driver has to outlive the run's thread, which is why StopSimReadyThread can
    // wait for the thread to end.
    CRilDriver* driver = nullptr;
    std::atomic<bool> quit{false};
    plat::Handle quitEvent = nullptr;   // manual reset
    plat::Handle thread = nullptr;
    plat::CriticalSection lock;         // guards the event handles below
    // Each is created when its step begins and closed when the run ends. A null handle means the
    // step has not been reached or the run is over; Signal and Wait then do nothing.
    plat::Handle cpin = nullptr, cnmi = nullptr, cpbs = nullptr, ecc = nullptr;

    ~SimReadyRun() {
        if (quitEvent) plat::CloseHandle(quitEvent);
        if (thread) plat::CloseHandle(thread);
    }
    // Two flags count. The one in the run is never taken back, while the driver's flag is cleared
    // when a new run starts, so a superseded run must be stopped through its own flag.
    bool Quit() const { return quit.load() || (driver && driver->m_fQuitReadyStateThread.load()); }
    // Sleep that ends early when the run is told to quit.
    void Sleep(DWORD ms) const { plat::WaitForOne(quitEvent, ms); }
    // Sets the event while holding the lock, so that CloseEvents cannot close the handle between
    // the test and the call.
    void Signal(plat::Handle SimReadyRun::*which) {
        plat::AutoCriticalSection guard(lock);
        if (this->*which) plat::SetEvent(this->*which);
    }
    bool Create(plat::Handle SimReadyRun::*which, std::u16string_view name = {}) {
        // Auto-reset and initially unsignalled: one signal releases one wait, and a signal that
        // comes before the wait starts is kept for it.
        plat::Handle h = plat::CreateEvent(false, false, name);
        if (!h) return false;
        plat::AutoCriticalSection guard(lock);
        this->*which = h;
        return true;
    }
    void Wait(plat::Handle SimReadyRun::*which, DWORD ms) {
        // Only the copy of the handle is made under the lock. Waiting with the lock held would
        // block Signal, the very call that should end the wait. The copy stays valid because
        // CloseEvents is called by the run itself, after its last wait.
        plat::Handle h = nullptr;
        {
            plat::AutoCriticalSection guard(lock);
            h = this->*which;
        }
        if (h) plat::WaitForOne(h, ms);
    }
    void CloseEvents() {
        plat::AutoCriticalSection guard(lock);
        for (plat::Handle SimReadyRun::*which : {&SimReadyRun::ecc, &SimReadyRun::cpin, &SimReadyRun::cnmi, &SimReadyRun::cpbs}) {
            if (this->*which) {
                plat::CloseHandle(this->*which);
                this->*which = nullptr;
            }
        }
    }
    // Ends the polling: the run leaves at its next quit test, waits and sleeps in between still run.
    void StopPolling() {
        // The quit event is left alone here, which is the difference from TellQuit. A run stopped
        // this way still sits through its sleeps and the wait for the shell, but its polling loops
        // end at their next test.
        quit = true;
        plat::AutoCriticalSection guard(lock);
        for (plat::Handle SimReadyRun::*which : {&SimReadyRun::ecc, &SimReadyRun::cpin, &SimReadyRun::cnmi, &SimReadyRun::cpbs}) {
            if (this->*which) plat::SetEvent(this->*which);
        }
    }
    // Ends the run at once: every wait and sleep of it ends too.
    void TellQuit() {
        quit = true;   // before the wake-up, so that a woken sleep sees it
        plat::SetEvent(quitEvent);
        StopPolling();
    }
};

plat::CriticalSection g_csRuns;
std::shared_ptr<SimReadyRun> g_currentRun;               // the run the readiness actions signal
std::vector<std::shared_ptr<SimReadyRun>> g_liveRuns;     // every run whose thread may still run

// A null driver matches whichever run is current. The returned reference keeps the run object
// alive after the lock is released, even if another run replaces it meanwhile.
std::shared_ptr<SimReadyRun> CurrentRun(CRilDriver* driver) {
    plat::AutoCriticalSection guard(g_csRuns);
    if (g_currentRun && (driver == nullptr || g_currentRun->driver == driver)) return g_currentRun;
    return nullptr;
}

void ForgetEndedRuns() {
    plat::AutoCriticalSection guard(g_csRuns);
    std::vector<std::shared_ptr<SimReadyRun>> live;
    for (auto& r : g_liveRuns) {
        // A zero timeout only probes the thread handle. The current run is kept even when its
        // thread has ended, so g_currentRun and the list stay in step.
        if (r->thread && plat::WaitForOne(r->thread, 0) == plat::kWaitObject0 && r != g_currentRun) continue;
        live.push_back(r);
    }
    g_liveRuns.swap(live);
}

// Builds a command of the readiness sequence and puts it into the command queue (which owns it then).
enum class PutResult { Ok, InitFailed, PutFailed };
// After Ok the command belongs to the queue and the caller must not touch it. The two failure
// results leave nothing to free either; they differ so that the caller can log which step failed.
PutResult PutReadinessCommand(const char* text, DWORD options, DWORD execTime, DWORD timeout, PFN_CMD_PARSE parse,
                              int apiId) {
    auto* cmd = new (std::nothrow) CAtCommand();
    if (!cmd) return PutResult::InitFailed;
    if (!cmd->Init(nullptr, text, nullptr, options, timeout, execTime, nullptr, parse, 0, 0, 0, apiId)) {
        delete cmd;
        return PutResult::InitFailed;
    }
    if (!QueueCommand(cmd)) return PutResult::PutFailed;  // destroyed by QueueCommand
    return PutResult::Ok;
}

DWORD RunSimReady(const std::shared_ptr<SimReadyRun>& run);

DWORD SimReadyThreadProc(void* param) {
    // The thread holds its own reference; the run object outlives every handle use below.
    std::shared_ptr<SimReadyRun> run = *static_cast<std::shared_ptr<SimReadyRun>*>(param);
    delete static_cast<std::shared_ptr<SimReadyRun>*>(param);
    return RunSimReady(run);
}

void BroadcastReadyState(CRilDriver* driver, DWORD state) {
    if (!driver) return;
    // The first element equals the size of the record in bytes, 5 * 4 = 20, and the state travels
    // in the last one.
    DWORD rec[5] = {20, 0x4, 0, 0, state};
    BroadcastNotification(driver, lifenotify::kEquipmentStateChanged, rec, sizeof rec);
}

// Adds bits to the ready state, or resets it when bits is 0, then broadcasts the whole resulting
// mask rather than just the new bits. With old 0x1, passing 0x4 broadcasts 0x5 and passing 0
// broadcasts 0.
void NotifyReadyStateFor(CRilDriver* driver, DWORD bits) {
    DWORD old = g_dwReadyState.load();
    DWORD now = 0;
    do {
        now = bits == 0 ? 0 : (old | bits);
    } while (!g_dwReadyState.compare_exchange_weak(old, now));
    // Only the change from locked to unlocked stamps the tick. Repeated reports of an unlocked SIM
    // keep the first time.
    if ((bits & RIL_READYSTATE_UNLOCKED) && !(old & RIL_READYSTATE_UNLOCKED)) {
        DWORD tick = plat::GetTickCount();
        g_dwSimUnlockTick = tick != 0 ? tick : 1;
    }
    BroadcastReadyState(driver, now);
}

}  // namespace

// ---- Ready state -----------------------------------------------------------------------------------------

void NotifyReadyState(DWORD bits) { NotifyReadyStateFor(g_pRilDriver.load(), bits); }

// Records how initialisation ended and wakes whoever waits for it. The ready event is set on both
// outcomes, so a woken thread has to look at the flags to tell success from failure. The flags
// change before the event is set, so that it sees the final values.
void SetInitComplete(CRilDriver* driver, BOOL ok) {
    {
        CRilAutoLock guard(driver->m_csFlags);
        // One outcome at a time: a later success after a failed initialisation makes the radio usable again.
        if (ok) {
            driver->ClearFlags(DRVFLAG_INITFAILED);
            driver->SetFlags(DRVFLAG_INITDONE);
        } else {
            driver->ClearFlags(DRVFLAG_INITDONE);
            driver->SetFlags(DRVFLAG_INITFAILED);
        }
    }
    if (driver->m_hReadyEvent) plat::SetEvent(driver->m_hReadyEvent);
    NotifyReadyStateFor(driver, RIL_READYSTATE_INITIALIZED);
}

// Undoes what SetInitComplete and a readiness run left behind. The ready event is manual-reset and
// would otherwise stay set, letting waiters through before the new initialisation is done. Passing
// 0 at the end empties the ready state and tells clients so.
void PrepareForReinit(CRilDriver* driver) {
    if (driver->m_hReadyEvent) plat::ResetEvent(driver->m_hReadyEvent);
    {
        CRilAutoLock guard(driver->m_csFlags);
        driver->ClearFlags(0x0F);
    }
    driver->m_nStartupValue = -1;
    NotifyReadyStateFor(driver, 0);
}

// ---- SIM state ---------------------------------------------------------------------------------------------

void UpdateSIMState(DWORD code) {
    DWORD status = 0;
    bool changeStatus = false;
    DWORD phone = g_dwPhoneStatus.load();
    switch (code) {
    case 1: case 2: case 4: case 5: case 7: case 9: case 11: case 13: case 15:
    case 0x81000106: case 0x81000107: case 0x8100010A: case 0x8100011D: case 0x8100011F: case 0x81000121:
    case 0x81000123:
        phone = PHONESTATUS_NORMAL;
        changeStatus = true;
        status = 0;
        break;
    case 3: case 6: case 10: case 12: case 14: case 16:
    case 0x81000108: case 0x8100010B: case 0x8100011E: case 0x81000120: case 0x81000122: case 0x81000124:
        phone = PHONESTATUS_NORMAL;
        changeStatus = true;
        status = 8;
        break;
    case kErrSimNotInserted:
        phone = PHONESTATUS_NOSIM;
        changeStatus = true;
        status = 2;
        break;
    // This case and the next leave the phone status as it was: the previous value is written to
    // the registry again and only the client status differs.
    case 0x8100020E:
        status = 4;
        break;
    case 0x81000912:
        status = 1;
        break;
    case kErrRadioOff:
        phone = PHONESTATUS_RADIOOFF;
        changeStatus = true;
        status = 0;
        break;
    default:
        return;
    }
    if (changeStatus) g_dwPhoneStatus = phone;
    LifeLog(LifeFormat("UpdateSIMState: SetRegistryDWORD PhoneStatus = %d.\r\n", static_cast<int>(g_dwPhoneStatus.load())));
    WritePhoneStatus(g_dwPhoneStatus.load());
    WriteCpinStatus(code == 2 ? 1 : 2);
    // The registry is already up to date at this point, so suppression holds back the client
    // notification alone.
    if (g_fSuppressSimStatus.load()) return;
    // Through the command queue, so that clients hear it after the commands queued before it.
    auto* nd = new (std::nothrow) CRilNotificationData();
    if (!nd) return;
    if (!nd->InitWithData(lifenotify::kSimStatusChanged, &status, sizeof status)) {
        delete nd;
        return;
    }
    // There is no command text: the no-op entry exists to carry the notification through the queue
    // in its turn.
    QueueInternalCmd(APIID_NONE, nullptr, CMDOPT_INIT | CMDOPT_NOOP, g_dwTimeoutCmdInit.load(), nullptr, nd);
}

// ---- Start-up ----------------------------------------------------------------------------------------------

void LoadStartupTimeouts(CRilDriver* driver) {
    if (RegNonzero(HKLM, kDriverKey, u"AutoNetSelAfterReboot")) {
        plat::RegSetDword(HKCU, u"ControlPanel\\PhoneNetSelMode", u"Option", 0);
    }
    if (RegNonzero(HKLM, kDriverKey, u"TZEnabledAfterReboot")) {
        plat::RegSetDword(HKLM, kDriverKey, u"NITZEnable", 1);
    }
    if (driver) {
        plat::RegGetDword(HKLM, kRil, u"DataModeCmdDelay", &driver->m_dwDataModeCmdDelay);
        plat::RegGetDword(HKLM, kRil, u"MaxDataModeTimeWithoutCmd", &driver->m_dwMaxDataModeTimeWithoutCmd);
    }
    g_dwLastCLIP = RegDword(HKLM, kRil, u"LastCLIP", g_dwLastCLIP.load());
    g_dwLastCLIR = RegDword(HKLM, kRil, u"LastCLIR", g_dwLastCLIR.load());
    g_dwTimeoutCmdInit = RegDword(HKLM, kRil, u"TimeoutCmdInit", 20000);
    g_dwTimeoutCmdNoOp = RegDword(HKLM, kRil, u"TimeoutCmdNoOp", 10000);
    g_dwTimeoutCmdOnline = RegDword(HKLM, kRil, u"TimeoutCmdOnline", 10000);
    g_dwTimeoutAPIDefault = RegDword(HKLM, kRil, u"TimeoutAPIDefault", 10000);
    g_dwTimeoutDTRDrop = RegDword(HKLM, kRil, u"TimeoutDTRDrop", 5000);
    g_dwTimeoutWaitForInit = RegDword(HKLM, kRil, u"TimeoutWaitForInit", 20000);
    g_fSupport8BitMTSMS = RegEquals1(HKLM, kDriverKey, u"Support8BitMTSMS");
    g_dwEnableRestartSkipSearchingFunction =
        RegDword(HKLM, kDriverKey, u"EnableRestartSkipSearchingFunction", g_dwEnableRestartSkipSearchingFunction.load());
}

namespace {

void ClearVoiceMailIndicator(std::u16string_view key, const char* log) {
    DWORD count = 0;
    // Writes only when a non-zero count is stored, so a boot without pending voice mail leaves the
    // registry untouched.
    if (plat::RegGetDword(HKCU, key, u"Count", &count) && count != 0) {
        LifeLog(log);
        plat::RegSetDword(HKCU, key, u"Count", 0);
    }
}

}  // namespace

// Reads the feature switches that StartInit leaves until the init string has been sent
// successfully. If start-up fails earlier, these switches keep their previous values and the
// stored voice-mail counts are not cleared.
void LoadLateStartupSwitches() {
    g_fDisableALSSupport = RegNonzero(HKLM, kDriverKey, u"DisableALSSupport");
    ClearVoiceMailIndicator(u"System\\State\\Messages\\vmail\\Line1\\Unread",
                            "SendRILCmdHandleRsp: Clear Line1 VMI at boot.\r\n");
    ClearVoiceMailIndicator(u"System\\State\\Messages\\vmail\\Line2\\Unread",
                            "SendRILCmdHandleRsp: Clear Line2 VMI at boot.\r\n");
    g_fEnablePPCLine2VMN = RegNonzero(HKLM, kDriverKey, u"EnablePPCLine2VMN");
    g_fEnableGetVmailFromRegistry = RegNonzero(HKLM, kDriverKey, u"EnableGetVmailFromRegistry");
    if (g_fEnableGetVmailFromRegistry) LifeLog("StartInit: Get VMail from registry.\r\n");
    g_fEnableTavroCallFirewall = RegNonzero(HKLM, kDriverKey, u"EnableTavroCallFirewall");
    if (g_fEnableTavroCallFirewall) LifeLog("StartInit: Enable the support of Tavro Call Firewall.\r\n");
    g_fEnableQueryCFUStatus = RegNonzero(HKLM, kDriverKey, u"EnableQueryCFUStatus");
    if (g_fEnableQueryCFUStatus) LifeLog("StartInit: Enable the support to query CFU status.\r\n");
    g_fCBCWOfNoVT = RegEquals1(HKLM, kDriverKey, u"CBCWOfNoVT");
    if (g_fCBCWOfNoVT) LifeLog("StartInit: Enable classes filter for VT in Call Barring and Call Waiting.\r\n");
    // Puts the stored PIN status back to 0 at boot; UpdateSIMState later replaces it with 1 or 2.
    WriteCpinStatus(0);
    g_fEnableOverrideVmailAlphaIdFromSIM = RegNonzero(HKLM, kDriverKey, u"EnableOverrideVmailAlphaIdFromSIM");
    if (g_fEnableOverrideVmailAlphaIdFromSIM) {
        if (plat::RegDeleteValue(HKLM, u"Security\\ResOver", u"0")) {
            LifeLog("StartInit: deleted Security\\ResOver\\0 value.\r\n");
        } else {
            LifeLog("StartInit: did NOT deleted Security\\ResOver\\0 value.\r\n");
        }
    }
    g_fAlwaysLACCID = RegNonzero(HKLM, kDriverKey, u"AlwaysLACCID");
}

namespace {

// Used for failures before the engine threads are running. Each pointer is nulled after release,
// so a second call skips it. The client list is kept, and the next StartInit reuses it.
void ReleaseStartupObjects(CRilDriver* driver) {
    if (driver->m_pComDevice) {
        driver->m_pComDevice->ClosePort();
        delete driver->m_pComDevice;
        driver->m_pComDevice = nullptr;
    }
    if (driver->m_hReadyEvent) {
        plat::CloseHandle(driver->m_hReadyEvent);
        driver->m_hReadyEvent = nullptr;
    }
    if (driver->m_hDataModeWakeEvent) {
        plat::CloseHandle(driver->m_hDataModeWakeEvent);
        driver->m_hDataModeWakeEvent = nullptr;
    }
}

}  // namespace

// Runs under the driver's main lock and returns TRUE at once if initialisation is already done.
// Each step needs the one before it: timeouts, events and client list, serial channel, threads,
// then the first init string, which the threads have to carry. What a failure must undo depends on
// whether the threads are running yet.
BOOL StartInit(CRilDriver* driver) {
    if (!driver) return FALSE;
    CRilAutoLock main(driver->m_csMain);
    if (driver->FFlag(DRVFLAG_INITDONE)) return TRUE;

    LoadStartupTimeouts(driver);

    // The ready event is manual-reset, so once set it lets every waiter through until
    // PrepareForReinit resets it. The wake event is auto-reset and releases one wait per signal.
    driver->m_hReadyEvent = plat::CreateEvent(true, false);
    driver->m_hDataModeWakeEvent = plat::CreateEvent(false, false);
    if (!driver->m_pClientList) driver->m_pClientList = new (std::nothrow) CRilClientList();
    if (!driver->m_hReadyEvent || !driver->m_hDataModeWakeEvent || !driver->m_pClientList) {
        ReleaseStartupObjects(driver);
        return FALSE;
    }

    driver->m_pComDevice = CSerialChannel::Create();
    if (!driver->m_pComDevice) {
        ReleaseStartupObjects(driver);
        return FALSE;
    }
    if (!LaunchThreads(driver)) {
        ReleaseStartupObjects(driver);
        return FALSE;
    }

    LifeLog("StartInit: SendComInitString(COM_INIT_INDEX).\r\n");
    if (!SendComInitStringFor(driver, COM_INIT_INDEX)) {
        // The engine threads run now: stop them before anything they use is released (teardown is safe to
        // repeat, so the caller's own teardown may follow).
        ShutdownDriver(driver);
        return FALSE;
    }

    LoadLateStartupSwitches();
    return TRUE;
}

// ---- SIM readiness -----------------------------------------------------------------------------------------

BOOL StartSimReadyThread(CRilDriver* driver) {
    if (!driver) return FALSE;
    ForgetEndedRuns();
    auto run = std::make_shared<SimReadyRun>();
    run->driver = driver;
    run->quitEvent = plat::CreateEvent(true, false);
    if (!run->quitEvent) return FALSE;
    {
        // Held across thread creation, so that code walking the run list cannot see this run
        // before its thread handle is stored.
        plat::AutoCriticalSection guard(g_csRuns);
        // A run still in progress stops; it keeps its own events, so the two never wait on each other's.
        if (g_currentRun) g_currentRun->TellQuit();
        // The earlier run already carries its own quit flag, so clearing the driver's flag frees
        // only the new run. With the two steps swapped, the old run could see neither flag set and
        // go on polling.
        driver->m_fQuitReadyStateThread = FALSE;
        auto* param = new std::shared_ptr<SimReadyRun>(run);
        run->thread = plat::CreateThread(SimReadyThreadProc, param, "SimReadyThread");
        if (!run->thread) {
            // No thread took over the parameter, so it has to be freed here.
            delete param;
            return FALSE;
        }
        g_currentRun = run;
        g_liveRuns.push_back(run);
    }
    return TRUE;
}

// Tells runs to quit without waiting for them. It covers the whole live list, not just the current
// run, because a superseded run may still be on its way out. A null driver addresses the runs of
// all drivers.
void QuitReadyStateThread(CRilDriver* driver) {
    if (driver) driver->m_fQuitReadyStateThread = TRUE;
    plat::AutoCriticalSection guard(g_csRuns);
    for (auto& r : g_liveRuns) {
        if (!driver || r->driver == driver) r->TellQuit();
    }
}

// Returns TRUE if the waited-for threads ended within waitMs. Runs that did not end stay in the
// list, so a later call can wait for them again.
BOOL StopSimReadyThread(CRilDriver* driver, DWORD waitMs) {
    QuitReadyStateThread(driver);
    // Waiting on a copy leaves g_csRuns free. Answer handling needs that lock to find the current
    // run, and would otherwise stall for the whole wait.
    std::vector<std::shared_ptr<SimReadyRun>> runs;
    {
        plat::AutoCriticalSection guard(g_csRuns);
        for (auto& r : g_liveRuns) {
            if (!driver || r->driver == driver) runs.push_back(r);
        }
    }
    bool allEnded = true;
    DWORD start = plat::GetTickCount();
    for (auto& r : runs) {
        // The limit is shared by all the runs: with waitMs 5000 and 3000 ms spent on the first,
        // the second gets 2000. Unsigned subtraction keeps the elapsed time right when the tick
        // count wraps.
        DWORD spent = plat::GetTickCount() - start;
        DWORD left = spent >= waitMs ? 0 : waitMs - spent;
        if (r->thread && plat::WaitForOne(r->thread, left) != plat::kWaitObject0) allEnded = false;
    }
    {
        plat::AutoCriticalSection guard(g_csRuns);
        std::vector<std::shared_ptr<SimReadyRun>> live;
        for (auto& r : g_liveRuns) {
            bool ended = r->thread && plat::WaitForOne(r->thread, 0) == plat::kWaitObject0;
            bool mine = !driver || r->driver == driver;
            if (mine && ended) continue;
            live.push_back(r);
        }
        g_liveRuns.swap(live);
        if (g_currentRun && (!driver || g_currentRun->driver == driver) && allEnded) g_currentRun.reset();
    }
    return allEnded ? TRUE : FALSE;
}

// Does the same work on the calling thread and returns when the run is over. The run has no thread
// handle by which its end could be detected, so this function takes it off the list itself.
DWORD SimReadyThread(CRilDriver* driver) {
    auto run = std::make_shared<SimReadyRun>();
    run->driver = driver;
    run->quitEvent = plat::CreateEvent(true, false);
    if (!run->quitEvent) return 0;
    {
        plat::AutoCriticalSection guard(g_csRuns);
        if (g_currentRun) g_currentRun->TellQuit();
        driver->m_fQuitReadyStateThread = FALSE;
        g_currentRun = run;
        g_liveRuns.push_back(run);
    }
    DWORD rc = RunSimReady(run);
    plat::AutoCriticalSection guard(g_csRuns);
    std::erase(g_liveRuns, run);
    // A newer run may have taken over in the meantime and must stay current.
    if (g_currentRun == run) g_currentRun.reset();
    return rc;
}

namespace {

// Phase 3 after identity: cell broadcast from the settings of "ControlPanel\CellBroadcast".
void ConfigureCellBroadcast() {
    APIINFO info{};
    GetAPIInfo(kApiCellBroadcast, info);
    auto queueDefault = [&] {
        QueueInternalCmd(APIID_NONE, "AT+CSCB=1\r", 0, info.dwTimeout, nullptr, nullptr, kRetryCount, kRetryCount,
                         kRetryDelayMs);
    };
    // A missing hook, a failed read and a stored 0 all count as off.
    auto setting = [](const char16_t* name) {
        DWORD v = 0;
        return g_lifeHooks.ReadCellBroadcastSetting && g_lifeHooks.ReadCellBroadcastSetting(name, &v) && v != 0;
    };
    // The master switch comes first, then the SIM as source, then the stored channel settings.
    // With cell broadcast enabled but neither CH0 nor TotalItems set, the same default command
    // goes out as when it is disabled.
    if (!setting(u"Enable")) {
        queueDefault();
    } else if (RegNonzero(HKLM, kPhoneSetting, u"EnableCSCBFromSIM")) {
        if (g_lifeHooks.ConfigureCellBroadcastFromSim) g_lifeHooks.ConfigureCellBroadcastFromSim();
    } else if (setting(u"CH0") || setting(u"TotalItems")) {
        if (g_lifeHooks.ConfigureCellBroadcastFromSettings) g_lifeHooks.ConfigureCellBroadcastFromSettings();
    } else {
        queueDefault();
    }
}

// The three phases of one run. Every return closes the run's events.
DWORD RunPhases(SimReadyRun& run) {
    // Each step creates its event, queues a command and waits. The event only ends the wait early;
    // what happened is read from driver flags and the ready state, so a timeout and an answer take
    // the same path. No lock is held across these steps.
    CRilDriver* driver = run.driver;

    // Start of the run: emergency numbers and the SIM's emergency-number file.
    if (g_lifeHooks.ResetSimEmergencyNumbers) g_lifeHooks.ResetSimEmergencyNumbers();
    if (g_lifeHooks.LoadAndSendEmergencyNumbers) g_lifeHooks.LoadAndSendEmergencyNumbers();
    if (!run.Create(&SimReadyRun::ecc, u"VYK_EVENT_ECC_LEN")) return 0;
    {
        APIINFO info{};
        GetAPIInfo(kApiSimCmd, info);
        // Set before queueing: a fast failure clears it again and cancels the record read.
        driver->m_fEccPending = TRUE;
        if (PutReadinessCommand("AT+CRSM=192,28599\r", CMDOPT_SIMFILEREAD, info.dwExecTime, info.dwTimeout,
                                g_lifeHooks.ParseEccFileInfo, kApiPinState) == PutResult::Ok) {
            // A timeout leaves m_fEccPending set, so the records are still read. Only a reported
            // failure, through ReadinessEccQueryFailed, clears the flag and skips them.
            run.Wait(&SimReadyRun::ecc, info.dwTimeout);
            if (run.Quit()) return 0;
            if (driver->m_fEccPending.load() && g_lifeHooks.ReadEccFileRecords) g_lifeHooks.ReadEccFileRecords();
        } else {
            driver->m_fEccPending = FALSE;
        }
    }

    if (RegNonzero(HKLM, kDriverKey, u"EnableNotifyFWUpdateList")) {
        DWORD one = 1;
        BroadcastNotification(driver, lifenotify::kFwUpdateList, &one, sizeof one);
        LifeLogAlways("[RIL] RIL_NOTIFY_FW_UPDATE_LIST\r\n");
    } else {
        LifeLogAlways("[RIL] Suppress RIL_NOTIFY_FW_UPDATE_LIST\r\n");
    }

    // Phase 1: PIN state.
    driver->ClearFlags(DRVFLAG_SIMREADY);
    if (!run.Create(&SimReadyRun::cpin)) return 0;
    APIINFO pin{};
    GetAPIInfo(kApiPinState, pin);
    // Turns false only when the query cannot be built or queued. The rest of phase 1 is then
    // skipped, including the end of suppression, and the run carries on with phase 2.
    bool phase1Done = true;
    do {
        PutResult r = PutReadinessCommand("AT+CPIN?\r", CMDOPT_SIMPINQUERY, pin.dwExecTime, pin.dwTimeout,
                                          g_lifeHooks.ParseSimPinState, kApiPinState);
        if (r != PutResult::Ok) {
            LifeLog(r == PutResult::InitFailed ? "SimReadyThread: Fail to init AT+CPIN?.\r\n"
                                               : "SimReadyThread: Fail to Queue AT+CPIN?.\r\n");
            phase1Done = false;
            break;
        }
        run.Wait(&SimReadyRun::cpin, pin.dwTimeout);
        // Still not ready after the wait means a busy SIM or no answer in time. The pause keeps a
        // SIM that answers busy at once from being queried in a tight loop.
        if (!driver->FFlag(DRVFLAG_SIMREADY) && !run.Quit()) run.Sleep(kCpinBusyPauseMs);
    } while (!driver->FFlag(DRVFLAG_SIMREADY) && !run.Quit());

    // Also reached when the loop ended because of a quit request. With no SIM inserted, the run
    // comes through here, waits for the shell, sends the second query and only then leaves.
    if (phase1Done) {
        g_fSuppressSimStatus = FALSE;
        DWORD simState = 0;
        bool locked = ReadSimState(&simState) && (simState == 2 || simState == 3);
        // Only a SIM that is absent or in state 2 or 3 is worth holding back for the shell. Any
        // other SIM goes straight on to the second query.
        if ((g_fSimAbsent.load() || locked) && g_fWaitShellAtBoot.load()) {
            LifeLog("SimReadyThread: Wait for UI start up complete\r\n");
            plat::Handle awake = plat::CreateEvent(true, false, u"All_Awake");
            if (!awake) {
                run.Sleep(kShellWaitFallbackMs);
            } else {
                // TellQuit sets the quit event and so ends this wait at once, while StopPolling
                // does not. Without either signal the wait gives up after 60 seconds.
                plat::Handle waits[2] = {awake, run.quitEvent};
                plat::WaitForMultiple(2, waits, kAllAwakeWaitMs);
                plat::CloseHandle(awake);
                DWORD delay = 0;
                if (plat::RegGetDword(HKLM, kDriverKey, u"PINDialogDelaySeconds", &delay) && delay != 0) {
                    // A setting of 30 is cut to 10, so together with the fixed second below the
                    // run pauses for 11 seconds.
                    if (delay > kPinDialogDelayCap) delay = kPinDialogDelayCap;
                    LifeLog(LifeFormat("SimReadyThread: Delay PIN dialong for %d seconds\r\n", static_cast<int>(delay)));
                    run.Sleep(delay * 1000);
                }
                run.Sleep(1000);
            }
        }
        g_fWaitShellAtBoot = FALSE;

        // Suppression is over now, so this answer reaches clients, unlike those from the loop
        // above. The quit test comes after queueing, so that a run without a SIM still sends it.
        PutResult r = PutReadinessCommand("AT+CPIN?\r", CMDOPT_SIMPINQUERY, pin.dwExecTime, pin.dwTimeout,
                                          g_lifeHooks.ParseSimPinState, kApiPinState);
        if (r != PutResult::Ok) {
            LifeLog(r == PutResult::InitFailed ? "SimReadyThread: Fail to init 2nd AT+CPIN?.\r\n"
                                               : "SimReadyThread: Fail to Queue 2nd AT+CPIN?.\r\n");
        } else if (run.Quit()) {
            LifeLog("SimReadyThread: m_fQuitReadyStateThread = TRUE(Phase1).\r\n");
            return 0;
        }
    }

    // Phase 2: messaging.
    LifeLog("SimReadyThread: SimReadyPhase2.\r\n");
    QueueInternalCmd(APIID_NONE, "AT+SIMTYPE\r", CMDOPT_INIT, g_dwTimeoutCmdInit.load(), g_lifeHooks.ParseSimType);
    driver->ClearFlags(DRVFLAG_SIMINITDONE);
    if (!run.Create(&SimReadyRun::cnmi)) return 0;
    run.Sleep(1000);
    // Becomes true in two ways: messaging was set up, or its command could not be queued. In the
    // second case phase 3 still runs, but RIL_READYSTATE_SMS is not reported.
    bool phase3 = false;
    while (!run.Quit()) {
        // While the SIM is locked nothing is sent, and each pass just sleeps for 10 seconds. The
        // loop has no limit of its own, so it lasts until the user unlocks the SIM or the run is
        // told to quit.
        if (g_dwReadyState.load() & RIL_READYSTATE_UNLOCKED) {
            LifeLog("SimReadyThread: In loop of Sending CNMI Init Command.\r\n");
            if (PutReadinessCommand("AT+CNMI=1,2,2,2,0\r", CMDOPT_INTERNAL | CMDOPT_SIMINITDONE, CMD_DEFAULT_EXECTIME,
                                    kCnmiTimeoutMs, nullptr, APIID_NONE) != PutResult::Ok) {
                phase3 = true;
                break;
            }
            run.Wait(&SimReadyRun::cnmi, g_dwTimeoutCmdInit.load());
        }
        if (!driver->FFlag(DRVFLAG_SIMINITDONE) && !run.Quit()) run.Sleep(kMessagingPassMs);
        // Tested again after the sleep, because a late answer may have set the flag meanwhile.
        if (driver->FFlag(DRVFLAG_SIMINITDONE)) {
            if (!run.Quit()) {
                NotifyReadyStateFor(driver, RIL_READYSTATE_SMS);
                phase3 = true;
            }
            break;
        }
    }
    if (!phase3) {
        LifeLog("SimReadyThread: m_fQuitReadyStateThread = TRUE(Phase2).\r\n");
        return 0;
    }

    // Phase 3: identity, operator-name data, cell broadcast, phonebook.
    LifeLog("SimReadyThread: SimReadyPhase3.\r\n");
    {
        APIINFO imsi{};
        GetAPIInfo(kApiImsi, imsi);
        QueueInternalCmd(kApiImsi, "AT+CIMI\r", 0, imsi.dwTimeout, nullptr, nullptr, kRetryCount, kRetryCount,
                         kRetryDelayMs);
    }
    if (g_lifeHooks.LoadOperatorNameData) g_lifeHooks.LoadOperatorNameData();
    ConfigureCellBroadcast();

    driver->ClearFlags(DRVFLAG_PBREADY);
    // Forgets the count of an earlier run, so that the first poll only sets a baseline and cannot
    // be taken for a stable phonebook.
    driver->m_nStartupValue = -1;
    if (!run.Create(&SimReadyRun::cpbs)) return 0;
    // The order of the tests matters: the reference read is itself an action, tried only for SIM
    // type 2. The transfer follows only if that read fails and the registry allows it.
    if (g_dwSimType.load() == 2 && g_lifeHooks.UsimPhonebookReferenceRead && !g_lifeHooks.UsimPhonebookReferenceRead() &&
        RegEquals1(HKLM, kDriverKey, u"EnableTransferToPHSM") && g_lifeHooks.TransferUsimPhonebook) {
        g_lifeHooks.TransferUsimPhonebook();
    }
    if (PutReadinessCommand("AT+CPBS=\"SM\"\r", CMDOPT_INTERNAL, CMD_DEFAULT_EXECTIME, g_dwTimeoutCmdInit.load(),
                            nullptr, APIID_NONE) != PutResult::Ok) {
        return 0;
    }
    while (!run.Quit()) {
        // Checked on each pass, so switching to card-reader mode during polling ends the run
        // without reporting the phonebook.
        if (g_lifeHooks.CardReaderModeOn && g_lifeHooks.CardReaderModeOn()) {
            LifeLog("SimReadyThread: In CR mode. Exit the loop.\r\n");
            return 0;
        }
        LifeLog("SimReadyThread: In loop of Sending AT+CPBR?.\r\n");
        if (g_dwReadyState.load() & RIL_READYSTATE_UNLOCKED) {
            if (PutReadinessCommand("AT+CPBS?\r", CMDOPT_PBREADY | CMDOPT_INTERNAL, CMD_DEFAULT_EXECTIME,
                                    g_dwTimeoutCmdInit.load(), nullptr, APIID_NONE) != PutResult::Ok) {
                return 0;
            }
            run.Wait(&SimReadyRun::cpbs, g_dwTimeoutCmdInit.load());
        }
        if (!driver->FFlag(DRVFLAG_PBREADY) && !run.Quit()) run.Sleep(kPhonebookPassMs);
        // ReadinessPhonebookCount sets this flag once two successive counts agree, so at least two
        // answered polls come before the report. A quit request suppresses the report even if the
        // flag is set.
        if (driver->FFlag(DRVFLAG_PBREADY)) {
            if (!run.Quit()) NotifyReadyStateFor(driver, RIL_READYSTATE_SIM_PB);
            return 0;
        }
    }
    return 0;
}

DWORD RunSimReady(const std::shared_ptr<SimReadyRun>& run) {
    DWORD rc = RunPhases(*run);
    // The one place where the events are closed, whichever way the phases returned. An answer that
    // arrives later finds null handles and signals nothing.
    run->CloseEvents();
    return rc;
}

}  // namespace

// ---- Readiness actions -------------------------------------------------------------------------------------

void ReadinessPinState(CRilDriver* driver, bool ok, DWORD error, DWORD lockedState) {
    const bool noSim = error == kErrSimNotInserted;
    if (noSim) {
        // The run stops; its events are set once this answer is fully handled, so that the run does not
        // move on (and end the suppression of SIM reports) in the middle of it.
        driver->m_fQuitReadyStateThread = TRUE;
        g_fSimAbsent = TRUE;
    }
    // Any outcome except busy counts as ready, including a locked SIM and other errors: the SIM
    // has given a usable answer and asking again would not help. Whether it is unlocked is
    // reported separately.
    bool simReady = error != kErrSimBusy;
    if (simReady) {
        driver->SetFlags(DRVFLAG_SIMREADY);
    } else {
        driver->ClearFlags(DRVFLAG_SIMREADY);
    }
    LifeLog(LifeFormat("HandleRsp: [RIL-CPIN?] rsp:0x%x, m_fSimReady:%d.\r\n", error, simReady ? 1 : 0));
    if (simReady) {
        if (g_fSuppressSimStatus.load()) {
            LifeLog("UpdateSIMState: Skip ready state notification.\r\n");
        } else {
            // The unlocked bit needs both a successful answer and state 1. It is what lets the
            // messaging and phonebook loops start sending.
            NotifyReadyStateFor(driver, ok && lockedState == 1 ? (RIL_READYSTATE_SIM | RIL_READYSTATE_UNLOCKED)
                                                                : RIL_READYSTATE_SIM);
        }
    }
    // SIM-class errors also reach the shell's SIM state.
    if (((error >> 8) & 0xFF) == 2) UpdateSIMState(error);
    auto run = CurrentRun(driver);
    // Without a SIM the run stops polling, but still waits for the shell at the first start, so that its
    // second query reports the missing SIM to a running shell (the first report is suppressed).
    if (noSim && run) run->StopPolling();
    if (run) run->Signal(&SimReadyRun::cpin);
}

void SetEccEvent(CRilDriver* driver) {
    if (auto run = CurrentRun(driver)) run->Signal(&SimReadyRun::ecc);
}

void ReadinessEccQueryFailed(CRilDriver* driver) {
    // Cleared before the signal, so that the woken run sees that there are no records to read.
    driver->m_fEccPending = FALSE;
    SetEccEvent(driver);
}

// A failure signals as well. The run then wakes early, finds the flag unset and tries again after
// its pause, instead of sitting out the full timeout.
void ReadinessMessagingSetup(CRilDriver* driver, bool ok) {
    if (ok) driver->SetFlags(DRVFLAG_SIMINITDONE);
    if (auto run = CurrentRun(driver)) run->Signal(&SimReadyRun::cnmi);
}

void ReadinessPhonebookCount(CRilDriver* driver, bool hasCount, DWORD used) {
    if (hasCount) {
        // Stable when two polls in a row report the same number of used entries.
        if (static_cast<int32_t>(used) == driver->m_nStartupValue.load()) driver->SetFlags(DRVFLAG_PBREADY);
        driver->m_nStartupValue = static_cast<int32_t>(used);
    }
    if (auto run = CurrentRun(driver)) run->Signal(&SimReadyRun::cpbs);
}

void ReadinessPhonebookPoll(CRilDriver* driver, bool ok, const char* responseText) {
    bool hasCount = false;
    DWORD used = 0;
    if (ok && responseText && g_lifeHooks.ParsePhonebookStorage) {
        void* blob = nullptr;
        DWORD size = 0;
        HRESULT hr = g_lifeHooks.ParsePhonebookStorage(responseText, blob, size);
        // The result is used only if it is exactly 20 bytes, five DWORDs, of which index 3 is the
        // number of used entries. The blob is freed whether or not it was accepted.
        if (hr >= 0 && blob && size == 20) {
            hasCount = true;
            used = static_cast<const DWORD*>(blob)[3];
        }
        if (blob) plat::LocalFree(blob);
    }
    ReadinessPhonebookCount(driver, hasCount, used);
}

// ---- SIM security plug-in ----------------------------------------------------------------------------------

namespace {

using PFN_UNLOCKPHONE = DWORD (*)(DWORD, DWORD);
using PFN_CHECKPIN = DWORD (*)(DWORD, DWORD, DWORD, DWORD);

constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005);

// Guards the parked errors, the thread handle and the decision to start a thread. The commands
// themselves sit in the deferred queue, outside this lock.
plat::CriticalSection g_csParked;
plat::Handle g_hSecurityThread = nullptr;
// Parked commands with the error each one failed with (the deferred-command queue holds the commands).
struct ParkedEntry {
    CAtCommand* cmd;
    DWORD error;
};
std::vector<ParkedEntry> g_parkedErrors;

// Removes the entry as well as returning it, so each recorded error is used once. A command
// without an entry gets kEFail, so it does not complete with a success code.
DWORD TakeParkedError(CAtCommand* cmd) {
    plat::AutoCriticalSection guard(g_csParked);
    for (auto it = g_parkedErrors.begin(); it != g_parkedErrors.end(); ++it) {
        if (it->cmd == cmd) {
            DWORD e = it->error;
            g_parkedErrors.erase(it);
            return e;
        }
    }
    return static_cast<DWORD>(kEFail);
}

// Sends a parked command again; a command that cannot be queued completes with the error it failed with.
void RequeueParked(CAtCommand* cmd) {
    // Fetched before the Put: once the queue has accepted the command, it may be executed and
    // freed on another thread, and the pointer must not be used again.
    DWORD error = TakeParkedError(cmd);
    CCommandQueue* q = CommandQueue();
    LockQueueInsert();
    BOOL put = q ? q->Put(cmd, CMD_TIMEOUT_INFINITE) : FALSE;
    UnlockQueueInsert();
    if (put) return;
    CompleteCommand(cmd, 3, &error, sizeof error);
    DetachCommandFromClient(cmd);
    delete cmd;
}

// Runs the plug-in once, then sends the parked commands again. The plug-in's result is not
// consulted, and a library that fails to load does not stop the commands from going out. The
// unlock entry point is preferred; the PIN check is used only when it is missing.
DWORD SimSecurityThreadProc(void*) {
    DWORD code = g_dwSimSecurityCode.load();
    if (plat::Handle lib = plat::LoadLibrary(u"simguard.dll")) {
        if (auto unlock = reinterpret_cast<PFN_UNLOCKPHONE>(plat::GetProcAddress(lib, "SIMSecurityUnlockPhone"))) {
            unlock(0, 1);
        } else if (auto check = reinterpret_cast<PFN_CHECKPIN>(plat::GetProcAddress(lib, "SIMSecurityCheckPin"))) {
            check(0, code == 16 ? 1 : 0, 3, code);
        }
        plat::FreeLibrary(lib);
    }
    // Cleared before the queue is emptied, so that no command is stranded. DeferForSimSecurity
    // parks first and tests the flag second: if it still sees TRUE, the loop below has yet to run
    // and will find the command; if it sees FALSE, it starts a new thread.
    g_fSimSecurityThreadRunning = FALSE;
    CBoundedQueue<CAtCommand>* deferred = DeferredCommandQueue();
    if (!deferred) return 0;
    CAtCommand* cmd = nullptr;
    while (deferred->Get(cmd, 0) == CMDQ_OK && cmd) {
        RequeueParked(cmd);
        cmd = nullptr;
    }
    return 0;
}

// Takes `cmd` back out of the deferred queue (the security thread does not run, so nothing else reads it).
void UnparkCommand(CBoundedQueue<CAtCommand>* deferred, CAtCommand* cmd) {
    // The queue can only be read from the front, so it is emptied and the other commands are put
    // back in the order they came out. One that no longer fits goes to the main queue instead of
    // being lost.
    std::vector<CAtCommand*> keep;
    CAtCommand* c = nullptr;
    while (deferred->Get(c, 0) == CMDQ_OK && c) {
        if (c != cmd) keep.push_back(c);
        c = nullptr;
    }
    for (CAtCommand* k : keep) {
        if (!deferred->Put(k, 0)) RequeueParked(k);
    }
    TakeParkedError(cmd);
}

}  // namespace

// TRUE means that the command is parked and no longer the caller's. FALSE leaves it with the
// caller, who has to complete it. A dial command is not parked and returns FALSE, but it still
// starts the security thread.
BOOL DeferForSimSecurity(CAtCommand* command, DWORD code, DWORD error) {
    if (!command) return FALSE;
    CBoundedQueue<CAtCommand>* deferred = DeferredCommandQueue();
    bool park = !command->FOption(CMDOPT_DIAL);
    if (park) {
        if (!deferred) return FALSE;
        command->ClearOptions(CMDOPT_SIMDEFER);   // deferred at most once
        {
            plat::AutoCriticalSection guard(g_csParked);
            // Recorded before the Put, because a security thread that is already running may take
            // the command out at once and look up its error. An error of 0 is replaced, so that a
            // failed command cannot complete as a success.
            g_parkedErrors.push_back(ParkedEntry{command, error ? error : static_cast<DWORD>(kEFail)});
        }
        if (!deferred->Put(command, 0)) {
            TakeParkedError(command);
            // Restores the option cleared above, as the command was not deferred after all.
            command->AddOptions(CMDOPT_SIMDEFER);
            return FALSE;
        }
    }
    plat::AutoCriticalSection guard(g_csParked);
    // One security thread serves all the commands parked while it runs. A second failure in that
    // time adds its command, but its code is not passed on: the thread works with the code that
    // started it.
    if (!g_fSimSecurityThreadRunning.load()) {
        g_dwSimSecurityCode = code;
        if (g_hSecurityThread) {
            plat::CloseHandle(g_hSecurityThread);
            g_hSecurityThread = nullptr;
        }
        g_fSimSecurityThreadRunning = TRUE;
        g_hSecurityThread = plat::CreateThread(SimSecurityThreadProc, nullptr, "SimSecurityThread");
        if (!g_hSecurityThread) {
            g_fSimSecurityThreadRunning = FALSE;
            if (park) UnparkCommand(deferred, command);
            return FALSE;
        }
    }
    return park ? TRUE : FALSE;
}

// Returns TRUE if no thread was started or it has ended, and FALSE on timeout, when the handle is
// kept for another try.
BOOL WaitSimSecurityThread(DWORD waitMs) {
    plat::Handle h = nullptr;
    {
        plat::AutoCriticalSection guard(g_csParked);
        h = g_hSecurityThread;
    }
    if (!h) return TRUE;
    // Waits without g_csParked, because the security thread takes that lock to look up parked
    // errors and could not finish while it was held here.
    if (plat::WaitForOne(h, waitMs) != plat::kWaitObject0) return FALSE;
    plat::AutoCriticalSection guard(g_csParked);
    // The handle may have been closed or replaced by another call during the wait, so only the one
    // waited for is closed.
    if (g_hSecurityThread == h) {
        plat::CloseHandle(h);
        g_hSecurityThread = nullptr;
    }
    return TRUE;
}

// Counts recorded errors rather than queue entries. As the error is recorded first, the count can
// briefly include a command that is just being parked.
DWORD ParkedCommandCount() {
    plat::AutoCriticalSection guard(g_csParked);
    return static_cast<DWORD>(g_parkedErrors.size());
}

// Completes each parked command with the error it first failed with, so that its caller gets a
// result, and then deletes it. Nothing is sent again, unlike in the security thread. Entries left
// without a queued command are dropped at the end.
void DestroyParkedCommands() {
    CBoundedQueue<CAtCommand>* deferred = DeferredCommandQueue();
    if (deferred) {
        CAtCommand* c = nullptr;
        while (deferred->Get(c, 0) == CMDQ_OK && c) {
            DWORD error = TakeParkedError(c);
            CompleteCommand(c, 3, &error, sizeof error);
            DetachCommandFromClient(c);
            delete c;
            c = nullptr;
        }
    }
    plat::AutoCriticalSection guard(g_csParked);
    g_parkedErrors.clear();
}
