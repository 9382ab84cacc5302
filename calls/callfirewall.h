// The call firewall: with "EnableTavroCallFirewall" on, the first caller identity of an incoming call (or of
// a waiting call) is handed to the call-reject plug-in ("RejectDll" under HKLM "Software\VYK\RIL\RILConfig",
// export "RejectIncomingCall"), which may reject the call as busy. The ring that came before the caller
// identity is held back until the plug-in let the call through.
//
// The plug-in is loaded through the platform's plug-in facility only (plat::LoadLibrary), called with the
// caller's number as a terminated 16-bit wide string and unloaded again after each check.
//
// Threads: the checks run on the response thread; the held ring is also dropped by the end-of-ringing reset,
// which may run on a client thread, so it has its own lock.
#pragma once

#include "ril/types.h"

// The plug-in's answer that rejects the call as busy.
constexpr DWORD CALLFILTER_REJECT_BUSY = 0x00010002u;
using PFN_REJECTINCOMINGCALL = DWORD (*)(const char16_t* number);

// Keeps a copy of the ring the dispatcher holds back (a 32-byte ring record, or none for a ring without
// data).
void HoldFirewallRing(const void* record, DWORD size);
// Forgets the held ring.
void DropFirewallRing();
// A ring is held; with its record when one was given.
bool FirewallRingHeld(bool* hasRecord = nullptr);

// Runs the check for the raw number of a caller identity (tag names the caller in traces, e.g.
// "ParseRemotePartyInfo"). Nothing happens when the firewall is off or the number was checked already.
// TRUE when the plug-in rejected the call: "AT+CHLD=0\r" is queued and the ring state reset; the caller then
// suppresses its notification. When the call is let through and fireHeldRing is set, the held ring is
// broadcast.
bool RunCallFirewall(const char16_t* tag, const char* rawNumber, bool fireHeldRing);
