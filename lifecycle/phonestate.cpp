/*
 * Keeps the phone-state numbers in memory and copies the mirrored ones to the registry. The
 * PhoneInfo_ functions forward to one static store, which finds the entry by index and lets it
 * compare, store and mirror under its own lock. PhoneInfo_Create has to run first; before it, and
 * after PhoneInfo_Destroy, the entries are null and calls do nothing. The Write functions and the
 * broadcast bypass the store.
 */
#include "lifecycle/phonestate.h"

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "lifecycle/lifetrace.h"
#include "platform/plat.h"

namespace {

struct EntryDef {
    const char16_t* name;
    bool mirrored;
};

// The position in this table is the entry's index and key, so the order must match the PhoneInfo
// enum.
constexpr EntryDef kEntries[PHONEINFO_COUNT] = {
    {u"RingCount", true},
    {u"VoiceCallCount", true},
    {u"VoiceInCallCount", true},
    {u"VoiceOutCallCount", true},
    {u"VoiceActiveCallCount", true},
    {u"VoiceCallOnHoldCount", true},
    {u"ActivatedCID", true},
    {u"VTCallCount", true},
    {u"VTInCallCount", true},
    {u"VTOutCallCount", true},
    {u"SignalQuality", false},
    {u"NetworkType", false},
    {u"PCDStatus", false},
    {u"Searching", false},
    {u"TxPower", false},
    {u"RingOut", true},
    {u"VTInCallFlash", true},
    {u"VoiceWaitingCallCount", true},
};

// Writes a DWORD under HKCU VYKPhoneInfo, creating the key; the platform's status code (0 written).
DWORD WritePhoneInfoDword(std::u16string_view name, DWORD value) {
    plat::Handle key = nullptr;
    DWORD rc = plat::RegCreateKey(plat::RegRoot::CurrentUser, phonekeys::kPhoneInfo, &key);
    if (rc != plat::kErrorSuccess) return rc;
    rc = plat::RegSetValue(key, name, plat::kRegDword, &value, sizeof value);
    // The key is closed whether or not the write succeeded; the write's status is what the caller
    // gets.
    plat::RegCloseKey(key);
    return rc;
}

std::string Narrow(const char16_t* w) {
    std::string s;
    for (; *w; ++w) s.push_back(*w > 0xFF ? '?' : static_cast<char>(*w));
    return s;
}

CPhoneInfoStore g_store;

}  // namespace

const char16_t* PhoneInfoValueName(DWORD index) { return index < PHONEINFO_COUNT ? kEntries[index].name : nullptr; }

bool PhoneInfoIsMirrored(DWORD index) { return index < PHONEINFO_COUNT && kEntries[index].mirrored; }

CPhoneInfoEntry::CPhoneInfoEntry(DWORD key, const char16_t* registryName) : m_Key(key), m_Registry{} {
    size_t i = 0;
    if (registryName) {
        // Stops at 39 characters so that the terminator written below still fits; a null name
        // gives an empty string.
        for (; i + 1 < sizeof m_Registry / sizeof m_Registry[0] && registryName[i]; ++i) m_Registry[i] = registryName[i];
    }
    m_Registry[i] = 0;
}

CPhoneInfoDword::CPhoneInfoDword(DWORD key, const char16_t* registryName, bool mirrored)
    : CPhoneInfoEntry(key, registryName), m_fMirrored(mirrored) {
    // Overwrites what an earlier run left in the registry, so it agrees with the initial dwValue
    // of 0.
    if (m_fMirrored) WriteRegistry(0);
}

CPhoneInfoDword::~CPhoneInfoDword() {
    plat::AutoCriticalSection lock(m_lock);
    dwValue = 0;
    if (m_fMirrored) WriteRegistry(0);
}

DWORD CPhoneInfoDword::WriteRegistry(DWORD value) { return WritePhoneInfoDword(m_Registry, value); }

// Setting the stored value again writes nothing. Memory is updated before the registry, so after a
// failed write the new value stays in dwValue and a repeat of it returns 0 without another write.
// Example: SignalQuality going from 2 to 3 returns 1, as it is not mirrored.
DWORD CPhoneInfoDword::SetValue(DWORD value) {
    plat::AutoCriticalSection lock(m_lock);
    if (value == dwValue) return 0;
    dwValue = value;
    if (m_fMirrored) return WriteRegistry(value);
    return 1;
}

