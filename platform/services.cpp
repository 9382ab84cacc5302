// System services: processes, plug-ins, the OS-services library, kernel calls, power, user-interface effects,
// the configuration manager, data protection and the small platform queries. Each effect is journalled;
// nothing acts on the host unless HKLM "Platform" configures it.
#include "platform/plat_internal.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

// Stands in for a device's system services by turning calls into journal lines, configured answers
// and, for processes and plug-ins, optional host operations. Mutable state sits in a few
// process-wide objects: the plug-in table, a shared service state, the shared page and the
// data-protection key, with a lock for each of the first three. Modules and power requests are
// handle objects, so closing the handle is what releases the library or queue end behind them.
// Named fault points let a caller force failures, and the test hooks at the end hold message
// boxes, inject power messages and reset everything between runs.
extern char** environ;

namespace plat::detail {

namespace {

constexpr HRESULT kSOk = 0;
constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kEUnexpected = static_cast<HRESULT>(0x8000FFFFu);

// Accepts both separators, so "\Windows\a.dll" and "x/a.dll" both give "a.dll". A name that ends
// in a separator gives an empty string, which LoadLibrary treats as not found.
std::u16string BaseName(std::u16string_view name) {
    size_t p = name.find_last_of(u"\\/");
    return std::u16string(p == std::u16string_view::npos ? name : name.substr(p + 1));
}

// --- Plug-ins -------------------------------------------------------------------------------------------------

struct PluginTable {
    // Guards entries. LoadLibrary copies the exports out under this lock, so a later
    // RegisterPlugin doesn't change a module that is already loaded.
    std::mutex lock;
    std::map<std::u16string, std::vector<PluginExport>> entries;   // folded base name
};

PluginTable& Plugins() {
    // Allocated on first use and never freed, so the table stays usable while other static objects
    // are being destroyed at exit. S(), Key() and SharedPageLock() follow the same pattern.
    static PluginTable* t = new PluginTable;
    return *t;
}

struct ModuleObj : KObject {
    ModuleObj() : KObject(ObjType::Module) {}
    // Runs when the last reference to the module goes. Function pointers obtained from a host
    // library must not be used after that.
    ~ModuleObj() override {
        if (dl) ::dlclose(dl);
    }
    std::u16string name;
    std::vector<PluginExport> exports;
    // Set only for a host library. When null, GetProcAddress searches exports instead.
    void* dl = nullptr;
};

// --- Power ----------------------------------------------------------------------------------------------------

struct PowerRequest : KObject {
    PowerRequest() : KObject(ObjType::PowerRequest) {}
    ~PowerRequest() override {
        if (writeEnd) CloseHandle(writeEnd);
    }
    // Owned by the request: this is the handle RequestPowerNotifications opened on the caller's
    // queue, and the destructor closes it.
    Handle writeEnd = nullptr;
    // Bit mask of notification kinds. A message is delivered when it shares at least one bit with
    // the filter, so a filter of 0 receives nothing.
    DWORD filter = 0;
};

struct ServiceState {
    // Guards the whole structure and is also the mutex boxCv waits on.
    std::mutex lock;
    // Weak references, so this list doesn't keep a request alive after its handle is closed.
    // DeliverPowerMessage removes the expired entries as it meets them.
    std::vector<std::weak_ptr<PowerRequest>> powerRequests;
    // False until the first transition is posted. Until then GetSystemPowerState answers from the
    // configuration.
    bool havePowerState = false;
    std::u16string powerState;
    DWORD powerFlags = 0;
    // Spawned host processes that haven't been reaped yet. ServicesReset leaves them here so that
    // a later CreateProcess can still collect them.
    std::vector<pid_t> children;
    DWORD nextChannel = 1;
    // Message boxes held by a test.
    std::condition_variable boxCv;
    bool holdBoxes = false;
    // Number of MessageBox calls currently blocked. ServicesReset doesn't zero it, because each
    // woken caller subtracts itself.
    int waitingBoxes = 0;
    // Answers queued by DismissMessageBox and not yet taken, oldest first.
    std::vector<int> answers;
};

ServiceState& S() {
    static ServiceState* s = new ServiceState;
    return *s;
}

alignas(16) uint8_t g_sharedPage[kSharedPageSize];   // zero-initialised at load

// Kept per thread, so switching the mode on one thread has no effect on another.
thread_local bool t_kernelMode = false;

// --- Data protection ------------------------------------------------------------------------------------------

struct ProtectKey {
    // Filled from the random device on first use and not stored anywhere, so a blob can be
    // unprotected only in the process that made it.
    uint64_t k[4];
    ProtectKey() {
        std::random_device rd;
        // Each draw supplies 32 bits, so two are combined to fill a 64-bit word.
        for (auto& v : k) v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }
};

const ProtectKey& Key() {
    static ProtectKey* k = new ProtectKey;
    return *k;
}

// Derives one mask byte from the key, the nonce and the byte position. It is deterministic, and
// since XOR undoes itself, ProtectData and UnprotectData both call it with the same nonce and
// index.
uint8_t StreamByte(uint64_t nonce, size_t i) {
    uint64_t x = Key().k[i % 4] ^ (nonce * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(i) * 0xBF58476D1CE4E5B9ull);
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return static_cast<uint8_t>(x);
}

// Computes a 32-bit check value over the plain bytes, seeded with the key and nonce so that equal
// data under another nonce starts from a different state. With n = 0 the pointer is never read, so
// null is acceptable then.
uint32_t Check(const uint8_t* p, size_t n, uint64_t nonce) {
    uint64_t h = 1469598103934665603ull ^ Key().k[0] ^ nonce;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Appends least significant byte first whatever the host's byte order. GetU32 reads the same
// layout.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The top byte is widened to unsigned before the shift, because shifting a value of 128 or more by
// 24 would not fit in a signed int.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// --- Configuration documents ----------------------------------------------------------------------------------

std::string XmlUnescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            static const std::pair<const char*, char> kEnt[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            for (auto [e, c] : kEnt) {
                size_t n = std::strlen(e);
                if (s.substr(i, n) == e) {
                    out.push_back(c);
                    // Stops on the entity's last character, since the loop's own increment then
                    // steps past it.
                    i += n - 1;
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Leaves the apostrophe alone, which is fine because the results are placed between double quotes.
std::string XmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Finds attr="..." in the text of a tag and unescapes its value. Only double quotes and an equals
// sign without spaces around it are recognised. On failure *value is left untouched, which lets
// callers preset a default.
bool Attribute(std::string_view tag, std::string_view attr, std::string* value) {
    std::string key = std::string(attr) + "=\"";
    size_t p = 0;
    while ((p = tag.find(key, p)) != std::string_view::npos) {
        // The name must start the text or follow white space. When looking for name in
        // nickname="x" name="y", the match inside nickname is preceded by "k" and skipped, and the
        // search goes on to find "y".
        if (p == 0 || tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\n' || tag[p - 1] == '\r') {
            size_t b = p + key.size();
            size_t e = tag.find('"', b);
            if (e == std::string_view::npos) return false;
            *value = XmlUnescape(tag.substr(b, e - b));
            return true;
        }
        p += key.size();
    }
    return false;
}

// Joins the open characteristic types into a registry path below Config: a stack of "A" and "B"
// gives "Config\A\B", and an empty stack gives "Config".
std::u16string ConfigKey(const std::vector<std::string>& stack) {
    std::string k = "Config";
    for (const auto& c : stack) k += "\\" + c;
    return FromUtf8(k);
}

}  // namespace

void ServicesReset() {
    {
        std::lock_guard<std::mutex> g(Plugins().lock);
        Plugins().entries.clear();
    }
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().powerRequests.clear();
        S().havePowerState = false;
        S().holdBoxes = false;
        S().answers.clear();
        // Wakes blocked message boxes. With holding off and no answers left, they return kIdOk.
        S().boxCv.notify_all();
    }
    // Taken after the other two locks are released, so the reset never holds two of them at once.
    std::lock_guard<CriticalSection> g(SharedPageLock());
    std::memset(g_sharedPage, 0, sizeof g_sharedPage);
}

}  // namespace plat::detail

namespace plat {

using namespace detail;

// --- Processes ------------------------------------------------------------------------------------------------

static std::vector<std::string> SplitCommandLine(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : s) {
        if (c == '"') {
            quoted = !quoted;
            // Marks an argument as begun even if no characters follow, which is what preserves an
            // empty pair of quotes.
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur.push_back(c);
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// Reports success in two cases: a host program was spawned, or none is configured and the request
// was only journalled. A true result therefore doesn't prove that a process is running.
bool CreateProcess(std::u16string_view program, std::u16string_view commandLine) {
    const std::u16string base = BaseName(program);
    const std::string head = "start " + Quote(program) + " args=" + Quote(commandLine);
    // Two fault points: one fails every start, the other only the program with this base name.
    if (FaultHit("process") || FaultHit("process:" + ToUtf8(base))) {
        JournalWrite("process", head + " failed");
        SetLastError(kErrorFileNotFound);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(S().lock);   // reap children that have ended
        auto& c = S().children;
        // With WNOHANG, waitpid gives 0 while the child is still running. A pid means it was
        // collected just now and -1 that it can't be waited for, so both drop the entry.
        c.erase(std::remove_if(c.begin(), c.end(), [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; }),
                c.end());
    }
    DWORD allow = 0;
    std::u16string host;
    // Needs both the Allow switch set to exactly 1 and a non-empty host path listed under the
    // program's base name.
    if (!PlatformDword(u"Processes", u"Allow", &allow) || allow != 1 || !PlatformString(u"Processes", base, &host) ||
        host.empty()) {
        JournalWrite("process", head);
        return true;
    }
    std::string hostPath = ToUtf8(host);
    std::vector<std::string> args = SplitCommandLine(ToUtf8(commandLine));
    args.insert(args.begin(), hostPath);
    std::vector<char*> argv;
    // These pointers refer into the strings in args, so args must not change until posix_spawn
    // returns. The list must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, hostPath.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        JournalWrite("process", head + " host=" + QuoteBytes(hostPath.data(), hostPath.size()) + " failed");
        SetLastError(kErrorFileNotFound);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().children.push_back(pid);
    }
    JournalWrite("process", head + " host=" + QuoteBytes(hostPath.data(), hostPath.size()));
    return true;
}

// --- Plug-ins -------------------------------------------------------------------------------------------------

void RegisterPlugin(std::u16string_view name, const std::vector<PluginExport>& exports) {
    std::lock_guard<std::mutex> g(Plugins().lock);
    // Folding lets LoadLibrary find the entry whatever letter case or path the caller uses.
    // Registering a name again replaces its exports, and an empty list removes it.
    auto key = FoldString(BaseName(name));
    if (exports.empty())
        Plugins().entries.erase(key);
    else
        Plugins().entries[key] = exports;
}

// Looks for a registered plug-in first and turns to the configured host directory only if there is
// none. A registered plug-in may be requested with a path, since only the base name is compared,
// whereas a host library may not.
Handle LoadLibrary(std::u16string_view name) {
    const std::u16string base = BaseName(name);
    const std::string head = "load " + Quote(name);
    if (base.empty() || FaultHit("plugin:" + ToUtf8(base))) {
        JournalWrite("plugin", head + " failed: not found");
        SetLastError(kErrorModNotFound);
        return nullptr;
    }
    auto m = std::make_shared<ModuleObj>();
    m->name = std::u16string(name);
    {
        std::lock_guard<std::mutex> g(Plugins().lock);
        auto it = Plugins().entries.find(FoldString(base));
        if (it != Plugins().entries.end()) m->exports = it->second;
    }
    if (!m->exports.empty()) {
        JournalWrite("plugin", head + " built-in");
        return NewHandle(m);
    }
    std::u16string dir;
    if (!PlatformString(u"PlugIns", u"Directory", &dir) || dir.empty()) {
        JournalWrite("plugin", head + " failed: not found");
        SetLastError(kErrorModNotFound);
        return nullptr;
    }
    // A host library comes only from the configured directory, named by a plain base name.
    if (name.find_first_of(u"\\/") != std::u16string_view::npos || name == u"." || name == u"..") {
        TraceLine("LoadLibrary: refused \"" + ToUtf8(name) + "\": host plug-ins are named without a path");
        JournalWrite("plugin", head + " failed: path refused");
        SetLastError(kErrorAccessDenied);
        return nullptr;
    }
    std::string d = ToUtf8(dir), b = ToUtf8(base);
    std::vector<std::string> candidates{d + "/" + b};
    std::string lower = LowerAscii(b);
    // Tries the host's naming as well: directory "/p" and "Foo.dll" give "/p/Foo.dll", "/p/Foo.so"
    // and "/p/libFoo.so", in that order. The length test excludes a bare ".dll", which has no
    // stem.
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0) {
        std::string stem = b.substr(0, b.size() - 4);
        candidates.push_back(d + "/" + stem + ".so");
        candidates.push_back(d + "/lib" + stem + ".so");
    }
    for (const auto& c : candidates) {
        // RTLD_NOW makes a library with unresolved functions fail here rather than at a later
        // call, and RTLD_LOCAL keeps its symbols from resolving references in other libraries.
        if (void* h = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            m->dl = h;
            JournalWrite("plugin", head + " host=" + QuoteBytes(c.data(), c.size()));
            return NewHandle(m);
        }
    }
    JournalWrite("plugin", head + " failed: not found");
    SetLastError(kErrorModNotFound);
    return nullptr;
}

void* GetProcAddress(Handle module, std::string_view exportName) {
    auto m = LookupAs<ModuleObj>(module, ObjType::Module);
    if (!m) return nullptr;
    const std::string head = "export " + Quote(m->name) + " " + QuoteBytes(exportName.data(), exportName.size());
    void* f = nullptr;
    if (!FaultHit("export:" + std::string(exportName))) {
        if (m->dl) {
            // The view may lack a terminating zero, which dlsym requires, hence the temporary
            // string.
            f = ::dlsym(m->dl, std::string(exportName).c_str());
        } else {
            // Scans the whole list without stopping, so the last of several entries with the same
            // name wins.
            for (const auto& e : m->exports)
                if (e.name && exportName == e.name) f = e.function;
        }
    }
    JournalWrite("plugin", head + (f ? " found" : " missing"));
    if (!f) SetLastError(kErrorProcNotFound);
    return f;
}

bool FreeLibrary(Handle module) {
    auto m = LookupAs<ModuleObj>(module, ObjType::Module);
    if (!m) return false;
    JournalWrite("plugin", "unload " + Quote(m->name));
    return CloseHandle(module);
}

// --- OS-services library --------------------------------------------------------------------------------------

int32_t EventLogOpen(const char* /*guid*/, DWORD* channel) {
    if (!channel || FaultHit("eventlog-open")) return -1;
    std::lock_guard<std::mutex> g(S().lock);
    *channel = S().nextChannel++;
    return 0;
}

int32_t EventLogSetLevel(DWORD /*channel*/, int32_t /*level*/) { return 0; }

int32_t EventLogPost(DWORD /*channel*/, DWORD severity, DWORD id, DWORD kind, const void* payload, DWORD size) {
    // Keeps Hex from reading through a null pointer when the caller still passes a size.
    if (!payload) size = 0;
    JournalWrite("eventlog", "id=" + HexWord(id) + " severity=" + HexWord(severity) + " kind=" + std::to_string(kind) +
                                 " payload=" + Hex(payload, size));
    return 0;
}

int32_t EventLogClose(DWORD /*channel*/) { return 0; }

int32_t OsServicesCheck(std::u16string_view /*a*/, std::u16string_view /*b*/, DWORD /*value*/) {
    DWORD v = 0;
    PlatformDword(u"", u"OsServicesCheck", &v);
    return static_cast<int32_t>(v);
}

int32_t StatusStoreSet(DWORD id, DWORD reserved, DWORD mask, DWORD value) {
    JournalWrite("status", "id=" + HexWord(id) + " reserved=" + HexWord(reserved) + " mask=" + HexWord(mask) +
                               " value=" + HexWord(value));
    return 0;
}

// --- Kernel -----------------------------------------------------------------------------------------------------

uint8_t* MapSharedPage() {
    if (FaultHit("sharedpage")) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    return g_sharedPage;
}

uint8_t* SharedPage() { return g_sharedPage; }

// Code that touches the shared page should hold this lock, as ServicesReset clears the page under
// it.
CriticalSection& SharedPageLock() {
    static CriticalSection* cs = new CriticalSection;
    return *cs;
}

bool KernelIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) {
    // Cleared first, so failures and set requests report zero bytes.
    if (bytesReturned) *bytesReturned = 0;
    if (FaultHit(Format("kernel:0x%08X", code))) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    if (code == kIoctlHalColdBoot) {
        if (!out || outSize < 4) {
            SetLastError(kErrorInsufficientBuffer);
            return false;
        }
        DWORD v = 0;
        PlatformDword(u"", u"ColdBoot", &v);
        // Copied bytewise because the caller's buffer need not be aligned for a DWORD. The time
        // structures below are handled the same way.
        std::memcpy(out, &v, 4);
        if (bytesReturned) *bytesReturned = 4;
        return true;
    }
    if (code == kIoctlHalNetworkTime) {
        // Input takes precedence: a call with both a full input and an output buffer sets the time
        // and leaves the output untouched.
        if (in && inSize >= sizeof(SystemTime)) {
            SystemTime st;
            std::memcpy(&st, in, sizeof st);
            if (!NetworkTimeSet(st)) {
                SetLastError(kErrorInvalidParameter);
                return false;
            }
            return true;
        }
        if (out && outSize >= sizeof(SystemTime)) {
            SystemTime st;
            if (!NetworkTimeGet(&st)) {
                SetLastError(kErrorGenFailure);
                return false;
            }
            std::memcpy(out, &st, sizeof st);
            if (bytesReturned) *bytesReturned = sizeof st;
            return true;
        }
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    SetLastError(kErrorNotSupported);
    return false;
}

// Returns the calling thread's previous mode, so a caller can restore it afterwards.
bool SetKernelMode(bool on) {
    bool was = t_kernelMode;
    t_kernelMode = on;
    return was;
}

void* LocalAlloc(size_t size) {
    if (FaultHit("alloc")) return nullptr;
    // The block is zero-filled. A size of 0 is raised to 1 so that null means failure and not an
    // empty block.
    return std::calloc(size ? size : 1, 1);
}

void* LocalReAlloc(void* block, size_t size) {
    if (FaultHit("alloc")) return nullptr;
    // A size of 0 becomes 1, because realloc with 0 may free the block. If this returns null the
    // old block is still valid and owned by the caller. Bytes added by growth are not zeroed,
    // unlike in LocalAlloc.
    return std::realloc(block, size ? size : 1);
}

void LocalFree(void* block) { std::free(block); }

bool HeapValidate() { return true; }

// --- Power ---------------------------------------------------------------------------------------------------------

Handle RequestPowerNotifications(Handle msgQueue, DWORD filter) {
    if (FaultHit("powernotify")) {
        SetLastError(kErrorGenFailure);
        return nullptr;
    }
    // Opens a separate write end on the caller's queue, owned by the request from here on.
    Handle w = OpenMsgQueueEnd(msgQueue, false);
    if (!w) return nullptr;
    auto r = std::make_shared<PowerRequest>();
    r->writeEnd = w;
    r->filter = filter;
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().powerRequests.push_back(r);
    }
    JournalWrite("power", "request-notifications filter=" + HexWord(filter));
    // The returned handle keeps the request alive once this function's own reference ends. Closing
    // it ends the subscription.
    return NewHandle(r);
}

// The handle is checked before the fault point, and a simulated failure leaves the subscription
// active.
bool StopPowerNotifications(Handle request) {
    if (!LookupAs<PowerRequest>(request, ObjType::PowerRequest)) return false;
    if (FaultHit("powerstop")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    JournalWrite("power", "stop-notifications");
    return CloseHandle(request);
}

static void DeliverPowerMessage(const std::vector<uint8_t>& msg, DWORD kind) {
    // Strong references are gathered under the lock and used after it is released. Queue writes
    // thus don't block other users of the service state, and a request closed meanwhile survives
    // until its write is done.
    std::vector<std::shared_ptr<PowerRequest>> targets;
    {
        std::lock_guard<std::mutex> g(S().lock);
        auto& v = S().powerRequests;
        for (size_t i = 0; i < v.size();) {
            if (auto r = v[i].lock()) {
                if (r->filter & kind) targets.push_back(r);
                // Advances only past live entries, since erasing an expired one moves the next
                // into position i.
                ++i;
            } else {
                v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (auto& r : targets)
        if (!WriteMsgQueue(r->writeEnd, msg.data(), static_cast<DWORD>(msg.size()), 0, 0))
            TraceLine("power: a notification did not fit into a requester's queue");
}

void PostPowerNotification(DWORD kind, DWORD flags, std::u16string_view stateName) {
    std::vector<uint8_t> msg(sizeof(PowerBroadcastHeader));
    // The length counts the name in bytes with its two-byte terminator, but not the padding added
    // below: "on" gives (2 + 1) * 2 = 6.
    PowerBroadcastHeader h{kind, flags, static_cast<DWORD>((stateName.size() + 1) * 2)};
    std::memcpy(msg.data(), &h, sizeof h);
    // Writes UTF-16 code units low byte first.
    for (char16_t c : stateName) {
        msg.push_back(static_cast<uint8_t>(c & 0xFF));
        msg.push_back(static_cast<uint8_t>(c >> 8));
    }
    msg.push_back(0);
    msg.push_back(0);
    while (msg.size() % 4 != 0 || msg.size() < 16) msg.push_back(0);
    // Only a transition updates the remembered state. It is stored before delivery, so a receiver
    // that reacts by calling GetSystemPowerState already sees the new one.
    if (kind == kPbtTransition) {
        std::lock_guard<std::mutex> g(S().lock);
        S().havePowerState = true;
        S().powerState = std::u16string(stateName);
        S().powerFlags = flags;
    }
    DeliverPowerMessage(msg, kind);
}

bool GetSystemPowerState(std::u16string* name, DWORD* flags) {
    {
        std::lock_guard<std::mutex> g(S().lock);
        if (S().havePowerState) {
            if (name) *name = S().powerState;
            if (flags) *flags = S().powerFlags;
            return true;
        }
    }
    // These starting values are the defaults, as the results of the two lookups are not checked.
    std::u16string n = u"on";
    DWORD f = kPowerStateOn;
    PlatformString(u"", u"PowerState", &n);
    PlatformDword(u"", u"PowerStateFlags", &f);
    if (name) *name = n;
    if (flags) *flags = f;
    return true;
}

bool PowerPolicyNotify(DWORD message, DWORD data) {
    JournalWrite("power", "policy-notify " + std::to_string(message) + " " + std::to_string(data));
    return true;
}

void SystemIdleTimerReset() { JournalWrite("idle", "reset"); }

// --- Sound, vibration, LEDs, keys, message boxes -------------------------------------------------------------------

bool PlaySound(std::u16string_view sound, DWORD flags) {
    JournalWrite("sound", "play " + Quote(sound) + " flags=" + HexWord(flags));
    return true;
}

bool SetNotificationLed(DWORD index, bool on) {
    // Index 1 is the vibrator and goes under its own journal category.
    if (index == 1)
        JournalWrite("vibrate", on ? "on" : "off");
    else
        JournalWrite("led", "notification " + std::to_string(index) + (on ? " on" : " off"));
    return true;
}

void LedPhoneIndicatorOff() { JournalWrite("led", "phone-indicator off"); }

void KeybdEvent(BYTE vk, BYTE scan, DWORD flags, DWORD extra) {
    JournalWrite("key", "vk=" + HexWord(vk) + " scan=" + HexWord(scan) + " flags=" + HexWord(flags) +
                            " extra=" + HexWord(extra));
}

// Normally returns kIdOk at once. While boxes are held, it blocks until DismissMessageBox supplies
// an answer or holding ends. The journal line is written before blocking, so a test can see the
// box while it is open.
int MessageBox(std::u16string_view text, std::u16string_view caption, DWORD type) {
    JournalWrite("msgbox", "caption=" + Quote(caption) + " text=" + Quote(text) + " type=" + HexWord(type));
    std::unique_lock<std::mutex> l(S().lock);
    if (!S().holdBoxes) return kIdOk;
    ++S().waitingBoxes;
    // The condition guards against spurious wake-ups and against another waiting box having taken
    // the answer first.
    S().boxCv.wait(l, [] { return !S().answers.empty() || !S().holdBoxes; });
    --S().waitingBoxes;
    // A queued answer is used even if holding has ended in the meantime; kIdOk is only for boxes
    // released without one.
    if (S().answers.empty()) return kIdOk;
    int a = S().answers.front();
    S().answers.erase(S().answers.begin());
    return a;
}

// --- Component runtime and configuration manager ----------------------------------------------------------------

HRESULT ComInitialize() { return FaultHit("com-init") ? kEFail : kSOk; }

void ComUninitialize() {}

// Scans the document from tag to tag, applying settings and building a reply that copies the input
// except for answered queries. Writes take effect as they are met, so a failure further on leaves
// the earlier ones in place. On failure *result is not changed.
HRESULT ConfigManagerProcess(std::u16string_view document, DWORD flags, std::u16string* result) {
    JournalWrite("config", "flags=" + HexWord(flags) + " document=" + Quote(document));
    if (FaultHit("config")) return kEFail;
    const std::string doc = ToUtf8(document);
    std::string out;
    std::vector<std::string> stack;
    size_t pos = 0;
    while (pos < doc.size()) {
        size_t lt = doc.find('<', pos);
        if (lt == std::string::npos) {
            out.append(doc, pos, std::string::npos);
            break;
        }
        out.append(doc, pos, lt - pos);
        size_t gt = doc.find('>', lt);
        if (gt == std::string::npos) return kEFail;
        std::string_view tag(doc.data() + lt + 1, gt - lt - 1);
        bool selfClosing = !tag.empty() && tag.back() == '/';
        std::string_view body = selfClosing ? tag.substr(0, tag.size() - 1) : tag;
        // By default a tag is echoed unchanged, which also covers tags that match no branch below.
        std::string replacement(doc, lt, gt - lt + 1);
        std::string attr;
        if (body.rfind("characteristic ", 0) == 0 || body.rfind("characteristic\t", 0) == 0) {
            if (!Attribute(body, "type", &attr)) return kEFail;
            // A self-closing characteristic has no end tag, so pushing it would leave the stack
            // unbalanced.
            if (!selfClosing) stack.push_back(attr);
        } else if (body == "/characteristic") {
            if (stack.empty()) return kEFail;
            stack.pop_back();
        } else if (body.rfind("parm-query", 0) == 0) {
            if (!Attribute(body, "name", &attr)) return kEFail;
            std::u16string v;
            // A setting that isn't found is still answered, with v starting out empty.
            PlatformString(ConfigKey(stack), FromUtf8(attr), &v);
            replacement = "<parm name=\"" + XmlEscape(attr) + "\" value=\"" + XmlEscape(ToUtf8(v)) + "\"/>";
        } else if (body.rfind("parm ", 0) == 0 || body.rfind("parm\t", 0) == 0) {
            std::string value;
            if (!Attribute(body, "name", &attr)) return kEFail;
            // The value is optional: without it an empty string is stored.
            Attribute(body, "value", &value);
            PlatformSetString(ConfigKey(stack), FromUtf8(attr), FromUtf8(value));
        }
        out += replacement;
        pos = gt + 1;
    }
    // A characteristic left open makes the document fail, just as an unmatched end tag does above.
    if (!stack.empty()) return kEFail;
    if (result) *result = FromUtf8(out);
    return kSOk;
}

// --- Data protection ------------------------------------------------------------------------------------------------

bool ProtectData(const void* data, DWORD size, DWORD /*flags*/, std::vector<uint8_t>* out) {
    if (!out || (!data && size) || FaultHit("protect")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    static std::atomic<uint64_t> counter{1};
    // A fresh number for each call, drawn atomically, so the same data protected twice is masked
    // differently.
    uint64_t nonce = counter.fetch_add(1);
    out->assign(4, 0);
    std::memcpy(out->data(), "PDP1", 4);
    PutU32(*out, size);
    PutU32(*out, static_cast<uint32_t>(nonce));
    PutU32(*out, static_cast<uint32_t>(nonce >> 32));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (DWORD i = 0; i < size; ++i) out->push_back(p[i] ^ StreamByte(nonce, i));
    PutU32(*out, Check(p, size, nonce));
    return true;
}

bool UnprotectData(const void* blob, DWORD size, DWORD /*flags*/, std::vector<uint8_t>* out) {
    // 20 bytes is the size of a blob with no data. Testing it first keeps the header reads in
    // range and stops size - 20 below from wrapping round.
    if (!out || !blob || size < 20 || FaultHit("unprotect")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    const uint8_t* b = static_cast<const uint8_t*>(blob);
    uint32_t n = GetU32(b + 4);
    if (std::memcmp(b, "PDP1", 4) != 0 || n != size - 20) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    uint64_t nonce = GetU32(b + 8) | (static_cast<uint64_t>(GetU32(b + 12)) << 32);
    std::vector<uint8_t> plain(n);
    for (uint32_t i = 0; i < n; ++i) plain[i] = b[16 + i] ^ StreamByte(nonce, i);
    // The check value covers the plain bytes, so they must be unmasked before it can be compared.
    // The result is handed to *out only after it matches.
    if (GetU32(b + 16 + n) != Check(plain.data(), n, nonce)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *out = std::move(plain);
    return true;
}

// --- Shell, push router, Bluetooth ------------------------------------------------------------------------------------

bool IsApiReady(DWORD /*apiSet*/) {
    // Ready unless configured otherwise: only an explicit 0 reports the shell as not ready.
    DWORD v = 1;
    PlatformDword(u"", u"ShellReady", &v);
    return v != 0;
}

HRESULT PushRouterSubmit(const PushMessage& message) {
    DWORD present = 1;
    PlatformDword(u"", u"PushRouter", &present);
    // A router configured as absent refuses the message before anything is journalled.
    if (present == 0) return kEUnexpected;
    JournalWrite("push", "header=" + Quote(message.header) + " source=" + Quote(message.source) +
                             " body=" + Hex(message.body.data(), message.body.size()));
    DWORD rc = 0;
    PlatformDword(u"", u"PushRouterResult", &rc);
    // The configured number is returned as the result code unchanged, so a test can choose any
    // success or failure; the default 0 is success.
    return static_cast<HRESULT>(rc);
}

bool BluetoothGetCurrentMode(DWORD* mode) {
    if (!mode) return false;
    DWORD v = 1;
    PlatformDword(u"", u"BluetoothMode", &v);
    *mode = v;
    return true;
}

bool BluetoothActiveAudioDevice(std::u16string* name) {
    std::u16string v;
    // An empty name counts as no device.
    if (!PlatformString(u"", u"BluetoothAudioDevice", &v) || v.empty()) return false;
    if (name) *name = v;
    return true;
}

// --- Test hooks ------------------------------------------------------------------------------------------------------

namespace test {

// Sends raw bytes exactly as given, without the header or padding that PostPowerNotification adds
// and without touching the remembered power state. Null data sends an empty message.
void PostPowerMessage(const void* data, DWORD size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    DeliverPowerMessage(std::vector<uint8_t>(p, p + (p ? size : 0)), kPowerNotifyAll);
}

void HoldMessageBoxes(bool hold) {
    std::lock_guard<std::mutex> g(S().lock);
    S().holdBoxes = hold;
    // Needed when holding ends, so that blocked boxes wake and return.
    S().boxCv.notify_all();
}

bool DismissMessageBox(int answer) {
    std::lock_guard<std::mutex> g(S().lock);
    // Accepts an answer only if a waiting box is left for it. With two boxes waiting and one
    // answer not yet taken, one more is accepted (2 > 1) and the next is refused (2 = 2). This
    // keeps stray answers from reaching a later box.
    if (S().waitingBoxes <= static_cast<int>(S().answers.size())) return false;
    S().answers.push_back(answer);
    S().boxCv.notify_all();
    return true;
}

void Reset() {
    FaultsReset();
    RegistryReset();
    ForgetNames();
    DeviceReset();
    ServicesReset();
    ClockReset();
    TimeBaseReset();
    ThreadsReset();
    // Comes last, so anything the resets above write to the journal is cleared too.
    JournalReset();
}

}  // namespace test

}  // namespace plat
