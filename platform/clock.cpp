// The virtual wall clock, the time zone and the network-time clock. All of them run on the scaled time base;
// the host clock is never read for the date or set.
#include "platform/plat_internal.h"

#include <algorithm>
#include <cstdio>

namespace plat::detail {

namespace {

// File times count 100 ns units, so one millisecond is 10000 of them.
constexpr int64_t kFtPerMs = 10000;
constexpr int64_t kFtPerDay = 86400LL * 1000 * kFtPerMs;
// The 369 years from 1601 to 1970 hold 89 leap days: 369 * 365 + 89 = 134774.
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March so that the leap day comes last. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the length of 400 years in days, and 719468 shifts day 0 to 1970-01-01. That date
    // has era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before dividing by 365. For doe 1460, the leap day ending the
    // fourth year, (1460 - 1) / 365 gives 3, where a plain division would already give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil, with March as 0: doy 31 gives 157 / 153 = 1,
    // which is April, and the day then comes out as 1.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool Valid(const SystemTime& st) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The lower year limit keeps ToFt from going negative. wDayOfWeek is not checked, because ToFt
    // ignores it and FromFt works it out again.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12) return false;
    unsigned dim = kDays[st.wMonth - 1];
    // 2000 is a leap year and 1900 is not.
    bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    if (st.wMonth == 2 && leap) dim = 29;
    return st.wDay >= 1 && st.wDay <= dim && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

int64_t ToFt(const SystemTime& st) {
    // Expects a time that passed Valid, since a month outside 1 to 12 would give a meaningless day
    // count.
    int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
    int64_t ms = ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    return days * kFtPerDay + ms * kFtPerMs;
}

SystemTime FromFt(int64_t ft) {
    SystemTime st{};
    // A local time can fall before 1601 once the bias is subtracted, and it is held at the start
    // of the range.
    if (ft < 0) ft = 0;
    int64_t days = ft / kFtPerDay;
    // Anything finer than a millisecond is dropped here.
    int64_t rest = (ft % kFtPerDay) / kFtPerMs;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - kDays1601To1970, &y, &m, &d);
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);   // 1601-01-01 was a Monday
    st.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    rest /= 1000;
    st.wSecond = static_cast<uint16_t>(rest % 60);
    rest /= 60;
    st.wMinute = static_cast<uint16_t>(rest % 60);
    st.wHour = static_cast<uint16_t>(rest / 60);
    return st;
}

std::string Show(const SystemTime& st) {
    return Format("%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond, st.wMilliseconds);
}

// Changeover dates are rules rather than calendar dates, so the raw fields are printed, including
// the day of the week that Show leaves out.
std::string ShowRule(const SystemTime& st) {
    return Format("%u,%u,%u,%u,%u,%u,%u,%u", st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute,
                  st.wSecond, st.wMilliseconds);
}

// Nothing ticks here. Each clock is a pair of anchors, a file time and the virtual time at which
// it held, and the present is worked out from the elapsed virtual time. The network clock has its
// own pair, so setting one clock does not move the other.
struct ClockState {
    std::mutex lock;
    bool initialised = false;
    int64_t utcAnchorFt = 0;    // wall clock at virtAnchorNs
    int64_t virtAnchorNs = 0;
    TimeZoneInformation zone{};
    bool daylight = false;
    bool haveNetworkTime = false;
    int64_t netAnchorFt = 0;
    int64_t netVirtNs = 0;
};

ClockState& C() {
    // Allocated once and never deleted, so the clock stays usable during static destruction.
    static ClockState* c = new ClockState;
    return *c;
}

SystemTime DefaultStart() {
    SystemTime st{2024, 1, 1, 1, 0, 0, 0, 0};
    std::u16string v;
    if (PlatformString(u"", u"InitialUtcTime", &v)) {
        unsigned y, mo, d, h, mi, s;
        std::string t = ToUtf8(v);
        // All six fields must parse and form a real date. Otherwise the start stays at 2024-01-01
        // 00:00:00.
        if (std::sscanf(t.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s) == 6) {
            SystemTime c{static_cast<uint16_t>(y), static_cast<uint16_t>(mo), 0, static_cast<uint16_t>(d),
                         static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(s), 0};
            if (Valid(c)) st = c;
        }
    }
    return st;
}

// Lock held.
void EnsureInit(ClockState& c) {
    // Runs on first use and again after ClockReset. The clock mutex is held and is not recursive,
    // so PlatformString and VirtualNowNs must not call back into this clock.
    if (c.initialised) return;
    c.initialised = true;
    c.utcAnchorFt = ToFt(DefaultStart());
    c.virtAnchorNs = VirtualNowNs();
    const char16_t utc[] = u"UTC";
    // Only the three letters are copied, so the rest of the name has to be zero already.
    // ClockReset ensures that by replacing the zone.
    std::copy(utc, utc + 3, c.zone.StandardName);
    std::copy(utc, utc + 3, c.zone.DaylightName);
}

// Virtual nanoseconds divided by 100 are file time units.
int64_t NowFtLocked(ClockState& c) { return c.utcAnchorFt + (VirtualNowNs() - c.virtAnchorNs) / 100; }

int32_t ActiveBiasLocked(const ClockState& c) {
    // In minutes, with UTC = local + bias. A bias of -60 with a daylight bias of -60 gives -120 in
    // summer, so local time is two hours ahead of UTC.
    return c.zone.Bias + (c.daylight ? c.zone.DaylightBias : c.zone.StandardBias);
}

void SetUtcFtLocked(ClockState& c, int64_t ft) {
    // Both anchors move together. With the old virtual anchor, the time already elapsed would be
    // added to the new value.
    c.utcAnchorFt = ft;
    c.virtAnchorNs = VirtualNowNs();
}

}  // namespace

