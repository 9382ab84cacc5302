// The maker's call-end report ("@VYKDIS: <cause>[,<value>]", hexadecimal) and the popups that explain why a
// call ended. The handler ParseCallEndReport is declared in engine/notify.h.
//
// Each popup runs on a short-lived thread of its own that waits, then starts netmsgui.exe with the message
// number as its whole command line; nothing waits for it, and a driver that unloads ends the wait early.
#pragma once

#include "ril/types.h"

// The popup message of the call-end popup thread for a cause; 0 when it shows none. brightstar: the value
// "EnableBrightstarErrorMsg" is non-zero.
DWORD CallEndPopupMessage(DWORD cause, bool brightstar);
// The popup message of the Telcel popup thread for a cause; 0 when it shows none.
DWORD TelcelPopupMessage(DWORD cause);

// Wait before the call-end popup.
constexpr DWORD CALLEND_POPUP_DELAY_MS = 3000;
// Popup threads still running (tests).
DWORD CallEndPopupsRunning();
