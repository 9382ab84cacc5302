// Client handles and notification delivery.
//
// Each RIL_Open creates a CRilClientHandle. Once the client registers (with an event name) it owns a
// notification queue of RILDRVNOTIFICATION records: completions of its own requests (dwID = command id) and
// broadcast notifications (dwID = 0). The queue's wake event, whose name the driver hands back at
// registration, is set while records wait; the client fetches them one at a time.
//
// Thread contract
//   - Any thread may post (command, response, request and background threads). Each notification queue has its
//     own lock, taken last.
//   - The client list is walked under its own lock for broadcasts; open and close of a client take it too.
//   - The client-link lock (g_csClientLink) guards the link between a command and its client: the command's
//     client pointer and pending-list links. CompleteCommand, DetachCommandFromClient and the pending-list
//     operations take it; RIL_Close takes it only while it detaches the pending commands and releases it before
//     it takes any other lock.
//   - Lock order: flags lock, then client-list lock; flags lock, then command-queue lock, then client-link
//     lock, then a notification-queue lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/rillock.h"
#include "platform/plat_base.h"
#include "ril/ril.h"
#include "ril/types.h"

class CRilDriver;
class CAtCommand;

// Name capacity of a named event, in wide characters including the terminator.
constexpr DWORD RIL_EVENTNAME_CHARS = 260;

// ---------------------------------------------------------------------------------------------------------------
// A uniquely named event: the name is a prefix followed by a tick count in lower-case hexadecimal; when an event
// of that name already exists, the count is increased by 1 and creation tried again.
class CNamedEvent {
public:
    CNamedEvent() = default;
    ~CNamedEvent() { Close(); }
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    // Creates the event (prefix may be empty, not null). FALSE on any creation failure other than "already
    // exists", or when the name would not fit.
    BOOL Init(const WCHAR* prefix, BOOL manualReset, BOOL initialState);
    void Set();
    void Reset();
    void Close();
    plat::Handle Handle() const { return m_hEvent; }
    const WCHAR* Name() const { return m_szName; }

private:
    plat::Handle m_hEvent = nullptr;
    WCHAR m_szName[RIL_EVENTNAME_CHARS] = {};
};

// ---------------------------------------------------------------------------------------------------------------
// A growable first-in first-out queue of pointers with a wake event ("CUnboundedQueue_" + tick in hexadecimal,
// manual reset) that is set while elements wait. The lock exists from construction, so every operation on a
// queue that was never initialised is safe (it reports empty / fails).
class CUnboundedQueue {
public:
    using PFN_DESTROY = void (*)(void* element);

    explicit CUnboundedQueue(PFN_DESTROY destroy) : m_pfnDestroy(destroy) {}
    ~CUnboundedQueue() { Destroy(); }
    CUnboundedQueue(const CUnboundedQueue&) = delete;
    CUnboundedQueue& operator=(const CUnboundedQueue&) = delete;

    // Allocates growthStep slots and creates the wake event. FALSE when already initialised, growthStep is 0 or
    // a resource is short.
    BOOL Init(DWORD growthStep);
    BOOL FInited();
    // Appends element (growing by the step when full). FALSE (queue unchanged, caller still owns element)
    // when not initialised or memory is short.
    BOOL Put(void* element);
    // Under the queue lock: calls decide(oldest, arg) when an element waits. decide returns true to remove the
    // element (the caller then owns it, returned in taken) or false to leave it first in the queue.
    // FALSE when the queue is empty or not initialised.
    BOOL PeekAndTake(bool (*decide)(void* oldest, void* arg), void* arg, void*& taken);
    DWORD Count();
    DWORD Capacity();
    // Name of the wake event (empty before Init).
    const WCHAR* EventName() const { return m_event.Name(); }
    plat::Handle EventHandle() const { return m_event.Handle(); }
    // Destroys the remaining elements with the element destructor, frees the array and closes the event; the
    // queue is then uninitialised again.
    void Destroy();

private:
    CNamedEvent m_event;
    void** m_rgElements = nullptr;
    DWORD m_dwGrowth = 0;
    DWORD m_dwCapacity = 0;
    DWORD m_dwUsed = 0;
    PFN_DESTROY m_pfnDestroy;
    CRilLock m_lock;
};

