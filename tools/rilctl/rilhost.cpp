// rilhost: the device manager's and radio proxy's side of librildrv.so, for host programs and tests.
#include "tools/rilctl/rilhost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/plat.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"

#ifndef RILHOST_DRIVER_PATH
// A build can define its own path. This fallback has no slash, so dlopen looks it up along the
// dynamic loader's search path.
#define RILHOST_DRIVER_PATH "librildrv.so"
#endif

namespace rilhost {

namespace {

constexpr char kRilKey[] = "HKLM\\Software\\Microsoft\\RIL";
constexpr char kDefaultPort[] = "COM6:";
// The device manager passes the driver's active registry key; the driver only records it.
constexpr char16_t kActiveKey[] = u"Drivers\\BuiltIn\\RIL";
constexpr DWORD kGenericReadWrite = 0xC0000000u;
constexpr DWORD kShareReadWrite = 0x3u;
// 522 bytes, room for 261 UTF-16 units of the wake event's name.
constexpr DWORD kWakeNameBytes = 2 * 261;
// Starting size of the fetch buffer; FetchAll enlarges it when a record needs more.
constexpr DWORD kFirstFetchSize = 4096;
// A record can never be larger than this; a driver that asks for more is refused rather than obeyed.
constexpr DWORD kLargestRecord = 16u * 1024u * 1024u;

// memcpy rather than a pointer cast, because the fields come from byte buffers with no promised
// alignment.
DWORD GetDword(const uint8_t* p)
{
    DWORD v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void PutDword(uint8_t* p, DWORD v)
{
    std::memcpy(p, &v, sizeof(v));
}

}  // namespace

// Data shorter than four bytes reads as 0, the same as a real zero; check data.size() where the
// difference matters.
DWORD Record::FirstDword() const
{
    return data.size() >= 4 ? GetDword(data.data()) : 0;
}

// Stops at the first NUL or after maxChars units, whichever comes first, so the text need not be
// terminated. A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxChars)
{
    std::string out;
    for (size_t i = 0; i < maxChars && text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxChars && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as
            // F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A broken sequence yields one U+FFFD, and decoding resumes at the byte that broke it. Example: C3
// 41 becomes U+FFFD followed by "A", since 41 is not consumed as a continuation.
std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<uint8_t>(text[i]);
        uint32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        }
        ++i;
        // A stray continuation byte (80 to BF) or a lead of F8 and above has extra == 0 and is
        // rejected here.
        bool ok = b < 0x80 || extra > 0;
        for (size_t k = 0; k < extra && ok; ++k, ++i) {
            if (i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
        }
        if (!ok) {
            c = 0xFFFD;
        }
        // Example: 0x1F600 - 0x10000 = 0xF600; its top bits 0x3D give D83D and its low ten bits
        // 0x200 give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string Host::DefaultLibraryPath()
{
    return RILHOST_DRIVER_PATH;
}

Host::Host() = default;

// The receiver thread must be joined before its std::thread member is destroyed, or the process
// terminates.
Host::~Host()
{
    Stop();
}

// Common exit for a failed Start: stores the reason if the caller wants it, undoes the steps
// already taken through Stop, and returns false so that callers can return the result directly.
bool Host::Fail(std::string* error, std::string text)
{
    if (error != nullptr) {
        *error = std::move(text);
    }
    Stop();
    return false;
}

// Brings the driver up in dependency order: registry and port mapping, library, DllMain, RIL_Init,
// RIL_Open, notification events, and the receiver thread last. Handles are stored in members as
// soon as they are obtained, so a failure at a later step lets Stop release them.
bool Host::Start(const Options& options, std::string* error)
{
    if (Running() || m_module != nullptr) {
        return Fail(error, "the driver is already running in this process");
    }
    {
        // Record indexes kept from an earlier run mean nothing after this.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }
    // Must come before the "ComPort" lookup below, which may read a value from this file.
    if (!options.registryFile.empty()) {
        std::string why;
        if (!plat::RegLoadFile(options.registryFile, &why, false)) {
            return Fail(error, "registry file refused: " + (why.empty() ? options.registryFile : why));
        }
    }
    // 0 leaves the current time scale alone.
    if (options.timeScale != 0) {
        CePlat_SetTimeScale(options.timeScale);
    }

    // The driver opens the port named by "ComPort" (default "COM6:"); that name is mapped to the host path.
    char port[64] = {};
    if (CePlat_RegGetString(kRilKey, "ComPort", port, sizeof(port)) == 0 || port[0] == 0) {
        std::strcpy(port, kDefaultPort);
    }
    m_portName = port;
    if (!options.port.empty()) {
        if (CePlat_MapDevice(port, options.port.c_str()) == 0) {
            return Fail(error, "cannot map " + m_portName + " to " + options.port);
        }
    }

    std::string library = options.library.empty() ? DefaultLibraryPath() : options.library;
    // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, instead of at some later
    // call.
    m_module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr) {
        const char* why = dlerror();
        return Fail(error, "cannot load " + library + ": " + (why != nullptr ? why : "unknown error"));
    }
    m_dllMain = reinterpret_cast<PFN_DllMain>(dlsym(m_module, "DllMain"));
    m_init = reinterpret_cast<PFN_Init>(dlsym(m_module, "RIL_Init"));
    m_deinit = reinterpret_cast<PFN_Deinit>(dlsym(m_module, "RIL_Deinit"));
    m_open = reinterpret_cast<PFN_Open>(dlsym(m_module, "RIL_Open"));
    m_close = reinterpret_cast<PFN_Close>(dlsym(m_module, "RIL_Close"));
    m_ioControl = reinterpret_cast<PFN_IOControl>(dlsym(m_module, "RIL_IOControl"));
    if (m_dllMain == nullptr || m_init == nullptr || m_deinit == nullptr || m_open == nullptr ||
        m_close == nullptr || m_ioControl == nullptr) {
        return Fail(error, library + " lacks a stream driver export");
    }
    // Reason 1 is process attach; Stop sends the matching 0, process detach.
    if (!m_dllMain(m_module, 1, nullptr)) {
        m_dllMain = nullptr;  // no matching detach
        return Fail(error, "DllMain refused to attach");
    }

    // The key travels as an integer holding a pointer. kActiveKey has static storage, so the
    // pointer stays valid after the call.
    m_device = m_init(reinterpret_cast<DWORD_PTR>(kActiveKey));
    if (m_device == 0) {
        return Fail(error, "RIL_Init failed (is " + m_portName + " mapped to a modem port?)");
    }
    m_client = m_open(m_device, kGenericReadWrite, kShareReadWrite);
    if (m_client == 0) {
        return Fail(error, "RIL_Open failed");
    }

    // The process id keeps the default names of two host processes apart.
    std::string name = options.eventName.empty() ? "rilhost_" + std::to_string(getpid()) : options.eventName;
    std::u16string wide = Utf8ToUtf16(name);
    uint8_t wake[kWakeNameBytes] = {};
    DWORD got = 0;
    // Lengths are in bytes and include the terminating NUL: a ten-character name is sent as 22
    // bytes. The driver answers with the name of the wake event, so fewer than 2 bytes cannot hold
    // a name.
    if (!m_ioControl(m_client, RIL_IOCTL_REGISTERNOTIFICATIONS, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t)), wake, sizeof(wake), &got) ||
        got < 2) {
        return Fail(error, "registering for notifications as \"" + name + "\" failed");
    }
    std::u16string wakeName(reinterpret_cast<const char16_t*>(wake), got / 2);
    // The returned length may count terminating NULs, which must not become part of the event
    // name.
    while (!wakeName.empty() && wakeName.back() == 0) {
        wakeName.pop_back();
    }
    m_wakeName = Utf16ToUtf8(wakeName.c_str(), wakeName.size());
    m_wake = plat::OpenEvent(wakeName);
    m_clientEvent = plat::OpenEvent(wide);
    m_stop = plat::CreateEvent(true, false);
    // m_clientEvent is left out of this check because ReceiveLoop can work without it.
    if (m_wake == nullptr || m_stop == nullptr) {
        return Fail(error, "cannot open the notification event \"" + m_wakeName + "\"");
    }
    m_fetch.assign(kFirstFetchSize, 0);
    // Started last: the loop uses the events, the client handle and m_fetch as soon as it runs.
    m_receiver = std::thread([this] { ReceiveLoop(); });
    return true;
}

// Undoes Start in reverse and copes with a partial start or a repeated call, since each step tests
// its own member. Not to be called from the listener: that runs on the receiver thread, which
// cannot join itself.
void Host::Stop()
{
    // The receiver must end first, as it uses the client handle and waits on the events released
    // below.
    if (m_receiver.joinable()) {
        plat::SetEvent(m_stop);
        m_receiver.join();
    }
    if (m_client != 0 && m_close != nullptr) {
        m_close(m_client);
    }
    m_client = 0;
    bool unload = true;
    if (m_device != 0 && m_deinit != nullptr) {
        // A driver that could not stop its threads keeps running code: it must stay loaded.
        unload = m_deinit(m_device) != FALSE;
    }
    m_device = 0;
    for (plat::Handle* h : {&m_wake, &m_clientEvent, &m_stop}) {
        if (*h != nullptr) {
            plat::CloseHandle(*h);
            *h = nullptr;
        }
    }
    if (m_module != nullptr && m_dllMain != nullptr) {
        m_dllMain(m_module, 0, nullptr);
    }
    // Both branches leave m_module null, which Start requires before it will run again.
    if (unload) {
        Unload();
    } else {
        m_module = nullptr;  // deliberately left loaded
    }
    // These point into the library. With m_ioControl null, a later IoControl returns false instead
    // of calling through a stale pointer.
    m_dllMain = nullptr;
    m_init = nullptr;
    m_deinit = nullptr;
    m_open = nullptr;
    m_close = nullptr;
    m_ioControl = nullptr;
}

void Host::Unload()
{
    if (m_module != nullptr) {
        dlclose(m_module);
        m_module = nullptr;
    }
}

// False means either that no client is open or that the driver refused the code. In the first case
// *outActual is not written, so callers preset it.
bool Host::IoControl(DWORD code, const void* in, DWORD inLen, void* out, DWORD outLen, DWORD* outActual)
{
    if (m_ioControl == nullptr || m_client == 0) {
        return false;
    }
    return m_ioControl(m_client, code, static_cast<const BYTE*>(in), inLen, static_cast<BYTE*>(out), outLen,
                       outActual) != FALSE;
}

// Accepted means the driver took the call and returned exactly four bytes; value may still be an
// error HRESULT. The completion arrives separately through the receiver thread, possibly before
// this returns, and AwaitCompletion finds it in either case.
RequestResult Host::Request(DWORD code, const void* in, DWORD inLen)
{
    RequestResult r;
    // Taken before the call, so the time the driver spends in it counts towards the request's
    // duration.
    r.tick = plat::GetTickCount();
    uint8_t out[4] = {};
    DWORD got = 0;
    r.accepted = IoControl(code, in, inLen, out, sizeof(out), &got) && got == sizeof(out);
    if (r.accepted) {
        r.value = static_cast<HRESULT>(GetDword(out));
    }
    return r;
}

// Body of the receiver thread: sleeps until an event is set, then empties the driver's queue.
// Index 0 is the stop event, 1 the wake event and 2 the optional client event.
void Host::ReceiveLoop()
{
    plat::Handle handles[3] = {m_stop, m_wake, m_clientEvent};
    DWORD count = m_clientEvent != nullptr ? 3 : 2;
    for (;;) {
        DWORD w = plat::WaitForMultiple(count, handles, plat::kInfinite);
        if (w == plat::kWaitObject0 || w == plat::kWaitFailed) {
            return;
        }
        // Reset before fetching: a signal raised during FetchAll then stays set and causes another
        // pass, whereas a reset afterwards could erase it.
        if (w == plat::kWaitObject0 + 2) {
            // The client event is manual reset and only says "look now".
            plat::ResetEvent(m_clientEvent);
        }
        FetchAll();
    }
}

// Takes records until the driver has no more. The header holds the buffer size at offset 0, the
// record's full size at 4, its code at 8 and its id at 12; the data follows the header.
void Host::FetchAll()
{
    for (;;) {
        auto size = static_cast<DWORD>(m_fetch.size());
        std::fill(m_fetch.begin(), m_fetch.begin() + RILDRVNOTIFICATION_HEADER, 0);
        PutDword(m_fetch.data(), size);
        DWORD got = 0;
        if (!IoControl(RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0, m_fetch.data(), size, &got)) {
            return;  // the queue is empty
        }
        DWORD needed = GetDword(m_fetch.data() + 4);
        // Example: a 5000-byte record does not fit the first 4096 bytes, so the buffer grows to
        // 5000 and the loop asks again. The larger buffer is kept for later records.
        if (needed > size) {
            if (needed > kLargestRecord) {
                return;
            }
            m_fetch.assign(needed, 0);  // the record stays first in the queue; fetch it again
            continue;
        }
        Record rec;
        rec.code = GetDword(m_fetch.data() + 8);
        rec.id = GetDword(m_fetch.data() + 12);
        rec.tick = plat::GetTickCount();
        // Guards the unsigned subtraction, which would wrap to a huge length for a size below the
        // header's.
        DWORD dataLen = needed >= RILDRVNOTIFICATION_HEADER ? needed - RILDRVNOTIFICATION_HEADER : 0;
        rec.data.assign(m_fetch.begin() + RILDRVNOTIFICATION_HEADER,
                        m_fetch.begin() + RILDRVNOTIFICATION_HEADER + dataLen);
        std::function<void(const Record&)> listener;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied so that it can be called without the lock; a listener that calls Received or
            // SetListener would otherwise deadlock.
            listener = m_listener;
        }
        // Runs before the record is stored, so the listener does not yet find it in Received, and
        // waiters see it only after the listener returns. Waiting here for a later record would
        // block the thread that delivers it.
        if (listener) {
            listener(rec);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(std::move(rec));
        }
        // Waiters may be looking for different records, so all of them must recheck.
        m_arrived.notify_all();
    }
}

// The caller holds the lock; pred runs under it, and it is released only while sleeping. pred is
// tested before the time, so a timeout of 0 is a single check of what has already arrived.
template <typename Pred>
bool Host::WaitFor(std::unique_lock<std::mutex>& lock, DWORD timeoutMs, Pred pred)
{
    const DWORD start = plat::GetTickCount();
    for (;;) {
        if (pred()) {
            return true;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        DWORD passed = plat::GetTickCount() - start;
        if (passed >= timeoutMs) {
            return false;
        }
        // Driver time runs `scale` times faster than real time.
        uint32_t scale = std::max<uint32_t>(1, plat::GetTimeScale());
        // Rounded up so the wait never becomes 0 and spins. Example: 1000 ms left at scale 300
        // gives (1000 + 299) / 300 = 4 real ms.
        auto realMs = std::max<uint64_t>(1, (static_cast<uint64_t>(timeoutMs - passed) + scale - 1) / scale);
        m_arrived.wait_for(lock, std::chrono::milliseconds(realMs));
    }
}

// Searches from the first record, so a completion that came before the call is found at once.
// Records are not consumed: asking again returns the same one. Id 0 marks notifications and never
// matches, so it waits out the timeout.
std::optional<Record> Host::AwaitCompletion(DWORD id, DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const Record* found = nullptr;
    bool ok = WaitFor(lock, timeoutMs, [&] {
        for (const Record& r : m_records) {
            if (r.id == id && id != 0) {
                found = &r;
                return true;
            }
        }
        return false;
    });
    if (!ok) {
        return std::nullopt;
    }
    // The pointer into m_records is still valid because the lock has been held since the match;
    // the copy is made before it is released.
    return *found;
}

// Considers only records with id 0 at position `from` or later. To wait for the next one of the
// same code, pass the returned index plus 1. *index is left unchanged on a timeout.
std::optional<Record> Host::AwaitNotification(DWORD code, DWORD timeoutMs, size_t from, size_t* index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t at = 0;
    bool ok = WaitFor(lock, timeoutMs, [&] {
        for (size_t i = from; i < m_records.size(); ++i) {
            if (m_records[i].id == 0 && m_records[i].code == code) {
                at = i;
                return true;
            }
        }
        return false;
    });
    if (!ok) {
        return std::nullopt;
    }
    if (index != nullptr) {
        *index = at;
    }
    return m_records[at];
}

// Returns the record at position `from`, completion or notification alike; pass from + 1 to get
// the one after it.
std::optional<Record> Host::AwaitAny(DWORD timeoutMs, size_t from)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitFor(lock, timeoutMs, [&] { return m_records.size() > from; })) {
        return std::nullopt;
    }
    return m_records[from];
}

// A snapshot copy whose positions match the `from` and `index` values of the Await methods.
std::vector<Record> Host::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

// Read before triggering something and passed as `from`, this makes a wait skip the records
// already there.
size_t Host::ReceivedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

// Applies from the next record fetched; an empty function turns listening off. A call to the
// previous listener may still be running or about to start when this returns, so what it captured
// must live on, at the latest until Stop has joined the receiver.
void Host::SetListener(std::function<void(const Record&)> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

}  // namespace rilhost
