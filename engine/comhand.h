// The serial channel to the modem's command port.
//
// CSerialChannel owns the port: it opens it by name with retries, sets line settings, time-outs and the event
// mask, wraps every port call so that it is refused cleanly while the port is not open, writes commands line
// by line, waits for port events with a watchdog, counts consecutive command failures and keeps the
// throughput statistics of the data call. It also carries the data-mode objects of the virtual serial port
// (command-mode, close and "RILDrv_DataMode" events, the data-mode buffer, the port gate).
//
// Thread contract
//   - The command thread is the only writer (WriteAll, WriteCommand); the response thread the only one that
//     waits for port events and reads. The platform serial port allows a write during another thread's event
//     wait; setting the event mask from any thread ends a pending wait at once (shutdown, watchdog).
//   - The flags word (open, data mode, abort) is read and written under the state lock; the histories under
//     the statistics lock; the virtual port's opener under the opener lock. No two of these are held at once.
//   - The consecutive-failure counter is written by the command thread only.
//   - Open, configure, close and destruction run while neither engine thread uses the port (start-up,
//     shutdown).
#pragma once

#include "platform/plat.h"
#include "ril/types.h"

#include <atomic>

class CRilDriver;
class CByteBuffer;

// Reader/writer gate of the virtual serial port: any number of readers (port users) or one writer (a data-mode
// interruption); waits end with failure when the cancel event (the channel's close event) is set.
class CPortGate {
public:
    CPortGate() = default;
    ~CPortGate();
    CPortGate(const CPortGate&) = delete;
    CPortGate& operator=(const CPortGate&) = delete;

    BOOL Init(plat::Handle cancelEvent);
    bool FInited() const { return m_fInited; }
    BOOL EnterReader();
    void LeaveReader();
    // Calls wake (which ends a pending port event wait) before each of at most 10 waits of 500 ms for the
    // readers to leave.
    BOOL EnterWriter(void (*wake)(void* arg), void* arg);
    void LeaveWriter();

private:
    bool m_fInited = false;
    plat::CriticalSection m_lock;
    DWORD m_dwReaders = 0;
    plat::Handle m_hEntry = nullptr;
    plat::Handle m_hResource = nullptr;
    plat::Handle m_hCancel = nullptr;
};

class CSerialChannel {
public:
    // Flags word.
    static constexpr DWORD FLAG_OBJECTS = 0x1;   // data-mode objects created
    static constexpr DWORD FLAG_OPEN = 0x2;      // port open
    static constexpr DWORD FLAG_DATAMODE = 0x4;  // data mode
    static constexpr DWORD FLAG_ABORT = 0x8;     // a hang-up is queued while a dial waits

    static constexpr DWORD kHistory = 10;
    static constexpr DWORD kEventMask = plat::kEvErr | plat::kEvBreak | plat::kEvRlsd | plat::kEvRxChar;   // 0xE1
    static constexpr DWORD kPieceGapMs = 50;         // pause between the lines of a multi-line command
    static constexpr DWORD kWriteStallLimit = 50;    // writes in a row that move no byte before a write fails

    enum class Direction { Receive, Send };

    // Constructs (defaults, registry values, creation ticks), creates the data-mode objects and opens the
    // port. Null on any failure.
    static CSerialChannel* Create();

    // Defaults, then "BaudRate", "DataModeInteruptionQuantum" and "MaxTimeouts" from HKLM
    // "Software\Microsoft\RIL"; no port is opened.
    CSerialChannel();
    // Closes an open port, closes the events, frees the data-mode buffer, destroys the gate.
    ~CSerialChannel();
    CSerialChannel(const CSerialChannel&) = delete;
    CSerialChannel& operator=(const CSerialChannel&) = delete;

    // Creates the command-mode, close and "RILDrv_DataMode" events, the data-mode buffer and the port gate;
    // sets FLAG_OBJECTS when all exist.
    BOOL CreateDataModeObjects();
    // Opens "ComPort" (default "COM6:") with up to "MaxOpenAttempts" attempts "OpenTimeout" ms apart and sets
    // the line; sets FLAG_OPEN.
    BOOL OpenPort();
    // Line settings, time-outs (reads return at once, writes within 100 ms), event mask 0xE1 and the port's
    // private code 0xAAAA5679 (0x81). The previous settings are copied out when asked.
    BOOL Configure(plat::LineSettings* prevLine = nullptr, plat::CommTimeouts* prevTimeouts = nullptr);
    // Sets the close event and closes the handle.
    BOOL ClosePort();

