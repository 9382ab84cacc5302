// The voice line (alternate line service): reading the line the modem uses and selecting one.
#pragma once

#include "ril/types.h"

class CRilClientHandle;

// 0x03000230: "AT+ALS?\r" (API 123) with ParseCurrentAddressId.
HRESULT RILDrv_GetCurrentAddressId(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// 0x03000234: the line as a DWORD; "AT+ALS=<line>\r" (API 124), then "AT+ALS?\r" to refresh the stored line.
// The first selection after load (or after minimum functionality) sends the stored "CurrentAddressId"
// instead, when it holds a line; the notification 0x0001000C carries the caller's line.
HRESULT RILDrv_SetCurrentAddressId(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// +ALS: <line>   e.g. "+ALS: 1\r\n0\r", answering "AT+ALS?\r". The line as a DWORD, also written to
// HKLM "Drivers\BuiltIn\RIL" "CurrentAddressId" and g_dwCurrentAddressId.
HRESULT ParseCurrentAddressId(const char* rsp, void*& blob, DWORD& size);

// The value "CurrentAddressId" holds while no line was read yet.
constexpr DWORD ADDRESSID_UNKNOWN = 0xFFFFFFFFu;
