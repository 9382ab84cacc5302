// Commands, the command queue, the bounded queues, the QueueCmd family, per-API settings, delayed re-queue
// and synchronous commands.
#include "engine/atcmd.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "driver/rilclient.h"
#include "common/strutil.h"
#include "driver/rilhand.h"
#include "driver/rildebug.h"
#include "engine/comhand.h"
#include "engine/pinprotect.h"
#include "engine/response.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

namespace {

// Carries AT commands from the threads that issue them to the command thread, by way of a priority
// queue with events for blocking and a stop event. A queueing function builds a CAtCommand,
// attaches it to its client if it has one, and puts it in the queue; the response side later calls
// CallParse, which runs a parse function or a one-shot handler. CreateCommandQueues must run
// before a put can succeed, and DestroyCommandQueues cancels what is left. Failed commands can
// come back as delayed copies, and CSyncAtCommand builds a blocking call on top of the handler.
plat::Handle H(void* p) { return static_cast<plat::Handle>(p); }

// Waits for `a` or the stop event `stop` (may be null). 0: a; 1: stop; kWaitTimeout; kWaitFailed.
DWORD WaitOneOrStop(plat::Handle a, plat::Handle stop, DWORD ms) {
    if (stop == nullptr) {
        DWORD r = plat::WaitForOne(a, ms);
        return r == plat::kWaitObject0 ? 0 : r;
    }
    // The stop event comes first so that it wins when both are signalled.
    plat::Handle hs[2] = {stop, a};
    DWORD r = plat::WaitForMultiple(2, hs, ms);
    if (r == plat::kWaitObject0) return 1;
    if (r == plat::kWaitObject0 + 1) return 0;
    return r;
}

bool IsSet(plat::Handle ev) { return ev != nullptr && plat::EventState(ev) == 1; }

// Remaining time of a wait that started at `start` with limit `total`.
DWORD Remaining(DWORD start, DWORD total) {
    if (total == plat::kInfinite) return plat::kInfinite;
    // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // current tick of 0x10 give 0x20, so 32 ms have elapsed and 68 ms remain of a total of 100.
    DWORD elapsed = plat::GetTickCount() - start;
    return elapsed >= total ? 0 : total - elapsed;
}

// WaitOneOrStop with the queue lock `g` released, for what is left of `total` since `start`; kWaitTimeout
// at once when nothing is left.
DWORD WaitUnlocked(std::unique_lock<std::mutex>& g, plat::Handle a, plat::Handle stop, DWORD start, DWORD total) {
    // The limit covers the whole operation, not one wait. Callers loop and pass the same start
    // each time, so a wakeup that finds nothing to do does not extend the deadline.
    DWORD left = Remaining(start, total);
    if (left == 0) return plat::kWaitTimeout;
    // The other side needs the queue lock to free a slot or add an item, so sleeping with it held
    // would block the very change being waited for. Queue state read before this call is stale
    // afterwards and must be checked again.
    g.unlock();
    DWORD r = WaitOneOrStop(a, stop, left);
    g.lock();
    return r;
}

// The events of a bounded queue: hSpace is set when a slot frees, hItem when an item comes; hStop (not
// owned) ends every wait.
struct QueueEvents {
    plat::Handle hSpace = nullptr;
    plat::Handle hItem = nullptr;
    plat::Handle hStop = nullptr;
    bool inited = false;

    // Queue lock held.
    BOOL Open(plat::Handle stopEvent) {
        if (inited) return FALSE;
        // Both events are auto-reset and start unsignalled. Several signals can merge into one, so
        // an event is only a hint to look at the count again and never stands for a number of
        // items or slots.
        hSpace = plat::CreateEvent(false, false);
        hItem = plat::CreateEvent(false, false);
        if (hSpace == nullptr || hItem == nullptr) return FALSE;
        hStop = stopEvent;
        inited = true;
        return TRUE;
    }
    void Close() {
        if (hSpace != nullptr) plat::CloseHandle(hSpace);
        if (hItem != nullptr) plat::CloseHandle(hItem);
    }
};

// Returns a new[] copy that the caller owns. A null source is not a failure: it gives null with ok
// true, and only a failed allocation clears ok.
char* DupText(const char* s, bool* ok) {
    *ok = true;
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s);
    char* p = new (std::nothrow) char[n + 1];
    if (p == nullptr) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(p, s, n + 1);
    return p;
}

void FreeText(char*& s, bool wipe) {
    if (s == nullptr) return;
    // The wipe has to come before the delete, while the buffer is still owned, and it relies on
    // the text being null-terminated.
    if (wipe) SecureZero(s, std::strlen(s));
    delete[] s;
    s = nullptr;
}

std::atomic<DWORD> s_dwCommandThreadId{0};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
DWORD CommandPriority(int apiId, DWORD options) {
    if (apiId == 48 || apiId == 138) return 1;
    if (options & CMDOPT_INIT) return 0;
    if (options & (CMDOPT_DIAL | CMDOPT_HANGUP)) return 1;
    return 2;
}

void SetCommandThreadId() { s_dwCommandThreadId.store(plat::GetCurrentThreadId()); }

void ResetCommandThreadId() { s_dwCommandThreadId.store(0); }

bool IsCommandThread() {
    DWORD id = s_dwCommandThreadId.load();
    // Zero marks that no command thread is registered; without the first test an id of 0 could be
    // taken for a match.
    return id != 0 && id == plat::GetCurrentThreadId();
}

// ---------------------------------------------------------------------------------------------------------
// CAtCommand

