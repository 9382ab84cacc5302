// Initialisation command strings.
//
// SendComInitString composes one text of AT command bodies separated by '|' from a built-in base string,
// registry overrides and per-market switches, splits it and queues every piece as an internal command.
// Index COM_INIT_INDEX is the full initialisation (start-up, radio restart), COM_REINIT_INDEX the short
// re-initialisation after the radio came back on.
//
// The composition itself is a pure function (ComposeInitPlan): settings in, list of command texts out. The
// driver entry point SendComInitString feeds it from the registry and the shared platform page, applies its
// side effects (driver-wide switches, "TmpInitString" deletion, "SIMState" reset, audio volumes) and queues
// the commands.
//
// Threads: SendComInitString runs on the start-up thread, the radio-restart thread, the command thread
// (re-initialisation) and the notification dispatcher. It has no lock of its own; the switches below are
// single 32-bit words written here and read elsewhere without a lock (atomics, relaxed).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ril/types.h"

inline constexpr DWORD COM_INIT_INDEX = 0;
inline constexpr DWORD COM_REINIT_INDEX = 1;

// Options of both table entries (init command, last-of-sequence reporting); QueueInternalCmd adds 0x01.
inline constexpr DWORD INITSTR_TABLE_OPTIONS = 0x42;
// Added to the final segment of a composition: its answer decides the initialisation outcome.
inline constexpr DWORD INITSTR_FINAL_OPTION = 0x400;
// Options of the three follow-up commands of the full initialisation.
inline constexpr DWORD INITSTR_FOLLOWUP_OPTIONS = 0x02;
inline constexpr int32_t INITSTR_SEND_REPEAT = 2;

// Bounds: the composition holds at most 3071 characters; one command "AT" + segment + CR at most 259.
inline constexpr size_t INITSTR_COMPOSE_MAX = 3071;
inline constexpr size_t INITSTR_COMMAND_MAX = 259;
// The assisted-GPS server piece (with its '|') fits in 63 characters.
inline constexpr size_t INITSTR_AGPS_PIECE_MAX = 63;

// Queues the composition of `index`. TRUE when every command was queued; FALSE on a bad index or a failed
// queueing (critical error 0xA008 is signalled; segments already queued stay queued, and the outcome of the
// sequence is reported as failed so that the driver never waits for a final command that was not queued).
BOOL SendComInitString(DWORD index);
// The same for a given driver record (start-up, before the record is published).
class CRilDriver;
BOOL SendComInitStringFor(CRilDriver* driver, DWORD index);

// ---- Driver-wide switches set by the composition (read by other subsystems) ----
extern std::atomic<DWORD> g_dwRadioDeAttach;        // 1 once "EnableRadioDeAttach" = 1 was seen
extern std::atomic<DWORD> g_dwPreRoamEnable;        // "Software\VYK\PreRoamNetwork" "Enable"
extern std::atomic<DWORD> g_dwPreRoamCount;         // preferred-roaming entries sent, never reset
extern std::atomic<DWORD> g_dwNIEnable;             // "NIEnable" (also written on registry changes)
extern std::atomic<DWORD> g_dwFastDormancy;         // "FastDormancyRule", 0 when absent
extern std::atomic<BOOL> g_fAgpsServerFromRegistry; // starts 1; cleared when no SUPL server is configured
extern std::atomic<BOOL> g_fSBMFeatures;            // "EnableSBMFeatures" nonzero
extern std::atomic<BOOL> g_fCauseNoCLIEM;           // "EnableCauseNoCLIEM" nonzero
extern std::atomic<BOOL> g_fExtendedCliValidity;    // either of the two above
extern std::atomic<BOOL> g_fSmsServiceUpdated;      // cleared at the end of every full initialisation
extern std::atomic<DWORD> g_dwNVReinit;             // re-initialisations that re-sent the NV settings

// ---- Pure composition ----

enum class InitRegRoot : uint32_t { LocalMachine = 0, CurrentUser = 1 };

// Where the composition reads its settings. DWORDs count only when exactly 4 bytes long; a string read
// fails when the value is missing or does not fit a buffer of `capacity` wide characters with its terminator.
class IInitSettings {
public:
    virtual ~IInitSettings() = default;
    virtual std::optional<DWORD> ReadDword(InitRegRoot root, std::u16string_view key,
                                           std::u16string_view name) const = 0;
    virtual std::optional<std::u16string> ReadString(InitRegRoot root, std::u16string_view key,
                                                     std::u16string_view name, size_t capacity) const = 0;
};

