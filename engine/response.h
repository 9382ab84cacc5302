// Responses: the read side of the modem channel.
//
// Three layers, kept apart:
//   1. The framer (CResponseFramer) cuts the received byte stream into responses. A response ends where one of
//      the recognisers accepts the text: the unsolicited dispatcher (ParseNotification, engine/notify.h), the
//      final result OK (numeric "0\r", verbose "\r\nOK\r\n", the prompt "> \r") or the final result ERROR
//      ("4\r", "\r\nERROR\r\n"). Text that no recogniser accepts yet stays pending until more bytes arrive.
//      The cut does not depend on how the stream was split into reads.
//   2. The classifier sets the result kind, the flags and the data of each response: final results, numeric
//      result codes, +CME / +CMS / +EXT ERROR codes mapped through their tables (ParseExtError), the last-error
//      word.
//   3. HandleRxData applies the outcome rules to each cut response (broadcast a notification, queue a command
//      answer, drop noise); ResponseThread only waits for port events, reads and feeds HandleRxData.
//
// Thread contract
//   - ResponseThread is the only reader of the modem port and the only caller of HandleRxData; the framer's
//     pending text (the receive accumulator) is touched only on that thread. Other threads may ask whether
//     bytes are pending (RxPendingBytes) and request a discard (DiscardRxPending); the discard is carried out
//     by the response thread before it cuts the next bytes.
//   - The response thread is the only producer of the response queue (engine/atcmd.h), the command thread its
//     only consumer. Queuing never blocks: a response that finds the queue full is logged and dropped (the
//     command thread drains stale answers before each write, so a full queue holds nothing it still waits for).
//   - The response thread reads the driver's current command only under the driver's current-command lock and
//     copies what it needs (CurrentCmdInfo); it never keeps the pointer past that lock except to compare it.
//   - Driver flags 0x10 and 0x80 are changed with atomic bit operations only.
//   - A CAtResponse belongs to one owner at a time: the framer, then HandleRxData, then the response queue,
//     then the command thread, which hands it to HandleRsp (engine/handlersp.h). It is not thread-safe.
//   - The result of a classification never depends on a client; no client lock is held while classifying.
#pragma once

#include "ril/ril.h"
#include "ril/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class CRilDriver;   // driver/rilhand.h
class CAtCommand;   // engine/atcmd.h

// ---------------------------------------------------------------------------------------------------------------
// Result kinds of a final result (the completion's code); a notification carries its notification code in
// the same field, and 0 means nothing was recognised.
constexpr DWORD RSPKIND_NONE = 0;
constexpr DWORD RSPKIND_OK = RIL_RESULT_OK;                // 1
constexpr DWORD RSPKIND_NOCARRIER = RIL_RESULT_NOCARRIER;  // 2
constexpr DWORD RSPKIND_ERROR = RIL_RESULT_ERROR;          // 3, data = the 4-byte error code
constexpr DWORD RSPKIND_NODIALTONE = RIL_RESULT_NODIALTONE;// 4
constexpr DWORD RSPKIND_BUSY = RIL_RESULT_BUSY;            // 5
constexpr DWORD RSPKIND_NOANSWER = RIL_RESULT_NOANSWER;    // 6
constexpr DWORD RSPKIND_ABORTED = RIL_RESULT_ABORTED;      // 7
constexpr DWORD RSPKIND_CONNECT = 0x00010002u;             // numeric CONNECT (a notification code)
constexpr DWORD RSPKIND_RING = 0x00010001u;
// The answer that a "+PCD: cid,0" report makes for a waiting PDP command (turned into OK by the
// command-answer rules).
constexpr DWORD RSPKIND_PDPDEACTIVATED = 0x80000038u;

// Response flags.
constexpr DWORD RSPFLAG_UNSOLICITED = 0x1;   // a notification, not a command's answer
constexpr DWORD RSPFLAG_DROP = 0x2;          // log and discard
constexpr DWORD RSPFLAG_LEFTOVER = 0x4;      // suspected leftover of a timed-out command (bogus-response filter)
// Set by the framer on a complete line that no recogniser accepted while no command was outstanding: it is
// logged (event 0x4011) and discarded.
constexpr DWORD RSPFLAG_NOISE = 0x100;

// Recognised numeric result codes and texts.
constexpr char RSP_NUMERIC_OK[] = "0\r";
constexpr char RSP_NUMERIC_ERROR[] = "4\r";
constexpr char RSP_VERBOSE_OK[] = "\r\nOK\r\n";
constexpr char RSP_VERBOSE_ERROR[] = "\r\nERROR\r\n";
constexpr char RSP_PROMPT[] = "> \r";

