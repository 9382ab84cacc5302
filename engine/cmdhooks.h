// Hooks of the command thread into subsystems that are wired in separately: packet-data slots, operator
// selection and names, registration state, SIM file access, the post-processing state of the forwarding and
// voice-mail workarounds, power management and the re-enter-PIN request. Each hook is a function pointer in
// one table; the defaults do the least that keeps a command moving (no workaround active, nothing recorded)
// and are listed here in one place. A subsystem installs its function before the engine threads start;
// tests install fakes and restore the defaults afterwards.
//
// Threads: the table is written before the engine threads start (or by a test while nothing runs) and read
// by the command thread without a lock. Every hook is called on the command thread.
#pragma once

#include "engine/atcmd.h"
#include "ril/types.h"

struct CmdHooks {
    // Packet data: a command with option 0x2000000 is about to be written for PDP slot `slot`: store the tick
    // in the slot table entry and move state 3 to 4.
    void (*PdpCommandSent)(DWORD slot);

    // Operator selection: the fake-no-service workaround is armed (the current-operator query is answered
    // "+CME ERROR: 30" locally).
    BOOL (*FakeNoServiceOn)();
    // Operator names: re-evaluate the displayed operator name after the radio went off ("ONSDisplayRule" 10
    // or 11).
    void (*ReevaluateOperatorName)();

    // Registration: the network-state bits (0x10, 0x20, 0x40 mark a 3G service state).
    DWORD (*NetworkStateBits)();

    // SIM file access: the parse function of restricted SIM commands (used for the line-2 CFIS follow-up).
    PFN_CMD_PARSE ParseRestrictedSimCmd;
    // SIM file access: the SIM identity code (46688 selects the 2G CPHS workaround).
    DWORD (*SimIdentityCode)();

    // Forwarding-indicator post-processing state.
    // The 2G CFIS emulation is on (the SIM has no CFIS file and the forwarding record step ran).
    BOOL (*CfisEmulationOn)();
    // A CFIS / CFF record-status command is being sent: arm the forwarding query of the post-processing.
    void (*ArmCfuQuery)();
    // Forwarding state of line 1 or 2: 0 or 1.
    DWORD (*CfisLineState)(DWORD line);
    // The CPHS forwarding flags byte (0x55 none, 0x5A line 1, 0xA5 line 2, 0xAA both).
    BYTE (*CffByte)();
    // Voice-mail post-processing state: the SIM of that generation has its mailbox file.
    BOOL (*VmailFilePresent)(BOOL threeG);

    // Power management: restart the unattended-mode timer for owner and ms (keeps the device awake while a
    // command runs).
    void (*RestartUnattendedTimer)(DWORD owner, DWORD ms);

    // Re-enter-PIN request (control code 0x03000318): whether it is armed; and disarm it.
    BOOL (*ReenterPinArmed)();
    void (*ClearReenterPin)();
};

// The table in use.
extern CmdHooks g_cmdHooks;

// Diagnostics of the driver frame used by the channel and the command thread. Fallbacks that do nothing
// are defined (weak) in cmdhooks.cpp until the frame provides them.
class CRilDriver;
// Forwards an AT line to the AT-trace client (direction 0 sent, 1 received).
void TraceAtText(CRilDriver* driver, const char* bytes, DWORD len, DWORD direction);
// Writes a line to the modem port's AT log (only while the AT log is enabled).
void WriteAtLogEvent(const char* fmt, ...);
// The defaults.
CmdHooks DefaultCmdHooks();
