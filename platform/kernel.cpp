// Kernel objects: the handle table, waits, events, semaphores, message queues, threads, critical sections
// and the scaled time base.
//
// One kernel lock guards the handle table, the object names and every signal state. A wait registers a
// Waiter with each object it waits on; whoever changes an object's state hands it to the first waiters it
// satisfies (consuming auto-reset events and semaphore units on their behalf) and wakes them through their
// own condition variable, so a wait on several objects never polls.
#include "platform/plat_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace plat::detail {

// --- Time base -------------------------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kTickStart = 1000000;   // the tick starts well above 0, as on a device that has run a while
// Keeps real nanoseconds times the factor within 64 bits for more than a day of real time.
constexpr uint32_t kMaxScale = 100000;

// An unset, empty, non-numeric or zero setting gives 1, so the factor never divides by zero in
// RealNsFor. Digits count up to the first other character: "50x" gives 50.
uint32_t EnvScale() {
    const char* s = std::getenv("RIL_TIME_SCALE");
    if (!s || !*s) return 1;
    char* end = nullptr;
    unsigned long v = std::strtoul(s, &end, 10);
    if (end == s || v == 0) return 1;
    if (v > kMaxScale) return kMaxScale;
    return static_cast<uint32_t>(v);
}

// Virtual time is virtAnchor plus the real time since realAnchor, multiplied by scale. With scale
// 10, two real seconds after the anchor add 20 virtual seconds. Whoever changes scale must first
// move both anchors to the present, or the time already elapsed would be rescaled and virtual time
// would jump.
struct TimeBase {
    std::mutex lock;
    Clock::time_point realAnchor = Clock::now();
    int64_t virtAnchor = 0;
    uint32_t scale = EnvScale();
    // Added by GetTickCount alone, so setting the tick moves no deadline.
    uint32_t tickAdjust = 0;

    int64_t NowLocked() const {
        int64_t real = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - realAnchor).count();
        return virtAnchor + real * static_cast<int64_t>(scale);
    }
};

// Allocated once and not deleted, so detached threads can still read the time while static objects
// are being destroyed at exit.
TimeBase& Time() {
    static TimeBase* t = new TimeBase;
    return *t;
}

}  // namespace

int64_t VirtualNowNs() {
    TimeBase& t = Time();
    std::lock_guard<std::mutex> g(t.lock);
    return t.NowLocked();
}

// Rounds up, so a wait does not end just short of its virtual deadline: 1001 virtual ns at scale
// 1000 give (1001 + 999) / 1000 = 2 real ns. Zero and negative spans give 0.
int64_t RealNsFor(int64_t virtualNs) {
    if (virtualNs <= 0) return 0;
    TimeBase& t = Time();
    uint32_t scale;
    {
        std::lock_guard<std::mutex> g(t.lock);
        scale = t.scale;
    }
    return (virtualNs + scale - 1) / scale;
}

// --- Kernel state ---------------------------------------------------------------------------------------------

struct Waiter {
    // Waited on with the kernel lock, which also guards the other two fields.
    std::condition_variable cv;
    // Plain pointers; the references held by WaitCore's caller keep the objects alive for as long
    // as the waiter is registered.
    std::vector<std::pair<KObject*, int>> objs;
    // Index into objs of the object that was granted, or -1 while still waiting.
    int satisfied = -1;
};

