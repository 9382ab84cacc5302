// System services. Each is recorded in the journal and never acts on the host unless configured; defaults
// are changeable through values under HKLM "Platform" (docs/platform.md lists them).
#pragma once

#include "platform/plat_base.h"
#include "platform/plat_sync.h"

#include <vector>

#pragma GCC visibility push(default)

namespace plat {

// --- Processes ------------------------------------------------------------------------------------------------
// Records "process: start ..." and reports success. The program runs on the host only when HKLM
// "Platform\Processes" "Allow" is 1 and a string value named by the program's base name (for example
// "netmsgui.exe") gives the host path; the arguments are split at blanks (double quotes group), no shell.
// Fault point "process" (or "process:<base name>") makes it fail.
bool CreateProcess(std::u16string_view program, std::u16string_view commandLine);

// --- Plug-ins ---------------------------------------------------------------------------------------------------
// Looks the name up (by base name, case-insensitive) in the table of built-in and registered plug-ins; a
// host library is loaded only from the directory named by HKLM "Platform\PlugIns" "Directory", and only for a
// name without path separators. Fault point "plugin:<base name>". nullptr with kErrorModNotFound when absent.
Handle LoadLibrary(std::u16string_view name);
// nullptr with kErrorProcNotFound when the export is missing (fault point "export:<name>").
void* GetProcAddress(Handle module, std::string_view exportName);
bool FreeLibrary(Handle module);

struct PluginExport {
    const char* name;
    void* function;
};
// Adds or replaces a plug-in of the in-process table (tests and built-ins). An empty list removes it.
void RegisterPlugin(std::u16string_view name, const std::vector<PluginExport>& exports);

// --- OS-services library ----------------------------------------------------------------------------------------
// Event-log channel. Open returns a negative value when the channel cannot be opened (fault point
// "eventlog-open"), else 0 with *channel set. Posts journal
// "eventlog: id=0x4003 severity=0x2 kind=0 payload=" with the payload bytes in hexadecimal.
int32_t EventLogOpen(const char* guid, DWORD* channel);
int32_t EventLogSetLevel(DWORD channel, int32_t level);
int32_t EventLogPost(DWORD channel, DWORD severity, DWORD id, DWORD kind, const void* payload, DWORD size);
int32_t EventLogClose(DWORD channel);

// The check made before every request: answers HKLM "Platform" "OsServicesCheck" (DWORD, default 0).
int32_t OsServicesCheck(std::u16string_view a, std::u16string_view b, DWORD value);
// Status store (ordinal 68): sets the bits `mask` of status `id` to `value`; journals "status: ...".
int32_t StatusStoreSet(DWORD id, DWORD reserved, DWORD mask, DWORD value);

// --- Kernel ------------------------------------------------------------------------------------------------------
// The shared platform page: a private 4096-byte block, zeroed at load. MapSharedPage fails only for the
// fault point "sharedpage"; SharedPage always gives the block.
constexpr size_t kSharedPageSize = 4096;
uint8_t* MapSharedPage();
uint8_t* SharedPage();
// The page's lock (for multi-word updates such as the unattended-mode deadline).
CriticalSection& SharedPageLock();

// Kernel control codes: 0x01013D2C (cold boot, 4-byte output: HKLM "Platform" "ColdBoot", default 0),
// 0x01013D3C (network-time clock: 16-byte SystemTime input sets it, 16-byte output reads it, advanced by
// the time passed). Fault point "kernel:0x01013D2C" etc. Unknown codes fail with kErrorNotSupported.
constexpr DWORD kIoctlHalColdBoot = 0x01013D2Cu;
constexpr DWORD kIoctlHalNetworkTime = 0x01013D3Cu;
bool KernelIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned);
// Kernel-mode switch: a no-op that returns the previous mode of the calling thread.
bool SetKernelMode(bool on);

// Local heap for records handed across the boundary (fault point "alloc" makes an allocation fail).
void* LocalAlloc(size_t size);
void* LocalReAlloc(void* block, size_t size);
void LocalFree(void* block);
bool HeapValidate();

// --- Power ---------------------------------------------------------------------------------------------------------
constexpr DWORD kPbtTransition = 1, kPbtResume = 2, kPbtPowerStatusChange = 4, kPbtPowerInfoChange = 8;
constexpr DWORD kPowerNotifyAll = 0xFFFFFFFFu;
constexpr DWORD kPowerStateOn = 0x00010000u, kPowerStateOff = 0x00020000u, kPowerStateCritical = 0x00040000u,
                kPowerStateBoot = 0x00080000u, kPowerStateIdle = 0x00100000u, kPowerStateSuspend = 0x00200000u,
                kPowerStateUnattended = 0x00400000u, kPowerStateReset = 0x00800000u,
                kPowerStateUserIdle = 0x01000000u, kPowerStatePassword = 0x10000000u;
