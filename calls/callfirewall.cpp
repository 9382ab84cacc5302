// The call firewall: the held ring and the check through the call-reject plug-in.

#include "calls/callfirewall.h"

#include "calls/callstate.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/rilcall.h"

#include <cstring>

namespace {

// Holds back a ring and lets a plug-in decide whether the call goes through. HoldFirewallRing
// stores the ring, and RunCallFirewall later either queues a reject or broadcasts what was stored.
// The stored ring has its own lock, while g_dwParseNumber marks a number as already checked.
constexpr char16_t kRegRejectKey[] = u"Software\\VYK\\RIL\\RILConfig";
constexpr size_t kPathChars = 261;    // 260 characters and the terminator
constexpr size_t kNumberChars = 261;

// Two flags are needed because a ring can be held without a record.
struct HeldRing {
    bool fHeld = false;
    bool fRecord = false;
    RILRINGINFO rec{};
};

plat::CriticalSection& HeldLock()
{
    // Created on first use, so the lock exists even if called during static initialisation.
    static plat::CriticalSection s_lock;
    return s_lock;
}
HeldRing s_held;

void BroadcastHeldRing()
{
    HeldRing held;
    {
        // The ring is copied and cleared under the lock but broadcast after it is released, so
        // listeners never run with the lock held and a ring goes out once only.
        CRilAutoLock lock(HeldLock());
        held = s_held;
        s_held = HeldRing{};
    }
    if (!held.fHeld) {
        return;
    }
    CRilDriver* driver = g_pRilDriver.load();
    if (held.fRecord) {
        BroadcastNotification(driver, RIL_NOTIFY_RING, &held.rec, sizeof(held.rec));
    } else {
        BroadcastNotification(driver, RIL_NOTIFY_RING, nullptr, 0);
    }
}

}  // namespace

void HoldFirewallRing(const void* record, DWORD size)
{
    CRilAutoLock lock(HeldLock());
    // A newer ring replaces one still held.
    s_held = HeldRing{};
    s_held.fHeld = true;
    // A record of any other size is not copied; the ring is then held as one without data.
    if (record != nullptr && size == sizeof(RILRINGINFO)) {
        std::memcpy(&s_held.rec, record, sizeof(RILRINGINFO));
        s_held.fRecord = true;
    }
}

void DropFirewallRing()
{
    CRilAutoLock lock(HeldLock());
    s_held = HeldRing{};
}

bool FirewallRingHeld(bool* hasRecord)
{
    CRilAutoLock lock(HeldLock());
    if (hasRecord != nullptr) {
        *hasRecord = s_held.fRecord;
    }
    return s_held.fHeld;
}

bool RunCallFirewall(const char16_t* tag, const char* rawNumber, bool fireHeldRing)
{
    if (!g_fEnableTavroCallFirewall.load() || g_dwParseNumber.load() != 0) {
        return false;
    }
    RILTRACE_INFO(u"%s: g_dwParseNumber == 0.", tag);
    // Set before the plug-in is tried, so a failed load also counts as checked.
    g_dwParseNumber = 1;

    char16_t path[kPathChars] = {};
    if (!ReadRegistryString(kHKLM, kRegRejectKey, u"RejectDll", path, kPathChars)) {
        RILTRACE_ERROR(u"%s: cannot read the RejectDll registry value.", tag);
        return false;
    }
    RILTRACE_INFO(u"%s: szPath: %s.", tag, path);

    bool rejected = false;
    plat::Handle module = plat::LoadLibrary(path);
    // A plug-in that cannot be loaded or lacks the export leaves rejected false, and the call is
    // let through.
    if (module == nullptr) {
        RILTRACE_ERROR(u"%s: Load %s failed.", tag, path);
    } else {
        auto fn = reinterpret_cast<PFN_REJECTINCOMINGCALL>(plat::GetProcAddress(module, "RejectIncomingCall"));
        if (fn == nullptr) {
            RILTRACE_ERROR(u"%s: Load RejectIncomingCall() failed.", tag);
        } else {
            char16_t number[kNumberChars] = {};
            // A null number reaches the plug-in as an empty string, never as a null pointer.
            NarrowToWide(number, kNumberChars, rawNumber != nullptr ? rawNumber : "");
            DWORD result = fn(number);
            RILTRACE_INFO(u"%s: RejectIncomingCall(%s): %x.", tag, number, static_cast<unsigned>(result));
            rejected = result == CALLFILTER_REJECT_BUSY;
        }
        // The function pointer is invalid from here on; the answer was already evaluated.
        plat::FreeLibrary(module);
    }

    if (rejected) {
        RILTRACE_INFO(u"%s: Reject Call as busy -> Send AT+CHLD=0.", tag);
        // Never wait for queue space on the response thread.
        QueueInternalCmdWait(APIID_NONE, "AT+CHLD=0\r", CMDOPT_NONE, g_dwTimeoutAPIDefault.load(), nullptr,
                             nullptr, 0);
        // Cleared so that the next call's number is checked again.
        g_dwParseNumber = 0;
        ResetRingState();
        return true;
    }
    plat::PowerPolicyNotify(6, 0);
    // Without fireHeldRing the stored ring stays as it is.
    if (fireHeldRing) {
        BroadcastHeldRing();
        RILTRACE_INFO(u"%s: call allowed, fire +CRING.", tag);
    }
    return false;
}
