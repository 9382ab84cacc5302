// Call types from the call-type plug-in: the dialed call, the per-identifier cache and the ring state.

#include "calls/calltype.h"

#include "calls/callstate.h"
#include "common/strutil.h"
#include "driver/rilhand.h"
#include "driver/rillock.h"

#include <cstring>

namespace {

// Finds the type of a call and remembers it. DialedCall_Arm and CallType_SetWaitingHint store a
// type with its number; DetermineCallType matches a later call record against them, asks the
// plug-in if neither fits, and caches the result by identifier. For a ring, CallType_RingCheck
// either finds a type or marks the ring as waiting, and DetermineCallType or CallType_FromCallerId
// can then supply it. Ring state lies under g_csCallType, dialed call and cache under
// g_csCallTypeCache; where both are held, g_csCallType is taken first and the call table's lock
// last.
constexpr size_t kNumberChars = 256;

// A match clears fPending but keeps number and type, so DetermineCallType can arm the same call
// again when a further dialing report arrives.
struct DialedCall {
    bool fPending = false;
    DWORD dwCallType = 0;
    WCHAR wszNumber[kNumberChars] = {};
};

struct WaitingHint {
    bool fPending = false;
    DWORD dwCallType = 0;
    WCHAR wszNumber[kNumberChars] = {};
};

// fAnswerTypeKnown and fTypeKnown mark the same dwAnswerType for two takers:
// CallType_TakeAnswerType clears the first, CallType_TakePending the second. The claim ties the
// answer type to a call identifier, so that it is dropped when that call leaves the list.
struct RingState {
    bool fAnswerTypeKnown = false;
    DWORD dwAnswerType = 0;
    bool fClaimed = false;
    DWORD dwClaimedId = CALLID_NONE;
    bool fRingWaitingForType = false;
    bool fTypeKnown = false;
    WaitingHint hint;
};

struct CacheEntry {
    bool fKnown = false;
    DWORD dwType = 0;
};

// Dialed-call lock (g_csCallTypeCache).
DialedCall s_dialed;
CacheEntry s_cache[CALLTABLE_SIZE];
// Call-type lock (g_csCallType).
RingState s_ring;

// The number without a leading '+', widened, at most 255 characters.
void WidenNumber(const char* number, WCHAR* out)
{
    if (number == nullptr) {
        out[0] = 0;
        return;
    }
    if (*number == '+') {
        ++number;
    }
    NarrowToWide(out, kNumberChars, number);
}

bool SameNumber(const WCHAR* a, const WCHAR* b)
{
    for (size_t i = 0; i < kNumberChars; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
        if (a[i] == 0) {
            return true;
        }
    }
    return true;
}

// Runs under g_csCallType. The waiting mark, fTypeKnown and the hint stay as they are.
void ClearAnswerPart()
{
    s_ring.fAnswerTypeKnown = false;
    s_ring.dwAnswerType = 0;
    s_ring.fClaimed = false;
    s_ring.dwClaimedId = CALLID_NONE;
}

// Under the dialed-call lock: the lowest identifier with a cached type whose call-progress report says new
// incoming call or status unknown.
bool FindReportedLocked(DWORD& id, DWORD& type)
{
    for (DWORD i = 0; i < CALLTABLE_SIZE; ++i) {
        if (!s_cache[i].fKnown) {
            continue;
        }
        RILCALLINFO rec;
        if (!CallTable_Get(i, rec)) {
            continue;
        }
        // dwStatus has two numberings; the parameter bit shows that it holds a call-progress
        // status and keeps a call-list status from being misread.
        if ((rec.dwParams & RIL_PARAM_CI_CPISTATUS) != 0 &&
            (rec.dwStatus == RIL_CPISTAT_UNKNOWN || rec.dwStatus == RIL_CPISTAT_NEW_INCOMING)) {
            id = i;
            type = s_cache[i].dwType;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CallTypePluginLoaded()
{
    return g_fCallTypeLoaded.load() != FALSE;
}

// Both callers hold neither lock here, so a slow plug-in does not block threads that need the
// call-type state. A result above RIL_CALLTYPE_MAX counts as unknown.
DWORD CallTypeFromPlugin(const RILREMOTEPARTYINFO& party)
{
    PFN_CALLTYPE fn = g_pfnCallType.load();
    if (!CallTypePluginLoaded() || fn == nullptr) {
        return RIL_CALLTYPE_UNKNOWN;
    }
    DWORD type = fn(&party);
    return type > RIL_CALLTYPE_MAX ? RIL_CALLTYPE_UNKNOWN : type;
}

void ResetCallTypeCaches()
{
    {
        CRilAutoLock lock(g_csCallType);
        s_ring = RingState{};
    }
    CRilAutoLock lock(g_csCallTypeCache);
    s_dialed = DialedCall{};
    for (CacheEntry& e : s_cache) {
        e = CacheEntry{};
    }
}

void DialedCall_Arm(DWORD callType, const char* number)
{
    if (!CallTypePluginLoaded()) {
        return;
    }
    CRilAutoLock lock(g_csCallTypeCache);
    s_dialed.fPending = true;
    s_dialed.dwCallType = callType;
    WidenNumber(number, s_dialed.wszNumber);
}

void DetermineCallType(RILCALLINFO& rec)
{
    if (!CallTypePluginLoaded()) {
        return;
    }
    const bool inTable = rec.dwID < CALLTABLE_SIZE;
    const bool dialing = (rec.dwParams & RIL_PARAM_CI_STATUS) != 0 && rec.dwStatus == RIL_CALLSTAT_DIALING;
    // In a call-progress report status 1 is "new outgoing call".
    const bool newOutgoing =
        (rec.dwParams & RIL_PARAM_CI_CPISTATUS) != 0 && rec.dwStatus == RIL_CPISTAT_NEW_OUTGOING;
    {
        CRilAutoLock lock(g_csCallTypeCache);
        // A new outgoing call may reuse an identifier: if 1 still holds the type of an ended call,
        // the entry is dropped here, or the test below would return the old type. Arming again
        // lets a repeated dialing report match the number once more after an earlier one used it
        // up.
        if (dialing || newOutgoing) {
            if (inTable) {
                s_cache[rec.dwID] = CacheEntry{};
            }
            s_dialed.fPending = true;
        }
        if (inTable && s_cache[rec.dwID].fKnown) {
            rec.dwType = s_cache[rec.dwID].dwType;
            return;
        }
    }

    DWORD type = RIL_CALLTYPE_UNKNOWN;
    bool found = false;
    {
        CRilAutoLock lock(g_csCallTypeCache);
        if (s_dialed.fPending && SameNumber(s_dialed.wszNumber, rec.raAddress.wszAddress)) {
            type = s_dialed.dwCallType;
            s_dialed.fPending = false;
            found = true;
        }
    }
    // The dialed-call lock is already released: taking g_csCallType inside it would reverse the
    // order of CallType_RingCheck and could deadlock.
    if (!found) {
        CRilAutoLock lock(g_csCallType);
        if (s_ring.hint.fPending && SameNumber(s_ring.hint.wszNumber, rec.raAddress.wszAddress)) {
            type = s_ring.hint.dwCallType;
            s_ring.hint = WaitingHint{};
            found = true;
        }
    }
    if (!found) {
        RILREMOTEPARTYINFO party;
        std::memset(&party, 0, sizeof(party));
        party.cbSize = sizeof(party);
        party.dwParams = RIL_PARAM_RPI_ADDRESS | RIL_PARAM_RPI_VALIDITY;
        party.raAddress = rec.raAddress;
        party.dwValidity = RIL_REMOTEPARTYINFO_VALID;
        type = CallTypeFromPlugin(party);
    }
    // An unknown result leaves the type the caller put in the record, and that type is cached
    // below, so the plug-in is not asked again while the entry stands.
    if (type != RIL_CALLTYPE_UNKNOWN) {
        rec.dwType = type;
    }
    if (inTable) {
        CRilAutoLock lock(g_csCallTypeCache);
        s_cache[rec.dwID].fKnown = true;
        s_cache[rec.dwID].dwType = rec.dwType;
    }
    CRilAutoLock lock(g_csCallType);
    if (s_ring.fRingWaitingForType) {
        s_ring.dwAnswerType = rec.dwType;
        s_ring.fAnswerTypeKnown = true;
        s_ring.fClaimed = true;
        s_ring.fTypeKnown = true;
        s_ring.fRingWaitingForType = false;
        s_ring.dwClaimedId = rec.dwID;
    }
}

bool CallType_TakeAnswerType(DWORD& type)
{
    if (!CallTypePluginLoaded()) {
        return false;
    }
    CRilAutoLock lock(g_csCallType);
    if (!s_ring.fAnswerTypeKnown) {
        return false;
    }
    type = s_ring.dwAnswerType;
    ClearAnswerPart();
    return true;
}

// With only call 1 present, the cached types of 0 and 2 to 9 go, and so does an answer type
// claimed by call 0. An answer type without a claim, as CallType_FromCallerId leaves it, stays.
void CallType_ForgetMissing(const bool present[10], bool anyCall)
{
    if (!CallTypePluginLoaded()) {
        return;
    }
    CRilAutoLock ringLock(g_csCallType);
    {
        CRilAutoLock lock(g_csCallTypeCache);
        for (DWORD i = 0; i < CALLTABLE_SIZE; ++i) {
            if (!present[i]) {
                s_cache[i] = CacheEntry{};
            }
        }
    }
    // The range test guards the index, since a claimed identifier can be 10 or more.
    if (s_ring.fClaimed && s_ring.dwClaimedId < CALLTABLE_SIZE && !present[s_ring.dwClaimedId]) {
        ClearAnswerPart();
    }
    if (!anyCall) {
        s_ring.fTypeKnown = false;
    }
}

// Does not use up the type, so repeated rings get the same answer until it is taken or cleared.
bool CallType_RingCheck(DWORD& type)
{
    CRilAutoLock lock(g_csCallType);
    if (s_ring.fAnswerTypeKnown) {
        type = s_ring.dwAnswerType;
        return true;
    }
    DWORD id = CALLID_NONE;
    DWORD found = 0;
    bool ok;
    {
        // g_csCallType stays held from this search to the waiting mark. DetermineCallType caches
        // first and looks at the mark afterwards, so a type stored just after a failed search
        // still finds the ring waiting.
        CRilAutoLock cacheLock(g_csCallTypeCache);
        ok = FindReportedLocked(id, found);
    }
    if (ok) {
        type = found;
        s_ring.fAnswerTypeKnown = true;
        s_ring.dwAnswerType = found;
        s_ring.fClaimed = true;
        s_ring.dwClaimedId = id;
        return true;
    }
    s_ring.fRingWaitingForType = true;
    return false;
}

bool CallType_FindReportedCall(DWORD& type)
{
    CRilAutoLock lock(g_csCallTypeCache);
    DWORD id = CALLID_NONE;
    return FindReportedLocked(id, type);
}

void CallType_SetWaitingHint(DWORD callType, const char* number)
{
    CRilAutoLock lock(g_csCallType);
    s_ring.hint.fPending = true;
    s_ring.hint.dwCallType = callType;
    // Compared with the call list's address, which carries an international number without its '+'.
    WidenNumber(number, s_ring.hint.wszNumber);
}

// The lock is dropped during the plug-in call and taken again for the result. An unknown type also
// counts as an answer and ends the wait.
void CallType_FromCallerId(const RILREMOTEPARTYINFO& party)
{
    if (!CallTypePluginLoaded()) {
        return;
    }
    {
        CRilAutoLock lock(g_csCallType);
        if (!s_ring.fRingWaitingForType) {
            return;
        }
    }
    DWORD type = CallTypeFromPlugin(party);
    CRilAutoLock lock(g_csCallType);
    s_ring.fAnswerTypeKnown = true;
    s_ring.dwAnswerType = type;
    s_ring.fRingWaitingForType = false;
    s_ring.fTypeKnown = true;
}

// Leaves the answer type in place for CallType_TakeAnswerType.
void CallType_ClearPending()
{
    if (!CallTypePluginLoaded()) {
        return;
    }
    CRilAutoLock lock(g_csCallType);
    s_ring.fRingWaitingForType = false;
    s_ring.fTypeKnown = false;
}

bool CallType_TakePending(DWORD& type)
{
    if (!CallTypePluginLoaded()) {
        return false;
    }
    CRilAutoLock lock(g_csCallType);
    if (!s_ring.fTypeKnown) {
        return false;
    }
    type = s_ring.dwAnswerType;
    s_ring.fTypeKnown = false;
    return true;
}

CallTypeSnapshot CallTypeState()
{
    CallTypeSnapshot s{};
    CRilAutoLock lock(g_csCallType);
    s.fAnswerTypeKnown = s_ring.fAnswerTypeKnown;
    s.dwAnswerType = s_ring.dwAnswerType;
    s.fClaimed = s_ring.fClaimed;
    s.dwClaimedId = s_ring.dwClaimedId;
    s.fRingWaitingForType = s_ring.fRingWaitingForType;
    s.fTypeKnown = s_ring.fTypeKnown;
    s.fHintPending = s_ring.hint.fPending;
    s.dwHintType = s_ring.hint.dwCallType;
    // Taken while g_csCallType is still held, so ring state and cache are read at the same moment.
    CRilAutoLock cacheLock(g_csCallTypeCache);
    s.fDialedPending = s_dialed.fPending;
    s.dwDialedType = s_dialed.dwCallType;
    for (DWORD i = 0; i < CALLTABLE_SIZE; ++i) {
        s.fCached[i] = s_cache[i].fKnown;
        s.dwCachedType[i] = s_cache[i].dwType;
    }
    return s;
}
