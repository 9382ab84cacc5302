// Commands and command queues.
//
// Every exchange with the modem is a CAtCommand: the AT text, its option bits, how long to wait for the final
// result, how the response becomes a platform record (the parse function) and whom to tell. Request functions
// and internal tasks create commands through the QueueCmd family; the single CCommandQueue holds them in
// priority order until the command thread takes them one at a time.
//
// Thread contract
//   - Any thread may queue. Producers are serialised by the queue-insert lock (QueueInsertLock()); each queue
//     also has its own lock. Lock order: queue-insert lock before a queue's own lock; never take the
//     queue-insert lock while holding a queue lock. The client-link lock (driver) is taken alone.
//   - The command thread is the only consumer of the command queue, except for the dial watcher's TakeIf and
//     the exclusive-mode Drain. The response thread is the only producer of the response queue and the command
//     thread its only consumer.
//   - A put made on the command thread never blocks: a full queue sends the command to a small overflow list
//     that the command thread moves into the queue before its next Get, and the command thread never takes the
//     queue-insert lock (another producer may hold it while it waits for space only the command thread frees).
//   - Every wait also ends on the driver's stop event.
//   - A CAtCommand belongs to exactly one owner at a time: its creator until a put succeeds, then the queue,
//     then the command thread, which retires it once through HandleRsp. Its client pointer and pending-list
//     links are changed only under the client-link lock.
//   - CSyncAtCommand::Execute blocks its caller and must never run on the command thread.
#pragma once

#include "platform/plat_base.h"
#include "ril/ril.h"
#include "ril/types.h"

#include <cstddef>
#include <cstdint>

class CRilClientHandle;       // driver/rilclient.h
class CRilNotificationData;   // driver/rilclient.h
class CAtResponse;            // engine/response.h

// ---------------------------------------------------------------------------------------------------------
// Option bits of a command (one word; combinations are allowed).
constexpr DWORD CMDOPT_NONE = 0x00000000;
constexpr DWORD CMDOPT_INTERNAL = 0x00000001;         // no client, no completion posted
constexpr DWORD CMDOPT_INIT = 0x00000002;             // initialisation: priority 0, runs before ready / radio off
constexpr DWORD CMDOPT_REINIT = 0x00000004;           // after OK, re-initialise the modem
constexpr DWORD CMDOPT_HANGUP = 0x00000008;           // hang-up class: priority 1, wakes the dial watcher
constexpr DWORD CMDOPT_DIAL = 0x00000010;             // dial class: priority 1, dial watcher, time-out 0x8100035B
constexpr DWORD CMDOPT_ANSWER = 0x00000020;           // answer class: dial watcher
constexpr DWORD CMDOPT_FINALINIT = 0x00000040;        // with 0x400: last command of an initialisation string
constexpr DWORD CMDOPT_SIMINITDONE = 0x00000080;      // with 0x400: SIM-dependent initialisation done
constexpr DWORD CMDOPT_NOOP = 0x00000100;             // no text: completes with OK, nothing is written
constexpr DWORD CMDOPT_EXPECTCONNECT = 0x00000200;    // anything but CONNECT / NO CARRIER is a channel failure
constexpr DWORD CMDOPT_INITSEQ = 0x00000400;          // member of an initialisation sequence
constexpr DWORD CMDOPT_SIMDEFER = 0x00000800;         // on a SIM-state error, defer until the SIM is ready
constexpr DWORD CMDOPT_RADIOOFFOK = 0x00001000;       // allowed while the radio is switched off
constexpr DWORD CMDOPT_RADIOON = 0x00002000;          // equipment-state command switches the radio on
constexpr DWORD CMDOPT_SIMPINQUERY = 0x00004000;      // SIM PIN query of the start-up sequence
constexpr DWORD CMDOPT_CONNECTDELAY = 0x00008000;     // on CONNECT wait "ConnectResponseDelay" first
constexpr DWORD CMDOPT_LONGDIAL = 0x00010000;         // with 0x10: an error answer becomes 0x81000818
constexpr DWORD CMDOPT_SENSITIVE = 0x00020000;        // text never traced or logged; the API id is shown
constexpr DWORD CMDOPT_PINENTRY = 0x00040000;         // PIN entry: on OK the SIM is unlocked
constexpr DWORD CMDOPT_TRACESEV4 = 0x00080000;        // traces of this command use severity 4
constexpr DWORD CMDOPT_PINRELATED = 0x00100000;       // an answer other than OK clears the stored PIN
constexpr DWORD CMDOPT_PBREADY = 0x00200000;          // phonebook readiness command of the start-up sequence
constexpr DWORD CMDOPT_TWOPHASE = 0x00400000;         // second text written after an OK to the first
constexpr DWORD CMDOPT_DEVSPECFOLLOWUP = 0x00800000;  // device-specific follow-up (card-reader entry)
constexpr DWORD CMDOPT_SIMFILEREAD = 0x01000000;      // SIM start-up file read
constexpr DWORD CMDOPT_PDP = 0x02000000;              // PDP command: slot time stamp, a time-out counts as OK
constexpr DWORD CMDOPT_NOCONNECTCOMPLETE = 0x04000000;  // a CONNECT result does not complete this command
constexpr DWORD CMDOPT_HWRESETAFTER = 0x10000000;     // device-specific command followed by a hardware reset
constexpr DWORD CMDOPT_PARSEALWAYS = 0x80000000;      // run the parse function whatever the final result

