// Command completion: the last stage of every command the command thread executed.
//
// HandleRsp runs the command's parse function, settles the final result, broadcasts the notification the
// request carried, completes the command to its client and destroys command and response. Three hook points
// (engine/hooks.h) let the post-processing steps act before the parse (A), after it (B) and before the
// completion (C). With the default hooks the frame alone completes every request.
//
// Thread contract
//   - Runs on the command thread only, one command at a time; it keeps no state of its own.
//   - Broadcasts and the completion take the client locks (driver/rilclient.h); no engine lock is held while
//     HandleRsp runs, and the driver's current command must already be cleared (the response thread then no
//     longer compares against a command that HandleRsp destroys).
//   - Every command passed in reaches CompleteCommand at most once; a client command that HandleRsp destroys
//     without a completion (hook result Failed) is completed with an error first.
#pragma once

#include "ril/types.h"

class CRilDriver;
class CAtCommand;
class CAtResponse;

// Steps, in this order: hook A; the parse function (result kind 1 or option 0x80000000; a negative result
// makes the response kind 3 with that code); hook B; CONNECT becomes OK (option 0x8000: wait
// "ConnectResponseDelay" ms first, ended early by the stop event), any other kind detaches the command's notification data and broadcasts it
// when the result is OK; hook C; CompleteCommand with the kind and data as they stand; both objects destroyed.
// On return cmd and rsp are null, except for a command a hook parked (then cmd is null too: the parking code
// owns it). hungUp and radioOff are the command thread's flags, which the hooks may change.
// TRUE, or FALSE when a step failed (the command has been completed with an error and destroyed).
BOOL HandleRsp(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp, BOOL& radioOff);