namespace {

// Objects of these kinds share a name space, as events and semaphores do on the platform.
enum class NameSpace { Sync, MsgQueue };

struct HandleEntry {
    ObjPtr obj;
    // Which side of the object this handle stands for: on a message queue 1 reads and 0 writes.
    // Two handles to one queue can therefore be signalled at different times.
    int end;
};

struct Kernel {
    std::mutex lock;
    std::unordered_map<uintptr_t, HandleEntry> handles;
    // Starts at 1, so no handle comes out as null, and grows with each handle, so a closed
    // handle's value is not soon given out again.
    uintptr_t nextId = 1;
    // Weak references: a name does not keep its object alive. An expired entry stays until a
    // create call under the same name replaces it.
    std::map<std::pair<NameSpace, std::u16string>, std::weak_ptr<KObject>> names;
    std::set<Waiter*> waiters;   // every wait in progress, for time-scale changes
};

Kernel& K() {
    static Kernel* k = new Kernel;
    return *k;
}

constexpr uintptr_t kHandleStep = 4;
// Its remainder modulo kHandleStep is 2, so it can't equal a handle from the table, and Lookup
// rejects it.
const Handle kCurrentThreadPseudo = reinterpret_cast<Handle>(~uintptr_t{1});

// Drops the remainder: id 3 is handle 12, but 13 also maps to 3. Callers therefore check
// separately that the value is a multiple of kHandleStep.
uintptr_t IdOf(Handle h) { return reinterpret_cast<uintptr_t>(h) / kHandleStep; }

Handle NewHandleLocked(ObjPtr obj, int end) {
    Kernel& k = K();
    uintptr_t id = k.nextId++;
    k.handles.emplace(id, HandleEntry{std::move(obj), end});
    return reinterpret_cast<Handle>(id * kHandleStep);
}

// Kernel lock held. Removes one list entry per element of objs, so an object waited on twice, and
// hence registered twice, is cleared completely.
void Unregister(Waiter* w) {
    for (auto& [obj, end] : w->objs) {
        auto& v = obj->waiters;
        auto it = std::find(v.begin(), v.end(), w);
        if (it != v.end()) v.erase(it);
    }
}

}  // namespace

std::mutex& KernelLock() { return K().lock; }

// Kernel lock held; to be called after any change that may make obj signalled. Waiters are served
// in the order they registered, and the state is tested afresh for each because Consume may have
// used it up: a semaphore raised to 2 with three waiters releases the first two.
void Kick(KObject* obj) {
    std::vector<Waiter*> list = obj->waiters;   // satisfied waiters leave the list
    for (Waiter* w : list) {
        // A waiter that lists this object twice is in the copy twice; it must not consume a second
        // time.
        if (w->satisfied >= 0) continue;
        // Tests all of the waiter's objects from the front, so the lowest signalled index wins, as
        // in WaitCore's first pass.
        for (size_t i = 0; i < w->objs.size(); ++i) {
            auto [o, end] = w->objs[i];
            if (o->IsSignalled(end)) {
                o->Consume(end);
                w->satisfied = static_cast<int>(i);
                // Leaves every list at once, so that no later Kick can grant this waiter another
                // object. The Waiter lives on the waiting thread's stack and stays valid here
                // because that thread can't return without the kernel lock.
                Unregister(w);
                w->cv.notify_one();
                break;
            }
        }
    }
}

