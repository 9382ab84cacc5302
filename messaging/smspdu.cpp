// Short-message PDU codec: SMS-SUBMIT, SMS-COMMAND, SMS-DELIVER and SMS-STATUS-REPORT in both directions, and
// cell-broadcast pages.
//
// PDU text as the modem shows it, service centre first:
//   07911326040000F0 040B911346610089F60000208062917314080CC8F71D14969741F977FD07
//   (SC +31624000000; SMS-DELIVER from +31641600986, 2002-08-26 19:37:41, "How are you?")
#include "messaging/smspdu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>

#include "common/strutil.h"
#include "messaging/textenc.h"

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------------------------

// NPI nibble of each numbering plan.
constexpr uint8_t kNumPlanNpi[7] = {0x0, 0x1, 0x3, 0x4, 0x8, 0x9, 0xA};

// TP-PID octet of each protocol-identifier index. Index 1 is the plain short message; index 0 also encodes 0x00.
constexpr uint8_t kProtocolId[kSmsProtocolIdCount] = {
    0x00, 0x00, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D,
    0x30, 0x31, 0x32, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x5F, 0x7D, 0x7E, 0x7F,
};
// These are indexes into kProtocolId, not protocol octets, so a change to the order of that table
// must be repeated here. Counting from 0, the entry 0x30 is index 16, which puts 0x42 at index 29
// and 0x5F at index 35.
constexpr DWORD kPidIndexPlain = 1;
constexpr DWORD kPidIndexReturnCallMessage = 29;  // TP-PID 0x42
constexpr DWORD kPidIndexVmiBrightStar = 35;      // TP-PID 0x5F

// TP-ST octet of each delivery-status index.
constexpr uint8_t kDeliveryStatus[kSmsDeliveryStatusCount] = {
    0xFF, 0x00, 0x01, 0x02, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x60, 0x61, 0x62,
    0x63, 0x64, 0x65, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
};

// Semi-octet values of the address characters on encoding ('D' is not written).
int AddressDigitValue(char16_t c)
{
    // A character without a semi-octet value gives -1, and EncodeAddress then leaves it out of the
    // number instead of failing. "+31 6" is thus sent as the digits 3, 1, 6, and neither the plus
    // sign nor the space leaves a trace in them.
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    switch (c) {
    case u'*':
        return 0xA;
    case u'#':
        return 0xB;
    case u'A':
        return 0xC;
    case u'B':
        return 0xD;
    case u'C':
        return 0xE;
    default:
        return -1;
    }
}

// Indexed by the nibble on decoding. DecodeAddress skips nibble 0xF as filler before it looks
// here, so the closing space only completes the 16 entries.
constexpr char16_t kAddressNibbles[] = u"0123456789*#abc ";

// Largest address value (23.040): 10 octets, i.e. 20 semi-octets or 11 packed characters.
constexpr size_t kMaxAddressDigits = 20;
// Eleven packed characters are 77 bits and fit in 10 octets; a twelfth would make 84 bits and need
// an eleventh octet.
constexpr size_t kMaxAddressValueOctets = 10;
constexpr size_t kMaxAlphaAddressChars = 11;

// Largest user data: 140 octets (160 septets).
constexpr size_t kMaxUserDataOctets = 140;
// 160 septets are 1120 bits, exactly 140 octets. A user-data header takes its room from the same
// budget, counted in septets for the default alphabet and in octets for the other alphabets.
constexpr size_t kMaxUserDataSeptets = 160;
constexpr size_t kMaxCommandDataOctets = 157;

// The longest service-centre field is 12 octets (length, type and 10 of value), so even a raw
// message of RIL_MSG_CONTENT_MAX octets fits behind it. If that constant grows, this buffer has to
// be looked at again.
constexpr size_t kWorkOctets = 1024;          // encoder work buffer (service centre + TPDU)
constexpr size_t kMaxPduOctets = 512;          // longest PDU text accepted by the decoder, in octets
// Four octets of scope, message code, update number and identifier, then one of data coding and
// one of page numbering.
constexpr size_t kBroadcastHeaderOctets = 6;
constexpr size_t kBroadcastMaxLangPrefix = 3;
// 82 octets are 656 bits, which hold 93 whole septets, so this value and the next must change
// together.
constexpr size_t kHomeScreenOctets = 82;
constexpr size_t kHomeScreenSeptets = 93;
// Each converted octet takes two octets in the record, so this limit fills at most 360 octets of
// the content field.
constexpr size_t kConvertedMaxChars = 180;

// DecodeAddress compares this whole value octet by octet before it tries to unpack septets, and a
// match is replaced by a fixed name. A value of another length can't match.
constexpr uint8_t kOrangeAlpha[6] = {0x40, 0x4D, 0x64, 0xD3, 0x50, 0x00};

// ---------------------------------------------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------------------------------------------

struct ConcatEntry {
    // Total number of parts, read from the header of the last part.
    uint8_t parts;
    // Destination without one leading '+' or '0', always terminated. It is stored in this form
    // because it is later searched for inside the recipient of the status report.
    char16_t text[RIL_ADDR_MAXLEN];
};

// The lock guards the list, and the functions that touch entries after construction hold it for
// the whole operation. Entries stand in sending order, oldest first.
struct ConcatList {
    std::mutex lock;
    std::list<ConcatEntry> entries;
};

ConcatList& Concat()
{
    // Built on the first call, which C++ makes thread-safe, so no user of the list depends on the
    // order in which globals are constructed.
    static ConcatList list;
    return list;
}

// Bit 32: flagged; bits 31..0: count.
std::atomic<uint64_t> g_udhVoiceMail{0};

// Fallback target of ParseBroadcastPage, used when the options supply no text buffer of their own;
// HomeScreenCbText hands out this same array.
char16_t g_homeScreenCbText[kHomeScreenCbTextLen];

// ---------------------------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------------------------

bool WideContains(const char16_t* hay, const char16_t* needle)
{
    // Both lengths are capped at RIL_ADDR_MAXLEN, so neither scan runs past an address field that
    // has no terminator. The comparison is exact, code unit by code unit.
    const size_t h = WStrNLen(hay, RIL_ADDR_MAXLEN);
    const size_t n = WStrNLen(needle, RIL_ADDR_MAXLEN);
    if (n > h) {
        return false;
    }
    for (size_t i = 0; i + n <= h; ++i) {
        if (std::memcmp(hay + i, needle, n * sizeof(char16_t)) == 0) {
            return true;
        }
    }
    return false;
}

constexpr DWORD CeilDiv(DWORD a, DWORD b)
{
    // Rounds up, as in CeilDiv(61, 5) = 13. The divisor must not be zero, and a + b - 1 must fit
    // in a DWORD; the callers in this code bound their input first.
    return (a + b - 1) / b;
}

inline uint8_t SwappedBcd(DWORD v)
{
    // The tens digit goes into the low nibble: 41 becomes 0x14. The modulo makes a four-digit year
    // usable directly, so 2002 becomes 0x20.
    v %= 100;
    return static_cast<uint8_t>((v / 10) | ((v % 10) << 4));
}

inline DWORD FromSwappedBcd(uint8_t o)
{
    // Inverse of SwappedBcd: 0x14 gives 4 * 10 + 1 = 41. Nibbles above 9 are not refused here, so
    // 0xFF gives 165; for months, days and clock fields the range test in ShiftedSystemTime
    // catches such results.
    return static_cast<DWORD>((o & 0x0F) * 10 + (o >> 4));
}

bool Has(DWORD params, DWORD bits)
{
    // True only when all the bits asked for are set, so a combined mask works as a list of
    // required fields.
    return (params & bits) == bits;
}

// Bounded octet writer; an overflow is remembered and reported by the caller.
struct Writer {
    uint8_t* buf;
    size_t cap;
    size_t pos = 0;
    bool overflow = false;

    void Put(uint8_t b)
    {
        // Once the buffer is full, further octets are dropped and pos stays at cap. The flag is
        // not reset, so the field encoders need no checks of their own and EncodeMsgPdu tests it
        // once at the end.
        if (pos < cap) {
            buf[pos++] = b;
        } else {
            overflow = true;
        }
    }
    void Put(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            Put(p[i]);
        }
    }
};

// Bounded octet reader over the converted TPDU: every field must end inside it.
struct Reader {
    const uint8_t* p;
    size_t len;
    size_t pos = 0;

    // Relies on pos never exceeding len. Code that moves pos directly, as DecodeUserData does,
    // must first compare its step with Left(), or this subtraction wraps round.
    size_t Left() const { return len - pos; }
    bool Byte(uint8_t& b)
    {
        if (pos >= len) {
            return false;
        }
        b = p[pos++];
        return true;
    }
    const uint8_t* Take(size_t n)
    {
        // Written as a subtraction so that a large n can't overflow the sum. On failure pos stays
        // where it was; on success the pointer refers to the reader's own buffer and lives only as
        // long as that does.
        if (n > len - pos) {
            return nullptr;
        }
        const uint8_t* r = p + pos;
        pos += n;
        return r;
    }
};

// Per-decode state: the options and the 8-bit conversion mark of this decode only.
struct DecodeContext {
    const SmsCodecOptions& options;
    // Set by DecodeDataCoding and read by DecodeUserData, so the data coding of a message has to
    // be decoded before its user data.
    bool converted8Bit = false;

    void Log(const char* text) const
    {
        if (options.log != nullptr) {
            options.log(options.logContext, text);
        }
    }
};

