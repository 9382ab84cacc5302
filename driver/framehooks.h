// Hooks of the driver frame into subsystems that are wired in separately: the background threads that RIL_Init
// starts, the recovery actions of the critical events, state of the call, network, toolkit, audio and
// capability features that the driver-level control codes and the start-up steps touch. Each hook is a function pointer in one table; the defaults do the least
// that keeps the frame working (a background thread that ends at once, no recovery action, a mark kept here,
// zero values) and are listed here in one place. A subsystem installs its function before RIL_Init runs; tests
// install fakes and restore the defaults afterwards.
//
// Threads: the table is written before RIL_Init (or by a test while nothing runs) and read without a lock.
// Background thread bodies must end when BackgroundQuitEvent() (driver/rilhand.h) is set.
#pragma once

#include "ril/types.h"

class CRilDriver;

using PFN_RIL_THREAD = DWORD (*)(void* arg);

struct FrameHooks {
    // ---- Background threads started by RIL_Init (no argument; each ends when the quit event is set).
    PFN_RIL_THREAD RIL_PmProc;                        // power notifications, priority 240
    PFN_RIL_THREAD MonitorRadioAndCSQPollingThread;   // registration polling, modem clock
    PFN_RIL_THREAD MonitorRegKeyChangeThread;         // registry changes of the run-time switches
    PFN_RIL_THREAD OtaEonsReflashThread;              // waits on "OTA_EONS_FALSH"
    PFN_RIL_THREAD RadioRestart_Backup_Thread;        // waits for the platform's radio-restart events
    PFN_RIL_THREAD MonitorDTMFUnMuteThread;           // un-mutes the microphone after DTMF
    // Started by LaunchThreads once both engine threads run; its handle is closed at once.
    PFN_RIL_THREAD SimLockLauncherThread;

    // ---- Recovery actions of SignalCriticalError.
    void (*ResetRadioHardware)();        // event 0x8018
    void (*SafeRebootRadio)();           // event 0xA007
    void (*RebootRestoreState)();        // event 0xA009 (after the reboot time was recorded)

    // ---- Diagnostics: reads the AT-log switch and writes the log header (from LaunchThreads).
    void (*DbgLogInit)();

    // ---- Start-up steps that clear feature state.
    void (*ResetPdpContextTable)();      // eight 32-bit entries
    void (*ResetCallTypeCaches)();       // zero the caches, current index 10
    void (*ClearNetworkStateFlags)();    // one word and an 88-byte block
    // ---- Teardown.
    void (*FreeCapabilityCache)();

    // ---- State touched by driver-level control codes.
    void (*SetToolkitDialPending)();     // the next dial confirms a toolkit call set-up
    void (*SetToolkitHangupPending)();   // the next hang-up rejects a toolkit call set-up
    void (*SetUssdOneShotMark)();        // cleared by the cancel-USSD request
    void (*SetToolkitClientReady)();     // held toolkit notifications may be released
    DWORD (*GetCurrentPlmn)();           // numeric code of the current operator
    DWORD (*GetMappedDownVolume)();      // down-link level on the 0..250 scale
};

// The table in use.
extern FrameHooks g_frameHooks;
// The defaults.
FrameHooks DefaultFrameHooks();

// The marks that the default hooks keep (tests read them; a feature that installs its own hook keeps its own).
struct FrameDefaultMarks {
    BOOL fToolkitDialPending;
    BOOL fToolkitHangupPending;
    BOOL fUssdOneShotMark;
    BOOL fToolkitClientReady;
};
FrameDefaultMarks FrameDefaultMarksSnapshot();
void FrameDefaultMarksReset();
// The re-enter-PIN mark (armed by its control code, consulted and cleared by the command thread through its
// re-enter-PIN hooks, which RIL_Init points here).
void FrameSetReenterPin();
BOOL FrameReenterPinArmed();
void FrameClearReenterPin();