// The framer gives up on a pending response that grows beyond this many bytes without being recognised: the
// text is dropped (event 0x4012) and cutting starts afresh with the next bytes.
constexpr DWORD RSP_MAX_PENDING = 16384;
// Bytes read from the port at a time.
constexpr DWORD RSP_READ_CHUNK = 1024;

// ---------------------------------------------------------------------------------------------------------------
// One response: its text, where parsing continues, and what the classification made of it.
class CAtResponse {
public:
    static constexpr DWORD kGrowStep = 1024;

    CAtResponse() = default;
    ~CAtResponse();   // frees the text and the data block
    CAtResponse(const CAtResponse&) = delete;
    CAtResponse& operator=(const CAtResponse&) = delete;

    // A response with no text and the given kind (for example OK for a command with no text, or an error
    // made by the command thread). Null on out of memory. MakeError sets kind 3 with the 4-byte code.
    static CAtResponse* MakeResult(DWORD kind);
    static CAtResponse* MakeError(HRESULT code);

    // Text. The buffer grows in 1024-byte steps and is always NUL-terminated; Text() is never null.
    const char* Text() const { return m_pText ? m_pText : ""; }
    char* MutableText() { return m_pText; }
    DWORD Length() const { return m_cbUsed; }
    DWORD Allocated() const { return m_cbAlloc; }
    // Appends count bytes. FALSE (text unchanged) on out of memory.
    BOOL AppendText(const char* bytes, DWORD count);
    // Replaces the whole text. FALSE (text unchanged) on out of memory.
    BOOL SetText(const char* bytes, DWORD count);
    // Cuts the text to len bytes (no effect when len >= Length()).
    void Truncate(DWORD len);

    // Offset where parsing starts (continuation of a partial response).
    DWORD ParsePos() const { return m_dwParsePos; }
    void SetParsePos(DWORD pos) { m_dwParsePos = pos; }

    // Result kind: a final result kind, a notification code, or 0.
    DWORD Kind() const { return m_dwKind; }
    void SetKind(DWORD kind) { m_dwKind = kind; }
    bool FOk() const { return m_dwKind == RSPKIND_OK; }
    bool FError() const { return m_dwKind == RSPKIND_ERROR; }

    DWORD Flags() const { return m_dwFlags; }
    bool FFlag(DWORD bits) const { return (m_dwFlags & bits) != 0; }
    void SetFlags(DWORD bits) { m_dwFlags |= bits; }
    void ClearFlags(DWORD bits) { m_dwFlags &= ~bits; }
    bool FUnsolicited() const { return FFlag(RSPFLAG_UNSOLICITED); }

    // Set by a notification parser that acted on the notification itself: it is not broadcast.
    bool FHandled() const { return m_fHandled; }
    void SetHandled(bool handled) { m_fHandled = handled; }

    // Data block (allocated with plat::LocalAlloc; owned by the response).
    const void* Data() const { return m_pData; }
    DWORD DataSize() const { return m_cbData; }
    // Replaces the data with a copy of len bytes (no block for len 0). FALSE (data freed) on out of memory.
    BOOL SetDataCopy(const void* data, DWORD len);
    // Replaces the data with a block allocated by plat::LocalAlloc; the response owns it afterwards.
    void SetDataBlock(void* block, DWORD len);
    // Hands the block to the caller (who frees it with plat::LocalFree); the response keeps no data.
    void* TakeData(DWORD& len);
    void FreeData();

    // Kind 3, data = the 4-byte code, the unsolicited flag cleared. FALSE when the block could not be
    // allocated (the kind is still 3, without data).
    BOOL SetError(HRESULT code);
    // Kind 1, no data, the unsolicited flag cleared.
    void SetOK();
    // The 4-byte error code when the kind is 3 and the data is exactly 4 bytes; 0 otherwise.
    HRESULT ErrorCode() const;

private:
    char* m_pText = nullptr;
    DWORD m_cbUsed = 0;
    DWORD m_cbAlloc = 0;
    bool m_fHandled = false;
    DWORD m_dwKind = RSPKIND_NONE;
    void* m_pData = nullptr;
    DWORD m_cbData = 0;
    DWORD m_dwFlags = 0;
    DWORD m_dwParsePos = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// What the response thread knows of the outstanding command, copied under the current-command lock.
struct CurrentCmdInfo {
    bool fPresent = false;        // a current command is set
    const CAtCommand* pCmd = nullptr;   // identity only; never dereferenced outside the lock
    DWORD dwOptions = 0;
    int nApiId = -1;
    DWORD dwSlot = 0;
    bool fHasCmd2 = false;        // a two-phase command with a second text
    char szText[64] = {};         // the start of the command text (terminated, possibly cut)
};
// Copies the driver's current command (fPresent false when none or driver is null).
CurrentCmdInfo SnapshotCurrentCommand(CRilDriver* driver);

// ---------------------------------------------------------------------------------------------------------------
// Layer 1: the framer.

// Whether the outstanding command is the ADC read "AT%A0\r", whose ERROR answer counts as OK.
constexpr char RSP_ADC_COMMAND[] = "AT%A0\r";

// What a cut needs to know of the world; everything is optional (a default-constructed context is a modem
// with no command outstanding, as in the fuzz target).
struct CutContext {
    CRilDriver* driver = nullptr;   // driver flags 0x10 / 0x80 and the current command; null: none
    // More bytes of the stream may still be on their way (bytes read from the port): a cut that would end the
    // pending text with a line of bare digits behind earlier lines is held back, because an information line
    // that is only a number ("0", "4", ...) looks the same until its LF arrives. Settle() decides once the
    // port has stayed quiet.
    bool fHoldBareNumberEnd = false;
};

class CResponseFramer {
public:
    // Called for each cut response, in stream order; the sink owns it afterwards.
    using PFN_SINK = void (*)(CAtResponse* rsp, void* arg);

