// Pieces shared by the platform layer's own source files. Not for driver code.
#pragma once

#include "platform/plat.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat::detail {

// --- Text ----------------------------------------------------------------------------------------------------
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
// Case folding for registry names and device names (ASCII and Latin-1 letters).
char16_t Fold(char16_t c);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string FoldString(std::u16string_view s);
std::string LowerAscii(std::string_view s);
// A quoted, escaped rendering for journal lines: "text" with \\ \" \r \n \t and \xNN for other controls.
std::string Quote(std::u16string_view s);
std::string QuoteBytes(const void* data, size_t size);
std::string Hex(const void* data, size_t size);      // "0A1B2C" (upper case, no separators)
std::string HexWord(DWORD v);                          // "0x1A2B" (upper case, no padding)
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- Journal, trace and faults -------------------------------------------------------------------------------
void JournalWrite(std::string_view facility, std::string_view detail);
void TraceLine(std::string_view utf8);
// True when the fault point is armed (and counts one use).
bool FaultHit(std::string_view point);
// Moves the oldest whole lines that fit into `buf` (each ended by '\n'); returns the bytes used.
size_t JournalTakeInto(char* buf, size_t size);

// --- Time base -----------------------------------------------------------------------------------------------
// Nanoseconds on the scaled time base since load.
int64_t VirtualNowNs();
// Real nanoseconds that `virtualNs` take at the current scale (rounded up).
int64_t RealNsFor(int64_t virtualNs);

// --- Kernel objects ------------------------------------------------------------------------------------------
enum class ObjType { Event, Semaphore, Thread, MsgQueue, RegKey, RegNotify, Device, Module, PowerRequest };

struct Waiter;

// Base of every object reachable through a handle. Signal state is guarded by the kernel lock.
struct KObject {
    explicit KObject(ObjType t) : type(t) {}
    virtual ~KObject() = default;
    // `end` is the handle's end for message queues (1 read, 0 write), else 0. Kernel lock held.
    virtual bool IsSignalled(int /*end*/) const { return false; }
    virtual void Consume(int /*end*/) {}
    virtual bool Waitable() const { return false; }
    // Called (outside the kernel lock) when a handle to the object is closed.
    virtual void OnHandleClosed() {}
    const ObjType type;
    std::vector<Waiter*> waiters;   // kernel lock
};

using ObjPtr = std::shared_ptr<KObject>;

// The kernel lock guards handle table, named-object table, signal states and waiter lists.
std::mutex& KernelLock();
// Wakes waiters whose wait the object's new state satisfies. Kernel lock held.
void Kick(KObject* obj);
// Adds an object to the handle table; `end` is stored with the handle.
Handle NewHandle(ObjPtr obj, int end = 0);
// Looks a handle up (nullptr when invalid). Takes the kernel lock itself.
ObjPtr Lookup(Handle h, int* end = nullptr);
template <class T>
std::shared_ptr<T> LookupAs(Handle h, ObjType t, int* end = nullptr) {
    ObjPtr p = Lookup(h, end);
    if (!p || p->type != t) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return std::static_pointer_cast<T>(p);
}
// Forgets every object name (test reset).
void ForgetNames();
// Marks an auto-reset signal on a registry notification object (kernel lock taken inside).
void SignalObject(const ObjPtr& obj);

// A waitable object with a plain auto-reset flag (registry change notifications).
struct KFlagObject : KObject {
    explicit KFlagObject(ObjType t) : KObject(t) {}
    bool IsSignalled(int) const override { return signalled; }
    void Consume(int) override { signalled = false; }
    bool Waitable() const override { return true; }
    bool signalled = false;
};

// --- Registry internals used by other facilities --------------------------------------------------------------
// Reads HKLM "Platform" settings without journalling (and without creating keys).
bool PlatformDword(std::u16string_view subKey, std::u16string_view name, DWORD* value);
bool PlatformString(std::u16string_view subKey, std::u16string_view name, std::u16string* value);
// Writes a string without journalling (platform-internal state, for example configuration settings).
bool PlatformSetString(std::u16string_view subKey, std::u16string_view name, std::u16string_view value);
void RegistryReset();
// Writes by another component (the C test API): no journal line.
bool RegSetExternal(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD type,
                    const void* data, DWORD size);
bool RegDeleteExternal(RegRoot root, std::u16string_view path, std::u16string_view name);
bool RegReadExternal(RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* type,
                     std::vector<uint8_t>* data);

// --- Clock internals -------------------------------------------------------------------------------------------
bool SetUtcTimeImpl(const SystemTime& st, bool journal);
bool SetZoneImpl(const TimeZoneInformation& tzi, bool journal);
bool SetDaylightImpl(bool on, bool journal);
bool NetworkTimeSet(const SystemTime& st);
bool NetworkTimeGet(SystemTime* st);

// --- Resets of the other facilities -------------------------------------------------------------------------
void ClockReset();
void DeviceReset();
void ServicesReset();
void ThreadsReset();
void JournalReset();
void FaultsReset();
void TimeBaseReset();

// Opens the other end of an existing queue object (power notifications write into the driver's queue).
Handle OpenMsgQueueEnd(Handle queue, bool readAccess);

// Named event access for the test API.
int NamedEventStateImpl(std::u16string_view name);
bool SetNamedEventImpl(std::u16string_view name);
DWORD NamedEventSetCountImpl(std::u16string_view name);

}  // namespace plat::detail
