/*
 * Holds the driver's run-time switches and time-outs and fills them from the registry and a
 * platform query. RIL_Init first calls ResetSettings, then runs the loaders in stages: the early
 * ones before the engine threads start, the others afterwards and only once the audio device has
 * opened. Readers on other threads may therefore see a reset value first and the loaded one later.
 * Single words are atomics, while the long-name prefix is text and is shared under its own lock.
 */
#include "driver/settings.h"

#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/rillock.h"
#include "platform/plat.h"

std::atomic<BOOL> g_fCellBroadcastMessageRoute{FALSE};
std::atomic<BOOL> g_fColdBoot{FALSE};
std::atomic<BOOL> g_fDisableFakeCPIN{FALSE};
std::atomic<BOOL> g_fEnableDTMFSupport{FALSE};
std::atomic<BOOL> g_fEnableSmsServiceGSM{FALSE};
std::atomic<BOOL> g_fEnableSmsServiceGPRSPreferred{FALSE};
std::atomic<BOOL> g_fEnableMuteWhileDTMF{FALSE};
std::atomic<BOOL> g_fEnableFastDormancy{FALSE};
std::atomic<BOOL> g_fEnableDeactivatePDP{FALSE};
std::atomic<DWORD> g_dwDeactivatePdpCmdTimeout{0};
std::atomic<BOOL> g_fEnableTMODECallBarring{FALSE};
std::atomic<BOOL> g_fEnableVodaDECallBarring{FALSE};
std::atomic<BOOL> g_fEnableBrightStarCBWorkaround{FALSE};
std::atomic<BOOL> g_fEnableRecordCFUState{FALSE};
std::atomic<BOOL> g_fEnableEDGEIconFix{FALSE};
std::atomic<BOOL> g_fEnableTavroWapPush{FALSE};
std::atomic<BOOL> g_fDisableAutoPickupAtSilentMode{FALSE};
std::atomic<DWORD> dwWA_CFForVodafone{0};
std::atomic<DWORD> g_dwEnable3GLongNamePrefix{0};
std::atomic<DWORD> g_dwEnableVodafonVMIRouter{0};
std::atomic<BOOL> g_fHKSIMWorkaround{FALSE};
std::atomic<DWORD> dwDeactPDPTimeout{0};
std::atomic<BOOL> g_fDeactPDPwithOrder{FALSE};
std::atomic<BOOL> g_fTrustTimeZoneField{FALSE};

namespace {

// Ten characters and the terminating null.
constexpr DWORD kLongNamePrefixChars = 11;
// Guards s_szLongNamePrefix, which is too large to be read or replaced in one atomic step as the
// words above are.
CRilLock s_csLongNamePrefix;
char16_t s_szLongNamePrefix[kLongNamePrefixChars] = {};

// Despite its name, this is the fallback for g_dwDeactivatePdpCmdTimeout when the registry has no
// "Timeout".
constexpr DWORD kDefaultFastDormancyTimeout = 60000;
constexpr DWORD kDefaultDeactPdpTimeout = 30000;
// Marker value in "AutoPickUpBackup": only this exact number makes LoadFeatureSwitches turn auto
// pick-up on again.
constexpr DWORD kAutoPickUpSuspended = 999;

// Strict form of a switch: a stored 2 counts as off here but as on in SwitchIsNonZero, so
// exchanging the two helpers changes how existing registry values are understood.
BOOL SwitchIsOne(plat::RegRoot root, const char16_t* key, const char16_t* name)
{
    return ReadSwitchIsOne(root, key, name) ? TRUE : FALSE;
}

BOOL SwitchIsNonZero(plat::RegRoot root, const char16_t* key, const char16_t* name)
{
    return ReadSwitchIsNonZero(root, key, name) ? TRUE : FALSE;
}

}  // namespace

// Copies under the lock, so a caller gets the whole old or the whole new prefix, never a mix. With
// a null or zero-length buffer nothing is written, not even a terminator.
void LongNamePrefix(char16_t* buf, DWORD bufChars)
{
    if (buf == nullptr || bufChars == 0) {
        return;
    }
    CRilAutoLock lock(s_csLongNamePrefix);
    StrCopy(buf, bufChars, s_szLongNamePrefix);
}

