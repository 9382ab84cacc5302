// Handlers of the unsolicited call reports.

#include "calls/callnotify.h"

#include "calls/callfirewall.h"
#include "calls/callstate.h"
#include "calls/calltype.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atparse.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <cstring>

namespace {

// Turns the modem's unsolicited call reports into notifications for the clients. A handler gets a
// cursor behind the report's prefix, parses with a copy of it and fills the response object,
// either with a notification or as handled or dropped. Returning FALSE declines the line and
// leaves the cursor, the response and the shared call state untouched, which is why the line-end
// check stands before such changes. Returning TRUE leaves the cursor on the CR. Ring, caller
// identity and waiting-call reports also work with the call firewall and the call-type plugin, so
// the order of those steps matters.
constexpr char16_t kRegPhoneSettingOem[] = u"SOFTWARE\\OEM\\PhoneSetting";

// ---------------------------------------------------------------------------------------------------------------
// Cursor helpers

// The line ends here (the dispatcher consumes the CR LF).
bool AtLineEnd(const char* p)
{
    // The second character is read only after the first proved to be a CR, so the test does not
    // run past the end of a terminated string.
    return p[0] == '\r' && p[1] == '\n';
}

// The CR that ends the line at p (the dispatcher made sure there is one).
const char* LineEndOf(const char* p)
{
    const char* cr = std::strchr(p, '\r');
    return cr != nullptr ? cr : p + std::strlen(p);
}

// An optional field: a "," is consumed (true) and present tells whether anything stands before the next ","
// or the line end; an empty field counts as absent.
bool NextField(const char*& p, bool& present)
{
    // Without a comma neither the cursor nor present changes, so present may still describe an
    // earlier field and the return value has to be tested first. On ",,5" the first call returns
    // true with present false and stops at the second comma; the next one finds the 5.
    if (*p != ',') {
        return false;
    }
    ++p;
    present = !(*p == ',' || *p == '\r');
    return true;
}

// A word followed by the line end: "SYNC" in "SYNC\r\n", not in "SYNCX".
bool MatchWord(const char* p, const char* word, const char*& rest)
{
    const char* q;
    // The rest stays on the CR, where AtLineEnd and the dispatcher expect it. As the match starts
    // at p, "REL ASYNC" is not taken for "ASYNC".
    if (!MatchPrefix(p, word, q) || *q != '\r') {
        return false;
    }
    rest = q;
    return true;
}

void SetNotification(CAtResponse* rsp, DWORD code, const void* data, DWORD len)
{
    rsp->SetKind(code);
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    // Callers pass records from their own stack, so the data must be copied into the response and
    // not kept by pointer. Without data, whatever the response held before is released, so that
    // the code does not go out with a stale record.
    if (data != nullptr && len != 0) {
        rsp->SetDataCopy(data, len);
    } else {
        rsp->FreeData();
    }
}

void SetHandledSilently(CAtResponse* rsp)
{
    // No notification code is set: the line counts as dealt with, and whatever clients should hear
    // must already have gone out through Broadcast.
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetHandled(true);
}

void Broadcast(DWORD code, const void* data = nullptr, DWORD len = 0)
{
    // Goes through the driver and not through the response object, so one report line can give
    // more than one notification.
    BroadcastNotification(g_pRilDriver.load(), code, data, len);
}

void StartPopup(const char16_t* message)
{
    plat::CreateProcess(u"netmsgui.exe", message);
}

void InitParty(RILREMOTEPARTYINFO& rp)
{
    std::memset(&rp, 0, sizeof(rp));
    rp.cbSize = sizeof(rp);
    rp.raAddress.cbSize = sizeof(AddressRecord);
    rp.rsaSubAddress.cbSize = sizeof(RILSUBADDRESS);
}

void FillSubaddress(const char* text, DWORD type, RILSUBADDRESS& out)
{
    SubaddressRecord sa;
    SubaddressFromAt(text, type, sa);
    // The bytes are copied from one structure to the other, so both need the same field order. The
    // assertion checks the size alone; a reordered field would pass it.
    static_assert(sizeof(sa) == sizeof(out));
    std::memcpy(&out, &sa, sizeof(out));
}

// The caller-identity validity: 0 valid, 1 withheld, 2 unavailable, 3 the fourth value (only when the
// extended values are on; otherwise capped at unavailable).
DWORD MapValidity(DWORD v, const char16_t* tag)
{
    if (!g_fExtendedCliValidity.load() && v > 2) {
        v = 2;
        RILTRACE_INFO(u"%s: Set to unavailable call type.", tag);
    }
    // The result is shifted by one, which leaves 0 for a record without a validity. A reported 0
    // becomes 1; a reported 3 becomes 4 with the extended values on and 3 without them.
    return v + 1;
}

void SetRingingAddressId(DWORD line)
{
    WriteRegistryDword(kHKLM, kRegDriverKey, kRegRingingAddressId, line);
}

}  // namespace

