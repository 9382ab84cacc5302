// The call list request and its parse functions.

#include "calls/calllist.h"

#include "calls/callstate.h"
#include "calls/calltype.h"
#include "common/localheap.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "lifecycle/phonestate.h"
#include "platform/plat.h"

#include <cstring>

namespace {

// Turns the modem's call list answer into an array of call records and brings the call table, the
// phone state counters and the call flags in line with it. All lines are parsed into a local array
// first; a second pass then settles the type of a call, stores it and counts it, and the totals
// are written once at the end. The request function queues the command with the full parse; the
// variant used ahead of a dial runs the same code without the flag updates.
constexpr int kApiGetCallList = 30;

// The counters of one call list.
struct CallCounts {
    // The state counters overlap the direction counters and must not be added to them. One active
    // outgoing and one waiting incoming voice call give voiceOut 1, voiceIn 1, voiceActive 1 and
    // voiceWaiting 1, and a total of 2.
    DWORD voiceIn = 0;
    DWORD voiceOut = 0;
    DWORD voiceActive = 0;
    DWORD voiceHeld = 0;
    DWORD voiceWaiting = 0;
    DWORD vt = 0;
    DWORD vtIn = 0;
    DWORD vtOut = 0;
    DWORD ringOut = 0;
    DWORD vtInFlash = 0;
};

void Count(const RILCALLINFO& r, CallCounts& c)
{
    const bool incoming = r.dwDirection == RIL_CALLDIR_INCOMING;
    const DWORD s = r.dwStatus;
    if (r.dwType == RIL_CALLTYPE_VOICE) {
        if (incoming && (s == RIL_CALLSTAT_ACTIVE || s == RIL_CALLSTAT_ONHOLD || s == RIL_CALLSTAT_WAITING)) {
            ++c.voiceIn;
        }
        if (!incoming && (s == RIL_CALLSTAT_ACTIVE || s == RIL_CALLSTAT_ONHOLD)) {
            ++c.voiceOut;
        }
        if (s == RIL_CALLSTAT_ACTIVE) {
            ++c.voiceActive;
        }
        if (s == RIL_CALLSTAT_ONHOLD) {
            ++c.voiceHeld;
        }
        if (incoming && s == RIL_CALLSTAT_WAITING) {
            ++c.voiceWaiting;
        }
    } else if (r.dwType == RIL_CALLTYPE_DATA) {
        ++c.vt;
        if (incoming) {
            ++c.vtIn;
            c.vtInFlash = (s == RIL_CALLSTAT_INCOMING || s == RIL_CALLSTAT_WAITING) ? 1 : 0;
        } else {
            ++c.vtOut;
        }
    }
    // Tested outside the type branches, so a dialing voice call, which none of the voice counters
    // includes, still shows up here. The result is a flag: two such calls also give 1.
    if (s == RIL_CALLSTAT_DIALING || s == RIL_CALLSTAT_ALERTING) {
        c.ringOut = 1;
    }
}

void WriteCounts(const CallCounts& c)
{
    PhoneInfo_SetValue(PhoneInfo::VoiceCallCount, c.voiceIn + c.voiceOut);
    PhoneInfo_SetValue(PhoneInfo::VoiceInCallCount, c.voiceIn);
    PhoneInfo_SetValue(PhoneInfo::VoiceOutCallCount, c.voiceOut);
    PhoneInfo_SetValue(PhoneInfo::VoiceActiveCallCount, c.voiceActive);
    PhoneInfo_SetValue(PhoneInfo::VoiceCallOnHoldCount, c.voiceHeld);
    PhoneInfo_SetValue(PhoneInfo::VTCallCount, c.vt);
    PhoneInfo_SetValue(PhoneInfo::VTInCallCount, c.vtIn);
    PhoneInfo_SetValue(PhoneInfo::VTOutCallCount, c.vtOut);
    PhoneInfo_SetValue(PhoneInfo::RingOut, c.ringOut);
    PhoneInfo_SetValue(PhoneInfo::VTInCallFlash, c.vtInFlash);
    PhoneInfo_SetValue(PhoneInfo::VoiceWaitingCallCount, c.voiceWaiting);
}

// Indexed by the status digit of the line: 0 is active, 4 incoming, 5 waiting. The bound 6 given
// to ParseUIntBelow must stay equal to the table size.
constexpr DWORD kStatMap[6] = {RIL_CALLSTAT_ACTIVE,   RIL_CALLSTAT_ONHOLD,   RIL_CALLSTAT_DIALING,
                               RIL_CALLSTAT_ALERTING, RIL_CALLSTAT_INCOMING, RIL_CALLSTAT_WAITING};
// Modes 5 to 9 are accepted but give type 0, so such a line does not fail the list.
constexpr DWORD kModeMap[10] = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0};