// Needed because the module can stay loaded between driver lifetimes, when the static initialisers
// above do not run again. The values are the reset state, not the registry defaults:
// dwDeactPDPTimeout is 0 here but 30000 once its loader finds no entry, and g_fTrustTimeZoneField
// is FALSE here but TRUE after a load without an entry. If RIL_Init returns early for lack of the
// audio device, the reset values remain.
void ResetSettings()
{
    g_fCellBroadcastMessageRoute = FALSE;
    g_fColdBoot = FALSE;
    g_fDisableFakeCPIN = FALSE;
    g_fEnableDTMFSupport = FALSE;
    g_fEnableSmsServiceGSM = FALSE;
    g_fEnableSmsServiceGPRSPreferred = FALSE;
    g_fEnableMuteWhileDTMF = FALSE;
    g_fEnableFastDormancy = FALSE;
    g_fEnableDeactivatePDP = FALSE;
    g_dwDeactivatePdpCmdTimeout = 0;
    g_fEnableTMODECallBarring = FALSE;
    g_fEnableVodaDECallBarring = FALSE;
    g_fEnableBrightStarCBWorkaround = FALSE;
    g_fEnableRecordCFUState = FALSE;
    g_fEnableEDGEIconFix = FALSE;
    g_fEnableTavroWapPush = FALSE;
    g_fDisableAutoPickupAtSilentMode = FALSE;
    dwWA_CFForVodafone = 0;
    g_dwEnable3GLongNamePrefix = 0;
    g_dwEnableVodafonVMIRouter = 0;
    g_fHKSIMWorkaround = FALSE;
    dwDeactPDPTimeout = 0;
    g_fDeactPDPwithOrder = FALSE;
    g_fTrustTimeZoneField = FALSE;
    CRilAutoLock lock(s_csLongNamePrefix);
    // Ending the string at its first character is enough to make it empty for LongNamePrefix.
    s_szLongNamePrefix[0] = 0;
}

// Runs before the steps of RIL_Init that can fail, so these counters are cleared even when the
// start is given up later. A failed write does not stop the start.
void WriteInitialRegistryMarks()
{
    if (!WriteRegistryDword(kHKLM, kRegPhoneStateKey, u"MultiLine Capabilities", 0)) {
        RILTRACE_ERROR(u"RIL_Init: SetRegistry MultiLine Capabilities failed.");
    }
    WriteRegistryDword(kHKCU, kRegPhoneInfoKey, u"LEDCount", 0);
    WriteRegistryDword(kHKCU, kRegMuteKey, u"MuteCount", 0);
}

void WriteDriverVersion()
{
    WriteRegistryString(kHKLM, kRegDriverVersionKey, u"DriverVersion", kDriverVersion);
}

void LoadEarlySettings()
{
    g_fCellBroadcastMessageRoute = SwitchIsOne(kHKCU, kRegPhoneExtendKey, u"CellBroadCastMessageRoute");

    // A failed query keeps the default: not a cold boot.
    DWORD coldBoot = 0;
    // The byte count is checked as well as the result, so a short answer that filled only part of
    // coldBoot is not taken for a cold boot.
    DWORD got = 0;
    if (!plat::KernelIoControl(plat::kIoctlHalColdBoot, nullptr, 0, &coldBoot, sizeof(coldBoot), &got) ||
        got != sizeof(coldBoot)) {
        coldBoot = 0;
    }
    g_fColdBoot = coldBoot != 0 ? TRUE : FALSE;
    if (g_fColdBoot) {
        RILTRACE_INFO(u"It's Cold boot");
    } else {
        RILTRACE_INFO(u"It's not Cold boot");
    }

    g_fDisableFakeCPIN = SwitchIsNonZero(kHKLM, kRegDriverKey, u"DisableFakeCPIN");
    g_fEnableDTMFSupport = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableDTMFSupport");
    g_fEnableSmsServiceGSM = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableSmsServiceGSM");
    if (g_fEnableSmsServiceGSM) {
        RILTRACE_INFO(u"EnableSmsServiceGSM is set at the registry");
    }
    g_fEnableSmsServiceGPRSPreferred = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableSmsServiceGPRSPreferred");
    if (g_fEnableSmsServiceGPRSPreferred) {
        RILTRACE_INFO(u"EnableSmsServiceGPRSPreferred is set at the resitry");
    }
    // Read this early because RIL_Init later decides from it whether to start the un-mute thread,
    // and sets it back to FALSE if that thread or the audio device is not available.
    g_fEnableMuteWhileDTMF = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableMuteWhileDTMF");
    WriteRegistryDword(kHKLM, kRegDriverKey, u"SIMChanged", 0);
}

