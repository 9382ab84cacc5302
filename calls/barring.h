// Call barring: the barring state query and change (+CLCK on the barring facilities with an information
// class) and the barring password change.
//
// Two operator rules apply. The class filter for video telephony: voice, data and fax together (class 7), and
// with "CBCWOfNoVT" also all classes (0), are sent as voice, fax and short messages (13), unless the dialer is
// running a supplementary-service string ("MMI_String_from_Dialer", which both barring requests delete). And
// on two German networks, lifting a barring addresses the facility the network has actually active.
//
// Threads: requests run on the client's thread; they read the barring flags the post-processing keeps on the
// command thread (atomics).
#pragma once

#include <cstddef>

#include "ril/rilsim.h"
#include "ril/types.h"

class CRilClientHandle;

// RILGETCALLBARRINGINPUT, API 69; the lock status (DWORD).
HRESULT RILDrv_GetCallBarringStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// RILSETCALLBARRINGINPUT, API 70.
HRESULT RILDrv_SetCallBarringStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// RILCHANGEBARRINGPASSWORDINPUT: "AT+CPWD=\"<fac>\",\"<old>\",\"<new>\"\r", API 71.
HRESULT RILDrv_ChangeBarringPassword(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// "[CR LF]+CLCK: <0|1>[,<class>]\r\n...": lock status 1 (0) or 2 (1); only the first line counts.
HRESULT ParseGetCallBarringStatus(const char* rsp, void*& blob, DWORD& size);

// The +CLCK class of a request's information class: bits above 0x80 dropped, the short-message bit kept only
// for exactly 0x8.
DWORD BarringClass(DWORD infoClass);

// The barring type a lift is sent for on the German networks (mode 0 only; other modes keep the type).
DWORD RewriteBarringLift(DWORD type);

// The barring password may be 4 to 8 digits.
constexpr size_t kBarringPasswordMaxLen = 8;

// The command texts (shared with tests). dialerString: "MMI_String_from_Dialer" exists. E_INVALIDARG for a
// bad type, status or password. The set form also applies RewriteBarringLift.
HRESULT ComposeGetCallBarring(const RILGETCALLBARRINGINPUT& in, bool dialerString, char* buf, size_t size);
HRESULT ComposeSetCallBarring(const RILSETCALLBARRINGINPUT& in, bool dialerString, char* buf, size_t size);