    CResponseFramer() = default;
    ~CResponseFramer();
    CResponseFramer(const CResponseFramer&) = delete;
    CResponseFramer& operator=(const CResponseFramer&) = delete;

    // Appends count bytes to the pending text (NUL bytes are line noise and left out) and cuts every complete
    // response out of it, handing each to sink before the next is cut (so that the sink's effects, for example a queued answer clearing driver
    // flag 0x10, are seen by the next cut). FALSE only after an out-of-memory failure (the bytes of this call
    // that were not cut yet are lost; SignalCriticalError 0xA006 has been raised).
    BOOL Feed(const char* bytes, DWORD count, const CutContext& ctx, PFN_SINK sink, void* arg);

    // No more bytes came: cuts what Feed held back (see CutContext::fHoldBareNumberEnd) as a complete stream.
    // FALSE only after an out-of-memory failure.
    BOOL Settle(const CutContext& ctx, PFN_SINK sink, void* arg);
    // Feed held back a cut that only Settle or more bytes decide.
    bool Holding() const { return m_fHolding; }

    // Bytes waiting for more input (any thread).
    DWORD PendingBytes() const { return m_cbPending.load(std::memory_order_relaxed); }
    // Asks for the pending text to be dropped (any thread); done at the start of the next Feed.
    void RequestDiscard() { m_fDiscard.store(true); }
    // Drops the pending text now (response thread, or while it does not run).
    void Reset();

private:
    BOOL CutOne(const CutContext& ctx, CAtResponse*& out, bool& needMore);
    BOOL CutAll(const CutContext& ctx, PFN_SINK sink, void* arg);

