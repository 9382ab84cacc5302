// The driver record and the process-wide state of the driver frame.
//
// One CRilDriver exists between RIL_Init and RIL_Deinit; RIL_Init returns it as the device context and
// publishes it in g_pRilDriver for code that has no handle at hand. The frame also owns the process-wide locks,
// events, the shared platform page, the event-log channel and the settings read at load (driver/settings.h).
//
// Thread contract
//   - RIL_Init and RIL_Deinit run on the device manager's thread, never concurrently with each other.
//   - The main lock is held by StartInit while it runs and by ShutdownDriver. Lock order where two are held:
//     main lock before flags lock; flags lock before client-list lock; flags lock before the command-queue lock
//     before the client-link lock before a notification-queue lock. The client-link lock is otherwise taken
//     alone (RIL_Close releases it before it takes any other lock).
//   - The next command id is handed out under the id lock (NextCommandId).
//   - The driver flags word is atomic; read-modify-write sequences that must not interleave with exclusive-mode
//     changes hold the flags lock.
//   - The AT-trace client pointer is read and written under the client-list lock (PostToATTraceClient), so a
//     closing client is never posted to after it left the list.
//   - Background threads started by RIL_Init (RIL_PmProc and the monitor threads) must end when
//     BackgroundQuitEvent() is set; RIL_Deinit sets it and joins them before it frees anything they use.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/rilclient.h"
#include "driver/rillock.h"
#include "platform/plat_base.h"
#include "platform/plat_clock.h"
#include "ril/ril.h"
#include "ril/types.h"

class CAtCommand;      // engine/atcmd.h
class CSerialChannel;  // engine/comhand.h
class CByteBuffer;     // engine/atparse.h

// ---------------------------------------------------------------------------------------------------------------
// Driver flags word bits.
constexpr DWORD DRVFLAG_INITDONE = 0x01;        // initialisation string completed successfully
constexpr DWORD DRVFLAG_INITFAILED = 0x02;      // initialisation string failed: only init commands are sent
constexpr DWORD DRVFLAG_SIMINITDONE = 0x04;     // SIM-dependent initialisation (messaging) completed
constexpr DWORD DRVFLAG_PBREADY = 0x08;         // phonebook ready
constexpr DWORD DRVFLAG_CMDPENDING = 0x10;      // a command is on the wire and its response awaited
constexpr DWORD DRVFLAG_EXCLUSIVE = 0x20;       // exclusive mode
constexpr DWORD DRVFLAG_SIMREADY = 0x40;        // owned by the SIM-readiness sequence
constexpr DWORD DRVFLAG_PARTIALTIMEOUT = 0x80;  // a command timed out with partial response bytes pending

// Number of per-request API ids (0 to 140).
constexpr int RIL_API_COUNT = 141;

// Time limits of the frame.
constexpr DWORD RIL_THREAD_STOP_WAIT_MS = 10000;   // per thread at shutdown
constexpr DWORD RIL_START_BARRIER_WAIT_MS = 10000; // both engine threads running

// Response thread priority on the platform's 0-255 scale.
constexpr int RIL_RESPONSE_THREAD_PRIORITY = 179;

// ---------------------------------------------------------------------------------------------------------------
// A count-down barrier: the engine threads count in when they start; LaunchThreads waits for all of them.
class CStartBarrier {
public:
    CStartBarrier() = default;
    ~CStartBarrier();
    CStartBarrier(const CStartBarrier&) = delete;
    CStartBarrier& operator=(const CStartBarrier&) = delete;

    BOOL Init(DWORD count);
    void CountIn();
    // TRUE when every participant counted in within waitMs.
    BOOL Wait(DWORD waitMs);

private:
    std::atomic<int32_t> m_nRemaining{0};
    plat::Handle m_hDone = nullptr;
};

// ---------------------------------------------------------------------------------------------------------------
class CRilDriver {
public:
    // All fields zero except next command id 1, DataModeCmdDelay 3000, MaxDataModeTimeWithoutCmd 30000 and the
    // start-up value -1; the locks exist from construction.
    CRilDriver();
    ~CRilDriver();
    CRilDriver(const CRilDriver&) = delete;
    CRilDriver& operator=(const CRilDriver&) = delete;

    // Next command id: starts at 1, never 0 or negative; after 0x7FFFFFFF comes 1.
    HRESULT NextCommandId();
    // Sets the id handed out next (tests of the wrap).
    void SeedNextCommandId(int32_t next);

