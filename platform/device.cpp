// Devices: name mapping, the built-in recorders ("WAV1:", "LED1:", "DEX1:") and serial ports over termios.
//
// A serial port keeps an eventfd next to its descriptor: SetCommMask writes it so that a WaitCommEvent in
// another thread returns at once with an empty event set. Received characters are level-triggered: the wait
// asks the descriptor how many bytes are unread before it sleeps.
#include "platform/plat_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

namespace plat::detail {

namespace {

enum class DevKind { Serial, Wave, Led, Dex };

// State kept by device name rather than by handle, so it outlives the handles. The keys are
// folded, and every lookup has to fold its name first.
struct DeviceState {
    std::mutex lock;
    std::map<std::u16string, std::string> maps;        // folded name -> host path ("" removes)
    std::map<std::u16string, DWORD> modemStatus;       // folded name -> test-set status bits
    std::map<std::u16string, bool> dtr;                // folded name -> DTR raised
    std::map<std::u16string, DWORD> openExclusive;     // folded name -> number of open handles without sharing
    std::map<std::u16string, DWORD> openCount;
};

DeviceState& D() {
    // Never destroyed, so a handle closed during static destruction still finds it.
    static DeviceState* d = new DeviceState;
    return *d;
}

struct DeviceObj : KObject {
    DeviceObj() : KObject(ObjType::Device) {}
    ~DeviceObj() override {
        // The descriptors are closed with the last reference, not with the handle. A thread still
        // inside ReadFile or WaitCommEvent holds a reference, so its descriptor number cannot be
        // reused under it.
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void OnHandleClosed() override {
        // Set before the wake-up, so that a waiter which wakes finds the flag already true.
        closed.store(true);
        Wake();
        {
            std::lock_guard<std::mutex> g(D().lock);
            auto key = FoldString(name);
            // Entries are erased at zero because CreateFile asks whether a key exists, not what
            // its count is.
            if (--D().openCount[key] == 0) D().openCount.erase(key);
            // Only an open with share 0 was counted as exclusive, so only that one is counted
            // back.
            if (share == 0 && --D().openExclusive[key] == 0) D().openExclusive.erase(key);
        }
        JournalWrite("device", "close " + Quote(name));
    }

    void Wake() {
        // Built-in devices have no wake descriptor and skip this.
        if (wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t r = ::write(wakeFd, &one, sizeof one);
            (void)r;
        }
    }

    DevKind kind = DevKind::Serial;
    std::u16string name;
    std::string label;   // UTF-8 name for journal lines
    DWORD share = 0;
    // Serial only.
    int fd = -1;
    int wakeFd = -1;
    bool isTty = false;
    std::mutex lock;   // settings and time-outs
    LineSettings settings;
    CommTimeouts timeouts;
    // Atomic, so that WaitCommEvent can look at these fields without holding a lock while it
    // sleeps.
    std::atomic<DWORD> mask{0};
    // Counts calls of SetCommMask, so setting the same mask again is noticed too.
    std::atomic<uint64_t> maskGeneration{0};
    std::atomic<DWORD> pendingEvents{0};
    std::atomic<bool> closed{false};
};

// Open serial ports by folded name (D().lock), for carrier-change events.
std::vector<std::pair<std::u16string, std::weak_ptr<DeviceObj>>>& Serials() {
    // The references are weak, so the list does not keep a closed port open.
    static auto* v = new std::vector<std::pair<std::u16string, std::weak_ptr<DeviceObj>>>;
    return *v;
}

void SignalPortsByName(std::u16string_view device, DWORD events) {
    std::lock_guard<std::mutex> g(D().lock);
    auto key = FoldString(device);
    for (auto& [name, weak] : Serials()) {
        if (name != key) continue;
        // This may become the last reference, in which case the destructor runs with D().lock
        // held. The destructor must therefore not take that lock.
        if (auto d = weak.lock()) {
            // The events are stored before the wake-up, otherwise the waiter could wake, find
            // nothing and sleep again. fetch_or keeps earlier events not yet collected.
            d->pendingEvents.fetch_or(events);
            d->Wake();
        }
    }
}

std::shared_ptr<DeviceObj> DevOf(Handle h) {
    auto d = LookupAs<DeviceObj>(h, ObjType::Device);
    // The object can outlive its handle while another thread is using it, so a closed one is
    // treated as an invalid handle.
    if (d && d->closed.load()) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return d;
}

std::shared_ptr<DeviceObj> SerialOf(Handle h) {
    auto d = DevOf(h);
    // The built-in recorders are valid devices but have no line settings, so the comm calls refuse
    // them with a different error.
    if (d && d->kind != DevKind::Serial) {
        SetLastError(kErrorNotSupported);
        return nullptr;
    }
    return d;
}

void SerialJournal(const DeviceObj& d, const std::string& detail) { JournalWrite("serial", d.label + " " + detail); }

bool BuiltInKind(std::u16string_view folded, DevKind* kind) {
    // Expects a name already folded, and leaves *kind unset when it returns false.
    if (folded == u"wav1:") *kind = DevKind::Wave;
    else if (folded == u"led1:") *kind = DevKind::Led;
    else if (folded == u"dex1:") *kind = DevKind::Dex;
    else return false;
    return true;
}

// The host path of a name: explicit map first, then HKLM "Platform\Devices". *found tells whether any
// mapping exists (an empty path is a mapping that removes the device).
std::string MappedPath(std::u16string_view name, bool* found) {
    auto key = FoldString(name);
    {
        // The lock covers only the map and is released before the platform setting is read.
        std::lock_guard<std::mutex> g(D().lock);
        auto it = D().maps.find(key);
        // An explicit entry wins even when its path is empty, so MapDevice with "" hides a
        // configured device.
        if (it != D().maps.end()) {
            *found = true;
            return it->second;
        }
    }
    std::u16string v;
    if (PlatformString(u"Devices", name, &v)) {
        *found = true;
        return ToUtf8(v);
    }
    *found = false;
    return {};
}

int64_t RealMsFor(int64_t virtualMs) {
    int64_t ns = RealNsFor(virtualMs * 1000000);
    // Rounded up: 400000 ns becomes 1 ms. Rounded down it would be 0, and poll would return at
    // once and spin.
    return (ns + 999999) / 1000000;
}

int PollMs(int64_t virtualMsLeft) {
    // A negative value means no limit, which poll also writes as -1.
    if (virtualMsLeft < 0) return -1;
    int64_t ms = RealMsFor(virtualMsLeft);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

speed_t SpeedOf(DWORD baud, bool* ok) {
    static const std::pair<DWORD, speed_t> kSpeeds[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
        {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000}};
    // Rates must match exactly. For an unknown one the result is B115200 with *ok false, and it is
    // up to the caller to look at *ok.
    for (auto [b, s] : kSpeeds)
        if (b == baud) {
            *ok = true;
            return s;
        }
    *ok = false;
    return B115200;
}

bool ApplyTermios(DeviceObj& d, const LineSettings& s) {
    // A path that is not a terminal has no line settings, so there is nothing to apply and the
    // call succeeds.
    if (!d.isTty) return true;
    termios t{};
    // Starts from the present settings, so fields not touched here keep their values.
    if (::tcgetattr(d.fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CLOCAL ignores the carrier line and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // The bits are only added below, so the old ones have to be cleared first. Otherwise going
    // from 8 to 7 data bits would leave CS8 in place.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (s.byteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    // Odd parity needs both bits, since PARENB alone means even.
    if (s.parity == kOddParity) t.c_cflag |= PARENB | PARODD;
    if (s.parity == kEvenParity) t.c_cflag |= PARENB;
    if (s.stopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
    // termios has one switch for both directions, so a request for either side turns it on.
    if (s.outxCtsFlow || s.rtsControl == kRtsControlHandshake) t.c_cflag |= CRTSCTS;
    if (s.outX) t.c_iflag |= IXON;
    if (s.inX) t.c_iflag |= IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    bool known = false;
    speed_t sp = SpeedOf(s.baudRate, &known);
    ::cfsetispeed(&t, sp);
    ::cfsetospeed(&t, sp);
    // TCSANOW applies the settings at once, without waiting for queued output to drain.
    return ::tcsetattr(d.fd, TCSANOW, &t) == 0;
}

void SetDtr(DeviceObj& d, bool on) {
    if (d.isTty) {
        int bit = TIOCM_DTR;
        ::ioctl(d.fd, on ? TIOCMBIS : TIOCMBIC, &bit);   // a pty has no lines; the state below is kept
    }
    std::lock_guard<std::mutex> g(D().lock);
    // Recorded by name, so DtrState can still answer after the port is closed, until DeviceReset.
    D().dtr[FoldString(d.name)] = on;
}

size_t Unread(const DeviceObj& d) {
    int n = 0;
    // If the count cannot be read, the port is taken to hold nothing.
    if (::ioctl(d.fd, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

bool OpenSerial(DeviceObj& d, const std::string& path) {
    // O_NONBLOCK is what the read and write loops build on: they try first and poll only when the
    // call would block. O_NOCTTY stops the port from becoming the controlling terminal of the
    // process.
    d.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.fd < 0) return false;
    d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wakeFd < 0) {
        ::close(d.fd);
        d.fd = -1;
        return false;
    }
    d.isTty = ::isatty(d.fd) == 1;
    // A failure here is only traced, and the open still succeeds.
    if (d.isTty && !ApplyTermios(d, d.settings)) {
        TraceLine("CreateFile: cannot set raw mode on " + path + ": " + std::strerror(errno));
    }
    return true;
}

}  // namespace

void DeviceReset() {
    std::lock_guard<std::mutex> g(D().lock);
    // The open counts are left alone, because handles that are still open will count them down
    // when they close.
    D().maps.clear();
    D().modemStatus.clear();
    D().dtr.clear();
}

}  // namespace plat::detail

namespace plat {

using namespace detail;

void MapDevice(std::u16string_view name, const std::string& hostPath) {
    std::lock_guard<std::mutex> g(D().lock);
    // The path is looked up at open, so ports already open keep the one they have.
    D().maps[FoldString(name)] = hostPath;
}

Handle CreateFile(std::u16string_view name, DWORD access, DWORD share, DWORD /*creation*/, DWORD /*flags*/) {
    const std::string label = ToUtf8(name);
    const std::string head = "open " + Quote(name) + " access=" + HexWord(access) + " share=" + HexWord(share);
    // The fault point carries the device name, for example "open:COM1:", and FaultHit ignores
    // ASCII case.
    if (FaultHit("open:" + label)) {
        JournalWrite("device", head + " failed: refused");
        SetLastError(kErrorGenFailure);
        return nullptr;
    }
    auto folded = FoldString(name);
    bool found = false;
    std::string path = MappedPath(name, &found);
    auto d = std::make_shared<DeviceObj>();
    d->name = std::u16string(name);
    d->label = label;
    d->share = share;
    DevKind kind;
    // Built-in names are tested first and need no mapping. A mapping matters to them only when its
    // path is empty, which removes the device.
    if (BuiltInKind(folded, &kind)) {
        if (found && path.empty()) {
            TraceLine("CreateFile: device \"" + label + "\" is removed (mapped to an empty path)");
            JournalWrite("device", head + " failed: removed");
            SetLastError(kErrorFileNotFound);
            return nullptr;
        }
        d->kind = kind;
        {
            std::lock_guard<std::mutex> g(D().lock);
            ++D().openCount[folded];
        }
        // The non-zero value also keeps the counts balanced: OnHandleClosed must not count down an
        // exclusive open that was never counted here.
        d->share = share ? share : 1;   // built-in devices never refuse another open
        JournalWrite("device", head + " built-in");
        return NewHandle(d);
    }
    if (!found || path.empty()) {
        TraceLine("CreateFile: no device \"" + label + "\": map it with a string value under HKLM\\Platform\\Devices "
                  "or with CePlat_MapDevice");
        JournalWrite("device", head + " failed: not mapped");
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(D().lock);
        // Refused when the port is open and either side wants it alone. Opens with share 1 and
        // then 1 both succeed; 1 then 0 fails, and so does 0 then 1.
        bool busy = D().openCount.count(folded) != 0 && (share == 0 || D().openExclusive.count(folded) != 0);
        if (busy) {
            JournalWrite("device", head + " failed: in use");
            SetLastError(kErrorSharingViolation);
            return nullptr;
        }
        // The port is claimed before it is opened, in the same locked step as the check, so two
        // threads cannot both pass. The open itself runs without the lock.
        ++D().openCount[folded];
        if (share == 0) ++D().openExclusive[folded];
    }
    d->kind = DevKind::Serial;
    if (!OpenSerial(*d, path)) {
        // Saved at once, because the calls below may change errno.
        int err = errno;
        {
            std::lock_guard<std::mutex> g(D().lock);
            // Gives back the claim made above, or the name would stay in use for good.
            if (--D().openCount[folded] == 0) D().openCount.erase(folded);
            if (share == 0 && --D().openExclusive[folded] == 0) D().openExclusive.erase(folded);
        }
        TraceLine("CreateFile: cannot open \"" + label + "\" at " + path + ": " + std::strerror(err));
        JournalWrite("device", head + " failed: " + std::strerror(err));
        SetLastError(kErrorGenFailure);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(D().lock);
        auto& v = Serials();
        // Expired entries are removed at each serial open, which keeps the list from growing with
        // every port ever used.
        v.erase(std::remove_if(v.begin(), v.end(), [](const auto& e) { return e.second.expired(); }), v.end());
        v.emplace_back(folded, d);
    }
    JournalWrite("device", head + " path=" + QuoteBytes(path.data(), path.size()));
    return NewHandle(d);
}

bool ReadFile(Handle device, void* buffer, DWORD size, DWORD* bytesRead) {
    auto d = DevOf(device);
    if (bytesRead) *bytesRead = 0;
    if (!d) return false;
    if (!buffer && size) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // The recorders have nothing to read, so the call succeeds with 0 bytes.
    if (d->kind != DevKind::Serial) return true;
    CommTimeouts t;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // A copy is used for the whole call, so SetCommTimeouts takes effect from the next read.
        t = d->timeouts;
    }
    // An infinite interval with both totals at 0 asks for whatever is there now, without waiting.
    const bool immediate = t.readIntervalTimeout == kInfinite && t.readTotalTimeoutMultiplier == 0 &&
                           t.readTotalTimeoutConstant == 0;
    // An infinite interval and multiplier with a finite constant ask for the first data to arrive,
    // waiting no longer than the constant.
    const bool firstByte = t.readIntervalTimeout == kInfinite && t.readTotalTimeoutMultiplier == kInfinite &&
                           t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kInfinite;
    int64_t totalMs = -1;
    if (firstByte) {
        totalMs = t.readTotalTimeoutConstant;
    } else if (!immediate && (t.readTotalTimeoutMultiplier || t.readTotalTimeoutConstant)) {
        // A multiplier of 2, a size of 50 and a constant of 100 give 200 ms. The product is taken
        // in 64 bits, as it can exceed a DWORD. With both at 0 the total stays -1, no limit.
        totalMs = static_cast<int64_t>(t.readTotalTimeoutMultiplier) * size + t.readTotalTimeoutConstant;
    }
    // Time-outs are measured in virtual time, so they shrink or stretch with the time scale.
    const int64_t start = VirtualNowNs();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    DWORD got = 0;
    while (got < size) {
        ssize_t n = ::read(d->fd, out + got, size - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            // One successful read is enough in this mode, however many bytes it brought.
            if (firstByte) break;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Bytes already taken are returned as a success rather than lost.
            if (got) break;
            SetLastError(kErrorBrokenPipe);
            return false;
        }
        if (immediate || d->closed.load()) break;
        int64_t leftMs = -1;
        if (totalMs >= 0) leftMs = totalMs - (VirtualNowNs() - start) / 1000000;
        if (got > 0 && t.readIntervalTimeout != 0 && t.readIntervalTimeout != kInfinite && !firstByte)
            leftMs = leftMs < 0 ? t.readIntervalTimeout : std::min<int64_t>(leftMs, t.readIntervalTimeout);
        if (totalMs >= 0 && leftMs <= 0) break;
        int pollMs = leftMs < 0 ? 100 : std::min(PollMs(leftMs), 100);   // short slices notice a close
        pollfd p{d->fd, POLLIN, 0};
        int r = ::poll(&p, 1, pollMs);
        if (r < 0 && errno != EINTR) break;
        // A hang-up with POLLIN still set means that unread bytes remain, so the loop goes on to
        // fetch them before reporting the broken line.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            if (got) break;
            SetLastError(kErrorBrokenPipe);
            return false;
        }
    }
    if (bytesRead) *bytesRead = got;
    return true;
}

bool WriteFile(Handle device, const void* data, DWORD size, DWORD* written) {
    auto d = DevOf(device);
    if (written) *written = 0;
    if (!d) return false;
    if (!data && size) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (d->kind != DevKind::Serial) {
        // Writes to the recorders go to the journal in hex and count as fully written. The LED has
        // a journal facility of its own.
        JournalWrite(d->kind == DevKind::Led ? "led" : "device", d->label + " write " + Hex(data, size));
        if (written) *written = size;
        return true;
    }
    CommTimeouts t;
    {
        std::lock_guard<std::mutex> g(d->lock);
        t = d->timeouts;
    }
    int64_t totalMs = -1;
    if (t.writeTotalTimeoutMultiplier || t.writeTotalTimeoutConstant)
        totalMs = static_cast<int64_t>(t.writeTotalTimeoutMultiplier) * size + t.writeTotalTimeoutConstant;
    const int64_t start = VirtualNowNs();
    const uint8_t* in = static_cast<const uint8_t*>(data);
    DWORD done = 0;
    while (done < size) {
        ssize_t n = ::write(d->fd, in + done, size - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // After a partial write the call succeeds with the short count, so callers must
            // compare *written with the size.
            if (done) break;
            SetLastError(kErrorBrokenPipe);
            return false;
        }
        // Checked once per slice of at most 100 ms, so a write that is blocked ends soon after its
        // handle is closed.
        if (d->closed.load()) break;
        int64_t leftMs = -1;
        if (totalMs >= 0) {
            leftMs = totalMs - (VirtualNowNs() - start) / 1000000;
            // Running out of time is not an error: the result is true with the bytes sent so far.
            if (leftMs <= 0) break;
        }
        pollfd p{d->fd, POLLOUT, 0};
        int r = ::poll(&p, 1, leftMs < 0 ? 100 : std::min(PollMs(leftMs), 100));
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) {
            if (done) break;
            SetLastError(kErrorBrokenPipe);
            return false;
        }
    }
    if (written) *written = done;
    return true;
}

bool DeviceIoControl(Handle device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned) {
    auto d = DevOf(device);
    if (bytesReturned) *bytesReturned = 0;
    if (!d) return false;
    // A null input counts as empty whatever size was passed, so neither the hex dump nor the copy
    // below reads through it.
    if (!in) inSize = 0;
    const std::string inHex = Hex(in, inSize);
    // The fault is tested before any journal line, so a failed control leaves no trace there.
    if (FaultHit("ioctl:" + d->label)) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    switch (d->kind) {
    case DevKind::Serial: {
        if (code == kIoctlSerialAtLog || code == kIoctlSerialAtLogEvent) {
            // Trailing zeros are cut, so a text logged with its terminator looks the same as one
            // without.
            size_t n = inSize;
            const char* p = static_cast<const char*>(in);
            while (n > 0 && p[n - 1] == '\0') --n;
            SerialJournal(*d, "atlog " + HexWord(code) + " " + QuoteBytes(p, n));
            return true;
        }
        if (code == kIoctlSerialPrivate) {
            SerialJournal(*d, "control " + HexWord(code) + " in=" + inHex);
            return true;
        }
        // Refused codes are journalled too, so a test can see what was tried.
        SerialJournal(*d, "control " + HexWord(code) + " in=" + inHex + " refused");
        SetLastError(kErrorNotSupported);
        return false;
    }
    case DevKind::Wave: {
        // A wave message answers with the record it was given.
        JournalWrite("device", d->label + " control " + HexWord(code) + " in=" + inHex);
        if (code == kIoctlWaveMessage && out && outSize) {
            // Copies no more than both buffers hold: a 32-byte record into 20 bytes of output
            // copies and reports 20.
            DWORD n = std::min(inSize, outSize);
            if (n) std::memcpy(out, in, n);
            if (bytesReturned) *bytesReturned = n;
        }
        return true;
    }
    case DevKind::Led:
        JournalWrite("led", d->label + " control " + HexWord(code) + " in=" + inHex);
        return true;
    case DevKind::Dex: {
        if (code == kIoctlDexStatus) {
            if (!out || outSize < 4) {
                SetLastError(kErrorInsufficientBuffer);
                return false;
            }
            // Starts at 0, the status that is reported if the setting does not supply one.
            DWORD v = 0;
            PlatformDword(u"", u"Dex1Status", &v);
            std::memcpy(out, &v, 4);
            if (bytesReturned) *bytesReturned = 4;
            JournalWrite("device", d->label + " control " + HexWord(code) + " in=" + inHex + " out=" + Hex(&v, 4));
            return true;
        }
        JournalWrite("device", d->label + " control " + HexWord(code) + " in=" + inHex);
        return true;
    }
    }
    return false;
}

bool GetCommState(Handle port, LineSettings* settings) {
    auto d = SerialOf(port);
    if (!d || !settings) return false;
    std::lock_guard<std::mutex> g(d->lock);
    *settings = d->settings;
    return true;
}

bool SetCommState(Handle port, const LineSettings& s) {
    auto d = SerialOf(port);
    if (!d) return false;
    bool known = false;
    // Checked before anything changes, because ApplyTermios would quietly use 115200 for an
    // unknown rate.
    SpeedOf(s.baudRate, &known);
    if (!known || s.byteSize < 5 || s.byteSize > 8) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(d->lock);
        // The line is set first and the settings stored only on success, so GetCommState does not
        // report settings that were refused. The lock keeps two callers from mixing these steps.
        if (!ApplyTermios(*d, s)) {
            SetLastError(kErrorGenFailure);
            return false;
        }
        d->settings = s;
    }
    // Runs after the port lock is released, since SetDtr takes D().lock. Any other dtrControl
    // value leaves the line and its recorded state as they are.
    if (s.dtrControl == kDtrControlEnable) SetDtr(*d, true);
    if (s.dtrControl == kDtrControlDisable) SetDtr(*d, false);
    SerialJournal(*d, Format("settings baud=%u data=%u parity=%u stop=%u binary=%d paritycheck=%d cts=%d dsr=%d "
                             "dtr=%u rts=%u xoncontinue=%d outx=%d inx=%d",
                             s.baudRate, s.byteSize, s.parity, s.stopBits, s.binary, s.parityCheck, s.outxCtsFlow,
                             s.outxDsrFlow, s.dtrControl, s.rtsControl, s.txContinueOnXoff, s.outX, s.inX));
    return true;
}

bool GetCommTimeouts(Handle port, CommTimeouts* timeouts) {
    auto d = SerialOf(port);
    if (!d || !timeouts) return false;
    std::lock_guard<std::mutex> g(d->lock);
    *timeouts = d->timeouts;
    return true;
}

bool SetCommTimeouts(Handle port, const CommTimeouts& t) {
    auto d = SerialOf(port);
    if (!d) return false;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // Reads and writes already running go on with their own copy.
        d->timeouts = t;
    }
    SerialJournal(*d, Format("timeouts read=%u/%u/%u write=%u/%u", t.readIntervalTimeout,
                             t.readTotalTimeoutMultiplier, t.readTotalTimeoutConstant, t.writeTotalTimeoutMultiplier,
                             t.writeTotalTimeoutConstant));
    return true;
}

bool SetCommMask(Handle port, DWORD mask) {
    auto d = SerialOf(port);
    if (!d) return false;
    d->mask.store(mask);
    // The order is mask, generation, wake-up: a waiter that wakes has to find the generation
    // already changed, or it would go back to sleep.
    d->maskGeneration.fetch_add(1);
    d->Wake();
    SerialJournal(*d, "mask " + HexWord(mask));
    return true;
}

bool GetCommMask(Handle port, DWORD* mask) {
    auto d = SerialOf(port);
    if (!d || !mask) return false;
    *mask = d->mask.load();
    return true;
}

bool WaitCommEvent(Handle port, DWORD* events) {
    auto d = SerialOf(port);
    if (events) *events = 0;
    if (!d || !events) return false;
    // Read before the mask. If SetCommMask runs between the two loads, the generation no longer
    // matches and the wait ends with an empty set instead of going on with a mixed state.
    const uint64_t generation = d->maskGeneration.load();
    const DWORD mask = d->mask.load();
    // With no events asked for, the wait could end only by a new mask, a close or a failure, so it
    // is refused.
    if (mask == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    for (;;) {
        if (d->closed.load()) {
            SetLastError(kErrorOperationAborted);
            return false;
        }
        if (d->maskGeneration.load() != generation) return true;   // the mask changed: empty event set
        // The exchange takes the whole set, so events outside the mask are dropped, not kept for a
        // later wait.
        if (DWORD ev = d->pendingEvents.exchange(0) & mask) {
            *events = ev;
            return true;
        }
        // Looks at the unread count, not at arrivals, so bytes that came before the call also end
        // the wait.
        if ((mask & kEvRxChar) && Unread(*d) > 0) {
            *events = kEvRxChar;
            return true;
        }
        // When characters are not wanted the port is polled for nothing, or unread data would make
        // poll return at once in a tight loop. Hang-ups and errors are reported even so.
        pollfd p[2] = {{d->fd, static_cast<short>((mask & kEvRxChar) ? POLLIN : 0), 0}, {d->wakeFd, POLLIN, 0}};
        // There is no time limit, so whatever changes the state tested above must call Wake.
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetLastError(kErrorGenFailure);
            return false;
        }
        if (p[1].revents & POLLIN) {
            uint64_t v;
            // Reading sets the eventfd back to 0; otherwise each later poll would return at once.
            // The reason for the wake-up is found by the tests at the top of the loop.
            ssize_t n = ::read(d->wakeFd, &v, sizeof v);
            (void)n;
            continue;
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // Bytes received before the hang-up are delivered first, and the error is reported by
            // a wait that finds none left.
            if ((mask & kEvRxChar) && Unread(*d) > 0) continue;
            SetLastError(kErrorBrokenPipe);
            return false;
        }
    }
}

bool EscapeCommFunction(Handle port, DWORD function) {
    auto d = SerialOf(port);
    if (!d) return false;
    switch (function) {
    case kSetDtr: SetDtr(*d, true); SerialJournal(*d, "dtr on"); return true;
    case kClrDtr: SetDtr(*d, false); SerialJournal(*d, "dtr off"); return true;
    case kSetRts:
    case kClrRts: {
        // Without a terminal only the journal line is produced. Unlike DTR, the RTS state is not
        // remembered anywhere.
        if (d->isTty) {
            int bit = TIOCM_RTS;
            ::ioctl(d->fd, function == kSetRts ? TIOCMBIS : TIOCMBIC, &bit);
        }
        SerialJournal(*d, function == kSetRts ? "rts on" : "rts off");
        return true;
    }
    case kSetBreak:
    case kClrBreak:
        if (d->isTty) ::ioctl(d->fd, function == kSetBreak ? TIOCSBRK : TIOCCBRK);
        SerialJournal(*d, function == kSetBreak ? "break on" : "break off");
        return true;
    case kSetXoff:
    case kSetXon:
        // TCOOFF suspends output and TCOON resumes it; the receiving side is not affected.
        if (d->isTty) ::tcflow(d->fd, function == kSetXoff ? TCOOFF : TCOON);
        SerialJournal(*d, function == kSetXoff ? "xoff" : "xon");
        return true;
    default:
        SetLastError(kErrorInvalidParameter);
        return false;
    }
}

bool GetCommModemStatus(Handle port, DWORD* status) {
    auto d = SerialOf(port);
    if (!d || !status) return false;
    {
        std::lock_guard<std::mutex> g(D().lock);
        // A status given by SetModemStatus overrides the real lines until DeviceReset removes it.
        auto it = D().modemStatus.find(FoldString(d->name));
        if (it != D().modemStatus.end()) {
            *status = it->second;
            return true;
        }
    }
    int bits = 0;
    // A pseudo-terminal has no modem lines and fails this call, so it gets the fixed answer below,
    // ready to send and receive.
    if (d->isTty && ::ioctl(d->fd, TIOCMGET, &bits) == 0) {
        *status = ((bits & TIOCM_CTS) ? kMsCtsOn : 0) | ((bits & TIOCM_DSR) ? kMsDsrOn : 0) |
                  ((bits & TIOCM_RNG) ? kMsRingOn : 0) | ((bits & TIOCM_CAR) ? kMsRlsdOn : 0);
        return true;
    }
    *status = kMsCtsOn | kMsDsrOn;   // a port without modem lines
    return true;
}

bool ClearCommError(Handle port, DWORD* errors, DWORD* inQueue) {
    auto d = SerialOf(port);
    if (!d) return false;
    if (errors) *errors = 0;
    // Counts the bytes still unread in the driver, without taking any of them.
    if (inQueue) *inQueue = static_cast<DWORD>(Unread(*d));
    SerialJournal(*d, "clear-error");
    return true;
}

bool ClearCommBreak(Handle port) {
    auto d = SerialOf(port);
    if (!d) return false;
    if (d->isTty) ::ioctl(d->fd, TIOCCBRK);
    SerialJournal(*d, "clear-break");
    return true;
}

bool SetCommBreak(Handle port) { return EscapeCommFunction(port, kSetBreak); }

bool PurgeComm(Handle port, DWORD flags) {
    auto d = SerialOf(port);
    if (!d) return false;
    if (d->isTty) {
        // Clear and abort are treated alike: either one discards what is queued in that direction.
        bool rx = flags & (kPurgeRxClear | kPurgeRxAbort), tx = flags & (kPurgeTxClear | kPurgeTxAbort);
        if (rx || tx) ::tcflush(d->fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH);
    }
    // Journalled even when the port is no terminal and nothing was flushed.
    SerialJournal(*d, "purge " + HexWord(flags));
    return true;
}

namespace test {

void SetModemStatus(std::u16string_view device, DWORD status) {
    DWORD before;
    {
        std::lock_guard<std::mutex> g(D().lock);
        auto key = FoldString(device);
        auto it = D().modemStatus.find(key);
        // Without an earlier value the port counts as CTS and DSR on, which is also what
        // GetCommModemStatus reports for a port without lines. A first status of those two plus
        // carrier therefore raises kEvRlsd alone.
        before = it == D().modemStatus.end() ? (kMsCtsOn | kMsDsrOn) : it->second;
        D().modemStatus[key] = status;
    }
    // A carrier change is a comm event for the open ports of that name.
    DWORD changed = before ^ status;
    // A bit counts as changed whether it rose or fell, so losing the carrier raises the same event
    // as gaining it.
    DWORD ev = ((changed & kMsRlsdOn) ? kEvRlsd : 0) | ((changed & kMsCtsOn) ? kEvCts : 0) |
               ((changed & kMsDsrOn) ? kEvDsr : 0) | ((changed & kMsRingOn) ? kEvRing : 0);
    // Called after the block above has ended, because SignalPortsByName takes the same lock and
    // the mutex is not recursive.
    if (ev) SignalPortsByName(device, ev);
}

bool DtrState(std::u16string_view device) {
    std::lock_guard<std::mutex> g(D().lock);
    auto it = D().dtr.find(FoldString(device));
    // A name whose DTR was never set reads as off. find is used so that asking does not add an
    // entry.
    return it != D().dtr.end() && it->second;
}

}  // namespace test

}  // namespace plat
