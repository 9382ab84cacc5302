/*
 * Holds the process-wide state of the driver and implements the record, barrier and error
 * reporting built on it. The page accessors load g_pSharedPage on each call, so they work before
 * and after it is mapped. DllMain opens the channel through which EventLogPost sends events, and
 * SignalCriticalError traces and posts an event before it runs the matching frame hook. CRilDriver
 * guards command ids, the current command and the AT-trace client with separate locks.
 */
#include "driver/rilhand.h"

#include <climits>
#include <cstring>
#include <new>

#include "common/strutil.h"
#include "driver/framehooks.h"
#include "driver/rildebug.h"
#include "platform/plat.h"

// ---------------------------------------------------------------------------------------------------------------
// Process-wide state

std::atomic<CRilDriver*> g_pRilDriver{nullptr};
std::atomic<BYTE*> g_pSharedPage{nullptr};

plat::Handle g_hPresentEvent = nullptr;
plat::Handle g_hOtaEonsEvent = nullptr;
plat::Handle g_hCfuUpdateEvent = nullptr;
plat::Handle g_hAudioDevice = nullptr;
plat::Handle g_hBackgroundQuitEvent = nullptr;

std::atomic<BOOL> g_fCallTypeLoaded{FALSE};
std::atomic<PFN_CALLTYPE> g_pfnCallType{nullptr};
plat::Handle g_hCallTypeModule = nullptr;

plat::SystemTime g_stLastRebootTime = {};
std::atomic<BOOL> g_fRebootTimeValid{FALSE};

CRilLock g_csManualSelection;
CRilLock g_csDtmf;
CRilLock g_csReboot;
CRilLock g_csPdpOrder;
CRilLock g_csCallType;
CRilLock g_csCallTypeCache;

namespace {

constexpr char kEventLogGuid[] = "85e0b100-04fa-11d1-b7da-00a0c90348d6";
std::atomic<bool> g_fEventLogOpen{false};
std::atomic<DWORD> g_dwEventLogChannel{0};

// Page words are 4-byte aligned; they are read and written as relaxed atomics because the driver's threads and
// the platform share them without a lock.
DWORD* PageWord(DWORD offset)
{
    BYTE* page = g_pSharedPage.load();
    // The limit is subtracted from the page size rather than added to offset, so a huge offset
    // cannot wrap past the check. The last word accepted starts at 4092.
    if (page == nullptr || offset > SHAREDPAGE_SIZE - sizeof(DWORD) || offset % alignof(DWORD) != 0) {
        return nullptr;
    }
    return reinterpret_cast<DWORD*>(page + offset);
}

}  // namespace

plat::Handle BackgroundQuitEvent()
{
    return g_hBackgroundQuitEvent;
}

BYTE SharedPageByte(DWORD offset)
{
    BYTE* page = g_pSharedPage.load();
    // A byte has no alignment rule, so only the range is checked. The 0 returned without a page
    // looks the same as a stored 0.
    if (page == nullptr || offset >= SHAREDPAGE_SIZE) {
        return 0;
    }
    return std::atomic_ref<BYTE>(page[offset]).load(std::memory_order_relaxed);
}

void SetSharedPageByte(DWORD offset, BYTE value)
{
    BYTE* page = g_pSharedPage.load();
    if (page != nullptr && offset < SHAREDPAGE_SIZE) {
        std::atomic_ref<BYTE>(page[offset]).store(value, std::memory_order_relaxed);
    }
}

DWORD SharedPageDword(DWORD offset)
{
    DWORD* w = PageWord(offset);
    return w != nullptr ? std::atomic_ref<DWORD>(*w).load(std::memory_order_relaxed) : 0;
}

void SetSharedPageDword(DWORD offset, DWORD value)
{
    if (DWORD* w = PageWord(offset)) {
        std::atomic_ref<DWORD>(*w).store(value, std::memory_order_relaxed);
    }
}

