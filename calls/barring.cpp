// Call barring requests and the barring password change.

#include "calls/barring.h"

#include "calls/simlock.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/pinprotect.h"
#include "lifecycle/lifetrace.h"
#include "lifecycle/postproc.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kApiGetBarring = 69;
constexpr int kApiSetBarring = 70;
constexpr int kApiBarringPassword = 71;

// Voice, fax and short messages: what voice, data and fax together are sent as.
constexpr DWORD kClassNoVideo = 13;
// Classes are sums of bits: 7 is voice 1, data 2 and fax 4, while 13 is voice 1, fax 4 and short
// messages 8.
constexpr DWORD kClassVoiceDataFax = 7;

constexpr char16_t kDialerString[] = u"MMI_String_from_Dialer";

// Just the presence of the value counts; its content is read and dropped.
bool DialerStringPresent()
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    return plat::RegGetValue(plat::RegRoot::LocalMachine, kRegDriverKey, kDialerString, &type, &data);
}

// The dialer's string lives for one barring request.
void DeleteDialerString()
{
    if (DialerStringPresent()) {
        plat::RegDeleteValue(plat::RegRoot::LocalMachine, kRegDriverKey, kDialerString);
    }
}

// The class filter for video telephony applies to this class.
bool VideoFilterClass(DWORD c)
{
    // Class 7 is filtered in any case, class 0 only while the setting is on.
    return c == kClassVoiceDataFax || (c == RIL_INFOCLASS_ALL && g_fCBCWOfNoVT.load());
}

// Turns a formatting result into an HRESULT. On failure it clears the buffer, since a text that
// did not fit may already contain the password.
HRESULT Checked(const FmtResult& r, char* buf, size_t size)
{
    if (!r) {
        SecureZero(buf, size);
        return E_INVALIDARG;
    }
    return S_OK;
}

}  // namespace

// A combined class loses its short-message bit, so 0x0F becomes 7 and then falls under the video
// filter. 0x108 is first cut to 0x08 and stays, being short messages alone.
DWORD BarringClass(DWORD infoClass)
{
    DWORD c = infoClass & 0xFF;
    if (c != RIL_INFOCLASS_SMS) {
        c &= ~RIL_INFOCLASS_SMS;
    }
    return c;
}

// Narrows a request to lift a broad barring to the one that the flags show as active. A rule needs
// both its setting and its IMSI prefix. The two prefixes exclude each other, so at most one rule
// applies, and with no matching flag the type comes back unchanged.
DWORD RewriteBarringLift(DWORD type)
{
    if (g_fEnableTMODECallBarring.load() && ImsiPrefixBeginsWith("26201")) {
        // Rewritten only when the international barring is on and the one for all outgoing calls
        // is off; with both on, the request stays as it is.
        if ((type == RIL_BARRTYPE_ALLOUTGOINGBARRING || type == RIL_BARRTYPE_ALLOUTGOING) && g_fCbOI.load() &&
            !g_fCbAO.load()) {
            LifeLog("SetCallBarringStatus: [Call Barring]: AO -> OI.\r\n");
            type = RIL_BARRTYPE_OUTGOINGINT;
        }
    }
    if (g_fEnableVodaDECallBarring.load() && ImsiPrefixBeginsWith("26202")) {
        if (type == RIL_BARRTYPE_ALLINCOMINGBARRING || type == RIL_BARRTYPE_ALLINCOMING) {
            if (g_fCbAI.load()) {
                LifeLog("SetCallBarringStatus: [Call Barring]: AC/AI -> AI .\r\n");
                type = RIL_BARRTYPE_ALLINCOMING;
            } else if (g_fCbIR.load()) {
                LifeLog("SetCallBarringStatus: [Call Barring]: AC/AI -> IR.\r\n");
                type = RIL_BARRTYPE_INCOMINGROAMING;
            }
        }
        if (type == RIL_BARRTYPE_ALLOUTGOINGBARRING || type == RIL_BARRTYPE_ALLOUTGOING) {
            // The first active flag wins, from the widest barring to the narrowest. With OI and OX
            // both set, a lift of AO is sent as OI.
            if (g_fCbAO.load()) {
                LifeLog("SetCallBarringStatus: [Call Barring]: AG/AO -> AO.\r\n");
                type = RIL_BARRTYPE_ALLOUTGOING;
            } else if (g_fCbOI.load()) {
                LifeLog("SetCallBarringStatus: [Call Barring]: AG/AO -> OI.\r\n");
                type = RIL_BARRTYPE_OUTGOINGINT;
            } else if (g_fCbOX.load()) {
                LifeLog("SetCallBarringStatus: [Call Barring]: AG/AO -> OX.\r\n");
                type = RIL_BARRTYPE_OUTGOINGINTEXTOHOME;
            }
        }
    }
    return type;
}

