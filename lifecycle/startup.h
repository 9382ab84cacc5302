// Start-up sequence and SIM readiness.
//
// StartInit brings the driver from loaded to modem configured: time-outs and start-up switches, the ready
// and data-mode wake events, the serial channel, the engine threads and the first initialisation string.
// SimReadyThread (one run per radio-on) then follows the SIM through three phases: PIN state, messaging
// configuration, identity / operator-name data / cell broadcast / phonebook. Each phase is driven by a
// polling command and an event that the response post-processing signals through the readiness actions
// below. Progress is published as ready-state bits (NotifyReadyState) and as SIM state (UpdateSIMState).
// Commands that fail on a locked SIM or phone can be parked while the SIM security plug-in asks the user;
// they are queued again afterwards.
//
// Threads: StartInit runs under the driver's main lock on the RIL_Init thread. SimReadyThread and the SIM
// security thread are this module's threads. The readiness actions run on the command thread; the ready-state
// word, the driver flags and the flags below are single words written there and read by SimReadyThread after
// its event waits (atomics). QuitReadyStateThread may be called from any thread: it sets the quit flag and
// the four polling events of the current run, so every wait of the run ends at once; every sleep of the run
// is a wait on its quit event.
#pragma once

#include <atomic>
#include <cstdint>

#include "ril/types.h"

class CRilDriver;
class CAtCommand;

// Driver flags word bits owned here (DRVFLAG_INITDONE 0x01, DRVFLAG_INITFAILED 0x02, DRVFLAG_SIMINITDONE 0x04,
// DRVFLAG_PBREADY 0x08, DRVFLAG_SIMREADY 0x40) are declared with the driver record (driver/rilhand.h).

// Ready-state bits (g_dwReadyState), published with notification 0x00800001.
inline constexpr DWORD RIL_READYSTATE_INITIALIZED = 0x01;
inline constexpr DWORD RIL_READYSTATE_SIM = 0x02;
inline constexpr DWORD RIL_READYSTATE_SMS = 0x04;
inline constexpr DWORD RIL_READYSTATE_UNLOCKED = 0x08;
inline constexpr DWORD RIL_READYSTATE_SIM_PB = 0x10;

// Notification codes raised here.
namespace lifenotify {
inline constexpr DWORD kEquipmentStateChanged = 0x00800001;  // 20-byte record, ready state
inline constexpr DWORD kSimStatusChanged = 0x00400010;       // DWORD SIM status
inline constexpr DWORD kFwUpdateList = 0x80000048;           // DWORD 1
}  // namespace lifenotify

// ---- Driver-wide state ----
extern std::atomic<DWORD> g_dwReadyState;               // 0 at load
extern std::atomic<BOOL> g_fSuppressSimStatus;          // 1 at load; cleared when phase 1 ends
extern std::atomic<BOOL> g_fWaitShellAtBoot;            // 1 at load; cleared after the first shell wait
extern std::atomic<BOOL> g_fSimAbsent;                  // PIN-state query answered SIM not inserted
extern std::atomic<DWORD> g_dwSimType;                  // 1 at load; "+SIMTYPE: " number
extern std::atomic<DWORD> g_dwPhoneStatus;              // 1 at load; mirror of "PhoneStatus"
extern std::atomic<DWORD> g_dwSimSecurityCode;          // 8 or 16
extern std::atomic<BOOL> g_fSimSecurityThreadRunning;
// Tick when the SIM got unlocked (RIL_READYSTATE_UNLOCKED newly set; never 0, 0 means none); the command
// thread holds its next command until 500 ms after it, then stores 0.
extern std::atomic<DWORD> g_dwSimUnlockTick;

// Time-outs (ms) from HKLM "Software\Microsoft\RIL", loaded by StartInit before the engine threads start.
extern std::atomic<DWORD> g_dwTimeoutCmdInit;           // "TimeoutCmdInit", 20000
extern std::atomic<DWORD> g_dwTimeoutCmdNoOp;           // "TimeoutCmdNoOp", 10000
extern std::atomic<DWORD> g_dwTimeoutCmdOnline;         // "TimeoutCmdOnline", 10000
extern std::atomic<DWORD> g_dwTimeoutAPIDefault;        // "TimeoutAPIDefault", 10000
extern std::atomic<DWORD> g_dwTimeoutDTRDrop;           // "TimeoutDTRDrop", 5000
extern std::atomic<DWORD> g_dwTimeoutWaitForInit;       // "TimeoutWaitForInit", 20000
extern std::atomic<DWORD> g_dwLastCLIP;                 // "LastCLIP", 1
extern std::atomic<DWORD> g_dwLastCLIR;                 // "LastCLIR", 0