// A power notification message as it arrives in the queue: kind @0, flags @4, byte length of the state name
// including its terminator @8, the UTF-16 name @12; padded to a multiple of 4 and at least 16 bytes.
struct PowerBroadcastHeader {
    DWORD message;
    DWORD flags;
    DWORD length;
};
static_assert(sizeof(PowerBroadcastHeader) == 12);
// Delivers power notifications into a message queue (a write end is opened on it). Fault point
// "powernotify". Returns a handle for StopPowerNotifications.
Handle RequestPowerNotifications(Handle msgQueue, DWORD filter);
bool StopPowerNotifications(Handle request);
// As the power manager: records the state (kind 1) and delivers the message to every requester.
void PostPowerNotification(DWORD kind, DWORD flags, std::u16string_view stateName);
// Current system power state: name and flags (HKLM "Platform" "PowerState" / "PowerStateFlags", default
// "on" / kPowerStateOn, then the last transition posted).
bool GetSystemPowerState(std::u16string* name, DWORD* flags);
// Journals "power: policy-notify <message> <data>".
bool PowerPolicyNotify(DWORD message, DWORD data);
// Journals "idle: reset".
void SystemIdleTimerReset();

// --- Sound, vibration, LEDs, keys, message boxes -------------------------------------------------------------------
bool PlaySound(std::u16string_view sound, DWORD flags);                     // "sound: play ..."
// Notification LED service: index 1 is the vibrator ("vibrate: ..."), others journal "led: ...".
bool SetNotificationLed(DWORD index, bool on);
// The phone indicator of the LED service: journals "led: phone-indicator off" and nothing else.
void LedPhoneIndicatorOff();
void KeybdEvent(BYTE vk, BYTE scan, DWORD flags, DWORD extra);              // "key: ..."
constexpr int kIdOk = 1;
// Journals "msgbox: ..." and answers kIdOk at once (tests may hold it, see test::HoldMessageBoxes).
int MessageBox(std::u16string_view text, std::u16string_view caption, DWORD type);

// --- Component runtime and configuration manager ----------------------------------------------------------------
// Fault point "com-init" makes ComInitialize fail (E_FAIL).
HRESULT ComInitialize();
void ComUninitialize();
// Applies or answers an OMA client-provisioning document ("config: ..."). Settings are strings under HKLM
// "Platform\Config" plus the characteristic path: the push-mail server is "Platform\Config\Sync\Connection"
// "Server", the frequencies "Platform\Config\Sync\Settings" "PeakFrequency" / "OffPeakFrequency". A
// <parm name="N" value="V"/> stores V; the answer repeats the document with each <parm-query name="N"/>
// replaced by <parm name="N" value="V"/> (an unset value reads as "").
HRESULT ConfigManagerProcess(std::u16string_view document, DWORD flags, std::u16string* result);

// --- Data protection (in memory only) -------------------------------------------------------------------------------
// Reversible with a per-process key; never stored anywhere. Fault points "protect" / "unprotect".
bool ProtectData(const void* data, DWORD size, DWORD flags, std::vector<uint8_t>* out);
bool UnprotectData(const void* blob, DWORD size, DWORD flags, std::vector<uint8_t>* out);

// --- Shell, push router, Bluetooth ----------------------------------------------------------------------------------
// Shell readiness for an API set: HKLM "Platform" "ShellReady" (DWORD, default 1).
bool IsApiReady(DWORD apiSet);
// The push router: journals "push: ..."; answers HKLM "Platform" "PushRouterResult" (DWORD HRESULT, default 0).
// Absent when HKLM "Platform" "PushRouter" is 0 (E_UNEXPECTED).
struct PushMessage {
    std::u16string header;
    std::vector<uint8_t> body;
    std::u16string source;
};
HRESULT PushRouterSubmit(const PushMessage& message);
// Bluetooth: the current mode (HKLM "Platform" "BluetoothMode", default 1) and the name of the active audio
// device (HKLM "Platform" "BluetoothAudioDevice", default none).
bool BluetoothGetCurrentMode(DWORD* mode);
bool BluetoothActiveAudioDevice(std::u16string* name);

}  // namespace plat

#pragma GCC visibility pop