// Builds the +CLCK query (mode 2). Without a password, class 1 gives AT+CLCK="<fac>",2,,1 and
// class 7 gives AT+CLCK="<fac>",2,,13. With the dialer's string present, class 7 is sent with no
// class at all: AT+CLCK="<fac>",2. An early refusal leaves buf empty.
HRESULT ComposeGetCallBarring(const RILGETCALLBARRINGINPUT& in, bool dialerString, char* buf, size_t size)
{
    buf[0] = 0;
    const char* fac = BarringFacilityText(in.dwType);
    if (fac == nullptr) {
        return E_INVALIDARG;
    }
    const bool password = in.fPassword != 0;
    if (password && !ValidateSecret(in.szPassword, sizeof(in.szPassword), kBarringPasswordMaxLen)) {
        return E_INVALIDARG;
    }
    const DWORD c = BarringClass(in.dwInfoClass);
    FmtResult r = StrFormat(buf, size, "AT+CLCK=\"%s\",2", fac);
    if (!r) {
        return Checked(r, buf, size);
    }
    if (password) {
        r = StrAppendFormat(buf, size, ",\"%s\"", in.szPassword);
    } else if (c != kClassVoiceDataFax) {
        // The empty password field.
        r = StrAppendFormat(buf, size, ",");
    }
    // r is tested before each further step, so the first append that does not fit stops the
    // building and reaches Checked at the end.
    if (r && VideoFilterClass(c)) {
        if (!dialerString) {
            // The class is the fourth parameter: behind the password, or behind one empty password field
            // (which the class-0 form has written already).
            const char* fmt = password || c == RIL_INFOCLASS_ALL ? ",%u" : ",,%u";
            r = StrAppendFormat(buf, size, fmt, kClassNoVideo);
        }
    } else if (r && c != RIL_INFOCLASS_ALL) {
        r = StrAppendFormat(buf, size, ",%u", c);
    }
    if (r) {
        r = StrAppendFormat(buf, size, "\r");
    }
    return Checked(r, buf, size);
}

// Builds the +CLCK change. Enabling class 7 with the password 1234 and no dialer string gives
// AT+CLCK="<fac>",1,"1234",13.
HRESULT ComposeSetCallBarring(const RILSETCALLBARRINGINPUT& in, bool dialerString, char* buf, size_t size)
{
    buf[0] = 0;
    if (BarringFacilityText(in.dwType) == nullptr) {
        return E_INVALIDARG;
    }
    // Only the two defined states: anything else must not lift a barring.
    if (in.dwStatus != RIL_LOCKSTATUS_DISABLED && in.dwStatus != RIL_LOCKSTATUS_ENABLED) {
        return E_INVALIDARG;
    }
    const bool password = in.fPassword != 0;
    if (password && !ValidateSecret(in.szPassword, sizeof(in.szPassword), kBarringPasswordMaxLen)) {
        return E_INVALIDARG;
    }
    const DWORD mode = in.dwStatus == RIL_LOCKSTATUS_ENABLED ? 1 : 0;
    // Only a lift is rewritten; enabling keeps the facility that was asked for. The caller's type
    // was checked above, and the facility text is looked up again for the new type.
    const DWORD type = mode == 0 ? RewriteBarringLift(in.dwType) : in.dwType;
    const DWORD c = BarringClass(in.dwInfoClass);
    FmtResult r = StrFormat(buf, size, "AT+CLCK=\"%s\",%u", BarringFacilityText(type), mode);
    if (!r) {
        return Checked(r, buf, size);
    }
    if (password) {
        // Unlike the query, class 0 writes no empty password field here. That is why the filter
        // below needs two commas for class 0 as well as for class 7 when there is no password.
        r = StrAppendFormat(buf, size, ",\"%s\"", in.szPassword);
    } else if (c != RIL_INFOCLASS_ALL && c != kClassVoiceDataFax) {
        r = StrAppendFormat(buf, size, ",");
    }
    if (r && VideoFilterClass(c)) {
        LifeLog("SetCallBarringStatus: Classes filter for VT in Call Barring is set to 13.\r\n");
        if (!dialerString) {
            r = StrAppendFormat(buf, size, password ? ",%u" : ",,%u", kClassNoVideo);
        }
    } else if (r && c != RIL_INFOCLASS_ALL) {
        r = StrAppendFormat(buf, size, ",%u", c);
    }
    if (r) {
        r = StrAppendFormat(buf, size, "\r");
    }
    return Checked(r, buf, size);
}

