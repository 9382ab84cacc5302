// Small helpers shared by the response classification, the unsolicited dispatcher and command completion:
// event-log posts of modem text in printable form, DWORD broadcasts, and the response-thread marks.
//
// Threads: every helper is safe from any thread; none holds a lock when it returns.
#pragma once

#include "ril/types.h"

#include <cstddef>

class CRilDriver;

namespace rsp {

// Event-log severities used here.
constexpr DWORD kSevInfo = 1;
constexpr DWORD kSevCmd = 4;
constexpr DWORD kSevError = 0x80000000u;

// Posts event id with a printable copy of len bytes of text (CR as "<cr>", LF as "<lf>", other control bytes
// as "[%02x]"), payload kind 3; or kind 19 with value behind the text.
void PostTextEvent(DWORD severity, DWORD id, const char* text, size_t len);
void PostTextValueEvent(DWORD severity, DWORD id, const char* text, size_t len, DWORD value);
// Payload kind 1 (a 32-bit value) and kind 0 (none).
void PostValueEvent(DWORD severity, DWORD id, DWORD value);
void PostEvent(DWORD severity, DWORD id);

// Broadcasts code with a 4-byte value, or with no data.
void BroadcastValue(CRilDriver* driver, DWORD code, DWORD value);
void BroadcastCode(CRilDriver* driver, DWORD code);

// The printable form of text into buf (size bytes, terminated; cut when it does not fit).
void MakePrintableInto(const char* text, size_t len, char* buf, size_t size);

// The driver record the response side works for: the one passed in, else the process' record.
CRilDriver* Driver(CRilDriver* driver);

}  // namespace rsp

// Writes a line to the modem port's AT log while the AT log is enabled (the driver frame's diagnostics; a
// fallback that writes nothing is linked until the frame provides it).
void WriteAtLog(const char* fmt, ...);
