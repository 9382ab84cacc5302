// Threads and the time base.
//
// All sleeps, waits and ticks run on one time base. A test speeds it up with SetTimeScale (or the environment
// variable RIL_TIME_SCALE): factor N makes 10000 ms pass in 10000/N ms of real time.
#pragma once

#include "platform/plat_base.h"

#include <functional>

#pragma GCC visibility push(default)

namespace plat {

using ThreadProc = DWORD (*)(void* param);

// Starts a thread running proc(param). `name` labels it in traces and test records and selects the fault
// point "thread:<name>". The handle is signalled when the thread ends; closing it does not stop the thread.
// nullptr on failure.
Handle CreateThread(ThreadProc proc, void* param, std::string_view name = {}, DWORD* threadId = nullptr);
Handle CreateThread(std::function<DWORD()> body, std::string_view name = {}, DWORD* threadId = nullptr);

// Pseudo handle for the calling thread (valid for the priority functions, never closed).
Handle GetCurrentThread();
DWORD GetCurrentThreadId();

// Thread priorities use the platform's 0-255 scale (0 highest, 251 normal). They are recorded and always
// granted (the host scheduler is not changed). FALSE only for a bad handle, a value above 255, or the fault
// point "priority".
constexpr int kThreadPriorityNormal = 251;
bool SetThreadPriority(Handle thread, int priority);
int GetThreadPriority(Handle thread);   // -1 for a bad handle

// Exit code of an ended thread, kStillActive while it runs.
bool GetExitCodeThread(Handle thread, DWORD* exitCode);

// Sleeps on the time base; 0 yields.
void Sleep(DWORD ms);

// Milliseconds on the time base: starts at a non-zero value and wraps at 2^32.
DWORD GetTickCount();

// Factor N (1 to 100000; 0 counts as 1, larger values as 100000) makes the time base run N times faster than
// real time. Waits in progress adapt at once.
void SetTimeScale(uint32_t factor);
uint32_t GetTimeScale();

}  // namespace plat

#pragma GCC visibility pop