bool SetUtcTimeImpl(const SystemTime& st, bool journal) {
    if (!Valid(st)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    {
        // The block ends the lock before the journal is written, so the clock lock is not held
        // during file output.
        std::lock_guard<std::mutex> g(C().lock);
        EnsureInit(C());
        SetUtcFtLocked(C(), ToFt(st));
    }
    if (journal) JournalWrite("clock", "set-utc " + Show(st));
    return true;
}

bool SetZoneImpl(const TimeZoneInformation& tzi, bool journal) {
    {
        std::lock_guard<std::mutex> g(C().lock);
        // Must come before the assignment, or a later first use would write "UTC" over the names
        // just set.
        EnsureInit(C());
        C().zone = tzi;
    }
    if (journal) {
        auto name = [](const char16_t* s) {
            // The name arrays hold 32 units and may be full without a terminator, so the scan is
            // bounded.
            size_t n = 0;
            while (n < 32 && s[n]) ++n;
            return Quote(std::u16string_view(s, n));
        };
        JournalWrite("timezone", Format("set bias=%d standardBias=%d daylightBias=%d standardName=%s "
                                        "daylightName=%s standardDate=%s daylightDate=%s",
                                        tzi.Bias, tzi.StandardBias, tzi.DaylightBias,
                                        name(tzi.StandardName).c_str(), name(tzi.DaylightName).c_str(),
                                        ShowRule(tzi.StandardDate).c_str(), ShowRule(tzi.DaylightDate).c_str()));
    }
    return true;
}

bool SetDaylightImpl(bool on, bool journal) {
    {
        std::lock_guard<std::mutex> g(C().lock);
        EnsureInit(C());
        C().daylight = on;
    }
    if (journal) JournalWrite("timezone", on ? "daylight on" : "daylight off");
    return true;
}

bool NetworkTimeSet(const SystemTime& st) {
    if (!Valid(st)) return false;
    {
        std::lock_guard<std::mutex> g(C().lock);
        // EnsureInit is not needed, because the network clock uses none of the fields it fills.
        C().haveNetworkTime = true;
        C().netAnchorFt = ToFt(st);
        C().netVirtNs = VirtualNowNs();
    }
    JournalWrite("clock", "network-time " + Show(st));
    return true;
}

bool NetworkTimeGet(SystemTime* st) {
    std::lock_guard<std::mutex> g(C().lock);
    if (!C().haveNetworkTime) return false;
    *st = FromFt(C().netAnchorFt + (VirtualNowNs() - C().netVirtNs) / 100);
    return true;
}

void ClockReset() {
    ClockState& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    // Clearing the flag is enough for the wall clock, whose anchors EnsureInit sets afresh from
    // the start time.
    c.initialised = false;
    c.zone = TimeZoneInformation{};
    c.daylight = false;
    c.haveNetworkTime = false;
}

}  // namespace plat::detail

