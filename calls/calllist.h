// The call list: "AT+CLCC" answers into call records, the call table and the call counters of the phone
// state store.
//
// Two parse functions share one line parser: ParseGetCallList answers RILDrv_GetCallList and the call list
// that the dispatcher queues after a "+PCD: 9" report; ParseDialCallList refreshes the call table ahead of a
// dial and leaves the dial-related flags alone. Both run on the command thread.
#pragma once

#include "ril/rilcall.h"
#include "ril/types.h"

class CRilClientHandle;

// 0x030000A0: "AT+CLCC\r" (API 30) with ParseGetCallList. Within 10 s after a restart it completes at once
// with OK and no data.
HRESULT RILDrv_GetCallList(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// +CLCC: <id>,<dir>,<stat>,<mode>,<mpty>[,"<number>",<type>[,"<alpha>"]]   e.g.
// "+CLCC: 1,0,0,0,0,\"0123456\",129\r\n0\r", answering "AT+CLCC\r". An array of RILCALLINFO (size = count x
// 1072; none for an empty list). A line that breaks the grammar after its identifier fails the whole parse
// (E_FAIL), unless it is the identifier alone.
HRESULT ParseGetCallList(const char* rsp, void*& blob, DWORD& size);
HRESULT ParseDialCallList(const char* rsp, void*& blob, DWORD& size);

// One "+CLCC: " line behind its prefix. Returns false when the text at rest is not a line end the caller can
// accept; otherwise accepted tells whether rec holds a record (the identifier alone gives none).
bool ParseCallListLine(const char* cur, RILCALLINFO& rec, bool& accepted, const char*& rest);
