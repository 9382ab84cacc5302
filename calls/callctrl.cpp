// Dial, answer, hang-up, call management and explicit transfer.

#include "calls/callctrl.h"

#include "calls/calllist.h"
#include "calls/callstate.h"
#include "calls/calltype.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// Turns client call requests into AT command text and puts it on the command queue. The request
// functions copy the raw input record, let a compose function or an address converter build the
// text, and return the request id that QueueCmd fills in. ComposeDialCommand and
// ComposeManageCalls only fill their output struct, so registry reads, status bits and queueing
// stay with the callers. Helper commands such as AT+CLCC or AT+CALLREJECT are queued ahead of the
// client's own command. Toolkit flags are taken with an exchange, so one pending confirmation or
// rejection replaces one command only.
constexpr int kApiDial = 25;
constexpr int kApiAnswer = 26;
constexpr int kApiHangup = 27;
constexpr int kApiDtmf = 28;
constexpr int kApiCallList = 30;
constexpr int kApiManageCalls = 31;
constexpr int kApiTransfer = 32;
constexpr int kApiBearer = 48;

// With this bit set in "Features", a leading "*31#" or "#31#" stays part of the number instead of
// becoming a dial option.
constexpr DWORD kFeatureKeepPrefix = 0x2000000;
// A number of 43 characters is still an ordinary dial; from 44 on it is queued with
// CMDOPT_LONGDIAL.
constexpr size_t kLongDialDigits = 43;

constexpr char16_t kRegPhoneKey[] = u"ControlPanel\\Phone";
constexpr char16_t kRegOemRilKey[] = u"SOFTWARE\\OEM\\RIL";

// Returns a new heap object, or null when either the allocation or its initialisation failed;
// callers report both as E_OUTOFMEMORY. Null data selects a notification that carries only its
// code.
CRilNotificationData* MakeNotification(DWORD code, const void* data, DWORD len)
{
    auto* nd = new (std::nothrow) CRilNotificationData;
    if (nd == nullptr) {
        return nullptr;
    }
    BOOL ok = data != nullptr ? nd->InitWithData(code, data, len) : nd->InitCodeOnly(code);
    if (!ok) {
        delete nd;
        return nullptr;
    }
    return nd;
}

CRilNotificationData* MakeConnectNotification(DWORD callType)
{
    // The mask names the call type as the one field that is filled in; the last field stays 0.
    RILCONNECTINFO ci{sizeof(RILCONNECTINFO), RIL_PARAM_CNI_CALLTYPE, callType, 0};
    return MakeNotification(RIL_NOTIFY_CONNECT, &ci, sizeof(ci));
}

// The value "MMI_String_from_Dialer" the dialer leaves behind is gone once a dial starts.
void DeleteDialerMmiString()
{
    DWORD type = 0;
    std::vector<uint8_t> data;
    if (plat::RegGetValue(plat::RegRoot::LocalMachine, kRegDriverKey, u"MMI_String_from_Dialer", &type, &data)) {
        plat::RegDeleteValue(plat::RegRoot::LocalMachine, kRegDriverKey, u"MMI_String_from_Dialer");
    }
}

// Circuit data dial: the data port, and the bearer when ISDN data calls are set up with other values than
// the modem's defaults (speed 7, name 0, connection element 1).
void PrepareDataDial()
{
    // The port is written for each data dial, before the ISDN switch is looked at.
    WriteRegistryString(kHKLM, kRegRilKey, u"DataPort", u"SMD9:");
    BYTE isdn = 0;
    // A missing switch counts as off, and the modem then keeps the bearer it has.
    if (!ReadRegistryFlag(kHKCU, kRegPhoneExtendKey, u"CSDISDNEnable", &isdn) || isdn == 0) {
        return;
    }
    DWORD speed = 0;
    DWORD name = 0;
    DWORD ce = 0;
    // All three values are needed; if one cannot be read, no bearer command is sent rather than
    // one with a made-up part.
    if (!ReadRegistryDword(kHKCU, kRegPhoneExtendKey, u"CBSTSpeed", &speed) ||
        !ReadRegistryDword(kHKCU, kRegPhoneExtendKey, u"CBSTName", &name) ||
        !ReadRegistryDword(kHKCU, kRegPhoneExtendKey, u"CBSTCe", &ce)) {
        return;
    }
    if (speed == 7 && name == 0 && ce == 1) {
        return;
    }
    char cmd[64];
    // Speed 71, name 0 and element 1 give "AT+CBST=71,0,1\r". RILDrv_Dial calls this before it
    // queues the dial, so the bearer command enters the queue first.
    if (StrFormat(cmd, sizeof(cmd), "AT+CBST=%u,%u,%u\r", speed, name, ce)) {
        QueueInternalCmd(kApiBearer, cmd, CMDOPT_NONE, g_dwTimeoutCmdNoOp.load());
    }
}