// The engine threads are already running at this point, so a feature counts as off for them until
// its line here has run.
void LoadFeatureSwitches()
{
    g_fEnableFastDormancy = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableFastDormancy");
    g_fEnableDeactivatePDP = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableDeactivatePDP");

    // The value is worked out in a local and stored once, so other threads never see an
    // intermediate one. No entry gives 60000, an entry of 5000 gives 5000, and 0 becomes
    // 0xFFFFFFFF.
    DWORD timeout = kDefaultFastDormancyTimeout;
    ReadRegistryDword(kHKLM, kRegApiInfo111Key, u"Timeout", &timeout);
    g_dwDeactivatePdpCmdTimeout = timeout == 0 ? 0xFFFFFFFFu : timeout;

    g_fEnableTMODECallBarring = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableTMODECallBarring");
    g_fEnableVodaDECallBarring = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableVodaDECallBarring");
    g_fEnableBrightStarCBWorkaround = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableBrightStarCBWorkaround");
    if (g_fEnableBrightStarCBWorkaround) {
        RILTRACE_INFO(u"VYK_RIL [Call Barring]: BrightStar CB workaround is enabled!");
    }
    g_fEnableRecordCFUState = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableRecordCFUState");
    if (g_fEnableRecordCFUState) {
        RILTRACE_INFO(u"RIL_Init: EnableRecordCFUState workaround enable.");
    } else {
        RILTRACE_INFO(u"RIL_Init: EnableRecordCFUState workaround disable.");
    }
    g_fEnableEDGEIconFix = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableEDGEIconFix");
    g_fEnableTavroWapPush = SwitchIsOne(kHKLM, kRegDriverKey, u"EnableTavroWapPush");
    if (g_fEnableTavroWapPush) {
        RILTRACE_INFO(u"RIL_Init: Enable the support of Tavro Wap Push.");
    }
    g_fDisableAutoPickupAtSilentMode = SwitchIsOne(kHKLM, kRegDriverKey, u"DisableAutoPickupAtSilentMode");
    if (g_fDisableAutoPickupAtSilentMode) {
        RILTRACE_INFO(u"RIL_Init: DisableAutoPickupAtSilentMode enable.");
        // Auto pick-up was suspended for a silent ring tone when the device went down: restore it.
        DWORD autoPickUp = 0;
        DWORD backup = 0;
        ReadRegistryDword(kHKCU, kRegAutoPickUpKey, u"AutoPickUp", &autoPickUp);
        if (ReadRegistryDword(kHKCU, kRegAutoPickUpKey, u"AutoPickUpBackup", &backup) &&
            backup == kAutoPickUpSuspended) {
            // The setting is restored before the marker is cleared: if the device stops between
            // the two writes, the marker is still there and the next start repeats the restore.
            WriteRegistryDword(kHKCU, kRegAutoPickUpKey, u"AutoPickUp", 1);
            WriteRegistryDword(kHKCU, kRegAutoPickUpKey, u"AutoPickUpBackup", 0);
            RILTRACE_INFO(u"RIL_Init: Restore autpickup...");
        }
    } else {
        RILTRACE_INFO(u"RIL_Init: DisableAutoPickupAtSilentMode disable.");
    }
}

