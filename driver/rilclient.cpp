/*
 * Connects driver clients to their notifications. A client is opened onto the driver's list,
 * registers to get its own queue and wake event, and then fetches records one at a time. Command
 * completions and broadcasts are built as heap records and appended to that queue, while a pending
 * list ties each unfinished command to its client. A command can outlive its client, so
 * command-to-client links change only under the global link lock, and closing a client cuts those
 * links before its queue is destroyed.
 */
#include "driver/rilclient.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "common/strutil.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "platform/plat.h"

// Must be re-enterable by the thread that holds it: CompleteCommand, for one, keeps it while
// UnlinkPending takes it again.
CRilLock g_csClientLink;

namespace {

// Creation attempts of a uniquely named event before giving up (each collision moves the count on by one).
constexpr DWORD kNamedEventAttempts = 4096;

// Element destructor handed to each client's queue. Records come from plat::LocalAlloc in
// BuildRecord, so they must go back through the matching LocalFree.
void FreeRecord(void* record)
{
    plat::LocalFree(record);
}

// Names of events that other components of the platform share with the driver; a client may not register
// under one of them (the driver sets the client event on request and at close).
constexpr const char16_t* kReservedEventNames[] = {
    u"RILDrv_Present",
    u"RILDrv_DataMode",
    u"RIL_CFU_UPDATE_EVENT",
    u"OTA_EONS_FALSH",
    u"SimLockWaitShellReady",
    u"PhoneCanvasMuteEvent",
    u"VYK_EVENT_ECC_LEN",
    u"VYK_RADIO_RESET",
    u"VYK_RESTART_NOTIFY_FOR_RIL",
    u"VYK_RESTART_READY_FOR_RIL",
    u"VYK_AT_INTERPRETER_READY",
    u"TriggerSignalStrengthPollingEvent",
    u"TriggerBroadcastCregChangeEvent",
    u"EndSafeResetRadioEvent",
    u"All_Awake",
    u"SYSTEM/ShellAPIReady",
};
// Wake events of the notification queues are named with this prefix plus a hexadecimal count, so
// the whole prefix is reserved instead of single names.
constexpr char16_t kQueueEventPrefix[] = u"CUnboundedQueue_";

// Needs a terminated name, which is why RegisterForNotifications measures the input first. Tries
// whole-name matches against the table, then a prefix match, so "CUnboundedQueue_1f" is refused
// whatever follows the underscore.
bool IsReservedEventName(const char16_t* name)
{
    for (const char16_t* reserved : kReservedEventNames) {
        if (WStrCmpI(name, reserved) == 0) {
            return true;
        }
    }
    size_t prefixLen = WStrLen(kQueueEventPrefix);
    if (WStrLen(name) >= prefixLen) {
        // The prefix has 16 characters, so 32 leaves room for the copied head and its terminator.
        // A longer prefix would need a larger buffer.
        char16_t head[32];
        StrCopyN(head, 32, name, prefixLen);
        if (WStrCmpI(head, kQueueEventPrefix) == 0) {
            return true;
        }
    }
    return false;
}

// Builds one queued record: 16-byte header and len data bytes. Null on out of memory.
RILDRVNOTIFICATION* BuildRecord(DWORD code, DWORD id, const void* data, DWORD len)
{
    // Keeps header plus data from wrapping a DWORD: the largest len accepted is 0xFFFFFFEF. A null
    // data pointer is fine only with len 0, which gives a record of just the header.
    if (len > 0xFFFFFFFFu - RILDRVNOTIFICATION_HEADER || (len != 0 && data == nullptr)) {
        return nullptr;
    }
    DWORD total = RILDRVNOTIFICATION_HEADER + len;
    auto* rec = static_cast<RILDRVNOTIFICATION*>(plat::LocalAlloc(total));
    if (rec == nullptr) {
        return nullptr;
    }
    // Both sizes hold the full record length, for example 24 for 8 data bytes. DecideFetch
    // compares cbSize with the caller's room and reports cbSizeNeeded back.
    rec->cbSize = total;
    rec->cbSizeNeeded = total;
    rec->dwCode = code;
    rec->dwID = id;
    if (len != 0) {
        std::memcpy(reinterpret_cast<BYTE*>(rec) + RILDRVNOTIFICATION_HEADER, data, len);
    }
    return rec;
}

// Detaches every command of the list from its client and empties the list. Client-link lock held.
void DetachPendingList(CRilPendingList& list)
{
    for (CAtCommand* cmd = list.pHead; cmd != nullptr;) {
        // Read the successor before the links are cleared below, or the walk would stop after the
        // first command. The commands themselves are not freed here.
        CAtCommand* next = cmd->m_pNext;
        cmd->SetClient(nullptr);
        cmd->m_pNext = nullptr;
        cmd->m_pPrev = nullptr;
        cmd = next;
    }
    list.pHead = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// CNamedEvent

BOOL CNamedEvent::Init(const WCHAR* prefix, BOOL manualReset, BOOL initialState)
{
    // An event that is already open is refused, so the handle is not overwritten and leaked. Close
    // makes the object usable for Init again.
    if (prefix == nullptr || m_hEvent != nullptr) {
        return FALSE;
    }
    DWORD count = plat::GetTickCount();
    // If the tick count is 0x1a2b and that name is taken, the next try ends in 1a2c. Count moves
    // on together with attempt, including after the continue below.
    for (DWORD attempt = 0; attempt < kNamedEventAttempts; ++attempt, ++count) {
        WCHAR name[RIL_EVENTNAME_CHARS];
        if (!StrFormat(name, RIL_EVENTNAME_CHARS, u"%s%x", prefix, count)) {
            return FALSE;
        }
        bool exists = false;
        plat::Handle h = plat::CreateEvent(manualReset != FALSE, initialState != FALSE, name, &exists);
        if (h == nullptr) {
            return FALSE;
        }
        // Creation also hands back a handle when the name already exists. Keeping it would make
        // two owners share one event and wake each other, so it is closed and the next name tried.
        if (exists) {
            plat::CloseHandle(h);
            continue;
        }
        m_hEvent = h;
        StrCopy(m_szName, RIL_EVENTNAME_CHARS, name);
        return TRUE;
    }
    return FALSE;
}

void CNamedEvent::Set()
{
    if (m_hEvent != nullptr) {
        plat::SetEvent(m_hEvent);
    }
}

void CNamedEvent::Reset()
{
    if (m_hEvent != nullptr) {
        plat::ResetEvent(m_hEvent);
    }
}

void CNamedEvent::Close()
{
    if (m_hEvent != nullptr) {
        plat::CloseHandle(m_hEvent);
        m_hEvent = nullptr;
    }
    m_szName[0] = 0;
}

// ---------------------------------------------------------------------------------------------------------------
// CUnboundedQueue

BOOL CUnboundedQueue::Init(DWORD growthStep)
{
    CRilAutoLock lock(m_lock);
    // A non-null array is the mark of an initialised queue, and the other methods test it too.
    // This check is also what makes a client's second registration fail.
    if (m_rgElements != nullptr || growthStep == 0) {
        return FALSE;
    }
    void** elements = new (std::nothrow) void*[growthStep];
    if (elements == nullptr) {
        return FALSE;
    }
    if (!m_event.Init(u"CUnboundedQueue_", TRUE, FALSE)) {
        delete[] elements;
        return FALSE;
    }
    // Members are set only after both the array and the event exist, so a failed Init leaves the
    // queue uninitialised and free to be tried again.
    m_rgElements = elements;
    m_dwGrowth = growthStep;
    m_dwCapacity = growthStep;
    m_dwUsed = 0;
    return TRUE;
}

BOOL CUnboundedQueue::FInited()
{
    CRilAutoLock lock(m_lock);
    return m_rgElements != nullptr;
}

BOOL CUnboundedQueue::Put(void* element)
{
    CRilAutoLock lock(m_lock);
    if (m_rgElements == nullptr) {
        return FALSE;
    }
    if (m_dwUsed == m_dwCapacity) {
        // Caps the capacity at 0x0FFFFFFF slots, so that neither the new count nor its size in
        // bytes overflows. With the clients' step of 5 the capacity goes 5, 10, 15 and so on.
        if (m_dwCapacity > 0x0FFFFFFFu - m_dwGrowth) {
            return FALSE;
        }
        DWORD newCapacity = m_dwCapacity + m_dwGrowth;
        void** grown = new (std::nothrow) void*[newCapacity];
        if (grown == nullptr) {
            return FALSE;
        }
        // The old array is released only after the copy. A failed allocation above therefore
        // leaves the waiting elements and their order untouched.
        std::memcpy(grown, m_rgElements, sizeof(void*) * m_dwUsed);
        delete[] m_rgElements;
        m_rgElements = grown;
        m_dwCapacity = newCapacity;
    }
    m_rgElements[m_dwUsed++] = element;
    // Set under the same lock that PeekAndTake holds when it resets the event. Otherwise a reset
    // could land after this append and leave an element waiting with no wake signal.
    m_event.Set();
    return TRUE;
}

// TRUE with taken null means an element was there but decide left it in place, so callers must
// test taken as well as the result. The decide function runs with the queue lock held and should
// stay short.
BOOL CUnboundedQueue::PeekAndTake(bool (*decide)(void* oldest, void* arg), void* arg, void*& taken)
{
    taken = nullptr;
    CRilAutoLock lock(m_lock);
    if (m_rgElements == nullptr || m_dwUsed == 0) {
        return FALSE;
    }
    if (!decide(m_rgElements[0], arg)) {
        return TRUE;
    }
    taken = m_rgElements[0];
    --m_dwUsed;
    // The manual-reset event drops only when the last element leaves. With more waiting it stays
    // set, so a client woken once can go on fetching until the queue is empty.
    if (m_dwUsed == 0) {
        m_event.Reset();
    } else {
        // Slot 0 is always the oldest element. Taking one of three moves the other two pointers
        // down a slot, and memmove is needed because the ranges overlap.
        std::memmove(m_rgElements, m_rgElements + 1, sizeof(void*) * m_dwUsed);
    }
    return TRUE;
}

DWORD CUnboundedQueue::Count()
{
    CRilAutoLock lock(m_lock);
    return m_dwUsed;
}

DWORD CUnboundedQueue::Capacity()
{
    CRilAutoLock lock(m_lock);
    return m_dwCapacity;
}

void CUnboundedQueue::Destroy()
{
    CRilAutoLock lock(m_lock);
    if (m_rgElements != nullptr) {
        // Elements never fetched are still owned by the queue and are released here, under the
        // lock. A second call finds no array and does nothing more, so an explicit Destroy
        // followed by the destructor is fine.
        for (DWORD i = 0; i < m_dwUsed; ++i) {
            if (m_pfnDestroy != nullptr) {
                m_pfnDestroy(m_rgElements[i]);
            }
        }
        delete[] m_rgElements;
        m_rgElements = nullptr;
    }
    m_dwUsed = 0;
    m_dwCapacity = 0;
    m_dwGrowth = 0;
    m_event.Close();
}

// ---------------------------------------------------------------------------------------------------------------
// CRilNotificationData

CRilNotificationData::~CRilNotificationData()
{
    FreeData();
}

void CRilNotificationData::FreeData()
{
    if (m_pData != nullptr) {
        plat::LocalFree(m_pData);
        m_pData = nullptr;
    }
    m_cbData = 0;
}

// Can be called again on a used object, since the old block is freed first. When memory runs out,
// the code and FLAG_DATA are already set but no data is held, so callers must check the result.
BOOL CRilNotificationData::InitWithData(DWORD code, const void* data, DWORD len)
{
    FreeData();
    m_dwCode = code;
    m_dwFlags = FLAG_DATA;
    if (data == nullptr || len == 0) {
        return TRUE;
    }
    m_pData = plat::LocalAlloc(len);
    if (m_pData == nullptr) {
        return FALSE;
    }
    std::memcpy(m_pData, data, len);
    m_cbData = len;
    return TRUE;
}

BOOL CRilNotificationData::InitWithBlock(DWORD code, void* block, DWORD len)
{
    FreeData();
    m_dwCode = code;
    m_dwFlags = FLAG_DATA;
    // Takes the block over without copying; FreeData later releases it with LocalFree. The length
    // is forced to 0 for a null block, so a length never stands without data.
    m_pData = block;
    m_cbData = block != nullptr ? len : 0;
    return TRUE;
}

BOOL CRilNotificationData::InitCodeOnly(DWORD code)
{
    FreeData();
    m_dwCode = code;
    m_dwFlags = FLAG_CODEONLY;
    return TRUE;
}

BOOL CRilNotificationData::InitForResponseData(DWORD code)
{
    FreeData();
    m_dwCode = code;
    // No flag set is what FWantsResponseData looks for. The object stays in that state until
    // TakeResponseData succeeds.
    m_dwFlags = 0;
    return TRUE;
}

BOOL CRilNotificationData::TakeResponseData(const void* data, DWORD len)
{
    FreeData();
    if (data != nullptr && len != 0) {
        m_pData = plat::LocalAlloc(len);
        if (m_pData == nullptr) {
            return FALSE;
        }
        std::memcpy(m_pData, data, len);
        m_cbData = len;
    }
    // Set even when the response carried no data, so the notification counts as filled and stops
    // asking. A failed allocation returns before this line and leaves it still waiting.
    m_dwFlags |= FLAG_DATA;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// CRilClientHandle

CRilClientHandle::CRilClientHandle() : m_Notifications(&FreeRecord) {}

CRilClientHandle::~CRilClientHandle()
{
    // A handle that was opened but never closed (driver teardown): drop its links without posting.
    {
        // The inner scope releases the link lock before the event is closed and the queue
        // destroyed. Commands still pending lose their client pointer, so a later completion does
        // not reach freed memory.
        CRilAutoLock link(g_csClientLink);
        if (m_pPending != nullptr) {
            DetachPendingList(*m_pPending);
            delete m_pPending;
            m_pPending = nullptr;
        }
        m_dwFlags.fetch_and(~FLAG_OPEN);
    }
    if (m_hClientEvent != nullptr) {
        plat::CloseHandle(m_hClientEvent);
        m_hClientEvent = nullptr;
    }
    m_Notifications.Destroy();
}

BOOL CRilClientHandle::Open(CRilDriver* driver)
{
    if (driver == nullptr || driver->m_pClientList == nullptr) {
        return FALSE;
    }
    // Held from the exclusive-mode check until the client is linked, so a mode change made under
    // this lock cannot fall between the two. The list lock is taken second, as the lock order
    // requires.
    CRilAutoLock flags(driver->m_csFlags);
    if (driver->FFlag(DRVFLAG_EXCLUSIVE)) {
        return FALSE;
    }
    m_pPending = new (std::nothrow) CRilPendingList;
    if (m_pPending == nullptr) {
        return FALSE;
    }
    m_pDriver = driver;
    m_dwFlags.fetch_or(FLAG_OPEN);
    CRilClientList* list = driver->m_pClientList;
    CRilAutoLock lock(list->lock);
    // Insert at the head: the old first client, if there is one, gets this one as its predecessor.
    m_pPrev = nullptr;
    m_pNext = list->pHead;
    if (list->pHead != nullptr) {
        list->pHead->m_pPrev = this;
    }
    list->pHead = this;
    return TRUE;
}

BOOL CRilClientHandle::Close()
{
    CRilDriver* driver = m_pDriver;
    // Refuses a handle that was never opened or has already left the list, before any state is
    // changed.
    if (driver == nullptr || !IsKnownClient(driver, this)) {
        return FALSE;
    }

    // Detach the pending commands: they still run, but their completions are dropped. No new command can be
    // linked once the open flag is gone. The client-link lock is released before any other lock is taken.
    {
        CRilAutoLock link(g_csClientLink);
        if (m_pPending != nullptr) {
            DetachPendingList(*m_pPending);
        }
        // Cleared in the same locked section as the detaching. AttachCommandToClient tests the
        // flag under this lock, so a command is either linked before and detached here, or
        // refused.
        m_dwFlags.fetch_and(~FLAG_OPEN);
    }

    // Leave the driver's list; after this no broadcast and no AT trace reaches this client.
    {
        CRilClientList* list = driver->m_pClientList;
        CRilAutoLock lock(list->lock);
        bool found = false;
        for (CRilClientHandle* c = list->pHead; c != nullptr; c = c->m_pNext) {
            if (c == this) {
                found = true;
                break;
            }
        }
        // Another thread may have closed the client since the check at the top. Whoever unlinks it
        // does the rest of the cleanup; the other call stops here, so the event and queue are
        // released once.
        if (!found) {
            return FALSE;
        }
        if (m_pPrev != nullptr) {
            m_pPrev->m_pNext = m_pNext;
        } else {
            list->pHead = m_pNext;
        }
        if (m_pNext != nullptr) {
            m_pNext->m_pPrev = m_pPrev;
        }
        m_pNext = nullptr;
        m_pPrev = nullptr;
        if (driver->ATTraceClient() == this) {
            driver->SetATTraceClient(nullptr);
        }
    }

    // Runs after the list lock is released, because LeaveExclusiveMode takes the flags lock first
    // and the list lock second. This client is already off the list, so only the remaining ones
    // get the notice.
    if (FExclusiveOwner()) {
        m_dwFlags.fetch_and(~FLAG_EXCLUSIVE);
        LeaveExclusiveMode(driver);
    }

    // Signal before closing the handle, so that a thread waiting on the client event wakes up and
    // sees the client go.
    if (m_hClientEvent != nullptr) {
        plat::SetEvent(m_hClientEvent);
    }
    {
        CRilAutoLock link(g_csClientLink);
        // LinkPending, UnlinkPending and PendingCount test this pointer under the same lock, so
        // they find either a valid list or null.
        delete m_pPending;
        m_pPending = nullptr;
    }
    if (m_hClientEvent != nullptr) {
        plat::CloseHandle(m_hClientEvent);
        m_hClientEvent = nullptr;
    }
    m_Notifications.Destroy();
    return TRUE;
}

BOOL CRilClientHandle::RegisterForNotifications(const WCHAR* name, DWORD nameChars, BYTE* out, DWORD outLen,
                                                DWORD* outActual)
{
    if (outActual != nullptr) {
        *outActual = 0;
    }
    if (out == nullptr || outLen == 0) {
        return FALSE;
    }
    // The name must end inside the caller's input and fit an event name.
    if (name == nullptr || nameChars == 0) {
        return FALSE;
    }
    size_t len = WStrNLen(name, nameChars);
    // The order matters: the first test proves a terminator lies within the input, so the
    // reserved-name check can read the string. For "ABCD" plus terminator, nameChars 5 gives len 4
    // and passes, while nameChars 4 also gives len 4 and is refused.
    if (len >= nameChars || len >= RIL_EVENTNAME_CHARS || IsReservedEventName(name)) {
        return FALSE;
    }
    if (!m_Notifications.Init(kQueueGrowth)) {
        return FALSE;
    }
    // Unlike CNamedEvent::Init, this accepts an event that already exists under the name, so
    // client and driver can share it.
    plat::Handle ev = plat::CreateEvent(true, false, std::u16string_view(name, len));
    if (ev == nullptr) {
        return FALSE;
    }
    if (m_hClientEvent != nullptr) {
        plat::CloseHandle(m_hClientEvent);
    }
    m_hClientEvent = ev;

    const WCHAR* wake = m_Notifications.EventName();
    // Counts bytes with the terminator: a wake name of 20 characters needs 42 bytes of output.
    DWORD bytes = static_cast<DWORD>((WStrLen(wake) + 1) * sizeof(WCHAR));
    if (outLen < bytes) {
        return FALSE;
    }
    std::memcpy(out, wake, bytes);
    if (outActual != nullptr) {
        *outActual = bytes;
    }
    return TRUE;
}

BOOL CRilClientHandle::SetClientEvent()
{
    if (m_hClientEvent != nullptr) {
        plat::SetEvent(m_hClientEvent);
    }
    return TRUE;
}

namespace {

// Carries the caller's buffer into DecideFetch, which runs inside the queue lock. The capacity is
// the smaller of the caller's cbSize and outLen.
struct FetchContext {
    BYTE* out;
    DWORD capacity;
};

// Copies byte by byte with memcpy because the caller's buffer may have any alignment; a direct
// DWORD store would need an aligned address.
void PutHeaderWord(BYTE* out, DWORD offset, DWORD value)
{
    std::memcpy(out + offset, &value, sizeof(value));
}

// Writes the needed size before deciding, so the caller learns it even when the record stays
// queued. With capacity 20 and a 24-byte record, cbSizeNeeded becomes 24 and the record waits for
// a larger buffer.
bool DecideFetch(void* oldest, void* arg)
{
    auto* ctx = static_cast<FetchContext*>(arg);
    const auto* rec = static_cast<const RILDRVNOTIFICATION*>(oldest);
    PutHeaderWord(ctx->out, offsetof(RILDRVNOTIFICATION, cbSizeNeeded), rec->cbSizeNeeded);
    return ctx->capacity >= rec->cbSize;
}

}  // namespace

BOOL CRilClientHandle::GetNextNotification(BYTE* out, DWORD outLen, DWORD* outActual)
{
    if (outActual != nullptr) {
        *outActual = 0;
    }
    if (out == nullptr || outLen < RILDRVNOTIFICATION_HEADER) {
        return FALSE;
    }
    DWORD cbSize = 0;
    std::memcpy(&cbSize, out + offsetof(RILDRVNOTIFICATION, cbSize), sizeof(cbSize));
    // Gives the field a defined value when the queue turns out to be empty: it then just echoes
    // the caller's own cbSize.
    PutHeaderWord(out, offsetof(RILDRVNOTIFICATION, cbSizeNeeded), cbSize);
    // Trusting neither size alone keeps the later copy inside the buffer: cbSize 100 with outLen
    // 64 gives 64. A cbSize below 16 lets no well-formed record fit, so nothing is taken.
    FetchContext ctx{out, cbSize < outLen ? cbSize : outLen};
    void* taken = nullptr;
    if (!m_Notifications.PeekAndTake(&DecideFetch, &ctx, taken)) {
        return FALSE;
    }
    if (taken != nullptr) {
        auto* next = static_cast<RILDRVNOTIFICATION*>(taken);
        PutHeaderWord(out, offsetof(RILDRVNOTIFICATION, dwCode), next->dwCode);
        PutHeaderWord(out, offsetof(RILDRVNOTIFICATION, dwID), next->dwID);
        // Guards the subtraction below: a size of 12 minus the 16-byte header would wrap to
        // 0xFFFFFFFC and copy far past both buffers. The record has left the queue by now, so it
        // must be freed here.
        if (next->cbSize < RILDRVNOTIFICATION_HEADER) {
            RILTRACE_ERROR(u"[RIL] Warning: GetNextNotification() , prdnNextNotification->cbSize < "
                           u"sizeof(RILDRVNOTIFICATION)\r\n");
            plat::LocalFree(next);
            return FALSE;
        }
        // Fits the caller's buffer because DecideFetch released the record only with cbSize no
        // larger than the capacity, which never exceeds outLen.
        std::memcpy(out + RILDRVNOTIFICATION_HEADER, reinterpret_cast<const BYTE*>(next) + RILDRVNOTIFICATION_HEADER,
                    next->cbSize - RILDRVNOTIFICATION_HEADER);
        plat::LocalFree(next);
    }
    if (outActual != nullptr) {
        *outActual = ctx.capacity;
    }
    return TRUE;
}

void CRilClientHandle::Post(DWORD code, DWORD id, const void* data, DWORD len)
{
    RILDRVNOTIFICATION* rec = BuildRecord(code, id, data, len);
    if (rec == nullptr) {
        return;
    }
    // A successful Put passes ownership to the queue, and another thread may fetch and free the
    // record at once, so rec must not be touched afterwards. On failure it is still ours to free.
    if (!m_Notifications.Put(rec)) {
        plat::LocalFree(rec);
    }
}

void CRilClientHandle::LinkPending(CAtCommand* cmd)
{
    CRilAutoLock link(g_csClientLink);
    // The list is missing before Open and after Close; linking is then silently skipped.
    if (m_pPending == nullptr || cmd == nullptr) {
        return;
    }
    cmd->m_pPrev = nullptr;
    cmd->m_pNext = m_pPending->pHead;
    if (m_pPending->pHead != nullptr) {
        m_pPending->pHead->m_pPrev = cmd;
    }
    m_pPending->pHead = cmd;
}

void CRilClientHandle::UnlinkPending(CAtCommand* cmd)
{
    CRilAutoLock link(g_csClientLink);
    if (m_pPending == nullptr || cmd == nullptr) {
        return;
    }
    // A command that is not in this list (already unlinked) is left alone.
    if (cmd->m_pPrev == nullptr && m_pPending->pHead != cmd) {
        return;
    }
    if (cmd->m_pPrev != nullptr) {
        cmd->m_pPrev->m_pNext = cmd->m_pNext;
    } else {
        m_pPending->pHead = cmd->m_pNext;
    }
    if (cmd->m_pNext != nullptr) {
        cmd->m_pNext->m_pPrev = cmd->m_pPrev;
    }
    // Clearing both links is what lets a repeated call be recognised by the check above.
    cmd->m_pNext = nullptr;
    cmd->m_pPrev = nullptr;
}

DWORD CRilClientHandle::PendingCount()
{
    CRilAutoLock link(g_csClientLink);
    DWORD n = 0;
    if (m_pPending != nullptr) {
        for (CAtCommand* cmd = m_pPending->pHead; cmd != nullptr; cmd = cmd->m_pNext) {
            ++n;
        }
    }
    return n;
}

// ---------------------------------------------------------------------------------------------------------------
// Delivery

void PostToClient(CRilClientHandle* client, DWORD code, DWORD id, const void* data, DWORD len)
{
    if (client != nullptr) {
        client->Post(code, id, data, len);
    }
}

BOOL BroadcastNotification(CRilDriver* driver, const CRilNotificationData& nd)
{
    if (driver == nullptr || driver->m_pClientList == nullptr) {
        // No driver or no list means nobody to notify, which counts as success.
        return TRUE;
    }
    CRilClientList* list = driver->m_pClientList;
    CRilAutoLock lock(list->lock);
    for (CRilClientHandle* c = list->pHead; c != nullptr; c = c->m_pNext) {
        // Clients that have not registered yet have no queue and are passed over. If memory runs
        // out for one client's record, that client misses it while the others still get theirs,
        // and the result stays TRUE.
        if (c->FReadyForNotifications()) {
            c->Post(nd.Code(), 0, nd.Data(), nd.DataLength());
        }
    }
    return TRUE;
}

BOOL BroadcastNotification(CRilDriver* driver, DWORD code, const void* data, DWORD len)
{
    CRilNotificationData nd;
    if (!nd.InitWithData(code, data, len)) {
        return FALSE;
    }
    return BroadcastNotification(driver, nd);
}

void CompleteCommand(CAtCommand* cmd, DWORD code, const void* data, DWORD len)
{
    if (cmd == nullptr || cmd->FOption(CMDOPT_INTERNAL)) {
        return;
    }
    // Held across the post as well as the unlinking. Close must take this lock to detach the
    // command before it destroys the queue, so a client found here keeps its queue until the post
    // is done.
    CRilAutoLock link(g_csClientLink);
    CRilClientHandle* client = cmd->GetClient();
    if (client == nullptr) {
        return;
    }
    if (client->FReadyForNotifications()) {
        client->Post(code, static_cast<DWORD>(cmd->GetID()), data, len);
    }
    // Done whether or not a record was posted. With the client pointer cleared, a second
    // completion of the same command returns early and posts nothing.
    client->UnlinkPending(cmd);
    cmd->SetClient(nullptr);
}

void DetachCommandFromClient(CAtCommand* cmd)
{
    if (cmd == nullptr) {
        return;
    }
    CRilAutoLock link(g_csClientLink);
    CRilClientHandle* client = cmd->GetClient();
    if (client != nullptr) {
        client->UnlinkPending(cmd);
        cmd->SetClient(nullptr);
    }
}

BOOL AttachCommandToClient(CAtCommand* cmd)
{
    if (cmd == nullptr) {
        return FALSE;
    }
    CRilAutoLock link(g_csClientLink);
    CRilClientHandle* client = cmd->GetClient();
    // The open flag is read under the link lock that Close holds while clearing it, so no command
    // can join a client whose pending list has already been detached.
    if (client == nullptr || !client->FOpen()) {
        return FALSE;
    }
    client->LinkPending(cmd);
    return TRUE;
}

CRilClientHandle* ValidateClient(CRilClientHandle* client)
{
    if (client == nullptr || client->Driver() == nullptr || !client->FOpen()) {
        return nullptr;
    }
    CRilDriver* driver = client->Driver();
    CRilAutoLock flags(driver->m_csFlags);
    // While exclusive mode is on, only its owner passes. The driver flag is read under the flags
    // lock, the same lock LeaveExclusiveMode holds when it clears it.
    if (driver->FFlag(DRVFLAG_EXCLUSIVE) && !client->FExclusiveOwner()) {
        return nullptr;
    }
    return client;
}

void LeaveExclusiveMode(CRilDriver* driver)
{
    if (driver == nullptr) {
        return;
    }
    CRilAutoLock flags(driver->m_csFlags);
    // Cleared before the broadcast, so a client that reacts to the notice at once is no longer
    // turned away. The owner's own flag is not touched here; Close clears it before calling.
    driver->ClearFlags(DRVFLAG_EXCLUSIVE);
    BroadcastNotification(driver, RIL_NOTIFY_EXCLUSIVE_OFF, nullptr, 0);
}

// Only compares addresses and never reads through h, so it can be asked about a pointer whose
// client may already be gone. The answer holds for the moment of the walk, since the list lock is
// released on return.
bool IsKnownClient(CRilDriver* driver, const CRilClientHandle* h)
{
    if (driver == nullptr || h == nullptr || driver->m_pClientList == nullptr) {
        return false;
    }
    CRilClientList* list = driver->m_pClientList;
    CRilAutoLock lock(list->lock);
    for (CRilClientHandle* c = list->pHead; c != nullptr; c = c->m_pNext) {
        if (c == h) {
            return true;
        }
    }
    return false;
}
