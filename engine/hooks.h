// Hook points of the response side into subsystems that are wired in separately.
//
// RspHooks are the three fixed points of HandleRsp (engine/handlersp.h) where the per-command post-processing
// steps run: A before the parse function, B after it, C on the main path just before the completion. With the
// defaults (which do nothing) the frame alone completes every command end to end.
//
// RxHooks are the pieces of other subsystems' state that the response classification and the unsolicited
// dispatcher touch (call-type plug-in state, SIM state reports, the unconditional-forwarding follow-up, the
// USSD hook, the registration and signal records, radio restart). Each default does the least that keeps the
// line moving (no workaround active, nothing recorded) and is listed in hooks.cpp in one place.
//
// Threads: both tables are written before the engine threads start (or by a test while nothing runs) and read
// without a lock. RspHooks run on the command thread; RxHooks run on the response thread and must never block
// (a hook that needs a command queues it without waiting).
#pragma once

#include "engine/atcmd.h"
#include "ril/types.h"

class CRilDriver;
class CAtResponse;

// What a hook of HandleRsp decided.
enum class RspHookResult : DWORD {
    // Go on with the next step.
    Continue = 0,
    // HandleRsp ends now and returns TRUE without a completion: the hook took the command (parked it for a
    // later retry) or destroyed it, and took or destroyed the response; it has set the pointers it took to
    // null. Whatever it left is destroyed by the frame (a client command is detached from its client first).
    Done = 1,
    // The step failed (for example a re-initialisation that could not be queued): HandleRsp completes a client
    // command still left with result kind 3 and 0x8100005D, destroys command and response, and returns FALSE.
    Failed = 2,
};

struct RspHooks {
    // Hook A: before the parse function (tracing, initialisation outcome, accepted PIN, SIM-lock deferral,
    // re-initialisation, hang-up results, voice-mail alpha override).
    RspHookResult (*BeforeParse)(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp,
                                 BOOL& radioOff);
    // Hook B: after the parse function (IMSI handling, refused call swap, readiness commands).
    RspHookResult (*AfterParse)(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp,
                                BOOL& radioOff);
    // Hook C: on the main path, after the notification data was handled and before the completion (SIM-error
    // reports, registry mirrors, per-operator rewrites, indicator values). It may change the response.
    void (*BeforeComplete)(CRilDriver* driver, CAtCommand* cmd, CAtResponse* rsp, BOOL& hungUp, BOOL& radioOff);
};

extern RspHooks g_rspHooks;
RspHooks DefaultRspHooks();

struct RxHooks {
    // ---- Calls
    // Clears the pending call-type state (ring waiting for its type, type known). No-op without the plug-in.
    void (*ClearPendingCallType)();
    // A call-type notification is pending: gives the answer call type and clears the mark. FALSE when none.
    BOOL (*TakePendingCallType)(DWORD* callType);
    // The call-firewall pass is running (a +CRING is then not held back).
    BOOL (*CallFirewallRunning)();
    // Keeps a copy of the 32-byte ring record of a held +CRING until the caller identity is parsed.
    void (*HoldFirewallRing)(const void* ringRecord, DWORD size);

    // ---- SIM
    // Reports a SIM state (a RIL error code or a small state number) to the start-up tracking.
    void (*ReportSimState)(DWORD state);
    // PIN state of the last +CME ERROR 12 / 18 (3 / 8).
    void (*SetLastPinState)(DWORD state);
    // The SIM-lock state reported by "@SIMLOCK: ".
    void (*SetSimLockState)(DWORD state);

    // ---- Supplementary services
    // The USSD hook is armed: clears it and returns TRUE.
    BOOL (*TakeUssdHookMark)();
    // Parse function of the call list "AT+CLCC" (queued after a "+PCD: 9,..." report).
    PFN_CMD_PARSE ParseCallList;
    // Parse function of the unconditional-forwarding follow-up query "AT+CCFC=0,2".
    PFN_CMD_PARSE ParseCfuQuery;
    // Last known unconditional-forwarding state (written as "CFU_State" when the follow-up fails).
    DWORD (*LastCfuState)();

    // ---- Registration and signal
    // The cached signal record is valid: copies the 32-byte record into rec.
    BOOL (*CachedSignalRecord)(void* rec, DWORD size);
    // Parse function of the current-operator query "AT+COPS=3,2;+COPS?" queued on a registration report.
    PFN_CMD_PARSE ParseCurrentOperator;
    // The IMSI-attach icon workaround is armed; the current circuit and packet registration and the network
    // type.
    BOOL (*ImsiAttachWorkaroundArmed)();
    DWORD (*RegistrationStatus)();
    DWORD (*GprsRegistrationStatus)();
    DWORD (*NetworkType)();

    // ---- Restart and recovery
    // The modem announced itself ("AT-Command Interpreter ready"): radio initialisation with the
    // modem-initiated flag. Must not block on a full command queue.
    void (*RadioInitialize)(BOOL fromModem);
    // A restore after a restart is in progress (the banner then fails the outstanding command).
    BOOL (*RestartFromModem)();
    // "DEBUGMSG" with "18": start the PUK-reset thread; otherwise reset the radio stack.
    void (*StartPukResetThread)();
    void (*ResetRadioStack)();
    // "+CRREADY": clear card-reader mode and set SAP-ready; the current SAP-ready value for the trace.
    void (*SetSapReady)();
    DWORD (*SapRadioReady)();

    // ---- Operator names
    // Re-evaluate the operator-name data after a SIM switch.
    void (*ReevaluateOperatorNames)();
};

extern RxHooks g_rxHooks;
RxHooks DefaultRxHooks();