// The fields behind the identifier; false when they break the grammar.
bool ParseFields(const char* p, RILCALLINFO& r, const char*& rest)
{
    DWORD dir = 0;
    DWORD stat = 0;
    DWORD mode = 0;
    DWORD mpty = 0;
    if (!MatchPrefix(p, ",", p) || !ParseUIntBelow(p, true, 2, dir, p) || !MatchPrefix(p, ",", p) ||
        !ParseUIntBelow(p, true, 6, stat, p) || !MatchPrefix(p, ",", p) || !ParseUIntBelow(p, true, 10, mode, p) ||
        !MatchPrefix(p, ",", p) || !ParseUIntBelow(p, true, 2, mpty, p)) {
        return false;
    }
    r.dwDirection = dir == 0 ? RIL_CALLDIR_OUTGOING : RIL_CALLDIR_INCOMING;
    r.dwStatus = kStatMap[stat];
    r.dwType = kModeMap[mode];
    r.dwMultiparty = mpty != 0 ? 1 : 0;
    r.dwParams |= RIL_PARAM_CI_DIRECTION | RIL_PARAM_CI_STATUS | RIL_PARAM_CI_TYPE | RIL_PARAM_CI_MULTIPARTY;

    // The optional tail goes by commas: once one follows the multiparty digit, the type is
    // required, while the number may be empty. ",,129" therefore parses and gives no address, and
    // ",\"0123456\"" without a type breaks the line. A further comma must bring a quoted text.
    const char* q;
    if (MatchPrefix(p, ",", q)) {
        char number[256] = {};
        if (*q == '"' && !ParseQuotedString(q, number, sizeof(number), q)) {
            return false;
        }
        DWORD toa = 0;
        if (!MatchPrefix(q, ",", q) || !ParseUIntBelow(q, true, 256, toa, q)) {
            return false;
        }
        if (number[0] != 0 && AddressFromAt(number, static_cast<BYTE>(toa), r.raAddress, 1)) {
            r.dwParams |= RIL_PARAM_CI_ADDRESS;
        }
        p = q;
        if (MatchPrefix(p, ",", q)) {
            char alpha[256] = {};
            if (*q != '"' || !ParseQuotedString(q, alpha, sizeof(alpha), q)) {
                return false;
            }
            NarrowToWide(r.wszDescription, RIL_DESCRIPTION_CHARS, alpha);
            r.dwParams |= RIL_PARAM_CI_DESCRIPTION;
            p = q;
        }
    }
    rest = p;
    return true;
}