// Start-up switches (HKLM "Drivers\BuiltIn\RIL").
extern std::atomic<BOOL> g_fSupport8BitMTSMS;                   // "Support8BitMTSMS" = 1
extern std::atomic<DWORD> g_dwEnableRestartSkipSearchingFunction;
extern std::atomic<BOOL> g_fDisableALSSupport;
extern std::atomic<BOOL> g_fEnablePPCLine2VMN;
extern std::atomic<BOOL> g_fEnableGetVmailFromRegistry;
extern std::atomic<BOOL> g_fEnableTavroCallFirewall;
extern std::atomic<BOOL> g_fEnableQueryCFUStatus;
extern std::atomic<BOOL> g_fCBCWOfNoVT;                         // "CBCWOfNoVT" = 1
extern std::atomic<BOOL> g_fEnableOverrideVmailAlphaIdFromSIM;
extern std::atomic<BOOL> g_fAlwaysLACCID;

// ---- Start-up ----

// Brings the driver up (already initialised: TRUE at once). FALSE with channel and events released.
BOOL StartInit(CRilDriver* driver);

// Loads the time-outs and the switches read before the channel opens (also used by tests).
void LoadStartupTimeouts(CRilDriver* driver);
// Loads the switches read once the initialisation was queued, clears the voice-mail indicators and writes
// "CPINStatus" 0 (also used by tests).
void LoadLateStartupSwitches();

// Outcome of the final initialisation command: sets DRVFLAG_INITDONE (and clears DRVFLAG_INITFAILED) or the
// reverse, sets the ready event, publishes RIL_READYSTATE_INITIALIZED.
void SetInitComplete(CRilDriver* driver, BOOL ok);

// Before a re-initialisation: resets the ready event, clears driver flags 0x0F, m_dwLastPbUsed := -1,
// NotifyReadyState(0).
void PrepareForReinit(CRilDriver* driver);

// ORs `bits` into g_dwReadyState (0 resets it) and broadcasts 0x00800001 with the 20-byte record
// {20, 0x4, 0, 0, g_dwReadyState}. A newly set RIL_READYSTATE_UNLOCKED records g_dwSimUnlockTick.
void NotifyReadyState(DWORD bits);

// Maps a locked state (1..16) or a SIM-class error to "PhoneStatus", "CPINStatus" and the SIM status
// notification; codes not listed do nothing.
void UpdateSIMState(DWORD code);

// ---- SIM readiness ----

// Starts a new SimReadyThread run (after a successful radio-on). A run still in progress is told to quit
// first; the new run has its own events.
BOOL StartSimReadyThread(CRilDriver* driver);
// Tells the current run to stop: sets its quit flag and its four events.
void QuitReadyStateThread(CRilDriver* driver);
// Quit plus a bounded wait for the run's thread to end (shutdown, card-reader mode). TRUE when it ended.
BOOL StopSimReadyThread(CRilDriver* driver, DWORD waitMs);
// The thread body of one run (exposed for tests; StartSimReadyThread runs it on its own thread).
DWORD SimReadyThread(CRilDriver* driver);

// Readiness actions, run by the response post-processing for the readiness commands (they end those
// commands: no completion is posted). `error` is the command's RIL error code (0 unless the response is an
// error carrying one).
// PIN-state query (option 0x4000); lockedState is the parsed locked state (1 ready), 0 when none.
void ReadinessPinState(CRilDriver* driver, bool ok, DWORD error, DWORD lockedState);
// Emergency-number file query (option 0x1000000) that did not end OK, after the fallback was applied:
// clears m_fEccPending and wakes the run.
void ReadinessEccQueryFailed(CRilDriver* driver);
// Wakes the run waiting for the emergency-number file description (the file's parser, on success).
void SetEccEvent(CRilDriver* driver);
// New-message indication setting (option 0x80).
void ReadinessMessagingSetup(CRilDriver* driver, bool ok);
// Phonebook poll (option 0x200000); responseText is the complete answer (decoded by the phonebook parser).
void ReadinessPhonebookPoll(CRilDriver* driver, bool ok, const char* responseText);
// Phonebook poll with the used-entries count already decoded (hasCount false: no 20-byte record).
void ReadinessPhonebookCount(CRilDriver* driver, bool hasCount, DWORD used);

// ---- SIM security plug-in and parked commands ----

// A command with option 0x800 failed with a SIM-lock error: code 8 (SIM/phone lock) or 16 (PIN2/PUK2);
// `error` is the RIL error it failed with. TRUE: the command was parked (do not complete it; it is queued
// again after the plug-in returned, or completed with `error` when that is impossible). A dial-class command
// is never parked: FALSE, only the plug-in is started.
BOOL DeferForSimSecurity(CAtCommand* command, DWORD code, DWORD error = 0);
// Waits for a running SIM security thread to end (shutdown, tests). TRUE when none runs.
BOOL WaitSimSecurityThread(DWORD waitMs);
// Parked commands still waiting (tests, shutdown).
DWORD ParkedCommandCount();
// Destroys every parked command (shutdown).
void DestroyParkedCommands();
