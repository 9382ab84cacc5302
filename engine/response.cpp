// Response objects, the framer that cuts them from the byte stream, and final-result / error classification.

#include "engine/response.h"

#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/cmdthread.h"
#include "engine/hooks.h"
#include "engine/notify.h"
#include "engine/rsp_util.h"
#include "driver/rilhand.h"
#include "driver/rildebug.h"
#include "lifecycle/initstrings.h"
#include "platform/plat.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Collects the modem's incoming text, cuts it into single responses and works out what each one
// means. Feed appends a read to the pending CAtResponse, and CutAll calls CutOne until no whole
// response is left, handing each to the sink. CutOne tries the notification parser, then noise,
// then the final results. The numeric and extended-error parsers fill the same kind of object with
// a kind, flags and a data block. Pending text carries over between reads, and a requested discard
// is carried out by the next Feed or Settle.
std::atomic<bool> g_fCme154Seen{false};
std::atomic<bool> g_fQueryCfuCommand{false};

namespace {

// Rounds up to a whole multiple of kGrowStep, so that many small appends share one allocation. If
// the step were 256, 257 would give 512 and 256 would stay 256.
DWORD RoundUpToStep(DWORD n)
{
    return ((n + CAtResponse::kGrowStep - 1) / CAtResponse::kGrowStep) * CAtResponse::kGrowStep;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// CAtResponse

CAtResponse::~CAtResponse()
{
    // The text comes from malloc and realloc, the data block from plat::LocalAlloc, so each has to
    // go back to its own allocator.
    std::free(m_pText);
    FreeData();
}

CAtResponse* CAtResponse::MakeResult(DWORD kind)
{
    CAtResponse* rsp = new (std::nothrow) CAtResponse;
    if (rsp != nullptr) {
        rsp->m_dwKind = kind;
    }
    return rsp;
}

// Returns null when the object cannot be allocated. If only its data block cannot, the object
// still comes back with kind RSPKIND_ERROR, and ErrorCode() then gives 0.
CAtResponse* CAtResponse::MakeError(HRESULT code)
{
    CAtResponse* rsp = new (std::nothrow) CAtResponse;
    if (rsp != nullptr) {
        rsp->SetError(code);
    }
    return rsp;
}

// Keeps the text NUL-terminated after each append, because the recognisers search it with strstr
// and strncmp. On failure the earlier text is intact, since realloc leaves the old block alone
// when it returns null. A count of 0 succeeds even with a null pointer, which MakeInjectedResponse
// relies on for a null text.
BOOL CAtResponse::AppendText(const char* bytes, DWORD count)
{
    if (count == 0) {
        return TRUE;
    }
    // Comparing by subtraction avoids a wrap in m_cbUsed + count, and the spare kGrowStep leaves
    // room for the NUL and for the rounding up.
    if (bytes == nullptr || count > 0x7FFFFFFFu - m_cbUsed - kGrowStep) {
        return FALSE;
    }
    DWORD need = m_cbUsed + count + 1;
    if (need > m_cbAlloc) {
        DWORD alloc = RoundUpToStep(need);
        char* p = static_cast<char*>(std::realloc(m_pText, alloc));
        if (p == nullptr) {
            return FALSE;
        }
        m_pText = p;
        m_cbAlloc = alloc;
    }
    std::memcpy(m_pText + m_cbUsed, bytes, count);
    m_cbUsed += count;
    m_pText[m_cbUsed] = '\0';
    return TRUE;
}

BOOL CAtResponse::SetText(const char* bytes, DWORD count)
{
    if (count > 0 && bytes == nullptr) {
        return FALSE;
    }
    DWORD need = count + 1;
    if (need > m_cbAlloc) {
        DWORD alloc = RoundUpToStep(need);
        char* p = static_cast<char*>(std::malloc(alloc));
        if (p == nullptr) {
            return FALSE;
        }
        std::free(m_pText);
        m_pText = p;
        m_cbAlloc = alloc;
    }
    if (count > 0) {
        // The source may lie inside this object's own text, hence memmove. Such a range and its
        // NUL already fit the buffer, so the branch that frees the old block is not taken for it.
        std::memmove(m_pText, bytes, count);
    }
    m_pText[count] = '\0';
    m_cbUsed = count;
    return TRUE;
}

void CAtResponse::Truncate(DWORD len)
{
    if (len < m_cbUsed) {
        m_cbUsed = len;
        m_pText[len] = '\0';
    }
}

// Replaces the data block with a copy. The old block is freed first, so data must not point into
// it. With no data the response ends up without a block and the call still succeeds; FALSE means
// that the allocation failed, and the old block is gone then too.
BOOL CAtResponse::SetDataCopy(const void* data, DWORD len)
{
    FreeData();
    if (len == 0 || data == nullptr) {
        return TRUE;
    }
    void* block = plat::LocalAlloc(len);
    if (block == nullptr) {
        return FALSE;
    }
    std::memcpy(block, data, len);
    m_pData = block;
    m_cbData = len;
    return TRUE;
}

void CAtResponse::SetDataBlock(void* block, DWORD len)
{
    // Handing back the block already held only changes its length; going on to FreeData() would
    // free the very block that is being stored.
    if (block == m_pData) {
        m_cbData = block ? len : 0;
        return;
    }
    FreeData();
    m_pData = block;
    m_cbData = block ? len : 0;
}

// Ownership moves to the caller, who has to release the block with plat::LocalFree. The response
// forgets it, so the destructor does not free it a second time.
void* CAtResponse::TakeData(DWORD& len)
{
    void* p = m_pData;
    len = m_cbData;
    m_pData = nullptr;
    m_cbData = 0;
    return p;
}

void CAtResponse::FreeData()
{
    if (m_pData != nullptr) {
        plat::LocalFree(m_pData);
    }
    m_pData = nullptr;
    m_cbData = 0;
}

// The code is stored as a 4-byte data block, replacing any earlier data. This also clears
// RSPFLAG_UNSOLICITED, so a caller that wants an unsolicited error must set the flag afterwards,
// as ParseExtError does.
BOOL CAtResponse::SetError(HRESULT code)
{
    m_dwKind = RSPKIND_ERROR;
    ClearFlags(RSPFLAG_UNSOLICITED);
    DWORD v = static_cast<DWORD>(code);
    return SetDataCopy(&v, sizeof(v));
}

void CAtResponse::SetOK()
{
    m_dwKind = RSPKIND_OK;
    ClearFlags(RSPFLAG_UNSOLICITED);
    FreeData();
}

// Gives 0 for anything but an error response with a block of exactly one DWORD, so 0 also covers
// an error whose block could not be allocated.
HRESULT CAtResponse::ErrorCode() const
{
    if (m_dwKind != RSPKIND_ERROR || m_cbData != sizeof(DWORD) || m_pData == nullptr) {
        return 0;
    }
    DWORD v;
    std::memcpy(&v, m_pData, sizeof(v));
    return static_cast<HRESULT>(v);
}

// ---------------------------------------------------------------------------------------------------------------
// Current command snapshot

CurrentCmdInfo SnapshotCurrentCommand(CRilDriver* driver)
{
    CurrentCmdInfo info;
    if (driver == nullptr) {
        return info;
    }
    // The lock is held over the whole copy, so the fields all describe the same command even if
    // another thread replaces the current one right after.
    CRilAutoLock lock(driver->m_csCurrentCmd);
    CAtCommand* cmd = driver->CurrentCommand();
    if (cmd == nullptr) {
        return info;
    }
    info.fPresent = true;
    info.pCmd = cmd;
    info.dwOptions = cmd->GetOptions();
    info.nApiId = cmd->GetApiId();
    info.dwSlot = cmd->GetSlot();
    info.fHasCmd2 = cmd->GetCmd2() != nullptr;
    const char* text = cmd->GetCmd();
    if (text != nullptr) {
        size_t n = std::strlen(text);
        // Longer command text is cut to fit szText with its NUL; a comparison against szText
        // therefore sees only the first part of such a command.
        if (n >= sizeof(info.szText)) {
            n = sizeof(info.szText) - 1;
        }
        std::memcpy(info.szText, text, n);
        info.szText[n] = '\0';
    }
    return info;
}

// ---------------------------------------------------------------------------------------------------------------
// Classification: final results

namespace {

// The ADC read answers its value followed by the numeric ERROR; that answer counts as OK.
void ApplyAdcRule(char* text)
{
    // The change is made in the pending text itself: LF 4 CR becomes LF 0 CR. The length stays the
    // same, so offsets into the text remain valid, and the searches that follow see an OK in place
    // of the ERROR.
    if (std::strstr(text, "ADC") != nullptr) {
        char* p = std::strstr(text, "\n4\r");
        if (p != nullptr) {
            p[1] = '0';
        }
    }
}

// Where the numeric final result code ends; 0 when there is none. At the start it counts unless a LF follows;
// further on it must also follow a CR or LF.
DWORD FindNumericEnd(const char* text, DWORD parsePos, const char* code)
{
    const size_t codeLen = std::strlen(code);
    const char* start = text + parsePos;
    if (std::strncmp(start, code, codeLen) == 0 && start[codeLen] != '\n') {
        return parsePos + static_cast<DWORD>(codeLen);
    }
    const char* from = start;
    for (;;) {
        const char* q = std::strstr(from, code);
        if (q == nullptr) {
            return 0;
        }
        // A LF behind the code makes it an ordinary line that happens to be a number, so the
        // search goes on behind that LF.
        if (q[codeLen] == '\n') {
            from = q + codeLen + 1;
            continue;
        }
        // The character before the code must end a line. Otherwise the match is the tail of
        // something longer, such as the last digit of a bigger number, and the search moves on by
        // one character.
        if (q > text && (q[-1] == '\r' || q[-1] == '\n')) {
            return static_cast<DWORD>(q - text) + static_cast<DWORD>(codeLen);
        }
        from = q + 1;
    }
}

// Picks the smaller of two end offsets, where 0 means not found and must not win: (0, 9) gives 9
// and (12, 9) gives 9.
DWORD Earliest(DWORD a, DWORD b)
{
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

// Where the final result (numeric, verbose, or for OK the prompt at the start) ends first; 0 when there is
// none.
DWORD FindFinalEnd(const char* text, DWORD parsePos, bool isOk)
{
    DWORD end = FindNumericEnd(text, parsePos, isOk ? RSP_NUMERIC_OK : RSP_NUMERIC_ERROR);
    const char* verbose = isOk ? RSP_VERBOSE_OK : RSP_VERBOSE_ERROR;
    const char* v = std::strstr(text, verbose);
    if (v != nullptr) {
        end = Earliest(end, static_cast<DWORD>(v - text) + static_cast<DWORD>(std::strlen(verbose)));
    }
    // The prompt counts only as the very first characters of the text, because the same characters
    // further on may be part of an information line.
    if (isOk && std::strncmp(text, RSP_PROMPT, std::strlen(RSP_PROMPT)) == 0) {
        end = Earliest(end, static_cast<DWORD>(std::strlen(RSP_PROMPT)));
    }
    return end;
}

void SetFinal(CAtResponse* rsp, bool isOk)
{
    if (isOk) {
        rsp->SetOK();
    } else {
        rsp->SetError(E_FAIL);
    }
}

}  // namespace

// Looks for one result, OK when code equals RSP_NUMERIC_OK and ERROR for any other code. The text
// is not cut here: consumed tells the caller where the result ends, and it is set only when TRUE
// is returned.
BOOL RecogniseFinalResult(CAtResponse* rsp, const char* code, bool adcRead, DWORD& consumed)
{
    char* text = rsp->MutableText();
    if (text == nullptr || rsp->Length() == 0) {
        return FALSE;
    }
    if (adcRead) {
        ApplyAdcRule(text);
    }
    const bool isOk = std::strcmp(code, RSP_NUMERIC_OK) == 0;
    DWORD end = FindFinalEnd(text, rsp->ParsePos(), isOk);
    if (end == 0) {
        return FALSE;
    }
    SetFinal(rsp, isOk);
    consumed = end;
    return TRUE;
}

BOOL RecogniseFirstFinalResult(CAtResponse* rsp, bool adcRead, DWORD& consumed)
{
    char* text = rsp->MutableText();
    if (text == nullptr || rsp->Length() == 0) {
        return FALSE;
    }
    if (adcRead) {
        ApplyAdcRule(text);
    }
    DWORD ok = FindFinalEnd(text, rsp->ParsePos(), true);
    DWORD err = FindFinalEnd(text, rsp->ParsePos(), false);
    if (ok == 0 && err == 0) {
        return FALSE;
    }
    // The result that ends first wins, so with OK ending at 6 and ERROR at 15 the cut is made at 6
    // and the ERROR stays for the next round.
    const bool isOk = ok != 0 && (err == 0 || ok <= err);
    SetFinal(rsp, isOk);
    consumed = isOk ? ok : err;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Classification: numeric result codes

void SetConnectResult(CAtResponse* rsp, DWORD rate)
{
    // A rate of 0 means that the code gave none; the second field then lacks bit 0x2.
    RspConnectRecord rec{sizeof(RspConnectRecord), rate ? 0x3u : 0x1u, 2, rate};
    rsp->SetKind(RSPKIND_CONNECT);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetDataCopy(&rec, sizeof(rec));
}

// Reads a one- or two-digit code: "12" gives a connect at 1200, while "07" and "310" are refused.
// On FALSE the response and rest are left untouched, so the caller can try something else.
BOOL ParseNumericResultCode(CAtResponse* rsp, const char* cur, const char*& rest)
{
    // At most two digits, no leading zero: longer all-digit lines (an IMSI, an IMEI) are information text.
    if (cur[0] < '0' || cur[0] > '9') {
        return FALSE;
    }
    DWORD code = static_cast<DWORD>(cur[0] - '0');
    const char* p = cur + 1;
    if (*p >= '0' && *p <= '9') {
        if (cur[0] == '0') {
            return FALSE;
        }
        code = code * 10 + static_cast<DWORD>(*p - '0');
        ++p;
        if (*p >= '0' && *p <= '9') {
            return FALSE;
        }
    }
    switch (code) {
    // Refused here; 0 and 4 are the numeric OK and ERROR, which the final-result search picks up.
    case 0:
    case 4:
    case 9:
        return FALSE;
    case 2: {
        RspRingRecord rec{};
        rec.cbSize = sizeof(rec);
        rec.dwParams = 0x1;
        rsp->SetKind(RSPKIND_RING);
        rsp->SetFlags(RSPFLAG_UNSOLICITED);
        rsp->SetDataCopy(&rec, sizeof(rec));
        break;
    }
    case 3:
        rsp->SetKind(RSPKIND_NOCARRIER);
        rsp->ClearFlags(RSPFLAG_UNSOLICITED);
        rsp->FreeData();
        break;
    case 6:
        rsp->SetKind(RSPKIND_NODIALTONE);
        rsp->ClearFlags(RSPFLAG_UNSOLICITED);
        rsp->FreeData();
        break;
    case 7:
        rsp->SetKind(RSPKIND_BUSY);
        rsp->SetFlags(RSPFLAG_UNSOLICITED);
        rsp->FreeData();
        // Busy is the one code here that is also broadcast, and this happens as soon as the code
        // is parsed, before the response reaches any sink.
        rsp::BroadcastCode(rsp::Driver(nullptr), 0x8000000Cu);
        break;
    case 8:
        rsp->SetKind(RSPKIND_NOANSWER);
        rsp->ClearFlags(RSPFLAG_UNSOLICITED);
        rsp->FreeData();
        break;
    case 10:
        SetConnectResult(rsp, 300);
        break;
    case 11:
    case 12:
        SetConnectResult(rsp, 1200);
        break;
    case 13:
        SetConnectResult(rsp, 2400);
        break;
    case 14:
        SetConnectResult(rsp, 4800);
        break;
    case 15:
        SetConnectResult(rsp, 9600);
        break;
    default:   // 1, 5, 16 to 99
        SetConnectResult(rsp, 0);
        break;
    }
    // Points just behind the digits; the line end is still unread.
    rest = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Classification: +CME / +CMS / +EXT ERROR

namespace {

// Bisect needs this table and the ones below in ascending order of dwCode without duplicates. A
// row added out of order could make itself or its neighbours impossible to find.
constexpr ExtErrorEntry kCmeTable[] = {
    {0, 0x81000501},   {1, 0x81000502},   {2, 0x81000503},   {3, 0x81000704},   {4, 0x81000705},
    {5, 0x81000106},   {6, 0x81000107},   {7, 0x81000108},   {10, 0x81000209},  {11, 0x8100010A},
    {12, 0x8100010B},  {13, 0x8100020C},  {14, 0x8100020D},  {15, 0x8100020E},  {16, 0x8100010F},
    {17, 0x81000110},  {18, 0x81000111},  {20, 0x81000912},  {21, 0x81000913},  {22, 0x81000914},
    {23, 0x81000915},  {24, 0x81000816},  {25, 0x81000817},  {26, 0x81000818},  {27, 0x81000819},
    {30, 0x8100031A},  {31, 0x8100041B},  {32, 0x8100031C},  {40, 0x8100011D},  {41, 0x8100011E},
    {42, 0x8100011F},  {43, 0x81000120},  {44, 0x81000121},  {45, 0x81000122},  {46, 0x81000123},
    {47, 0x81000124},  {100, 0x81000501}, {257, 0x81000704}, {350, 0x810000F0}, {351, 0x810000F1},
    {352, 0x810000F2}, {353, 0x810000F3}, {354, 0x810000F4}, {355, 0x810000F5}, {356, 0x810000F6},
    {512, 0x81000057}, {515, 0x81000056},
};

// Searched only when kCmeTable has no match. The two tables have no code in common, so the order
// of the two searches does not change a result.
constexpr ExtErrorEntry kCmePacketTable[] = {
    {103, 0x81000E61}, {106, 0x81000E62}, {107, 0x81000E63}, {111, 0x81000E64},
    {112, 0x81000E65}, {113, 0x81000E66}, {132, 0x81000E67}, {133, 0x81000E68},
    {134, 0x81000E69}, {148, 0x81000E6C}, {149, 0x81000E6A}, {150, 0x81000E6B},
};

constexpr ExtErrorEntry kCmsTable[] = {
    {1, 0x81000B3F},   {8, 0x81000340},   {10, 0x81000341},  {21, 0x81000B42},  {27, 0x81000B43},
    {28, 0x81000344},  {29, 0x81000645},  {30, 0x81000346},  {38, 0x81000447},  {41, 0x81000448},
    {42, 0x81000449},  {43, 0x8100004A},  {50, 0x8100064B},  {69, 0x8100064C},  {81, 0x8100084D},
    {95, 0x8100084E},  {96, 0x8100084F},  {97, 0x81000650},  {98, 0x81000651},  {99, 0x81000652},
    {111, 0x81000453}, {127, 0x81000454}, {128, 0x81000625}, {129, 0x81000A26}, {130, 0x81000A27},
    {143, 0x81000A28}, {144, 0x81000A29}, {145, 0x81000A2A}, {159, 0x81000A2B}, {160, 0x81000A2C},
    {161, 0x81000A2D}, {175, 0x81000A2E}, {176, 0x81000A2F}, {192, 0x81000A30}, {193, 0x81000A31},
    {194, 0x81000A32}, {195, 0x81000A33}, {196, 0x81000A34}, {197, 0x81000A35}, {198, 0x81000A36},
    {199, 0x81000A37}, {208, 0x81000938}, {209, 0x81000239}, {210, 0x81000501}, {211, 0x81000912},
    {212, 0x8100023A}, {213, 0x8100023B}, {300, 0x81000501}, {301, 0x8100063C}, {302, 0x81000704},
    {303, 0x81000705}, {304, 0x8100083D}, {305, 0x8100083D}, {310, 0x81000209}, {311, 0x8100010A},
    {312, 0x81000106}, {313, 0x8100020C}, {314, 0x8100020D}, {315, 0x8100020E}, {316, 0x8100010B},
    {317, 0x81000110}, {318, 0x81000111}, {320, 0x81000915}, {321, 0x81000913}, {322, 0x81000912},
    {330, 0x81000A3E}, {331, 0x8100031A}, {332, 0x8100041B}, {512, 0x81000455}, {513, 0x81000455},
    {514, 0x81000455}, {515, 0x81000056}, {600, 0x81000258},
};

// Signed codes; -1 is compared as unsigned and therefore sorts last.
constexpr ExtErrorEntry kExtTable[] = {
    {0, 0x81000704},  {1, 0x81000704},  {2, 0x81000704},  {3, 0x81000704},  {4, 0x81000704},
    {5, 0x81000819},  {6, 0x81000819},  {7, 0x81000819},  {8, 0x81000819},  {9, 0x81000819},
    {10, 0x81000819}, {11, 0x81000819}, {12, 0x81000704}, {13, 0x81000704}, {14, 0x81000704},
    {0xFFFFFFFFu, 0x81000704},
};

// Binary search over the half-open range [lo, hi). Code 113 in kCmePacketTable (12 rows) looks at
// row 6 (132, too high), row 3 (111, too low) and row 5, which matches and gives 0x81000E66. On a
// miss value is left as it was.
bool Bisect(const ExtErrorEntry* table, size_t count, DWORD code, DWORD& value)
{
    size_t lo = 0;
    size_t hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (table[mid].dwCode == code) {
            value = table[mid].dwRilError;
            return true;
        }
        if (table[mid].dwCode < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return false;
}

// These are the values that kCmsTable gives for the codes 38, 129, 192, 193 and 21. Neither the
// CME tables nor kExtTable contain them, so the test can only hit a CMS error.
bool IsCauseNoCliError(DWORD v)
{
    return v == 0x81000447u || v == 0x81000A26u || v == 0x81000A30u || v == 0x81000A31u || v == 0x81000B42u;
}

}  // namespace

const ExtErrorEntry* CmeErrorTable(size_t& count)
{
    count = std::size(kCmeTable);
    return kCmeTable;
}

const ExtErrorEntry* CmePacketErrorTable(size_t& count)
{
    count = std::size(kCmePacketTable);
    return kCmePacketTable;
}

const ExtErrorEntry* CmsErrorTable(size_t& count)
{
    count = std::size(kCmsTable);
    return kCmsTable;
}

const ExtErrorEntry* ExtErrorTable(size_t& count)
{
    count = std::size(kExtTable);
    return kExtTable;
}

// Packs the class into the upper and the low 16 bits of the code into the lower half. The mask
// matters for negative codes: -1 becomes 0xFFFF and does not spill into the class.
DWORD MakeLastError(ExtErrorClass cls, int32_t code)
{
    return (static_cast<DWORD>(cls) << 16) | (static_cast<DWORD>(code) & 0xFFFFu);
}

// FALSE means that the CR has not arrived and nothing was decided. An unreadable code still
// returns TRUE, with unparsed set and the response marked to be dropped. The output code is
// written only when the number was read, and it keeps the modem's own value even where the lookup
// below uses another.
BOOL ParseExtError(CAtResponse* rsp, const char* cur, ExtErrorClass cls, int32_t& code, bool& unparsed,
                   const char*& rest)
{
    unparsed = false;
    const char* cr;
    if (!FindText(cur, "\r", cr)) {
        return FALSE;
    }
    const char* p = cur;
    bool ok;
    int32_t value = 0;
    if (cls == ExtErrorClass::Ext) {
        ok = ParseSignedInt(cur, value, p);
    } else {
        DWORD u = 0;
        ok = ParseUInt(cur, false, u, p);
        value = static_cast<int32_t>(u);
    }
    // More than nine digits wrap; such a code is as unreadable as a malformed one.
    if (ok) {
        size_t digits = 0;
        for (const char* q = cur; q < p; ++q) {
            if (*q >= '0' && *q <= '9') {
                ++digits;
            }
        }
        // Nine digits reach at most 999999999, which fits an int32_t; ten digits may not.
        ok = digits <= 9;
    }
    if (!ok) {
        rsp->SetFlags(RSPFLAG_DROP);
        rest = cr;   // behind the CR; a LF there is skipped by the framer
        unparsed = true;
        return TRUE;
    }
    code = value;
    DWORD lookup = static_cast<DWORD>(value);
    // CME 154 is looked up as 15 and so gives 0x8100020E, while the caller still receives 154. The
    // global flag records that it was seen.
    if (cls == ExtErrorClass::Cme && lookup == 154) {
        lookup = 15;
        g_fCme154Seen.store(true);
    }
    DWORD result = 0;
    bool found = false;
    switch (cls) {
    case ExtErrorClass::Cme:
        found = Bisect(kCmeTable, std::size(kCmeTable), lookup, result) ||
                Bisect(kCmePacketTable, std::size(kCmePacketTable), lookup, result);
        break;
    case ExtErrorClass::Cms:
        found = Bisect(kCmsTable, std::size(kCmsTable), lookup, result);
        break;
    case ExtErrorClass::Ext:
        found = Bisect(kExtTable, std::size(kExtTable), lookup, result);
        break;
    }
    // A well-formed code that no table lists still becomes an error, only an unspecific one.
    if (!found) {
        result = static_cast<DWORD>(E_FAIL);
    }
    // The exchange uses the mark up: the next extended error of any class clears it, whether or
    // not it is the one of interest. With the SBM features off the mark is not touched. CME 257
    // with the mark set gives E_FAIL in place of 0x81000704.
    if (g_fSBMFeatures.load() && g_fBarringPasswordMark.exchange(FALSE)) {
        if (cls == ExtErrorClass::Cme && lookup == 257) {
            RILTRACE_INFO(u"ParseExtError(): Call barring password is locked.\r\n");
            result = static_cast<DWORD>(E_FAIL);
        }
    }
    // In the tables these two values belong to CMS 208 and CMS 600.
    bool popup = result == 0x81000938u || (result == 0x81000258u && g_fSBMFeatures.load());
    if (g_fCauseNoCLIEM.load() && IsCauseNoCliError(result)) {
        RILTRACE_INFO(u"[RIL] CMS ERROR: %d workaround as +CME ERROR: 69\r\n", static_cast<int>(value));
        // This is the value that kCmsTable gives for 69. Only the stored result changes; code
        // still holds the modem's number.
        result = 0x8100064Cu;
    }
    rsp->SetError(static_cast<HRESULT>(result));
    // This has to follow SetError(), which clears RSPFLAG_UNSOLICITED.
    if (popup) {
        rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
    }
    // Reached by CME 12 and CMS 316, which both map to this value.
    if (result == 0x8100010Bu) {
        g_rxHooks.ReportSimState(result);
    }
    rest = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// Applying the parse function

HRESULT ApplyParseFunction(CAtResponse* rsp, CAtCommand* cmd)
{
    // Runs the command's own parse function over the text and keeps what it returns. A negative
    // result turns the response into an error with that code; otherwise the kind stays as it was
    // and the returned block becomes the response's data.
    rsp->FreeData();
    void* blob = nullptr;
    DWORD size = 0;
    HRESULT hr = cmd->CallParse(rsp->Text(), blob, size);
    const bool sensitive = cmd->FOption(CMDOPT_SENSITIVE);
    const DWORD sev = cmd->FOption(CMDOPT_TRACESEV4) ? rsp::kSevCmd : rsp::kSevInfo;
    if (hr < 0) {
        // A parse function may fail after it has allocated. The block belongs to this function by
        // then and is freed here; on success SetDataBlock takes it over, so it has to come from
        // plat::LocalAlloc.
        if (blob != nullptr) {
            plat::LocalFree(blob);
        }
        // For a command marked sensitive only its API id goes into the event, never the response
        // text; the success path below does the same.
        if (sensitive) {
            rsp::PostValueEvent(rsp::kSevInfo, 0x6017, static_cast<DWORD>(cmd->GetApiId()));
        } else {
            rsp::PostTextValueEvent(rsp::kSevInfo, 0x6002, rsp->Text(), rsp->Length(), static_cast<DWORD>(hr));
        }
        rsp->SetError(hr);
        return hr;
    }
    if (sensitive) {
        rsp::PostValueEvent(sev, 22, static_cast<DWORD>(cmd->GetApiId()));
    } else {
        rsp::PostTextEvent(sev, 1, rsp->Text(), rsp->Length());
    }
    rsp->SetDataBlock(blob, size);
    return hr;
}

// ---------------------------------------------------------------------------------------------------------------
// Layer 1: the framer

CResponseFramer::~CResponseFramer()
{
    delete m_pPending;
}

// Returns to the state before the first byte. The LF and hold marks go together with the text,
// since they describe the end of text that no longer exists.
void CResponseFramer::Reset()
{
    delete m_pPending;
    m_pPending = nullptr;
    m_fSkipLf = false;
    m_fHolding = false;
    m_cbPending.store(0);
    m_fDiscard.store(false);
}

namespace {

// Classification state back to "nothing recognised" before another attempt on the same text.
void ClearClassification(CAtResponse* rsp)
{
    rsp->SetKind(RSPKIND_NONE);
    rsp->FreeData();
    rsp->SetHandled(false);
    rsp->ClearFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP | RSPFLAG_NOISE);
}

bool CommandOutstanding(const CutContext& ctx)
{
    return ctx.driver != nullptr && ctx.driver->FFlag(DRVFLAG_CMDPENDING);
}

bool AdcReadOutstanding(const CutContext& ctx)
{
    if (!CommandOutstanding(ctx)) {
        return false;
    }
    CurrentCmdInfo info = SnapshotCurrentCommand(ctx.driver);
    // The whole command text has to match, so a command that merely contains the ADC read does not
    // switch the ADC rule on.
    return info.fPresent && std::strcmp(info.szText, RSP_ADC_COMMAND) == 0;
}

// A complete line at the start of the text (an optional CR LF, the line, CR LF): its length, or 0.
DWORD CompleteLineLength(const char* text)
{
    const char* p = text;
    SkipLineStart(p, p);
    const char* next;
    // CR LF, eight characters, CR LF gives 12: the leading line end counts towards the length, so
    // cutting there leaves the next line at the start.
    if (!FindLineEnd(p, next)) {
        return 0;
    }
    return static_cast<DWORD>(next - text);
}

// The cut [start, end) ends the text with a line of bare digits and its CR, behind an earlier non-empty line:
// either a numeric result behind information lines or an information line that is just a number whose LF is
// still coming.
bool EndsInBareNumberLine(const char* text, DWORD start, DWORD end, DWORD length)
{
    // Take "+X: 1", CR, LF, "0", CR: length and end are 9. The digit scan goes back to i = 7, the
    // LF before it passes the test, and j stops at 5, behind the "1", so the answer is true. For
    // CR, LF, "0", CR alone, j reaches the start and the answer is false: a result with nothing
    // before it is not held back.
    if (end != length || end < start + 2 || text[end - 1] != '\r') {
        return false;
    }
    DWORD i = end - 1;
    while (i > start && text[i - 1] >= '0' && text[i - 1] <= '9') {
        --i;
    }
    if (i == end - 1 || i == start || text[i - 1] != '\n') {
        return false;
    }
    DWORD j = i - 1;
    while (j > start && (text[j - 1] == '\r' || text[j - 1] == '\n')) {
        --j;
    }
    return j > start;
}

}  // namespace

// One response from the pending text, in this order:
//   1. the dispatcher (while no command waits, its "anywhere" rows look at the first line only);
//   2. while no command waits, a whole first line that nothing took is noise; a line that a report row claimed
//      but declined waits for the line behind it (a report may continue there) and is noise once that line is
//      complete too;
//   3. the first final result, OK or ERROR, whichever ends first.
// Each step decides on complete lines only, so the outcome never depends on where the reads ended.
BOOL CResponseFramer::CutOne(const CutContext& ctx, CAtResponse*& out, bool& needMore)
{
    // Returns TRUE both when a response was cut and when more text is needed; needMore tells the
    // two apart. FALSE means out of memory, and the pending text is lost then. A response put in
    // out belongs to the caller.
    out = nullptr;
    needMore = false;
    CAtResponse* rsp = m_pPending;
    DWORD consumed = 0;
    bool complete = false;
    const bool idle = !CommandOutstanding(ctx);

    // The same text may have been tried on an earlier read, so whatever that attempt left behind
    // must not show in this one.
    ClearClassification(rsp);
    NotifyScan scan;
    scan.fFirstLineOnly = idle;
    // A match that consumed nothing does not count: the cut would leave all the text pending, and
    // CutAll would loop without getting any further.
    if (ParseNotification(rsp, consumed, &scan) && consumed > 0) {
        complete = true;
    } else {
        DWORD keepLeftover = rsp->Flags() & RSPFLAG_LEFTOVER;
        ClearClassification(rsp);
        rsp->SetFlags(keepLeftover);
        if (idle) {
            DWORD line = CompleteLineLength(rsp->Text());
            // An unclaimed line is noise as soon as it is whole. A claimed one, such as a report
            // header whose body is on the next line, is given up only when a second whole line is
            // there and the parser has still not taken it.
            if (line > 0 && (!scan.fClaimed || CompleteLineLength(rsp->Text() + line) > 0)) {
                consumed = line;
                rsp->SetFlags(RSPFLAG_NOISE);
                complete = true;
            }
        }
        // Noise found above skips this step, so while no command waits a final result is only
        // looked for when no whole line could be cut.
        if (!complete && RecogniseFirstFinalResult(rsp, AdcReadOutstanding(ctx), consumed)) {
            complete = consumed > 0;
        }
    }
    if (!complete) {
        ClearClassification(rsp);
        needMore = true;
        return TRUE;
    }
    if (consumed > rsp->Length()) {
        consumed = rsp->Length();
    }
    // The last line could be a numeric result or an information line whose LF is still on its way.
    // The text is kept and m_fHolding set: if the LF comes, the numeric search no longer accepts
    // the line; if nothing comes, Settle() makes the cut.
    if (ctx.fHoldBareNumberEnd && EndsInBareNumberLine(rsp->Text(), rsp->ParsePos(), consumed, rsp->Length())) {
        ClearClassification(rsp);
        m_fHolding = true;
        needMore = true;
        return TRUE;
    }

    // The rest of the text continues as the next pending response.
    CAtResponse* next = nullptr;
    DWORD restLen = rsp->Length() - consumed;
    const char* restText = rsp->Text() + consumed;
    const bool endsOnCr = consumed > 0 && rsp->Text()[consumed - 1] == '\r';
    // A numeric result is cut at its CR. A LF left in front of the rest would look like the start
    // of another line.
    if (endsOnCr && restLen > 0 && restText[0] == '\n') {
        // The LF that completes the cut's own CR.
        ++restText;
        --restLen;
    }
    if (restLen > 0) {
        next = new (std::nothrow) CAtResponse;
        // Without memory for the rest the stream cannot be continued in order, so the recognised
        // response is given up as well and the framer is left empty.
        if (next == nullptr || !next->AppendText(restText, restLen)) {
            delete next;
            delete rsp;
            m_pPending = nullptr;
            m_cbPending.store(0);
            return FALSE;
        }
        // The partial-timeout mark moves from the driver to the text that was left over, so it is
        // taken only once.
        if (ctx.driver != nullptr && ctx.driver->FFlag(DRVFLAG_PARTIALTIMEOUT)) {
            ctx.driver->ClearFlags(DRVFLAG_PARTIALTIMEOUT);
            next->SetFlags(RSPFLAG_LEFTOVER);
        }
    } else {
        m_fSkipLf = endsOnCr;
    }
    // Truncate() writes a NUL at the cut, so it must come after the rest has been copied from
    // behind it.
    rsp->Truncate(consumed);
    rsp->ClearFlags(RSPFLAG_LEFTOVER);
    out = rsp;
    m_pPending = next;
    m_cbPending.store(next ? next->Length() : 0);
    return TRUE;
}

BOOL CResponseFramer::Feed(const char* bytes, DWORD count, const CutContext& ctx, PFN_SINK sink, void* arg)
{
    // A discard request is carried out here, at the start of the call, so the framer's text is
    // never freed in the middle of a cut.
    if (m_fDiscard.exchange(false)) {
        Reset();
    }
    if (count == 0) {
        return TRUE;
    }
    if (m_pPending == nullptr) {
        // CutOne sets the flag when a cut ends on CR and nothing is left pending. It is good for
        // one read only: a LF in first place is dropped as the other half of that CR, and any
        // other byte is kept.
        if (m_fSkipLf && bytes[0] == '\n') {
            ++bytes;
            --count;
        }
        m_fSkipLf = false;
        if (count == 0) {
            return TRUE;
        }
        m_pPending = new (std::nothrow) CAtResponse;
        if (m_pPending == nullptr) {
            SignalCriticalError(RIL_EVENT_OUTOFMEMORY, __LINE__, __FILE__);
            return FALSE;
        }
    }
    if (ctx.driver != nullptr && ctx.driver->FFlag(DRVFLAG_PARTIALTIMEOUT)) {
        ctx.driver->ClearFlags(DRVFLAG_PARTIALTIMEOUT);
        m_pPending->SetFlags(RSPFLAG_LEFTOVER);
    }
    // NUL bytes (line noise around a modem reset) would end the text early for every recogniser.
    const char* p = bytes;
    const char* end = bytes + count;
    while (p < end) {
        // Appends the stretches between NULs and leaves the NULs out: "O", NUL, "K" is stored as
        // "OK", so a word broken by noise is still recognised.
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        const char* stop = nul ? nul : end;
        if (stop > p && !m_pPending->AppendText(p, static_cast<DWORD>(stop - p))) {
            SignalCriticalError(RIL_EVENT_OUTOFMEMORY, __LINE__, __FILE__);
            // Stretches appended before the failure stay pending, so the published count has to
            // include them.
            m_cbPending.store(m_pPending->Length());
            return FALSE;
        }
        p = nul ? nul + 1 : end;
    }
    m_cbPending.store(m_pPending->Length());
    return CutAll(ctx, sink, arg);
}

// Decides text that CutOne held back for a possible LF. It does nothing unless the last pass ended
// in a hold, and then cuts again with holding switched off in a copy of the context, so the bare
// number is taken as a final result.
BOOL CResponseFramer::Settle(const CutContext& ctx, PFN_SINK sink, void* arg)
{
    if (m_fDiscard.exchange(false)) {
        Reset();
    }
    if (!m_fHolding) {
        return TRUE;
    }
    CutContext settled = ctx;
    settled.fHoldBareNumberEnd = false;
    return CutAll(settled, sink, arg);
}

BOOL CResponseFramer::CutAll(const CutContext& ctx, PFN_SINK sink, void* arg)
{
    // Every pass decides anew whether to hold; a hold from an earlier read must not outlast the
    // bytes that have come since.
    m_fHolding = false;
    while (m_pPending != nullptr && m_pPending->Length() > 0) {
        CAtResponse* out = nullptr;
        bool needMore = false;
        if (!CutOne(ctx, out, needMore)) {
            SignalCriticalError(RIL_EVENT_OUTOFMEMORY, __LINE__, __FILE__);
            return FALSE;
        }
        if (needMore) {
            if (m_pPending->Length() > RSP_MAX_PENDING) {
                // Text that never completes is given up rather than kept and re-read for ever.
                rsp::PostTextEvent(rsp::kSevInfo, 0x4012, m_pPending->Text(), 256);
                RILTRACE_ERROR(u"HandleRxData: dropped %u bytes of unrecognised modem text.",
                               static_cast<unsigned>(m_pPending->Length()));
                delete m_pPending;
                m_pPending = nullptr;
                m_cbPending.store(0);
                m_fHolding = false;
            }
            break;
        }
        // The sink takes over the response. By now m_pPending is already the text behind the cut,
        // and the loop goes on with that.
        sink(out, arg);
    }
    // A read of nothing but NULs leaves an empty object. It is removed, because Feed checks for a
    // leading LF only when there is no pending object.
    if (m_pPending != nullptr && m_pPending->Length() == 0) {
        delete m_pPending;
        m_pPending = nullptr;
        m_cbPending.store(0);
    }
    return TRUE;
}

CResponseFramer& RxFramer()
{
    // The one framer for the receive stream, created on first use; the two functions below work on
    // this same object.
    static CResponseFramer s_framer;
    return s_framer;
}

DWORD RxPendingBytes()
{
    return RxFramer().PendingBytes();
}

void DiscardRxPending()
{
    // Only leaves a request; the text itself is freed by the next Feed or Settle.
    RxFramer().RequestDiscard();
}

// ---------------------------------------------------------------------------------------------------------------
// Locally made answers

CAtResponse* MakeInjectedResponse(const char* text)
{
    CAtResponse* rsp = new (std::nothrow) CAtResponse;
    if (rsp == nullptr) {
        return nullptr;
    }
    size_t len = text ? std::strlen(text) : 0;
    if (!rsp->AppendText(text, static_cast<DWORD>(len))) {
        delete rsp;
        return nullptr;
    }
    DWORD consumed = 0;
    // Unlike CutOne, nothing is cut off behind consumed: the response keeps the whole text. If
    // neither attempt recognises it, the object is still returned, with kind RSPKIND_NONE, so null
    // means only that memory ran out.
    if (!ParseNotification(rsp, consumed)) {
        ClearClassification(rsp);
        RecogniseFirstFinalResult(rsp, false, consumed);
    }
    // The text stands in for an answer to a command, so marks that the parsers set for unsolicited
    // reports or noise are taken off again. RSPFLAG_DROP is kept.
    rsp->ClearFlags(RSPFLAG_UNSOLICITED | RSPFLAG_NOISE);
    return rsp;
}