// Time-out value that waits for ever.
constexpr DWORD CMD_TIMEOUT_INFINITE = 0xFFFFFFFF;
// Execution time of internal commands and the default of every API.
constexpr DWORD CMD_DEFAULT_EXECTIME = 25;

// API ids: 0 to 140 index the per-request settings; -1 means none.
constexpr int NUM_APIS = 141;
constexpr int APIID_NONE = -1;

// ---------------------------------------------------------------------------------------------------------
// Parse-function contract.
//   rsp   the complete response text of the command, NUL-terminated, from its first line up to and including
//         the final result line.
//   blob  out: a result record allocated from the local heap (plat local allocation); the engine owns it
//         afterwards, hands it to the client as the completion's data and frees it. Leave null (and size 0)
//         when there is nothing to return.
//   size  out: bytes in blob.
// A non-negative result is success. A negative result turns the response into an error: result kind 3 with
// the result as its 4-byte error code.
using PFN_CMD_PARSE = HRESULT (*)(const char* rsp, void*& blob, DWORD& size);

// Response handler (used instead of a parse function by CSyncAtCommand). Same contract plus the handler
// context. It is called exactly once per command: with the response text when the command was answered, or
// with rsp == nullptr when the command is destroyed without ever being answered (cancelled, drained, refused
// while the radio was not initialised, shutdown); it must then report failure.
using PFN_CMD_HANDLER = HRESULT (*)(const char* rsp, void*& blob, DWORD& size, void* context);

// Priority of a command; smaller is served first. API id 48 or 138 -> 1; else option 0x2 -> 0; else option
// 0x10 or 0x8 -> 1; else 2.
DWORD CommandPriority(int apiId, DWORD options);

// ---------------------------------------------------------------------------------------------------------
// Per-API settings, loaded from HKLM "Software\Microsoft\RIL\APIInfo\<id>" on first use and kept until
// FreeAPIInfo(). "ExecutionTime" defaults to 25 ms; "Timeout" defaults to g_dwTimeoutAPIDefault (start-up
// settings, lifecycle/startup.h); a registry
// "Timeout" of 0 means CMD_TIMEOUT_INFINITE.
struct APIINFO {
    DWORD dwExecTime;
    DWORD dwTimeout;
};

// Fills info for apiId. An id outside 0..140 is not looked up and gets the defaults (25 ms and
// g_dwTimeoutAPIDefault). Safe from any thread.
void GetAPIInfo(int apiId, APIINFO& info);
// Frees every loaded record (shutdown); the next GetAPIInfo loads again.
void FreeAPIInfo();

// ---------------------------------------------------------------------------------------------------------
class CAtCommand {
public:
    CAtCommand() = default;
    // Destroys the notification data, wipes the texts of a sensitive command before freeing them, and calls a
    // response handler that never ran with rsp == nullptr.
    ~CAtCommand();
    CAtCommand(const CAtCommand&) = delete;
    CAtCommand& operator=(const CAtCommand&) = delete;

    // Fills every field and copies the texts (either may be null). The notification data passes to the command
    // whatever the outcome. FALSE on out of memory. The command id is left 0 (QueueCmd assigns it).
    BOOL Init(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, DWORD timeout,
              DWORD execTime, CRilNotificationData* nd, PFN_CMD_PARSE parse, int sendRepeat, int errRetry,
              DWORD errRetryDelay, int apiId, PFN_CMD_HANDLER handler = nullptr, void* handlerCtx = nullptr,
              DWORD slot = 0);

    // A copy for a re-queue: same texts, options, time-outs, parse function or handler, retry fields, API id
    // and slot; the notification data and the response handler move to the copy. Null on out of memory
    // (nothing moved then). The copy has no client link and id 0.
    CAtCommand* CloneForRequeue();

