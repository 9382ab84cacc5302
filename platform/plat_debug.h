// The debug trace sink, the journal of platform effects, and the hooks unit tests use.
//
// Trace: the wide debug print goes to the file named by RIL_TRACE (or nowhere) as UTF-8, one line per trace,
// flushed after each line; the last lines are also kept in memory for tests.
// Journal: one line per platform effect, "facility: detail", in the order they happened; written to the file
// named by RIL_JOURNAL and kept in memory until taken.
#pragma once

#include "platform/plat_base.h"

#include <vector>

#pragma GCC visibility push(default)

namespace plat {

// One trace line (CR and LF at the end are dropped; a text with inner line ends makes several lines).
void DebugPrint(std::u16string_view text);
// Part of a line: kept for the calling thread and put in front of its next DebugPrint (time stamp, tag).
void DebugPrintPart(std::u16string_view text);
// A trace line of the platform itself (UTF-8).
void Trace(std::string_view utf8);

namespace test {

// Clears the registry (and unbinds its file), the journal, the trace memory, named objects (handles stay
// valid; names are forgotten), device maps, registered plug-ins, fault points, message-box holds, the
// clock, zone and power state, and zeroes the shared page; the time scale returns to its start value
// (RIL_TIME_SCALE or 1). After a reset the registry stays empty: RIL_REGISTRY is not read again.
void Reset();

// Fault injection: the next `count` uses of a fault point fail (see the headers for point names; matching is
// case-insensitive). count 0 clears it; kInfinite fails for ever.
void FailNext(std::string_view point, DWORD count = 1);
void ClearFaults();

// The journal: all lines kept in memory (oldest first), and taking them.
std::vector<std::string> JournalLines();
std::vector<std::string> JournalTake();
// Whether some journal line contains `text`.
bool JournalContains(std::string_view text);
// Trace lines kept in memory (the last 4096) and a search over them.
std::vector<std::string> TraceLines();
bool TraceContains(std::string_view text);

// Named objects.
int NamedEventState(std::u16string_view name);            // 1 set, 0 reset, -1 none
bool SetNamedEvent(std::u16string_view name);
DWORD NamedEventSetCount(std::u16string_view name);       // sets and pulses since creation/reset

// Threads started so far (name, last priority asked); a thread without a name is listed as "".
struct ThreadRecord {
    std::string name;
    int priority;
    bool running;
};
std::vector<ThreadRecord> Threads();

// Serial ports without modem lines: the status bits GetCommModemStatus reports for a device name.
void SetModemStatus(std::u16string_view device, DWORD status);
// DTR state kept for a device name (true = raised).
bool DtrState(std::u16string_view device);

// Message boxes: while held, MessageBox blocks until DismissMessageBox answers it.
void HoldMessageBoxes(bool hold);
bool DismissMessageBox(int answer);

// Delivers raw bytes as a power-notification message to every requester (short or malformed messages).
void PostPowerMessage(const void* data, DWORD size);

// Moves the tick so that GetTickCount() now returns `tick` (for wrap tests); waits are unaffected.
void SetTick(DWORD tick);

}  // namespace test
}  // namespace plat

#pragma GCC visibility pop