// ---------------------------------------------------------------------------------------------------------------
// Notification under construction, or data that a request carries to be broadcast when it completes.
class CRilNotificationData {
public:
    static constexpr DWORD FLAG_DATA = 0x1;       // data block present
    static constexpr DWORD FLAG_CODEONLY = 0x2;   // the notification has only a code

    CRilNotificationData() = default;
    ~CRilNotificationData();
    CRilNotificationData(const CRilNotificationData&) = delete;
    CRilNotificationData& operator=(const CRilNotificationData&) = delete;

    // code with a copy of data (len bytes; a null data or 0 len gives a notification without data).
    BOOL InitWithData(DWORD code, const void* data, DWORD len);
    // code with a block the caller allocated with plat local allocation; ownership passes whatever the result.
    BOOL InitWithBlock(DWORD code, void* block, DWORD len);
    // code only, never any data.
    BOOL InitCodeOnly(DWORD code);
    // code whose data is the response's data block, supplied later with TakeResponseData.
    BOOL InitForResponseData(DWORD code);

    // True when the data is to come from the response (neither FLAG_DATA nor FLAG_CODEONLY).
    bool FWantsResponseData() const { return (m_dwFlags & (FLAG_DATA | FLAG_CODEONLY)) == 0; }
    // Copies the response's data block in (sets FLAG_DATA). FALSE when memory is short.
    BOOL TakeResponseData(const void* data, DWORD len);

    DWORD Code() const { return m_dwCode; }
    const void* Data() const { return m_pData; }
    DWORD DataLength() const { return m_cbData; }
    DWORD Flags() const { return m_dwFlags; }

private:
    void FreeData();
    DWORD m_dwCode = 0;
    void* m_pData = nullptr;
    DWORD m_cbData = 0;
    DWORD m_dwFlags = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// The pending-command list of a client: commands it queued that have not completed, newest first. The list is
// guarded by the client-link lock (each command's m_pNext/m_pPrev and client pointer).
struct CRilPendingList {
    CAtCommand* pHead = nullptr;
};

class CRilClientHandle {
public:
    static constexpr DWORD FLAG_OPEN = 0x1;
    static constexpr DWORD FLAG_EXCLUSIVE = 0x2;   // owner of exclusive mode
    static constexpr DWORD kQueueGrowth = 5;

    CRilClientHandle();
    ~CRilClientHandle();
    CRilClientHandle(const CRilClientHandle&) = delete;
    CRilClientHandle& operator=(const CRilClientHandle&) = delete;

    // Under the driver's flags lock: refused (FALSE) while exclusive mode is on; creates the pending list, sets
    // the driver and FLAG_OPEN and puts the client at the head of the driver's client list.
    BOOL Open(CRilDriver* driver);
    // Detaches the pending commands (their completions are dropped), removes the client from the driver's list
    // (FALSE when it is not there), leaves exclusive mode when owned, clears the driver's AT-trace client when
    // it is this one, sets and closes the client event, drops the queued records.
    BOOL Close();

    // Registration: name is the client's event name, at most nameChars wide characters (the input length),
    // which must be terminated inside that length. Creates the notification queue (capacity 5) and the client
    // event; copies the queue's wake-event name with its terminator to out when outLen holds it and reports
    // the byte count. FALSE for a null or empty output, a second registration, a bad name or a short buffer.
    BOOL RegisterForNotifications(const WCHAR* name, DWORD nameChars, BYTE* out, DWORD outLen, DWORD* outActual);
    // Sets the client event when it exists. TRUE.
    BOOL SetClientEvent();
    // Fetches the oldest record into out, which starts with the caller's RILDRVNOTIFICATION header (cbSize
    // filled in) and holds outLen bytes (at least 16; any alignment). The copy is bounded by the smaller of cbSize
    // and outLen. TRUE when a record was copied, or when it does not fit (then it stays first and cbSizeNeeded
    // tells its size); FALSE for an empty queue or a malformed record. outActual: the bound, or 0 on FALSE.
    BOOL GetNextNotification(BYTE* out, DWORD outLen, DWORD* outActual);