DWORD CallTypeOfClass(DWORD cls, DWORD& line)
{
    line = 0;
    // Whole values are compared, not bits: class 3 is not split into 1 and 2 but gives the unknown
    // type. The line is set for every class, 1 for 89 and 256 and 0 for the others, so callers
    // need not preset it.
    switch (cls) {
    case 1:
        return RIL_CALLTYPE_VOICE;
    case 89:
    case 256:
        line = 1;
        return RIL_CALLTYPE_VOICE;
    case 2:
    case 16:
    case 32:
    case 64:
    case 128:
        return RIL_CALLTYPE_DATA;
    case 4:
        return RIL_CALLTYPE_FAX;
    default:
        return RIL_CALLTYPE_UNKNOWN;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// +CRING: [AUX ]<type>   e.g. "+CRING: VOICE\r\n", the extended ring (+CRC=1). Types ASYNC, SYNC, REL ASYNC,
// REL SYNC, FAX, VOICE; anything else rings with call type 0.
BOOL ParseExtRing(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    RILRINGINFO ring;
    std::memset(&ring, 0, sizeof(ring));
    ring.cbSize = sizeof(ring);
    ring.dwParams = RIL_PARAM_RI_ADDRESSID;
    // The stored line is reset for each ring and raised to 1 behind the "AUX " prefix; otherwise a
    // ring on the first line would keep the value of an earlier ring on the other one.
    SetRingingAddressId(0);
    if (MatchPrefix(p, "AUX ", p)) {
        SetRingingAddressId(1);
        ring.dwAddressId = 1;
    }
    bool data = false;
    bool sync = false;
    bool transparent = false;
    bool voice = false;
    const char* q;
    // These flags decide the rest of the method. "SYNC" sets all three and is treated as a video
    // call below; "REL SYNC" leaves transparent false and becomes an ordinary data ring with
    // synchronous 1 and transparent 0.
    if (MatchWord(p, "ASYNC", q)) {
        data = transparent = true;
    } else if (MatchWord(p, "SYNC", q)) {
        data = sync = transparent = true;
        g_callHooks.CheckAutoPick();
    } else if (MatchWord(p, "REL ASYNC", q)) {
        data = true;
    } else if (MatchWord(p, "REL SYNC", q)) {
        data = sync = true;
    } else if (MatchWord(p, "FAX", q)) {
        ring.dwCallType = RIL_CALLTYPE_FAX;
    } else if (MatchWord(p, "VOICE", q)) {
        voice = true;
        ring.dwCallType = RIL_CALLTYPE_VOICE;
        SetPhoneStatusBits(PHONESTATUS_VOICERING);
        g_callHooks.CheckAutoPick();
    } else {
        // Unknown text still rings, so q has to be moved to the line end by hand; the other
        // branches get it from MatchWord.
        q = LineEndOf(p);
        ring.dwCallType = RIL_CALLTYPE_UNKNOWN;
    }
    p = q;

    if (voice && CallTypePluginLoaded()) {
        DWORD type = 0;
        // A type found here replaces voice in the record. The local data flag stays false, so even
        // a data type neither fills the serial port fields nor enters the video branch.
        if (CallType_RingCheck(type)) {
            ring.dwCallType = type;
        } else {
            // The type is not known yet: ring without a record. With the call firewall still to check the
            // caller, the dispatcher holds this ring like any other.
            if (g_fEnableTavroCallFirewall.load() && g_dwParseNumber.load() == 0) {
                SetNotification(rsp, RIL_NOTIFY_RING, nullptr, 0);
            } else {
                // With no caller check outstanding the ring goes out at once, and the response is
                // marked handled so that the same ring is not reported a second time.
                Broadcast(RIL_NOTIFY_RING);
                SetHandledSilently(rsp);
            }
            if (g_dwLastCLIP.load() == 0) {
                Broadcast(RIL_NOTIFY_CALLERID);
            }
            cur = p;
            return TRUE;
        }
    }

    // The address bit was set at the start; the type bit is added only now, because the path above
    // that rings without a known type must not claim one.
    ring.dwParams |= RIL_PARAM_RI_CALLTYPE;
    if (data) {
        ring.dwCallType = RIL_CALLTYPE_DATA;
        ring.dwParams |= RIL_PARAM_RI_SERIALPORTINFO;
        ring.rspiSerialPortInfo.cbSize = sizeof(RILSERIALPORTINFO);
        ring.rspiSerialPortInfo.dwParams = RIL_PARAM_SPI_SYNC | RIL_PARAM_SPI_TRANSPARENT;
        ring.rspiSerialPortInfo.dwSynchronous = sync ? 1 : 0;
        ring.rspiSerialPortInfo.dwTransparent = transparent ? 1 : 0;
    }
    if (data && sync && transparent) {
        RILTRACE_INFO(u"ParseExtRing: ParseNotification: An incoming VT call.");
        SetPhoneStatusBits(PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
        // The video notification goes out ahead of the ring. The ring itself then carries no
        // record, so clients learn the kind of call from this broadcast and not from the ring
        // data.
        Broadcast(RIL_NOTIFY_INCOMINGVIDEOCALL);
        if (g_dwLastCLIP.load() == 0) {
            Broadcast(RIL_NOTIFY_CALLERID);
        }
        SetNotification(rsp, RIL_NOTIFY_RING, nullptr, 0);
    } else {
        SetNotification(rsp, RIL_NOTIFY_RING, &ring, sizeof(ring));
    }
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CLIP: "<number>",<type>[,"<subaddr>",<satype>[,"<alpha>"[,<validity>]]]   e.g.
// "+CLIP: \"0123456\",129,,,,0\r\n", the caller identity (+CLIP=1); "+COLP: " the same without the validity,
// the connected line of an outgoing call (+COLP=1). A first field that is not quoted is a query answer
// ("+CLIP: 1,1") and is declined.
BOOL ParseRemotePartyInfo(CAtResponse* rsp, const char*& cur, bool connectedLine)
{
    const bool callerId = !connectedLine;
    const char16_t* tag = u"ParseRemotePartyInfo";
    const char* p = cur;
    if (*p != '"') {
        return FALSE;
    }
    RILREMOTEPARTYINFO rp;
    InitParty(rp);
    char number[256] = {};
    if (!ParseQuotedString(p, number, sizeof(number), p) || !MatchPrefix(p, ",", p)) {
        return FALSE;
    }
    DWORD toa = 0;
    // The type may be left empty: the number then gives no address in the record, but its text
    // still reaches the firewall.
    if (*p != ',' && *p != '\r') {
        if (!ParseUIntBelow(p, true, 256, toa, p)) {
            return FALSE;
        }
        if (AddressFromAt(number, static_cast<BYTE>(toa), rp.raAddress, 1)) {
            rp.dwParams |= RIL_PARAM_RPI_ADDRESS;
        }
    }
    bool present = false;
    // The nesting follows the commas. In "\"0123456\",129,,,,0" the four commas after 129 open the
    // subaddress, its type, the text and the validity; the first three are empty, and the 0 is
    // stored as validity 1. A line may stop after the number's type or after a later complete
    // field.
    if (NextField(p, present)) {
        char sub[256] = {};
        const bool haveSub = present;
        if (haveSub && (*p != '"' || !ParseQuotedString(p, sub, sizeof(sub), p))) {
            return FALSE;
        }
        bool haveType = false;
        if (!NextField(p, haveType)) {
            if (haveSub) {
                return FALSE;
            }
        } else {
            DWORD satype = 0;
            if (haveType && !ParseUIntBelow(p, true, 256, satype, p)) {
                return FALSE;
            }
            // A subaddress needs its type, with or without the second comma. The reverse is
            // tolerated: a type without a subaddress is parsed and ignored.
            if (haveSub && !haveType) {
                return FALSE;
            }
            if (haveSub) {
                FillSubaddress(sub, satype, rp.rsaSubAddress);
                rp.dwParams |= RIL_PARAM_RPI_SUBADDRESS;
            }
            if (NextField(p, present)) {
                if (present) {
                    char alpha[256] = {};
                    if (*p != '"' || !ParseQuotedString(p, alpha, sizeof(alpha), p)) {
                        return FALSE;
                    }
                    NarrowToWide(rp.wszDescription, RIL_DESCRIPTION_CHARS, alpha);
                    rp.dwParams |= RIL_PARAM_RPI_DESCRIPTION;
                }
                // For a connected line this field is not consumed, so a validity there fails the
                // line-end check and the report is declined.
                if (callerId && NextField(p, present) && present) {
                    DWORD v = 0;
                    if (!ParseUIntBelow(p, true, 4, v, p)) {
                        return FALSE;
                    }
                    rp.dwValidity = MapValidity(v, tag);
                    rp.dwParams |= RIL_PARAM_RPI_VALIDITY;
                }
            }
        }
    }
    if (!AtLineEnd(p)) {
        return FALSE;
    }

    bool rejected = false;
    if (callerId) {
        // The firewall runs before the call type is worked out from the caller, so a rejected
        // caller does not feed the type bookkeeping. The connected line of an outgoing call skips
        // both.
        rejected = RunCallFirewall(tag, number, true);
        if (rejected) {
            // A rejected caller never rings: no late ring with the learned type either.
            CallType_ClearPending();
        } else {
            CallType_FromCallerId(rp);
        }
        WriteLedCount(2);
    }
    if (rejected) {
        SetHandledSilently(rsp);
    } else {
        SetNotification(rsp, callerId ? RIL_NOTIFY_CALLERID : RIL_NOTIFY_DIALEDID, &rp, sizeof(rp));
    }
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CCWA: "<number>",<type>,<class>[,"<alpha>"][,<validity>]   e.g. "+CCWA: \"+442222\",145,1\r\n", a waiting
// call (+CCWA=1). A first field that is not quoted is a query answer ("+CCWA: 1,1") and is declined.
BOOL ParseCallWaitingInfo(CAtResponse* rsp, const char*& cur)
{
    const char16_t* tag = u"ParseCallWaitingInfo";
    const char* p = cur;
    // The query answer has to be declined here without side effects, so that its text stays
    // available to whoever asked for it.
    if (*p != '"') {
        return FALSE;
    }
    RILCALLWAITINGINFO cw;
    std::memset(&cw, 0, sizeof(cw));
    cw.cbSize = sizeof(cw);
    InitParty(cw.rrpiCallerInfo);
    RILREMOTEPARTYINFO& rp = cw.rrpiCallerInfo;
    char number[256] = {};
    DWORD toa = 0;
    DWORD cls = 0;
    if (!ParseQuotedString(p, number, sizeof(number), p) || !MatchPrefix(p, ",", p) ||
        !ParseUIntBelow(p, true, 256, toa, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, cls, p)) {
        return FALSE;
    }
    if (AddressFromAt(number, static_cast<BYTE>(toa), rp.raAddress, 1)) {
        rp.dwParams |= RIL_PARAM_RPI_ADDRESS;
        cw.dwParams |= RIL_PARAM_CWI_CALLERINFO;
    }
    // [,"<alpha>"][,<validity>]: an empty or left-out alpha field, then the validity.
    bool present = false;
    bool validity = false;
    // The first optional field is told apart by its first character. With ",\"Bob\",2" the text is
    // stored and the next field is the validity; with ",2" the field is itself the validity; with
    // ",,2" the empty text is skipped. In all three cases 2 is stored as 3.
    if (NextField(p, present)) {
        if (present && *p == '"') {
            char alpha[256] = {};
            if (!ParseQuotedString(p, alpha, sizeof(alpha), p)) {
                return FALSE;
            }
            NarrowToWide(rp.wszDescription, RIL_DESCRIPTION_CHARS, alpha);
            rp.dwParams |= RIL_PARAM_RPI_DESCRIPTION;
            cw.dwParams |= RIL_PARAM_CWI_CALLERINFO;
            validity = NextField(p, present) && present;
        } else if (present) {
            validity = true;
        } else {
            validity = NextField(p, present) && present;
        }
    }
    if (validity) {
        DWORD v = 0;
        if (!ParseUIntBelow(p, true, 4, v, p)) {
            return FALSE;
        }
        rp.dwValidity = MapValidity(v, tag);
        rp.dwParams |= RIL_PARAM_RPI_VALIDITY;
        cw.dwParams |= RIL_PARAM_CWI_CALLERINFO;
    }
    if (!AtLineEnd(p)) {
        return FALSE;
    }

    SetRingingAddressId(0);
    DWORD line = 0;
    cw.dwCallType = CallTypeOfClass(cls, line);
    cw.dwAddressId = line;
    cw.dwParams |= RIL_PARAM_CWI_CALLTYPE;
    if (cls == 89) {
        SetRingingAddressId(1);
    }
    if (cw.dwCallType == RIL_CALLTYPE_VOICE) {
        g_fWaitingCallPresent = TRUE;
    }

    if (CallTypePluginLoaded()) {
        DWORD known = 0;
        // A call whose type was already reported takes precedence over asking the plugin. A plugin
        // answer counts when it lies between 1 and RIL_CALLTYPE_MAX; with another answer the type
        // derived from the class stands, and the hint records whichever type resulted.
        if (CallType_FindReportedCall(known)) {
            cw.dwCallType = known;
        } else {
            DWORD answer = CallTypeFromPlugin(rp);
            if (answer >= 1 && answer <= RIL_CALLTYPE_MAX) {
                cw.dwCallType = answer;
            }
            CallType_SetWaitingHint(cw.dwCallType, number);
        }
    }

    if (RunCallFirewall(tag, number, false)) {
        SetHandledSilently(rsp);
    } else {
        SetNotification(rsp, RIL_NOTIFY_CALLWAITING, &cw, sizeof(cw));
    }
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CSSU: <code>[,<index>[,"<number>",<type>[,"<subaddr>",<satype>]]]   e.g. "+CSSU: 2\r\n", a
// supplementary-service notification during a call (+CSSN=..,1). Code 5 is the held call released by the other
// party; codes 0 and 10 report forwarded calls with a popup.
BOOL ParseUnsolicitedSSInfo(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    DWORD code = 0;
    if (!ParseUIntBelow(p, true, 11, code, p)) {
        return FALSE;
    }
    // The bare code is required: a 5 followed by further fields goes through the general parse
    // below and is reported as a supplementary-service record, not as a disconnect.
    if (AtLineEnd(p) && code == 5) {
        const DWORD remote = RIL_DISCINIT_REMOTE;
        SetNotification(rsp, RIL_NOTIFY_DISCONNECT, &remote, sizeof(remote));
        cur = p;
        return TRUE;
    }
    if (AtLineEnd(p) && (code == 0 || code == 10)) {
        // Marked as handled before the setting is read, so with the popup turned off, or its
        // registry value missing, the report is still consumed and clients hear nothing of it.
        SetHandledSilently(rsp);
        DWORD cfb = 0;
        if (ReadRegistryDword(kHKLM, kRegPhoneSettingOem, u"EnableCFBMessage", &cfb) && cfb != 0) {
            if (code == 0) {
                RILTRACE_INFO(u"ParseUnsolicitedSSInfo: This incoming call is a forwarded call");
                StartPopup(u"78");
            } else {
                RILTRACE_INFO(u"ParseUnsolicitedSSInfo: A call has been forwarded with cause CFB .");
                StartPopup(u"70");
            }
        }
        cur = p;
        return TRUE;
    }
    RILUNSOLICITEDSSINFO ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.cbSize = sizeof(ss);
    ss.raAddress.cbSize = sizeof(AddressRecord);
    ss.rsaSubAddress.cbSize = sizeof(RILSUBADDRESS);
    ss.dwCode = code;
    ss.dwParams = RIL_PARAM_UNSSS_CODE;
    bool present = false;
    if (NextField(p, present)) {
        // An empty index is allowed and leaves its bit clear, so "2,,\"0123456\",129" gives code 2
        // with an address and no index.
        if (present) {
            if (!ParseUInt(p, true, ss.dwCUGIndex, p)) {
                return FALSE;
            }
            ss.dwParams |= RIL_PARAM_UNSSS_INDEX;
        }
        if (NextField(p, present)) {
            char number[256] = {};
            DWORD toa = 0;
            if (present && (*p != '"' || !ParseQuotedString(p, number, sizeof(number), p))) {
                return FALSE;
            }
            bool typePresent = false;
            // Once a number field is opened, the comma before its type is mandatory, even when
            // both are empty. MatchPrefix is used because present must go on describing the number
            // until the test further down; NextField would overwrite it.
            if (!MatchPrefix(p, ",", p)) {
                return FALSE;
            }
            typePresent = !(*p == ',' || *p == '\r');
            if (typePresent && !ParseUIntBelow(p, true, 256, toa, p)) {
                return FALSE;
            }
            // Both halves are needed for an address. A number with an empty type is accepted as a
            // line, but the address bit stays clear.
            if (present && typePresent) {
                if (AddressFromAt(number, static_cast<BYTE>(toa), ss.raAddress, 1)) {
                    ss.dwParams |= RIL_PARAM_UNSSS_ADDRESS;
                    RILTRACE_INFO(u"ParseUnsolicitedSSInfo: found address and type.");
                }
            }
            if (NextField(p, present)) {
                char sub[256] = {};
                DWORD satype = 0;
                if (present && (*p != '"' || !ParseQuotedString(p, sub, sizeof(sub), p))) {
                    return FALSE;
                }
                if (!MatchPrefix(p, ",", p)) {
                    return FALSE;
                }
                typePresent = !(*p == ',' || *p == '\r');
                if (typePresent && !ParseUIntBelow(p, true, 256, satype, p)) {
                    return FALSE;
                }
                if (present && typePresent) {
                    FillSubaddress(sub, satype, ss.rsaSubAddress);
                    ss.dwParams |= RIL_PARAM_UNSSS_SUBADDR;
                    RILTRACE_INFO(u"ParseUnsolicitedSSInfo: found subaddress and type.");
                }
            }
        }
    }
    if (!AtLineEnd(p)) {
        return FALSE;
    }
    SetNotification(rsp, RIL_NOTIFY_UNSOLICITEDSS, &ss, sizeof(ss));
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CSSI: <code>[,<index>]   e.g. "+CSSI: 1\r\n", a supplementary-service notification while a call is set up
// (+CSSN=1). Code 4 (closed user group) carries the index.
BOOL ParseIntermediateSSInfo(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    // Filled by position: size, parameter bits, code and index. Inserting a field into the
    // structure would shift these values.
    RILINTERMEDIATESSINFO ss{sizeof(RILINTERMEDIATESSINFO), RIL_PARAM_INTSS_CODE, 0, 0};
    if (!ParseUIntBelow(p, true, 9, ss.dwCode, p)) {
        return FALSE;
    }
    if (MatchPrefix(p, ",", p)) {
        if (!ParseUInt(p, true, ss.dwCUGIndex, p)) {
            return FALSE;
        }
        ss.dwParams |= RIL_PARAM_INTSS_INDEX;
    } else if (ss.dwCode == 4) {
        return FALSE;
    }
    if (!AtLineEnd(p)) {
        return FALSE;
    }
    if (ss.dwCode == 1) {
        RILTRACE_INFO(u"PTCRB TEST-CSSI:popup CALL FORWARDED CONDITIONAL");
        StartPopup(u"20");
    } else if (ss.dwCode == 0) {
        RILTRACE_INFO(u"PTCRB TEST-CSSI:popup CALL FORWARDED UNCONDITIONAL");
        StartPopup(u"19");
    }
    // The popups above do not replace the notification: codes 0 and 1 reach the clients as well,
    // unlike the bare forwarding codes of the "+CSSU" report.
    SetNotification(rsp, RIL_NOTIFY_INTERMEDIATESS, &ss, sizeof(ss));
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// %CPI: <id>,<msgType>,<inBandTones>,<tch>[,<dir>[,<mode>[,"<number>"[,<type>[,<cause>[,<line>]]]]]]   e.g.
// "%CPI: 1,6,0,1,0,0,\"0123456\",129,,0\r\n", the modem's call progress report (%CPI=3). msgType 1
// disconnect, 4 new call, 6 connected, 7 and 8 released, 9 outgoing set-up.
BOOL ParseCallProgressInformation(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    DWORD id = 0;
    DWORD msg = 0;
    DWORD tones = 0;
    DWORD tch = 0;
    if (!ParseUInt(p, true, id, p) || !MatchPrefix(p, ",", p) || !ParseUIntBelow(p, true, 10, msg, p) ||
        !MatchPrefix(p, ",", p) || !ParseUInt(p, true, tones, p) || !MatchPrefix(p, ",", p) ||
        !ParseUInt(p, true, tch, p)) {
        return FALSE;
    }
    RILCALLINFO r;
    std::memset(&r, 0, sizeof(r));
    r.cbSize = sizeof(r);
    r.raAddress.cbSize = sizeof(AddressRecord);
    r.dwID = id;
    // A preset value: its parameter bit is not set, so clients do not take it for a reported
    // cause. The code below replaces it and sets the bit when the report allows a more exact one.
    r.dwDisconnectCode = RIL_RESULT_CODE_ABORTED;
    // The status field holds progress values here and call list values in a "+CLCC" record; the
    // CPISTATUS bit is what tells the two apart.
    r.dwParams = RIL_PARAM_CI_ID | RIL_PARAM_CI_CPISTATUS;
    if (msg == 1 || msg == 7 || msg == 8) {
        r.dwStatus = RIL_CPISTAT_DISCONNECTED;
    } else if (msg == 6) {
        r.dwStatus = RIL_CPISTAT_CONNECTED;
    }

    bool present = false;
    // The sample "1,6,0,1,0,0,\"0123456\",129,,0" runs through all levels: call 1 is connected,
    // outgoing, of type 1 and with an address; the cause is empty and the line is 0.
    if (NextField(p, present)) {
        if (present) {
            DWORD dir = 0;
            if (!ParseUInt(p, true, dir, p)) {
                return FALSE;
            }
            r.dwDirection = dir != 0 ? RIL_CALLDIR_INCOMING : RIL_CALLDIR_OUTGOING;
            r.dwParams |= RIL_PARAM_CI_DIRECTION;
            // A new call gets its status from the direction, so for messages 4 and 9 it is set
            // only when that field is present. Message 9 always gives an outgoing call, whatever
            // the direction says.
            if (msg == 4) {
                r.dwStatus = dir != 0 ? RIL_CPISTAT_NEW_INCOMING : RIL_CPISTAT_NEW_OUTGOING;
            } else if (msg == 9) {
                r.dwStatus = RIL_CPISTAT_NEW_OUTGOING;
            }
        }
        if (NextField(p, present)) {
            if (present) {
                static constexpr DWORD kModes[11] = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0};
                DWORD mode = 0;
                if (!ParseUIntBelow(p, true, 11, mode, p)) {
                    return FALSE;
                }
                r.dwType = kModes[mode];
                r.dwParams |= RIL_PARAM_CI_TYPE;
            }
            if (NextField(p, present)) {
                char number[256] = {};
                const bool haveNumber = present;
                if (haveNumber && (*p != '"' || !ParseQuotedString(p, number, sizeof(number), p))) {
                    return FALSE;
                }
                if (NextField(p, present)) {
                    DWORD toa = 0;
                    if (present && !ParseUIntBelow(p, true, 256, toa, p)) {
                        return FALSE;
                    }
                    if (present && haveNumber && AddressFromAt(number, static_cast<BYTE>(toa), r.raAddress, 1)) {
                        r.dwParams |= RIL_PARAM_CI_ADDRESS;
                        RILTRACE_INFO(u"ParseCallProgressInformation: found address and type.");
                    }
                    if (NextField(p, present)) {
                        if (present) {
                            DWORD cause = 0;
                            if (!ParseUInt(p, true, cause, p)) {
                                return FALSE;
                            }
                            RILTRACE_INFO(
                                u"ParseCallProgressInformation: <CPI>disconnect reason for extended CPI:%d.",
                                static_cast<int>(cause));
                            // The cause is evaluated for message 1 alone: 17 becomes busy, 16
                            // keeps the preset, and other values become no carrier. For messages 7
                            // and 8 a given cause is traced and sets no disconnect code.
                            if (msg == 1) {
                                if (cause == 17) {
                                    r.dwDisconnectCode = RIL_RESULT_CODE_BUSY;
                                    r.dwParams |= RIL_PARAM_CI_DISCONNECTCODE;
                                } else if (cause != 16) {
                                    r.dwDisconnectCode = RIL_RESULT_CODE_NOCARRIER;
                                    r.dwParams |= RIL_PARAM_CI_DISCONNECTCODE;
                                }
                                // Reached with cause 16. If the tch field is 1, the disconnect is
                                // withdrawn: the status turns unknown and its bit is cleared, so
                                // that clients do not treat the call as ended on this report.
                                if (r.dwDisconnectCode == RIL_RESULT_CODE_ABORTED && tch == 1) {
                                    r.dwStatus = RIL_CPISTAT_UNKNOWN;
                                    r.dwParams &= ~RIL_PARAM_CI_CPISTATUS;
                                    RILTRACE_INFO(u"ParseCallProgressInformation: <CPI>RIL_CPISTAT_DISCONNECTED "
                                                  u"changed to UNKNOWN.");
                                }
                                RILTRACE_INFO(u"ParseCallProgressInformation: <CPI>disconnect code %d.",
                                              static_cast<int>(r.dwDisconnectCode));
                            }
                        } else if (r.dwStatus == RIL_CPISTAT_DISCONNECTED && (msg == 7 || msg == 8)) {
                            r.dwDisconnectCode = RIL_RESULT_CODE_NOCARRIER;
                            r.dwParams |= RIL_PARAM_CI_DISCONNECTCODE;
                            RILTRACE_INFO(u"ParseCallProgressInformation: <CPI>no cause code - using abort or "
                                          u"no carrier %d.",
                                          static_cast<int>(r.dwDisconnectCode));
                        }
                        // The value is not stored; it is parsed to bring the cursor to the line
                        // end. An empty field after this comma declines the report, unlike the
                        // fields before it.
                        if (*p == ',') {
                            ++p;
                            DWORD lineNo = 0;
                            if (!ParseUInt(p, true, lineNo, p)) {
                                return FALSE;
                            }
                        }
                    }
                }
            }
        }
    }
    if (!AtLineEnd(p)) {
        return FALSE;
    }
    // The type is settled before the store, so the table and the notification carry the same
    // record. The table is not cleared here, as this report concerns a single call, and the
    // notification goes out whatever the store returns.
    DetermineCallType(r);
    CallTable_Store(r);
    RILTRACE_INFO(u"ParseCallProgressInformation: <CPI>sending notification type %d.",
                  static_cast<int>(r.dwStatus));
    SetNotification(rsp, RIL_NOTIFY_CALLPROGRESSINFO, &r, sizeof(r));
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CR: <serv>   e.g. "+CR: REL ASYNC\r\n", the data service negotiated for a call (+CR=1). Other services
// are dropped.
BOOL ParseServiceReport(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    RILSERIALPORTINFO spi{sizeof(RILSERIALPORTINFO), RIL_PARAM_SPI_SYNC | RIL_PARAM_SPI_TRANSPARENT, 0, 0};
    const char* q;
    if (MatchWord(p, "ASYNC", q)) {
        spi.dwTransparent = 1;
    } else if (MatchWord(p, "SYNC", q)) {
        spi.dwSynchronous = 1;
        // Empty on purpose: both values stay 0, which describes this service. Without the branch
        // the word would fall through to the drop at the end.
        spi.dwTransparent = 1;
    } else if (MatchWord(p, "REL ASYNC", q)) {
    } else if (MatchWord(p, "REL SYNC", q)) {
        spi.dwSynchronous = 1;
    } else {
        // TRUE with the drop flag consumes the line without telling clients; FALSE would offer it
        // as unrecognized text.
        rsp->SetFlags(RSPFLAG_DROP);
        cur = LineEndOf(p);
        return TRUE;
    }
    SetNotification(rsp, RIL_NOTIFY_DATASVCNEGOTIATED, &spi, sizeof(spi));
    cur = q;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CHSR: <rx>,<tx>,<aiur>,<coding>   e.g. "+CHSR: 2,1,4,4\r\n", the HSCSD parameters of a data call (+CHSR=1).
BOOL ParseHscsdReport(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    RILHSCSDINFO h{sizeof(RILHSCSDINFO), RIL_PARAM_HSCSDI_ALL, 0, 0, 0, 0};
    DWORD aiur = 0;
    DWORD coding = 0;
    if (!ParseUInt(p, true, h.dwRxTimeslots, p) || !MatchPrefix(p, ",", p) ||
        !ParseUInt(p, true, h.dwTxTimeslots, p) || !MatchPrefix(p, ",", p) || !ParseUIntAbove(p, true, 0, aiur, p) ||
        !MatchPrefix(p, ",", p) || !ParseUInt(p, true, coding, p) || !AtLineEnd(p)) {
        return FALSE;
    }
    // Rates above 7 are stored as 0 and do not fail the line. The coding is mapped by value: in
    // "2,1,4,4" the last 4 becomes 2, 8 would become 4, and unlisted codings become 0.
    h.dwAirInterfaceUserRate = aiur <= 7 ? aiur : 0;
    switch (coding) {
    case 1: h.dwChannelCoding = 1; break;
    case 4: h.dwChannelCoding = 2; break;
    case 8: h.dwChannelCoding = 4; break;
    default: h.dwChannelCoding = 0; break;
    }
    SetNotification(rsp, RIL_NOTIFY_HSCSDPARAMSNEGOTIATED, &h, sizeof(h));
    cur = p;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------------------------
// +CCCM: "<ccm>"   e.g. "+CCCM: \"00001E\"\r\n", the current call meter (+CAOC=2). Other text is dropped.
BOOL ParseCallMeter(CAtResponse* rsp, const char*& cur)
{
    const char* p = cur;
    DWORD ccm = 0;
    // The meter is hexadecimal text, so "00001E" is reported as 30, and the payload is a plain
    // DWORD without a size header. If a step fails, p may stand in the middle of the line, so the
    // line end is searched from the untouched cursor.
    if (!MatchPrefix(p, "\"", p) || !ParseHexUInt(p, true, ccm, p) || !MatchPrefix(p, "\"", p) || !AtLineEnd(p)) {
        rsp->SetFlags(RSPFLAG_DROP);
        cur = LineEndOf(cur);
        return TRUE;
    }
    SetNotification(rsp, RIL_NOTIFY_CALLMETER, &ccm, sizeof(ccm));
    cur = p;
    return TRUE;
}
