// The C test and host API on top of the platform layer.
#include "ril/ceplat_test.h"

#include "platform/plat_internal.h"

#include <cstring>

using namespace plat;
using namespace plat::detail;

namespace {

// "HKLM\Software\Microsoft\RIL" -> root + path.
bool SplitKey(const char* key, RegRoot* root, std::u16string* path) {
    // A null key is refused before the std::string is built, because constructing one from a null
    // pointer is undefined.
    if (!key) return false;
    std::string k(key);
    // Without a backslash find gives npos and substr(0, npos) takes the whole text, so a bare
    // "HKLM" is accepted with an empty path.
    size_t slash = k.find('\\');
    std::string head = LowerAscii(k.substr(0, slash));
    // The head was lowered above, so "HKLM" and "hklm" match alike. An unknown root returns false
    // with both outputs unwritten.
    if (head == "hklm" || head == "hkey_local_machine")
        *root = RegRoot::LocalMachine;
    else if (head == "hkcu" || head == "hkey_current_user")
        *root = RegRoot::CurrentUser;
    else
        return false;
    *path = slash == std::string::npos ? std::u16string() : FromUtf8(k.substr(slash + 1));
    return true;
}

// A null value name and an empty one address the same value.
std::u16string Name(const char* name) { return name ? FromUtf8(name) : std::u16string(); }

}  // namespace

extern "C" {

int CePlat_RegSetDword(const char* key, const char* name, uint32_t value) {
    RegRoot root;
    std::u16string path;
    if (!SplitKey(key, &root, &path)) return 0;
    uint8_t b[4];
    // The bytes go in host order, and CePlat_RegGetDword copies them back the same way.
    std::memcpy(b, &value, 4);
    return RegSetExternal(root, path, Name(name), kRegDword, b, 4) ? 1 : 0;
}

int CePlat_RegGetDword(const char* key, const char* name, uint32_t* value) {
    RegRoot root;
    std::u16string path;
    std::vector<uint8_t> d;
    // The null type argument means that a value of any type is accepted as long as it holds
    // exactly 4 bytes. On failure *value stays as it was.
    if (!value || !SplitKey(key, &root, &path) || !RegReadExternal(root, path, Name(name), nullptr, &d) ||
        d.size() != 4)
        return 0;
    std::memcpy(value, d.data(), 4);
    return 1;
}

int CePlat_RegSetString(const char* key, const char* name, const char* utf8) {
    RegRoot root;
    std::u16string path;
    if (!utf8 || !SplitKey(key, &root, &path)) return 0;
    std::u16string w = FromUtf8(utf8);
    std::vector<uint8_t> b;
    // Strings are stored as UTF-16, low byte first, with a two-byte terminator counted in the
    // size: "A" becomes 41 00 00 00, 4 bytes.
    for (char16_t c : w) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return RegSetExternal(root, path, Name(name), kRegSz, b.data(), static_cast<DWORD>(b.size())) ? 1 : 0;
}

int CePlat_RegGetString(const char* key, const char* name, char* utf8, size_t size) {
    RegRoot root;
    std::u16string path;
    DWORD type = 0;
    std::vector<uint8_t> d;
    // Emptied first, so each later failure still leaves the caller a terminated string.
    if (utf8 && size) utf8[0] = '\0';
    if (!utf8 || size == 0 || !SplitKey(key, &root, &path) || !RegReadExternal(root, path, Name(name), &type, &d) ||
        (type != kRegSz && type != kRegExpandSz))
        return 0;
    std::u16string w;
    // The k + 1 test skips an odd last byte, and data stored without a terminator simply ends at
    // its size.
    for (size_t k = 0; k + 1 < d.size(); k += 2) {
        char16_t c = static_cast<char16_t>(d[k] | (d[k + 1] << 8));
        if (c == 0) break;
        w.push_back(c);
    }
    std::string s = ToUtf8(w);
    // The size must cover the terminator: "abc" needs 4. A smaller buffer gets an empty string and
    // a 0 result, not a cut one.
    if (s.size() + 1 > size) return 0;
    std::memcpy(utf8, s.c_str(), s.size() + 1);
    return 1;
}

int CePlat_RegSetBinary(const char* key, const char* name, const void* data, size_t size) {
    RegRoot root;
    std::u16string path;
    // Null data is allowed with size 0 and stores an empty value. The size limit comes before the
    // cast to DWORD, which would drop the high bits.
    if ((!data && size) || size > 0xFFFFFFFFu || !SplitKey(key, &root, &path)) return 0;
    return RegSetExternal(root, path, Name(name), kRegBinary, data, static_cast<DWORD>(size)) ? 1 : 0;
}

int CePlat_RegGetBinary(const char* key, const char* name, void* data, size_t size, size_t* got) {
    RegRoot root;
    std::u16string path;
    std::vector<uint8_t> d;
    if (got) *got = 0;
    if (!SplitKey(key, &root, &path) || !RegReadExternal(root, path, Name(name), nullptr, &d)) return 0;
    // Set before the size check, so a caller can ask for the length first: a 10-byte value read
    // with size 0 returns 0 but leaves 10 in *got.
    if (got) *got = d.size();
    if (d.size() > size || (!data && !d.empty())) return 0;
    if (!d.empty()) std::memcpy(data, d.data(), d.size());
    return 1;
}

int CePlat_RegDeleteValue(const char* key, const char* name) {
    RegRoot root;
    std::u16string path;
    if (!SplitKey(key, &root, &path)) return 0;
    return RegDeleteExternal(root, path, Name(name)) ? 1 : 0;
}

int CePlat_RegLoadFile(const char* path) { return path && RegLoadFile(path, nullptr, true) ? 1 : 0; }

int CePlat_RegSaveFile(const char* path) { return path && RegSaveFile(path) ? 1 : 0; }

int CePlat_MapDevice(const char* ceName, const char* hostPath) {
    // A null host path is passed on as "", which CreateFile treats as a removed device.
    if (!ceName || !*ceName) return 0;
    MapDevice(FromUtf8(ceName), hostPath ? hostPath : "");
    return 1;
}

size_t CePlat_JournalTake(char* buf, size_t size) { return JournalTakeInto(buf, size); }

void CePlat_SetTimeScale(uint32_t factor) { SetTimeScale(factor); }

int CePlat_SetNamedEvent(const char* name) { return name && SetNamedEventImpl(FromUtf8(name)) ? 1 : 0; }

int CePlat_NamedEventState(const char* name) { return name ? NamedEventStateImpl(FromUtf8(name)) : -1; }

void* CePlat_SharedPage(void) { return SharedPage(); }

int CePlat_SetUtcTime(int year, int month, int day, int hour, int minute, int second) {
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    // This check protects the casts below: year 67560 would wrap to 2024 in 16 bits. The length of
    // the month is checked later by SetUtcTimeImpl, so 31 February passes here and fails there.
    if (!in(year, 1601, 30827) || !in(month, 1, 12) || !in(day, 1, 31) || !in(hour, 0, 23) || !in(minute, 0, 59) ||
        !in(second, 0, 59))
        return 0;
    SystemTime st{static_cast<uint16_t>(year),  static_cast<uint16_t>(month),  0, static_cast<uint16_t>(day),
                  static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second), 0};
    return SetUtcTimeImpl(st, false) ? 1 : 0;
}