    // Driver flags word.
    DWORD Flags() const { return m_dwFlags.load(); }
    bool FFlag(DWORD bits) const { return (m_dwFlags.load() & bits) != 0; }
    void SetFlags(DWORD bits) { m_dwFlags.fetch_or(bits); }
    void ClearFlags(DWORD bits) { m_dwFlags.fetch_and(~bits); }

    // Current command of the command thread. The sensitive mark is kept apart so that a trace on another
    // thread never reads a command that may already be destroyed.
    void SetCurrentCommand(CAtCommand* cmd, bool sensitive);
    void ClearCurrentCommand();
    CAtCommand* CurrentCommand() const { return m_pCurrentCmd.load(); }
    bool FCurrentCommandSensitive() const { return m_fCurrentCmdSensitive.load(); }

    // AT-trace client (set by the AT-trace request, cleared when that client closes).
    void SetATTraceClient(CRilClientHandle* client);
    CRilClientHandle* ATTraceClient();
    // Appends a record to the AT-trace client's queue when one is set and open; nothing otherwise.
    void PostToATTraceClient(DWORD code, const void* data, DWORD len);

    // Events.
    plat::Handle m_hReadyEvent = nullptr;         // manual reset; created by StartInit
    plat::Handle m_hStopEvent = nullptr;          // manual reset; created by LaunchThreads
    plat::Handle m_hDataModeWakeEvent = nullptr;  // auto reset; created by StartInit

    // Engine threads.
    plat::Handle m_hCommandThread = nullptr;
    plat::Handle m_hResponseThread = nullptr;
    DWORD m_dwCommandThreadId = 0;
    DWORD m_dwResponseThreadId = 0;
    // Start-up abort flag (m_fQuitReadyStateThread of the SIM-readiness sequence).
    std::atomic<BOOL> m_fQuitReadyStateThread{FALSE};

    CStartBarrier* m_pStartBarrier = nullptr;
    CRilClientList* m_pClientList = nullptr;   // created by the constructor, freed by the destructor

    CRilLock m_csMain;   // start-up against shutdown
    CRilLock m_csId;     // next command id
    CRilLock m_csFlags;  // driver flags word and exclusive mode
    CRilLock m_csCurrentCmd;  // current command pointer

    CSerialChannel* m_pComDevice = nullptr;  // the modem port
    CByteBuffer* m_pRxBuffer = nullptr;      // receive accumulator

    DWORD m_dwDataModeCmdDelay = 3000;
    DWORD m_dwMaxDataModeTimeWithoutCmd = 30000;

    std::atomic<int32_t> m_nStartupValue{-1};   // owned by the start-up sequence
    plat::Handle m_hPhonebookReadEvent = nullptr;       // owned by SIM file access

    // --- engine (ENGA) ---
    // --- end engine (ENGA) ---

    // --- engine (ENGB) ---
    // --- end engine (ENGB) ---

    // --- lifecycle (LIFE) ---
    // SIM start-up flag: set before the emergency-number file query, cleared when that query fails. The
    // polling events of the SIM-readiness runs live with each run (lifecycle/startup.cpp).
    std::atomic<BOOL> m_fEccPending{FALSE};
    // --- end lifecycle (LIFE) ---

private:
    int32_t m_nNextCmdId = 1;
    std::atomic<DWORD> m_dwFlags{0};
    std::atomic<CAtCommand*> m_pCurrentCmd{nullptr};
    std::atomic<bool> m_fCurrentCmdSensitive{false};
    CRilClientHandle* m_pATTraceClient = nullptr;   // client-list lock
};

// ---------------------------------------------------------------------------------------------------------------
// Process-wide state

// The driver record, for code without a handle (null outside RIL_Init..RIL_Deinit).
extern std::atomic<CRilDriver*> g_pRilDriver;

// Shared platform page (4096 bytes; null before RIL_Init maps it).
extern std::atomic<BYTE*> g_pSharedPage;
constexpr DWORD SHAREDPAGE_SIZE = 4096;
constexpr DWORD SHAREDPAGE_PHONESTATUS = 0x164;      // 32-bit phone-status word
constexpr DWORD SHAREDPAGE_RADIOON = 0x18E;          // byte: 1 while the radio is usable
constexpr DWORD SHAREDPAGE_DBGCOMPONENTS = 0x50C;    // 32-bit debug component mask
constexpr DWORD SHAREDPAGE_DBGLEVELS = 0x510;        // 32-bit debug level mask
constexpr DWORD SHAREDPAGE_DBGCLOCK = 0x1D4;         // 32-bit seconds since 1 January 1980
constexpr DWORD SHAREDPAGE_RADIODEBUGFLAGS = 0x520;  // 32-bit radio debug flags ("RadioFlags" OR-ed in)
constexpr DWORD SHAREDPAGE_FATAL0 = 0x910;           // words written by the fatal-radio thread
constexpr DWORD SHAREDPAGE_FATAL1 = 0x914;

