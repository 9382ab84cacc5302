// Debug traces of the driver: wide lines through the platform's debug print, each preceded by the time of day
// (from the shared page's clock word) and the component tag "[D:RIL] ", filtered by DebugZoneEnabled.
//
// Formats follow the platform convention of common/strutil.h: in these wide formats %s takes a wide string and
// %S / %hs a narrow one. Every trace line is formatted in a fixed buffer on the caller's stack; traces from
// several threads are not serialised. Never pass modem or client text as the format.
#pragma once

#include "ril/types.h"

// Component of every trace of this driver, and the two levels it uses.
constexpr DWORD RIL_ZONE_DRIVER = 0x200000;
constexpr DWORD RIL_LEVEL_INFO = 0x40000000;
constexpr DWORD RIL_LEVEL_ERROR = 0x10000000;

// Whether a line of that component and level is to be printed; when TRUE, the time stamp and the tag have been
// printed already (as the start of the caller's next line).
BOOL DebugZoneEnabled(DWORD component, DWORD level);

// Formats and prints one line when DebugZoneEnabled(RIL_ZONE_DRIVER, level) allows it.
void RilTrace(DWORD level, const char16_t* fmt, ...);
#define RILTRACE_INFO(...) RilTrace(RIL_LEVEL_INFO, __VA_ARGS__)
#define RILTRACE_ERROR(...) RilTrace(RIL_LEVEL_ERROR, __VA_ARGS__)