void CPhoneInfoDword::GetValue(DWORD* value) {
    plat::AutoCriticalSection lock(m_lock);
    if (value) *value = dwValue;
}

void CPhoneInfoDword::Reset() {
    plat::AutoCriticalSection lock(m_lock);
    dwValue = 0;
    if (m_fMirrored) WriteRegistry(0);
}

void CPhoneInfoDword::DumpValue() {
    DWORD v = 0;
    // GetValue takes and releases the lock, so none is held while the line is formatted and
    // traced.
    GetValue(&v);
    LifeLog(LifeFormat("CPhoneInfoDword: m_Key=%u, m_Registry=%s, dwValue=%u\r\n", m_Key, Narrow(m_Registry).c_str(), v));
}

void CPhoneInfoStore::Create(DWORD failMask) {
    // Old entries are destroyed first because their destructors write 0; done later, those writes
    // would follow the construction of the new entries.
    Destroy();
    for (DWORD i = 0; i < PHONEINFO_COUNT; ++i) {
        // Example: failMask 0x4 skips index 2, VoiceInCallCount. The store still counts as
        // created.
        if (failMask & (1u << i)) continue;
        m_entries[i] = std::make_unique<CPhoneInfoDword>(i, kEntries[i].name, kEntries[i].mirrored);
    }
    m_created = true;
}

CPhoneInfoEntry* CPhoneInfoStore::Entry(DWORD index) const {
    return index < PHONEINFO_COUNT ? m_entries[index].get() : nullptr;
}

void CPhoneInfoStore::SetValue(DWORD index, DWORD value) {
    if (CPhoneInfoEntry* e = Entry(index)) e->SetValue(value);
}

void CPhoneInfoStore::GetValue(DWORD index, DWORD* value) const {
    if (CPhoneInfoEntry* e = Entry(index)) e->GetValue(value);
}

void CPhoneInfoStore::ResetAll() {
    for (auto& e : m_entries) {
        if (e) e->Reset();
    }
}

void CPhoneInfoStore::Destroy() {
    for (auto& e : m_entries) e.reset();
    m_created = false;
}

CPhoneInfoStore& PhoneInfoStore() { return g_store; }
void PhoneInfo_Create() { g_store.Create(); }
void PhoneInfo_ResetAll() { g_store.ResetAll(); }
void PhoneInfo_Destroy() { g_store.Destroy(); }
bool PhoneInfo_Exists() { return g_store.Exists(); }
void PhoneInfo_SetValue(DWORD index, DWORD value) { g_store.SetValue(index, value); }
void PhoneInfo_GetValue(DWORD index, DWORD* value) { g_store.GetValue(index, value); }

bool WritePhoneStatus(DWORD value) {
    return plat::RegSetDword(plat::RegRoot::CurrentUser, phonekeys::kPhoneInfo, u"PhoneStatus", value);
}
bool WriteCpinStatus(DWORD value) {
    return plat::RegSetDword(plat::RegRoot::CurrentUser, phonekeys::kPhoneInfo, u"CPINStatus", value);
}
bool WriteLedCount(DWORD value) {
    return plat::RegSetDword(plat::RegRoot::CurrentUser, phonekeys::kPhoneInfo, u"LEDCount", value);
}
bool WriteRegStatus(DWORD value) {
    return plat::RegSetDword(plat::RegRoot::CurrentUser, phonekeys::kPhoneInfo, u"RegStatus", value);
}
bool WriteMuteCount(DWORD value) {
    return plat::RegSetDword(plat::RegRoot::CurrentUser, phonekeys::kMute, u"MuteCount", value);
}
bool WriteSimState(DWORD value) {
    return plat::RegSetDword(plat::RegRoot::LocalMachine, phonekeys::kDriver, u"SIMState", value);
}
bool ReadSimState(DWORD* value) {
    return plat::RegGetDword(plat::RegRoot::LocalMachine, phonekeys::kDriver, u"SIMState", value);
}

void BroadcastPhoneStateDword(DWORD code, DWORD value) {
    // The pointer is loaded once, so the test and the call see the same driver; without a driver
    // the broadcast is dropped.
    CRilDriver* driver = g_pRilDriver.load();
    if (!driver) return;
    BroadcastNotification(driver, code, &value, sizeof value);
}
