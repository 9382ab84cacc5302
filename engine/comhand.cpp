// The serial channel to the modem's command port.
#include "engine/comhand.h"

#include <algorithm>
#include <new>

#include "common/regaccess.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atparse.h"
#include "engine/cmdhooks.h"

namespace {

constexpr char16_t kRilKey[] = u"Software\\Microsoft\\RIL";
constexpr DWORD kPortNameChars = 6;   // "COM6:" and its terminator
constexpr DWORD kPrivateIoctlByte = 0x81;
constexpr int kRaisedPriority = 248;  // time-critical on the platform scale

// Lives on the stack of WaitCommEventWithWatchdog, so the thread that receives it must end before
// that method returns.
struct WatchdogArgs {
    plat::Handle hDone;
    plat::Handle hPort;
    DWORD limit;
};

// Bounds a comm-event wait that has no time limit of its own. If hDone is set within the limit,
// the thread exits without touching the port.
DWORD WatchdogThread(void* param) {
    WatchdogArgs* a = static_cast<WatchdogArgs*>(param);
    if (plat::WaitForOne(a->hDone, a->limit) == plat::kWaitTimeout) {
        // Re-arming the mask ends the pending wait with an empty event set.
        plat::SetCommMask(a->hPort, CSerialChannel::kEventMask);
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// CPortGate

CPortGate::~CPortGate() {
    if (m_hEntry != nullptr) plat::CloseHandle(m_hEntry);
    if (m_hResource != nullptr) plat::CloseHandle(m_hResource);
}

// The cancel event is borrowed: the destructor closes just the two semaphores. If either semaphore
// cannot be created, m_fInited stays FALSE and both Enter methods refuse.
BOOL CPortGate::Init(plat::Handle cancelEvent) {
    m_hCancel = cancelEvent;
    m_hEntry = plat::CreateSemaphore(1, 1);
    m_hResource = plat::CreateSemaphore(1, 1);
    m_fInited = m_hEntry != nullptr && m_hResource != nullptr;
    return m_fInited ? TRUE : FALSE;
}

// Readers share the port. Each one passes through the entry semaphore and hands it straight back,
// so a writer that holds the entry stops new readers while those already inside can still leave.
// The first reader takes the resource semaphore for the whole group and the last one returns it in
// LeaveReader.
BOOL CPortGate::EnterReader() {
    if (!m_fInited) return FALSE;
    // Index 0 is the cancel event, so only result 1 means that the semaphore was obtained;
    // cancellation and a failed wait both refuse entry.
    plat::Handle hs[2] = {m_hCancel, m_hEntry};
    if (plat::WaitForMultiple(2, hs, plat::kInfinite) != plat::kWaitObject0 + 1) return FALSE;
    plat::AutoCriticalSection g(m_lock);
    plat::ReleaseSemaphore(m_hEntry);
    if (m_dwReaders++ == 0) {
        // This wait runs with m_lock held. It cannot block a reader that is leaving, because the
        // count was zero and the resource can only be with a writer, whose LeaveWriter does not
        // take m_lock.
        plat::Handle hr[2] = {m_hCancel, m_hResource};
        if (plat::WaitForMultiple(2, hr, plat::kInfinite) != plat::kWaitObject0 + 1) {
            // The count must be undone here, or the next reader would believe the group already
            // owns the resource and would enter beside a writer.
            --m_dwReaders;
            return FALSE;
        }
    }
    return TRUE;
}

void CPortGate::LeaveReader() {
    plat::AutoCriticalSection g(m_lock);
    // A surplus call is ignored; otherwise the count would wrap below zero and the resource would
    // not be released correctly.
    if (m_dwReaders == 0) return;
    if (--m_dwReaders == 0) plat::ReleaseSemaphore(m_hResource);
}

// Gains exclusive use of the port. Holding the entry semaphore keeps new readers out while the
// present ones drain. On success the entry is released again, but the resource stays taken until
// LeaveWriter, so a later reader gets past the entry and then blocks on the resource.
BOOL CPortGate::EnterWriter(void (*wake)(void* arg), void* arg) {
    if (!m_fInited) return FALSE;
    plat::Handle hs[2] = {m_hCancel, m_hEntry};
    if (plat::WaitForMultiple(2, hs, plat::kInfinite) != plat::kWaitObject0 + 1) return FALSE;
    // A reader may be blocked in a port call, so the wake callback is repeated before every
    // attempt. Ten waits of 500 ms give up after about 5 seconds.
    for (int i = 0; i < 10; ++i) {
        if (wake != nullptr) wake(arg);
        plat::Handle hr[2] = {m_hCancel, m_hResource};
        DWORD r = plat::WaitForMultiple(2, hr, 500);
        if (r == plat::kWaitObject0 + 1) {
            plat::ReleaseSemaphore(m_hEntry);
            return TRUE;
        }
        // Anything other than a time-out is the cancel event or a failed wait, and further
        // attempts would not help.
        if (r != plat::kWaitTimeout) break;
    }
    plat::ReleaseSemaphore(m_hEntry);
    return FALSE;
}

void CPortGate::LeaveWriter() { plat::ReleaseSemaphore(m_hResource); }

// ---------------------------------------------------------------------------------------------------------
// CSerialChannel

CSerialChannel::CSerialChannel() {
    DWORD v = 0;
    // A zero rate or quantum would divide by zero in the statistics: it counts as missing.
    if (ReadRegistryDword(kHKLM, kRilKey, u"BaudRate", &v) && v != 0) m_dwBaudRate = v;
    v = 0;
    if (ReadRegistryDword(kHKLM, kRilKey, u"DataModeInteruptionQuantum", &v) && v != 0) m_dwQuantum = v;
    // Unlike the two values above, zero is accepted here: CountFailure then signals on the very
    // first failure.
    ReadRegistryDword(kHKLM, kRilKey, u"MaxTimeouts", &m_dwMaxTimeouts);
    DWORD now = plat::GetTickCount();
    m_dwLastRxTick = m_dwLastTxTick = now;
    m_dwRxBase = m_dwTxBase = now;
}

// Also runs for a half-built channel when Create fails, hence the null check on each handle.
CSerialChannel::~CSerialChannel() {
    {
        plat::AutoCriticalSection g(m_csState);
        if (m_hPort != nullptr) {
            plat::CloseHandle(m_hPort);
            m_hPort = nullptr;
        }
        m_dwFlags &= ~FLAG_OPEN;
    }
    for (plat::Handle* h : {&m_hCommandModeEvent, &m_hCloseEvent, &m_hDataModeEvent}) {
        if (*h != nullptr) plat::CloseHandle(*h);
        *h = nullptr;
    }
    delete m_pDataModeBuffer;
    m_pDataModeBuffer = nullptr;
    plat::AutoCriticalSection g(m_csState);
    m_dwFlags &= ~FLAG_OBJECTS;
}

CSerialChannel* CSerialChannel::Create() {
    CSerialChannel* ch = new (std::nothrow) CSerialChannel;
    if (ch == nullptr) return nullptr;
    // The order matters: Port() needs both the object flag and the open flag, and the gate needs
    // the close event before any port user can enter.
    if (!ch->CreateDataModeObjects() || !ch->OpenPort()) {
        delete ch;
        return nullptr;
    }
    return ch;
}

BOOL CSerialChannel::CreateDataModeObjects() {
    m_hCommandModeEvent = plat::CreateEvent(true, true);
    m_hCloseEvent = plat::CreateEvent(true, false);
    m_hDataModeEvent = plat::CreateEvent(true, false, u"RILDrv_DataMode");
    m_pDataModeBuffer = new (std::nothrow) CByteBuffer;
    // The gate is initialised last in this chain, so it never receives a null cancel event. On
    // failure nothing is freed here; Create deletes the channel and the destructor closes what was
    // made.
    if (m_hCommandModeEvent == nullptr || m_hCloseEvent == nullptr || m_hDataModeEvent == nullptr ||
        m_pDataModeBuffer == nullptr || !m_gate.Init(m_hCloseEvent)) {
        return FALSE;
    }
    plat::AutoCriticalSection g(m_csState);
    m_dwFlags |= FLAG_OBJECTS;
    return TRUE;
}

// Uses m_hPort directly because OpenPort calls this before FLAG_OPEN is set, when Port() would
// still return null. The current settings are read first, so fields not assigned below keep the
// driver's values, and prev receives them unmodified for a later restore.
BOOL CSerialChannel::SetLine(plat::LineSettings* prev) {
    plat::LineSettings ls;
    if (!plat::GetCommState(m_hPort, &ls)) return FALSE;
    if (prev != nullptr) *prev = ls;
    ls.baudRate = m_dwBaudRate;
    ls.byteSize = 8;
    ls.parity = plat::kNoParity;
    ls.stopBits = plat::kOneStopBit;
    ls.binary = true;
    ls.parityCheck = true;
    // Flow control is by the RTS/CTS lines alone. XON/XOFF stays off in both directions, so those
    // byte values pass as ordinary data.
    ls.outxCtsFlow = true;
    ls.outxDsrFlow = false;
    ls.dtrControl = plat::kDtrControlEnable;
    ls.dsrSensitivity = false;
    ls.txContinueOnXoff = true;
    ls.rtsControl = plat::kRtsControlHandshake;
    ls.outX = false;
    ls.inX = false;
    ls.errorChar = false;
    ls.nullStrip = false;
    // With this off, a line error does not block further reads and writes until ClearCommError is
    // called.
    ls.abortOnError = false;
    if (!plat::SetCommState(m_hPort, ls)) return FALSE;
    return plat::EscapeCommFunction(m_hPort, plat::kSetDtr) ? TRUE : FALSE;
}

BOOL CSerialChannel::OpenPort() {
    char16_t name[kPortNameChars] = u"COM6:";
    // The registry value is read into its own buffer, so a failed or empty read leaves the default
    // name intact.
    char16_t configured[kPortNameChars] = {};
    if (ReadRegistryString(kHKLM, kRilKey, u"ComPort", configured, kPortNameChars) && configured[0] != 0) {
        std::copy(configured, configured + kPortNameChars, name);
    }
    DWORD attempts = 3, pause = 1000;
    ReadRegistryDword(kHKLM, kRilKey, u"MaxOpenAttempts", &attempts);
    ReadRegistryDword(kHKLM, kRilKey, u"OpenTimeout", &pause);
    plat::Handle h = nullptr;
    // The first attempt is made even if the configured count is 0, and there is no pause after the
    // last one. With 3 attempts and 1000 ms, a port that never opens costs two pauses, about 2
    // seconds.
    for (DWORD i = 1;; ++i) {
        h = plat::CreateFile(name, plat::kGenericRead | plat::kGenericWrite, 0, plat::kOpenExisting, 0);
        if (h != nullptr || i >= attempts) break;
        plat::Sleep(pause);
    }
    if (h == nullptr) {
        RILTRACE_ERROR(u"CSerialChannel::OpenPort: cannot open %s.", name);
        return FALSE;
    }
    {
        plat::AutoCriticalSection g(m_csState);
        m_hPort = h;
    }
    if (!SetLine(nullptr)) {
        plat::AutoCriticalSection g(m_csState);
        plat::CloseHandle(m_hPort);
        m_hPort = nullptr;
        return FALSE;
    }
    plat::AutoCriticalSection g(m_csState);
    // Set only after the line is configured, so no other method can get the handle through Port()
    // before then.
    m_dwFlags |= FLAG_OPEN;
    return TRUE;
}

// Gate for nearly all port access: null unless the objects exist and the port is open. The lock
// covers the lookup and not the I/O that follows, so a thread blocked in a read or an event wait
// does not hold up ClosePort or the abort flag.
plat::Handle CSerialChannel::Port() {
    plat::AutoCriticalSection g(m_csState);
    if ((m_dwFlags & (FLAG_OBJECTS | FLAG_OPEN)) != (FLAG_OBJECTS | FLAG_OPEN)) return nullptr;
    return m_hPort;
}

// The previous settings are stored before they are changed, so a caller can put them back with
// SetLineSettings and SetTimeouts, even after a failure in a later step.
BOOL CSerialChannel::Configure(plat::LineSettings* prevLine, plat::CommTimeouts* prevTimeouts) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    if (!SetLine(prevLine)) return FALSE;
    plat::CommTimeouts to;
    if (!plat::GetCommTimeouts(port, &to)) return FALSE;
    if (prevTimeouts != nullptr) *prevTimeouts = to;
    // This value with both total time-outs at zero makes a read return at once with whatever is
    // buffered, possibly nothing. Waiting for data is therefore the job of WaitCommEvent.
    to.readIntervalTimeout = 0xFFFFFFFF;
    to.readTotalTimeoutMultiplier = 0;
    to.readTotalTimeoutConstant = 0;
    to.writeTotalTimeoutMultiplier = 0;
    // A write gives up after 100 ms and may report fewer bytes than asked; WriteAll depends on
    // this to notice a stalled port.
    to.writeTotalTimeoutConstant = 100;
    if (!plat::SetCommTimeouts(port, to)) return FALSE;
    if (!plat::SetCommMask(port, kEventMask)) return FALSE;
    BYTE b = kPrivateIoctlByte;
    DWORD ret = 0;
    plat::DeviceIoControl(port, plat::kIoctlSerialPrivate, &b, 1, nullptr, 0, &ret);   // result ignored
    return TRUE;
}

// FLAG_OPEN stays set; it is the null handle that makes later Port() calls return null and a
// second ClosePort return FALSE.
BOOL CSerialChannel::ClosePort() {
    plat::Handle h;
    {
        plat::AutoCriticalSection g(m_csState);
        if ((m_dwFlags & (FLAG_OBJECTS | FLAG_OPEN)) != (FLAG_OBJECTS | FLAG_OPEN) || m_hPort == nullptr) {
            return FALSE;
        }
        h = m_hPort;
        m_hPort = nullptr;
    }
    // Set before the handle is closed, so threads waiting in the gate give up. The event is not
    // reset here, so later entries are refused too.
    plat::SetEvent(m_hCloseEvent);
    plat::CloseHandle(h);
    return TRUE;
}

// The count is zeroed first, so it is valid on every failure path. Success with 0 bytes is normal
// under the time-outs set by Configure.
BOOL CSerialChannel::Read(void* buffer, DWORD count, DWORD* read) {
    if (read != nullptr) *read = 0;
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    if (count == 0) return TRUE;
    DWORD got = 0;
    bool ok = plat::ReadFile(port, buffer, count, &got);
    if (read != nullptr) *read = got;
    return ok ? TRUE : FALSE;
}

// TRUE does not mean that everything was sent: after a write time-out, written can be less than
// count. Use WriteAll when the whole text must go out.
BOOL CSerialChannel::Write(const void* data, DWORD count, DWORD* written) {
    if (written != nullptr) *written = 0;
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    if (count == 0) return TRUE;
    DWORD put = 0;
    bool ok = plat::WriteFile(port, data, count, &put);
    if (written != nullptr) *written = put;
    return ok ? TRUE : FALSE;
}

BOOL CSerialChannel::DeviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                   DWORD* returned) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::DeviceIoControl(port, code, in, inSize, out, outSize, returned) ? TRUE : FALSE;
}

