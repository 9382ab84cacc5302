// Defaults of the response side's hooks: each does the least that keeps a command or a line moving.

#include "engine/hooks.h"

#include "lifecycle/startup.h"

namespace {

// Serves hooks A and B alike: cmd and rsp keep their pointers, so HandleRsp still owns both and
// goes on to the parse, the completion and the destruction.
RspHookResult ContinueHook(CRilDriver*, CAtCommand*&, CAtResponse*&, BOOL&, BOOL&)
{
    return RspHookResult::Continue;
}
void NoCompleteHook(CRilDriver*, CAtCommand*, CAtResponse*, BOOL&, BOOL&) {}

void Nothing() {}
BOOL False() { return FALSE; }
DWORD Zero() { return 0; }
BOOL NoCallType(DWORD*) { return FALSE; }
void IgnoreRing(const void*, DWORD) {}
void IgnoreState(DWORD) {}
BOOL NoSignalRecord(void*, DWORD) { return FALSE; }
void IgnoreInit(BOOL) {}
// The default that acts: the state is passed on unchanged to the start-up tracking, so SIM reports
// still count when nothing else is wired in.
void ReportToStartup(DWORD state) { UpdateSIMState(state); }

}  // namespace

RspHooks DefaultRspHooks()
{
    RspHooks h{};
    h.BeforeParse = &ContinueHook;
    h.AfterParse = &ContinueHook;
    h.BeforeComplete = &NoCompleteHook;
    return h;
}

RxHooks DefaultRxHooks()
{
    RxHooks h{};
    h.ClearPendingCallType = &Nothing;
    h.TakePendingCallType = &NoCallType;
    h.CallFirewallRunning = &False;
    h.HoldFirewallRing = &IgnoreRing;
    h.ReportSimState = &ReportToStartup;
    h.SetLastPinState = &IgnoreState;
    h.SetSimLockState = &IgnoreState;
    h.TakeUssdHookMark = &False;
    // A null parse function does not trip the dispatcher: it passes ParseCallList and
    // ParseCurrentOperator on to CAtCommand::Init without calling them. The other hooks it uses
    // are called without a null test, so they need a stub.
    h.ParseCallList = nullptr;
    h.ParseCfuQuery = nullptr;
    h.LastCfuState = &Zero;
    h.CachedSignalRecord = &NoSignalRecord;
    h.ParseCurrentOperator = nullptr;
    h.ImsiAttachWorkaroundArmed = &False;
    h.RegistrationStatus = &Zero;
    h.GprsRegistrationStatus = &Zero;
    h.NetworkType = &Zero;
    h.RadioInitialize = &IgnoreInit;
    h.RestartFromModem = &False;
    h.StartPukResetThread = &Nothing;
    h.ResetRadioStack = &Nothing;
    h.SetSapReady = &Nothing;
    h.SapRadioReady = &Zero;
    h.ReevaluateOperatorNames = &Nothing;
    return h;
}

RspHooks g_rspHooks = DefaultRspHooks();
RxHooks g_rxHooks = DefaultRxHooks();
