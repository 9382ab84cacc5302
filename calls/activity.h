// The phone activity status ("AT+CPAS") and what it tells the call state: ringing closes dialling, ready
// ends the ringing.
#pragma once

#include "ril/types.h"

class CRilClientHandle;

// Activity values of the answer.
constexpr DWORD RIL_ACTSTAT_UNKNOWN = 0;
constexpr DWORD RIL_ACTSTAT_READY = 1;
constexpr DWORD RIL_ACTSTAT_UNAVAILABLE = 2;
constexpr DWORD RIL_ACTSTAT_RINGING = 3;
constexpr DWORD RIL_ACTSTAT_CALLINPROGRESS = 4;
constexpr DWORD RIL_ACTSTAT_ASLEEP = 5;

// 0x030000AC: "AT+CPAS\r" (API 33). Within 10 s after a restart it completes at once with OK and the DWORD 1.
HRESULT RILDrv_GetActivityStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// +CPAS: <pas>   e.g. "+CPAS: 4\r\n0\r", answering "AT+CPAS\r". The mapped value as a DWORD; pas 6 or more,
// or anything else, is E_FAIL.
HRESULT ParseActivityStatus(const char* rsp, void*& blob, DWORD& size);