    // Runs the parse function, or the response handler with its context. S_OK with nothing when neither.
    HRESULT CallParse(const char* rsp, void*& blob, DWORD& size);

    // Links in the issuing client's pending-command list (client-link lock).
    CAtCommand* m_pNext = nullptr;
    CAtCommand* m_pPrev = nullptr;

    CRilClientHandle* GetClient() const { return m_pClient; }
    void SetClient(CRilClientHandle* client) { m_pClient = client; }   // under the client-link lock
    const char* GetCmd() const { return m_szCmd; }
    const char* GetCmd2() const { return m_szCmd2; }
    HRESULT GetID() const { return m_hrCmdID; }
    void SetID(HRESULT id) { m_hrCmdID = id; }
    DWORD GetOptions() const { return m_dwOptions; }
    bool FOption(DWORD bits) const { return (m_dwOptions & bits) != 0; }
    void AddOptions(DWORD bits) { m_dwOptions |= bits; }
    void ClearOptions(DWORD bits) { m_dwOptions &= ~bits; }
    DWORD GetTimeout() const { return m_dwTimeout; }
    void SetTimeout(DWORD ms) { m_dwTimeout = ms; }
    DWORD GetExecTime() const { return m_dwExecTime; }
    void SetExecTime(DWORD ms) { m_dwExecTime = ms; }
    CRilNotificationData* GetNotificationData() const { return m_pnd; }
    // Detaches the notification data; the caller owns it afterwards.
    CRilNotificationData* TakeNotificationData() {
        CRilNotificationData* nd = m_pnd;
        m_pnd = nullptr;
        return nd;
    }
    PFN_CMD_PARSE GetParseFunc() const { return m_pfnParse; }
    PFN_CMD_HANDLER GetHandler() const { return m_pfnHandler; }
    void* GetHandlerContext() const { return m_pHandlerCtx; }
    int GetSendRepeat() const { return m_nSendRepeat; }
    void SetSendRepeat(int n) { m_nSendRepeat = n; }
    int GetErrRetry() const { return m_nErrRetry; }
    void SetErrRetry(int n) { m_nErrRetry = n; }
    DWORD GetErrRetryDelay() const { return m_dwErrRetryDelay; }
    int GetApiId() const { return m_nApiId; }
    DWORD GetSlot() const { return m_dwSlot; }
    DWORD Priority() const { return CommandPriority(m_nApiId, m_dwOptions); }
    bool FSensitive() const { return FOption(CMDOPT_SENSITIVE); }
    bool FDialOrAnswer() const { return FOption(CMDOPT_DIAL | CMDOPT_ANSWER); }
    // Whether the command may still be answered through the response handler (not yet called).
    bool FHandlerPending() const { return m_pfnHandler != nullptr && !m_fHandlerDone; }

private:
    CRilClientHandle* m_pClient = nullptr;
    char* m_szCmd = nullptr;
    char* m_szCmd2 = nullptr;
    HRESULT m_hrCmdID = 0;
    DWORD m_dwOptions = 0;
    DWORD m_dwTimeout = 0;
    DWORD m_dwExecTime = CMD_DEFAULT_EXECTIME;
    CRilNotificationData* m_pnd = nullptr;
    PFN_CMD_PARSE m_pfnParse = nullptr;
    PFN_CMD_HANDLER m_pfnHandler = nullptr;
    int m_nSendRepeat = 0;
    int m_nErrRetry = 0;
    DWORD m_dwErrRetryDelay = 0;
    int m_nApiId = APIID_NONE;
    void* m_pHandlerCtx = nullptr;
    DWORD m_dwSlot = 0;
    bool m_fHandlerDone = false;
};

// ---------------------------------------------------------------------------------------------------------
// Results of a queue Get: S_OK; RIL_E_CANCELLED (0x81000058) when the stop event ended the wait;
// RIL_E_TIMEDOUT (0x81000057) when the time limit ran out.
constexpr HRESULT CMDQ_OK = S_OK;
constexpr HRESULT CMDQ_STOPPED = static_cast<HRESULT>(RIL_E_CANCELLED);
constexpr HRESULT CMDQ_TIMEDOUT = static_cast<HRESULT>(RIL_E_TIMEDOUT);

// The command queue: 40 slots in priority order (equal priorities keep arrival order).
class CCommandQueue {
public:
    static constexpr DWORD kSlots = 40;

    CCommandQueue();
    ~CCommandQueue();   // destroys every command still queued
    CCommandQueue(const CCommandQueue&) = delete;
    CCommandQueue& operator=(const CCommandQueue&) = delete;

