// Handles, error codes and waits shared by every platform facility.
#pragma once

#include "ril/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#pragma GCC visibility push(default)

namespace plat {

// An entry in the process-wide handle table; nullptr is never a valid handle.
struct HandleTag;
using Handle = HandleTag*;

constexpr DWORD kInfinite = 0xFFFFFFFFu;

// Results of WaitForOne / WaitForMultiple.
constexpr DWORD kWaitObject0 = 0;             // kWaitObject0 + i: object i was signalled (lowest index wins)
constexpr DWORD kWaitTimeout = 0x102;
constexpr DWORD kWaitFailed = 0xFFFFFFFFu;
constexpr DWORD kMaxWaitObjects = 64;

// Error codes reported by GetLastError() and returned by the registry functions.
constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorBrokenPipe = 109;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorProcNotFound = 127;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorMoreData = 234;
constexpr DWORD kErrorNoMoreItems = 259;
constexpr DWORD kErrorOperationAborted = 995;
constexpr DWORD kErrorKeyDeleted = 1018;
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorDeviceNotConnected = 1167;
constexpr DWORD kErrorTimeout = 1460;
constexpr DWORD kErrorBadFormat = 11;

// Exit code of a thread that still runs.
constexpr DWORD kStillActive = 259;

// Last error of the calling thread; every failing platform call sets it.
DWORD GetLastError();
void SetLastError(DWORD error);

// Closes any handle (event, semaphore, thread, queue, key, notification, device, plug-in). Closing a thread
// handle does not stop the thread. FALSE (kErrorInvalidHandle) for a handle that is not open.
bool CloseHandle(Handle h);

// Waits until the object is signalled or `timeoutMs` (scaled time, kInfinite for no limit) has passed.
// Waitable: events, semaphores (count > 0, consumed), threads (ended), message queues (read handle: a message
// is there; write handle: there is room) and registry change notifications (auto-reset).
// An auto-reset event or a semaphore unit is consumed only by the wait that returns it.
DWORD WaitForOne(Handle h, DWORD timeoutMs);
// Waits for any of `count` objects (at most kMaxWaitObjects). Returns kWaitObject0 + the lowest index that is
// signalled, kWaitTimeout, or kWaitFailed (an invalid handle, count 0 or too many).
DWORD WaitForMultiple(DWORD count, const Handle* handles, DWORD timeoutMs);

}  // namespace plat

#pragma GCC visibility pop
