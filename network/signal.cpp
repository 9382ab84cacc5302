// Signal quality: the request, the unsolicited signal reports and the persistent signal record.

#include "network/signal.h"

#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr int kApiGetSignalQuality = 91;
constexpr DWORD kRssiUnknown = 99;
constexpr size_t kSignalTextChars = 128;
// The phone status of a phone without a SIM: the answer then carries the maker's rssi only.
constexpr DWORD kPhoneStatusNoSim = 2;

// Rssi values of the bar counts 0..4.
constexpr DWORD kBarRssi[] = {kRssiUnknown, 6, 13, 16, 22};

std::mutex s_lock;   // guards the persistent record and the last signal text
RILSIGNALQUALITY s_record{};
bool s_fRecordValid = false;
char s_szLastText[kSignalTextChars + 1] = {};

std::atomic<DWORD> s_dwLastCsqRssi{kRssiUnknown};
// Restart window of the maker's signal report: armed by a radio restart; the zero-report flag marks a first
// report of 0 bars inside it.
std::atomic<bool> s_fRestartArmed{false};
std::atomic<bool> s_fZeroReport{false};

void FillFromRssi(RILSIGNALQUALITY& rec, DWORD rssi, int32_t ber)
{
    rec.cbSize = sizeof(RILSIGNALQUALITY);
    rec.dwParams |= RIL_PARAM_SQ_ALL;
    rec.nSignalStrength = SignalStrengthFromRssi(rssi);
    rec.nMinSignalStrength = -113;
    rec.nMaxSignalStrength = -51;
    rec.dwBitErrorRate = ber;
    rec.nLowSignalStrength = -110;
    rec.nHighSignalStrength = -60;
}

void StoreBars(DWORD bars)
{
    if (!PhoneInfo_Exists()) {
        return;
    }
    DWORD old = 0;
    PhoneInfo_GetValue(PhoneInfo::SignalQuality, &old);
    if (old != bars) {
        PhoneInfo_SetValue(PhoneInfo::SignalQuality, bars);
    }
}

// "<rssi>,<ber>" as the maker reads it: the bars go to the phone state, the bit error rate is not used.
bool ParseCsqValues(const char* cur, RILSIGNALQUALITY& rec, const char*& rest)
{
    const char* p = cur;
    DWORD rssi = 0;
    DWORD ber = 0;
    if (!ParseUIntBelow(p, true, 100, rssi, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, ber, p)) {
        return false;
    }
    StoreBars(SignalBarsFromRssi(rssi));
    FillFromRssi(rec, rssi, -1);
    rest = p;
    return true;
}

// Fills the persistent record and makes rsp the signal notification.
void SendRecord(CAtResponse* rsp, const RILSIGNALQUALITY& filled)
{
    RILSIGNALQUALITY copy;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (!s_fRecordValid) {
            std::memset(&s_record, 0, sizeof(s_record));
        }
        s_record = filled;
        s_record.cbSize = sizeof(RILSIGNALQUALITY);
        s_fRecordValid = true;
        copy = s_record;
    }
    rsp->SetKind(RIL_NOTIFY_SIGNALQUALITY);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetDataCopy(&copy, sizeof(copy));
}

// A complete report line that does not parse is consumed and dropped (logged), so that it cannot hold up the
// lines behind it; an incomplete one waits for the rest.
BOOL DeclineOrDrop(CAtResponse* rsp, const char*& cur)
{
    const char* end = std::strstr(cur, "\r\n");
    if (end == nullptr) {
        return FALSE;
    }
    RILTRACE_INFO(u"ParseNotification: malformed signal report dropped.");
    rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
    cur = end;
    return TRUE;
}

}  // namespace

int32_t SignalStrengthFromRssi(DWORD rssi)
{
    if (rssi == kRssiUnknown) {
        return -1;
    }
    DWORD w = rssi <= 2 ? rssi : rssi + 7;
    return 2 * static_cast<int32_t>(w) - 113;
}

int32_t BitErrorRateFromBer(DWORD ber)
{
    static constexpr int32_t kRates[] = {14, 28, 57, 113, 226, 453, 905, 1810};
    return ber < sizeof(kRates) / sizeof(kRates[0]) ? kRates[ber] : -1;
}

DWORD SignalBarsFromRssi(DWORD rssi)
{
    if (rssi == kRssiUnknown) {
        return 0;
    }
    for (DWORD b = 1; b < sizeof(kBarRssi) / sizeof(kBarRssi[0]); ++b) {
        if (kBarRssi[b] >= rssi) {
            return b;
        }
    }
    return 0;
}

