// Driver start and stop: RIL_Init, RIL_Deinit, LaunchThreads and ShutdownDriver.
//
// Teardown order: the background threads are told to quit and joined, then the engine is stopped and joined
// (ShutdownDriver), and only then are the objects those threads use freed (the call-type plug-in, the phone
// state store, the audio handle, the driver record). A thread that does not end in time is abandoned together
// with everything it may still touch: those objects are deliberately left allocated.
#include <cstring>
#include <new>

#include "calls/callstate.h"
#include "calls/simlock.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/cmdhooks.h"
#include "engine/cmdthread.h"
#include "engine/comhand.h"
#include "engine/response.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/postproc.h"
#include "lifecycle/startup.h"
#include "network/operator.h"
#include "network/registration.h"
#include "platform/plat.h"

namespace {

// Background threads started by RIL_Init and LaunchThreads, joined at de-initialisation.
enum BackgroundThread : int {
    kPmProc = 0,
    kPollingThread,
    kRegKeyThread,
    kOtaEonsThread,
    kRestartBackupThread,
    kDtmfUnmuteThread,
    kSimLockLauncher,
    kBackgroundCount
};
plat::Handle s_hBackground[kBackgroundCount] = {};
// Set when a thread had to be abandoned; the objects it may use are then never freed.
bool s_fAbandoned = false;

constexpr DWORD kPmProcPriority = 240;
constexpr DWORD kCallTypeNameChars = 129;

plat::Handle StartBackground(int slot, PFN_RIL_THREAD proc, const char* name)
{
    if (proc == nullptr) {
        return nullptr;
    }
    plat::Handle h = plat::CreateThread(proc, nullptr, name);
    s_hBackground[slot] = h;
    return h;
}

// Sets the quit event and joins every background thread (bounded per thread).
bool StopBackgroundThreads()
{
    bool allEnded = true;
    if (plat::Handle quit = BackgroundQuitEvent()) {
        plat::SetEvent(quit);
    }
    for (plat::Handle& h : s_hBackground) {
        if (h == nullptr) {
            continue;
        }
        if (plat::WaitForOne(h, RIL_THREAD_STOP_WAIT_MS) != plat::kWaitObject0) {
            allEnded = false;
            RILTRACE_ERROR(u"RIL_Deinit: a background thread did not end; it is abandoned.");
        }
        plat::CloseHandle(h);
        h = nullptr;
    }
    return allEnded;
}

void CloseAndClear(plat::Handle& h)
{
    if (h != nullptr) {
        plat::CloseHandle(h);
        h = nullptr;
    }
}

void UnloadCallTypePlugin()
{
    if (g_fCallTypeLoaded.load() || g_hCallTypeModule != nullptr) {
        {
            CRilAutoLock lock(g_csCallType);
            g_fCallTypeLoaded = FALSE;
            g_pfnCallType = nullptr;
        }
        if (g_hCallTypeModule != nullptr) {
            plat::FreeLibrary(g_hCallTypeModule);
            g_hCallTypeModule = nullptr;
        }
    }
}

void LoadCallTypePlugin()
{
    char16_t dll[kCallTypeNameChars] = {};
    if (!ReadRegistryString(kHKLM, kRegCallTypeKey, u"CalltypeDLL", dll, kCallTypeNameChars) || dll[0] == 0) {
        return;
    }
    plat::Handle module = plat::LoadLibrary(dll);
    if (module == nullptr) {
        return;
    }
    char16_t fn[kCallTypeNameChars] = {};
    void* proc = nullptr;
    if (ReadRegistryString(kHKLM, kRegCallTypeKey, u"CalltypeFunction", fn, kCallTypeNameChars) && fn[0] != 0) {
        char narrow[kCallTypeNameChars];
        WideToNarrow(narrow, kCallTypeNameChars, fn);
        proc = plat::GetProcAddress(module, narrow);
    }
    if (proc == nullptr) {
        plat::FreeLibrary(module);
        return;
    }
    CRilAutoLock lock(g_csCallType);
    g_hCallTypeModule = module;
    g_pfnCallType = reinterpret_cast<PFN_CALLTYPE>(proc);
    g_fCallTypeLoaded = TRUE;
}

void CreateCfuUpdateEvent()
{
    if (g_hCfuUpdateEvent != nullptr) {
        return;
    }
    g_hCfuUpdateEvent = plat::CreateEvent(false, false, u"RIL_CFU_UPDATE_EVENT");
    if (g_hCfuUpdateEvent == nullptr) {
        RILTRACE_ERROR(u"RIL_Init: CreateEvent RIL_CFU_UPDATE_EVENT failed. Err: 0x%08x.", plat::GetLastError());
    }
}

void DestroyClients(CRilDriver* driver)
{
    CRilClientList* list = driver->m_pClientList;
    if (list == nullptr) {
        return;
    }
    driver->SetATTraceClient(nullptr);
    CRilClientHandle* head = nullptr;
    {
        CRilAutoLock lock(list->lock);
        head = list->pHead;
        list->pHead = nullptr;
    }
    while (head != nullptr) {
        CRilClientHandle* next = head->m_pNext;
        head->m_pNext = nullptr;
        head->m_pPrev = nullptr;
        delete head;
        head = next;
    }
}

// The phone state store is reset and destroyed; each registry-backed entry writes 0.
void DestroyPhoneStateStore()
{
    if (PhoneInfo_Exists()) {
        PhoneInfo_ResetAll();
        PhoneInfo_Destroy();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// LaunchThreads

BOOL LaunchThreads(CRilDriver* driver)
{
    if (driver == nullptr) {
        return FALSE;
    }
    driver->m_hStopEvent = plat::CreateEvent(true, false);
    if (driver->m_hStopEvent == nullptr) {
        return FALSE;
    }
    bool queues = false;
    if (CreateCommandQueues(driver->m_hStopEvent)) {
        queues = true;
        driver->m_pStartBarrier = new (std::nothrow) CStartBarrier;
        if (driver->m_pStartBarrier != nullptr && driver->m_pStartBarrier->Init(2)) {
            driver->m_hCommandThread =
                plat::CreateThread(&CommandThread, driver, "CommandThread", &driver->m_dwCommandThreadId);
            if (driver->m_hCommandThread != nullptr) {
                driver->m_hResponseThread =
                    plat::CreateThread(&ResponseThread, driver, "ResponseThread", &driver->m_dwResponseThreadId);
            }
            if (driver->m_hResponseThread != nullptr) {
                if (g_frameHooks.DbgLogInit != nullptr) {
                    g_frameHooks.DbgLogInit();
                }
                if (driver->m_pStartBarrier->Wait(RIL_START_BARRIER_WAIT_MS)) {
                    StartBackground(kSimLockLauncher, g_frameHooks.SimLockLauncherThread, "SimLockLauncherThread");
                    return TRUE;
                }
            }
        }
    }

    // Failure: the threads that started are stopped and joined before the queues they use are destroyed.
    plat::SetEvent(driver->m_hStopEvent);
    if (driver->m_pComDevice != nullptr) {
        driver->m_pComDevice->SetCommMask(0);
    }
    bool ended = true;
    for (plat::Handle* h : {&driver->m_hCommandThread, &driver->m_hResponseThread}) {
        if (*h != nullptr) {
            if (plat::WaitForOne(*h, RIL_THREAD_STOP_WAIT_MS) != plat::kWaitObject0) {
                ended = false;
            }
            plat::CloseHandle(*h);
            *h = nullptr;
        }
    }
    if (!ended) {
        s_fAbandoned = true;
        return FALSE;
    }
    delete driver->m_pStartBarrier;
    driver->m_pStartBarrier = nullptr;
    if (queues) {
        DestroyCommandQueues();
    }
    CloseAndClear(driver->m_hStopEvent);
    return FALSE;
}

// ---------------------------------------------------------------------------------------------------------------
// ShutdownDriver

void ShutdownDriver(CRilDriver* driver)
{
    if (driver == nullptr) {
        return;
    }
    CRilAutoLock main(driver->m_csMain);

    // 1. Release every wait.
    if (driver->m_hStopEvent != nullptr) {
        plat::SetEvent(driver->m_hStopEvent);
    }
    if (driver->m_pComDevice != nullptr) {
        driver->m_pComDevice->SetCommMask(0);
    }
    // 2. Stop the SIM-readiness sequence.
    driver->m_fQuitReadyStateThread = TRUE;
    bool ended = StopSimReadyThread(driver, RIL_THREAD_STOP_WAIT_MS) != FALSE;

    // 3. Join the engine threads.
    for (plat::Handle* h : {&driver->m_hCommandThread, &driver->m_hResponseThread}) {
        if (*h != nullptr) {
            if (plat::WaitForOne(*h, RIL_THREAD_STOP_WAIT_MS) != plat::kWaitObject0) {
                ended = false;
                RILTRACE_ERROR(u"ShutdownDriver: an engine thread did not end; it is abandoned.");
            }
            plat::CloseHandle(*h);
            *h = nullptr;
        }
    }
    if (!WaitSimSecurityThread(RIL_THREAD_STOP_WAIT_MS)) {
        ended = false;
    }
    if (!ended) {
        // What an abandoned thread may still use stays allocated.
        s_fAbandoned = true;
        return;
    }

    // 4. Stop event, barrier, queues.
    CloseAndClear(driver->m_hStopEvent);
    delete driver->m_pStartBarrier;
    driver->m_pStartBarrier = nullptr;
    DestroyParkedCommands();
    DestroyCommandQueues();
    driver->ClearCurrentCommand();

    // 5. The serial channel.
    delete driver->m_pComDevice;
    driver->m_pComDevice = nullptr;

    // 6. The clients.
    DestroyClients(driver);

    // 7. Receive accumulator, ready and data-mode wake events.
    delete driver->m_pRxBuffer;
    driver->m_pRxBuffer = nullptr;
    CloseAndClear(driver->m_hReadyEvent);
    CloseAndClear(driver->m_hDataModeWakeEvent);

    // 8. Per-request settings.
    FreeAPIInfo();

    // 9. Flags and start-up value.
    driver->ClearFlags(0x0F);
    driver->m_nStartupValue = -1;
}

// ---------------------------------------------------------------------------------------------------------------
// RIL_Init

RIL_EXPORT DWORD_PTR RIL_Init(DWORD_PTR dwInfo)
{
    RILTRACE_INFO(u"+RIL_Init: dwInfo: %llu.", static_cast<unsigned long long>(dwInfo));
    if (g_pRilDriver.load() != nullptr || s_fAbandoned) {
        // One driver per process; a second start would share every global with the running one.
        RILTRACE_ERROR(u"-RIL_Init.");
        return 0;
    }
    ResetSettings();

    CRilDriver* driver = nullptr;
    bool ok = false;
    do {
        WriteInitialRegistryMarks();

        BYTE* page = plat::MapSharedPage();
        if (page == nullptr) {
            break;
        }
        g_pSharedPage = page;
        SetSharedPageByte(SHAREDPAGE_RADIOON, 1);
        // The module may stay loaded between driver lifetimes: the radio flag starts as the page says (on).
        g_bRadioOff = FALSE;

        WriteDriverVersion();

        {
            CRilAutoLock lock(g_csReboot);
            g_stLastRebootTime = {};
            g_fRebootTimeValid = FALSE;
        }

        g_hPresentEvent = plat::CreateEvent(true, false, u"RILDrv_Present");
        if (g_hPresentEvent == nullptr || CommandArrivalEvent() == nullptr) {
            break;
        }
        g_hBackgroundQuitEvent = plat::CreateEvent(true, false);
        if (g_hBackgroundQuitEvent == nullptr) {
            break;
        }

        if (g_frameHooks.ResetPdpContextTable != nullptr) {
            g_frameHooks.ResetPdpContextTable();
        }

        LoadEarlySettings();

        PhoneInfo_Create();
        PhoneInfo_ResetAll();

        driver = new (std::nothrow) CRilDriver;
        if (driver == nullptr || driver->m_pClientList == nullptr) {
            break;
        }
        g_pRilDriver = driver;

        // The re-enter-PIN mark set by its control code is the one the command thread consults.
        if (g_cmdHooks.ReenterPinArmed == DefaultCmdHooks().ReenterPinArmed) {
            g_cmdHooks.ReenterPinArmed = &FrameReenterPinArmed;
            g_cmdHooks.ClearReenterPin = &FrameClearReenterPin;
        }

        // The response post-processing (initialisation outcome, SIM readiness, registry mirrors) runs on the
        // command thread from its first answer on, so it is in place before StartInit launches the threads.
        InstallPostProcessingHooks();
        // The call state starts empty in every driver lifetime (the library may stay loaded between them),
        // and the engine reaches the call list, the call firewall and the call types through its hooks.
        ResetCallState();
        InstallCallHooks();
        // The SIM state words start over; the engine and the SIM readiness reach them through their hooks.
        InstallSimLockHooks();
        // Registration and signal state start over, and the engine reads them through its hooks.
        ResetNetworkState();
        InstallNetworkHooks();
        InstallOperatorHooks();

        if (!StartInit(driver)) {
            break;
        }
        ok = true;
    } while (false);

    if (!ok) {
        EventLogPost(RIL_SEVERITY_ERROR, RIL_EVENT_STARTFAILED, 0, nullptr, 0);
        if (!StopBackgroundThreads()) {
            s_fAbandoned = true;
        }
        if (driver != nullptr) {
            ShutdownDriver(driver);
            g_pRilDriver = nullptr;
            if (!s_fAbandoned) {
                delete driver;
            }
        }
        CloseAndClear(g_hPresentEvent);
        CloseAndClear(g_hBackgroundQuitEvent);
        if (!s_fAbandoned) {
            DestroyPhoneStateStore();
        }
        RILTRACE_INFO(u"-RIL_Init.");
        return 0;
    }

    // Background threads: one that cannot be created is skipped.
    if (plat::Handle h = StartBackground(kPmProc, g_frameHooks.RIL_PmProc, "RIL_PmProc")) {
        plat::SetThreadPriority(h, kPmProcPriority);
    }
    if (StartBackground(kPollingThread, g_frameHooks.MonitorRadioAndCSQPollingThread,
                        "MonitorRadioAndCSQPollingThread") == nullptr) {
        RILTRACE_ERROR(u"RIL_Init: CreateThread MonitorRadioAndCSQPollingThread failed.");
    }
    if (StartBackground(kRegKeyThread, g_frameHooks.MonitorRegKeyChangeThread, "MonitorRegKeyChangeThread") ==
        nullptr) {
        RILTRACE_ERROR(u"RIL_Init: CreateThread MonitorRegKeyChangeThread failed.");
    }
    g_hOtaEonsEvent = plat::CreateEvent(true, false, u"OTA_EONS_FALSH");
    if (StartBackground(kOtaEonsThread, g_frameHooks.OtaEonsReflashThread, "OtaEonsReflashThread") == nullptr) {
        RILTRACE_ERROR(u"RIL_Init: CreateThread OtaEonsReflashThread failed.");
    }
    if (StartBackground(kRestartBackupThread, g_frameHooks.RadioRestart_Backup_Thread,
                        "RadioRestart_Backup_Thread") == nullptr) {
        RILTRACE_ERROR(u"RIL_Init: CreateThread RadioRestart_Backup_Thread failed.");
    }

    plat::SetEvent(g_hPresentEvent);
    EventLogPost(RIL_SEVERITY_LIFECYCLE, RIL_EVENT_DRIVERSTARTED, 0, nullptr, 0);

    g_hAudioDevice = plat::CreateFile(u"WAV1:", plat::kGenericRead | plat::kGenericWrite, 0, plat::kOpenExisting);
    if (g_hAudioDevice == nullptr) {
        // Without the audio device the remaining switches keep their zero values; the event that other code
        // waits on is created all the same.
        g_fEnableMuteWhileDTMF = FALSE;
        CreateCfuUpdateEvent();
        RILTRACE_INFO(u"-RIL_Init.");
        return reinterpret_cast<DWORD_PTR>(driver);
    }

    LoadCallTypePlugin();
    if (g_frameHooks.ResetCallTypeCaches != nullptr) {
        g_frameHooks.ResetCallTypeCaches();
    }
    if (g_fEnableMuteWhileDTMF) {
        if (StartBackground(kDtmfUnmuteThread, g_frameHooks.MonitorDTMFUnMuteThread, "MonitorDTMFUnMuteThread") ==
            nullptr) {
            RILTRACE_ERROR(u"RIL_Init: CreateThread MonitorDTMFUnMuteThread failed.");
            g_fEnableMuteWhileDTMF = FALSE;
        }
    }
    LoadFeatureSwitches();
    CreateCfuUpdateEvent();
    LoadPhoneSettings();
    if (g_frameHooks.ClearNetworkStateFlags != nullptr) {
        g_frameHooks.ClearNetworkStateFlags();
    }
    WriteAddressMarks();
    ApplyRadioFlags();
    LoadHKSIMWorkaround();
    LoadPdpDeactivationSettings();
    LoadTrustTimeZoneField();

    RILTRACE_INFO(u"-RIL_Init.");
    return reinterpret_cast<DWORD_PTR>(driver);
}

// ---------------------------------------------------------------------------------------------------------------
// RIL_Deinit

RIL_EXPORT BOOL RIL_Deinit(DWORD_PTR hDevice)
{
    auto* driver = reinterpret_cast<CRilDriver*>(hDevice);
    CRilDriver* live = g_pRilDriver.load();
    // An unknown context, or a null one while a driver runs, is refused without touching anything: tearing
    // down the shared objects would pull them from under the running threads.
    if ((driver != nullptr && driver != live) || (driver == nullptr && live != nullptr)) {
        return FALSE;
    }

    if (g_hPresentEvent != nullptr) {
        plat::ResetEvent(g_hPresentEvent);
        CloseAndClear(g_hPresentEvent);
        EventLogPost(RIL_SEVERITY_LIFECYCLE, RIL_EVENT_DRIVERSTOPPED, 0, nullptr, 0);
    }

    bool keepShared = false;
    if (driver != nullptr) {
        bool backgroundEnded = StopBackgroundThreads();
        ShutdownDriver(driver);
        g_pRilDriver = nullptr;
        if (s_fAbandoned || !backgroundEnded) {
            s_fAbandoned = true;
            keepShared = true;
        } else {
            delete driver;
        }
    }

    if (!keepShared) {
        UnloadCallTypePlugin();
        DestroyPhoneStateStore();
    }
    CloseAndClear(g_hAudioDevice);

    if (driver == nullptr) {
        return FALSE;
    }
    if (!keepShared && g_frameHooks.FreeCapabilityCache != nullptr) {
        g_frameHooks.FreeCapabilityCache();
    }
    CloseAndClear(g_hOtaEonsEvent);
    CloseAndClear(g_hCfuUpdateEvent);
    if (!keepShared) {
        CloseAndClear(g_hBackgroundQuitEvent);
    }
    return TRUE;
}