// Local time for the clock command.
struct InitLocalTime {
    DWORD year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Everything the composition reads that is not a registry value.
struct InitEnvironment {
    DWORD sharedPageTag = 0;      // 32-bit word at offset 0x8C of the shared platform page
    DWORD radioDebugFlags = 0;    // 32-bit word at offset 0x520 of the shared platform page
    InitLocalTime localTime;
    DWORD lastClip = 1;           // g_dwLastCLIP
    DWORD lastClir = 0;           // g_dwLastCLIR
    DWORD nvReinit = 0;           // g_dwNVReinit before the call
    DWORD preRoamCount = 0;       // g_dwPreRoamCount before the call
};

// One command to queue with QueueInternalCmd (API id -1, time-out g_dwTimeoutCmdInit).
struct InitCommand {
    std::string text;             // "AT...\r"
    DWORD options = 0;            // as passed to QueueInternalCmd (which adds 0x01)
    int32_t sendRepeat = 0;
    int32_t retryCount = 0;
    DWORD retryDelay = 0;
    bool followUp = false;        // one of the three follow-ups: a failed queueing is ignored
};

struct InitLog {
    std::string text;             // trace text, including its final "\r\n"
    bool always = false;          // printed without the debug-zone test
};

// Switch values the composition produces (applied to the globals above by SendComInitString).
struct InitSwitches {
    std::optional<DWORD> radioDeAttach;     // set to 1 when present
    std::optional<DWORD> preRoamEnable;
    std::optional<DWORD> niEnable;
    std::optional<DWORD> fastDormancy;
    std::optional<BOOL> agpsServerFromRegistry;   // set to FALSE when present
    std::optional<BOOL> sbmFeatures;              // set to TRUE when present
    std::optional<BOOL> causeNoCliem;             // set to TRUE when present
    std::optional<BOOL> extendedCliValidity;      // set to TRUE when present
    bool clearSmsServiceUpdated = false;
};

struct InitPlan {
    bool validIndex = false;
    std::vector<InitCommand> commands;   // in queueing order; exactly one carries INITSTR_FINAL_OPTION
    std::vector<InitLog> logs;           // in the order they are printed
    std::string composed;                // the '|'-separated text before splitting
    bool deleteTmpInitString = false;    // "TmpInitString" was used: delete it
    bool resetSimState = false;          // write DWORD 0 to "SIMState"
    bool setAudioVolumes = false;        // re-initialisation: both volumes to 200
    InitSwitches switches;
    DWORD nvReinit = 0;                  // new value of g_dwNVReinit
    DWORD preRoamCount = 0;              // new value of g_dwPreRoamCount
};

// Composes the commands of `index` from the settings. No platform access; deterministic.
InitPlan ComposeInitPlan(DWORD index, const IInitSettings& settings, const InitEnvironment& env);
// The environment of the running driver (shared page words, local time, remembered values and counters).
InitEnvironment CurrentInitEnvironment();

// One segment of a composed text.
struct InitSegment {
    std::string body;             // text sent after "AT" (retry suffix removed when it parsed)
    bool final = false;           // the last segment of the text
    int32_t retryCount = 0;
    DWORD retryDelay = 0;
};

// Splits a composed text at '|' (the text after the last '|', possibly empty, is the final segment) and
// takes off a retry suffix "\count,delay\" at the end of each segment.
std::vector<InitSegment> SplitInitSegments(std::string_view text);

// Retry suffix of one segment: only the first backslash is looked at; the suffix must be "\N,M\" and end
// the segment. On success *body is the text before the backslash.
bool ParseInitRetrySuffix(std::string_view segment, std::string_view* body, int32_t* count, DWORD* delay);

// Value checks applied to registry text before it becomes AT text.
bool IsSafeRawInitText(std::string_view text);          // no control characters (CR, LF, ...)
bool IsSafeAgpsServerAddress(std::string_view text);    // [A-Za-z0-9.-], 1..63 characters
bool IsSafeTlsHostName(std::string_view text);          // [A-Za-z0-9.-], 1..63 characters

// The registry names the composition reads (shared with other subsystems and tests).
namespace initkeys {
inline constexpr std::u16string_view kRil = u"Software\\Microsoft\\RIL";
inline constexpr std::u16string_view kDriver = u"Drivers\\BuiltIn\\RIL";
inline constexpr std::u16string_view kOemRil = u"Software\\OEM\\RIL";
inline constexpr std::u16string_view kPhoneSetting = u"Software\\OEM\\PhoneSetting";
inline constexpr std::u16string_view kPreRoam = u"Software\\VYK\\PreRoamNetwork";
inline constexpr std::u16string_view kSupl = u"SOFTWARE\\VYK\\SUPL AGPS";
inline constexpr std::u16string_view kExtendFunction = u"ControlPanel\\PhoneExtendFunction";
inline constexpr std::u16string_view kUmts = u"SOFTWARE\\OEM\\UMTS";
inline constexpr std::u16string_view kBandSelection = u"SOFTWARE\\OEM\\UMTS\\BandSelection";
}  // namespace initkeys