    // Binds the queue to the driver's stop event (not owned). FALSE on failure.
    BOOL Init(plat::Handle stopEvent);

    // Stores cmd (TRUE: the queue owns it). FALSE, with the caller still owning cmd, when the queue is not
    // initialised, the stop event is set, or no space became free within waitMs. On the command thread a full
    // queue never waits: the command goes to the overflow list (bounded) instead.
    BOOL Put(CAtCommand* cmd, DWORD waitMs);
    // Takes the first command. CMDQ_OK, CMDQ_STOPPED or CMDQ_TIMEDOUT.
    HRESULT Get(CAtCommand*& cmd, DWORD waitMs);
    // Options and API id of the first command, without removing it. FALSE when empty.
    BOOL PeekFirst(DWORD* options, int* apiId);
    // Removes and returns the first command when one is queued and pred accepts it; otherwise E_FAIL.
    HRESULT TakeIf(bool (*pred)(const CAtCommand* cmd, void* arg), void* arg, CAtCommand*& cmd);
    BOOL IsEmpty();
    DWORD Count();
    // Calls cb for each queued command in order until one returns TRUE; with destroy, then destroys every
    // queued command and empties the queue.
    void Drain(BOOL (*cb)(CAtCommand* cmd, void* arg), void* arg, BOOL destroy);
    // The auto-reset event set whenever a command is stored, for the readiness wait.
    plat::Handle ItemAvailableEvent() const;

    struct Impl;

private:
    Impl* m_p;
};

// A first-in first-out queue of 10 slots (responses, deferred commands). No priorities, no trace.
class CBoundedQueueBase {
public:
    static constexpr DWORD kSlots = 10;

    CBoundedQueueBase();
    virtual ~CBoundedQueueBase();
    CBoundedQueueBase(const CBoundedQueueBase&) = delete;
    CBoundedQueueBase& operator=(const CBoundedQueueBase&) = delete;

    BOOL Init(plat::Handle stopEvent);
    BOOL IsEmpty();

    struct Impl;

protected:
    BOOL PutItem(void* item, DWORD waitMs);
    HRESULT GetItem(void*& item, DWORD waitMs);
    // Empties the queue, handing each item to the subclass' destroyer.
    void DestroyItems();
    virtual void DestroyItem(void* item) = 0;

private:
    Impl* m_p;
};

template <class T>
class CBoundedQueue final : public CBoundedQueueBase {
public:
    ~CBoundedQueue() override { DestroyItems(); }
    // TRUE: the queue owns item. FALSE (not initialised, stopped, no space within waitMs): the caller does.
    BOOL Put(T* item, DWORD waitMs) { return PutItem(item, waitMs); }
    // CMDQ_OK, CMDQ_STOPPED or CMDQ_TIMEDOUT.
    HRESULT Get(T*& item, DWORD waitMs) {
        void* p = nullptr;
        HRESULT hr = GetItem(p, waitMs);
        item = static_cast<T*>(p);
        return hr;
    }
    // Destroys every queued item.
    void Clear() { DestroyItems(); }

private:
    void DestroyItem(void* item) override { delete static_cast<T*>(item); }
};

// ---------------------------------------------------------------------------------------------------------
// The process' queues. Created by CreateCommandQueues (from LaunchThreads) and destroyed by
// DestroyCommandQueues (from ShutdownDriver, after the engine threads ended); null outside that span.
BOOL CreateCommandQueues(plat::Handle stopEvent);
void DestroyCommandQueues();
CCommandQueue* CommandQueue();
CBoundedQueue<CAtResponse>* ResponseQueue();
CBoundedQueue<CAtCommand>* DeferredCommandQueue();

// The queue-insert lock (recursive for its owner). RebootRestoreState holds it across its puts so that they
// are queued contiguously. Never taken on the command thread.
void LockQueueInsert();
void UnlockQueueInsert();

// The auto-reset command-arrival event, set when a client command of hang-up, dial or answer class is
// queued; the dial watcher waits on it.
plat::Handle CommandArrivalEvent();

// Marks the calling thread as the command thread (called once by CommandThread) and asks whether the caller
// is it.
void SetCommandThreadId();
// Forgets the command thread (when it ends).
void ResetCommandThreadId();
bool IsCommandThread();

// ---------------------------------------------------------------------------------------------------------
// Puts a command built by the caller (for example by the start-up sequence) under the queue-insert lock,
// waiting up to waitMs for space (no wait on the command thread). Client commands with option 0x8, 0x10 or
// 0x20 set the command-arrival event. On failure the command is unlinked from its client and destroyed, and
// FALSE is returned.
BOOL QueueCommand(CAtCommand* cmd, DWORD waitMs = CMD_TIMEOUT_INFINITE);