void OrSharedPageDword(DWORD offset, DWORD bits)
{
    if (DWORD* w = PageWord(offset)) {
        // One atomic step, so bits that another thread sets in the same word at the same time are
        // not lost, as they could be with a separate load and store.
        std::atomic_ref<DWORD>(*w).fetch_or(bits, std::memory_order_relaxed);
    }
}

void AndSharedPageDword(DWORD offset, DWORD mask)
{
    if (DWORD* w = PageWord(offset)) {
        // The mask names the bits to keep: 0xFFFFFFFE clears bit 0 and leaves the rest.
        std::atomic_ref<DWORD>(*w).fetch_and(mask, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Event-log channel

void EventLogPost(DWORD severity, DWORD eventId, DWORD payloadKind, const void* payload, DWORD payloadLen)
{
    if (!g_fEventLogOpen.load()) {
        return;
    }
    plat::EventLogPost(g_dwEventLogChannel.load(), severity, eventId, payloadKind, payload, payloadLen);
}

RIL_EXPORT BOOL DllMain(void* /*module*/, DWORD reason, void* /*reserved*/)
{
    // Reason 1 is process attach and 0 is process detach; thread notifications fall through. A
    // failed open still returns TRUE, and EventLogPost then drops its events.
    if (reason == 1) {
        if (!g_fEventLogOpen.load()) {
            DWORD channel = 0;
            if (plat::EventLogOpen(kEventLogGuid, &channel) >= 0) {
                plat::EventLogSetLevel(channel, -5);
                // The channel is stored before the flag, so a thread that sees the flag set also
                // loads the opened channel.
                g_dwEventLogChannel.store(channel);
                g_fEventLogOpen.store(true);
            }
        }
    } else if (reason == 0) {
        // The exchange lets only one caller see true, so the channel is closed once.
        if (g_fEventLogOpen.exchange(false)) {
            plat::EventLogClose(g_dwEventLogChannel.load());
            g_dwEventLogChannel.store(0);
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// SignalCriticalError

void SignalCriticalError(DWORD dwEventId, DWORD dwLineNum, const char* lpszFileName)
{
    char16_t file[260];
    // A null file name becomes an empty string, because %s in the trace below needs a valid one.
    NarrowToWide(file, 260, lpszFileName != nullptr ? lpszFileName : "");
    RILTRACE_ERROR(u"SignalCriticalError: dwEventId=%d, dwLineNum=%d, lpszFileName=%s.", static_cast<int>(dwEventId),
                   static_cast<int>(dwLineNum), file);
    EventLogPost(RIL_SEVERITY_ERROR, dwEventId, 0, nullptr, 0);

    // Ids without a case, such as RIL_EVENT_OUTOFMEMORY, are only traced and posted.
    switch (dwEventId) {
    case RIL_EVENT_RESETRADIOHW:
        if (g_frameHooks.ResetRadioHardware != nullptr) {
            g_frameHooks.ResetRadioHardware();
        }
        break;
    case RIL_EVENT_SAFEREBOOT:
        if (g_frameHooks.SafeRebootRadio != nullptr) {
            g_frameHooks.SafeRebootRadio();
        }
        break;
    case RIL_EVENT_REBOOTRESTORE: {
        plat::SystemTime now{};
        plat::GetSystemTime(&now);
        {
            // The lock covers just the time and its valid flag. It is released at the end of this
            // block, so the restore hook starts without this hold on it.
            CRilAutoLock lock(g_csReboot);
            g_stLastRebootTime = now;
            g_fRebootTimeValid.store(TRUE);
        }
        if (g_frameHooks.RebootRestoreState != nullptr) {
            g_frameHooks.RebootRestoreState();
        }
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// CStartBarrier

CStartBarrier::~CStartBarrier()
{
    if (m_hDone != nullptr) {
        plat::CloseHandle(m_hDone);
        m_hDone = nullptr;
    }
}

BOOL CStartBarrier::Init(DWORD count)
{
    // A barrier can be initialised once. A count of 0 is refused because no CountIn would ever
    // take the step from 1 to 0 that sets the event.
    if (m_hDone != nullptr || count == 0) {
        return FALSE;
    }
    m_hDone = plat::CreateEvent(true, false);
    if (m_hDone == nullptr) {
        return FALSE;
    }
    // Init must return before any participant starts, since a CountIn made earlier would be
    // overwritten by this store.
    m_nRemaining.store(static_cast<int32_t>(count));
    return TRUE;
}

void CStartBarrier::CountIn()
{
    // fetch_sub returns the value before the subtraction, so the last participant is the one that
    // gets 1. With a count of 2 the calls get 2 and 1, and the second sets the event.
    if (m_nRemaining.fetch_sub(1) == 1 && m_hDone != nullptr) {
        plat::SetEvent(m_hDone);
    }
}

BOOL CStartBarrier::Wait(DWORD waitMs)
{
    if (m_hDone == nullptr) {
        return FALSE;
    }
    // A timeout and a failed wait both give FALSE.
    return plat::WaitForOne(m_hDone, waitMs) == plat::kWaitObject0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------------------------
// CRilDriver

CRilDriver::CRilDriver()
{
    // If this allocation fails the pointer stays null, which is why the AT-trace methods below
    // test it.
    m_pClientList = new (std::nothrow) CRilClientList;
}

CRilDriver::~CRilDriver()
{
    delete m_pClientList;
    m_pClientList = nullptr;
}

HRESULT CRilDriver::NextCommandId()
{
    CRilAutoLock lock(m_csId);
    int32_t id = m_nNextCmdId;
    // Catches a zero or negative value left by SeedNextCommandId, which stores its argument
    // unchecked.
    if (id <= 0) {
        id = 1;
    }
    // The wrap is tested before adding, as INT32_MAX + 1 would overflow. Seeded with 2147483647,
    // the calls return 2147483647, 1, 2.
    m_nNextCmdId = (id == INT32_MAX) ? 1 : id + 1;
    return id;
}

void CRilDriver::SeedNextCommandId(int32_t next)
{
    CRilAutoLock lock(m_csId);
    m_nNextCmdId = next;
}

void CRilDriver::SetCurrentCommand(CAtCommand* cmd, bool sensitive)
{
    CRilAutoLock lock(m_csCurrentCmd);
    // The mark goes in before the pointer, so a reader that takes no lock and sees the new command
    // also sees its mark.
    m_fCurrentCmdSensitive.store(sensitive);
    m_pCurrentCmd.store(cmd);
}

void CRilDriver::ClearCurrentCommand()
{
    CRilAutoLock lock(m_csCurrentCmd);
    // Reverse order of SetCurrentCommand: the mark stays set for as long as the pointer still
    // names the command.
    m_pCurrentCmd.store(nullptr);
    m_fCurrentCmdSensitive.store(false);
}

void CRilDriver::SetATTraceClient(CRilClientHandle* client)
{
    if (m_pClientList == nullptr) {
        return;
    }
    CRilAutoLock lock(m_pClientList->lock);
    m_pATTraceClient = client;
}

CRilClientHandle* CRilDriver::ATTraceClient()
{
    if (m_pClientList == nullptr) {
        return nullptr;
    }
    CRilAutoLock lock(m_pClientList->lock);
    return m_pATTraceClient;
}

void CRilDriver::PostToATTraceClient(DWORD code, const void* data, DWORD len)
{
    if (m_pClientList == nullptr) {
        return;
    }
    // Held through Post, so SetATTraceClient on another thread cannot change the pointer between
    // the test and the call.
    CRilAutoLock lock(m_pClientList->lock);
    if (m_pATTraceClient != nullptr && m_pATTraceClient->FReadyForNotifications()) {
        m_pATTraceClient->Post(code, 0, data, len);
    }
}
