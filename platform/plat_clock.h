// The virtual wall clock and time zone. They run on the time base of plat_thread.h and never read or set
// the host clock. The clock starts at 2024-01-01 00:00:00 UTC unless HKLM "Platform" "InitialUtcTime" names
// another start ("YYYY-MM-DD hh:mm:ss") when the clock is first used.
#pragma once

#include "platform/plat_base.h"

#pragma GCC visibility push(default)

namespace plat {

// The platform's 16-byte time record.
struct SystemTime {
    uint16_t wYear;
    uint16_t wMonth;        // 1-12
    uint16_t wDayOfWeek;    // 0 = Sunday; ignored on input
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SystemTime) == 16);

// The platform's 172-byte time-zone record. Local time = UTC - (Bias + StandardBias), or - (Bias +
// DaylightBias) while daylight time is in effect; biases are minutes.
struct TimeZoneInformation {
    int32_t Bias;
    char16_t StandardName[32];
    SystemTime StandardDate;
    int32_t StandardBias;
    char16_t DaylightName[32];
    SystemTime DaylightDate;
    int32_t DaylightBias;
};
static_assert(sizeof(TimeZoneInformation) == 172);

// 100-ns intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

void GetSystemTime(SystemTime* utc);
void GetLocalTime(SystemTime* local);
// Setters journal "clock: ..." lines; FALSE for an invalid time or the fault point "clock-set".
bool SetSystemTime(const SystemTime& utc);
bool SetLocalTime(const SystemTime& local);

constexpr DWORD kTimeZoneIdUnknown = 0;
constexpr DWORD kTimeZoneIdStandard = 1;
constexpr DWORD kTimeZoneIdDaylight = 2;
constexpr DWORD kTimeZoneIdInvalid = 0xFFFFFFFFu;
// Copies the zone; returns kTimeZoneIdDaylight while daylight time is in effect, kTimeZoneIdStandard when
// the zone has a standard date, else kTimeZoneIdUnknown; kTimeZoneIdInvalid for the fault point "timezone-get".
DWORD GetTimeZoneInformation(TimeZoneInformation* tzi);
bool SetTimeZoneInformation(const TimeZoneInformation& tzi);   // journals "timezone: ..."
// The daylight-time switch: whether DaylightBias applies now. Journals "timezone: daylight on|off".
bool SetDaylightTime(bool inEffect);
bool GetDaylightTime();

// FALSE for an out-of-range record or the fault point "filetime".
bool SystemTimeToFileTime(const SystemTime& st, FileTime* ft);
bool FileTimeToSystemTime(FileTime ft, SystemTime* st);

// Moves the virtual wall clock forward (not the tick).
void AdvanceClock(DWORD ms);

}  // namespace plat

#pragma GCC visibility pop