Handle NewHandle(ObjPtr obj, int end) {
    std::lock_guard<std::mutex> g(K().lock);
    return NewHandleLocked(std::move(obj), end);
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile. On failure it returns null, sets the last error and leaves *end untouched.
ObjPtr Lookup(Handle h, int* end) {
    Kernel& k = K();
    std::lock_guard<std::mutex> g(k.lock);
    auto it = k.handles.find(IdOf(h));
    if (!h || reinterpret_cast<uintptr_t>(h) % kHandleStep != 0 || it == k.handles.end()) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    if (end) *end = it->second.end;
    return it->second.obj;
}

// The cast is unchecked: obj must be a KFlagObject.
void SignalObject(const ObjPtr& obj) {
    std::lock_guard<std::mutex> g(K().lock);
    static_cast<KFlagObject*>(obj.get())->signalled = true;
    Kick(obj.get());
}

// Objects and open handles live on; only the names go. Creating an object under an old name
// afterwards makes a new one.
void ForgetNames() {
    std::lock_guard<std::mutex> g(K().lock);
    K().names.clear();
}

// Waits for any of the objects; the references keep them alive. Returns the index or -1 on time-out.
static int WaitCore(const std::vector<std::pair<ObjPtr, int>>& refs, DWORD timeoutMs) {
    Kernel& k = K();
    std::unique_lock<std::mutex> l(k.lock);
    // An object that is already signalled is taken without registering. This pass also runs for a
    // zero time-out, which makes such a wait a plain poll.
    for (size_t i = 0; i < refs.size(); ++i) {
        if (refs[i].first->IsSignalled(refs[i].second)) {
            refs[i].first->Consume(refs[i].second);
            return static_cast<int>(i);
        }
    }
    if (timeoutMs == 0) return -1;
    // Lives on this stack frame, so it must be out of every object's list and out of k.waiters
    // before the function returns.
    Waiter w;
    for (const auto& [obj, end] : refs) {
        w.objs.emplace_back(obj.get(), end);
        obj->waiters.push_back(&w);
    }
    k.waiters.insert(&w);
    const bool infinite = timeoutMs == kInfinite;
    // The deadline is in virtual time and so holds across scale changes. The product is formed in
    // 64 bits, since a 32-bit one would overflow beyond about 4.3 seconds.
    const int64_t deadline = infinite ? 0 : VirtualNowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    // The loop absorbs spurious wake-ups and those sent after a scale change. It tests satisfied
    // before the deadline, so an object granted just as time runs out is still reported and not
    // lost.
    while (w.satisfied < 0) {
        if (infinite) {
            w.cv.wait(l);
            continue;
        }
        int64_t now = VirtualNowNs();
        if (now >= deadline) break;
        // Recomputed on each pass with the current scale: 5000 virtual ms left at scale 10 sleep
        // for 500 real ms. The lock is held from this calculation until the wait releases it, so a
        // scale change can't slip in between unnoticed.
        w.cv.wait_for(l, std::chrono::nanoseconds(RealNsFor(deadline - now)));
    }
    // Kick has already unregistered a satisfied waiter; only one that timed out is still in the
    // lists.
    if (w.satisfied < 0) Unregister(&w);
    k.waiters.erase(&w);
    return w.satisfied;
}

// --- Objects ------------------------------------------------------------------------------------------------

namespace {

// A manual-reset event stays set through any number of waits; an auto-reset one is cleared by the
// first wait it satisfies.
struct KEvent : KObject {
    KEvent(bool m, bool s, std::u16string n) : KObject(ObjType::Event), manual(m), state(s), name(std::move(n)) {}
    bool IsSignalled(int) const override { return state; }
    void Consume(int) override {
        if (!manual) state = false;
    }
    bool Waitable() const override { return true; }
    bool manual;
    bool state;
    std::u16string name;
    // Counts sets and pulses, including those that find the event already set.
    DWORD setCount = 0;
};

// The count stays between 0 and max: Consume runs only after IsSignalled has returned true under
// the same lock, and ReleaseSemaphore refuses to exceed max.
struct KSemaphore : KObject {
    KSemaphore(int32_t c, int32_t m) : KObject(ObjType::Semaphore), count(c), max(m) {}
    bool IsSignalled(int) const override { return count > 0; }
    void Consume(int) override { --count; }
    bool Waitable() const override { return true; }
    int32_t count;
    int32_t max;
};

// The read end is signalled while a message is queued, the write end while there is room; a
// maxMessages of 0 means no limit. Consume is not overridden, so a satisfied wait reserves
// nothing, and readers and writers must test the queue again under the lock.
struct KMsgQueue : KObject {
    KMsgQueue(DWORD mm, DWORD ms) : KObject(ObjType::MsgQueue), maxMessages(mm), maxSize(ms) {}
    bool IsSignalled(int end) const override {
        return end == 1 ? !messages.empty() : (maxMessages == 0 || messages.size() < maxMessages);
    }
    bool Waitable() const override { return true; }
    std::deque<std::vector<uint8_t>> messages;
    DWORD maxMessages;
    DWORD maxSize;
};

struct KThread : KObject {
    KThread() : KObject(ObjType::Thread) {}
    bool IsSignalled(int) const override { return ended; }
    bool Waitable() const override { return true; }
    bool ended = false;   // kernel lock
    DWORD exitCode = kStillActive;
    std::string name;
    // Atomic because SetThreadPriority and GetThreadPriority use it without the kernel lock.
    std::atomic<int> priority{kThreadPriorityNormal};
    DWORD id = 0;
};

// Holds strong references, so a thread's record outlasts its handles and its end until
// ThreadsReset drops it.
std::vector<std::shared_ptr<KThread>>& ThreadList() {   // kernel lock
    static auto* v = new std::vector<std::shared_ptr<KThread>>;
    return *v;
}

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;
// Null on threads that CreateThread did not start; those keep their priority in t_priority.
thread_local KThread* t_self = nullptr;
thread_local int t_priority = kThreadPriorityNormal;
thread_local DWORD t_lastError = 0;

// Returns null for an unknown name, for an event that no longer exists, and for a semaphore, which
// shares the name space.
std::shared_ptr<KEvent> FindNamedEventLocked(std::u16string_view name) {
    auto it = K().names.find({NameSpace::Sync, std::u16string(name)});
    if (it == K().names.end()) return nullptr;
    ObjPtr p = it->second.lock();
    if (!p || p->type != ObjType::Event) return nullptr;
    return std::static_pointer_cast<KEvent>(p);
}

void JournalEvent(const KEvent& e, const char* what) {
    if (!e.name.empty()) JournalWrite("event", std::string(what) + " " + Quote(e.name));
}

}  // namespace

// Returns 1 when set, 0 when not and -1 when there is no such event. Reading does not consume an
// auto-reset event.
int NamedEventStateImpl(std::u16string_view name) {
    std::lock_guard<std::mutex> g(K().lock);
    auto e = FindNamedEventLocked(name);
    return e ? (e->state ? 1 : 0) : -1;
}

bool SetNamedEventImpl(std::u16string_view name) {
    std::lock_guard<std::mutex> g(K().lock);
    auto e = FindNamedEventLocked(name);
    if (!e) return false;
    e->state = true;
    ++e->setCount;
    Kick(e.get());
    return true;
}

// 0 means either no such event or one that was never set.
DWORD NamedEventSetCountImpl(std::u16string_view name) {
    std::lock_guard<std::mutex> g(K().lock);
    auto e = FindNamedEventLocked(name);
    return e ? e->setCount : 0;
}

// Threads still running stay listed.
void ThreadsReset() {
    std::lock_guard<std::mutex> g(K().lock);
    auto& v = ThreadList();
    v.erase(std::remove_if(v.begin(), v.end(), [](const auto& t) { return t->ended; }), v.end());
}

void TimeBaseReset() {
    TimeBase& t = Time();
    {
        // This scope must end before the kernel lock is taken: WaitCore takes the time lock while
        // holding the kernel lock, so the opposite nesting could deadlock.
        std::lock_guard<std::mutex> g(t.lock);
        // Read before realAnchor and scale change, since NowLocked uses both. Virtual time carries
        // on from here rather than going back to 0.
        t.virtAnchor = t.NowLocked();
        t.realAnchor = Clock::now();
        t.scale = EnvScale();
        t.tickAdjust = 0;
    }
    std::lock_guard<std::mutex> g(K().lock);
    for (Waiter* w : K().waiters) w->cv.notify_one();
}

}  // namespace plat::detail

