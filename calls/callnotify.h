// The unsolicited call reports: the extended ring, caller and connected-line identity, call waiting, the
// supplementary-service notifications, call progress, the data-call service and HSCSD reports and the call
// meter. The dispatcher (engine/notify.h) calls each handler with the cursor just behind the report's prefix
// once the line is complete; the handler reads up to, not including, the line end, sets the response's
// notification code and record (or marks it handled, or dropped) and returns TRUE, or returns FALSE to
// decline a line it cannot read. The handlers are declared in engine/notify.h; this header gives their
// record helpers to the tests.
//
// Threads: every handler runs on the response thread. They share the call table (calls/callstate.h) and the
// call-type state (calls/calltype.h) under the locks named there; they queue commands without waiting.
#pragma once

#include "ril/rilcall.h"
#include "ril/types.h"

// Line of a ring or waiting call: "RingingAddressId" under HKLM "Drivers\BuiltIn\RIL".
inline constexpr char16_t kRegRingingAddressId[] = u"RingingAddressId";

// +CCWA class to call type and line (89 and 256 are voice on line 1).
DWORD CallTypeOfClass(DWORD cls, DWORD& line);