    // Appends one record built from code, id and data; dropped when the queue is not initialised or memory is
    // short.
    void Post(DWORD code, DWORD id, const void* data, DWORD len);

    bool FOpen() const { return (m_dwFlags.load() & FLAG_OPEN) != 0; }
    bool FExclusiveOwner() const { return (m_dwFlags.load() & FLAG_EXCLUSIVE) != 0; }
    bool FReadyForNotifications() { return FOpen() && m_Notifications.FInited(); }
    void SetFlags(DWORD bits) { m_dwFlags.fetch_or(bits); }
    void ClearFlags(DWORD bits) { m_dwFlags.fetch_and(~bits); }
    DWORD Flags() const { return m_dwFlags.load(); }
    CRilDriver* Driver() const { return m_pDriver; }
    CUnboundedQueue& Notifications() { return m_Notifications; }
    plat::Handle ClientEvent() const { return m_hClientEvent; }

    // Pending-command list (client-link lock held by the callers below, taken again here).
    void LinkPending(CAtCommand* cmd);
    void UnlinkPending(CAtCommand* cmd);
    DWORD PendingCount();

    // Client list links (driver's client-list lock).
    CRilClientHandle* m_pNext = nullptr;
    CRilClientHandle* m_pPrev = nullptr;

private:
    CRilDriver* m_pDriver = nullptr;
    CRilPendingList* m_pPending = nullptr;
    plat::Handle m_hClientEvent = nullptr;
    CUnboundedQueue m_Notifications;
    std::atomic<DWORD> m_dwFlags{0};
};

// The driver's list of open clients, newest first.
struct CRilClientList {
    CRilClientHandle* pHead = nullptr;
    CRilLock lock;
};

// ---------------------------------------------------------------------------------------------------------------
// Delivery

// Builds one record (code, id, data) and appends it to client's queue; freed when the append fails.
void PostToClient(CRilClientHandle* client, DWORD code, DWORD id, const void* data, DWORD len);

// Posts (id 0) to every open client whose queue is initialised, under the client-list lock. FALSE only when
// memory for the container is short.
BOOL BroadcastNotification(CRilDriver* driver, DWORD code, const void* data, DWORD len);
// Same, with a prepared container (its code and data); the container stays the caller's.
BOOL BroadcastNotification(CRilDriver* driver, const CRilNotificationData& nd);

// Completion of a command: nothing for an internal command (option 0x1). Otherwise, under the client-link
// lock, posts (code, the command's id, data) when the command still has an open client with an initialised
// queue, and always unlinks the command from its client's pending list.
void CompleteCommand(CAtCommand* cmd, DWORD code, const void* data, DWORD len);

// Unlinks cmd from its client's pending list and clears its client pointer (under the client-link lock).
// Idempotent; every command destroyed without a completion must pass here first.
void DetachCommandFromClient(CAtCommand* cmd);

// Links a new client command at the head of its client's pending list (QueueCmd, under the client-link lock).
// FALSE when the command has no client or the client is not open.
BOOL AttachCommandToClient(CAtCommand* cmd);

// Validation of a client for a request: null for a null client, a client not in the driver's list, or (while
// exclusive mode is on) a client that does not own it. Every request function calls this first and answers
// E_FAIL on null.
CRilClientHandle* ValidateClient(CRilClientHandle* client);

// Exclusive mode (control code 0x03000008): refused when already on. Empties the command queue of client
// commands (each completed with result kind 3 and error 0x81000058), broadcasts 0x00010006 and marks client
// as owner.
BOOL EnterExclusiveMode(CRilDriver* driver, CRilClientHandle* client);
// Leaving (when the owner closes): clears the mode and broadcasts 0x00010007.
void LeaveExclusiveMode(CRilDriver* driver);

// Whether h is a client in the driver's list (used to check an open context before touching it).
bool IsKnownClient(CRilDriver* driver, const CRilClientHandle* h);

// The global client-link lock.
extern CRilLock g_csClientLink;