// Can succeed with an empty event set, because changing the mask from another thread ends a
// pending wait.
BOOL CSerialChannel::WaitCommEvent(DWORD* events) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::WaitCommEvent(port, events) ? TRUE : FALSE;
}

BOOL CSerialChannel::ClearCommError(DWORD* errors, DWORD* inQueue) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    DWORD e = 0;
    bool ok = plat::ClearCommError(port, errors != nullptr ? errors : &e, inQueue);
    return ok ? TRUE : FALSE;
}

BOOL CSerialChannel::ClearCommBreak() {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::ClearCommBreak(port) ? TRUE : FALSE;
}

BOOL CSerialChannel::GetCommMask(DWORD* mask) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::GetCommMask(port, mask) ? TRUE : FALSE;
}

BOOL CSerialChannel::SetCommMask(DWORD mask) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::SetCommMask(port, mask) ? TRUE : FALSE;
}

BOOL CSerialChannel::GetModemStatus(DWORD* status) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::GetCommModemStatus(port, status) ? TRUE : FALSE;
}

BOOL CSerialChannel::GetLineSettings(plat::LineSettings* settings) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::GetCommState(port, settings) ? TRUE : FALSE;
}

BOOL CSerialChannel::SetLineSettings(const plat::LineSettings& settings) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::SetCommState(port, settings) ? TRUE : FALSE;
}