// A long DTMF tone still sounding is stopped before the dial.
void StopLongDtmf()
{
    // The lock spans the test, the stop command and the reset, so another holder of g_csDtmf
    // cannot see the tone half stopped.
    CRilAutoLock lock(g_csDtmf);
    if (!g_fEnableDTMFSupport.load() || !g_fLongDtmfActive.load()) {
        return;
    }
    char cmd[32];
    // The digit is the low byte of the stored value; '5' gives "AT$VTS=5,0\r".
    const char digit = static_cast<char>(g_chLongDtmf.load() & 0xFF);
    if (StrFormat(cmd, sizeof(cmd), "AT$VTS=%c,0\r", digit)) {
        QueueInternalCmd(kApiDtmf, cmd, CMDOPT_NONE, g_dwTimeoutAPIDefault.load());
    }
    // The tone counts as stopped from here on, without waiting for the modem's answer to the
    // command.
    g_chLongDtmf = LONGDTMF_IDLE;
    g_fLongDtmfActive = FALSE;
}

void QueueCallReject()
{
    QueueInternalCmd(APIID_NONE, "AT+CALLREJECT=1\r", CMDOPT_INIT, g_dwTimeoutCmdOnline.load());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Dial

HRESULT ComposeDialCommand(const char* address, DWORD callType, DWORD dialOptions, const DWORD* features,
                           DialCommand& out)
{
    // The text is written only after the number has passed every check, so each E_INVALIDARG
    // return leaves szText empty.
    std::memset(&out, 0, sizeof(out));
    if (callType == 0 || callType > 5) {
        return E_INVALIDARG;
    }
    // A null address gets length 0 and is turned down further on, where no digit was kept.
    const size_t len = address != nullptr ? StrNLen(address, 256) : 0;
    // A dial string never holds what would end the command line or open a quoted field.
    for (size_t i = 0; i < len; ++i) {
        // Compared as unsigned, so a byte of 0x80 or more is not mistaken for a control character
        // where char is signed. Such bytes pass here and are dropped by the filter below.
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c < 0x20 || c == ';' || c == '"') {
            return E_INVALIDARG;
        }
    }
    size_t from = 0;
    DWORD opts = dialOptions;
    // The prefix is removed only when "Features" was read and its keep bit is clear. Something
    // must follow the prefix: a bare "*31#" has length 4 and is dialled as it stands, while
    // "*31#5551234" becomes 5551234 with RIL_DIALOPT_PRESENTID.
    if (features != nullptr && (*features & kFeatureKeepPrefix) == 0 && len > 4) {
        if (std::strncmp(address, "*31#", 4) == 0) {
            opts |= RIL_DIALOPT_PRESENTID;
            from = 4;
        } else if (std::strncmp(address, "#31#", 4) == 0) {
            opts |= RIL_DIALOPT_RESTRICTID;
            from = 4;
        }
    }
    size_t n = 0;
    for (size_t i = from; i < len; ++i) {
        // Characters outside the filter are skipped without an error: "+1 (555) 12-34" becomes
        // "+15551234". strchr would also match a NUL, but len ends before the first one.
        if (std::strchr(kDialFilter, address[i]) == nullptr) {
            continue;
        }
        // Tested before the store, so 252 characters are accepted and the 253rd fails. This bound
        // is what lets the unchecked appends below fit into szText.
        if (n == DIAL_MAX_DIGITS) {
            return E_INVALIDARG;
        }
        out.szNumber[n++] = address[i];
    }
    out.szNumber[n] = 0;
    // Reached with nothing kept for a null or empty address, and also for one such as "()-" that
    // the filter empties.
    if (n == 0) {
        return E_INVALIDARG;
    }
    out.dwOptions = CMDOPT_SIMDEFER | CMDOPT_DIAL;
    if (n > kLongDialDigits) {
        out.dwOptions |= CMDOPT_LONGDIAL;
    }
    StrCopy(out.szText, sizeof(out.szText), "ATD");
    StrAppend(out.szText, sizeof(out.szText), out.szNumber);
    // The suffix order is fixed: "G", then "I" or "i", then ";", then the carriage return that
    // ends the command.
    if ((opts & RIL_DIALOPT_CLOSEDGROUP) != 0) {
        StrAppend(out.szText, sizeof(out.szText), "G");
    }
    // Restriction is tested first, so it wins when both identity bits are set, for example one
    // from the caller's options and one from the prefix.
    if ((opts & RIL_DIALOPT_RESTRICTID) != 0) {
        StrAppend(out.szText, sizeof(out.szText), "I");
    } else if ((opts & RIL_DIALOPT_PRESENTID) != 0) {
        StrAppend(out.szText, sizeof(out.szText), "i");
    }
    // Types 1 and 4 end in ";", which in the AT dial syntax asks for a voice call. Type 1 with
    // 5551234 and a restricted identity gives "ATD5551234I;\r". Types 3 and 5 get neither the
    // semicolon nor the connect delay.
    if (callType == 1 || callType == 4) {
        StrAppend(out.szText, sizeof(out.szText), ";");
    } else if (callType == 2) {
        out.dwOptions |= CMDOPT_CONNECTDELAY;
    }
    StrAppend(out.szText, sizeof(out.szText), "\r");
    out.dwDialOptions = opts;
    return S_OK;
}

