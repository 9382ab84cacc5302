// Default hooks of the command thread (see engine/cmdhooks.h): no workaround active, nothing recorded.
#include "engine/cmdhooks.h"

#include "driver/framehooks.h"

namespace {

void NoPdpSent(DWORD) {}
BOOL NoFakeNoService() { return FALSE; }
void NoOperatorNameUpdate() {}
DWORD NoNetworkStateBits() { return 0; }
DWORD NoSimIdentityCode() { return 0; }
BOOL NoCfisEmulation() { return FALSE; }
void NoCfuQuery() {}
DWORD NoForwarding(DWORD) { return 0; }
BYTE NoForwardingFlags() { return 0x55; }
BOOL MailboxFilePresent(BOOL) { return TRUE; }
void NoUnattendedTimer(DWORD, DWORD) {}

}  // namespace

CmdHooks DefaultCmdHooks() {
    CmdHooks h{};
    h.PdpCommandSent = NoPdpSent;
    h.FakeNoServiceOn = NoFakeNoService;
    h.ReevaluateOperatorName = NoOperatorNameUpdate;
    h.NetworkStateBits = NoNetworkStateBits;
    h.ParseRestrictedSimCmd = nullptr;
    h.SimIdentityCode = NoSimIdentityCode;
    h.CfisEmulationOn = NoCfisEmulation;
    h.ArmCfuQuery = NoCfuQuery;
    h.CfisLineState = NoForwarding;
    h.CffByte = NoForwardingFlags;
    h.VmailFilePresent = MailboxFilePresent;
    h.RestartUnattendedTimer = NoUnattendedTimer;
    // The re-enter-PIN mark is kept by the driver frame's default control-code hook.
    h.ReenterPinArmed = FrameReenterPinArmed;
    h.ClearReenterPin = FrameClearReenterPin;
    return h;
}

CmdHooks g_cmdHooks = DefaultCmdHooks();

// Fallbacks until the frame's diagnostics provide them.
__attribute__((weak)) void TraceAtText(CRilDriver*, const char*, DWORD, DWORD) {}
__attribute__((weak)) void WriteAtLogEvent(const char*, ...) {}
