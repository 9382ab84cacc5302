// Call types learned from the optional call-type plug-in (the frame loads it at start: g_fCallTypeLoaded,
// g_pfnCallType in driver/rilhand.h). The plug-in gets a remote-party record and answers a call type; the
// driver remembers the type per call identifier, what was dialled last, and what an incoming or waiting call
// was found to be, so that the ring, the answer and the call list all report the same type. Without the
// plug-in every function here does nothing.
//
// Thread contract
//   - The dialed call and the per-identifier cache are guarded by the dialed-call lock (g_csCallTypeCache);
//     the ring, answer and waiting-call state by the call-type lock (g_csCallType). Lock order: call-type
//     lock, then dialed-call lock, then the call-table lock (calls/callstate.h). The plug-in is called with no
//     lock held.
#pragma once

#include "ril/rilcall.h"
#include "ril/types.h"

// The plug-in is loaded.
bool CallTypePluginLoaded();
// The plug-in's answer for a remote-party record (above 6 counts as 0); 0 without the plug-in.
DWORD CallTypeFromPlugin(const RILREMOTEPARTYINFO& party);

// Everything cleared, claimed identifier back to 10 (start-up).
void ResetCallTypeCaches();

// A dial of callType to number (as dialled; a leading '+' is dropped): the next call that shows this number
// takes the type.
void DialedCall_Arm(DWORD callType, const char* number);

// Fills in the type of one call record (call list or call-progress report) and caches it for the identifier.
void DetermineCallType(RILCALLINFO& rec);

// Answer: when the type of the ringing call is known, gives it and clears the answer state.
bool CallType_TakeAnswerType(DWORD& type);

// Call list: forgets the cached types of identifiers that are gone and a claim on one of them; with no call
// left the type-known mark too.
void CallType_ForgetMissing(const bool present[10], bool anyCall);

// Ring of a voice call: true with the type when the answer type is known or a reported call has a cached
// type (which then becomes the answer type); false when the ring has to wait for the type.
bool CallType_RingCheck(DWORD& type);

// A reported call (call-progress status 0 or 2) with a cached type: its type, lowest identifier first.
bool CallType_FindReportedCall(DWORD& type);

// Waiting call: remembers the type for the number until the call shows up in a call list.
void CallType_SetWaitingHint(DWORD callType, const char* number);

// Caller identity of a ring that waits for its type: asks the plug-in and records the answer type.
void CallType_FromCallerId(const RILREMOTEPARTYINFO& party);

// Engine hooks: clears the ring-waiting and type-known marks; takes the type of a ring that learned it late.
void CallType_ClearPending();
bool CallType_TakePending(DWORD& type);

// State as the tests see it.
struct CallTypeSnapshot {
    bool fDialedPending;
    DWORD dwDialedType;
    bool fAnswerTypeKnown;
    DWORD dwAnswerType;
    bool fClaimed;
    DWORD dwClaimedId;
    bool fRingWaitingForType;
    bool fTypeKnown;
    bool fHintPending;
    DWORD dwHintType;
    bool fCached[10];
    DWORD dwCachedType[10];
};
CallTypeSnapshot CallTypeState();