// Both forms: the records, the call table, the counters and the call-type bookkeeping.
HRESULT ParseCallListText(const char* rsp, bool full, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p = rsp != nullptr ? rsp : "";
    while (MatchLineStart(p, p)) {
    }
    // The table is emptied before the first record is read, so that calls missing from the new
    // list do not linger. A parse that fails further down leaves it empty and the counters as they
    // were.
    CallTable_Clear();

    RILCALLINFO* recs = nullptr;
    size_t cap = 0;
    size_t n = 0;
    const char* q;
    while (MatchPrefix(p, "+CLCC: ", q)) {
        RILCALLINFO r;
        bool accepted = false;
        if (!ParseCallListLine(q, r, accepted, p)) {
            if (recs != nullptr) {
                plat::LocalFree(recs);
            }
            return E_FAIL;
        }
        if (!accepted) {
            continue;
        }
        // n and cap both start at 0, so the first accepted record makes the first allocation. When
        // growing fails, the records gathered so far are released here, because the caller gets no
        // blob.
        if (n == cap && !GrowRecordArray(reinterpret_cast<void**>(&recs), sizeof(RILCALLINFO), n, cap, 4)) {
            if (recs != nullptr) {
                plat::LocalFree(recs);
            }
            return E_OUTOFMEMORY;
        }
        recs[n++] = r;
    }

    bool present[CALLTABLE_SIZE] = {};
    CallCounts counts;
    bool incoming = false;
    bool waiting = false;
    bool activeOrHeld = false;
    for (size_t i = 0; i < n; ++i) {
        RILCALLINFO& r = recs[i];
        // Must come before the store and the count: both read the record, and what is settled here
        // also goes out in the blob.
        DetermineCallType(r);
        // The array has CALLTABLE_SIZE entries and is indexed by the modem's own identifier, so
        // this relies on CallTable_Store returning true just for identifiers below that size.
        if (CallTable_Store(r)) {
            present[r.dwID] = true;
        }
        Count(r, counts);
        incoming = incoming || r.dwStatus == RIL_CALLSTAT_INCOMING;
        waiting = waiting || r.dwStatus == RIL_CALLSTAT_WAITING;
        activeOrHeld = activeOrHeld || r.dwStatus == RIL_CALLSTAT_ACTIVE || r.dwStatus == RIL_CALLSTAT_ONHOLD;
    }
    if (n == 0) {
        ResetRingState();
    }
    WriteCounts(counts);
    CallPresent_Set(present);
    CallType_ForgetMissing(present, n != 0);

    if (full) {
        if (activeOrHeld) {
            WriteLedCount(3);
        }
        // The list can allow dialing again but does not forbid it here: with an incoming call in
        // the list the flag keeps its value.
        if (!incoming) {
            g_fDialAllowed = TRUE;
        }
        g_fWaitingCallPresent = waiting ? TRUE : FALSE;
        if (n == 0) {
            RILTRACE_INFO(u"ParseGetCallList: Clean PhoneStatus flags for VT.");
            ClearPhoneStatusBits(PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
            g_dwPendingLongDtmf = 0;
        }
        g_fSingleIncomingCall = (n == 1 && recs[0].dwStatus == RIL_CALLSTAT_INCOMING) ? TRUE : FALSE;
    }

    if (n == 0) {
        if (recs != nullptr) {
            plat::LocalFree(recs);
        }
        return S_OK;
    }
    // Ownership of the array passes to the caller. The size counts the records in use and not the
    // allocated capacity: two calls of 1072 bytes give 2144.
    blob = recs;
    size = static_cast<DWORD>(n * sizeof(RILCALLINFO));
    return S_OK;
}

}  // namespace

bool ParseCallListLine(const char* cur, RILCALLINFO& rec, bool& accepted, const char*& rest)
{
    accepted = false;
    const char* p = cur;
    DWORD id = 0;
    RILCALLINFO r;
    std::memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(RILCALLINFO);
    r.raAddress.cbSize = sizeof(AddressRecord);
    const char* end = cur;
    // The record is built in a local and copied out after the line end has matched, so rec stays
    // untouched on failure. "1\r\n" yields true without a record; "1,0,9" yields false, because
    // status 9 is out of range and a comma follows the identifier.
    if (ParseUInt(p, true, id, p)) {
        r.dwID = id;
        r.dwParams = RIL_PARAM_CI_ID;
        end = p;
        const char* fields;
        if (ParseFields(p, r, fields) && MatchLineStart(fields, rest)) {
            rec = r;
            accepted = true;
            return true;
        }
    }
    // A broken line counts only when nothing but the identifier stood on it.
    return MatchLineStart(end, rest);
}

HRESULT ParseGetCallList(const char* rsp, void*& blob, DWORD& size)
{
    return ParseCallListText(rsp, true, blob, size);
}

// The counters, the ring state and the call-type bookkeeping are still updated on this path; what
// it skips is the block under full.
HRESULT ParseDialCallList(const char* rsp, void*& blob, DWORD& size)
{
    return ParseCallListText(rsp, false, blob, size);
}

HRESULT RILDrv_GetCallList(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    if (g_callHooks.RecentlyRebooted()) {
        CRilDriver* driver = c->Driver();
        if (driver == nullptr) {
            return E_FAIL;
        }
        // No command is queued here, so the identifier is drawn from the driver directly. The
        // posted result and the return value must carry the same one for the client to match them.
        // The call table is not refreshed.
        HRESULT id = driver->NextCommandId();
        PostToClient(c, RIL_RESULT_OK, static_cast<DWORD>(id), nullptr, 0);
        return id;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+CLCC\r", CMDOPT_NONE, kApiGetCallList, &ParseGetCallList, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}
