// The activity status request and its parse function.

#include "calls/activity.h"

#include "calls/callstate.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "lifecycle/phonestate.h"
#include "platform/plat.h"

namespace {

constexpr int kApiGetActivityStatus = 33;
// Indexed by the modem's <pas> number, so the order matters: 3 gives RINGING and 4 gives
// CALLINPROGRESS. The six entries match the limit of 6 in ParseActivityStatus, which keeps the
// index in range.
constexpr DWORD kActivityMap[6] = {RIL_ACTSTAT_READY,    RIL_ACTSTAT_UNAVAILABLE,    RIL_ACTSTAT_UNKNOWN,
                                   RIL_ACTSTAT_RINGING,  RIL_ACTSTAT_CALLINPROGRESS, RIL_ACTSTAT_ASLEEP};

// When the allocation fails, blob and size are left as the caller set them.
HRESULT DwordBlob(DWORD value, void*& blob, DWORD& size)
{
    auto* p = static_cast<DWORD*>(plat::LocalAlloc(sizeof(DWORD)));
    if (p == nullptr) {
        return E_OUTOFMEMORY;
    }
    *p = value;
    blob = p;
    size = sizeof(DWORD);
    return S_OK;
}

// Brings the driver's own call state into line with what the modem reports.
void ApplyActivity(DWORD value)
{
    if ((value == RIL_ACTSTAT_READY || value == RIL_ACTSTAT_CALLINPROGRESS) &&
        g_fDisableAutoPickupAtSilentMode.load() && g_callHooks.AutoPickupSuspended()) {
        g_callHooks.ResumeAutoPickup();
        RILTRACE_INFO(u"Resume AutoPickup");
    }
    if (value == RIL_ACTSTAT_CALLINPROGRESS) {
        DWORD count = 0;
        PhoneInfo_GetValue(PhoneInfo::VoiceCallCount, &count);
        // The modem has a call that the counters do not. The answer gives neither direction nor
        // number, so it is entered as one active incoming call; a count that is not zero is left
        // alone.
        if (count == 0) {
            PhoneInfo_SetValue(PhoneInfo::VoiceCallCount, 1);
            PhoneInfo_SetValue(PhoneInfo::VoiceInCallCount, 1);
            PhoneInfo_SetValue(PhoneInfo::VoiceOutCallCount, 0);
            PhoneInfo_SetValue(PhoneInfo::VoiceActiveCallCount, 1);
            PhoneInfo_SetValue(PhoneInfo::VoiceCallOnHoldCount, 0);
            PhoneInfo_SetValue(PhoneInfo::VoiceWaitingCallCount, 0);
        }
    }
    if (value == RIL_ACTSTAT_READY) {
        ResetRingState();
        ClearPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING);
        g_callHooks.ResetAutoPickRingCount();
    }
    // Ringing alone closes dialling; any other value, unknown and asleep included, opens it again.
    g_fDialAllowed = value == RIL_ACTSTAT_RINGING ? FALSE : TRUE;
}

}  // namespace

HRESULT ParseActivityStatus(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p = rsp != nullptr ? rsp : "";
    while (MatchLineStart(p, p)) {
    }
    DWORD pas = 0;
    // The line end is required too, so an answer cut off behind the digit is rejected.
    if (!MatchPrefix(p, "+CPAS: ", p) || !ParseUIntBelow(p, true, 6, pas, p) || !MatchLineStart(p, p)) {
        return E_FAIL;
    }
    const DWORD value = kActivityMap[pas];
    HRESULT hr = DwordBlob(value, blob, size);
    if (hr < 0) {
        return hr;
    }
    // Applied last, so a malformed answer or a failed allocation changes no call state.
    ApplyActivity(value);
    return S_OK;
}

HRESULT RILDrv_GetActivityStatus(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    // No command is sent in this case. The client still gets a normal asynchronous result, under
    // an id taken from the driver's counter, and it is posted before the call returns that id.
    if (g_callHooks.RecentlyRebooted()) {
        CRilDriver* driver = c->Driver();
        if (driver == nullptr) {
            return E_FAIL;
        }
        const DWORD ready = RIL_ACTSTAT_READY;
        HRESULT id = driver->NextCommandId();
        PostToClient(c, RIL_RESULT_OK, static_cast<DWORD>(id), &ready, sizeof(ready));
        return id;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+CPAS\r", CMDOPT_NONE, kApiGetActivityStatus, &ParseActivityStatus, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}