// Trims trailing CR, LF and spaces and checks that the rest is hexadecimal.
bool HexBody(const char* hex, size_t& len)
{
    // The caller's length is shortened in place, so later size checks see the trimmed text. Text
    // that is empty after trimming still passes, and callers have to reject it by its length.
    while (len > 0 && (hex[len - 1] == '\r' || hex[len - 1] == '\n' || hex[len - 1] == ' ')) {
        --len;
    }
    for (size_t i = 0; i < len; ++i) {
        if (HexDigitValue(hex[i]) < 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Calendar arithmetic (proleptic Gregorian, minutes since 1970; the valid range is that of a file time)
// ---------------------------------------------------------------------------------------------------------------

constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as the last months of the year before. That puts the leap day at
    // the end of the counting year, where it doesn't disturb the month offsets.
    y -= m <= 2;
    // An era is 400 years. The 399 makes the division round down for negative years, where C++
    // would otherwise round towards zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The month is renumbered from March = 0, and the 153/5 term yields the days before it: April
    // gives (153 * 1 + 2) / 5 = 31. The -3 wraps in unsigned arithmetic but the sum comes out
    // right.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves day 0 to 1970-01-01. That date
    // gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    // Undoes DaysFromCivil step by step, so both must use the same March-based year and the same
    // constants.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days from the day count before dividing by 365; without the correction the
    // last days of a leap period would land in the following year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year, which restores the year taken off in
    // DaysFromCivil.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(DWORD y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

DWORD DaysInMonth(DWORD y, DWORD m)
{
    // The month indexes this table without a check, so it must already be 1 to 12;
    // ShiftedSystemTime tests it before calling.
    static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

constexpr DWORD kMinYear = 1601;
constexpr DWORD kMaxYear = 30827;

// Local civil time shifted by offsetMinutes, as a validated SYSTEMTIME with the day of week filled.
bool ShiftedSystemTime(DWORD year, DWORD month, DWORD day, DWORD hour, DWORD minute, DWORD second,
                       int64_t offsetMinutes, SYSTEMTIME& st)
{
    // The order matters: the month is proved to be 1 to 12 before DaysInMonth uses it as an index.
    // Impossible dates such as 30 February fail here instead of rolling over into the next month.
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    // The whole shift is done in minutes, so carries into day, month and year come out of the
    // calendar conversion. 26 August 00:30 with an offset of -60 becomes 25 August 23:30.
    const int64_t minutes = DaysFromCivil(year, month, day) * 1440 + hour * 60 + minute + offsetMinutes;
    // Rounds down for times before 1970, so the remainder stays within 0 to 1439. Minute -1 gives
    // day -1 and remainder 1439, which is 23:59.
    const int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
    const int64_t rem = minutes - days * 1440;
    int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, y, m, d);
    // Tested again after the shift, because an offset can carry a date at either end of the range
    // across the limit.
    if (y < kMinYear || y > kMaxYear) {
        return false;
    }
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(rem / 60);
    st.wMinute = static_cast<uint16_t>(rem % 60);
    // The offset is a whole number of minutes, so the seconds pass through unchanged.
    st.wSecond = static_cast<uint16_t>(second);
    st.wMilliseconds = 0;
    st.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Field encoders
// ---------------------------------------------------------------------------------------------------------------

// Address field, ordinary form (length = semi-octets) or service-centre form (length = octets after it).
HRESULT EncodeAddress(const AddressRecord& a, bool scForm, Writer& w)
{
    // The type goes into a three-bit field, and value 7 is refused; DecodeAddress likewise leaves
    // the type unset for 7.
    if (!Has(a.dwParams, RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS) || a.dwType >= 7) {
        return E_INVALIDARG;
    }
    uint8_t npi = 0;
    // A numbering plan is demanded only for types up to national. The other types, alphanumeric
    // among them, are sent with plan 0 whatever the record holds.
    if (a.dwType <= RIL_ADDRTYPE_NATIONAL) {
        if (!Has(a.dwParams, RIL_PARAM_A_NUMPLAN) || a.dwNumPlan >= 7) {
            return E_INVALIDARG;
        }
        npi = kNumPlanNpi[a.dwNumPlan];
    }
    // Bit 7 is set on each address, the type sits in bits 6-4 and the plan in bits 3-0. Type 1
    // with plan index 1 gives 0x80 | 0x10 | 0x01 = 0x91.
    const uint8_t toa = static_cast<uint8_t>(0x80 | (a.dwType << 4) | npi);
    const size_t textLen = WStrNLen(a.wszAddress, RIL_ADDR_MAXLEN);

    if (a.dwType == RIL_ADDRTYPE_ALPHANUM) {
        if (textLen > kMaxAlphaAddressChars) {
            return E_INVALIDARG;
        }
        uint8_t packed[16] = {};
        size_t packedLen = 0;
        EncodeText(TextKind::GsmPacked, a.wszAddress, textLen, packed, sizeof(packed), packedLen);
        const size_t octets = (7 * textLen + 7) / 8;  // without an appended CR octet
        // The ordinary form counts used semi-octets, rounded up. Seven characters are 49 bits: 7
        // octets but length 13, and eight characters have the same 7 octets with length 14.
        // DecodeAddress uses that odd or even length to tell the two apart.
        w.Put(static_cast<uint8_t>(scForm ? octets + 1 : (7 * textLen + 3) / 4));
        w.Put(toa);
        w.Put(packed, octets);
        return S_OK;
    }

    uint8_t digits[kMaxAddressDigits];
    size_t n = 0;
    for (size_t i = 0; i < textLen; ++i) {
        const int v = AddressDigitValue(a.wszAddress[i]);
        if (v < 0) {
            continue;
        }
        // Skipped characters don't count against the limit, so a number written with separators
        // may be longer than 20 characters.
        if (n == kMaxAddressDigits) {
            return E_INVALIDARG;
        }
        digits[n++] = static_cast<uint8_t>(v);
    }
    // The service-centre length includes the type octet, hence the extra 1; the ordinary length is
    // the number of digits and leaves the type out.
    w.Put(static_cast<uint8_t>(scForm ? (n + 1) / 2 + 1 : n));
    w.Put(toa);
    for (size_t i = 0; i < n; i += 2) {
        // An odd last digit is paired with filler 0xF: the digits 3, 1, 6 become 0x13 0xF6.
        const uint8_t hi = i + 1 < n ? digits[i + 1] : 0x0F;
        w.Put(static_cast<uint8_t>(digits[i] | (hi << 4)));
    }
    return S_OK;
}

HRESULT EncodeDataCoding(const DataCodingRecord& d, uint8_t& dcs)
{
    if (!Has(d.dwParams, RIL_PARAM_MDC_TYPE)) {
        return E_INVALIDARG;
    }
    // The indication bits are written only when the indication is both present and marked active;
    // otherwise the message-waiting octet keeps its bare group value.
    const bool indicate = Has(d.dwParams, RIL_PARAM_MDC_INDICATION) && Has(d.dwParams, RIL_PARAM_MDC_FLAGS) &&
                          (d.dwFlags & RIL_DCSFLAG_INDICATIONACTIVE) != 0;
    switch (d.dwType) {
    case RIL_DCSTYPE_GENERAL: {
        uint8_t o = 0x00;
        if (Has(d.dwParams, RIL_PARAM_MDC_FLAGS) && (d.dwFlags & RIL_DCSFLAG_COMPRESSED) != 0) {
            o |= 0x20;
        }
        if (Has(d.dwParams, RIL_PARAM_MDC_MSGCLASS)) {
            if (d.dwMsgClass < RIL_DCSMSGCLASS_0 || d.dwMsgClass > RIL_DCSMSGCLASS_3) {
                return E_INVALIDARG;
            }
            // The record holds the class one higher than the octet does, so that 0 can't be taken
            // for class 0. Bit 0x10 tells the receiver that the two class bits are meaningful.
            o |= static_cast<uint8_t>(0x10 + (d.dwMsgClass - 1));
        }
        if (!Has(d.dwParams, RIL_PARAM_MDC_ALPHABET)) {
            return E_INVALIDARG;
        }
        switch (d.dwAlphabet) {
        case RIL_DCSALPHABET_DEFAULT:
            break;
        case RIL_DCSALPHABET_8BIT:
            o |= 0x04;
            break;
        case RIL_DCSALPHABET_UCS2:
            o |= 0x08;
            break;
        default:
            return E_INVALIDARG;
        }
        dcs = o;
        return S_OK;
    }
    case RIL_DCSTYPE_MSGWAIT: {
        if (!Has(d.dwParams, RIL_PARAM_MDC_FLAGS)) {
            return E_INVALIDARG;
        }
        uint8_t o;
        // The discard group has a single octet range and no choice of alphabet, so the alphabet is
        // looked at only when the message is to be stored.
        if ((d.dwFlags & RIL_DCSFLAG_DISCARD) != 0) {
            o = 0xC0;
        } else {
            if (!Has(d.dwParams, RIL_PARAM_MDC_ALPHABET)) {
                return E_INVALIDARG;
            }
            if (d.dwAlphabet == RIL_DCSALPHABET_DEFAULT) {
                o = 0xD0;
            } else if (d.dwAlphabet == RIL_DCSALPHABET_UCS2) {
                o = 0xE0;
            } else {
                return E_INVALIDARG;
            }
        }
        if (indicate) {
            if (d.dwIndication < RIL_DCSINDICATION_VOICEMAIL || d.dwIndication > RIL_DCSINDICATION_EMAIL) {
                return E_INVALIDARG;
            }
            // The indication is stored from 1 and sent from 0. Value 1 in the discard group gives
            // 0xC0 | 0x08 | 0 = 0xC8.
            o |= static_cast<uint8_t>(0x08 | (d.dwIndication - 1));
        }
        dcs = o;
        return S_OK;
    }
    case RIL_DCSTYPE_MSGCLASS:
        return E_INVALIDARG;
    default:
        return E_FAIL;
    }
}

void EncodeAbsoluteTime(const SYSTEMTIME& t, Writer& w)
{
    // The fields are written as they stand and the zone octet is 0, so the record must hold UTC.
    // The decoders here store received stamps in UTC as well. The century is lost; DecodeTimeStamp
    // restores it with its own rule.
    w.Put(SwappedBcd(t.wYear));
    w.Put(SwappedBcd(t.wMonth));
    w.Put(SwappedBcd(t.wDay));
    w.Put(SwappedBcd(t.wHour));
    w.Put(SwappedBcd(t.wMinute));
    w.Put(SwappedBcd(t.wSecond));
    w.Put(0x00);
}

uint8_t EncodeRelativeValidity(const SYSTEMTIME& t)
{
    // The structure holds a duration here, not a date: days, hours and minutes count, while year,
    // month and seconds are ignored.
    const DWORD m = DWORD{t.wDay} * 1440 + DWORD{t.wHour} * 60 + t.wMinute;
    if (m == 0) {
        return 0;
    }
    if (m <= 720) {
        // Steps of 5 minutes up to 12 hours, rounded up so that the period isn't cut short: 60
        // minutes gives 12 - 1 = 11, and 61 minutes gives 12.
        return static_cast<uint8_t>(CeilDiv(m, 5) - 1);
    }
    if (m <= 1440) {
        // Steps of half an hour up to a day: 750 minutes gives 25 + 119 = 144, the first value of
        // this band.
        return static_cast<uint8_t>(CeilDiv(m, 30) + 119);
    }
    if (m <= 43200) {
        // Whole days up to 30: two days give 2 + 166 = 168.
        return static_cast<uint8_t>(CeilDiv(m, 1440) + 166);
    }
    if (m <= 635040) {
        // Whole weeks up to 63: five weeks are 50400 minutes and give 5 + 192 = 197. A longer
        // period is cut to 255, which is 63 weeks.
        return static_cast<uint8_t>(CeilDiv(m, 10080) + 192);
    }
    return 255;
}

HRESULT EncodeProtocolId(DWORD index, Writer& w)
{
    if (index >= kSmsProtocolIdCount) {
        return E_INVALIDARG;
    }
    w.Put(kProtocolId[index]);
    return S_OK;
}

// The user-data fields of one encoder. A header is sent only when the flags announce it and the record holds
// it (both header mask bits, h > 0), so TP-UDHI, TP-UDL and the octets always agree.
struct UserDataFields {
    // The params and flags are those of the whole record, since the presence bits of the header
    // live there. The references and pointers lead into the caller's record, which must outlive
    // this object.
    DWORD params;
    DWORD flags;
    const DataCodingRecord& dcs;
    DWORD cchMsgLength;
    DWORD cbHdrLength;
    const BYTE* hdr;
    const BYTE* msg;
};

bool HeaderPresent(const UserDataFields& u)
{
    return (u.flags & RIL_MSGFLAG_HEADER) != 0 && Has(u.params, RIL_PARAM_M_HDRLENGTH | RIL_PARAM_M_HDR) &&
           u.cbHdrLength > 0;
}

DWORD UserDataAlphabet(const DataCodingRecord& d)
{
    // A missing or unexpected alphabet is treated as 8-bit, so the content is then counted and
    // copied octet by octet without any shifting.
    if (Has(d.dwParams, RIL_PARAM_MDC_ALPHABET) &&
        (d.dwAlphabet == RIL_DCSALPHABET_DEFAULT || d.dwAlphabet == RIL_DCSALPHABET_UCS2)) {
        return d.dwAlphabet;
    }
    return RIL_DCSALPHABET_8BIT;
}

// TP-UDL and TP-UD. Default-alphabet content arrives packed from bit 0; behind a header it is shifted up by the
// fill bits that align the first septet on a septet boundary.
HRESULT EncodeUserData(const UserDataFields& u, Writer& w)
{
    const bool header = HeaderPresent(u);
    const DWORD alphabet = UserDataAlphabet(u.dcs);
    const DWORD n = u.cchMsgLength;
    const DWORD h = header ? u.cbHdrLength : 0;
    // An empty message is just the length octet 0. With a header present the normal path runs even
    // for n = 0, because the header itself still has to be sent.
    if (!header && n == 0) {
        w.Put(0x00);
        return S_OK;
    }
    // These bounds come before the arithmetic below, so that 7 * n and 2 * n can't overflow a
    // DWORD and slip past the later size checks.
    if (n > 2 * RIL_MSG_CONTENT_MAX || h >= RIL_MSG_HDR_MAX) {
        return E_INVALIDARG;
    }
    DWORD udl = 0;
    DWORD body = 0;
    DWORD fill = 0;
    switch (alphabet) {
    case RIL_DCSALPHABET_DEFAULT:
        // The length counts septets, with the header, its length octet and the fill bits rounded
        // up to whole septets. For h = 5 that is (40 + 14) / 7 = 7, which leaves 153 characters
        // out of 160.
        udl = n + (header ? (8 * h + 14) / 7 : 0);
        body = (7 * n + 7) / 8;
        // With h = 5 the header part takes 48 bits, one short of 49, so the text moves up by 1
        // bit. With h = 6 it takes 56 bits and no shift is needed.
        fill = header ? (7 - (8 * (h + 1)) % 7) % 7 : 0;
        if (udl > kMaxUserDataSeptets) {
            return E_INVALIDARG;
        }
        break;
    case RIL_DCSALPHABET_UCS2:
        udl = 2 * n + (header ? h + 1 : 0);
        body = 2 * n;
        break;
    default:
        udl = n + (header ? h + 1 : 0);
        body = n;
        break;
    }
    if (alphabet != RIL_DCSALPHABET_DEFAULT && udl > kMaxUserDataOctets) {
        return E_INVALIDARG;
    }
    // Guards the source field: body is the number of octets read from the record, while the checks
    // above limit what goes on the air.
    if (body > RIL_MSG_CONTENT_MAX) {
        return E_INVALIDARG;
    }
    w.Put(static_cast<uint8_t>(udl));
    if (header) {
        w.Put(static_cast<uint8_t>(h));
        w.Put(u.hdr, h);
    }
    if (fill == 0) {
        w.Put(u.msg, body);
        return S_OK;
    }
    // The shift can spill into one more octet. Eight characters with 1 fill bit need 57 bits, so 8
    // octets are written from a body of 7.
    const DWORD needed = CeilDiv(7 * n + fill, 8);
    uint8_t carry = 0;
    for (DWORD i = 0; i < body; ++i) {
        const uint8_t b = u.msg[i];
        // The low bits of each octet are those pushed out of the one before it. The fill is 1 to 6
        // here, so neither shift reaches the full octet width.
        w.Put(static_cast<uint8_t>((b << fill) | carry));
        carry = static_cast<uint8_t>(b >> (8 - fill));
    }
    // When the bits fit in the octets already written, the carry contains no part of the text and
    // is dropped; writing it would make the data longer than its announced length.
    if (needed > body) {
        w.Put(carry);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------------------
// TPDU encoders
// ---------------------------------------------------------------------------------------------------------------

struct PendingReport {
    // Collected during encoding and acted on only when the whole PDU has succeeded. The
    // destination pointer leads into the caller's message, so it must be used before EncodeMsgPdu
    // returns.
    bool add = false;
    uint8_t parts = 0;
    const char16_t* dest = nullptr;
};

HRESULT EncodeSubmitMsg(const MessageRecord& m, Writer& w, PendingReport& pending)
{
    constexpr DWORD kRequired = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS |
                                RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_DATACODING | RIL_PARAM_M_VPFORMAT |
                                RIL_PARAM_M_MSGLENGTH;
    // The bits must all be present before the union member is read; a field that is not listed
    // here is checked on its own further down.
    if (!Has(m.dwParams, kRequired)) {
        return E_INVALIDARG;
    }
    const MsgOutSubmit& s = m.msgOutSubmit;
    const UserDataFields ud{m.dwParams, m.dwFlags, s.rmdDataCoding, s.cchMsgLength, s.cbHdrLength, s.rgbHdr,
                            s.rgbMsg};
    const bool header = HeaderPresent(ud);

    uint8_t vpf = 0;
    switch (s.dwVPFormat) {
    case RIL_MSGVP_NONE:
        break;
    case RIL_MSGVP_RELATIVE:
    case RIL_MSGVP_ENHANCED:
        // An enhanced period is sent in the relative form as well, since only days, hours and
        // minutes are taken from the record.
        vpf = 0x10;
        break;
    case RIL_MSGVP_ABSOLUTE:
        vpf = 0x18;
        break;
    default:
        return E_INVALIDARG;
    }
    // TP-VPF announces a validity period only when one is written.
    const bool vpPresent = vpf != 0 && Has(m.dwParams, RIL_PARAM_M_VP);
    if (!vpPresent) {
        vpf = 0;
    }

    uint8_t first = 0x01 | vpf;
    if ((m.dwFlags & RIL_MSGFLAG_REJECTDUPS) != 0) {
        first |= 0x04;
    }
    if ((m.dwFlags & RIL_MSGFLAG_STATUSREPORTREQUESTED) != 0) {
        first |= 0x20;
    }
    if (header) {
        first |= 0x40;
    }
    if ((m.dwFlags & RIL_MSGFLAG_REPLYPATH) != 0) {
        first |= 0x80;
    }

    // Only the last part of a concatenated message (8-bit reference element first) asks for a status report;
    // the report is later fanned out to every part.
    if (header && (m.dwFlags & RIL_MSGFLAG_STATUSREPORTREQUESTED) != 0 && s.cbHdrLength >= 5 && s.rgbHdr[0] == 0x00 &&
        s.rgbHdr[1] == 3) {
        // Octets 3 and 4 of the header are the total and the number of this part. Part 3 of 3
        // keeps its request and is remembered; parts 1 and 2 of 3 lose it below.
        if (s.rgbHdr[4] == s.rgbHdr[3]) {
            pending.add = true;
            pending.parts = s.rgbHdr[3];
            pending.dest = s.raDestAddress.wszAddress;
        } else {
            first &= static_cast<uint8_t>(~0x20);
        }
    }

    // Worked out into a local first because its place in the PDU comes after the address and
    // protocol identifier; a bad coding is thus refused before a TPDU octet is written.
    uint8_t dcs = 0;
    HRESULT hr = EncodeDataCoding(s.rmdDataCoding, dcs);
    if (hr != S_OK) {
        return hr;
    }
    w.Put(first);
    w.Put(0x00);  // message reference: the modem assigns it
    if ((hr = EncodeAddress(s.raDestAddress, false, w)) != S_OK) {
        return hr;
    }
    if ((hr = EncodeProtocolId(s.dwProtocolID, w)) != S_OK) {
        return hr;
    }
    w.Put(dcs);
    if (vpPresent) {
        if (s.dwVPFormat == RIL_MSGVP_ABSOLUTE) {
            EncodeAbsoluteTime(s.stVP, w);
        } else {
            w.Put(EncodeRelativeValidity(s.stVP));
        }
    }
    return EncodeUserData(ud, w);
}

HRESULT EncodeCommandMsg(const MessageRecord& m, Writer& w)
{
    constexpr DWORD kRequired = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS |
                                RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_COMMANDTYPE | RIL_PARAM_M_TGTMSGREFERENCE |
                                RIL_PARAM_M_CMDLENGTH;
    if (!Has(m.dwParams, kRequired)) {
        return E_INVALIDARG;
    }
    const MsgOutCommand& c = m.msgOutCommand;
    // The target reference and the command length each go into one octet, so larger values are
    // refused instead of being truncated. The limit on the length also bounds the copy from the
    // command field.
    if (c.dwCommandType < RIL_MSGCMDTYPE_STATUSREQ || c.dwCommandType > RIL_MSGCMDTYPE_ENABLESTATUSREQ ||
        c.dwTgtMsgReference > 255 || c.cbCmdLength > kMaxCommandDataOctets) {
        return E_INVALIDARG;
    }
    uint8_t first = 0x02;
    if ((m.dwFlags & RIL_MSGFLAG_STATUSREPORTREQUESTED) != 0) {
        first |= 0x20;
    }
    if ((m.dwFlags & RIL_MSGFLAG_HEADER) != 0) {
        first |= 0x40;
    }
    w.Put(first);
    w.Put(0x00);  // message reference
    HRESULT hr = EncodeProtocolId(c.dwProtocolID, w);
    if (hr != S_OK) {
        return hr;
    }
    // Command types start at 1 in the record and at 0 in the PDU; ParseCommandMsg adds the 1 back.
    w.Put(static_cast<uint8_t>(c.dwCommandType - 1));
    w.Put(static_cast<uint8_t>(c.dwTgtMsgReference));
    if ((hr = EncodeAddress(c.raDestAddress, false, w)) != S_OK) {
        return hr;
    }
    // TP-CDL counts only the command data actually written.
    const DWORD cdl = Has(m.dwParams, RIL_PARAM_M_CMD) ? c.cbCmdLength : 0;
    w.Put(static_cast<uint8_t>(cdl));
    w.Put(c.rgbCmd, cdl);
    return S_OK;
}

HRESULT EncodeDeliverMsg(const MessageRecord& m, Writer& w)
{
    constexpr DWORD kRequired = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_ORIGADDRESS |
                                RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_DATACODING | RIL_PARAM_M_SCRECEIVETIME |
                                RIL_PARAM_M_MSGLENGTH;
    if (!Has(m.dwParams, kRequired)) {
        return E_INVALIDARG;
    }
    const MsgInDeliver& d = m.msgInDeliver;
    const UserDataFields ud{m.dwParams, m.dwFlags, d.rmdDataCoding, d.cchMsgLength, d.cbHdrLength, d.rgbHdr,
                            d.rgbMsg};
    uint8_t first = 0x00;
    // The bit has the opposite sense to the flag: it is set when no more messages are waiting.
    if ((m.dwFlags & RIL_MSGFLAG_MORETOSEND) == 0) {
        first |= 0x04;
    }
    if ((m.dwFlags & RIL_MSGFLAG_STATUSREPORTRETURNED) != 0) {
        first |= 0x20;
    }
    if (HeaderPresent(ud)) {
        first |= 0x40;
    }
    if ((m.dwFlags & RIL_MSGFLAG_REPLYPATH) != 0) {
        first |= 0x80;
    }
    uint8_t dcs = 0;
    HRESULT hr = EncodeDataCoding(d.rmdDataCoding, dcs);
    if (hr != S_OK) {
        return hr;
    }
    w.Put(first);
    if ((hr = EncodeAddress(d.raOrigAddress, false, w)) != S_OK) {
        return hr;
    }
    if ((hr = EncodeProtocolId(d.dwProtocolID, w)) != S_OK) {
        return hr;
    }
    w.Put(dcs);
    EncodeAbsoluteTime(d.stSCReceiveTime, w);
    return EncodeUserData(ud, w);
}

HRESULT EncodeStatusMsg(const MessageRecord& m, Writer& w)
{
    constexpr DWORD kRequired = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_TGTRECIPADDRESS |
                                RIL_PARAM_M_TGTSCRECEIVETIME | RIL_PARAM_M_TGTDISCHARGETIME |
                                RIL_PARAM_M_TGTDLVSTATUS;
    if (!Has(m.dwParams, kRequired)) {
        return E_INVALIDARG;
    }
    const MsgInStatus& s = m.msgInStatus;
    if (s.dwTgtMsgReference > 255 || s.dwTgtDlvStatus >= kSmsDeliveryStatusCount) {
        return E_INVALIDARG;
    }
    // Protocol identifier, data coding and user data are optional in a status report. Their
    // presence is settled once, so that the indicator octet and the fields written after it can't
    // disagree.
    const bool hasPid = Has(m.dwParams, RIL_PARAM_M_PROTOCOLID);
    const bool hasDcs = Has(m.dwParams, RIL_PARAM_M_DATACODING);
    const bool hasUd = Has(m.dwParams, RIL_PARAM_M_MSGLENGTH);
    const UserDataFields ud{m.dwParams, m.dwFlags, s.rmdDataCoding, s.cchMsgLength, s.cbHdrLength, s.rgbHdr,
                            s.rgbMsg};
    uint8_t first = 0x02;
    if ((m.dwFlags & RIL_MSGFLAG_MORETOSEND) == 0) {
        first |= 0x04;
    }
    if ((m.dwFlags & RIL_MSGFLAG_CAUSEDBYCOMMAND) != 0) {
        first |= 0x20;
    }
    // A header lies inside the user data, so it may be announced only if user data is sent at all.
    if (hasUd && HeaderPresent(ud)) {
        first |= 0x40;
    }
    uint8_t dcs = 0;
    HRESULT hr = S_OK;
    if (hasDcs && (hr = EncodeDataCoding(s.rmdDataCoding, dcs)) != S_OK) {
        return hr;
    }
    w.Put(first);
    w.Put(static_cast<uint8_t>(s.dwTgtMsgReference));
    if ((hr = EncodeAddress(s.raTgtRecipAddress, false, w)) != S_OK) {
        return hr;
    }
    EncodeAbsoluteTime(s.stTgtSCReceiveTime, w);
    EncodeAbsoluteTime(s.stTgtDischargeTime, w);
    w.Put(kDeliveryStatus[s.dwTgtDlvStatus]);
    // Without optional fields the report ends at the status octet; ParseStatusMsg accepts such a
    // short report.
    if (!hasPid && !hasDcs && !hasUd) {
        return S_OK;
    }
    // One bit for each field that follows, in the order they are written: 0x01 protocol, 0x02
    // coding, 0x04 user data. Protocol and user data without a coding give 0x05.
    w.Put(static_cast<uint8_t>((hasPid ? 0x01 : 0) | (hasDcs ? 0x02 : 0) | (hasUd ? 0x04 : 0)));
    if (hasPid && (hr = EncodeProtocolId(s.dwProtocolID, w)) != S_OK) {
        return hr;
    }
    if (hasDcs) {
        w.Put(dcs);
    }
    return hasUd ? EncodeUserData(ud, w) : S_OK;
}

HRESULT EncodeRawMsg(const MessageRecord& m, Writer& w)
{
    // The octets are taken as a finished TPDU and copied behind the service centre without any
    // look at their contents.
    if (!Has(m.dwParams, RIL_PARAM_M_TYPE | RIL_PARAM_M_MSGLENGTH)) {
        return E_INVALIDARG;
    }
    const MsgOutRaw& r = m.msgOutRaw;
    if (r.cbMsgLength > RIL_MSG_CONTENT_MAX) {
        return E_INVALIDARG;
    }
    if (r.cbMsgLength > w.cap - w.pos) {
        return E_FAIL;
    }
    w.Put(r.rgbMsg, r.cbMsgLength);
    return S_OK;
}

void AppendConcatReport(const PendingReport& p)
{
    ConcatEntry e{};
    e.parts = p.parts;
    const char16_t* src = p.dest;
    // At most one character is dropped. A message sent to a national number with a leading 0 can
    // then be matched with a report whose recipient is in international form, where the digits
    // follow the country code.
    if (*src == u'+' || *src == u'0') {
        ++src;
    }
    // One place is kept free for the terminator, so even an address that fills its field gives a
    // terminated entry.
    const size_t n = WStrNLen(src, RIL_ADDR_MAXLEN - 1);
    std::memcpy(e.text, src, n * sizeof(char16_t));
    e.text[n] = 0;
    ConcatList& list = Concat();
    std::lock_guard<std::mutex> guard(list.lock);
    list.entries.push_back(e);
}

// ---------------------------------------------------------------------------------------------------------------
// Field decoders
// ---------------------------------------------------------------------------------------------------------------

// The raw octets of a decoded address field, for the checks that look at them.
struct RawAddress {
    // The length is the octet as received, with its unit depending on the form. The value pointer
    // leads into the reader's buffer, and for an address of length 0 it stays null.
    uint8_t length = 0;
    uint8_t toa = 0;
    const uint8_t* value = nullptr;
    size_t valueLen = 0;
};

// Address field: length octet (semi-octets, or octets after it in service-centre form), type-of-address octet,
// value. Values beyond 10 octets are refused.
bool DecodeAddress(Reader& r, bool scForm, AddressRecord& a, RawAddress& raw)
{
    std::memset(&a, 0, sizeof(a));
    a.cbSize = sizeof(AddressRecord);
    uint8_t len = 0;
    if (!r.Byte(len)) {
        return false;
    }
    raw.length = len;
    // An empty address is valid. The ordinary form still carries a type octet, which has to be
    // consumed or every later field would be read one octet early; the service-centre form has
    // nothing after its 0.
    if (len == 0) {
        if (!scForm && r.Take(1) == nullptr) {
            return false;
        }
        a.dwParams = RIL_PARAM_A_ADDRESS;
        return true;
    }
    size_t valueLen;
    if (scForm) {
        // The length is at least 1 here, so the subtraction can't wrap. It takes off the type
        // octet, which this form counts.
        if (len - 1u > kMaxAddressValueOctets) {
            return false;
        }
        valueLen = len - 1u;
    } else {
        if (len > kMaxAddressDigits) {
            return false;
        }
        // An odd number of semi-octets still occupies a whole last octet: 11 digits take 6 octets.
        valueLen = (len + 1u) / 2;
    }
    uint8_t toa = 0;
    if (!r.Byte(toa)) {
        return false;
    }
    const uint8_t* value = r.Take(valueLen);
    if (value == nullptr) {
        return false;
    }
    raw.toa = toa;
    raw.value = value;
    raw.valueLen = valueLen;

    const DWORD ton = (toa >> 4) & 7;
    if (ton < 7) {
        a.dwType = ton;
        a.dwParams |= RIL_PARAM_A_TYPE;
    }
    if (ton <= RIL_ADDRTYPE_NATIONAL) {
        const uint8_t npi = toa & 0x0F;
        // An unlisted plan is reported as unknown instead of failing, so an odd plan nibble
        // doesn't cost the whole message.
        a.dwNumPlan = RIL_NUMPLAN_UNKNOWN;
        for (DWORD i = 0; i < std::size(kNumPlanNpi); ++i) {
            if (kNumPlanNpi[i] == npi) {
                a.dwNumPlan = i;
                break;
            }
        }
        a.dwParams |= RIL_PARAM_A_NUMPLAN;
    }

    if (ton == RIL_ADDRTYPE_ALPHANUM) {
        if (valueLen == sizeof(kOrangeAlpha) && std::memcmp(value, kOrangeAlpha, valueLen) == 0) {
            static constexpr char16_t kOrange[] = u"Orange";
            std::memcpy(a.wszAddress, kOrange, sizeof(kOrange));
        } else {
            // The octets give 8 / 7 as many septets, rounded down. At 7 octets that is 8, though 7
            // characters need 7 octets too; length 13 marks the 7-character case and drops the
            // last one, length 14 keeps it.
            size_t septets = valueLen * 8 / 7;
            if (valueLen % 7 == 0 && valueLen > 0) {
                // Seven spare bits: the last septet is padding when the semi-octet count is odd.
                if (!scForm && (len & 1) != 0) {
                    --septets;
                }
            }
            size_t count = 0;
            DecodeText(TextKind::GsmPacked, value, valueLen, a.wszAddress, std::min<size_t>(septets, 255), count);
            // The service-centre form has its length in octets and can't show that difference, so
            // a trailing CR that fills the spare septet is taken as padding.
            if (scForm && valueLen % 7 == 0 && count > 0 && a.wszAddress[count - 1] == u'\r') {
                --count;
            }
            a.wszAddress[count] = 0;
        }
    } else {
        size_t n = 0;
        for (size_t i = 0; i < valueLen; ++i) {
            const uint8_t nib[2] = {static_cast<uint8_t>(value[i] & 0x0F), static_cast<uint8_t>(value[i] >> 4)};
            for (uint8_t v : nib) {
                // Filler is skipped wherever it stands, so 0x13 0xF6 gives "316". With at most 10
                // octets the text is at most 20 characters.
                if (v != 0x0F) {
                    a.wszAddress[n++] = kAddressNibbles[v];
                }
            }
        }
        a.wszAddress[n] = 0;
    }
    a.dwParams |= RIL_PARAM_A_ADDRESS;
    return true;
}

DWORD DecodeProtocolId(uint8_t pid)
{
    // These ranges count as the plain message, so their exact octet is not kept. This test comes
    // before the search, since 0x00 would otherwise be found at index 0.
    if (pid <= 0x1F || (pid >= 0x80 && pid <= 0xBF)) {
        return kPidIndexPlain;
    }
    for (DWORD i = 0; i < kSmsProtocolIdCount; ++i) {
        if (kProtocolId[i] == pid) {
            return i;
        }
    }
    // An octet outside the table is reported as index 0, which EncodeProtocolId would send as
    // 0x00.
    return 0;
}

bool DecodeDataCoding(uint8_t o, DataCodingRecord& d, DecodeContext& ctx)
{
    std::memset(&d, 0, sizeof(d));
    d.cbSize = sizeof(DataCodingRecord);
    // Cleared at the start so that a mark from an earlier coding can't affect the user data of
    // this one.
    ctx.converted8Bit = false;
    if (o <= 0x3F) {
        d.dwType = RIL_DCSTYPE_GENERAL;
        d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
        if ((o & 0x20) != 0) {
            d.dwFlags |= RIL_DCSFLAG_COMPRESSED;
            d.dwParams |= RIL_PARAM_MDC_FLAGS;
        }
        if ((o & 0x10) != 0) {
            // Without bit 0x10 the two low bits mean nothing and are ignored. 0x11 gives the
            // stored class (1) + 1 = 2 with the default alphabet.
            d.dwMsgClass = (o & 0x03) + 1u;
            d.dwParams |= RIL_PARAM_MDC_MSGCLASS;
        }
        switch ((o >> 2) & 0x03) {
        case 0:
            d.dwAlphabet = RIL_DCSALPHABET_DEFAULT;
            break;
        case 1:
            if (ctx.options.convert8Bit) {
                // The record is told UCS2 although the PDU still carries single octets. The mark
                // tells DecodeUserData to count octets and widen them, instead of halving the
                // length.
                d.dwAlphabet = RIL_DCSALPHABET_UCS2;
                ctx.converted8Bit = true;
            } else {
                d.dwAlphabet = RIL_DCSALPHABET_8BIT;
            }
            break;
        case 2:
            d.dwAlphabet = RIL_DCSALPHABET_UCS2;
            break;
        default:
            return false;
        }
        return true;
    }
    // The octets 0x40 to 0xBF are not supported, and the caller then fails the whole message.
    if (o <= 0xBF) {
        return false;
    }
    if (o <= 0xEF) {
        d.dwType = RIL_DCSTYPE_MSGWAIT;
        d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET | RIL_PARAM_MDC_FLAGS | RIL_PARAM_MDC_INDICATION;
        // Three groups of 16: 0xC0 is to be discarded, 0xD0 stored with the default alphabet, 0xE0
        // stored with UCS2. 0xC8 is thus discard, active, with the first indication.
        if (o <= 0xCF) {
            d.dwFlags |= RIL_DCSFLAG_DISCARD;
            d.dwAlphabet = RIL_DCSALPHABET_DEFAULT;
        } else if (o <= 0xDF) {
            d.dwAlphabet = RIL_DCSALPHABET_DEFAULT;
        } else {
            d.dwAlphabet = RIL_DCSALPHABET_UCS2;
        }
        if ((o & 0x08) != 0) {
            d.dwFlags |= RIL_DCSFLAG_INDICATIONACTIVE;
        }
        d.dwIndication = (o & 0x03) + 1u;
        return true;
    }
    // What remains is 0xF0 to 0xFF. 0xF6 gives 8-bit data and the stored class 2 + 1 = 3.
    d.dwType = RIL_DCSTYPE_MSGCLASS;
    d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET | RIL_PARAM_MDC_MSGCLASS;
    d.dwAlphabet = (o & 0x04) != 0 ? RIL_DCSALPHABET_8BIT : RIL_DCSALPHABET_DEFAULT;
    d.dwMsgClass = (o & 0x03) + 1u;
    return true;
}

// Service-centre time stamp: swapped BCD year, month, day, hour, minute, second and zone (quarter hours, bit 3
// of the first digit the sign), moved to UTC.
bool DecodeTimeStamp(Reader& r, const DecodeContext& ctx, SYSTEMTIME& st)
{
    const uint8_t* p = r.Take(7);
    if (p == nullptr) {
        return false;
    }
    DWORD year = FromSwappedBcd(p[0]);
    // Two-digit years up to 90 belong to the 2000s and later ones to the 1900s: 02 is 2002, 95 is
    // 1995.
    year += year <= 90 ? 2000 : 1900;
    int64_t toUtc = 0;  // minutes added to local time
    if (ctx.options.trustTimeZoneField) {
        // The tens digit has only three bits because bit 3 is the sign. 0x40 is four quarters
        // ahead of UTC, so 60 minutes are taken off; 0x48 is the same amount behind, so 60 are
        // added.
        const int64_t quarters = (p[6] & 0x07) * 10 + (p[6] >> 4);
        toUtc = (p[6] & 0x08) != 0 ? quarters * 15 : -quarters * 15;
    } else {
        // With the zone octet ignored, the stamp is read as the device's local time. The bias
        // values are minutes to be added to reach UTC, with the seasonal part chosen by the
        // current state.
        const DeviceTimeZone& tz = ctx.options.deviceTimeZone;
        switch (tz.state) {
        case DeviceTimeZoneState::Unavailable:
            toUtc = 0;
            break;
        case DeviceTimeZoneState::Unknown:
            toUtc = tz.bias;
            break;
        case DeviceTimeZoneState::Standard:
            toUtc = int64_t{tz.bias} + tz.standardBias;
            break;
        case DeviceTimeZoneState::Daylight:
            toUtc = int64_t{tz.bias} + tz.daylightBias;
            break;
        }
    }
    // The clock digits are checked there, so a stamp with an impossible date or time makes the
    // whole decode fail.
    return ShiftedSystemTime(year, FromSwappedBcd(p[1]), FromSwappedBcd(p[2]), FromSwappedBcd(p[3]),
                             FromSwappedBcd(p[4]), FromSwappedBcd(p[5]), toUtc, st);
}

void RelativeValidityToDuration(uint8_t v, SYSTEMTIME& st)
{
    DWORD minutes;
    // The same four bands as EncodeRelativeValidity, turned round: 11 gives 60 minutes, 144 gives
    // 750, 168 gives 2880 and 255 gives 635040.
    if (v <= 143) {
        minutes = (v + 1u) * 5;
    } else if (v <= 167) {
        minutes = (v - 119u) * 30;
    } else if (v <= 196) {
        minutes = (v - 166u) * 1440;
    } else {
        minutes = (v - 192u) * 10080;
    }
    // The result is a length of time, so the day field may go far past 31: 255 gives 441 days.
    // Year and month are left untouched.
    st.wDay = static_cast<uint16_t>(minutes / 1440);
    st.wHour = static_cast<uint16_t>(minutes % 1440 / 60);
    st.wMinute = static_cast<uint16_t>(minutes % 60);
}

// Enhanced validity period: functionality indicator (extended while bit 7 is set), then the period in the
// form the indicator's bits 2-0 name. The field is always 7 octets.
bool DecodeEnhancedValidity(Reader& r, SYSTEMTIME& st)
{
    const uint8_t* p = r.Take(7);
    if (p == nullptr) {
        return false;
    }
    // Counts the indicator octets that announce another one. If all seven do, i ends at 7 and data
    // at 8, which is why each case below tests data before reading.
    size_t i = 0;
    while (i < 7 && (p[i] & 0x80) != 0) {
        ++i;
    }
    const size_t data = i + 1;
    // The form comes from the first octet, even when extension octets lie between it and the
    // period. Other forms leave the duration as the caller cleared it, and the field still counts
    // as decoded.
    switch (p[0] & 0x07) {
    case 1:
        if (data < 7) {
            RelativeValidityToDuration(p[data], st);
        }
        break;
    case 2:
        if (data < 7) {
            st.wSecond = p[data];
        }
        break;
    case 3:
        if (data + 3 <= 7) {
            st.wHour = static_cast<uint16_t>(FromSwappedBcd(p[data]));
            st.wMinute = static_cast<uint16_t>(FromSwappedBcd(p[data + 1]));
            st.wSecond = static_cast<uint16_t>(FromSwappedBcd(p[data + 2]));
        }
        break;
    default:
        break;
    }
    return true;
}

bool DecodeDeliveryStatus(uint8_t st, DWORD& index)
{
    // Starts at 1 because entry 0 is the placeholder 0xFF, which must not be reported as a known
    // status.
    for (DWORD i = 1; i < kSmsDeliveryStatusCount; ++i) {
        if (kDeliveryStatus[i] == st) {
            index = i;
            return true;
        }
    }
    struct Range {
        uint8_t lo, hi;
        DWORD index;
    };
    static constexpr Range kRanges[] = {
        {0x03, 0x0F, 26}, {0x26, 0x2F, 27}, {0x4A, 0x4F, 28}, {0x66, 0x6F, 29},
        {0x10, 0x1F, 30}, {0x30, 0x3F, 31}, {0x50, 0x5F, 32}, {0x70, 0x7F, 33},
    };
    // Statuses without an entry of their own are grouped by range. The table lists indexes 0 to
    // 25, so the groups take 26 to 33; 0x4B, for example, gives 28. Values that fit no group fail
    // the report.
    for (const Range& rg : kRanges) {
        if (st >= rg.lo && st <= rg.hi) {
            index = rg.index;
            return true;
        }
    }
    return false;
}

struct UserDataOut {
    // References into the message being decoded, so that one routine can fill the deliver, status
    // and submit layouts, which hold the same fields at different places.
    DWORD& params;
    DWORD& cbHdrLength;
    BYTE* hdr;
    DWORD& cchMsgLength;
    BYTE* msg;
};

// TP-UDL and TP-UD into the record's header and content fields.
bool DecodeUserData(Reader& r, DWORD flags, const DataCodingRecord* dcs, UserDataOut out, DecodeContext& ctx)
{
    const DWORD alphabet = dcs != nullptr ? UserDataAlphabet(*dcs) : RIL_DCSALPHABET_8BIT;
    const bool converted = dcs != nullptr && ctx.converted8Bit;
    uint8_t udl = 0;
    if (!r.Byte(udl)) {
        return false;
    }
    // The length counts septets for the default alphabet and octets otherwise. 160 septets give
    // 161 * 7 / 8 = 140 octets, and 1 septet still needs 1.
    const size_t udOctets = alphabet == RIL_DCSALPHABET_DEFAULT ? (udl + 1u) * 7 / 8 : udl;
    if (udOctets > r.Left()) {
        return false;
    }
    // Returns without setting the header or content bits, so readers must test those bits before
    // they use the fields.
    if (udl == 0) {
        return true;
    }
    const uint8_t* ud = r.p + r.pos;
    const size_t left = r.Left();
    size_t hdrOctets = 0;
    if ((flags & RIL_MSGFLAG_HEADER) != 0) {
        const uint8_t l = ud[0];
        if (l + 1u > left) {
            ctx.Log("ParseMsgHeaderAndBody: Msg header length is greater than the length of remaining data.");
            // Treats everything left as header. The character count below then comes out at 0 or
            // less, and the message is delivered without header and text instead of being refused.
            hdrOctets = left;
        } else {
            // Voice mail waiting: special SMS message indication first, type bits 1-0 = 0, count in octet 3.
            uint64_t vmi = 0;
            if (l >= 4 && ud[1] == 0x01 && ud[2] >= 2 && (ud[3] & 0x03) == 0) {
                // Bit 32 keeps an indication with count 0 apart from no indication at all.
                vmi = (uint64_t{1} << 32) | ud[4];
            }
            // Stored for each well-formed header, so a header without the indication clears an
            // earlier one. A message without a header leaves the last value in place.
            g_udhVoiceMail.store(vmi);
            out.cbHdrLength = l;
            std::memcpy(out.hdr, ud + 1, std::min<size_t>(l, RIL_MSG_HDR_MAX));
            out.params |= RIL_PARAM_M_HDRLENGTH | RIL_PARAM_M_HDR;
            hdrOctets = l + 1u;
        }
    }

    long count = 0;
    size_t fill = 0;
    switch (alphabet) {
    case RIL_DCSALPHABET_DEFAULT:
        // With a 5-octet header hdrOctets is 6: 48 bits, fill 1, and 160 - 49 / 7 = 153
        // characters. Without a header both terms are 0.
        fill = (7 - (8 * hdrOctets) % 7) % 7;
        count = static_cast<long>(udl) - static_cast<long>((8 * hdrOctets + fill) / 7);
        break;
    case RIL_DCSALPHABET_UCS2:
        count = converted ? static_cast<long>(udl) - static_cast<long>(hdrOctets)
                          : (static_cast<long>(udl) - static_cast<long>(hdrOctets)) / 2;
        break;
    default:
        count = static_cast<long>(udl) - static_cast<long>(hdrOctets);
        break;
    }
    if (count < 0) {
        ctx.Log("ParseMsgHeaderAndBody: Msg data length is less than 0.");
        count = 0;
    }
    if (count == 0) {
        // The step uses the announced size, not what was copied, and was checked against Left()
        // above.
        r.pos += udOctets;
        return true;
    }
    const uint8_t* body = ud + hdrOctets;
    const size_t avail = left - hdrOctets;
    size_t octets;
    if (alphabet == RIL_DCSALPHABET_DEFAULT) {
        // The fill bits lie in front of the first character and have to be read along with the
        // text: (153 * 7 + 1 + 7) / 8 = 134 octets.
        octets = (static_cast<size_t>(count) * 7 + fill + 7) / 8;
    } else if (alphabet == RIL_DCSALPHABET_UCS2 && !converted) {
        octets = 2 * static_cast<size_t>(count);
    } else {
        octets = static_cast<size_t>(count);
    }
    // The smallest of need, octets present and room in the record bounds both the reads from the
    // PDU and the writes below.
    octets = std::min({octets, avail, size_t{RIL_MSG_CONTENT_MAX}});

    if (converted) {
        // 8-bit content shown as UCS2: each octet is a character of the single-byte code page (Latin-1).
        const size_t chars = std::min(octets, kConvertedMaxChars);
        for (size_t i = 0; i < chars; ++i) {
            // The high octet goes first, the order in which UCS2 content stands in a PDU, so
            // readers can treat converted and genuine UCS2 text alike.
            out.msg[2 * i] = 0x00;
            out.msg[2 * i + 1] = body[i];
        }
        out.cchMsgLength = static_cast<DWORD>(chars);
    } else if (fill != 0) {
        for (size_t i = 0; i < octets; ++i) {
            const unsigned next = i + 1 < octets ? body[i + 1] : 0;
            // Moves the text down so that its first character starts at bit 0, the form
            // EncodeUserData expects. The last octet has no successor and is completed with zero
            // bits.
            out.msg[i] = static_cast<uint8_t>((body[i] >> fill) | (next << (8 - fill)));
        }
        out.cchMsgLength = static_cast<DWORD>(count);
    } else {
        std::memcpy(out.msg, body, octets);
        out.cchMsgLength = static_cast<DWORD>(count);
    }
    out.params |= RIL_PARAM_M_MSGLENGTH | RIL_PARAM_M_MSG;
    r.pos += udOctets;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// TPDU decoders
// ---------------------------------------------------------------------------------------------------------------

bool ParseDeliverMsg(Reader& r, MessageRecord& m, DecodeContext& ctx)
{
    uint8_t first = 0;
    if (!r.Byte(first)) {
        return false;
    }
    MsgInDeliver& d = m.msgInDeliver;
    m.dwType = RIL_MSGTYPE_IN_DELIVER;
    m.dwFlags = 0;
    // The bit is set when nothing more is waiting, so the flag comes from its absence.
    if ((first & 0x04) == 0) {
        m.dwFlags |= RIL_MSGFLAG_MORETOSEND;
    }
    if ((first & 0x20) != 0) {
        m.dwFlags |= RIL_MSGFLAG_STATUSREPORTRETURNED;
    }
    if ((first & 0x40) != 0) {
        m.dwFlags |= RIL_MSGFLAG_HEADER;
    }
    if ((first & 0x80) != 0) {
        m.dwFlags |= RIL_MSGFLAG_REPLYPATH;
    }
    m.dwParams |= RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS;

    RawAddress raw;
    if (!DecodeAddress(r, false, d.raOrigAddress, raw)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_ORIGADDRESS;
    // Line voice-mail indication sent as an alphanumeric originator of two octets.
    bool lineVmi = false;
    // Length 4 means four semi-octets, hence two octets of value. The lowest bit of the first
    // octet is masked out of the comparison, and the second may be only 0 or 1.
    if (raw.length == 4 && raw.toa == 0xD0 && raw.valueLen >= 2 &&
        ((raw.value[0] & 0xFE) == 0x10 || (raw.value[0] & 0xFE) == 0x90) && raw.value[1] <= 1) {
        lineVmi = true;
        ctx.Log((raw.value[0] & 0xFE) == 0x10 ? "[RIL]Line1 VMI\r\n" : "[RIL]Line2 VMI\r\n");
    }

    uint8_t pid = 0;
    if (!r.Byte(pid)) {
        return false;
    }
    d.dwProtocolID = DecodeProtocolId(pid);
    // Done right after the identifier is decoded, so the record and the class check further down
    // see the plain index and not the original one.
    if (ctx.options.convertVmiMessage && d.dwProtocolID == kPidIndexVmiBrightStar) {
        d.dwProtocolID = kPidIndexPlain;
        ctx.Log("@Convert VMI SMS for BrightStar: Convert PID 5F to 00\r\n");
    }
    m.dwParams |= RIL_PARAM_M_PROTOCOLID;

    uint8_t dcs = 0;
    if (!r.Byte(dcs) || !DecodeDataCoding(dcs, d.rmdDataCoding, ctx)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_DATACODING;
    // All conditions must hold together: the special originator, the return-call identifier and
    // class 2 from the class group. A class given through the general coding group is not changed.
    if (lineVmi && d.dwProtocolID == kPidIndexReturnCallMessage && d.rmdDataCoding.dwType == RIL_DCSTYPE_MSGCLASS &&
        d.rmdDataCoding.dwMsgClass == RIL_DCSMSGCLASS_2) {
        d.rmdDataCoding.dwMsgClass = RIL_DCSMSGCLASS_1;
        char line[48];
        std::snprintf(line, sizeof(line), "ParseDeliverMsg: dwMsgClass=0x%x.\r\n",
                      static_cast<unsigned>(d.rmdDataCoding.dwMsgClass));
        ctx.Log(line);
    }

    if (!DecodeTimeStamp(r, ctx, d.stSCReceiveTime)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_SCRECEIVETIME;
    // The flags passed on carry the header bit of the first octet; without it the header would be
    // shown as text.
    return DecodeUserData(r, m.dwFlags, &d.rmdDataCoding,
                          UserDataOut{m.dwParams, d.cbHdrLength, d.rgbHdr, d.cchMsgLength, d.rgbMsg}, ctx);
}

bool ParseStatusMsg(Reader& r, MessageRecord& m, DecodeContext& ctx)
{
    uint8_t first = 0;
    if (!r.Byte(first)) {
        return false;
    }
    MsgInStatus& s = m.msgInStatus;
    m.dwType = RIL_MSGTYPE_IN_STATUS;
    m.dwFlags = 0;
    if ((first & 0x04) == 0) {
        m.dwFlags |= RIL_MSGFLAG_MORETOSEND;
    }
    if ((first & 0x20) != 0) {
        m.dwFlags |= RIL_MSGFLAG_CAUSEDBYCOMMAND;
    }
    if ((first & 0x40) != 0) {
        m.dwFlags |= RIL_MSGFLAG_HEADER;
    }
    m.dwParams |= RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS;

    uint8_t mr = 0;
    if (!r.Byte(mr)) {
        return false;
    }
    s.dwTgtMsgReference = mr;
    m.dwParams |= RIL_PARAM_M_TGTMSGREFERENCE;
    RawAddress raw;
    if (!DecodeAddress(r, false, s.raTgtRecipAddress, raw)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_TGTRECIPADDRESS;
    if (!DecodeTimeStamp(r, ctx, s.stTgtSCReceiveTime)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_TGTSCRECEIVETIME;
    if (!DecodeTimeStamp(r, ctx, s.stTgtDischargeTime)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_TGTDISCHARGETIME;
    uint8_t st = 0;
    if (!r.Byte(st) || !DecodeDeliveryStatus(st, s.dwTgtDlvStatus)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_TGTDLVSTATUS;

    uint8_t pi = 0;
    if (!r.Byte(pi)) {
        return true;  // the report may end after the status
    }
    // The optional fields follow in the order of their bits. Each must be present once its bit is
    // set, or the report fails.
    if ((pi & 0x01) != 0) {
        uint8_t pid = 0;
        if (!r.Byte(pid)) {
            return false;
        }
        s.dwProtocolID = DecodeProtocolId(pid);
        m.dwParams |= RIL_PARAM_M_PROTOCOLID;
    }
    // Stays null when the report has no data coding; DecodeUserData then treats the content as
    // 8-bit and ignores the conversion mark.
    const DataCodingRecord* dcsRecord = nullptr;
    if ((pi & 0x02) != 0) {
        uint8_t dcs = 0;
        if (!r.Byte(dcs) || !DecodeDataCoding(dcs, s.rmdDataCoding, ctx)) {
            return false;
        }
        m.dwParams |= RIL_PARAM_M_DATACODING;
        dcsRecord = &s.rmdDataCoding;
    }
    if ((pi & 0x04) != 0) {
        return DecodeUserData(r, m.dwFlags, dcsRecord,
                              UserDataOut{m.dwParams, s.cbHdrLength, s.rgbHdr, s.cchMsgLength, s.rgbMsg}, ctx);
    }
    return true;
}

bool ParseSubmitMsg(Reader& r, MessageRecord& m, DecodeContext& ctx)
{
    uint8_t first = 0;
    if (!r.Byte(first)) {
        return false;
    }
    MsgOutSubmit& s = m.msgOutSubmit;
    m.dwType = RIL_MSGTYPE_OUT_SUBMIT;
    m.dwFlags = 0;
    if ((first & 0x04) != 0) {
        m.dwFlags |= RIL_MSGFLAG_REJECTDUPS;
    }
    if ((first & 0x20) != 0) {
        m.dwFlags |= RIL_MSGFLAG_STATUSREPORTREQUESTED;
    }
    if ((first & 0x40) != 0) {
        m.dwFlags |= RIL_MSGFLAG_HEADER;
    }
    if ((first & 0x80) != 0) {
        m.dwFlags |= RIL_MSGFLAG_REPLYPATH;
    }
    static constexpr DWORD kVpFormat[4] = {RIL_MSGVP_NONE, RIL_MSGVP_ENHANCED, RIL_MSGVP_RELATIVE,
                                           RIL_MSGVP_ABSOLUTE};
    // Bits 4-3 select the format, in an order unlike that of the constants: 0x10 gives index 2,
    // relative, and 0x18 gives index 3, absolute, matching EncodeSubmitMsg.
    s.dwVPFormat = kVpFormat[(first >> 3) & 0x03];
    m.dwParams |= RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_VPFORMAT;

    uint8_t mr = 0;
    // Read only to step over it; the message reference of a submit is not kept in the record.
    if (!r.Byte(mr)) {
        return false;
    }
    RawAddress raw;
    if (!DecodeAddress(r, false, s.raDestAddress, raw)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_DESTADDRESS;
    uint8_t pid = 0;
    if (!r.Byte(pid)) {
        return false;
    }
    s.dwProtocolID = DecodeProtocolId(pid);
    m.dwParams |= RIL_PARAM_M_PROTOCOLID;
    uint8_t dcs = 0;
    if (!r.Byte(dcs) || !DecodeDataCoding(dcs, s.rmdDataCoding, ctx)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_DATACODING;
    switch (s.dwVPFormat) {
    case RIL_MSGVP_RELATIVE: {
        uint8_t v = 0;
        if (!r.Byte(v)) {
            return false;
        }
        RelativeValidityToDuration(v, s.stVP);
        break;
    }
    case RIL_MSGVP_ENHANCED:
        if (!DecodeEnhancedValidity(r, s.stVP)) {
            return false;
        }
        break;
    case RIL_MSGVP_ABSOLUTE:
        // The absolute form is a full time stamp, so it is moved to UTC like a received one,
        // whereas the other two forms fill the structure with a duration.
        if (!DecodeTimeStamp(r, ctx, s.stVP)) {
            return false;
        }
        break;
    default:
        break;
    }
    m.dwParams |= RIL_PARAM_M_VP;
    return DecodeUserData(r, m.dwFlags, &s.rmdDataCoding,
                          UserDataOut{m.dwParams, s.cbHdrLength, s.rgbHdr, s.cchMsgLength, s.rgbMsg}, ctx);
}

bool ParseCommandMsg(Reader& r, MessageRecord& m)
{
    uint8_t first = 0;
    if (!r.Byte(first)) {
        return false;
    }
    MsgOutCommand& c = m.msgOutCommand;
    m.dwType = RIL_MSGTYPE_OUT_COMMAND;
    m.dwFlags = 0;
    if ((first & 0x20) != 0) {
        m.dwFlags |= RIL_MSGFLAG_STATUSREPORTREQUESTED;
    }
    if ((first & 0x40) != 0) {
        m.dwFlags |= RIL_MSGFLAG_HEADER;
    }
    m.dwParams |= RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS;

    uint8_t mr = 0;
    uint8_t pid = 0;
    // The message reference is skipped; the reference that matters is the target one, read after
    // the command type.
    if (!r.Byte(mr) || !r.Byte(pid)) {
        return false;
    }
    c.dwProtocolID = DecodeProtocolId(pid);
    m.dwParams |= RIL_PARAM_M_PROTOCOLID;
    uint8_t ct = 0;
    if (!r.Byte(ct) || ct > 3) {
        return false;
    }
    c.dwCommandType = ct + 1u;
    m.dwParams |= RIL_PARAM_M_COMMANDTYPE;
    uint8_t mn = 0;
    if (!r.Byte(mn)) {
        return false;
    }
    c.dwTgtMsgReference = mn;
    m.dwParams |= RIL_PARAM_M_TGTMSGREFERENCE;
    RawAddress raw;
    if (!DecodeAddress(r, false, c.raDestAddress, raw)) {
        return false;
    }
    m.dwParams |= RIL_PARAM_M_DESTADDRESS;
    uint8_t cdl = 0;
    if (!r.Byte(cdl)) {
        return false;
    }
    c.cbCmdLength = cdl;
    m.dwParams |= RIL_PARAM_M_CMDLENGTH;
    // Take fails when the announced data runs past the PDU, so the copy below reads only octets
    // that were received. A length of 0 is valid and leaves the data bit unset.
    const uint8_t* cd = r.Take(cdl);
    if (cd == nullptr) {
        return false;
    }
    if (cdl > 0) {
        std::memcpy(c.rgbCmd, cd, cdl);
        m.dwParams |= RIL_PARAM_M_CMD;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Broadcast pages
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD kBroadcastLanguage[16] = {
    RIL_DCSLANG_GERMAN,  RIL_DCSLANG_ENGLISH,   RIL_DCSLANG_ITALIAN, RIL_DCSLANG_FRENCH,
    RIL_DCSLANG_SPANISH, RIL_DCSLANG_DUTCH,     RIL_DCSLANG_SWEDISH, RIL_DCSLANG_DANISH,
    RIL_DCSLANG_PORTUGUESE, RIL_DCSLANG_FINNISH, RIL_DCSLANG_NORWEGIAN, RIL_DCSLANG_GREEK,
    RIL_DCSLANG_TURKISH, RIL_DCSLANG_HUNGARIAN, RIL_DCSLANG_POLISH,  RIL_DCSLANG_UNKNOWN,
};

// Broadcast data coding; returns the octets of language prefix ahead of the page text.
size_t DecodeBroadcastDataCoding(uint8_t o, DataCodingRecord& d)
{
    std::memset(&d, 0, sizeof(d));
    d.cbSize = sizeof(DataCodingRecord);
    // Shared by the cases that report a language, so type, alphabet, language and their presence
    // bits are set together.
    auto language = [&d](DWORD alphabet, DWORD lang) {
        d.dwType = RIL_DCSTYPE_LANGUAGE;
        d.dwAlphabet = alphabet;
        d.dwLanguage = lang;
        d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET | RIL_PARAM_MDC_LANGUAGE;
    };
    if (o <= 0x0F) {
        language(RIL_DCSALPHABET_DEFAULT, kBroadcastLanguage[o]);
        return 0;
    }
    if (o == 0x10) {
        language(RIL_DCSALPHABET_DEFAULT, RIL_DCSLANG_UNKNOWN);
        // The page text begins with a language prefix of this many octets, which
        // ParseBroadcastPage skips. UCS2 pages have a prefix of 2.
        return 3;
    }
    if (o == 0x11) {
        language(RIL_DCSALPHABET_UCS2, RIL_DCSLANG_UNKNOWN);
        return 2;
    }
    if (o == 0x20) {
        language(RIL_DCSALPHABET_DEFAULT, RIL_DCSLANG_CZECH);
        return 0;
    }
    // Must come before the test of bit 0x40, since these octets have that bit too and would be
    // read with the wrong layout.
    if (o >= 0xF0) {
        d.dwType = RIL_DCSTYPE_GENERAL;
        d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
        d.dwAlphabet = (o & 0x04) != 0 ? RIL_DCSALPHABET_8BIT : RIL_DCSALPHABET_DEFAULT;
        if ((o & 0x03) != 0) {
            d.dwMsgClass = (o & 0x03) + 1u;
            d.dwParams |= RIL_PARAM_MDC_MSGCLASS;
        }
        return 0;
    }
    if ((o & 0x40) != 0) {
        d.dwType = RIL_DCSTYPE_GENERAL;
        d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
        if ((o & 0x20) != 0) {
            d.dwFlags |= RIL_DCSFLAG_COMPRESSED;
            d.dwParams |= RIL_PARAM_MDC_FLAGS;
        }
        if ((o & 0x10) != 0) {
            d.dwMsgClass = (o & 0x03) + 1u;
            d.dwParams |= RIL_PARAM_MDC_MSGCLASS;
        }
        static constexpr DWORD kAlphabet[4] = {RIL_DCSALPHABET_DEFAULT, RIL_DCSALPHABET_8BIT, RIL_DCSALPHABET_UCS2,
                                               RIL_DCSALPHABET_DEFAULT};
        // The fourth combination has no alphabet of its own and is read as the default one, where
        // DecodeDataCoding would refuse the message. 0x48 selects index 2, UCS2.
        d.dwAlphabet = kAlphabet[(o >> 2) & 0x03];
        return 0;
    }
    // Codes that no test above took, such as 0x30 or 0x80, still give a readable page: default
    // alphabet, language unknown.
    language(RIL_DCSALPHABET_DEFAULT, RIL_DCSLANG_UNKNOWN);
    return 0;
}

// Home-screen text shows only plain letters, digits and a few punctuation marks; everything else is a space.
char16_t HomeScreenChar(uint8_t s)
{
    // The argument is a septet, not a character code. The codes let through stand for the same
    // character in the default alphabet and in ASCII, so a plain cast is enough.
    if (s == 0x21 || s == 0x23 || s == 0x25 || s == 0x26 || (s >= 0x28 && s <= 0x3F) || (s >= 0x41 && s <= 0x5A) ||
        (s >= 0x61 && s <= 0x7A)) {
        return static_cast<char16_t>(s);
    }
    return u' ';
}

}  // namespace

// -------------------------------------------------------------------------------------------------------------------
// Public interface
// -------------------------------------------------------------------------------------------------------------------

uint8_t SmsProtocolIdOctet(DWORD index)
{
    return index < kSmsProtocolIdCount ? kProtocolId[index] : 0;
}

uint8_t SmsDeliveryStatusOctet(DWORD index)
{
    // An index past the table gives 0xFF, the same answer as index 0. The grouped statuses of
    // DecodeDeliveryStatus have no single octet and end up here.
    return index < kSmsDeliveryStatusCount ? kDeliveryStatus[index] : 0xFF;
}

HRESULT EncodeMsgPdu(const MessageRecord& msg, char* out, size_t cap, size_t& hexLen, size_t& tpduLen)
{
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    uint8_t work[kWorkOctets];
    Writer w{work, sizeof(work)};
    if (Has(msg.dwParams, RIL_PARAM_M_SVCCTRADDRESS)) {
        const HRESULT hr = EncodeAddress(msg.raSvcCtrAddress, true, w);
        if (hr != S_OK) {
            return hr;
        }
    } else {
        // A zero length octet still has to be there, because the service-centre field can't be
        // left out of the PDU.
        w.Put(0x00);  // the modem's stored service centre is used
    }
    if (w.pos >= sizeof(work)) {
        return kSmsAbort;
    }
    // Marks where the TPDU begins, so its length can be given without the service centre.
    const size_t scLen = w.pos;
    if (!Has(msg.dwParams, RIL_PARAM_M_TYPE)) {
        return E_INVALIDARG;
    }
    PendingReport pending;
    HRESULT hr;
    switch (msg.dwType) {
    case RIL_MSGTYPE_IN_DELIVER:
        hr = EncodeDeliverMsg(msg, w);
        break;
    case RIL_MSGTYPE_IN_STATUS:
        hr = EncodeStatusMsg(msg, w);
        break;
    case RIL_MSGTYPE_OUT_SUBMIT:
        hr = EncodeSubmitMsg(msg, w, pending);
        break;
    case RIL_MSGTYPE_OUT_COMMAND:
        hr = EncodeCommandMsg(msg, w);
        break;
    case RIL_MSGTYPE_OUT_RAW:
        hr = EncodeRawMsg(msg, w);
        break;
    default:
        hr = E_FAIL;
        break;
    }
    if (hr != S_OK) {
        return hr;
    }
    // Each octet needs two characters and the terminator one more: 20 octets need a cap of 41.
    // Testing cap for 0 first keeps cap - 1 from wrapping.
    if (w.overflow || cap == 0 || w.pos > (cap - 1) / 2) {
        return E_FAIL;
    }
    hexLen = BytesToHex(work, w.pos, out, cap);
    out[hexLen] = '\0';
    tpduLen = w.pos - scLen;
    // Done last, so that a message that could not be encoded leaves no entry waiting for a report.
    if (pending.add) {
        AppendConcatReport(pending);
    }
    return S_OK;
}

HRESULT ParseMsgPdu(const char* hex, size_t len, bool incoming, bool hasServiceCentre, MessageRecord& msg,
                    const SmsCodecOptions& options)
{
    // Clears the whole record first: the field decoders only add presence bits and leave absent
    // fields alone. After a failure the record may still hold the fields decoded up to that point.
    std::memset(&msg, 0, sizeof(msg));
    msg.cbSize = sizeof(MessageRecord);
    if (hex == nullptr) {
        return E_FAIL;
    }
    DecodeContext ctx{options};

    if (len > 0 && hex[0] == '+') {
        // Service centre given as text: "+" and 11 characters, then the hexadecimal TPDU.
        constexpr size_t kScTextEnd = 12;
        if (len < kScTextEnd) {
            return E_FAIL;
        }
        size_t n = kScTextEnd - 1;
        // Steps back over trailing characters that are not digits, so a number shorter than 11
        // digits loses its padding. The plus sign itself is not copied; the international type
        // stands for it.
        while (n > 0 && (hex[n] < '0' || hex[n] > '9')) {
            --n;
        }
        AddressRecord& sc = msg.raSvcCtrAddress;
        sc.cbSize = sizeof(AddressRecord);
        for (size_t i = 1; i <= n; ++i) {
            sc.wszAddress[i - 1] = static_cast<unsigned char>(hex[i]);
        }
        sc.dwType = RIL_ADDRTYPE_INTERNATIONAL;
        sc.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
        sc.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
        msg.dwParams |= RIL_PARAM_M_SVCCTRADDRESS;
        hex += kScTextEnd;
        len -= kScTextEnd;
        // The centre has just been taken from the text, so the hexadecimal part starts directly
        // with the TPDU.
        hasServiceCentre = false;
    }
    // HexBody trims len first, so the size test sees only real digits. The limit matches the work
    // buffer below.
    if (!HexBody(hex, len) || len / 2 > kMaxPduOctets) {
        return E_FAIL;
    }
    uint8_t work[kMaxPduOctets];
    const size_t octets = HexToBytes(hex, len, work, sizeof(work));
    Reader r{work, octets};
    if (hasServiceCentre) {
        RawAddress raw;
        if (!DecodeAddress(r, true, msg.raSvcCtrAddress, raw)) {
            return E_FAIL;
        }
        msg.dwParams |= RIL_PARAM_M_SVCCTRADDRESS;
    }
    // An octet must remain before the switch peeks at it without advancing the reader.
    if (r.Left() == 0) {
        return E_FAIL;
    }
    bool ok = false;
    // The two low bits name the message type, but their meaning depends on the direction: 2 is a
    // status report coming in and a command going out. A type that doesn't fit the direction fails
    // without being parsed.
    switch (r.p[r.pos] & 0x03) {
    case 0:
        ok = incoming && ParseDeliverMsg(r, msg, ctx);
        break;
    case 1:
        ok = !incoming && ParseSubmitMsg(r, msg, ctx);
        break;
    case 2:
        ok = incoming ? ParseStatusMsg(r, msg, ctx) : ParseCommandMsg(r, msg);
        break;
    default:
        break;
    }
    return ok ? S_OK : E_FAIL;
}

HRESULT ParseBroadcastPage(const char* hex, size_t len, MessageRecord& msg, const SmsCodecOptions& options)
{
    std::memset(&msg, 0, sizeof(msg));
    msg.cbSize = sizeof(MessageRecord);
    if (hex == nullptr || !HexBody(hex, len)) {
        return E_FAIL;
    }
    const size_t pageLen = len / 2;
    // Six octets are the fixed header, so each header octet read below has been received. A page
    // with no text behind them is accepted.
    if (pageLen <= 5) {
        return E_FAIL;
    }
    // Only the header, the longest language prefix and 512 octets of text are ever used.
    uint8_t page[kBroadcastHeaderOctets + kBroadcastMaxLangPrefix + RIL_MSG_CONTENT_MAX];
    const size_t have = HexToBytes(hex, len, page, sizeof(page));

    MsgBcGeneral& b = msg.msgBcGeneral;
    static constexpr DWORD kScope[4] = {RIL_GEOSCOPE_CELL_IMMEDIATE, RIL_GEOSCOPE_PLMN, RIL_GEOSCOPE_LOCATIONAREA,
                                        RIL_GEOSCOPE_CELL};
    b.dwGeoScope = kScope[page[0] >> 6];
    // The code has 10 bits spread over two octets, and the mask removes the scope bits. Octets
    // 0x41 0x23 give code 0x10 | 0x2 = 0x12 and update number 3.
    b.dwMsgCode = ((DWORD{page[0]} << 4) & 0x3FF) | (page[1] >> 4);
    b.dwUpdateNumber = page[1] & 0x0F;
    b.dwID = DWORD{page[2]} * 256 + page[3];
    const size_t prefix = DecodeBroadcastDataCoding(page[4], b.rmdDataCoding);
    b.dwTotalPages = page[5] & 0x0F;
    b.dwPageNumber = page[5] >> 4;
    // Page numbering with a 0 in either half is meaningless, so the page counts as the only one: 1
    // of 1. 0x12 would be page 1 of 2.
    if (b.dwTotalPages == 0 || page[5] < 0x10) {
        b.dwTotalPages = 1;
        b.dwPageNumber = 1;
    }

    const size_t start = kBroadcastHeaderOctets + prefix;
    // A page may end inside its language prefix, in which case there is no text; the comparison
    // keeps the subtraction from wrapping.
    const size_t content = have > start ? std::min<size_t>(have - start, RIL_MSG_CONTENT_MAX) : 0;
    std::memcpy(b.rgbMsg, page + start, content);
    switch (b.rmdDataCoding.dwAlphabet) {
    case RIL_DCSALPHABET_UCS2:
        b.cchMsgLength = static_cast<DWORD>(content / 2);
        break;
    case RIL_DCSALPHABET_8BIT:
        b.cchMsgLength = static_cast<DWORD>(content);
        break;
    default:
        // Whole septets in the copied octets, padding included: 82 octets give 93 characters.
        b.cchMsgLength = static_cast<DWORD>(content * 8 / 7);
        break;
    }
    msg.dwType = RIL_MSGTYPE_BC_GENERAL;
    msg.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_DATACODING | RIL_PARAM_M_GEOSCOPE | RIL_PARAM_M_MSGCODE |
                   RIL_PARAM_M_UPDATENUMBER | RIL_PARAM_M_ID | RIL_PARAM_M_TOTALPAGES | RIL_PARAM_M_PAGENUMBER |
                   RIL_PARAM_M_MSGLENGTH | RIL_PARAM_M_MSG;

    if (options.showCbmToHomeScreen) {
        char16_t* text = options.homeScreenText != nullptr ? options.homeScreenText : g_homeScreenCbText;
        // The full length is cleared, so a buffer supplied in the options must have room for
        // kHomeScreenCbTextLen characters, however short the page is.
        std::memset(text, 0, kHomeScreenCbTextLen * sizeof(char16_t));
        // Cut to 82 octets so that the unpacked text fits the septet array; the record itself
        // keeps the longer content.
        const size_t octets = std::min(content, kHomeScreenOctets);
        uint8_t septets[kHomeScreenSeptets];
        const size_t n = UnpackSeptets(page + start, octets, septets, kHomeScreenSeptets);
        for (size_t i = 0; i < n; ++i) {
            text[i] = HomeScreenChar(septets[i]);
        }
        text[n] = 0;
    }
    return S_OK;
}

char16_t* HomeScreenCbText()
{
    return g_homeScreenCbText;
}

UdhVoiceMailIndication PeekUdhVoiceMailIndication()
{
    // Flag and count share one atomic word, so a single load gives a matching pair even if another
    // message is being decoded. The indication stays in place for later readers.
    const uint64_t v = g_udhVoiceMail.load();
    return {(v >> 32) != 0, static_cast<uint32_t>(v)};
}

UdhVoiceMailIndication TakeUdhVoiceMailIndication()
{
    // Reads and clears in one step, so of several callers only one receives a given indication.
    const uint64_t v = g_udhVoiceMail.exchange(0);
    return {(v >> 32) != 0, static_cast<uint32_t>(v)};
}

void ClearUdhVoiceMailIndication()
{
    g_udhVoiceMail.store(0);
}

bool ConcatReportTake(const char16_t* recipient, uint8_t& partCount)
{
    if (recipient == nullptr) {
        return false;
    }
    ConcatList& list = Concat();
    std::lock_guard<std::mutex> guard(list.lock);
    for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
        // The stored number has lost its prefix, so it is looked for anywhere in the recipient:
        // "641600986" is found in "31641600986". The first match is the oldest one.
        if (WideContains(recipient, it->text)) {
            partCount = it->parts;
            // Each entry answers one report. The count is copied before the erase, which destroys
            // the entry, and partCount is left unchanged when nothing matches.
            list.entries.erase(it);
            return true;
        }
    }
    return false;
}

size_t ConcatReportCount()
{
    ConcatList& list = Concat();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.entries.size();
}

void ConcatReportClear()
{
    ConcatList& list = Concat();
    std::lock_guard<std::mutex> guard(list.lock);
    list.entries.clear();
}
