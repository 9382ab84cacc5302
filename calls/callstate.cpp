// Call table, call flags, phone-status bits, the end-of-ringing reset and the call hooks.

#include "calls/callstate.h"

#include "calls/callfirewall.h"
#include "calls/calllist.h"
#include "calls/calltype.h"
#include "driver/framehooks.h"
#include "driver/rilhand.h"
#include "engine/hooks.h"
#include "lifecycle/phonestate.h"
#include "platform/plat.h"

#include <cstring>

// Keeps the call state that requests, parses and reports share. Single-word values are atomics,
// the ten call records sit behind one lock, and the marks of listed identifiers are atomics beside
// the table, so table and marks change separately. InstallCallHooks puts small adapters into the
// engine's and the frame's hook tables, through which those layers reach the call-type and
// firewall code; g_callHooks points the other way, to features that may replace the defaults.
// ResetCallState brings the values back to their load state but leaves both kinds of hooks
// installed.
std::atomic<BOOL> g_fDialAllowed{TRUE};
std::atomic<BOOL> g_fWaitingCallPresent{FALSE};
std::atomic<BOOL> g_fSingleIncomingCall{FALSE};
std::atomic<DWORD> g_dwPendingLongDtmf{0};
std::atomic<BOOL> g_fToolkitDialPending{FALSE};
std::atomic<BOOL> g_fToolkitHangupPending{FALSE};
std::atomic<BOOL> g_fVideoCallArmed{FALSE};
std::atomic<DWORD> g_dwLastReleaseTick{0};
std::atomic<DWORD> g_dwCurrentAddressId{0};
std::atomic<BOOL> g_fRestoreAddressId{TRUE};
std::atomic<DWORD> g_dwParseNumber{0};
std::atomic<DWORD> g_dwLastCallEndCause{0};
std::atomic<BOOL> g_fLongDtmfActive{FALSE};
std::atomic<DWORD> g_chLongDtmf{LONGDTMF_IDLE};

namespace {

// A function-local static is built on first use, so the lock exists even when another file's
// static initialiser reaches the table early.
plat::CriticalSection& TableLock()
{
    static plat::CriticalSection s_lock;
    return s_lock;
}
RILCALLINFO s_table[CALLTABLE_SIZE];
std::atomic<bool> s_present[CALLTABLE_SIZE];

// Defaults of the call hooks.
std::atomic<BOOL> s_fMicMuted{FALSE};
void NoAutoPick() {}
BOOL NotSuspended() { return FALSE; }
BOOL MicMutedMark() { return s_fMicMuted.load(); }
void SetMicMutedMark(BOOL muted) { s_fMicMuted.store(muted); }
BOOL NoMuteRequested() { return FALSE; }
void NoUnmuteTimer() {}

// TRUE within 10 s (in 100-ns units) after the restart time the frame recorded; a time that lies behind
// that window is forgotten.
BOOL RebootWindowOpen()
{
    if (!g_fRebootTimeValid.load()) {
        return FALSE;
    }
    plat::SystemTime then{};
    {
        CRilAutoLock lock(g_csReboot);
        then = g_stLastRebootTime;
    }
    plat::SystemTime now{};
    plat::GetSystemTime(&now);
    plat::FileTime ftNow = 0;
    plat::FileTime ftThen = 0;
    if (!plat::SystemTimeToFileTime(now, &ftNow) || !plat::SystemTimeToFileTime(then, &ftThen)) {
        return FALSE;
    }
    // The order test comes first because the unsigned difference would wrap if the clock was set
    // back. 100,000,000 units of 100 ns are 10 s: 4 s after the restart the difference is
    // 40,000,000 and the window is open; at exactly 10 s it is closed.
    if (ftNow >= ftThen && ftNow - ftThen < 100000000ull) {
        return TRUE;
    }
    g_fRebootTimeValid.store(FALSE);
    return FALSE;
}

// Engine and frame hooks.
void HookClearPendingCallType() { CallType_ClearPending(); }
BOOL HookTakePendingCallType(DWORD* type)
{
    DWORD t = 0;
    // The null test stands first: with no place for the result the pending type must stay untaken.
    if (type == nullptr || !CallType_TakePending(t)) {
        return FALSE;
    }
    *type = t;
    return TRUE;
}
BOOL HookFirewallRunning() { return g_dwParseNumber.load() != 0 ? TRUE : FALSE; }
void HookHoldRing(const void* record, DWORD size) { HoldFirewallRing(record, size); }
void HookToolkitDial() { g_fToolkitDialPending.store(TRUE); }
void HookToolkitHangup() { g_fToolkitHangupPending.store(TRUE); }

}  // namespace

