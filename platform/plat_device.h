// Devices opened by name ("COM6:", "WAV1:", "LED1:", "DEX1:", "SMD1:", ...).
//
// A serial name is mapped to a host path by the string value of the same name under HKLM "Platform\Devices"
// (for example "COM6:"="/dev/ttyUSB0", or a pty) or by MapDevice; it is driven with termios. "WAV1:",
// "LED1:" and "DEX1:" are built-in recorders that accept their control codes; mapping one of them to an empty
// path removes it. Every open, close and control call is journalled (facilities device, serial, led).
#pragma once

#include "platform/plat_base.h"

#pragma GCC visibility push(default)

namespace plat {

// Access and share bits, creation dispositions.
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kFileShareRead = 0x1;
constexpr DWORD kFileShareWrite = 0x2;
constexpr DWORD kOpenExisting = 3;

// Opens a device. nullptr with kErrorFileNotFound for a name that is not mapped or removed (a trace line
// names the device and how to map it), kErrorGenFailure when the host path cannot be opened.
// Fault point "open:<name>" (for example "open:COM6:"). Built-in devices accept any number of opens.
Handle CreateFile(std::u16string_view name, DWORD access, DWORD share, DWORD creation = kOpenExisting,
                  DWORD flags = 0);
// Serial: returns what is there within the read time-outs (possibly 0 bytes). FALSE when the port is gone.
bool ReadFile(Handle device, void* buffer, DWORD size, DWORD* bytesRead);
// Serial: writes within the write time-outs; *written may be less than size.
bool WriteFile(Handle device, const void* data, DWORD size, DWORD* written);
// Device control. Serial ports accept the private codes below (recorded, never written to the modem);
// built-in devices record every code with its input bytes.
bool DeviceIoControl(Handle device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned);

// Private control codes of the serial port driver.
constexpr DWORD kIoctlSerialPrivate = 0xAAAA5679u;   // one byte, for example 0x81
constexpr DWORD kIoctlSerialAtLog = 0xAAAA567Au;     // AT-log text
constexpr DWORD kIoctlSerialAtLogEvent = 0xAAAA567Bu;
// Built-in device codes.
constexpr DWORD kIoctlWaveMessage = 0x001D000Cu;     // WAV1: 20-byte record in, same record out
constexpr DWORD kIoctlDexStatus = 0x90000078u;       // DEX1: 4-byte status out (HKLM "Platform" "Dex1Status")

// --- Serial ports -------------------------------------------------------------------------------------------
// Line settings (the fields the driver sets; applied with termios where a host port has them).
constexpr uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2;
constexpr uint8_t kOneStopBit = 0, kTwoStopBits = 2;
constexpr uint8_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
constexpr uint8_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2, kRtsControlToggle = 3;
struct LineSettings {
    DWORD baudRate = 115200;
    uint8_t byteSize = 8;
    uint8_t parity = kNoParity;
    uint8_t stopBits = kOneStopBit;
    bool binary = true;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    uint8_t dtrControl = kDtrControlEnable;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool outX = false;
    bool inX = false;
    bool errorChar = false;
    bool nullStrip = false;
    uint8_t rtsControl = kRtsControlEnable;
    bool abortOnError = false;
};
bool GetCommState(Handle port, LineSettings* settings);
bool SetCommState(Handle port, const LineSettings& settings);

// Time-outs in ms. Interval 0xFFFFFFFF with both read totals 0: a read returns at once with what is there.
struct CommTimeouts {
    DWORD readIntervalTimeout = 0;
    DWORD readTotalTimeoutMultiplier = 0;
    DWORD readTotalTimeoutConstant = 0;
    DWORD writeTotalTimeoutMultiplier = 0;
    DWORD writeTotalTimeoutConstant = 0;
};
bool GetCommTimeouts(Handle port, CommTimeouts* timeouts);
bool SetCommTimeouts(Handle port, const CommTimeouts& timeouts);

// Comm events.
constexpr DWORD kEvRxChar = 0x0001;
constexpr DWORD kEvRxFlag = 0x0002;
constexpr DWORD kEvTxEmpty = 0x0004;
constexpr DWORD kEvCts = 0x0008;
constexpr DWORD kEvDsr = 0x0010;
constexpr DWORD kEvRlsd = 0x0020;
constexpr DWORD kEvBreak = 0x0040;
constexpr DWORD kEvErr = 0x0080;
constexpr DWORD kEvRing = 0x0100;
// Setting the mask (from any thread, even to the same value) ends a pending WaitCommEvent at once with an
// empty event set.
bool SetCommMask(Handle port, DWORD mask);
bool GetCommMask(Handle port, DWORD* mask);
// Waits without a time limit for an event of the mask. Received characters are level-triggered: bytes that
// are waiting unread end the wait at once with kEvRxChar. FALSE at once with a mask of 0, and FALSE
// (kErrorBrokenPipe) when the other end of the port has gone away.
bool WaitCommEvent(Handle port, DWORD* events);

// Modem control lines. A pty has none: DTR and RTS are then kept by the platform and always succeed.
constexpr DWORD kSetXoff = 1, kSetXon = 2, kSetRts = 3, kClrRts = 4, kSetDtr = 5, kClrDtr = 6, kSetBreak = 8,
                kClrBreak = 9;
bool EscapeCommFunction(Handle port, DWORD function);
// Modem status bits; on a port without lines CTS and DSR read as on and carrier as set by
// test::SetModemStatus (default off).
constexpr DWORD kMsCtsOn = 0x10, kMsDsrOn = 0x20, kMsRingOn = 0x40, kMsRlsdOn = 0x80;
bool GetCommModemStatus(Handle port, DWORD* status);
// Clears and reports line errors (kCeBreak, kCeFrame, kCeOverrun, kCeRxParity); *inQueue bytes waiting.
constexpr DWORD kCeRxOver = 0x1, kCeOverrun = 0x2, kCeRxParity = 0x4, kCeFrame = 0x8, kCeBreak = 0x10;
bool ClearCommError(Handle port, DWORD* errors, DWORD* inQueue = nullptr);
bool ClearCommBreak(Handle port);
bool SetCommBreak(Handle port);
constexpr DWORD kPurgeTxAbort = 0x1, kPurgeRxAbort = 0x2, kPurgeTxClear = 0x4, kPurgeRxClear = 0x8;
bool PurgeComm(Handle port, DWORD flags);

// Maps a device name to a host path ("" removes a built-in device or unmaps a serial one); an explicit map
// takes precedence over HKLM "Platform\Devices".
void MapDevice(std::u16string_view name, const std::string& hostPath);

}  // namespace plat

#pragma GCC visibility pop