BOOL CSerialChannel::GetTimeouts(plat::CommTimeouts* timeouts) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::GetCommTimeouts(port, timeouts) ? TRUE : FALSE;
}

BOOL CSerialChannel::SetTimeouts(const plat::CommTimeouts& timeouts) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::SetCommTimeouts(port, timeouts) ? TRUE : FALSE;
}

BOOL CSerialChannel::EscapeFunction(DWORD function) {
    plat::Handle port = Port();
    if (port == nullptr) return FALSE;
    return plat::EscapeCommFunction(port, function) ? TRUE : FALSE;
}

// Returns TRUE only for a real event. When the watchdog ends the wait, the event set is empty and
// the result is FALSE, the same as for a failed wait.
BOOL CSerialChannel::WaitCommEventWithWatchdog(DWORD limitMs, DWORD* events) {
    DWORD ev = 0;
    plat::Handle done = plat::CreateEvent(true, false);
    if (done == nullptr) return FALSE;
    WatchdogArgs args{done, Port(), limitMs};
    plat::Handle t = plat::CreateThread(WatchdogThread, &args, "SerialWatchdog");
    BOOL ok = FALSE;
    // Without a watchdog the wait would have no limit, so it is not started at all.
    if (t != nullptr) ok = WaitCommEvent(&ev);
    // Wakes the watchdog early; otherwise the join below would last for the rest of the limit.
    plat::SetEvent(done);
    if (t != nullptr) {
        // The watchdog must be gone before its event is closed and before another wait starts.
        plat::WaitForOne(t, plat::kInfinite);
        plat::CloseHandle(t);
    }
    plat::CloseHandle(done);
    if (events != nullptr) *events = ev;
    return (t != nullptr && ok && ev != 0) ? TRUE : FALSE;
}

