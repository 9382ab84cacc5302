// rilhost: runs librildrv.so the way the platform's device manager and radio proxy do, inside a host program.
//
// Start() loads the library with dlopen, calls DllMain(module, 1, 0), maps the driver's serial port name (the
// registry's "ComPort", default "COM6:") to the given host path with the platform's device mapping, calls
// RIL_Init, opens one client with RIL_Open and registers it for notifications by event name. A receiver thread
// then waits on the client's named events (the queue's wake event, whose name the registration returns, and
// the client's own event) and fetches every record with the get-next-notification code, growing its buffer
// when a record does not fit. Stop() closes the client, calls RIL_Deinit, DllMain(module, 0, 0) and unloads.
//
// Every record received (completions and notifications) is kept in arrival order with the platform tick of
// its arrival; the await functions look at that list and wait on the platform's time base, so their time-outs
// are in driver milliseconds and scale with CePlat_SetTimeScale like every driver time-out.
//
// Thread contract: the receiver thread appends records under the host's mutex; any thread may call Request,
// the await functions and Received at any time. Start and Stop belong to one thread and must not overlap any
// other call. The driver is a process singleton: one Host may be started at a time.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_base.h"
#include "ril/types.h"

namespace rilhost {

// One completion or notification as fetched from the driver.
struct Record {
    DWORD code = 0;             // result kind of a completion, notification code of a notification
    DWORD id = 0;               // command id of a completion; 0 for a notification
    std::vector<uint8_t> data;  // the bytes behind the 16-byte header
    DWORD tick = 0;             // platform tick when it was fetched
    bool IsCompletion() const { return id != 0; }
    // The first 32-bit value of the data (the RIL error code of an error completion), 0 when shorter.
    DWORD FirstDword() const;
};

struct Options {
    std::string library;        // path of librildrv.so; empty: DefaultLibraryPath()
    std::string port;           // host path of the modem port (a pty slave or a serial device)
    std::string registryFile;   // merged into the registry before start (not written back); may be empty
    uint32_t timeScale = 0;     // 0: leave the time base as it is
    std::string eventName;      // client event name; empty: "rilhost_" + process id
};

// The result of one RIL_IOControl request code.
struct RequestResult {
    bool accepted = false;      // RIL_IOControl returned TRUE
    HRESULT value = 0;          // the 32-bit answer: a command id (>= 0) or an error HRESULT
    DWORD tick = 0;             // platform tick when the request was issued
    bool Pending() const { return accepted && value > 0; }
};

class Host {
public:
    Host();
    ~Host();  // stops
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool Start(const Options& options, std::string* error);
    void Stop();
    bool Running() const { return m_device != 0; }

    // A request code with its input record. The answer of a request code is one 32-bit value.
    RequestResult Request(DWORD code, const void* in, DWORD inLen);
    // Any control code (driver-level ones included), with the caller's output buffer.
    bool IoControl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen, DWORD* outActual);

    // Waits (driver milliseconds) for the completion of command id; it stays in Received().
    std::optional<Record> AwaitCompletion(DWORD id, DWORD timeoutMs);
    // Waits for a notification with this code received at index `from` or later of Received(); *index (when
    // given) receives its index.
    std::optional<Record> AwaitNotification(DWORD code, DWORD timeoutMs, size_t from = 0,
                                            size_t* index = nullptr);
    // Waits for any record at index `from` or later.
    std::optional<Record> AwaitAny(DWORD timeoutMs, size_t from);

    std::vector<Record> Received() const;
    size_t ReceivedCount() const;
    // Called on the receiver thread for every record, before it is visible to the await functions.
    void SetListener(std::function<void(const Record&)> listener);

    DWORD_PTR Device() const { return m_device; }
    DWORD_PTR Client() const { return m_client; }
    std::string WakeEventName() const { return m_wakeName; }
    // The driver's port name that was mapped to Options::port.
    std::string PortName() const { return m_portName; }

    // The path of librildrv.so next to this build (RILHOST_DRIVER_PATH), or "librildrv.so".
    static std::string DefaultLibraryPath();

private:
    using PFN_DllMain = BOOL (*)(void*, DWORD, void*);
    using PFN_Init = DWORD_PTR (*)(DWORD_PTR);
    using PFN_Deinit = BOOL (*)(DWORD_PTR);
    using PFN_Open = DWORD_PTR (*)(DWORD_PTR, DWORD, DWORD);
    using PFN_Close = BOOL (*)(DWORD_PTR);
    using PFN_IOControl = BOOL (*)(DWORD_PTR, DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD*);

    bool Fail(std::string* error, std::string text);
    void ReceiveLoop();
    void FetchAll();
    void Unload();
    // Waits until pred() holds (checked under the mutex) or timeoutMs of driver time have passed.
    template <typename Pred>
    bool WaitFor(std::unique_lock<std::mutex>& lock, DWORD timeoutMs, Pred pred);

    void* m_module = nullptr;
    PFN_DllMain m_dllMain = nullptr;
    PFN_Init m_init = nullptr;
    PFN_Deinit m_deinit = nullptr;
    PFN_Open m_open = nullptr;
    PFN_Close m_close = nullptr;
    PFN_IOControl m_ioControl = nullptr;

    DWORD_PTR m_device = 0;
    DWORD_PTR m_client = 0;
    std::string m_wakeName;
    std::string m_portName;
    plat::Handle m_wake = nullptr;         // the notification queue's wake event
    plat::Handle m_clientEvent = nullptr;  // the client's own event
    plat::Handle m_stop = nullptr;         // ends the receiver
    std::thread m_receiver;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Record> m_records;
    std::function<void(const Record&)> m_listener;
    std::vector<uint8_t> m_fetch;  // receiver thread only
};

// Wide text (UTF-16, up to a NUL or the end) as UTF-8.
std::string Utf16ToUtf8(const char16_t* text, size_t maxChars);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace rilhost
