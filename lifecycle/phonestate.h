// Phone state store: eighteen 32-bit phone-state numbers (call counts, ring count, signal bars, searching,
// network type, ...) kept in memory; thirteen of them are mirrored to HKCU "ControlPanel\Phone\VYKPhoneInfo"
// whenever they change. Also the single place for the other phone-state registry values that are written
// directly ("PhoneStatus", "CPINStatus", "LEDCount", "RegStatus", "MuteCount", "SIMState") and for the
// phone-state broadcasts.
//
// Threads: the store is built by RIL_Init before any other thread starts and destroyed after they stopped;
// the array is read without a lock. Each entry has its own lock, held for the comparison and the registry
// write, so the registry always ends with the stored value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/plat_sync.h"
#include "ril/types.h"

// Entry indexes.
enum class PhoneInfo : DWORD {
    RingCount = 0,
    VoiceCallCount = 1,
    VoiceInCallCount = 2,
    VoiceOutCallCount = 3,
    VoiceActiveCallCount = 4,
    VoiceCallOnHoldCount = 5,
    ActivatedCID = 6,
    VTCallCount = 7,
    VTInCallCount = 8,
    VTOutCallCount = 9,
    SignalQuality = 10,
    NetworkType = 11,
    PCDStatus = 12,
    Searching = 13,
    TxPower = 14,
    RingOut = 15,
    VTInCallFlash = 16,
    VoiceWaitingCallCount = 17,
};
inline constexpr DWORD PHONEINFO_COUNT = 18;

// Registry value name of an entry (nullptr for an index of 18 or more) and whether it is mirrored.
const char16_t* PhoneInfoValueName(DWORD index);
bool PhoneInfoIsMirrored(DWORD index);

// Abstract entry: key, registry value name (at most 39 characters) and a per-entry lock.
class CPhoneInfoEntry {
public:
    CPhoneInfoEntry(DWORD key, const char16_t* registryName);
    virtual ~CPhoneInfoEntry() = default;
    CPhoneInfoEntry(const CPhoneInfoEntry&) = delete;
    CPhoneInfoEntry& operator=(const CPhoneInfoEntry&) = delete;

    // 0 when unchanged (nothing written); for a mirrored entry the registry write's status (0 written,
    // nonzero failed); 1 for a changed memory-only entry.
    virtual DWORD SetValue(DWORD value) = 0;
    virtual void GetValue(DWORD* value) = 0;
    virtual void Reset() = 0;
    virtual void DumpValue() = 0;

    DWORD Key() const { return m_Key; }
    const char16_t* Registry() const { return m_Registry; }

protected:
    DWORD m_Key;
    char16_t m_Registry[40];
    plat::CriticalSection m_lock;
};

class CPhoneInfoDword final : public CPhoneInfoEntry {
public:
    // Construction writes 0 to the registry value of a mirrored entry.
    CPhoneInfoDword(DWORD key, const char16_t* registryName, bool mirrored);
    // Sets the value to 0 and writes 0 for a mirrored entry.
    ~CPhoneInfoDword() override;

    DWORD SetValue(DWORD value) override;
    void GetValue(DWORD* value) override;
    void Reset() override;  // value 0; a mirrored entry writes 0 even when it was 0
    void DumpValue() override;

private:
    DWORD WriteRegistry(DWORD value);
    DWORD dwValue = 0;
    bool m_fMirrored;
};

// The store. Indexes of 18 or more and entries whose creation failed are silent no-ops.
class CPhoneInfoStore {
public:
    CPhoneInfoStore() = default;
    ~CPhoneInfoStore() { Destroy(); }
    CPhoneInfoStore(const CPhoneInfoStore&) = delete;
    CPhoneInfoStore& operator=(const CPhoneInfoStore&) = delete;

    // Creates the 18 entries. Bits set in failMask leave that entry null (allocation failure seam for tests).
    void Create(DWORD failMask = 0);
    void SetValue(DWORD index, DWORD value);
    void GetValue(DWORD index, DWORD* value) const;  // *value unchanged for a null entry or a bad index
    void ResetAll();
    void Destroy();                                  // destroys every entry (each mirrored entry writes 0)
    bool Exists() const { return m_created; }
    CPhoneInfoEntry* Entry(DWORD index) const;

private:
    std::array<std::unique_ptr<CPhoneInfoEntry>, PHONEINFO_COUNT> m_entries{};
    bool m_created = false;
};

// The driver's single store (created by RIL_Init: PhoneInfo_Create then PhoneInfo_ResetAll).
CPhoneInfoStore& PhoneInfoStore();
void PhoneInfo_Create();
void PhoneInfo_ResetAll();
void PhoneInfo_Destroy();
bool PhoneInfo_Exists();
void PhoneInfo_SetValue(DWORD index, DWORD value);
void PhoneInfo_GetValue(DWORD index, DWORD* value);
inline void PhoneInfo_SetValue(PhoneInfo index, DWORD value) { PhoneInfo_SetValue(static_cast<DWORD>(index), value); }
inline void PhoneInfo_GetValue(PhoneInfo index, DWORD* value) { PhoneInfo_GetValue(static_cast<DWORD>(index), value); }

// ---- Phone-state registry values written directly ----
namespace phonekeys {
inline constexpr std::u16string_view kPhoneInfo = u"ControlPanel\\Phone\\VYKPhoneInfo";  // HKCU
inline constexpr std::u16string_view kMute = u"ControlPanel\\Phone\\MUTE";               // HKCU
inline constexpr std::u16string_view kDriver = u"Drivers\\BuiltIn\\RIL";                 // HKLM
}  // namespace phonekeys

// HKCU VYKPhoneInfo "PhoneStatus": 1 normal, 2 no SIM, 3 radio off.
inline constexpr DWORD PHONESTATUS_NORMAL = 1, PHONESTATUS_NOSIM = 2, PHONESTATUS_RADIOOFF = 3;
bool WritePhoneStatus(DWORD value);
// HKCU VYKPhoneInfo "CPINStatus": 0 at start-up, 1 when the SIM asks for its PIN, 2 otherwise.
bool WriteCpinStatus(DWORD value);
// HKCU VYKPhoneInfo "LEDCount": call-indicator state for the notification LED.
bool WriteLedCount(DWORD value);
// HKCU VYKPhoneInfo "RegStatus": registration status.
bool WriteRegStatus(DWORD value);
// HKCU "ControlPanel\Phone\MUTE" "MuteCount": microphone mute state.
bool WriteMuteCount(DWORD value);
// HKLM "Drivers\BuiltIn\RIL" "SIMState": 0 unknown, 1 ready, 2 SIM PIN, 3 SIM PUK, ... 17 unrecognised.
bool WriteSimState(DWORD value);
// "SIMState" when present (exactly 4 bytes).
bool ReadSimState(DWORD* value);

// ---- Phone-state broadcasts ----
// Codes (include/ril/ril.h): RIL_NOTIFY_RADIOSTATE 0x00800002 (0 radio not present, 1 present) and
// RIL_NOTIFY_PHONE_VALUE 0x00400008.
// Broadcasts `code` to every registered client with one DWORD as its record.
void BroadcastPhoneStateDword(DWORD code, DWORD value);