// The text is traced once, before the first write, so the trace also shows text whose write then
// fails.
BOOL CSerialChannel::WriteAll(CRilDriver* driver, const char* text, DWORD len) {
    if (len == 0) return TRUE;
    TraceAtText(driver, text, len, 0);
    DWORD done = 0, stalls = 0;
    while (done < len) {
        DWORD put = 0;
        if (!Write(text + done, len - done, &put)) return FALSE;
        if (put == 0) {
            // The port took nothing within its write time-out; a modem that never drains fails the write.
            if (++stalls >= kWriteStallLimit) {
                RILTRACE_ERROR(u"CSerialChannel::WriteAll: the port accepts no data.");
                return FALSE;
            }
            continue;
        }
        // Only consecutive empty writes count, so a slow port that takes a few bytes each time is
        // never given up on.
        stalls = 0;
        done += put;
    }
    return TRUE;
}

// Sends the text in pieces that end at a CR, with a pause of kPieceGapMs between them. "AT\rATZ\r"
// goes out as "AT\r", a pause, then "ATZ\r". Text after the last CR forms a piece of its own, and
// the first failed piece stops the rest.
BOOL CSerialChannel::WriteCommand(CRilDriver* driver, const char* text, DWORD len) {
    DWORD start = 0;
    bool first = true;
    while (start < len) {
        DWORD end = start;
        while (end < len && text[end] != '\r') ++end;
        if (end < len) ++end;   // the CR belongs to its piece
        if (!first) plat::Sleep(kPieceGapMs);
        first = false;
        if (!WriteAll(driver, text + start, end - start)) return FALSE;
        start = end;
    }
    return TRUE;
}