// Copies the input, composes the text and queues it. The answer comes later through
// ParseGetCallBarringStatus.
HRESULT RILDrv_GetCallBarringStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    SecretInput<RILGETCALLBARRINGINPUT> input(in, inLen);
    if (!input.ok) {
        return E_FAIL;
    }
    PinCommand cmd;
    cmd.storePin = nullptr;
    cmd.dwOptions = CMDOPT_SENSITIVE;
    const HRESULT hr = ComposeGetCallBarring(input.v, DialerStringPresent(), cmd.szText, sizeof(cmd.szText));
    if (hr < 0) {
        return hr;
    }
    // Deleted after composing, because the text depends on whether the string exists. A request
    // refused before this point leaves it in place for the next one.
    DeleteDialerString();
    return QueuePinCommand(c, cmd, kApiGetBarring, &ParseGetCallBarringStatus);
}

// Runs in the same order as the query, but queues without a parse function, as a change returns no
// data.
HRESULT RILDrv_SetCallBarringStatus(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    SecretInput<RILSETCALLBARRINGINPUT> input(in, inLen);
    if (!input.ok) {
        return E_FAIL;
    }
    PinCommand cmd;
    cmd.storePin = nullptr;
    cmd.dwOptions = CMDOPT_SENSITIVE;
    const HRESULT hr = ComposeSetCallBarring(input.v, DialerStringPresent(), cmd.szText, sizeof(cmd.szText));
    if (hr < 0) {
        return hr;
    }
    DeleteDialerString();
    return QueuePinCommand(c, cmd, kApiSetBarring, nullptr);
}

HRESULT ParseGetCallBarringStatus(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    if (rsp == nullptr) {
        return E_FAIL;
    }
    const char* p = rsp;
    SkipLineStart(p, p);
    DWORD status = 0;
    // The limit of 2 admits just 0 and 1, so any other state is an error and is not taken for
    // "disabled".
    if (!MatchPrefix(p, "+CLCK: ", p) || !ParseUIntBelow(p, true, 2, status, p)) {
        return E_FAIL;
    }
    // The class is parsed to check the form of the line and then dropped. "+CLCK: 1,1" and a line
    // end gives RIL_LOCKSTATUS_ENABLED.
    if (*p == ',') {
        DWORD cls = 0;
        if (!ParseUInt(p + 1, true, cls, p)) {
            return E_FAIL;
        }
    }
    if (!MatchLineStart(p, p)) {
        return E_FAIL;
    }
    auto* out = static_cast<DWORD*>(plat::LocalAlloc(sizeof(DWORD)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = status == 1 ? RIL_LOCKSTATUS_ENABLED : RIL_LOCKSTATUS_DISABLED;
    blob = out;
    size = sizeof(DWORD);
    return S_OK;
}

// Checks the facility and both passwords before any text is written, so a bad value gives
// E_INVALIDARG and nothing is queued.
HRESULT RILDrv_ChangeBarringPassword(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    SecretInput<RILCHANGEBARRINGPASSWORDINPUT> input(in, inLen);
    if (!input.ok) {
        return E_FAIL;
    }
    const RILCHANGEBARRINGPASSWORDINPUT& v = input.v;
    const char* fac = BarringFacilityText(v.dwType);
    if (fac == nullptr || !ValidateSecret(v.szOldPassword, sizeof(v.szOldPassword), kBarringPasswordMaxLen) ||
        !ValidateSecret(v.szNewPassword, sizeof(v.szNewPassword), kBarringPasswordMaxLen)) {
        return E_INVALIDARG;
    }
    PinCommand cmd;
    cmd.storePin = nullptr;
    cmd.dwOptions = CMDOPT_SENSITIVE;
    // Checked clears the text if it does not fit, as it could already hold the old password.
    if (Checked(StrFormat(cmd.szText, sizeof(cmd.szText), "AT+CPWD=\"%s\",\"%s\",\"%s\"\r", fac, v.szOldPassword,
                          v.szNewPassword),
                cmd.szText, sizeof(cmd.szText)) < 0) {
        return E_INVALIDARG;
    }
    return QueuePinCommand(c, cmd, kApiBarringPassword, nullptr);
}