CAtCommand::~CAtCommand() {
    if (m_pfnHandler != nullptr && !m_fHandlerDone) {
        // Never answered: the waiter learns that the command was abandoned.
        m_fHandlerDone = true;
        void* blob = nullptr;
        DWORD size = 0;
        m_pfnHandler(nullptr, blob, size, m_pHandlerCtx);
    }
    delete m_pnd;
    m_pnd = nullptr;
    bool wipe = FSensitive();
    FreeText(m_szCmd, wipe);
    FreeText(m_szCmd2, wipe);
}

BOOL CAtCommand::Init(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, DWORD timeout,
                      DWORD execTime, CRilNotificationData* nd, PFN_CMD_PARSE parse, int sendRepeat, int errRetry,
                      DWORD errRetryDelay, int apiId, PFN_CMD_HANDLER handler, void* handlerCtx, DWORD slot) {
    // Computed before m_dwOptions is overwritten, since the old text must be wiped if either the
    // old or the new options call it sensitive. The old text is freed before the new one is
    // copied, so cmd and cmd2 must not point into this command's own strings.
    bool wipe = FSensitive() || (options & CMDOPT_SENSITIVE) != 0;
    FreeText(m_szCmd, wipe);
    FreeText(m_szCmd2, wipe);
    if (m_pnd != nullptr && m_pnd != nd) delete m_pnd;
    // Ownership of nd passes here, ahead of the text copies. When Init returns FALSE the caller
    // deletes the command and must not delete nd as well.
    m_pnd = nd;
    m_pClient = client;
    m_dwOptions = options;
    m_dwTimeout = timeout;
    m_dwExecTime = execTime;
    m_pfnParse = parse;
    m_pfnHandler = handler;
    m_pHandlerCtx = handlerCtx;
    m_fHandlerDone = false;
    m_nSendRepeat = sendRepeat;
    m_nErrRetry = errRetry;
    m_dwErrRetryDelay = errRetryDelay;
    m_nApiId = apiId;
    m_dwSlot = slot;
    bool ok1 = true, ok2 = true;
    m_szCmd = DupText(cmd, &ok1);
    m_szCmd2 = DupText(cmd2, &ok2);
    return (ok1 && ok2) ? TRUE : FALSE;
}

// Moves the notification data and the unanswered handler into the copy instead of duplicating
// them, so each has one owner. The copy has no client and no id taken over; the caller supplies
// them. On failure the original keeps everything.
CAtCommand* CAtCommand::CloneForRequeue() {
    CAtCommand* copy = new (std::nothrow) CAtCommand;
    if (copy == nullptr) return nullptr;
    // The handler is passed as null and handed over only after success. Otherwise deleting a
    // half-built copy would answer the waiter as abandoned while the original still held the
    // handler.
    if (!copy->Init(nullptr, m_szCmd, m_szCmd2, m_dwOptions, m_dwTimeout, m_dwExecTime, nullptr, m_pfnParse,
                    m_nSendRepeat, m_nErrRetry, m_dwErrRetryDelay, m_nApiId, nullptr, nullptr, m_dwSlot)) {
        delete copy;
        return nullptr;
    }
    copy->m_pnd = m_pnd;
    m_pnd = nullptr;
    if (m_pfnHandler != nullptr && !m_fHandlerDone) {
        // The waiter is answered by the copy.
        copy->m_pfnHandler = m_pfnHandler;
        copy->m_pHandlerCtx = m_pHandlerCtx;
        m_fHandlerDone = true;
    }
    return copy;
}