// One success clears the run of failures. With a limit of 3, the third failure in a row raises the
// event, and so does each further one until a success.
void CSerialChannel::CountFailure(BOOL failed) {
    if (!failed) {
        m_dwConsecutiveFailures.store(0);
        return;
    }
    DWORD n = m_dwConsecutiveFailures.fetch_add(1) + 1;
    if (n >= m_dwMaxTimeouts) SignalCriticalError(RIL_EVENT_SAFEREBOOT, __LINE__, __FILE__);
}

// Shifts the history by the number of whole quanta since base; slot 0 is the current quantum. The
// caller must hold m_csStats. With a quantum of 1000, base 5000 and now 7300, k is 2: slot 0 moves
// to slot 2, slots 0 and 1 become zero and base becomes 7000. The remaining 300 ms stay counted.
// The unsigned subtraction also survives a wrap of the tick counter.
void CSerialChannel::AgeHistory(DWORD* history, DWORD& lastTick, DWORD& base, DWORD now) {
    DWORD k = (now - base) / m_dwQuantum;
    if (k > 0) {
        DWORD shift = std::min<DWORD>(k, kHistory);
        // Runs from the oldest slot down, so no value is overwritten before it has been moved. If
        // k reaches kHistory, nothing is moved and the whole history is cleared.
        for (DWORD i = kHistory; i-- > shift;) history[i] = history[i - shift];
        for (DWORD i = 0; i < shift; ++i) history[i] = 0;
        base += k * m_dwQuantum;
    }
    lastTick = now;
}

