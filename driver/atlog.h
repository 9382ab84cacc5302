// The AT log, the AT trace and printable copies of modem text.
//
// The AT log is a set of short narrow lines handed to the modem port's driver through its private device
// controls; it is written only while g_bRILDbgLogEnable is set (HKLM "Software\VYK\ATDbgLog" "Enable" = 1).
// The AT trace forwards every AT text sent and received to the one client chosen with RILDrv_SetATTraceClient.
// Text of a sensitive command (option 0x20000) never reaches either channel.
//
// Threads: any thread may write; each line is formatted in a buffer on the caller's stack.
#pragma once

#include <atomic>

#include "ril/ril.h"
#include "ril/types.h"

class CRilDriver;
class CRilClientHandle;

// Set by DbgLogInit; every AT-log write checks it.
extern std::atomic<BOOL> g_bRILDbgLogEnable;

// Port driver controls that take an AT-log line (input without terminator, no output).
constexpr DWORD IOCTL_ATLOG_TEXT = 0xAAAA567A;
constexpr DWORD IOCTL_ATLOG_EVENT = 0xAAAA567B;

// The AT-trace record and its notification code are RILATTRACERECORD / RIL_NOTIFY_ATTRACE (ril/ril.h).

// Reads the AT-log switch and writes the log header.
void DbgLogInit();

// Formats one AT-log line (at most 255 characters) and hands it to the port driver (0xAAAA567A or
// 0xAAAA567B). Nothing happens while the AT log is off or before the driver record exists.
void WriteAtLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void WriteAtLogEvent(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The AT-trace text of bytes (direction 0 sent, 1 received) into out (256 bytes); returns its length.
DWORD BuildAtTraceText(const char* bytes, DWORD len, DWORD direction, bool sensitive, char* out);

// Builds the AT-trace record and posts it to the AT-trace client, when one is set.
void TraceAtText(CRilDriver* driver, const char* bytes, DWORD len, DWORD direction);

// A newly allocated (local heap) NUL-terminated printable copy: cr / lf become "<cr>" / "<lf>" (never matched
// when bit 7 is set), bytes 32..126 are kept, any other byte becomes "[%02x]" with the hex flag, else "?".
// Null for a null input or a failed allocation; free with plat::LocalFree.
char* MakePrintable(const char* bytes, DWORD len, BOOL hex, char cr, char lf);

// Request function of control code 0x0300026C: sets (input non-zero) or clears the AT-trace client.
HRESULT RILDrv_SetATTraceClient(CRilClientHandle* client, const BYTE* in, DWORD inLen);
