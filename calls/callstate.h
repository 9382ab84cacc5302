// The driver's picture of the calls in progress, shared by the call requests, the call-list parse and the
// call reports: the ten-entry call table indexed by call identifier, the identifiers of the last call list,
// the single-word call flags, the phone-status bits, the end-of-ringing reset and the hooks into the features
// that are wired in separately (automatic answer, mute state, restart window).
//
// Thread contract
//   - Request functions run on client threads, the parses on the command thread, the report handlers on the
//     response thread. The single-word values below are atomics, written whole and read without a lock.
//   - The call table has its own lock, always taken last (after the call-type lock and the dialed-call lock
//     of calls/calltype.h); it is held only to copy records in or out.
//   - The hook table is written before the engine threads start (or by a test while nothing runs).
#pragma once

#include <atomic>
#include <cstdint>

#include "ril/rilcall.h"
#include "ril/types.h"

// ---------------------------------------------------------------------------------------------------------------
// Call table

constexpr DWORD CALLTABLE_SIZE = 10;     // call identifiers 0 to 9
constexpr DWORD CALLID_NONE = 10;        // "no call" in identifier fields

// Empties all ten entries (a call-list parse starts so).
void CallTable_Clear();
// Stores rec at its identifier; FALSE (nothing stored) for an identifier of 10 or more.
BOOL CallTable_Store(const RILCALLINFO& rec);
// Copies the entry of id; FALSE for an identifier of 10 or more.
BOOL CallTable_Get(DWORD id, RILCALLINFO& rec);

// Identifiers of the last call list (full or dial-time form).
void CallPresent_Set(const bool present[CALLTABLE_SIZE]);
// The identifier is below 10 and was in the last call list.
bool CallPresent(DWORD id);

// ---------------------------------------------------------------------------------------------------------------
// Single-word call state

extern std::atomic<BOOL> g_fDialAllowed;            // 1 at load; 0 while an incoming call rings
extern std::atomic<BOOL> g_fWaitingCallPresent;
extern std::atomic<BOOL> g_fSingleIncomingCall;     // the last call list held exactly one incoming call
extern std::atomic<DWORD> g_dwPendingLongDtmf;      // long tones started by the device-specific request
extern std::atomic<BOOL> g_fToolkitDialPending;     // the next dial confirms a toolkit call set-up
extern std::atomic<BOOL> g_fToolkitHangupPending;   // the next hang-up rejects a toolkit call set-up
extern std::atomic<BOOL> g_fVideoCallArmed;         // the next dial is a video call
extern std::atomic<DWORD> g_dwLastReleaseTick;      // tick of the last hang-up or single-call release
extern std::atomic<DWORD> g_dwCurrentAddressId;     // last voice line read from the modem
extern std::atomic<BOOL> g_fRestoreAddressId;       // 1 at load; the next line selection takes the stored line
extern std::atomic<DWORD> g_dwParseNumber;          // the caller's number was checked by the reject plug-in
extern std::atomic<DWORD> g_dwLastCallEndCause;     // cause of the last call-end report

// Long DTMF tone (changed under g_csDtmf, driver/rilhand.h, together with the device-specific request).
constexpr DWORD LONGDTMF_IDLE = 0x2D31;
extern std::atomic<BOOL> g_fLongDtmfActive;
extern std::atomic<DWORD> g_chLongDtmf;             // the digit sounding; LONGDTMF_IDLE when none

// Every value of this file and of the call-type state back to its load value (driver load, tests).
void ResetCallState();
// Radio re-initialisation: dialling allowed again, long-tone counter cleared.
void CallStateOnRadioReinit();
// Minimum functionality was requested: the next line selection takes the stored line.
void CallStateArmRestoreAddressId();

// ---------------------------------------------------------------------------------------------------------------
// Phone-status word of the shared page

constexpr DWORD PHONESTATUS_VOICERING = 0x20;       // an incoming voice call is alerting
constexpr DWORD PHONESTATUS_VIDEORING = 0x20000;    // an incoming video call is alerting
constexpr DWORD PHONESTATUS_VIDEOCALL = 0x80000;    // a video call is in progress

void SetPhoneStatusBits(DWORD bits);
void ClearPhoneStatusBits(DWORD bits);
DWORD PhoneStatusBits();

// ---------------------------------------------------------------------------------------------------------------
// The end-of-ringing reset: "RingCount" 0, the automatic-answer ring count cleared, the caller's number no
// longer checked (the held ring of the call firewall is dropped with it).
void ResetRingState();

// ---------------------------------------------------------------------------------------------------------------
// Hooks into features wired in separately. The defaults keep the call features working on their own:
// no automatic answer, a mute mark kept here, the restart window computed from the driver's reboot time.
struct CallHooks {
    // Automatic answer: one ring of a voice or synchronous data call.
    void (*CheckAutoPick)();
    // Automatic answer: the ring count back to 0.
    void (*ResetAutoPickRingCount)();
    // Automatic answer was suspended for a silent ring tone; and its restore ("AutoPickUp" back to 1).
    BOOL (*AutoPickupSuspended)();
    void (*ResumeAutoPickup)();
    // The modem microphone is muted as far as the driver knows, and its mark; the mute state a client asked
    // for.
    BOOL (*MicMuted)();
    void (*SetMicMuted)(BOOL muted);
    BOOL (*MuteRequested)();
    // Restarts the timer that un-mutes the microphone after DTMF.
    void (*SignalDtmfUnmute)();
    // Within 10 s after the last restart: call list and activity status answer without the modem.
    BOOL (*RecentlyRebooted)();
};

extern CallHooks g_callHooks;
CallHooks DefaultCallHooks();

// Installs the call features into the engine's and the frame's hook tables (call-list parse, call-type and
// firewall state, toolkit marks, call-type caches). Run once before RIL_Init; idempotent.
void InstallCallHooks();