HRESULT CAtCommand::CallParse(const char* rsp, void*& blob, DWORD& size) {
    blob = nullptr;
    size = 0;
    // A handler takes the place of the parse function and runs at most once. After it has been
    // answered, or moved to a copy by CloneForRequeue, further calls return S_OK with an empty
    // blob.
    if (m_pfnHandler != nullptr) {
        if (m_fHandlerDone) return S_OK;
        m_fHandlerDone = true;
        return m_pfnHandler(rsp, blob, size, m_pHandlerCtx);
    }
    if (m_pfnParse != nullptr) return m_pfnParse(rsp, blob, size);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------------
// CCommandQueue

struct CCommandQueue::Impl : QueueEvents {
    std::mutex lock;
    CAtCommand* slots[kSlots] = {};
    DWORD used = 0;
    // Commands put by the command thread while the queue was full; moved in before its next Get.
    CAtCommand* overflow[kSlots] = {};
    DWORD overflowUsed = 0;

    // Lock held.
    void Insert(CAtCommand* cmd) {
        DWORD prio = cmd->Priority();
        DWORD pos = used;
        for (DWORD i = 0; i < used; ++i) {
            // Strictly greater, not greater or equal: with the latter a new command would overtake
            // earlier ones of the same priority.
            if (slots[i]->Priority() > prio) {
                pos = i;
                break;
            }
        }
        for (DWORD i = used; i > pos; --i) slots[i] = slots[i - 1];
        slots[pos] = cmd;
        ++used;
    }
    // Moves parked commands into free slots in the order they were parked, then closes the gap at
    // the front. If 3 are parked and 2 slots are free, two are inserted by priority and the third
    // moves to overflow[0]. Lock held.
    void MoveOverflow() {
        DWORD moved = 0;
        while (moved < overflowUsed && used < kSlots) Insert(overflow[moved++]);
        if (moved == 0) return;
        for (DWORD i = moved; i < overflowUsed; ++i) overflow[i - moved] = overflow[i];
        overflowUsed -= moved;
    }
    // Requires used > 0, since the count is decremented without a check. Lock held.
    CAtCommand* TakeFirst() {
        CAtCommand* cmd = slots[0];
        for (DWORD i = 1; i < used; ++i) slots[i - 1] = slots[i];
        slots[--used] = nullptr;
        // Parked commands get the freed slot before a waiting producer does. The space event is
        // set even if the slot is filled again at once; Put then finds the queue full and goes on
        // waiting.
        MoveOverflow();
        if (hSpace != nullptr) plat::SetEvent(hSpace);
        return cmd;
    }
};

CCommandQueue::CCommandQueue() : m_p(new Impl) {}

CCommandQueue::~CCommandQueue() {
    Drain(nullptr, nullptr, TRUE);
    m_p->Close();
    delete m_p;
}

BOOL CCommandQueue::Init(plat::Handle stopEvent) {
    std::lock_guard<std::mutex> g(m_p->lock);
    return m_p->Open(stopEvent);
}

// Takes ownership of cmd only when it returns TRUE. A full queue makes other threads wait up to
// waitMs, while the command thread parks its command or is refused at once. Nothing is accepted
// once the stop event is set.
BOOL CCommandQueue::Put(CAtCommand* cmd, DWORD waitMs) {
    if (cmd == nullptr) return FALSE;
    std::unique_lock<std::mutex> g(m_p->lock);
    if (!m_p->inited) return FALSE;
    if (IsSet(m_p->hStop)) return FALSE;
    DWORD start = plat::GetTickCount();
    while (m_p->used >= kSlots) {
        if (IsCommandThread()) {
            // The command thread would wait for itself: keep the command aside instead.
            if (m_p->overflowUsed >= kSlots) {
                RILTRACE_ERROR(u"CCommandQueue::Put: queue and overflow full, command refused.");
                return FALSE;
            }
            m_p->overflow[m_p->overflowUsed++] = cmd;
            plat::SetEvent(m_p->hItem);
            return TRUE;
        }
        RILTRACE_INFO(u"@@ RIL Cmd/Rsp Queue m_nUsed %d @@\r\n", static_cast<int>(m_p->used));
        // Zero means that space was signalled, and the loop tests the count again because that
        // slot may be gone already. Stop, timeout and a failed wait all end the put.
        if (WaitUnlocked(g, m_p->hSpace, m_p->hStop, start, waitMs) != 0) return FALSE;
    }
    m_p->Insert(cmd);
    plat::SetEvent(m_p->hItem);
    return TRUE;
}

// Delivers the lowest priority number first. The queue is looked at before the stop event, so
// commands already queued can still be fetched after a stop; CMDQ_STOPPED comes only when there is
// nothing to take.
HRESULT CCommandQueue::Get(CAtCommand*& cmd, DWORD waitMs) {
    cmd = nullptr;
    std::unique_lock<std::mutex> g(m_p->lock);
    if (!m_p->inited) return CMDQ_STOPPED;
    DWORD start = plat::GetTickCount();
    for (;;) {
        m_p->MoveOverflow();
        if (m_p->used > 0) {
            cmd = m_p->TakeFirst();
            return CMDQ_OK;
        }
        DWORD r = WaitUnlocked(g, m_p->hItem, m_p->hStop, start, waitMs);
        if (r == 1 || r == plat::kWaitFailed) return CMDQ_STOPPED;
        if (r == plat::kWaitTimeout) {
            // A command may have arrived between the end of the wait and the moment the lock was
            // regained. The count decides, so such a command is returned instead of a timeout.
            if (m_p->used > 0 || m_p->overflowUsed > 0) continue;
            return CMDQ_TIMEDOUT;
        }
    }
}

BOOL CCommandQueue::PeekFirst(DWORD* options, int* apiId) {
    std::lock_guard<std::mutex> g(m_p->lock);
    // Parked commands count as candidates too: one of them may have a better priority than the
    // current first entry.
    m_p->MoveOverflow();
    if (m_p->used == 0) return FALSE;
    if (options != nullptr) *options = m_p->slots[0]->GetOptions();
    if (apiId != nullptr) *apiId = m_p->slots[0]->GetApiId();
    return TRUE;
}

// Tests and removes the first command under one lock hold, so no other thread can take it in
// between. Only the head is considered and there is no waiting. The predicate runs with the
// non-recursive queue lock held and must not call back into this queue.
HRESULT CCommandQueue::TakeIf(bool (*pred)(const CAtCommand* cmd, void* arg), void* arg, CAtCommand*& cmd) {
    cmd = nullptr;
    std::lock_guard<std::mutex> g(m_p->lock);
    m_p->MoveOverflow();
    if (m_p->used == 0 || pred == nullptr || !pred(m_p->slots[0], arg)) return E_FAIL;
    cmd = m_p->TakeFirst();
    return S_OK;
}

BOOL CCommandQueue::IsEmpty() {
    std::lock_guard<std::mutex> g(m_p->lock);
    return (m_p->used == 0 && m_p->overflowUsed == 0) ? TRUE : FALSE;
}

// Includes parked commands, so the result can exceed kSlots, up to twice that number.
DWORD CCommandQueue::Count() {
    std::lock_guard<std::mutex> g(m_p->lock);
    return m_p->used + m_p->overflowUsed;
}

// Shows the queued commands to cb in queue order until cb returns nonzero, then removes them all
// if destroy is set, including those cb did not see. The callback runs under the queue lock, so it
// must not use this queue.
void CCommandQueue::Drain(BOOL (*cb)(CAtCommand* cmd, void* arg), void* arg, BOOL destroy) {
    // Sized for full slots plus a full overflow, the most that can be collected.
    CAtCommand* doomed[2 * kSlots];
    DWORD n = 0;
    {
        std::lock_guard<std::mutex> g(m_p->lock);
        m_p->MoveOverflow();
        if (cb != nullptr) {
            for (DWORD i = 0; i < m_p->used; ++i) {
                if (cb(m_p->slots[i], arg)) break;
            }
        }
        if (!destroy) return;
        for (DWORD i = 0; i < m_p->used; ++i) doomed[n++] = m_p->slots[i];
        for (DWORD i = 0; i < m_p->overflowUsed; ++i) doomed[n++] = m_p->overflow[i];
        for (DWORD i = 0; i < kSlots; ++i) m_p->slots[i] = m_p->overflow[i] = nullptr;
        m_p->used = m_p->overflowUsed = 0;
        // One signal is enough to let a waiting producer look again and find the slots empty.
        if (m_p->hSpace != nullptr) plat::SetEvent(m_p->hSpace);
    }
    // Destroyed outside the queue lock: a destructor may answer a waiting synchronous command.
    for (DWORD i = 0; i < n; ++i) {
        DetachCommandFromClient(doomed[i]);
        delete doomed[i];
    }
}

// The event is auto-reset, so a wait on it from outside uses up the signal. Get is not misled by
// that, since it checks for queued commands before it waits. The queue owns the handle and closes
// it in its destructor.
plat::Handle CCommandQueue::ItemAvailableEvent() const { return m_p->hItem; }

// ---------------------------------------------------------------------------------------------------------
// CBoundedQueueBase

struct CBoundedQueueBase::Impl : QueueEvents {
    std::mutex lock;
    void* slots[kSlots] = {};
    DWORD head = 0;
    DWORD used = 0;
};

CBoundedQueueBase::CBoundedQueueBase() : m_p(new Impl) {}

CBoundedQueueBase::~CBoundedQueueBase() {
    // The subclass destructor has emptied the queue already.
    m_p->Close();
    delete m_p;
}

BOOL CBoundedQueueBase::Init(plat::Handle stopEvent) {
    std::lock_guard<std::mutex> g(m_p->lock);
    return m_p->Open(stopEvent);
}

BOOL CBoundedQueueBase::IsEmpty() {
    std::lock_guard<std::mutex> g(m_p->lock);
    return m_p->used == 0 ? TRUE : FALSE;
}

// The queue owns the item only after TRUE. Unlike CCommandQueue::Put there is no exception for the
// command thread, which would also wait on a full queue.
BOOL CBoundedQueueBase::PutItem(void* item, DWORD waitMs) {
    if (item == nullptr) return FALSE;
    std::unique_lock<std::mutex> g(m_p->lock);
    if (!m_p->inited || IsSet(m_p->hStop)) return FALSE;
    DWORD start = plat::GetTickCount();
    while (m_p->used >= kSlots) {
        if (WaitUnlocked(g, m_p->hSpace, m_p->hStop, start, waitMs) != 0) return FALSE;
    }
    // The next free slot lies used places after head and wraps at the end: head 3 with 2 items
    // writes index 5 % kSlots. When head is kSlots - 1 and one item is queued, the new one goes to
    // index 0.
    m_p->slots[(m_p->head + m_p->used) % kSlots] = item;
    ++m_p->used;
    plat::SetEvent(m_p->hItem);
    return TRUE;
}

// Hands the oldest item and its ownership to the caller. As in CCommandQueue::Get, queued items
// are still delivered after a stop, and a timeout counts only if the queue is still empty once the
// lock is held again.
HRESULT CBoundedQueueBase::GetItem(void*& item, DWORD waitMs) {
    item = nullptr;
    std::unique_lock<std::mutex> g(m_p->lock);
    if (!m_p->inited) return CMDQ_STOPPED;
    DWORD start = plat::GetTickCount();
    while (m_p->used == 0) {
        DWORD r = WaitUnlocked(g, m_p->hItem, m_p->hStop, start, waitMs);
        if (r == 1 || r == plat::kWaitFailed) return CMDQ_STOPPED;
        if (r == plat::kWaitTimeout && m_p->used == 0) return CMDQ_TIMEDOUT;
    }
    item = m_p->slots[m_p->head];
    m_p->slots[m_p->head] = nullptr;
    m_p->head = (m_p->head + 1) % kSlots;
    --m_p->used;
    plat::SetEvent(m_p->hSpace);
    return CMDQ_OK;
}

// Has to run before the base destructor, which frees the slots without looking at what they hold.
// The items are collected under the lock and destroyed after it, so that DestroyItem does not run
// with the queue locked.
void CBoundedQueueBase::DestroyItems() {
    void* doomed[kSlots];
    DWORD n = 0;
    {
        std::lock_guard<std::mutex> g(m_p->lock);
        while (m_p->used > 0) {
            doomed[n++] = m_p->slots[m_p->head];
            m_p->slots[m_p->head] = nullptr;
            m_p->head = (m_p->head + 1) % kSlots;
            --m_p->used;
        }
        if (n > 0 && m_p->hSpace != nullptr) plat::SetEvent(m_p->hSpace);
    }
    for (DWORD i = 0; i < n; ++i) DestroyItem(doomed[i]);
}

// ---------------------------------------------------------------------------------------------------------
// The process' queues.

namespace {

// Guards the queue pointers against their destruction: every user holds it shared for the duration of its
// queue operation; DestroyCommandQueues takes it exclusively.
std::shared_mutex s_queuesLock;
CCommandQueue* s_pCmdQ = nullptr;
CBoundedQueue<CAtResponse>* s_pRspQ = nullptr;
CBoundedQueue<CAtCommand>* s_pDeferredQ = nullptr;

plat::CriticalSection& InsertLock() {
    static plat::CriticalSection cs;
    return cs;
}

// Created on first use and independent of the queues, so the handle stays the same when they are
// destroyed and created again. It is auto-reset: one wait uses up the signal.
plat::Handle ArrivalEvent() {
    static plat::Handle h = plat::CreateEvent(false, false);
    return h;
}

// Completes a client command that will never run with 0x81000058, then destroys it.
void CancelAndDestroy(CAtCommand* cmd) {
    // A command with a handler that is still unanswered after the completion gets its null
    // response from the destructor.
    DWORD err = RIL_E_CANCELLED;
    CompleteCommand(cmd, RIL_RESULT_ERROR, &err, sizeof(err));
    DetachCommandFromClient(cmd);
    delete cmd;
}

}  // namespace

// All or nothing: the pointers are published only when the three queues are allocated and
// initialised. A second call while queues exist returns FALSE and leaves them alone.
BOOL CreateCommandQueues(plat::Handle stopEvent) {
    std::unique_lock<std::shared_mutex> g(s_queuesLock);
    if (s_pCmdQ != nullptr) return FALSE;
    auto* cq = new (std::nothrow) CCommandQueue;
    auto* rq = new (std::nothrow) CBoundedQueue<CAtResponse>;
    auto* dq = new (std::nothrow) CBoundedQueue<CAtCommand>;
    if (cq == nullptr || rq == nullptr || dq == nullptr || !cq->Init(stopEvent) || !rq->Init(stopEvent) ||
        !dq->Init(stopEvent)) {
        delete cq;
        delete rq;
        delete dq;
        return FALSE;
    }
    s_pCmdQ = cq;
    s_pRspQ = rq;
    s_pDeferredQ = dq;
    return TRUE;
}

// The stop event should be set before this call: PutCommand holds the shared lock while it waits
// for a slot, possibly without limit, and the exclusive lock here is granted only when such waits
// have ended.
void DestroyCommandQueues() {
    CCommandQueue* cq;
    CBoundedQueue<CAtResponse>* rq;
    CBoundedQueue<CAtCommand>* dq;
    {
        std::unique_lock<std::shared_mutex> g(s_queuesLock);
        cq = s_pCmdQ;
        rq = s_pRspQ;
        dq = s_pDeferredQ;
        // Once the pointers are null, PutCommand fails, so nothing new can arrive while the old
        // queues are emptied below. The lock is released first so that completing commands may
        // call functions that take it.
        s_pCmdQ = nullptr;
        s_pRspQ = nullptr;
        s_pDeferredQ = nullptr;
    }
    if (cq != nullptr) {
        // Client commands that never ran are completed as cancelled.
        CAtCommand* cmd = nullptr;
        // A predicate that accepts everything turns TakeIf into a take without waiting. Each
        // removal pulls parked commands in, so the overflow is emptied by the same loop.
        while (cq->TakeIf([](const CAtCommand*, void*) { return true; }, nullptr, cmd) == S_OK) {
            CancelAndDestroy(cmd);
        }
        delete cq;
    }
    if (dq != nullptr) {
        CAtCommand* cmd = nullptr;
        while (dq->Get(cmd, 0) == CMDQ_OK) CancelAndDestroy(cmd);
        delete dq;
    }
    delete rq;
}

// The lock covers only the reading of the pointer. The caller must be sure that
// DestroyCommandQueues does not run while it still uses the queue; the same goes for the two
// getters below.
CCommandQueue* CommandQueue() {
    std::shared_lock<std::shared_mutex> g(s_queuesLock);
    return s_pCmdQ;
}

CBoundedQueue<CAtResponse>* ResponseQueue() {
    std::shared_lock<std::shared_mutex> g(s_queuesLock);
    return s_pRspQ;
}

CBoundedQueue<CAtCommand>* DeferredCommandQueue() {
    std::shared_lock<std::shared_mutex> g(s_queuesLock);
    return s_pDeferredQ;
}

// Keeps other threads out of PutCommand, so the holder can queue several commands with none of
// theirs arriving in between. The command thread does not take this lock and is not held back.
// Each call needs a matching UnlockQueueInsert.
void LockQueueInsert() { InsertLock().Enter(); }
void UnlockQueueInsert() { InsertLock().Leave(); }

plat::Handle CommandArrivalEvent() { return ArrivalEvent(); }

// ---------------------------------------------------------------------------------------------------------
// Per-API settings.

namespace {

std::mutex s_apiLock;
std::atomic<APIINFO*> s_rgApiInfo[NUM_APIS];

DWORD DefaultApiTimeout() { return g_dwTimeoutAPIDefault.load(); }

}  // namespace

// Reads the settings of an API from the registry on first use and serves them from memory
// afterwards. Missing values take the defaults, and an id outside the table gets the defaults
// without a registry access. A default timeout changed later does not affect entries already
// loaded.
void GetAPIInfo(int apiId, APIINFO& info) {
    if (apiId < 0 || apiId >= NUM_APIS) {
        info.dwExecTime = CMD_DEFAULT_EXECTIME;
        info.dwTimeout = DefaultApiTimeout();
        return;
    }
    APIINFO* p = s_rgApiInfo[apiId].load(std::memory_order_acquire);
    if (p == nullptr) {
        std::lock_guard<std::mutex> g(s_apiLock);
        // Another thread may have loaded the entry while this one waited for the lock. Without
        // this second look its entry would be overwritten and leaked.
        p = s_rgApiInfo[apiId].load(std::memory_order_relaxed);
        if (p == nullptr) {
            APIINFO loaded{CMD_DEFAULT_EXECTIME, DefaultApiTimeout()};
            char16_t path[64];
            char narrow[64];
            StrFormat(narrow, sizeof(narrow), "Software\\Microsoft\\RIL\\APIInfo\\%d", apiId);
            size_t i = 0;
            for (; narrow[i] != 0; ++i) path[i] = static_cast<char16_t>(narrow[i]);
            path[i] = 0;
            DWORD v = 0;
            if (plat::RegGetDword(plat::RegRoot::LocalMachine, path, u"ExecutionTime", &v)) loaded.dwExecTime = v;
            if (plat::RegGetDword(plat::RegRoot::LocalMachine, path, u"Timeout", &v)) {
                // A stored timeout of 0 means no limit. ExecutionTime has no such rule and is
                // taken as it is.
                loaded.dwTimeout = (v == 0) ? CMD_TIMEOUT_INFINITE : v;
            }
            p = new (std::nothrow) APIINFO(loaded);
            if (p == nullptr) {
                // Out of memory costs only the caching: the caller still gets the values, and the
                // next call reads the registry again.
                info = loaded;
                return;
            }
            // The release store pairs with the acquire load above, so a thread that sees the
            // pointer without taking the lock also sees the filled-in values.
            s_rgApiInfo[apiId].store(p, std::memory_order_release);
        }
    }
    info = *p;
}

// GetAPIInfo copies an entry without holding the lock, so no call to it may be in progress here. A
// later call loads the settings afresh.
void FreeAPIInfo() {
    std::lock_guard<std::mutex> g(s_apiLock);
    for (auto& slot : s_rgApiInfo) delete slot.exchange(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Queueing.

namespace {

// Sets the command-arrival event and, in data mode, wakes the data-mode service for a hang-up.
void ApplyWakeRules(DWORD options) {
    if (options & (CMDOPT_HANGUP | CMDOPT_DIAL | CMDOPT_ANSWER)) plat::SetEvent(ArrivalEvent());
    if (options & CMDOPT_HANGUP) {
        CRilDriver* drv = g_pRilDriver.load();
        if (drv != nullptr && drv->m_pComDevice != nullptr && drv->m_pComDevice->IsInDataMode() &&
            drv->m_hDataModeWakeEvent != nullptr) {
            plat::SetEvent(H(drv->m_hDataModeWakeEvent));
        }
    }
}

// Puts cmd into the command queue: under the queue-insert lock, except on the command thread (which never
// waits). FALSE leaves cmd with the caller.
BOOL PutCommand(CAtCommand* cmd, DWORD waitMs) {
    // Held through the whole put, including the wait for a slot, so that the queue cannot be
    // deleted underneath it.
    std::shared_lock<std::shared_mutex> q(s_queuesLock);
    if (s_pCmdQ == nullptr) return FALSE;
    // A producer may hold the insert lock while it waits for a slot that the command thread has to
    // free. If the command thread waited for that lock, neither could go on.
    if (IsCommandThread()) return s_pCmdQ->Put(cmd, 0);
    plat::AutoCriticalSection g(InsertLock());
    return s_pCmdQ->Put(cmd, waitMs);
}

// Common path of the client commands. It takes ownership of nd whatever the outcome, and writes
// cmdId only on success. Text may be missing only with CMDOPT_NOOP.
BOOL QueueClientCmd(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
                    PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeout, DWORD execTime,
                    int sendRepeat, DWORD slot) {
    CRilDriver* drv = g_pRilDriver.load();
    if (drv == nullptr || client == nullptr || (cmd == nullptr && !(options & CMDOPT_NOOP))) {
        delete nd;
        return FALSE;
    }
    CAtCommand* c = new (std::nothrow) CAtCommand;
    if (c == nullptr) {
        delete nd;
        return FALSE;
    }
    if (!c->Init(client, cmd, cmd2, options, timeout, execTime, nd, parse, sendRepeat, 0, 0, apiId, nullptr,
                 nullptr, slot)) {
        delete c;
        return FALSE;
    }
    HRESULT id = drv->NextCommandId();
    // The id and the client link must be in place before the put, because the command can be
    // fetched and finished before PutCommand returns.
    c->SetID(id);
    if (!AttachCommandToClient(c)) {
        c->SetClient(nullptr);
        delete c;
        return FALSE;
    }
    // After a successful put the command may be retired at any moment: nothing of it is read afterwards.
    if (!PutCommand(c, CMD_TIMEOUT_INFINITE)) {
        DetachCommandFromClient(c);
        delete c;
        return FALSE;
    }
    cmdId = id;
    ApplyWakeRules(options);
    return TRUE;
}

// Common path of commands without a client. Both nd and the handler are used up in every case:
// when queueing fails, the handler is called with a null response on this thread before the
// function returns, so a caller must not clean up its context a second time.
BOOL QueueInternal(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse,
                   PFN_CMD_HANDLER handler, void* ctx, CRilNotificationData* nd, int sendRepeat, int errRetry,
                   DWORD errRetryDelay, DWORD slot, DWORD waitMs) {
    options |= CMDOPT_INTERNAL;
    CAtCommand* c = new (std::nothrow) CAtCommand;
    if (c == nullptr) {
        delete nd;
        if (handler != nullptr) {
            void* blob = nullptr;
            DWORD size = 0;
            handler(nullptr, blob, size, ctx);
        }
        return FALSE;
    }
    BOOL ok = c->Init(nullptr, cmd, nullptr, options, timeout, CMD_DEFAULT_EXECTIME, nd, parse, sendRepeat,
                      errRetry, errRetryDelay, apiId, handler, ctx, slot);
    // The order matters: a failed Init or missing text ends the test before PutCommand, so an
    // incomplete command never reaches the queue.
    if (!ok || (cmd == nullptr && !(options & CMDOPT_NOOP)) || !PutCommand(c, waitMs)) {
        delete c;   // answers the handler as abandoned
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Queues a finished command and takes ownership of it: a failed put detaches and destroys it.
BOOL QueueCommand(CAtCommand* cmd, DWORD waitMs) {
    if (cmd == nullptr) return FALSE;
    // Options and client are read before the put, since the command may be gone by the time it
    // returns.
    DWORD options = cmd->GetOptions();
    bool client = !(options & CMDOPT_INTERNAL) && cmd->GetClient() != nullptr;
    if (!PutCommand(cmd, waitMs)) {
        DetachCommandFromClient(cmd);
        delete cmd;
        return FALSE;
    }
    if (client) ApplyWakeRules(options);
    return TRUE;
}

BOOL QueueCmd(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
              PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeoutOverride,
              int sendRepeat) {
    APIINFO info;
    GetAPIInfo(apiId, info);
    // An override of 0 selects the API's own timeout: with a setting of 30000, an override of 0
    // gives 30000 and one of 5000 gives 5000.
    DWORD timeout = timeoutOverride != 0 ? timeoutOverride : info.dwTimeout;
    return QueueClientCmd(client, cmd, cmd2, options, apiId, parse, nd, cmdId, timeout, info.dwExecTime,
                          sendRepeat, 0);
}

BOOL QueueCmd(CRilClientHandle* client, const char* cmd, DWORD options, int apiId, PFN_CMD_PARSE parse,
              CRilNotificationData* nd, HRESULT& cmdId) {
    return QueueCmd(client, cmd, nullptr, options, apiId, parse, nd, cmdId, 0, 0);
}

// The given timeout is used as it stands, even 0; only the execution time comes from the API's
// settings.
BOOL QueueCmdWithTimeout(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
                         PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeout) {
    APIINFO info;
    GetAPIInfo(apiId, info);
    return QueueClientCmd(client, cmd, cmd2, options, apiId, parse, nd, cmdId, timeout, info.dwExecTime, 0, 0);
}

BOOL QueueCmdWithSlot(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
                      PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeoutOverride,
                      DWORD slot) {
    APIINFO info;
    GetAPIInfo(apiId, info);
    DWORD timeout = timeoutOverride != 0 ? timeoutOverride : info.dwTimeout;
    return QueueClientCmd(client, cmd, cmd2, options, apiId, parse, nd, cmdId, timeout, info.dwExecTime, 0,
                          slot);
}

BOOL QueueInternalCmd(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse,
                      CRilNotificationData* nd, int sendRepeat, int errRetry, DWORD errRetryDelay) {
    return QueueInternal(apiId, cmd, options, timeout, parse, nullptr, nullptr, nd, sendRepeat, errRetry,
                         errRetryDelay, 0, CMD_TIMEOUT_INFINITE);
}

BOOL QueueInternalCmdWithSlot(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse,
                              CRilNotificationData* nd, int sendRepeat, int errRetry, DWORD errRetryDelay,
                              DWORD slot) {
    return QueueInternal(apiId, cmd, options, timeout, parse, nullptr, nullptr, nd, sendRepeat, errRetry,
                         errRetryDelay, slot, CMD_TIMEOUT_INFINITE);
}

BOOL QueueInternalCmdWithHandler(int apiId, const char* cmd, DWORD options, DWORD timeout,
                                 PFN_CMD_HANDLER handler, void* handlerCtx, CRilNotificationData* nd,
                                 int sendRepeat, int errRetry, DWORD errRetryDelay) {
    return QueueInternal(apiId, cmd, options, timeout, nullptr, handler, handlerCtx, nd, sendRepeat, errRetry,
                         errRetryDelay, 0, CMD_TIMEOUT_INFINITE);
}

// Here waitMs limits the wait for a slot in a full queue, while timeout belongs to the command
// itself. The time spent getting the insert lock is not counted, and the command thread does not
// wait at all.
BOOL QueueInternalCmdWait(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse,
                          CRilNotificationData* nd, DWORD waitMs) {
    return QueueInternal(apiId, cmd, options, timeout, parse, nullptr, nullptr, nd, 0, 0, 0, 0, waitMs);
}

// ---------------------------------------------------------------------------------------------------------
// Delayed re-queue.

namespace {

std::atomic<DWORD> s_dwRequeueThreads{0};

struct RequeueJob {
    CAtCommand* copy;
    DWORD delay;
};

// Owns both the job and the copy. After the delay the copy is queued, cancelled or destroyed, so
// it does not outlive this thread unless the queue takes it.
DWORD RequeueThreadProc(void* param) {
    RequeueJob* job = static_cast<RequeueJob*>(param);
    CAtCommand* copy = job->copy;
    DWORD delay = job->delay;
    delete job;
    CRilDriver* drv = g_pRilDriver.load();
    plat::Handle stop = drv != nullptr ? H(drv->m_hStopEvent) : nullptr;
    bool stopped = false;
    if (stop != nullptr) {
        // Waiting on the stop event doubles as the delay: a timeout means that the delay has
        // passed, and a signal ends it early. Without a driver there is nothing to watch and the
        // thread sleeps the full time.
        stopped = plat::WaitForOne(stop, delay) == plat::kWaitObject0;
    } else {
        plat::Sleep(delay);
    }
    if (stopped) {
        CancelAndDestroy(copy);
    } else if (copy->GetClient() != nullptr && !AttachCommandToClient(copy)) {
        // The client could not be linked again after the delay, so the copy is dropped; its
        // destructor answers a handler that is still open.
        copy->SetClient(nullptr);
        delete copy;
    } else {
        QueueCommand(copy, CMD_TIMEOUT_INFINITE);   // destroys the copy when the put fails
    }
    // Comes last, so that a PendingRequeueCount of 0 means no thread is still busy with a copy.
    s_dwRequeueThreads.fetch_sub(1);
    return 0;
}

}  // namespace

// Starts a thread that queues a copy of cmd after its retry delay. The caller keeps cmd, but its
// notification data and open handler have moved to the copy. With a retry count of 2, the first
// copy carries 1 and the next 0, and a command with 0 is not queued again.
void RequeueCmdAfterDelay(CAtCommand* cmd) {
    if (cmd == nullptr) return;
    int n = cmd->GetErrRetry();
    if (n <= 0) return;
    // Must precede the clone, which copies the count; otherwise each copy would start with the
    // full number and the retries would never end.
    cmd->SetErrRetry(n - 1);
    CAtCommand* copy = cmd->CloneForRequeue();
    if (copy == nullptr) return;
    CRilClientHandle* client = nullptr;
    g_csClientLink.Enter();   // a command's client pointer is changed under the client-link lock
    client = cmd->GetClient();
    g_csClientLink.Leave();
    if (client != nullptr) {
        CRilDriver* drv = g_pRilDriver.load();
        copy->SetClient(client);
        // The copy counts as a new command with an id of its own. Linking it to the client is left
        // to the thread, after the delay.
        copy->SetID(drv != nullptr ? drv->NextCommandId() : 0);
    }
    RequeueJob* job = new (std::nothrow) RequeueJob{copy, cmd->GetErrRetryDelay()};
    if (job == nullptr) {
        copy->SetClient(nullptr);
        delete copy;
        return;
    }
    // Counted before the thread exists: a quick thread could otherwise subtract first and wrap the
    // unsigned counter.
    s_dwRequeueThreads.fetch_add(1);
    plat::Handle t = plat::CreateThread(RequeueThreadProc, job, "RequeueCmdAfterDelay");
    if (t == nullptr) {
        s_dwRequeueThreads.fetch_sub(1);
        delete job;
        copy->SetClient(nullptr);
        delete copy;
        return;
    }
    // Closing the handle does not end the thread. Nobody joins it, so PendingRequeueCount is the
    // way to learn whether such threads remain.
    plat::CloseHandle(t);
}

DWORD PendingRequeueCount() { return s_dwRequeueThreads.load(); }

// ---------------------------------------------------------------------------------------------------------
// CSyncAtCommand

struct CSyncAtCommand::Shared {
    std::mutex lock;              // busy, result, event
    std::mutex parseLock;         // held while the owner's Parse runs; the owner's destructor waits on it
    CSyncAtCommand* owner = nullptr;
    plat::Handle hDone = nullptr; // auto reset, created on first use
    HRESULT result = E_NOTIMPL;
    bool busy = false;
    std::atomic<int> refs{1};

    void Release() {
        // fetch_sub returns the old value, so 1 identifies the last holder.
        if (refs.fetch_sub(1) == 1) {
            if (hDone != nullptr) plat::CloseHandle(hDone);
            delete this;
        }
    }

    // Runs once for each queued command, either with a response or with null when it was
    // abandoned, and gives up that command's reference.
    static HRESULT Handler(const char* rsp, void*& blob, DWORD& size, void* context) {
        Shared* s = static_cast<Shared*>(context);
        blob = nullptr;
        size = 0;
        HRESULT hr;
        if (rsp == nullptr) {
            hr = static_cast<HRESULT>(RIL_E_CANCELLED);
        } else {
            // Keeps the owner from being detached in the middle of Parse. For the same reason
            // Parse must not destroy its own object: the destructor would wait for this lock on
            // the same thread.
            std::lock_guard<std::mutex> p(s->parseLock);
            DWORD sz = 0;
            hr = s->owner != nullptr ? s->owner->Parse(rsp, sz) : static_cast<HRESULT>(RIL_E_CANCELLED);
        }
        plat::Handle done;
        {
            std::lock_guard<std::mutex> g(s->lock);
            // The result is stored before the event is set, so the woken Execute reads the final
            // value.
            s->result = hr;
            s->busy = false;
            done = s->hDone;
        }
        if (done != nullptr) plat::SetEvent(done);
        // After SetEvent the owner may return and be destroyed at once. The reference held by this
        // command keeps the Shared alive up to here, and nothing may touch it afterwards.
        s->Release();
        return hr;
    }
};

CSyncAtCommand::CSyncAtCommand() : m_pShared(new Shared) { m_pShared->owner = this; }

CSyncAtCommand::~CSyncAtCommand() {
    {
        std::lock_guard<std::mutex> p(m_pShared->parseLock);
        m_pShared->owner = nullptr;
    }
    m_pShared->Release();
}

// Queues the command and blocks until its handler has run or the driver stops. The timeout, 20000
// without an API id and otherwise the API's setting, is given to the command; the wait here has no
// limit of its own.
HRESULT CSyncAtCommand::Execute(const char* cmd) {
    if (cmd == nullptr) return E_INVALIDARG;
    Shared* s = m_pShared;
    DWORD timeout = 20000;
    if (m_nApiId != APIID_NONE) {
        APIINFO info;
        GetAPIInfo(m_nApiId, info);
        timeout = info.dwTimeout;
    }
    {
        std::lock_guard<std::mutex> g(s->lock);
        // One command at a time. After a return caused by the stop event the command may still be
        // pending, and calls are refused until its handler clears busy.
        if (s->busy) return E_FAIL;
        if (s->hDone == nullptr) {
            s->hDone = plat::CreateEvent(false, false);
            if (s->hDone == nullptr) return E_FAIL;
        }
        s->busy = true;
        s->result = E_NOTIMPL;
        // Drops a signal left by an earlier command whose waiter had already gone because of the
        // stop event; it would end the new wait too early.
        plat::ResetEvent(s->hDone);
    }
    // Added before queueing, because the handler may run and release it before the call below
    // returns.
    s->refs.fetch_add(1);   // the queued command's reference, released by the handler
    if (!QueueInternalCmdWithHandler(m_nApiId, cmd, CMDOPT_PARSEALWAYS, timeout, &Shared::Handler, s)) {
        // The handler ran already (abandoned) and cleared busy.
        plat::WaitForOne(s->hDone, 0);
        return E_FAIL;
    }
    CRilDriver* drv = g_pRilDriver.load();
    plat::Handle stop = drv != nullptr ? H(drv->m_hStopEvent) : nullptr;
    DWORD r = WaitOneOrStop(s->hDone, stop, plat::kInfinite);
    if (r != 0) return static_cast<HRESULT>(RIL_E_CANCELLED);
    std::lock_guard<std::mutex> g(s->lock);
    return s->result;
}