void LoadPhoneSettings()
{
    DWORD value = 0;
    if (!ReadRegistryDword(kHKLM, kRegPhoneSettingKey, u"CFForVodafone", &value)) {
        RILTRACE_INFO(u"RIL_Init: GetRegistry dwWA_CFForVodafone failed. value: %d.", static_cast<int>(value));
    }
    dwWA_CFForVodafone = value;

    DWORD prefixSwitch = 0;
    ReadRegistryDword(kHKLM, kRegPhoneSettingKey, u"Enable3GLongNamePrefix", &prefixSwitch);
    if (prefixSwitch != 0) {
        // Read into a local first, so the lock is not held during registry access and a failed
        // read leaves the shared prefix untouched.
        char16_t prefix[kLongNamePrefixChars] = {};
        if (ReadRegistryString(kHKLM, kRegPhoneSettingKey, u"LongNamePrefix", prefix, kLongNamePrefixChars)) {
            CRilAutoLock lock(s_csLongNamePrefix);
            StrCopy(s_szLongNamePrefix, kLongNamePrefixChars, prefix);
        } else {
            // Without a readable prefix the feature is turned off, whatever the registry switch
            // says.
            prefixSwitch = 0;
        }
    }
    // Published after the prefix is stored, so a thread that sees the switch on also finds the
    // text. The number is kept as read: 2 stays 2 and is not reduced to 1.
    g_dwEnable3GLongNamePrefix = prefixSwitch;
    RILTRACE_INFO(u"RIL_Init: g_dwEnable3GLongNamePrefix: %d.", static_cast<int>(prefixSwitch));

    WriteRegistryDword(kHKLM, kRegPhoneSettingKey, u"Last_SMS_Tick", 0);

    DWORD vmi = 0;
    ReadRegistryDword(kHKLM, kRegPhoneSettingKey, u"EnableVodafonVMIRouter", &vmi);
    g_dwEnableVodafonVMIRouter = vmi;
}

void WriteAddressMarks()
{
    WriteRegistryDword(kHKLM, kRegWModemKey, u"ChannelID", 0);
    WriteRegistryDword(kHKLM, kRegDriverKey, u"CurrentAddressId", 0xFFFFFFFFu);
}

// Bits are only added: a page value of 0x1 with "RadioFlags" 0x4 becomes 0x5, and a missing entry
// changes nothing. The shared page has to be mapped first, which RIL_Init does near its start.
void ApplyRadioFlags()
{
    DWORD flags = 0;
    ReadRegistryDword(kHKLM, kRegDriverKey, u"RadioFlags", &flags);
    OrSharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS, flags);
    RILTRACE_INFO(u"RIL_Init: dwRadioDebugFlags: %x.", SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS));
}

void LoadHKSIMWorkaround()
{
    g_fHKSIMWorkaround = SwitchIsNonZero(kHKLM, kRegDriverKey, u"HKSIMWorkaround");
    if (g_fHKSIMWorkaround) {
        RILTRACE_INFO(u"RIL_Init: HKSIMWorkaound registry is set");
    }
}

void LoadPdpDeactivationSettings()
{
    // Unlike the "Timeout" value in LoadFeatureSwitches, a stored 0 is kept as 0 and not turned
    // into 0xFFFFFFFF.
    DWORD timeout = kDefaultDeactPdpTimeout;
    ReadRegistryDword(kHKLM, kRegCellularRilKey, u"DeactPDPTimeout", &timeout);
    dwDeactPDPTimeout = timeout;
    g_fDeactPDPwithOrder = SwitchIsNonZero(kHKLM, kRegDriverKey, u"DeactPDPwithOrder");
    RILTRACE_INFO(u"RIL_Init: dwDeactPDPTimeout: %d.", static_cast<int>(timeout));
}

void LoadTrustTimeZoneField()
{
    // Starting from 1 makes a missing entry mean trusted; only an explicit 0 turns the field off.
    DWORD trust = 1;
    ReadRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"TrustTimeZoneField", &trust);
    g_fTrustTimeZoneField = trust != 0 ? TRUE : FALSE;
}