namespace plat {

using namespace detail;

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

bool CloseHandle(Handle h) {
    // Takes over the table's reference, so that an object losing its last one is destroyed after
    // the locked scope has ended.
    ObjPtr released;
    {
        std::lock_guard<std::mutex> g(K().lock);
        auto it = K().handles.find(IdOf(h));
        if (!h || reinterpret_cast<uintptr_t>(h) % kHandleStep != 0 || it == K().handles.end()) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        released = std::move(it->second.obj);
        K().handles.erase(it);
    }
    // Called without the kernel lock, which is not recursive: a hook that takes it would otherwise
    // deadlock.
    released->OnHandleClosed();
    return true;   // the object goes when its last reference does, outside the kernel lock
}

DWORD WaitForOne(Handle h, DWORD timeoutMs) { return WaitForMultiple(1, &h, timeoutMs); }

// Waits for any one of the handles, not for all of them. Every handle is resolved before waiting
// starts, so one bad handle fails the call without consuming anything.
DWORD WaitForMultiple(DWORD count, const Handle* handles, DWORD timeoutMs) {
    if (count == 0 || count > kMaxWaitObjects || !handles) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    std::vector<std::pair<ObjPtr, int>> refs;
    refs.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        int end = 0;
        ObjPtr p = Lookup(handles[i], &end);
        if (!p || !p->Waitable()) {
            SetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
        refs.emplace_back(std::move(p), end);
    }
    int r = WaitCore(refs, timeoutMs);
    // The result carries the position in the caller's array: index 2 gives kWaitObject0 + 2.
    return r < 0 ? kWaitTimeout : kWaitObject0 + static_cast<DWORD>(r);
}

// --- Named objects ----------------------------------------------------------------------------------------------

namespace {

// A handle (of `end`) to the live object called `name` in `space`, or to a new one made by make(name) and
// entered under that name; an unnamed object is always new. A live object of another type than `type` fails
// with kErrorInvalidHandle. Kernel lock held.
template <class Make>
Handle CreateOrOpenLocked(NameSpace space, ObjType type, std::u16string_view name, int end, bool* alreadyExists,
                          Make make) {
    if (name.empty()) {
        SetLastError(kErrorSuccess);
        return NewHandleLocked(make(std::u16string()), end);
    }
    auto key = std::make_pair(space, std::u16string(name));
    auto it = K().names.find(key);
    if (it != K().names.end()) {
        // An expired reference means the earlier object is gone; control then falls through and a
        // new one takes over the name.
        if (ObjPtr p = it->second.lock()) {
            if (p->type != type) {
                SetLastError(kErrorInvalidHandle);
                return nullptr;
            }
            if (alreadyExists) *alreadyExists = true;
            // The call still succeeds. make was not run, so the existing object keeps its own
            // settings and the caller's initial values are ignored.
            SetLastError(kErrorAlreadyExists);
            return NewHandleLocked(p, end);
        }
    }
    ObjPtr obj = make(std::u16string(name));
    K().names[key] = obj;
    SetLastError(kErrorSuccess);
    return NewHandleLocked(obj, end);
}

}  // namespace

// --- Events -----------------------------------------------------------------------------------------------------

Handle CreateEvent(bool manualReset, bool initialState, std::u16string_view name, bool* alreadyExists) {
    if (alreadyExists) *alreadyExists = false;
    // An event named Foo is tested as "event:Foo", an unnamed one as plain "event".
    if (FaultHit(name.empty() ? std::string("event") : "event:" + ToUtf8(name))) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(K().lock);
    return CreateOrOpenLocked(NameSpace::Sync, ObjType::Event, name, 0, alreadyExists, [&](std::u16string n) {
        return std::make_shared<KEvent>(manualReset, initialState, std::move(n));
    });
}

// Never creates an event. A semaphore of this name also counts as not found.
Handle OpenEvent(std::u16string_view name) {
    std::lock_guard<std::mutex> g(K().lock);
    auto e = FindNamedEventLocked(name);
    if (!e) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    return NewHandleLocked(e, 0);
}

static std::shared_ptr<KEvent> EventOf(Handle h) { return LookupAs<KEvent>(h, ObjType::Event); }

bool SetEvent(Handle event) {
    auto e = EventOf(event);
    if (!e) return false;
    {
        // The scope ends before the journal is written, so other threads don't wait on the kernel
        // lock for that.
        std::lock_guard<std::mutex> g(K().lock);
        e->state = true;
        ++e->setCount;
        // If an auto-reset event has a waiter, Kick hands it over and state is false again on
        // return; otherwise it stays set for the next wait.
        Kick(e.get());
    }
    JournalEvent(*e, "set");
    return true;
}

bool ResetEvent(Handle event) {
    auto e = EventOf(event);
    if (!e) return false;
    {
        std::lock_guard<std::mutex> g(K().lock);
        e->state = false;
    }
    JournalEvent(*e, "reset");
    return true;
}

bool PulseEvent(Handle event) {
    auto e = EventOf(event);
    if (!e) return false;
    {
        std::lock_guard<std::mutex> g(K().lock);
        e->state = true;
        ++e->setCount;
        // Only waits already registered can profit: all of them on a manual-reset event, the first
        // on an auto-reset one. The state is cleared under the same lock, so a later wait finds
        // nothing.
        Kick(e.get());
        e->state = false;
    }
    JournalEvent(*e, "pulse");
    return true;
}

int EventState(Handle event) {
    auto e = EventOf(event);
    if (!e) return -1;
    std::lock_guard<std::mutex> g(K().lock);
    return e->state ? 1 : 0;
}

// --- Semaphores -------------------------------------------------------------------------------------------------

Handle CreateSemaphore(int32_t initialCount, int32_t maximumCount, std::u16string_view name, bool* alreadyExists) {
    if (alreadyExists) *alreadyExists = false;
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(K().lock);
    return CreateOrOpenLocked(NameSpace::Sync, ObjType::Semaphore, name, 0, alreadyExists, [&](std::u16string) {
        return std::make_shared<KSemaphore>(initialCount, maximumCount);
    });
}

bool ReleaseSemaphore(Handle semaphore, int32_t count, int32_t* previousCount) {
    auto s = LookupAs<KSemaphore>(semaphore, ObjType::Semaphore);
    if (!s) return false;
    std::lock_guard<std::mutex> g(K().lock);
    // Compared by subtraction because s->count + count could overflow. With max 5 and a count of
    // 4, releasing 2 gives 4 > 3 and fails, leaving the count unchanged; there is no partial
    // release.
    if (count <= 0 || s->count > s->max - count) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (previousCount) *previousCount = s->count;
    s->count += count;
    Kick(s.get());
    return true;
}

// --- Message queues ---------------------------------------------------------------------------------------------

Handle CreateMsgQueue(std::u16string_view name, DWORD maxMessages, DWORD maxMessageSize, bool readAccess) {
    if (maxMessageSize == 0) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (FaultHit("msgqueue")) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    // Only message queues live in their name space, so the type test never fails here.
    std::lock_guard<std::mutex> g(K().lock);
    // The handle gets the caller's end even if the queue exists, which is how a reader and a
    // writer meet under one name. An existing queue keeps its original limits.
    return CreateOrOpenLocked(NameSpace::MsgQueue, ObjType::MsgQueue, name, readAccess ? 1 : 0, nullptr,
                              [&](std::u16string) { return std::make_shared<KMsgQueue>(maxMessages, maxMessageSize); });
}

// Gives a further handle to the same queue for the chosen end, whichever end the given handle has.
Handle detail::OpenMsgQueueEnd(Handle queue, bool readAccess) {
    auto q = LookupAs<KMsgQueue>(queue, ObjType::MsgQueue);
    if (!q) return nullptr;
    return NewHandle(q, readAccess ? 1 : 0);
}

bool ReadMsgQueue(Handle queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                  DWORD* flags) {
    int end = 0;
    auto q = LookupAs<KMsgQueue>(queue, ObjType::MsgQueue, &end);
    if (!q) return false;
    if (end != 1) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (FaultHit("msgread")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    const bool infinite = timeoutMs == kInfinite;
    // Fixed once, so losing a message to another reader and waiting again does not extend the
    // total time.
    const int64_t deadline = infinite ? 0 : VirtualNowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    std::vector<std::pair<ObjPtr, int>> refs{{q, 1}};
    for (;;) {
        DWORD left = kInfinite;
        if (!infinite) {
            int64_t rest = deadline - VirtualNowNs();
            // Rounded up to whole milliseconds: 0.3 ms left becomes 1, as 0 would turn the wait
            // into a poll. Once the time is up, 0 still allows one last look at the queue.
            left = rest <= 0 ? 0 : static_cast<DWORD>((rest + 999999) / 1000000);
        }
        if (WaitCore(refs, left) < 0) {
            SetLastError(kErrorTimeout);
            return false;
        }
        std::lock_guard<std::mutex> g(K().lock);
        if (q->messages.empty()) continue;   // another reader took it
        auto& m = q->messages.front();
        // The message stays queued and bytesRead reports its size, so the caller can retry with a
        // larger buffer.
        if (m.size() > bufferSize || (!buffer && !m.empty())) {
            if (bytesRead) *bytesRead = static_cast<DWORD>(m.size());
            SetLastError(kErrorInsufficientBuffer);
            return false;
        }
        if (!m.empty()) std::copy(m.begin(), m.end(), static_cast<uint8_t*>(buffer));
        if (bytesRead) *bytesRead = static_cast<DWORD>(m.size());
        if (flags) *flags = 0;
        // Only after the copy, because m refers to the front element.
        q->messages.pop_front();
        // The freed slot may let a waiting writer go on.
        Kick(q.get());
        return true;
    }
}

bool WriteMsgQueue(Handle queue, const void* data, DWORD size, DWORD timeoutMs, DWORD /*flags*/) {
    int end = 0;
    auto q = LookupAs<KMsgQueue>(queue, ObjType::MsgQueue, &end);
    if (!q) return false;
    if (end != 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // maxSize does not change after construction, so it is read without the lock. Null data is
    // accepted with size 0 and queues an empty message.
    if (size > q->maxSize || (!data && size)) {
        SetLastError(kErrorInsufficientBuffer);
        return false;
    }
    const bool infinite = timeoutMs == kInfinite;
    const int64_t deadline = infinite ? 0 : VirtualNowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    std::vector<std::pair<ObjPtr, int>> refs{{q, 0}};
    for (;;) {
        DWORD left = kInfinite;
        if (!infinite) {
            int64_t rest = deadline - VirtualNowNs();
            left = rest <= 0 ? 0 : static_cast<DWORD>((rest + 999999) / 1000000);
        }
        if (WaitCore(refs, left) < 0) {
            SetLastError(kErrorTimeout);
            return false;
        }
        std::lock_guard<std::mutex> g(K().lock);
        // Another writer may have filled the queue after WaitCore released the lock; wait again
        // for the time left.
        if (q->maxMessages != 0 && q->messages.size() >= q->maxMessages) continue;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        q->messages.emplace_back(p, p + size);
        Kick(q.get());
        return true;
    }
}

// --- Threads ----------------------------------------------------------------------------------------------------

Handle CreateThread(std::function<DWORD()> body, std::string_view name, DWORD* threadId) {
    if (!body) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (FaultHit("thread") || (!name.empty() && FaultHit("thread:" + std::string(name)))) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    // Shared by the handle, the thread list and the running thread, so closing the handle early
    // neither stops the thread nor frees its record.
    auto t = std::make_shared<KThread>();
    t->name = std::string(name);
    t->id = g_nextThreadId.fetch_add(1);
    Handle h;
    {
        std::lock_guard<std::mutex> g(K().lock);
        h = NewHandleLocked(t, 0);
        ThreadList().push_back(t);
    }
    // std::thread throws when no thread can be started. The handle is then closed and the record
    // marked as ended, so that ThreadsReset can drop it.
    try {
        std::thread th([t, body = std::move(body)]() {
            t_threadId = t->id;
            t_self = t.get();
            DWORD rc = body();
            t_self = nullptr;
            // The exit code, the ended flag and the wake-up belong to one locked step, so a thread
            // released by a wait already finds the final exit code.
            std::lock_guard<std::mutex> g(K().lock);
            t->exitCode = rc;
            t->ended = true;
            Kick(t.get());
        });
        // No one joins the thread; its end is observed by waiting on the handle.
        th.detach();
    } catch (...) {
        CloseHandle(h);
        std::lock_guard<std::mutex> g(K().lock);
        t->ended = true;
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    if (threadId) *threadId = t->id;
    return h;
}

Handle CreateThread(ThreadProc proc, void* param, std::string_view name, DWORD* threadId) {
    // Must be tested here: the lambda below is never empty, so the other overload would not notice
    // a null proc.
    if (!proc) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    return CreateThread(std::function<DWORD()>([proc, param]() { return proc(param); }), name, threadId);
}

Handle GetCurrentThread() { return kCurrentThreadPseudo; }

// Threads not started by CreateThread draw their id from the same counter at first use. Ids start
// at 1, which leaves 0 free to mean "no owner" in CriticalSection.
DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

bool SetThreadPriority(Handle thread, int priority) {
    if (priority < 0 || priority > 255) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (FaultHit("priority")) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // The pseudo handle is not in the table, so it must be handled before the lookup.
    if (thread == kCurrentThreadPseudo) {
        t_priority = priority;
        // Updates the shared record too, so that queries through a real handle see the new value.
        if (t_self) t_self->priority = priority;
        return true;
    }
    auto t = LookupAs<KThread>(thread, ObjType::Thread);
    if (!t) return false;
    t->priority = priority;
    return true;
}

int GetThreadPriority(Handle thread) {
    // Prefers the shared record, since another thread may have changed the priority through a real
    // handle.
    if (thread == kCurrentThreadPseudo) return t_self ? t_self->priority.load() : t_priority;
    auto t = LookupAs<KThread>(thread, ObjType::Thread);
    return t ? t->priority.load() : -1;
}

bool GetExitCodeThread(Handle thread, DWORD* exitCode) {
    auto t = LookupAs<KThread>(thread, ObjType::Thread);
    if (!t || !exitCode) return false;
    std::lock_guard<std::mutex> g(K().lock);
    *exitCode = t->ended ? t->exitCode : kStillActive;
    return true;
}

// --- Time -------------------------------------------------------------------------------------------------------

void Sleep(DWORD ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    // With no objects nothing can satisfy the wait, so it ends at its deadline and follows scale
    // changes like any other. kInfinite sleeps forever.
    WaitCore({}, ms);
}

// 2500 virtual ms after the start it returns 1002500, if the tick was not adjusted. The cast keeps
// the low 32 bits, so the tick wraps round to 0.
DWORD GetTickCount() {
    TimeBase& t = Time();
    std::lock_guard<std::mutex> g(t.lock);
    return static_cast<DWORD>(kTickStart + t.tickAdjust + static_cast<uint64_t>(t.NowLocked() / 1000000));
}

void SetTimeScale(uint32_t factor) {
    if (factor == 0) factor = 1;
    if (factor > kMaxScale) factor = kMaxScale;
    TimeBase& t = Time();
    {
        std::lock_guard<std::mutex> g(t.lock);
        // Banks the virtual time so far at the old scale. After 10 real seconds at scale 1,
        // switching to 60 makes the next real second end at 70 virtual seconds.
        t.virtAnchor = t.NowLocked();
        t.realAnchor = Clock::now();
        t.scale = factor;
    }
    // Waits in progress recompute their real time-outs.
    std::lock_guard<std::mutex> g(K().lock);
    for (Waiter* w : K().waiters) w->cv.notify_one();
}

uint32_t GetTimeScale() {
    TimeBase& t = Time();
    std::lock_guard<std::mutex> g(t.lock);
    return t.scale;
}

namespace test {

void SetTick(DWORD tick) {
    TimeBase& t = Time();
    std::lock_guard<std::mutex> g(t.lock);
    DWORD now = static_cast<DWORD>(kTickStart + static_cast<uint64_t>(t.NowLocked() / 1000000));
    // Unsigned wrap-around makes this work backwards too: for tick 500 at 1000000 the difference
    // wraps, and adding it in GetTickCount gives 500 again.
    t.tickAdjust = tick - now;
}

int NamedEventState(std::u16string_view name) { return NamedEventStateImpl(name); }
bool SetNamedEvent(std::u16string_view name) { return SetNamedEventImpl(name); }
DWORD NamedEventSetCount(std::u16string_view name) { return NamedEventSetCountImpl(name); }

// A copy taken under the lock. Ended threads are included, with their last field false, until
// ThreadsReset removes them.
std::vector<ThreadRecord> Threads() {
    std::lock_guard<std::mutex> g(K().lock);
    std::vector<ThreadRecord> out;
    for (const auto& t : ThreadList()) out.push_back({t->name, t->priority.load(), !t->ended});
    return out;
}

}  // namespace test

// --- Critical sections -------------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kCsAlive = 0x43524954;   // zero until the constructor ran: catches use before construction

[[noreturn]] void CsFault(const char* what) {
    std::fprintf(stderr, "ceplat: critical section %s\n", what);
    std::abort();
}
}  // namespace

CriticalSection::CriticalSection() : m_magic(kCsAlive) {}

// Global sections are destroyed at exit while abandoned threads may still use them; that must not abort,
// so destruction leaves the section usable. Heap sections used after deletion are the sanitizers' to catch.
CriticalSection::~CriticalSection() = default;

void CriticalSection::Enter() {
    if (m_magic.load(std::memory_order_relaxed) != kCsAlive) CsFault("used before construction");
    m_mutex.lock();
    // The owner and the depth are written only while m_mutex is held, which is why relaxed order
    // is enough.
    m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++m_depth;
}

bool CriticalSection::TryEnter() {
    if (m_magic.load(std::memory_order_relaxed) != kCsAlive) CsFault("used before construction");
    // On failure the owner and the depth are left alone, as they belong to the thread inside.
    if (!m_mutex.try_lock()) return false;
    m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++m_depth;
    return true;
}

void CriticalSection::Leave() {
    if (m_magic.load(std::memory_order_relaxed) != kCsAlive) CsFault("used before construction");
    if (m_owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) CsFault("left by a thread that does not own it");
    // Cleared before the unlock; afterwards it could overwrite the id of the next owner. At depth
    // 2 the first Leave only lowers the depth to 1 and the owner stays.
    if (--m_depth == 0) m_owner.store(0, std::memory_order_relaxed);
    m_mutex.unlock();
}

bool CriticalSection::OwnedByCurrentThread() const {
    // Needs no lock: only this thread stores its own id, and it clears it on its last Leave, so a
    // match can't be stale.
    return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

}  // namespace plat