DWORD RssiFromSignalBars(DWORD bars)
{
    return bars < sizeof(kBarRssi) / sizeof(kBarRssi[0]) ? kBarRssi[bars] : kRssiUnknown;
}

bool ParseSignalValues(const char* cur, RILSIGNALQUALITY& rec, const char*& rest)
{
    const char* p = cur;
    DWORD rssi = 0;
    DWORD ber = 0;
    if (!ParseUIntBelow(p, true, 100, rssi, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, ber, p)) {
        return false;
    }
    FillFromRssi(rec, rssi, BitErrorRateFromBer(ber));
    rest = p;
    return true;
}

HRESULT RILDrv_GetSignalQuality(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+CSQ\r", CMDOPT_TRACESEV4, kApiGetSignalQuality, &ParseGetSignalQuality, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT ParseGetSignalQuality(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* text = rsp != nullptr ? rsp : "";
    const char* p = text;
    while (MatchLineStart(p, p)) {
    }
    RILSIGNALQUALITY rec{};
    if (!MatchPrefix(p, "+CSQ: ", p)) {
        return E_FAIL;
    }
    bool ok = g_dwPhoneStatus.load() == kPhoneStatusNoSim ? ParseCsqValues(p, rec, p) : ParseSignalValues(p, rec, p);
    if (!ok || !MatchLineStart(p, p)) {
        return E_FAIL;
    }
    {
        std::lock_guard<std::mutex> guard(s_lock);
        std::strncpy(s_szLastText, text, kSignalTextChars);
        s_szLastText[kSignalTextChars] = '\0';
    }
    auto* out = static_cast<RILSIGNALQUALITY*>(plat::LocalAlloc(sizeof(RILSIGNALQUALITY)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = rec;
    blob = out;
    size = sizeof(RILSIGNALQUALITY);
    return S_OK;
}

// "%CSQ: <rssi>,<ber>".
BOOL ParseSignalReport(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    RILSIGNALQUALITY rec{};
    if (!ParseSignalValues(p, rec, p) || !(p[0] == '\r' && p[1] == '\n')) {
        return DeclineOrDrop(rsp, cur);
    }
    SendRecord(rsp, rec);
    cur = p;
    return TRUE;
}

// "@VYKCSQ: <bars>": the maker's bar count. The first report of 0 bars after a radio restart is hidden.
BOOL ParseVykSignalReport(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    DWORD bars = 0;
    if (!ParseUInt(p, true, bars, p) || !(p[0] == '\r' && p[1] == '\n')) {
        return DeclineOrDrop(rsp, cur);
    }
    const bool skipOn = g_dwEnableRestartSkipSearchingFunction.load() != 0;
    if (skipOn) {
        s_fZeroReport = false;
        if (s_fRestartArmed.load()) {
            if (bars == 0) {
                s_fZeroReport = true;
            } else {
                s_fRestartArmed = false;
            }
        }
    }
    StoreBars(bars);
    DWORD rssi = RssiFromSignalBars(bars);
    s_dwLastCsqRssi = rssi;
    RILSIGNALQUALITY rec{};
    FillFromRssi(rec, rssi, -1);
    if (skipOn && s_fRestartArmed.load() && s_fZeroReport.load()) {
        s_fRestartArmed = false;
        s_fZeroReport = false;
        RILTRACE_INFO(u"ParseNotification: Skip VYKCSQ:0 after restart.");
        rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
        cur = p;
        return TRUE;
    }
    SendRecord(rsp, rec);
    cur = p;
    return TRUE;
}

void LastSignalText(char* buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(s_lock);
    std::strncpy(buf, s_szLastText, size - 1);
    buf[size - 1] = '\0';
}

bool CachedSignalRecord(void* rec, DWORD size)
{
    if (rec == nullptr || size < sizeof(RILSIGNALQUALITY)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(s_lock);
    if (!s_fRecordValid) {
        return false;
    }
    std::memcpy(rec, &s_record, sizeof(s_record));
    return true;
}

DWORD LastCsqRssi() { return s_dwLastCsqRssi.load(); }

void ArmSignalRestartWindow()
{
    s_fRestartArmed = true;
    s_fZeroReport = false;
}

void ResetSignalState()
{
    std::lock_guard<std::mutex> guard(s_lock);
    std::memset(&s_record, 0, sizeof(s_record));
    s_fRecordValid = false;
    s_szLastText[0] = '\0';
    s_dwLastCsqRssi = kRssiUnknown;
    s_fRestartArmed = false;
    s_fZeroReport = false;
}