// Fills every slot, since callers such as ResetRingState call through the table without a null
// test; a hook added to CallHooks needs a default here too.
CallHooks DefaultCallHooks()
{
    CallHooks h{};
    h.CheckAutoPick = &NoAutoPick;
    h.ResetAutoPickRingCount = &NoAutoPick;
    h.AutoPickupSuspended = &NotSuspended;
    h.ResumeAutoPickup = &NoAutoPick;
    h.MicMuted = &MicMutedMark;
    h.SetMicMuted = &SetMicMutedMark;
    h.MuteRequested = &NoMuteRequested;
    h.SignalDtmfUnmute = &NoUnmuteTimer;
    h.RecentlyRebooted = &RebootWindowOpen;
    return h;
}

CallHooks g_callHooks = DefaultCallHooks();

void InstallCallHooks()
{
    g_rxHooks.ClearPendingCallType = &HookClearPendingCallType;
    g_rxHooks.TakePendingCallType = &HookTakePendingCallType;
    g_rxHooks.CallFirewallRunning = &HookFirewallRunning;
    g_rxHooks.HoldFirewallRing = &HookHoldRing;
    g_rxHooks.ParseCallList = &ParseGetCallList;
    g_frameHooks.ResetCallTypeCaches = &ResetCallTypeCaches;
    g_frameHooks.SetToolkitDialPending = &HookToolkitDial;
    g_frameHooks.SetToolkitHangupPending = &HookToolkitHangup;
}

// ---------------------------------------------------------------------------------------------------------------
// Call table

void CallTable_Clear()
{
    CRilAutoLock lock(TableLock());
    std::memset(s_table, 0, sizeof(s_table));
}

BOOL CallTable_Store(const RILCALLINFO& rec)
{
    if (rec.dwID >= CALLTABLE_SIZE) {
        return FALSE;
    }
    CRilAutoLock lock(TableLock());
    s_table[rec.dwID] = rec;
    return TRUE;
}

// Succeeds for an empty slot as well: after a clear the record is all zero, so callers look at
// dwParams before using a field, as FindReportedLocked does. On FALSE rec is unchanged.
BOOL CallTable_Get(DWORD id, RILCALLINFO& rec)
{
    if (id >= CALLTABLE_SIZE) {
        return FALSE;
    }
    CRilAutoLock lock(TableLock());
    rec = s_table[id];
    return TRUE;
}

void CallPresent_Set(const bool present[CALLTABLE_SIZE])
{
    for (DWORD i = 0; i < CALLTABLE_SIZE; ++i) {
        s_present[i].store(present[i]);
    }
}

bool CallPresent(DWORD id)
{
    return id < CALLTABLE_SIZE && s_present[id].load();
}

// ---------------------------------------------------------------------------------------------------------------
// State

void ResetCallState()
{
    CallTable_Clear();
    for (auto& p : s_present) {
        p.store(false);
    }
    g_fDialAllowed = TRUE;
    g_fWaitingCallPresent = FALSE;
    g_fSingleIncomingCall = FALSE;
    g_dwPendingLongDtmf = 0;
    g_fToolkitDialPending = FALSE;
    g_fToolkitHangupPending = FALSE;
    g_fVideoCallArmed = FALSE;
    g_dwLastReleaseTick = 0;
    g_dwCurrentAddressId = 0;
    g_fRestoreAddressId = TRUE;
    g_dwParseNumber = 0;
    g_dwLastCallEndCause = 0;
    {
        // Flag and digit change under one lock, so that code holding g_csDtmf cannot see an active
        // tone with the idle mark.
        CRilAutoLock lock(g_csDtmf);
        g_fLongDtmfActive = FALSE;
        g_chLongDtmf = LONGDTMF_IDLE;
    }
    // Resets the default mute mark; a replacement installed in g_callHooks is not told.
    s_fMicMuted = FALSE;
    ResetCallTypeCaches();
    DropFirewallRing();
}

void CallStateOnRadioReinit()
{
    g_fDialAllowed = TRUE;
    g_dwPendingLongDtmf = 0;
}

void CallStateArmRestoreAddressId()
{
    g_fRestoreAddressId = TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Phone-status word

void SetPhoneStatusBits(DWORD bits)
{
    OrSharedPageDword(SHAREDPAGE_PHONESTATUS, bits);
}

void ClearPhoneStatusBits(DWORD bits)
{
    // The inverted mask leaves the other bits alone: clearing 0x20 ANDs the word with 0xFFFFFFDF.
    AndSharedPageDword(SHAREDPAGE_PHONESTATUS, ~bits);
}

DWORD PhoneStatusBits()
{
    return SharedPageDword(SHAREDPAGE_PHONESTATUS);
}

void ResetRingState()
{
    PhoneInfo_SetValue(PhoneInfo::RingCount, 0);
    g_callHooks.ResetAutoPickRingCount();
    g_dwParseNumber = 0;
    DropFirewallRing();
}