namespace plat {

using namespace detail;

void GetSystemTime(SystemTime* utc) {
    if (!utc) return;
    std::lock_guard<std::mutex> g(C().lock);
    EnsureInit(C());
    *utc = FromFt(NowFtLocked(C()));
}

void GetLocalTime(SystemTime* local) {
    if (!local) return;
    std::lock_guard<std::mutex> g(C().lock);
    EnsureInit(C());
    *local = FromFt(NowFtLocked(C()) - static_cast<int64_t>(ActiveBiasLocked(C())) * 60000 * kFtPerMs);
}

bool SetSystemTime(const SystemTime& utc) {
    // SetSystemTime and SetLocalTime share this fault point. The host call CePlat_SetUtcTime goes
    // straight to SetUtcTimeImpl and is not affected by it.
    if (FaultHit("clock-set")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    return SetUtcTimeImpl(utc, true);
}

bool SetLocalTime(const SystemTime& local) {
    if (FaultHit("clock-set")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    if (!Valid(local)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    SystemTime utc;
    {
        std::lock_guard<std::mutex> g(C().lock);
        EnsureInit(C());
        // The bias is read and the clock set under one lock, so a zone change cannot slip in
        // between. One minute is 60000 * 10000 units.
        int64_t ft = ToFt(local) + static_cast<int64_t>(ActiveBiasLocked(C())) * 60000 * kFtPerMs;
        SetUtcFtLocked(C(), ft);
        utc = FromFt(ft);
    }
    JournalWrite("clock", "set-local " + Show(local) + " utc=" + Show(utc));
    return true;
}

DWORD GetTimeZoneInformation(TimeZoneInformation* tzi) {
    if (FaultHit("timezone-get")) {
        SetLastError(kErrorGenFailure);
        return kTimeZoneIdInvalid;
    }
    std::lock_guard<std::mutex> g(C().lock);
    EnsureInit(C());
    if (tzi) *tzi = C().zone;
    if (C().daylight) return kTimeZoneIdDaylight;
    // A standard date with month 0 means that the zone has no changeover, so neither standard nor
    // daylight time is reported.
    return C().zone.StandardDate.wMonth != 0 ? kTimeZoneIdStandard : kTimeZoneIdUnknown;
}

bool SetTimeZoneInformation(const TimeZoneInformation& tzi) {
    if (FaultHit("timezone-set")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    return SetZoneImpl(tzi, true);
}

bool SetDaylightTime(bool inEffect) {
    if (FaultHit("daylight-set")) {
        SetLastError(kErrorGenFailure);
        return false;
    }
    return SetDaylightImpl(inEffect, true);
}

bool GetDaylightTime() {
    std::lock_guard<std::mutex> g(C().lock);
    // No initialisation is needed, since EnsureInit does not touch this flag.
    return C().daylight;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime* ft) {
    // The arguments are tested first, so a bad call does not use up an armed fault.
    if (!ft || !Valid(st) || FaultHit("filetime")) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *ft = static_cast<FileTime>(ToFt(st));
    return true;
}

bool FileTimeToSystemTime(FileTime ft, SystemTime* st) {
    // A larger value would turn negative in the signed cast and be clamped to 1601 instead of
    // refused.
    if (!st || ft > static_cast<FileTime>(INT64_MAX) || FaultHit("filetime")) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    SystemTime r = FromFt(static_cast<int64_t>(ft));
    // The largest signed value falls in the year 30828, past the limit in Valid, and is refused
    // here with *st unchanged.
    if (!Valid(r)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    *st = r;
    return true;
}

void AdvanceClock(DWORD ms) {
    std::lock_guard<std::mutex> g(C().lock);
    EnsureInit(C());
    // Only the wall clock jumps. The virtual time base and the network clock stay put, so running
    // time-outs are not shortened.
    C().utcAnchorFt += static_cast<int64_t>(ms) * kFtPerMs;
}

}  // namespace plat