    // Port wrappers: each refuses (FALSE, no platform call) unless the objects exist, the port is open and the
    // handle is valid.
    BOOL Read(void* buffer, DWORD count, DWORD* read);
    BOOL Write(const void* data, DWORD count, DWORD* written);
    BOOL DeviceControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    BOOL WaitCommEvent(DWORD* events);
    BOOL ClearCommError(DWORD* errors, DWORD* inQueue = nullptr);
    BOOL ClearCommBreak();
    BOOL GetCommMask(DWORD* mask);
    BOOL SetCommMask(DWORD mask);
    BOOL GetModemStatus(DWORD* status);
    BOOL GetLineSettings(plat::LineSettings* settings);
    BOOL SetLineSettings(const plat::LineSettings& settings);
    BOOL GetTimeouts(plat::CommTimeouts* timeouts);
    BOOL SetTimeouts(const plat::CommTimeouts& timeouts);
    BOOL EscapeFunction(DWORD function);

    // Waits for a port event; a watchdog thread re-arms the mask after limitMs, which ends the wait with an
    // empty set. TRUE only when the watchdog ran, the wait succeeded and the set is not empty.
    BOOL WaitCommEventWithWatchdog(DWORD limitMs, DWORD* events);

    // Hands the text to the AT trace, then writes until every byte went out (FALSE on a failed write, or after
    // kWriteStallLimit writes in a row that moved nothing). Length 0: TRUE.
    BOOL WriteAll(CRilDriver* driver, const char* text, DWORD len);
    // Writes the text in pieces cut behind each CR, kPieceGapMs apart; FALSE as soon as a piece fails.
    BOOL WriteCommand(CRilDriver* driver, const char* text, DWORD len);

    // Consecutive command failures: a failure increments the count and, from "MaxTimeouts" on, raises
    // critical event 0xA007 (again for every further failure); a success resets it.
    void CountFailure(BOOL failed);
    DWORD ConsecutiveFailures() const { return m_dwConsecutiveFailures.load(); }

    // Throughput statistics.
    void AccountBytes(Direction dir, DWORD count);
    void GetRates(DWORD* rxRate, DWORD* txRate);
    DWORD AvailableQuantum();

    BOOL IsInDataMode();
    DWORD Flags();

    // The abort flag set by the dial watcher when a hang-up is queued while a dial waits.
    void SetAbort();
    void ClearAbort();
    BOOL FAbort();
    // Clears the flag; TRUE when it was set.
    BOOL TestAndClearAbort();

    // Data-mode objects.
    plat::Handle CommandModeEvent() const { return m_hCommandModeEvent; }
    plat::Handle CloseEvent() const { return m_hCloseEvent; }
    plat::Handle DataModeEvent() const { return m_hDataModeEvent; }
    CByteBuffer* DataModeBuffer() const { return m_pDataModeBuffer; }
    CPortGate& Gate() { return m_gate; }
    plat::CriticalSection& StateLock() { return m_csState; }
    // The virtual port's single open context (opener lock).
    BOOL ClaimOpener(void* context);
    void ReleaseOpener(void* context);
    bool IsOpener(void* context);

    DWORD BaudRate() const { return m_dwBaudRate; }
    DWORD Quantum() const { return m_dwQuantum; }
    DWORD MaxTimeouts() const { return m_dwMaxTimeouts; }
    plat::Handle PortHandle() const { return m_hPort; }

private:
    plat::Handle Port();   // the handle while the port is usable, else null
    BOOL SetLine(plat::LineSettings* prev);
    void AgeHistory(DWORD* history, DWORD& lastTick, DWORD& base, DWORD now);

    CPortGate m_gate;
    plat::Handle m_hPort = nullptr;
    plat::Handle m_hCommandModeEvent = nullptr;
    plat::Handle m_hCloseEvent = nullptr;
    plat::Handle m_hDataModeEvent = nullptr;
    CByteBuffer* m_pDataModeBuffer = nullptr;
    DWORD m_dwBaudRate = 115200;
    DWORD m_dwQuantum = 500;
    DWORD m_rgRxHistory[kHistory] = {};
    DWORD m_rgTxHistory[kHistory] = {};
    DWORD m_dwLastRxTick = 0;
    DWORD m_dwLastTxTick = 0;
    // Start of the newest quantum of each history: ageing counts whole quanta from here, so that frequent
    // calls still move the histories on.
    DWORD m_dwRxBase = 0;
    DWORD m_dwTxBase = 0;
    void* m_pOpener = nullptr;
    plat::CriticalSection m_csState;
    plat::CriticalSection m_csOpener;
    plat::CriticalSection m_csStats;
    DWORD m_dwFlags = 0;
    std::atomic<DWORD> m_dwConsecutiveFailures{0};
    DWORD m_dwMaxTimeouts = 10;
};