void CSerialChannel::AccountBytes(Direction dir, DWORD count) {
    plat::AutoCriticalSection g(m_csStats);
    DWORD now = plat::GetTickCount();
    DWORD* history = dir == Direction::Receive ? m_rgRxHistory : m_rgTxHistory;
    DWORD& last = dir == Direction::Receive ? m_dwLastRxTick : m_dwLastTxTick;
    DWORD& base = dir == Direction::Receive ? m_dwRxBase : m_dwTxBase;
    if (now == last) return;   // a second accounting within the same millisecond is not recorded
    AgeHistory(history, last, base, now);
    // The history holds bits, so that the rates compare directly with the baud rate.
    history[0] += 8 * count;
}

// Yields weighted averages in bits per second, in which recent quanta count most.
void CSerialChannel::GetRates(DWORD* rxRate, DWORD* txRate) {
    plat::Handle self = plat::GetCurrentThread();
    int prio = plat::GetThreadPriority(self);
    // A lower number is a more urgent priority, so min raises the thread or leaves it alone. This
    // shortens the time the statistics lock is held; the old priority returns after the lock is
    // released.
    if (prio >= 0) plat::SetThreadPriority(self, std::min(prio, kRaisedPriority));
    DWORD rx = 0, tx = 0;
    {
        plat::AutoCriticalSection g(m_csStats);
        DWORD now = plat::GetTickCount();
        // Age both histories (the accounting of 0 bytes).
        if (now != m_dwLastRxTick) AgeHistory(m_rgRxHistory, m_dwLastRxTick, m_dwRxBase, now);
        if (now != m_dwLastTxTick) AgeHistory(m_rgTxHistory, m_dwLastTxTick, m_dwTxBase, now);
        DWORD sumRx = 0, sumTx = 0;
        for (DWORD i = 0; i < kHistory; ++i) {
            // Slot 0 has weight 10, slot 1 weight 9 and so on; 55 is the sum 10 + 9 + ... + 1.
            // With 5500 bits in slot 0 alone the sum is 1000, which at a quantum of 500 ms gives
            // 2000 bits per second.
            sumRx += (10 - i) * m_rgRxHistory[i] / 55;
            sumTx += (10 - i) * m_rgTxHistory[i] / 55;
        }
        rx = static_cast<DWORD>(static_cast<uint64_t>(sumRx) * 1000 / m_dwQuantum);
        tx = static_cast<DWORD>(static_cast<uint64_t>(sumTx) * 1000 / m_dwQuantum);
    }
    if (prio >= 0) plat::SetThreadPriority(self, prio);
    if (rxRate != nullptr) *rxRate = rx;
    if (txRate != nullptr) *txRate = tx;
}

