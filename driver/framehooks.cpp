/*
 * Builds the table of default hooks that the driver frame calls through, and keeps the marks those
 * defaults set. The Set hooks store TRUE in file-level atomics, which the snapshot reads and the
 * reset clears. The re-enter-PIN mark sits outside both the table and the snapshot and has its own
 * set, test and clear functions.
 */
#include "driver/framehooks.h"

#include <atomic>

#include "driver/atlog.h"

namespace {

std::atomic<BOOL> s_fReenterPin{FALSE};
std::atomic<BOOL> s_fToolkitDialPending{FALSE};
std::atomic<BOOL> s_fToolkitHangupPending{FALSE};
std::atomic<BOOL> s_fUssdOneShotMark{FALSE};
std::atomic<BOOL> s_fToolkitClientReady{FALSE};

// A background thread whose feature is not wired in: nothing to follow, so it ends at once.
DWORD NoThread(void*)
{
    return 0;
}

void Nothing() {}

DWORD Zero()
{
    return 0;
}

}  // namespace

FrameHooks DefaultFrameHooks()
{
    // Value-initialised, so a hook added to FrameHooks but not assigned below stays null and would
    // crash when called.
    FrameHooks h{};
    h.RIL_PmProc = &NoThread;
    h.MonitorRadioAndCSQPollingThread = &NoThread;
    h.MonitorRegKeyChangeThread = &NoThread;
    h.OtaEonsReflashThread = &NoThread;
    h.RadioRestart_Backup_Thread = &NoThread;
    h.MonitorDTMFUnMuteThread = &NoThread;
    h.SimLockLauncherThread = &NoThread;
    h.ResetRadioHardware = &Nothing;
    h.SafeRebootRadio = &Nothing;
    h.RebootRestoreState = &Nothing;
    h.DbgLogInit = &DbgLogInit;
    h.ResetPdpContextTable = &Nothing;
    h.ResetCallTypeCaches = &Nothing;
    h.ClearNetworkStateFlags = &Nothing;
    h.FreeCapabilityCache = &Nothing;
    // These lambdas capture nothing, which is what lets them convert to plain function pointers;
    // their state has to live at file scope.
    h.SetToolkitDialPending = [] { s_fToolkitDialPending.store(TRUE); };
    h.SetToolkitHangupPending = [] { s_fToolkitHangupPending.store(TRUE); };
    h.SetUssdOneShotMark = [] { s_fUssdOneShotMark.store(TRUE); };
    h.SetToolkitClientReady = [] { s_fToolkitClientReady.store(TRUE); };
    h.GetCurrentPlmn = &Zero;
    h.GetMappedDownVolume = &Zero;
    return h;
}

// Filled during static initialisation, so initialisers in other source files must not rely on it
// being ready.
FrameHooks g_frameHooks = DefaultFrameHooks();

// Four separate loads: a mark set by another thread in between may show while an earlier one does
// not.
FrameDefaultMarks FrameDefaultMarksSnapshot()
{
    return FrameDefaultMarks{s_fToolkitDialPending.load(), s_fToolkitHangupPending.load(), s_fUssdOneShotMark.load(),
                             s_fToolkitClientReady.load()};
}

// Leaves s_fReenterPin alone; only FrameClearReenterPin drops that one.
void FrameDefaultMarksReset()
{
    s_fToolkitDialPending.store(FALSE);
    s_fToolkitHangupPending.store(FALSE);
    s_fUssdOneShotMark.store(FALSE);
    s_fToolkitClientReady.store(FALSE);
}

void FrameSetReenterPin()
{
    s_fReenterPin.store(TRUE);
}

BOOL FrameReenterPinArmed()
{
    return s_fReenterPin.load();
}

void FrameClearReenterPin()
{
    s_fReenterPin.store(FALSE);
}
