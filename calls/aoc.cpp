// Advice-of-charge requests and the cost parse.

#include "calls/aoc.h"

#include "common/strutil.h"
#include "driver/rilclient.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "platform/plat.h"

#include <cstring>

namespace {

constexpr int kApiGetAoc = 89;
constexpr int kApiSetAoc = 90;

// "<hex>" with leading zeros allowed.
bool ParseQuotedHex(const char* cur, DWORD& value, const char*& rest)
{
    // Works on its own cursor, so value and rest change only after both quotes and the number have
    // matched. For example, "00001E" with its quotes gives 30.
    const char* p = cur;
    DWORD v = 0;
    if (!MatchPrefix(p, "\"", p) || !ParseHexUInt(p, true, v, p) || !MatchPrefix(p, "\"", p)) {
        return false;
    }
    value = v;
    rest = p;
    return true;
}

// Fields are put into the command text without escaping. A quote would end the field, ';' would
// start another command on the same line, and a carriage return would end the line.
bool UnsafeFieldChar(unsigned c)
{
    return c < 0x20 || c == ';' || c == '"';
}

}  // namespace

HRESULT ParseAdviceOfCharge(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p = rsp != nullptr ? rsp : "";
    while (MatchLineStart(p, p)) {
    }
    RILCOSTINFO ci;
    // The whole record is copied to the client's blob later, so the part of the currency array
    // behind the text has to be zero as well.
    std::memset(&ci, 0, sizeof(ci));
    ci.cbSize = sizeof(ci);
    char currency[256] = {};
    DWORD price = 0;
    // Each step moves p forward and the first mismatch ends the chain, so the four lines must come
    // in the order of the request. The results go into locals, and nothing is allocated until all
    // of them have matched.
    if (!MatchPrefix(p, "+CAOC: ", p) || !ParseQuotedHex(p, ci.dwCCM, p) || !MatchLineStart(p, p) ||
        !MatchPrefix(p, "+CACM: ", p) || !ParseQuotedHex(p, ci.dwACM, p) || !MatchLineStart(p, p) ||
        !MatchPrefix(p, "+CAMM: ", p) || !ParseQuotedHex(p, ci.dwMaxACM, p) || !MatchLineStart(p, p) ||
        !MatchPrefix(p, "+CPUC: ", p) || *p != '"' || !ParseQuotedString(p, currency, sizeof(currency), p) ||
        !MatchPrefix(p, ",\"", p) || !ParseFixedPoint(p, price, p) || !MatchPrefix(p, "\"", p) ||
        !MatchLineStart(p, p)) {
        return E_FAIL;
    }
    ci.dwCostPerUnit = price;
    NarrowToWide(ci.wszCurrency, 256, currency);
    ci.dwParams = RIL_PARAM_CCI_ALL;
    auto* out = static_cast<RILCOSTINFO*>(plat::LocalAlloc(sizeof(RILCOSTINFO)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = ci;
    blob = out;
    size = sizeof(RILCOSTINFO);
    return S_OK;
}

// Builds one command line from the parts that dwParams names. After an error out may hold part of
// the text, so the result must be checked before out is used.
HRESULT ComposeSetAdviceOfCharge(const RILCOSTINFO& cost, const char* password, char* out, size_t outSize)
{
    const DWORD pricing = RIL_PARAM_CCI_PPU | RIL_PARAM_CCI_CURRENCY;
    const bool acm = (cost.dwParams & RIL_PARAM_CCI_ACM) != 0;
    const bool maxAcm = (cost.dwParams & RIL_PARAM_CCI_MAXACM) != 0;
    // Price and currency share one +CPUC command, so both bits are needed. If just one is set next
    // to a meter bit, it is passed over without an error.
    const bool ppu = (cost.dwParams & pricing) == pricing;
    if (out == nullptr || outSize == 0 || (!acm && !maxAcm && !ppu)) {
        return E_INVALIDARG;
    }
    const char* pw = password != nullptr ? password : "";
    for (const char* s = pw; *s != 0; ++s) {
        if (UnsafeFieldChar(static_cast<unsigned char>(*s))) {
            return E_INVALIDARG;
        }
    }
    const bool hasPw = pw[0] != 0;
    if (!StrCopy(out, outSize, "AT")) {
        return E_INVALIDARG;
    }
    bool first = true;
    // The first part follows "AT" directly and later ones get a ';' in front. With both meter
    // bits, a maximum of 100 and no password the text is AT+CACM=;+CAMM=100 and a carriage return.
    auto sep = [&]() { return first ? (first = false, true) : StrAppend(out, outSize, ";"); };
    if (acm) {
        if (!sep() || !StrAppendFormat(out, outSize, "+CACM=%s", pw)) {
            return E_INVALIDARG;
        }
    }
    if (maxAcm) {
        if (!sep() || !StrAppendFormat(out, outSize, "+CAMM=%u", cost.dwMaxACM) ||
            (hasPw && !StrAppendFormat(out, outSize, ",\"%s\"", pw))) {
            return E_INVALIDARG;
        }
    }
    if (ppu) {
        const size_t n = WStrNLen(cost.wszCurrency, 256);
        // A length of 256 means that the array holds no terminator.
        if (n == 256) {
            return E_INVALIDARG;
        }
        for (size_t i = 0; i < n; ++i) {
            if (UnsafeFieldChar(cost.wszCurrency[i])) {
                return E_INVALIDARG;
            }
        }
        char currency[257];
        WideToNarrow(currency, sizeof(currency), cost.wszCurrency, n);
        // The price is 16.16 fixed point. 0x00018000 gives whole 1 and decimals 0x8000 * 10000 >>
        // 16 = 5000, sent as "1.5000". The fraction is cut, not rounded, and is at most 9999; %.4u
        // keeps its leading zeros, so 499 is sent as "0.0499".
        const DWORD whole = cost.dwCostPerUnit >> 16;
        const DWORD decimals = static_cast<DWORD>((static_cast<uint64_t>(cost.dwCostPerUnit & 0xFFFF) * 10000) >> 16);
        if (!sep() || !StrAppendFormat(out, outSize, "+CPUC=\"%s\",\"%u.%.4u\"", currency, whole, decimals) ||
            (hasPw && !StrAppendFormat(out, outSize, ",\"%s\"", pw))) {
            return E_INVALIDARG;
        }
    }
    if (!StrAppend(out, outSize, "\r")) {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT RILDrv_GetAdviceOfCharge(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    // Chained into one command so that a single answer carries all four values; the order here and
    // in ParseAdviceOfCharge must stay the same.
    if (!QueueCmd(c, "AT+CAOC=0;+CACM?;+CAMM?;+CPUC?\r", CMDOPT_NONE, kApiGetAoc, &ParseAdviceOfCharge, nullptr,
                  id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_SetAdviceOfCharge(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(RILSETCOSTINPUT)) {
        return E_FAIL;
    }
    RILSETCOSTINPUT input;
    std::memcpy(&input, in, sizeof(input));
    // ComposeSetAdviceOfCharge reads the password up to its null, so an array without one is
    // refused first.
    if (StrNLen(input.szPassword, sizeof(input.szPassword)) == sizeof(input.szPassword)) {
        return E_INVALIDARG;
    }
    char cmd[1024];
    HRESULT hr = ComposeSetAdviceOfCharge(input.rciCost, input.szPassword, cmd, sizeof(cmd));
    // The password never reaches a trace or a log.
    const DWORD options = input.szPassword[0] != 0 ? CMDOPT_SENSITIVE : CMDOPT_NONE;
    // options depends on the first password byte and the command text on all of it, so both must
    // be made before this.
    std::memset(input.szPassword, 0, sizeof(input.szPassword));
    if (hr < 0) {
        return hr;
    }
    HRESULT id = 0;
    const bool ok = QueueCmd(c, cmd, options, kApiSetAoc, nullptr, nullptr, id) != FALSE;
    std::memset(cmd, 0, sizeof(cmd));
    return ok ? id : E_FAIL;
}