// Returns the milliseconds of one quantum that the measured traffic leaves free, both directions
// added together. With a quantum of 1000, a combined rate of 57600 and a line rate of 115200, used
// is 500 and 500 ms remain.
DWORD CSerialChannel::AvailableQuantum() {
    DWORD r = 0, s = 0;
    GetRates(&r, &s);
    uint64_t q = m_dwQuantum;
    uint64_t used = ((q * (static_cast<uint64_t>(r) + s) / 1000) * 1000) / m_dwBaudRate;
    // Traffic above the line rate leaves nothing (instead of wrapping below zero).
    return used >= q ? 0 : static_cast<DWORD>(q - used);
}

BOOL CSerialChannel::IsInDataMode() {
    plat::AutoCriticalSection g(m_csState);
    return (m_dwFlags & FLAG_DATAMODE) ? TRUE : FALSE;
}

DWORD CSerialChannel::Flags() {
    plat::AutoCriticalSection g(m_csState);
    return m_dwFlags;
}

// The abort bit shares m_dwFlags with the open, object and data mode bits, so changing it without
// the lock could lose another thread's update.
void CSerialChannel::SetAbort() {
    plat::AutoCriticalSection g(m_csState);
    m_dwFlags |= FLAG_ABORT;
}

void CSerialChannel::ClearAbort() {
    plat::AutoCriticalSection g(m_csState);
    m_dwFlags &= ~FLAG_ABORT;
}

BOOL CSerialChannel::FAbort() {
    plat::AutoCriticalSection g(m_csState);
    return (m_dwFlags & FLAG_ABORT) ? TRUE : FALSE;
}

// Test and clear happen under one lock. With FAbort followed by ClearAbort, an abort set between
// the two calls would be lost.
BOOL CSerialChannel::TestAndClearAbort() {
    plat::AutoCriticalSection g(m_csState);
    BOOL was = (m_dwFlags & FLAG_ABORT) ? TRUE : FALSE;
    m_dwFlags &= ~FLAG_ABORT;
    return was;
}

// The first claimant wins. A second claim fails even from the same context, until ReleaseOpener is
// called with the context that holds the claim.
BOOL CSerialChannel::ClaimOpener(void* context) {
    plat::AutoCriticalSection g(m_csOpener);
    if (m_pOpener != nullptr) return FALSE;
    m_pOpener = context;
    return TRUE;
}

void CSerialChannel::ReleaseOpener(void* context) {
    plat::AutoCriticalSection g(m_csOpener);
    if (m_pOpener == context) m_pOpener = nullptr;
}

bool CSerialChannel::IsOpener(void* context) {
    plat::AutoCriticalSection g(m_csOpener);
    // Without the null check, a null context would match an unclaimed channel.
    return context != nullptr && m_pOpener == context;
}