    CAtResponse* m_pPending = nullptr;   // partial response, continued by the next bytes
    bool m_fSkipLf = false;              // the last cut ended on CR: a LF at the start of the next bytes is its tail
    bool m_fHolding = false;             // a complete-looking cut waits for more bytes or Settle
    std::atomic<DWORD> m_cbPending{0};
    std::atomic<bool> m_fDiscard{false};
};

// The process' receive accumulator (the framer used by HandleRxData).
CResponseFramer& RxFramer();
// Bytes of a partial response held in the receive accumulator (any thread).
DWORD RxPendingBytes();
// Asks the response thread to discard the receive accumulator (any thread).
void DiscardRxPending();

// ---------------------------------------------------------------------------------------------------------------
// Layer 2: the classifier.

// Final-result recognition. code is RSP_NUMERIC_OK or RSP_NUMERIC_ERROR. On success sets the kind (OK: 1;
// ERROR: 3 with E_FAIL), clears the unsolicited flag and gives the consumed length (from the start of the
// text). adcRead: the outstanding command is the ADC read, and an ERROR in its answer counts as OK.
BOOL RecogniseFinalResult(CAtResponse* rsp, const char* code, bool adcRead, DWORD& consumed);
// Both recognisers; the final result that ends first wins (a response ends at its first final result, however
// much text the same read brought behind it).
BOOL RecogniseFirstFinalResult(CAtResponse* rsp, bool adcRead, DWORD& consumed);

// Numeric result codes other than 0 and 4 (a number without leading zeros at cur, at most two digits,
// followed by CR). On success sets kind, flags and data as the code table says and moves rest behind the
// number (the caller checks the CR). "7" (BUSY) also broadcasts 0x8000000C with no data.
BOOL ParseNumericResultCode(CAtResponse* rsp, const char* cur, const char*& rest);
// The record carried by numeric CONNECT codes: {16, params, call type 2, rate}.
struct RspConnectRecord {
    DWORD cbSize;
    DWORD dwParams;
    DWORD dwCallType;
    DWORD dwBaudRate;
};
static_assert(sizeof(RspConnectRecord) == 16);
// The record carried by numeric RING: {32, params 0x1, call type 0, zeros}.
struct RspRingRecord {
    DWORD cbSize;
    DWORD dwParams;
    DWORD dwCallType;
    DWORD dwReserved[5];
};
static_assert(sizeof(RspRingRecord) == 32);
// Fills rsp as numeric CONNECT at the given rate (0 for none).
void SetConnectResult(CAtResponse* rsp, DWORD rate);

// Error-code tables (sorted by code).
struct ExtErrorEntry {
    DWORD dwCode;
    DWORD dwRilError;
};
enum class ExtErrorClass : DWORD { Ext = 1, Cme = 2, Cms = 3 };
// The tables in use; count receives their length.
const ExtErrorEntry* CmeErrorTable(size_t& count);
const ExtErrorEntry* CmePacketErrorTable(size_t& count);
const ExtErrorEntry* CmsErrorTable(size_t& count);
const ExtErrorEntry* ExtErrorTable(size_t& count);

// Maps the code of a "+CME ERROR: ", "+CMS ERROR: " or "+EXT ERROR: " line. cur is behind the prefix. A CR
// must follow somewhere behind cur. The code is parsed signed for +EXT, else unsigned without leading zeros;
// +CME 154 becomes 15 (the 154 mark is set). An unparsable code (also one of more than nine digits) marks the
// response dropped, moves rest through the next CR (a LF behind it is skipped by the framer) and counts as
// recognised with unparsed set. Otherwise
// the code is looked up (+CME: the main table, then the packet-service table; not found: E_FAIL) and the
// switch-dependent rewrites apply; the response becomes kind 3 with the 4-byte result (flag 0x1 cleared;
// flags 0x1 and 0x2 for the popup errors). code receives the code as written (for the last-error word).
BOOL ParseExtError(CAtResponse* rsp, const char* cur, ExtErrorClass cls, int32_t& code, bool& unparsed,
                   const char*& rest);
// The last-error word for a class and code: (class << 16) | (code & 0xFFFF).
DWORD MakeLastError(ExtErrorClass cls, int32_t code);
// The dispatcher stores the word into g_dwLastError (engine/cmdthread.h).

// Apply the command's parse function to its response (called by HandleRsp for an OK response, or for any
// response when the command has option 0x80000000): frees the response's data, runs the parse function or
// response handler, posts the trace event and, on a negative result, makes the response an error with it.
// Returns the parse result (S_OK when the command has neither function).
HRESULT ApplyParseFunction(CAtResponse* rsp, CAtCommand* cmd);

// Builds a response from text exactly as if the modem had sent it (used by the command thread for answers
// made locally). Classified on the calling thread: no receive accumulator, no driver flag, no broadcast. The
// whole text stays the response's text; the kind is that of the first recogniser that accepts it (a final
// result behind information lines included); the unsolicited flag is cleared. Null on out of memory.
CAtResponse* MakeInjectedResponse(const char* text);

// ---------------------------------------------------------------------------------------------------------------
// Layer 3: outcome rules and the thread.

// Feeds received bytes: cuts them (RxFramer) and applies the outcome rules to each response. FALSE only after
// an out-of-memory failure. Response thread only.
BOOL HandleRxData(CRilDriver* driver, const char* bytes, DWORD count);
// The same for bytes read from the port, where the stream may go on: a response ending the bytes with a bare
// number line behind information lines is held (RxHolding) until more bytes arrive or SettleRxData is called
// because the port had nothing more to read.
BOOL HandleRxDataFromPort(CRilDriver* driver, const char* bytes, DWORD count);
bool RxHolding();
BOOL SettleRxData(CRilDriver* driver);

// The response thread body (param is the CRilDriver*). Counts in at the start barrier, raises itself to
// priority 179, then waits for port events and feeds what it reads until the stop event is set. Returns 0.
DWORD ResponseThread(void* param);

// Marks of the response side read by other Parts.
// Set when +CME ERROR 154 was mapped to 15; cleared by the command thread's post-processing of API id 65.
extern std::atomic<bool> g_fCme154Seen;
// The SIM-block workaround: a sensitive command with API id 68 was answered OK.
extern std::atomic<bool> g_fSimBlockWorkaround;
// Tick before the response thread's latest port wait (diagnostic time stamp).
extern std::atomic<DWORD> g_dwResponseThreadTick;
// The unconditional-forwarding follow-up query is outstanding (traced as g_dwQueryCFUCommand); cleared by its
// parse function and by the error rule.
extern std::atomic<bool> g_fQueryCfuCommand;