// Client variants. On success: TRUE, the command id in cmdId, and the command linked in the client's pending
// list. On failure: FALSE, the notification data destroyed, nothing linked; the request answers E_FAIL.
//   timeoutOverride 0 uses APIINFO of apiId; sendRepeat is the number of further writes after an answered
//   time-out probe (0 for client commands).
BOOL QueueCmd(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
              PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeoutOverride = 0,
              int sendRepeat = 0);
BOOL QueueCmd(CRilClientHandle* client, const char* cmd, DWORD options, int apiId, PFN_CMD_PARSE parse,
              CRilNotificationData* nd, HRESULT& cmdId);
// The given time-out is used as is (0 included).
BOOL QueueCmdWithTimeout(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
                         PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeout);
// Records a PDP-context slot index (option 0x2000000 commands).
BOOL QueueCmdWithSlot(CRilClientHandle* client, const char* cmd, const char* cmd2, DWORD options, int apiId,
                      PFN_CMD_PARSE parse, CRilNotificationData* nd, HRESULT& cmdId, DWORD timeoutOverride,
                      DWORD slot);

// Internal variants: no client, option 0x1 added, execution time 25, APIINFO not consulted, the time-out
// used as given. The notification data passes to the command (destroyed on failure). TRUE or FALSE.
BOOL QueueInternalCmd(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse = nullptr,
                      CRilNotificationData* nd = nullptr, int sendRepeat = 0, int errRetry = 0,
                      DWORD errRetryDelay = 0);
BOOL QueueInternalCmdWithSlot(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse,
                              CRilNotificationData* nd, int sendRepeat, int errRetry, DWORD errRetryDelay,
                              DWORD slot);
// On failure the handler is called once with rsp == nullptr before FALSE is returned.
BOOL QueueInternalCmdWithHandler(int apiId, const char* cmd, DWORD options, DWORD timeout,
                                 PFN_CMD_HANDLER handler, void* handlerCtx, CRilNotificationData* nd = nullptr,
                                 int sendRepeat = 0, int errRetry = 0, DWORD errRetryDelay = 0);
// Same as QueueInternalCmd, waiting at most waitMs for queue space.
BOOL QueueInternalCmdWait(int apiId, const char* cmd, DWORD options, DWORD timeout, PFN_CMD_PARSE parse,
                          CRilNotificationData* nd, DWORD waitMs);

// Error retry of a command that ended with result kind 3 (called by the command thread). When the command's
// error retry count is 0 nothing happens; otherwise the count is decremented, a copy (which takes the
// notification data; a client copy gets a new id) is put into the command queue after the retry delay by a
// short-lived thread. The failed command itself is never affected.
void RequeueCmdAfterDelay(CAtCommand* cmd);
// Number of delayed re-queue threads still running (tests, shutdown).
DWORD PendingRequeueCount();

// ---------------------------------------------------------------------------------------------------------
// A command whose caller waits for its answer (the base of the SIM file access commands). One Execute at a
// time per object; a second concurrent Execute answers E_FAIL at once. Execute blocks until the command was
// answered or abandoned, or the driver stops; never call it on the command thread.
class CSyncAtCommand {
public:
    CSyncAtCommand();
    virtual ~CSyncAtCommand();
    CSyncAtCommand(const CSyncAtCommand&) = delete;
    CSyncAtCommand& operator=(const CSyncAtCommand&) = delete;

    // Queues text (options 0x80000000, time-out of APIINFO of the API id, 20000 ms for -1) and returns the
    // result of Parse. E_INVALIDARG for a null text, E_FAIL while busy or when queuing failed, 0x81000058 when
    // the command was abandoned without an answer or the driver stopped.
    HRESULT Execute(const char* cmd);

    int GetApiId() const { return m_nApiId; }
    void SetApiId(int apiId) { m_nApiId = apiId; }

    // Returns its argument unchanged.
    virtual const void* Self(const void* p) const { return p; }
    // Turns the response text into the object's own result (subclasses). rsp is null when the command was
    // abandoned without an answer; the implementation then returns a failure. size is an out size of any data
    // the subclass keeps; nothing is returned to the engine.
    virtual HRESULT Parse(const char* rsp, DWORD& size) = 0;

    struct Shared;

private:
    Shared* m_pShared;   // lock, completion event, result, busy flag; shared with a queued command
    int m_nApiId = APIID_NONE;
};
