// Settings that the driver reads and writes while it loads, in the order RIL_Init uses them.
//
// Each value keeps its default until its read succeeds (a DWORD counts only when it is exactly 4 bytes). A
// "DWORD switch" is on only when it equals 1; the values marked "non-zero" below are on when non-zero.
//
// Threads: RIL_Init writes these words, partly after the engine threads started; every other thread only reads
// them. They are atomics for that reason; the long-name prefix is read through LongNamePrefix().
#pragma once

#include <atomic>
#include <cstdint>

#include "ril/types.h"

// ---- Keys (HKLM unless noted).
inline constexpr char16_t kRegDriverKey[] = u"Drivers\\BuiltIn\\RIL";
inline constexpr char16_t kRegRilKey[] = u"Software\\Microsoft\\RIL";
inline constexpr char16_t kRegPhoneSettingKey[] = u"Software\\OEM\\PhoneSetting";
inline constexpr char16_t kRegCellularRilKey[] = u"Comm\\Cellular\\RIL";
inline constexpr char16_t kRegCallTypeKey[] = u"Comm\\Cellular\\RIL\\RemoteCalltype";
inline constexpr char16_t kRegPhoneStateKey[] = u"System\\State\\Phone";
inline constexpr char16_t kRegDriverVersionKey[] = u"SOFTWARE\\Drivers\\RIL";
inline constexpr char16_t kRegWModemKey[] = u"SOFTWARE\\OEM\\WModem";
inline constexpr char16_t kRegApiInfo111Key[] = u"Software\\Microsoft\\RIL\\APIInfo\\111";
// HKCU
inline constexpr char16_t kRegPhoneExtendKey[] = u"ControlPanel\\PhoneExtendFunction";
inline constexpr char16_t kRegPhoneInfoKey[] = u"ControlPanel\\Phone\\VYKPhoneInfo";
inline constexpr char16_t kRegMuteKey[] = u"ControlPanel\\Phone\\MUTE";
inline constexpr char16_t kRegAutoPickUpKey[] = u"ControlPanel\\AutoPickUp";

// The version text written as "DriverVersion".
inline constexpr char16_t kDriverVersion[] = u"08121800";

// ---- Values read while the driver loads.
extern std::atomic<BOOL> g_fCellBroadcastMessageRoute;    // HKCU "CellBroadCastMessageRoute" (= 1); changed
                                                          // at run time by the device-specific request
extern std::atomic<BOOL> g_fColdBoot;                     // cold-boot answer of the platform (non-zero)
extern std::atomic<BOOL> g_fDisableFakeCPIN;              // "DisableFakeCPIN" (non-zero)
extern std::atomic<BOOL> g_fEnableDTMFSupport;            // "EnableDTMFSupport"
extern std::atomic<BOOL> g_fEnableSmsServiceGSM;          // "EnableSmsServiceGSM"
extern std::atomic<BOOL> g_fEnableSmsServiceGPRSPreferred;  // "EnableSmsServiceGPRSPreferred"
extern std::atomic<BOOL> g_fEnableMuteWhileDTMF;          // "EnableMuteWhileDTMF", on only when the un-mute
                                                          // thread was started
extern std::atomic<BOOL> g_fEnableFastDormancy;           // "EnableFastDormancy"
extern std::atomic<BOOL> g_fEnableDeactivatePDP;          // "EnableDeactivatePDP" (re-read at run time)
extern std::atomic<DWORD> g_dwDeactivatePdpCmdTimeout;    // "APIInfo\111" "Timeout", 60000; 0 waits for
                                                          // ever (0xFFFFFFFF); time-out of "AT+CGACT=0,%u"
extern std::atomic<BOOL> g_fEnableTMODECallBarring;       // "EnableTMODECallBarring"
extern std::atomic<BOOL> g_fEnableVodaDECallBarring;      // "EnableVodaDECallBarring"
extern std::atomic<BOOL> g_fEnableBrightStarCBWorkaround; // "EnableBrightStarCBWorkaround"
extern std::atomic<BOOL> g_fEnableRecordCFUState;         // "EnableRecordCFUState"
extern std::atomic<BOOL> g_fEnableEDGEIconFix;            // "EnableEDGEIconFix"
extern std::atomic<BOOL> g_fEnableTavroWapPush;           // "EnableTavroWapPush"
extern std::atomic<BOOL> g_fDisableAutoPickupAtSilentMode;  // "DisableAutoPickupAtSilentMode"
extern std::atomic<DWORD> dwWA_CFForVodafone;             // "CFForVodafone" (non-zero), 0
extern std::atomic<DWORD> g_dwEnable3GLongNamePrefix;     // "Enable3GLongNamePrefix", 0 (prefix used when 1)
extern std::atomic<DWORD> g_dwEnableVodafonVMIRouter;     // "EnableVodafonVMIRouter", 0 (on when 1)
extern std::atomic<BOOL> g_fHKSIMWorkaround;              // "HKSIMWorkaround" (non-zero)
extern std::atomic<DWORD> dwDeactPDPTimeout;              // HKLM "Comm\Cellular\RIL" "DeactPDPTimeout", 30000
extern std::atomic<BOOL> g_fDeactPDPwithOrder;            // "DeactPDPwithOrder" (non-zero)
extern std::atomic<BOOL> g_fTrustTimeZoneField;           // "TrustTimeZoneField" (non-zero), 1 when missing

// "LongNamePrefix" (at most 10 characters) into buf (bufChars >= 11 holds it whole); empty when not read.
void LongNamePrefix(char16_t* buf, DWORD bufChars);

// ---- Loading steps of RIL_Init (each reads its values in order and traces as the catalogue says).

// Step 2-3 and 6: the initial registry marks ("MultiLine Capabilities", "LEDCount", "MuteCount") and the
// version ("DriverVersion").
void WriteInitialRegistryMarks();
void WriteDriverVersion();
// Step 10: the cell-broadcast routing switch, the cold-boot query, "DisableFakeCPIN", "EnableDTMFSupport",
// "EnableSmsServiceGSM", "EnableSmsServiceGPRSPreferred", "EnableMuteWhileDTMF"; writes "SIMChanged" 0.
void LoadEarlySettings();
// Step 20: "EnableFastDormancy" to "DisableAutoPickupAtSilentMode" with the auto pick-up restore.
void LoadFeatureSwitches();
// Step 22: "CFForVodafone", "Enable3GLongNamePrefix" with "LongNamePrefix", "Last_SMS_Tick" 0,
// "EnableVodafonVMIRouter".
void LoadPhoneSettings();
// Step 24: "ChannelID" 0 and "CurrentAddressId" 0xFFFFFFFF.
void WriteAddressMarks();
// Step 25: "RadioFlags" OR-ed into the shared page's radio debug flags.
void ApplyRadioFlags();
// Step 26: "HKSIMWorkaround".
void LoadHKSIMWorkaround();
// Step 27: "DeactPDPTimeout" and "DeactPDPwithOrder".
void LoadPdpDeactivationSettings();
// Step 28: "TrustTimeZoneField".
void LoadTrustTimeZoneField();

// Every value back to its load-time state (before any read): zero, or the fixed default where the catalogue
// gives one for a value read before the audio device check. Run at the start of RIL_Init and by tests.
void ResetSettings();