int CePlat_AdvanceClock(uint32_t ms) {
    AdvanceClock(ms);
    return 1;
}

int CePlat_GetUtcTime(int* fields6) {
    if (!fields6) return 0;
    SystemTime st;
    GetSystemTime(&st);
    fields6[0] = st.wYear;
    fields6[1] = st.wMonth;
    fields6[2] = st.wDay;
    fields6[3] = st.wHour;
    fields6[4] = st.wMinute;
    fields6[5] = st.wSecond;
    return 1;
}

int CePlat_SetTimeZone(int32_t bias, int32_t standardBias, int32_t daylightBias, int daylightInEffect) {
    TimeZoneInformation tzi{};
    // The current zone is read first to keep its names and changeover dates, since only the biases
    // are replaced. If the read fails, a blank zone is used instead.
    if (GetTimeZoneInformation(&tzi) == kTimeZoneIdInvalid) tzi = TimeZoneInformation{};
    tzi.Bias = bias;
    tzi.StandardBias = standardBias;
    tzi.DaylightBias = daylightBias;
    // False as the second argument keeps changes made by the host out of the journal.
    return SetZoneImpl(tzi, false) && SetDaylightImpl(daylightInEffect != 0, false) ? 1 : 0;
}

int CePlat_PostPowerNotification(uint32_t kind, uint32_t flags, const char* stateName) {
    PostPowerNotification(kind, flags, stateName ? FromUtf8(stateName) : std::u16string());
    return 1;
}

}  // extern "C"