constexpr DWORD RADIODEBUG_TRACEIOCTL = 0x2;          // trace every control code
constexpr DWORD RADIODEBUG_FATALMSGBOX = 0x1000000;   // show the fatal-radio message box

// Page accessors (no-ops / 0 before the page is mapped).
BYTE SharedPageByte(DWORD offset);
void SetSharedPageByte(DWORD offset, BYTE value);
DWORD SharedPageDword(DWORD offset);
void SetSharedPageDword(DWORD offset, DWORD value);
void OrSharedPageDword(DWORD offset, DWORD bits);
void AndSharedPageDword(DWORD offset, DWORD mask);

// Named events of the frame.
extern plat::Handle g_hPresentEvent;          // "RILDrv_Present", manual reset
extern plat::Handle g_hOtaEonsEvent;          // "OTA_EONS_FALSH", manual reset
extern plat::Handle g_hCfuUpdateEvent;        // "RIL_CFU_UPDATE_EVENT", auto reset
// Set at de-initialisation; every background thread started by RIL_Init ends when it is set (manual reset).
extern plat::Handle g_hBackgroundQuitEvent;
plat::Handle BackgroundQuitEvent();

// "WAV1:" as opened by RIL_Init (presence check); null when missing.
extern plat::Handle g_hAudioDevice;

// Remote call-type plug-in: returns a call type (above 6 counts as 0) for a remote-party record.
using PFN_CALLTYPE = DWORD (*)(const void* remotePartyRecord);
extern std::atomic<BOOL> g_fCallTypeLoaded;
extern std::atomic<PFN_CALLTYPE> g_pfnCallType;
extern plat::Handle g_hCallTypeModule;

// Last reboot time (UTC), recorded by event 0xA009; valid once g_fRebootTimeValid is set.
extern plat::SystemTime g_stLastRebootTime;
extern std::atomic<BOOL> g_fRebootTimeValid;

// Global locks. Each exists for the whole process life, whatever start-up skipped.
extern CRilLock g_csManualSelection;   // manual network-selection error state
extern CRilLock g_csDtmf;              // DTMF tone state
extern CRilLock g_csReboot;            // radio reboot and state restore
extern CRilLock g_csPdpOrder;          // packet-context deactivation order
extern CRilLock g_csCallType;          // remote call-type plug-in state
extern CRilLock g_csCallTypeCache;     // remote call-type caches
// (g_csClientLink: driver/rilclient.h; queue-insert lock: engine/atcmd.h.)

// ---------------------------------------------------------------------------------------------------------------
// Frame operations

// Creates the stop event, the queues, the start barrier and both engine threads, runs DbgLogInit, waits for the
// barrier and starts the SIM-lock launcher. FALSE with everything it created released.
BOOL LaunchThreads(CRilDriver* driver);

// Stops and tears down the engine (under the main lock). Safe on a partly started driver and twice.
void ShutdownDriver(CRilDriver* driver);

// Reports an internal failure: trace, event-log post (severity 0x80000000) and the recovery action of the id.
void SignalCriticalError(DWORD dwEventId, DWORD dwLineNum, const char* lpszFileName);

// Critical event ids.
constexpr DWORD RIL_EVENT_RESETRADIOHW = 0x8018;
constexpr DWORD RIL_EVENT_OUTOFMEMORY = 0xA006;
constexpr DWORD RIL_EVENT_SAFEREBOOT = 0xA007;
constexpr DWORD RIL_EVENT_INITSTRINGFAILED = 0xA008;
constexpr DWORD RIL_EVENT_REBOOTRESTORE = 0xA009;
// Life-cycle event ids.
constexpr DWORD RIL_EVENT_DRIVERSTARTED = 0x4003;
constexpr DWORD RIL_EVENT_DRIVERSTOPPED = 0x4004;
constexpr DWORD RIL_EVENT_STARTFAILED = 0x8005;

// Event-log channel: posts an event (payload kind 0 none, 1 DWORD, 3 narrow text, 19 text then DWORD).
// Dropped when the channel is not open.
constexpr DWORD RIL_SEVERITY_ERROR = 0x80000000u;
constexpr DWORD RIL_SEVERITY_INFO = 1;
constexpr DWORD RIL_SEVERITY_LIFECYCLE = 2;
constexpr DWORD RIL_SEVERITY_CMD = 4;
void EventLogPost(DWORD severity, DWORD eventId, DWORD payloadKind, const void* payload, DWORD payloadLen);
