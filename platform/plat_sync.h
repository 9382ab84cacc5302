// Synchronisation: events, semaphores, recursive critical sections, point-to-point message queues.
#pragma once

#include "platform/plat_base.h"

#include <atomic>
#include <mutex>

#pragma GCC visibility push(default)

namespace plat {

// --- Events -------------------------------------------------------------------------------------------------
// Creates an event; with a name, creating a name that exists opens the existing event (its reset mode and
// state stay as they are), sets *alreadyExists (and GetLastError() == kErrorAlreadyExists). Named events are
// shared by every component of the process and by the test API; a named event lives while any handle to it
// is open. nullptr on failure.
Handle CreateEvent(bool manualReset, bool initialState, std::u16string_view name = {},
                   bool* alreadyExists = nullptr);
// Opens an existing named event; nullptr (kErrorFileNotFound) when nobody holds it.
Handle OpenEvent(std::u16string_view name);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);
// Releases the waiters that wait right now (all for a manual-reset event, one for auto-reset) and leaves the
// event reset.
bool PulseEvent(Handle event);
// 1 set, 0 reset, -1 not an event. Does not consume an auto-reset event.
int EventState(Handle event);

// --- Semaphores ---------------------------------------------------------------------------------------------
Handle CreateSemaphore(int32_t initialCount, int32_t maximumCount, std::u16string_view name = {},
                       bool* alreadyExists = nullptr);
// Adds `count`; FALSE (count unchanged) when the maximum would be exceeded.
bool ReleaseSemaphore(Handle semaphore, int32_t count = 1, int32_t* previousCount = nullptr);

// --- Critical sections --------------------------------------------------------------------------------------
// Recursive for the owning thread. Usable with std::lock_guard / std::unique_lock. Using one before its
// construction (a global used by an earlier static initialiser) or leaving one that the caller does not own
// aborts with a message (a driver fault, not a runtime condition).
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    bool TryEnter();
    bool OwnedByCurrentThread() const;

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<uint64_t> m_owner{0};
    uint32_t m_depth = 0;
    std::atomic<uint32_t> m_magic;
};

using AutoCriticalSection = std::lock_guard<CriticalSection>;

// --- Message queues -----------------------------------------------------------------------------------------
// A bounded queue of whole messages between two ends. A named queue is shared by name (a second create with
// the same name opens the same queue); `readAccess` selects the end this handle serves. The read handle is
// signalled while a message is queued, the write handle while there is room.
Handle CreateMsgQueue(std::u16string_view name, DWORD maxMessages, DWORD maxMessageSize, bool readAccess);
// Copies the oldest message into `buffer`. FALSE with kErrorInsufficientBuffer (message kept) when it does
// not fit, kErrorTimeout when nothing came within `timeoutMs`, kErrorInvalidHandle on a write handle.
bool ReadMsgQueue(Handle queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                  DWORD* flags);
// Queues one message (at most maxMessageSize bytes), waiting up to `timeoutMs` for room.
bool WriteMsgQueue(Handle queue, const void* data, DWORD size, DWORD timeoutMs, DWORD flags);

}  // namespace plat

#pragma GCC visibility pop