// Everything that can refuse the dial apart from the queue itself comes first; bearer, tone and
// call-list commands are queued only once the number and the notification are ready. A new check
// belongs above that point, or a refused dial would still send commands.
HRESULT RILDrv_Dial(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(RILDIALINPUT)) {
        return E_FAIL;
    }
    RILDIALINPUT input;
    // The input is a plain byte buffer that may not be aligned for the struct, so it is copied
    // instead of cast.
    std::memcpy(&input, in, sizeof(input));
    if (input.szAddress[0] == 0) {
        return E_FAIL;
    }
    // Done ahead of the g_fDialAllowed test, so the value is removed even when dialling is not
    // allowed.
    DeleteDialerMmiString();
    if (!g_fDialAllowed.load()) {
        return E_FAIL;
    }
    DWORD features = 0;
    // A failed read is passed on as null, not as 0, because ComposeDialCommand strips the prefix
    // for 0 but keeps it for null.
    const bool haveFeatures = ReadRegistryDword(kHKCU, kRegPhoneKey, u"Features", &features);
    DialCommand dial;
    HRESULT hr = ComposeDialCommand(input.szAddress, input.dwCallType, input.dwOptions,
                                    haveFeatures ? &features : nullptr, dial);
    if (hr < 0) {
        return hr;
    }
    CRilNotificationData* nd = nullptr;
    // The same two types that get the semicolon carry a connect notification; the others are
    // queued without one.
    if (input.dwCallType == 1 || input.dwCallType == 4) {
        nd = MakeConnectNotification(input.dwCallType);
        if (nd == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    if (input.dwCallType == 2) {
        PrepareDataDial();
    }
    const char* text = dial.szText;
    // Reading and clearing in one step keeps a second dial from using the same confirmation. Only
    // the text changes: the options and the number composed above still go with the command.
    if (g_fToolkitDialPending.exchange(FALSE)) {
        // The user confirmed the toolkit's call set-up.
        text = "AT+GTKD=1\r";
    }
    // Armed before the dial is queued, with the filtered number, also when the toolkit text
    // replaces "ATD".
    DialedCall_Arm(input.dwCallType, dial.szNumber);
    g_dwPendingLongDtmf = 0;
    StopLongDtmf();
    // The call table is refreshed ahead of the dial.
    QueueInternalCmd(kApiCallList, "AT+CLCC\r", CMDOPT_NONE, g_dwTimeoutCmdInit.load(), &ParseDialCallList);

    HRESULT id = 0;
    if (!QueueCmd(c, text, dial.dwOptions, kApiDial, nullptr, nd, id)) {
        return E_FAIL;
    }
    // Taken only after the dial was queued, so a failed queueing leaves the flag set and the
    // status bit unset.
    if (g_fVideoCallArmed.exchange(FALSE)) {
        SetPhoneStatusBits(PHONESTATUS_VIDEOCALL);
    }
    return id;
}

// ---------------------------------------------------------------------------------------------------------------
// Answer and hang-up

HRESULT RILDrv_Answer(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    ResetRingState();
    ClearPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING);
    g_callHooks.ResetAutoPickRingCount();
    // Voice is the type reported unless CallType_TakeAnswerType puts another one in its place.
    DWORD type = RIL_CALLTYPE_VOICE;
    CallType_TakeAnswerType(type);
    CRilNotificationData* nd = MakeConnectNotification(type);
    if (nd == nullptr) {
        return E_OUTOFMEMORY;
    }
    // ParseCallEndReport ends the ring tone only while this flag is set, so an answered call does
    // not trigger that broadcast when it ends later.
    g_fSingleIncomingCall = FALSE;
    HRESULT id = 0;
    if (!QueueCmd(c, "ATA\r", CMDOPT_ANSWER, kApiAnswer, nullptr, nd, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_Hangup(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    ResetRingState();
    ClearPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
    g_callHooks.ResetAutoPickRingCount();
    CRilNotificationData* nd = nullptr;
    // An exclusive owner's hang-up is announced by a code without data; for other clients it is a
    // disconnect marked as locally initiated.
    if (c->FExclusiveOwner()) {
        nd = MakeNotification(RIL_NOTIFY_OWNERHANGUP, nullptr, 0);
    } else {
        const DWORD local = RIL_DISCINIT_LOCAL;
        nd = MakeNotification(RIL_NOTIFY_DISCONNECT, &local, sizeof(local));
    }
    if (nd == nullptr) {
        return E_OUTOFMEMORY;
    }
    const char* text = "ATH\r";
    // The flag is consumed here, so the next hang-up sends "ATH" again. The release time is
    // recorded only for "ATH", not for turning down the toolkit's request.
    if (g_fToolkitHangupPending.exchange(FALSE)) {
        // The user rejected the toolkit's call set-up.
        text = "AT+GTKD=0\r";
    } else {
        g_dwLastReleaseTick = plat::GetTickCount();
    }
    HRESULT id = 0;
    if (!QueueCmd(c, text, CMDOPT_HANGUP, kApiHangup, nullptr, nd, id)) {
        return E_FAIL;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------------------------
// Call management

HRESULT ComposeManageCalls(DWORD command, DWORD id, bool present, ManageCallsCommand& out)
{
    // Clearing gives the defaults: a case that sets nothing has no queue options and no
    // notification.
    std::memset(&out, 0, sizeof(out));
    // Each valid case either sets this or formats into szText with the call identifier.
    const char* fixed = nullptr;
    FmtResult fr;
    switch (command) {
    case RIL_CALLCMD_RELEASEHELD:
        fixed = "AT+CHLD=0\r";
        out.dwOptions = CMDOPT_HANGUP;
        out.fNotify = true;
        break;
    case RIL_CALLCMD_RELEASEACTIVE_ACCEPTHELD:
        fixed = "AT+CHLD=1\r";
        out.fNotify = true;
        break;
    case RIL_CALLCMD_RELEASECALL:
        // Identifier 0 names no call, so a bare "AT" stands in. It releases nothing, but its
        // success still brings the call-state notification.
        if (id == 0) {
            fixed = "AT\r";
            out.dwOptions = CMDOPT_NOOP | CMDOPT_HANGUP;
            out.fNotify = true;
        } else if (present) {
            // The identifier follows the 1 directly: call 2 gives "AT+CHLD=12\r", which releases
            // that call alone.
            fr = StrFormat(out.szText, sizeof(out.szText), "AT+CHLD=1%u\r", id);
            out.fNotify = true;
        } else {
            // An identifier missing from the call list is sent to the network as a USSD string
            // instead: 7 gives AT+CUSD=1,"17",15. No call state changes here, so fNotify stays
            // false.
            fr = StrFormat(out.szText, sizeof(out.szText), "AT+CUSD=1,\"1%u\",15\r", id);
            out.dwOptions = CMDOPT_SENSITIVE;
        }
        break;
    case RIL_CALLCMD_HOLDACTIVE_ACCEPTHELD:
        fixed = "AT+CHLD=2\r";
        out.fNotify = true;
        break;
    case RIL_CALLCMD_HOLDALLBUTONE:
        // The same split as for releasing one call, with a leading 2: call 3 gives "AT+CHLD=23\r"
        // when present, otherwise the string "23" over USSD.
        if (present) {
            fr = StrFormat(out.szText, sizeof(out.szText), "AT+CHLD=2%u\r", id);
        } else {
            fr = StrFormat(out.szText, sizeof(out.szText), "AT+CUSD=1,\"2%u\",15\r", id);
            out.dwOptions = CMDOPT_SENSITIVE;
        }
        break;
    case RIL_CALLCMD_ADDHELDTOCONF:
        fixed = "AT+CHLD=3\r";
        break;
    case RIL_CALLCMD_EXPLICITTRANSFER:
        fixed = "AT+CHLD=4\r";
        out.fNotify = true;
        break;
    case RIL_CALLCMD_CCBS:
        fixed = "AT+CUSD=1,\"2A333723\",15\r";
        break;
    default:
        return E_INVALIDARG;
    }
    // The format result counts only when no fixed text was chosen; the fixed cases never assign
    // it.
    if (fixed != nullptr) {
        StrCopy(out.szText, sizeof(out.szText), fixed);
    } else if (!fr) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Ring state and ring bits are cleared before the command value is checked, so even a command that
// ends in E_INVALIDARG stops the ringing state.
HRESULT RILDrv_ManageCalls(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(RILMANAGECALLSINPUT)) {
        return E_FAIL;
    }
    RILMANAGECALLSINPUT input;
    std::memcpy(&input, in, sizeof(input));
    ResetRingState();
    ClearPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING);
    g_callHooks.ResetAutoPickRingCount();

    const bool present = CallPresent(input.dwID);
    ManageCallsCommand mc;
    HRESULT hr = ComposeManageCalls(input.dwCommand, input.dwID, present, mc);
    if (hr < 0) {
        return hr;
    }
    // The registry value is a one-time mark: it is set back to 0 when used. If that write fails,
    // it is only traced and the reject is queued all the same, ahead of "AT+CHLD=0".
    if (input.dwCommand == RIL_CALLCMD_RELEASEHELD) {
        DWORD reject = 0;
        if (ReadRegistryDword(kHKLM, kRegOemRilKey, u"MTCallReject", &reject) && reject == 1) {
            // The user pressed the end key on a ringing call.
            RILTRACE_INFO(u"ManageCalls: press END Key.");
            if (!WriteRegistryDword(kHKLM, kRegOemRilKey, u"MTCallReject", 0)) {
                RILTRACE_ERROR(u"ManageCalls: clear registry entry fail!");
            }
            QueueCallReject();
        }
    }
    // True exactly when ComposeManageCalls built "AT+CHLD=1<id>"; the bare "AT" and the USSD form
    // release no listed call and must not touch the release state.
    const bool releaseOne = input.dwCommand == RIL_CALLCMD_RELEASECALL && input.dwID != 0 && present;
    if (releaseOne && input.dwID == 2 && g_fSBMFeatures.load()) {
        QueueCallReject();
    }
    if (releaseOne) {
        ClearPhoneStatusBits(PHONESTATUS_VIDEOCALL);
        g_dwLastReleaseTick = plat::GetTickCount();
    }
    CRilNotificationData* nd = nullptr;
    if (mc.fNotify) {
        nd = MakeNotification(RIL_NOTIFY_CALLSTATECHANGED, nullptr, 0);
        if (nd == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT id = 0;
    if (!QueueCmd(c, mc.szText, mc.dwOptions, kApiManageCalls, nullptr, nd, id)) {
        return E_FAIL;
    }
    return id;
}

// ---------------------------------------------------------------------------------------------------------------
// Explicit transfer

HRESULT RILDrv_TransferCall(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(RILTRANSFERINPUT)) {
        return E_FAIL;
    }
    RILTRANSFERINPUT input;
    std::memcpy(&input, in, sizeof(input));
    char number[RIL_ADDR_MAXLEN + 1];
    BYTE toa = 0;
    // The converter supplies both the digits and their address type; its error code goes back to
    // the client unchanged.
    HRESULT hr = AddressToAt(input.raAddress, number, sizeof(number), toa, 1);
    if (hr < 0) {
        return hr;
    }
    char cmd[600];
    // The carriage return is left off for now because a subaddress may still be appended.
    if (!StrFormat(cmd, sizeof(cmd), "AT+CTFR=\"%s\",%u", number, static_cast<unsigned>(toa))) {
        return E_INVALIDARG;
    }
    const DWORD both = RIL_PARAM_SUBADDR_TYPE | RIL_PARAM_SUBADDR_TEXT;
    // Type and text are usable only together; with one of them missing the transfer goes out
    // without a subaddress.
    if ((input.rsaSubAddress.dwParams & both) == both) {
        SubaddressRecord sa;
        // The two record types are separate declarations, so the byte copy below relies on equal
        // size; a change to one alone stops the build.
        static_assert(sizeof(sa) == sizeof(input.rsaSubAddress));
        std::memcpy(&sa, &input.rsaSubAddress, sizeof(sa));
        char sub[RIL_ADDR_MAXLEN + 1];
        BYTE satype = 0;
        hr = SubaddressToAt(sa, sub, sizeof(sub), satype);
        if (hr < 0) {
            return hr;
        }
        if (!StrAppendFormat(cmd, sizeof(cmd), ",\"%s\",%u", sub, static_cast<unsigned>(satype))) {
            return E_INVALIDARG;
        }
    }
    if (!StrAppend(cmd, sizeof(cmd), "\r")) {
        return E_INVALIDARG;
    }
    HRESULT id = 0;
    // The transfer is queued without a notification, so the client learns the outcome from the
    // command's own response.
    if (!QueueCmd(c, cmd, CMDOPT_NONE, kApiTransfer, nullptr, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}
