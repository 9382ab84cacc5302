// Call control: dial (with the SIM-toolkit confirmation), answer, hang up (with the SIM-toolkit rejection),
// the call-management commands and the explicit transfer.
//
// Request functions run on the client's thread; each validates the client, builds one command text and
// queues it (engine/atcmd.h) with the notification that the command's success broadcasts.
#pragma once

#include <cstddef>

#include "ril/rilcall.h"
#include "ril/types.h"

class CRilClientHandle;

// 0x03000084, RILDIALINPUT.
HRESULT RILDrv_Dial(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// 0x03000088: "ATA\r", options 0x20, connect notification.
HRESULT RILDrv_Answer(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// 0x0300008C: "ATH\r" (or "AT+GTKD=0\r" after a toolkit call set-up), options 0x8.
HRESULT RILDrv_Hangup(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// 0x030000A4, RILMANAGECALLSINPUT.
HRESULT RILDrv_ManageCalls(CRilClientHandle* client, const BYTE* in, DWORD inLen);
// 0x030000A8, RILTRANSFERINPUT: "AT+CTFR=\"<number>\",<type>[,\"<subaddress>\",<satype>]\r".
HRESULT RILDrv_TransferCall(CRilClientHandle* client, const BYTE* in, DWORD inLen);

// The characters a dial string keeps; all others are dropped.
inline constexpr char kDialFilter[] = "1234567890*#+ABCD,TP!W@";
// Most number characters a dial command carries: the buffer (260) less "ATD", the suffix "GI;\r" and the NUL.
constexpr size_t DIAL_MAX_DIGITS = 252;

// The dial command of an address (at most 256 bytes read, up to its NUL), before any toolkit replacement.
struct DialCommand {
    char szText[260];      // "ATD" number suffix "\r"
    char szNumber[256];    // the number as dialled (filtered, prefix dropped)
    DWORD dwOptions;       // queue options
    DWORD dwDialOptions;   // dial options after the "*31#" / "#31#" prefixes
};
// features: the "Features" value under HKCU "ControlPanel\Phone", null when it could not be read.
// E_INVALIDARG for call type 0 or above 5, an address that keeps no character, one that holds a control
// character, ';' or '"', or more than DIAL_MAX_DIGITS number characters.
HRESULT ComposeDialCommand(const char* address, DWORD callType, DWORD dialOptions, const DWORD* features,
                           DialCommand& out);

// The command text of a call-management command (E_INVALIDARG for a command outside 1 to 8), its options and
// whether the call-state notification follows its success. present: the identifier is in the last call list.
struct ManageCallsCommand {
    char szText[64];
    DWORD dwOptions;
    bool fNotify;
};
HRESULT ComposeManageCalls(DWORD command, DWORD id, bool present, ManageCallsCommand& out);
