// SIM identity and security: IMSI, PIN state, PIN entry, facility locks and PIN changes.

#include "calls/simlock.h"

#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/settings.h"
#include "engine/atparse.h"
#include "engine/hooks.h"
#include "engine/pinprotect.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/lifetrace.h"
#include "lifecycle/postproc.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <cstring>

// Composes and queues the SIM security commands and parses their answers. A request with an input
// record copies it into a self-wiping structure, checks the texts, formats the command and hands
// it to QueuePinCommand, which saves a PIN to repeat after a modem restart and wipes the text.
// Parsed answers and the response hooks write the shared state words, and later requests read two
// of them: the modem's own PIN state decides whether an entered PIN is saved, and the last PIN
// state picks the form of an unblocking command.
std::atomic<DWORD> g_dwLastPinState{0};
std::atomic<DWORD> g_dwPukResetState{0};
std::atomic<DWORD> g_dwSimLockState{0};
std::atomic<DWORD> g_dwModemPinState{0};

namespace {

constexpr int kApiImsi = 63;
constexpr int kApiPinState = 64;
constexpr int kApiEnterPin = 65;
constexpr int kApiGetFacilityLock = 66;
constexpr int kApiSetFacilityLock = 67;
constexpr int kApiChangePin = 68;

// "SIMState" of an answer whose text is not in the table.
constexpr DWORD kUnknownStatePosition = 17;

constexpr DWORD kOptSensitive = CMDOPT_SENSITIVE;
constexpr DWORD kOptPinEntry = CMDOPT_SENSITIVE | CMDOPT_PINENTRY;
// CMDOPT_PINRELATED goes with a command whose PIN is stored. The PIN entry adds the same flag to
// kOptPinEntry, but only when it stores one.
constexpr DWORD kOptStoresPin = CMDOPT_SENSITIVE | CMDOPT_PINRELATED;

const char* const kFacilities[] = {"", "CS", "PS", "PF", "SC", "P2", "FD", "PN", "PU", "PP", "PC"};
const char* const kBarrings[] = {"", "AO", "OI", "OX", "AI", "IR", "NS", "AB", "AG", "AC"};
// The order is part of the contract: LockedStateOfText returns index + 1, so moving or inserting
// an entry shifts the reported states, the "SIMState" value and the comparisons with the
// RIL_LOCKEDSTATE constants.
const char* const kLockedStates[] = {
    "READY",      "SIM PIN",    "SIM PUK",       "PH-SIM PIN",    "PH-FSIM PIN", "PH-FSIM PUK",
    "SIM PIN2",   "SIM PUK2",   "PH-NET PIN",    "PH-NET PUK",    "PH-NETSUB PIN", "PH-NETSUB PUK",
    "PH-SP PIN",  "PH-SP PUK",  "PH-CORP PIN",   "PH-CORP PUK",
};
static_assert(sizeof(kLockedStates) / sizeof(kLockedStates[0]) == 16);

// The facilities whose password is the SIM PIN or PIN2.
bool PinFacility(DWORD facility)
{
    return facility == RIL_LOCKFACILITY_SIM || facility == RIL_LOCKFACILITY_SIM_PIN2 ||
           facility == RIL_LOCKFACILITY_SIM_FIXEDIALING;
}

size_t SecretMaxFor(DWORD facility)
{
    return PinFacility(facility) ? kPinMaxLen : kCodeMaxLen;
}

// Sets both words, since a state that arrives through this hook counts as the modem's own. The two
// can differ only through the cold-boot substitution in ParseGetPinState.
void SetLastPinStateHook(DWORD state)
{
    g_dwLastPinState = state;
    g_dwModemPinState = state;
}

void SetSimLockStateHook(DWORD state)
{
    g_dwSimLockState = state;
}

// Blob and size change only on success, which is why the parse functions clear them first. The
// allocated block passes to whoever receives the blob.
HRESULT DwordResult(DWORD value, void*& blob, DWORD& size)
{
    auto* p = static_cast<DWORD*>(plat::LocalAlloc(sizeof(DWORD)));
    if (p == nullptr) {
        return E_OUTOFMEMORY;
    }
    *p = value;
    blob = p;
    size = sizeof(DWORD);
    return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// State

void ResetSimLockState()
{
    g_dwLastPinState = 0;
    g_dwModemPinState = 0;
    g_dwPukResetState = 0;
    g_dwSimLockState = 0;
}

void InstallSimLockHooks()
{
    // The reset comes before the hooks are installed, so that a state delivered through a new hook
    // is not wiped again.
    ResetSimLockState();
    g_rxHooks.SetLastPinState = &SetLastPinStateHook;
    g_rxHooks.SetSimLockState = &SetSimLockStateHook;
    g_lifeHooks.ParseSimPinState = &ParseGetPinState;
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers

const char* LockFacilityText(DWORD facility)
{
    // The facility is unsigned, so the upper bound alone keeps the index inside the table. A value
    // of 11 gives null, which the requests turn into E_INVALIDARG.
    return facility <= RIL_LOCKFACILITY_MAX ? kFacilities[facility] : nullptr;
}

const char* BarringFacilityText(DWORD type)
{
    return type <= RIL_BARRTYPE_MAX ? kBarrings[type] : nullptr;
}

DWORD LockedStateOfText(const char* text)
{
    for (DWORD i = 0; i < 16; ++i) {
        // The whole text has to match: a prefix test would take "SIM PIN2" for "SIM PIN". "SIM
        // PUK" sits at index 2 and so gives 3.
        if (std::strcmp(text, kLockedStates[i]) == 0) {
            return i + 1;
        }
    }
    return RIL_LOCKEDSTATE_UNKNOWN;
}

bool ValidateSecret(const char* field, size_t size, size_t maxLen)
{
    const size_t len = StrNLen(field, size);
    // A length equal to size means that the field holds no NUL, and formatting it with %s would
    // read past its end. With maxLen 8, "1234" passes while "123" and a nine-digit text are
    // refused.
    if (len == size || len < kSecretMinLen || len > maxLen) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (field[i] < '0' || field[i] > '9') {
            return false;
        }
    }
    return true;
}

bool SimPinBeingAnswered()
{
    // Reads the modem's word and not g_dwLastPinState, which the cold-boot rule can set to READY
    // while the SIM still asks for its PIN.
    const DWORD s = g_dwModemPinState.load();
    return s == RIL_LOCKEDSTATE_SIM_PIN || s == RIL_LOCKEDSTATE_SIM_PUK;
}

// Queues a composed command and wipes it; stores the PIN it names first (the command's failure clears it).
HRESULT QueuePinCommand(CRilClientHandle* c, PinCommand& cmd, int api, PFN_CMD_PARSE parse)
{
    if (cmd.storePin != nullptr) {
        ProtectPin(cmd.storePin);
    }
    // Remembered here because WipePinCommand sets storePin to null before the failure branch needs
    // to know whether a PIN was stored.
    const bool stored = cmd.storePin != nullptr;
    HRESULT id = 0;
    const BOOL queued = QueueCmd(c, cmd.szText, cmd.dwOptions, api, parse, nullptr, id);
    WipePinCommand(cmd);
    if (!queued) {
        // A PIN that is never sent must not be entered after a restart either.
        if (stored) {
            ClearProtectedPin();
        }
        return E_FAIL;
    }
    return id;
}

namespace {

// A request whose input record composes one command without a parse function: the input copy is wiped on
// return, the command by QueuePinCommand.
template <class Input>
HRESULT ComposeAndQueue(CRilClientHandle* client, const BYTE* in, DWORD inLen,
                        HRESULT (*compose)(const Input&, PinCommand&), int api)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    SecretInput<Input> input(in, inLen);
    if (!input.ok) {
        return E_FAIL;
    }
    PinCommand cmd;
    const HRESULT hr = compose(input.v, cmd);
    if (hr < 0) {
        return hr;
    }
    // storePin may point into input.v, so the command has to be queued while input is still alive.
    // Its destructor wipes the record only after this call has returned.
    return QueuePinCommand(c, cmd, api, nullptr);
}

}  // namespace

void WipePinCommand(PinCommand& cmd)
{
    SecureZero(cmd.szText, sizeof(cmd.szText));
    // Only the pointer is dropped. The PIN itself lies in the request's input record, which
    // SecretInput wipes.
    cmd.storePin = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// IMSI and PIN state

HRESULT RILDrv_GetImsi(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    return QueueCmd(c, "AT+CIMI\r", kOptSensitive, kApiImsi, &ParseGetImsi, nullptr, id) ? id : E_FAIL;
}

HRESULT ParseGetImsi(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    if (rsp == nullptr) {
        return E_FAIL;
    }
    const char* p = rsp;
    SkipLineStart(p, p);
    char imsi[RIL_IMSI_RESULT_SIZE] = {};
    const char* q = p;
    if (!ParseUntilChar(p, '\r', imsi, sizeof(imsi), q)) {
        return E_FAIL;
    }
    // The text must be followed by a line end, so an answer that breaks off early fails and does
    // not pass as a complete identity.
    if (!MatchLineStart(q, q)) {
        return E_FAIL;
    }
    auto* out = static_cast<char*>(plat::LocalAlloc(RIL_IMSI_RESULT_SIZE));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memset(out, 0, RIL_IMSI_RESULT_SIZE);
    // The copy stops at 255 bytes, so the zeroed block keeps its terminator. The reported size is
    // the full block, whatever the length of the text.
    std::memcpy(out, imsi, StrNLen(imsi, RIL_IMSI_RESULT_SIZE - 1));
    blob = out;
    size = RIL_IMSI_RESULT_SIZE;
    return S_OK;
}

HRESULT RILDrv_GetPinState(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    return QueueCmd(c, "AT+CPIN?\r", CMDOPT_NONE, kApiPinState, &ParseGetPinState, nullptr, id) ? id : E_FAIL;
}

HRESULT ParseGetPinState(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    if (rsp == nullptr) {
        return E_FAIL;
    }
    const char* p = rsp;
    SkipLineStart(p, p);
    if (!MatchPrefix(p, "+CPIN: ", p)) {
        return E_FAIL;
    }
    char text[260] = {};
    const char* q = p;
    if (!ParseUntilChar(p, '\r', text, sizeof(text), q) || !MatchLineStart(q, q)) {
        return E_FAIL;
    }
    DWORD v = LockedStateOfText(text);
    // Keeps the real answer, while v may be replaced below. On a cold boot "SIM PIN" gives
    // position 2 and v 1: the registry and g_dwModemPinState then hold 2, while g_dwLastPinState
    // and the client see READY.
    const DWORD position = v != RIL_LOCKEDSTATE_UNKNOWN ? v : kUnknownStatePosition;

    // After a cold boot the modem may still report its PIN state from before; clients see the SIM as ready
    // unless that is switched off.
    if (g_fColdBoot.load() && !g_fDisableFakeCPIN.load()) {
        v = RIL_LOCKEDSTATE_READY;
        LifeLog("Fake CPIN State To PIN READYr\n");
    } else {
        LifeLog("Not Fake CPIN State To PIN READY\r\n");
    }
    WriteRegistryDword(kHKLM, kRegDriverKey, u"SIMState", position);
    g_dwModemPinState = position != kUnknownStatePosition ? position : RIL_LOCKEDSTATE_UNKNOWN;

    g_dwLastPinState = v;
    if (v == RIL_LOCKEDSTATE_SIM_PUK) {
        DWORD waiting = 1;
        // Moves the state from 1 to 2 and from no other value: 0 means that no recovery is
        // waiting, and 2 has been reached already. The exchange also avoids overwriting a change
        // made by another thread in between.
        g_dwPukResetState.compare_exchange_strong(waiting, 2);
    }
    // An unknown text is still a successful answer with the unknown state. Returning here keeps it
    // away from UpdateSIMState and the SMS selection, even when the cold-boot rule has put READY
    // into v.
    if (position == kUnknownStatePosition) {
        return DwordResult(RIL_LOCKEDSTATE_UNKNOWN, blob, size);
    }
    UpdateSIMState(v);
    // The flag limits the selection to the first READY answer. A READY substituted on a cold boot
    // counts as well.
    if (v == RIL_LOCKEDSTATE_READY && !g_fSmsServiceUpdated.load()) {
        LifeLog("UpdateSmsServiceRegistry after PIN is READY\r\n");
        g_postHooks.SelectSmsService();
        g_fSmsServiceUpdated = TRUE;
    }
    return DwordResult(v, blob, size);
}

// ---------------------------------------------------------------------------------------------------------------
// PIN entry

HRESULT ComposeEnterPin(const RILENTERPININPUT& in, PinCommand& out)
{
    out.szText[0] = 0;
    out.storePin = nullptr;
    out.dwOptions = 0;
    const bool newPin = in.fNewPin != 0;
    // With a new PIN the first text is an unblocking key (8 digits), otherwise a PIN or phone-lock code.
    if (!ValidateSecret(in.szPin, sizeof(in.szPin), kCodeMaxLen) ||
        (newPin && !ValidateSecret(in.szNewPin, sizeof(in.szNewPin), kPinMaxLen))) {
        return E_INVALIDARG;
    }
    FmtResult r = newPin ? StrFormat(out.szText, sizeof(out.szText), "AT+CPIN=\"%s\",\"%s\"\r", in.szPin, in.szNewPin)
                         : StrFormat(out.szText, sizeof(out.szText), "AT+CPIN=\"%s\"\r", in.szPin);
    if (!r) {
        WipePinCommand(out);
        return E_INVALIDARG;
    }
    // Only the SIM PIN is entered again after a modem restart: a PIN2, PUK2 or phone-lock code neither
    // replaces nor clears it.
    if (SimPinBeingAnswered()) {
        out.dwOptions = kOptPinEntry | CMDOPT_PINRELATED;
        // With a new PIN the first text is the unblocking key, and the SIM will ask for the new
        // PIN next time, so that is the one to keep. The pointer is valid only as long as the
        // input record.
        out.storePin = newPin ? in.szNewPin : in.szPin;
    } else {
        out.dwOptions = kOptPinEntry;
    }
    return S_OK;
}

HRESULT RILDrv_EnterPin(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    return ComposeAndQueue<RILENTERPININPUT>(client, in, inLen, &ComposeEnterPin, kApiEnterPin);
}

// ---------------------------------------------------------------------------------------------------------------
// Facility locks

HRESULT RILDrv_GetFacilityLock(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    // Handled here and not through ComposeAndQueue, because that helper queues without a parse
    // function and this request needs one for its answer.
    SecretInput<RILGETFACILITYLOCKINPUT> input(in, inLen);
    if (!input.ok) {
        return E_FAIL;
    }
    const RILGETFACILITYLOCKINPUT& v = input.v;
    const char* fac = LockFacilityText(v.dwFacility);
    if (fac == nullptr) {
        return E_INVALIDARG;
    }
    const bool password = v.fPassword != 0;
    if (password && !ValidateSecret(v.szPassword, sizeof(v.szPassword), SecretMaxFor(v.dwFacility))) {
        return E_INVALIDARG;
    }
    PinCommand cmd;
    // A status query does not replace the stored PIN, even when its password is the SIM PIN.
    cmd.storePin = nullptr;
    cmd.dwOptions = kOptSensitive;
    FmtResult r = password ? StrFormat(cmd.szText, sizeof(cmd.szText), "AT+CLCK=\"%s\",2,\"%s\"\r", fac, v.szPassword)
                           : StrFormat(cmd.szText, sizeof(cmd.szText), "AT+CLCK=\"%s\",2\r", fac);
    if (!r) {
        WipePinCommand(cmd);
        return E_INVALIDARG;
    }
    return QueuePinCommand(c, cmd, kApiGetFacilityLock, &ParseGetFacilityLock);
}

HRESULT ParseGetFacilityLock(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    if (rsp == nullptr) {
        return E_FAIL;
    }
    const char* p = rsp;
    SkipLineStart(p, p);
    DWORD status = 0;
    // The limit of 2 admits only 0 and 1, and the line has to end right behind the digit. "+CLCK:
    // 1" gives RIL_LOCKSTATUS_ENABLED, while "+CLCK: 1,7" fails.
    if (!MatchPrefix(p, "+CLCK: ", p) || !ParseUIntBelow(p, true, 2, status, p) || !MatchLineStart(p, p)) {
        return E_FAIL;
    }
    return DwordResult(status == 1 ? RIL_LOCKSTATUS_ENABLED : RIL_LOCKSTATUS_DISABLED, blob, size);
}

HRESULT ComposeSetFacilityLock(const RILSETFACILITYLOCKINPUT& in, PinCommand& out)
{
    out.szText[0] = 0;
    out.storePin = nullptr;
    out.dwOptions = kOptSensitive;
    const char* fac = LockFacilityText(in.dwFacility);
    if (fac == nullptr) {
        return E_INVALIDARG;
    }
    // Only the two defined states: anything else must not turn into an unlock.
    if (in.dwStatus != RIL_LOCKSTATUS_DISABLED && in.dwStatus != RIL_LOCKSTATUS_ENABLED) {
        return E_INVALIDARG;
    }
    const bool password = in.fPassword != 0;
    if (password && !ValidateSecret(in.szPassword, sizeof(in.szPassword), SecretMaxFor(in.dwFacility))) {
        return E_INVALIDARG;
    }
    // The status constants are not the digits of the command: enabled becomes 1 and disabled 0.
    // The check above has already refused other values, so the 0 cannot stand for an undefined
    // status.
    const DWORD mode = in.dwStatus == RIL_LOCKSTATUS_ENABLED ? 1 : 0;
    FmtResult r = password
                      ? StrFormat(out.szText, sizeof(out.szText), "AT+CLCK=\"%s\",%u,\"%s\"\r", fac, mode, in.szPassword)
                      : StrFormat(out.szText, sizeof(out.szText), "AT+CLCK=\"%s\",%u\r", fac, mode);
    if (!r) {
        WipePinCommand(out);
        return E_INVALIDARG;
    }
    // Turning the SIM PIN lock on: this PIN is the one to enter after a modem restart.
    if (in.dwFacility == RIL_LOCKFACILITY_SIM && password && mode == 1) {
        out.storePin = in.szPassword;
        out.dwOptions = kOptStoresPin;
    }
    return S_OK;
}

HRESULT RILDrv_SetFacilityLock(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    return ComposeAndQueue<RILSETFACILITYLOCKINPUT>(client, in, inLen, &ComposeSetFacilityLock, kApiSetFacilityLock);
}

// ---------------------------------------------------------------------------------------------------------------
// PIN change

HRESULT ComposeChangePin(const RILCHANGEPININPUT& in, PinCommand& out)
{
    out.szText[0] = 0;
    out.storePin = nullptr;
    out.dwOptions = kOptSensitive;
    const char* fac = LockFacilityText(in.dwFacility);
    if (fac == nullptr) {
        return E_INVALIDARG;
    }
    const DWORD type = in.dwOldPasswordType;
    if (type != RIL_PASSWORDTYPE_PASSWORD && type != RIL_PASSWORDTYPE_PUK) {
        return E_INVALIDARG;
    }
    // Comes before ValidateSecret, which would refuse an empty text too, but with E_INVALIDARG.
    // The caller can thus tell a missing text (E_FAIL) from a malformed one.
    if (StrNLen(in.szOldPassword, sizeof(in.szOldPassword)) == 0 ||
        StrNLen(in.szNewPassword, sizeof(in.szNewPassword)) == 0) {
        return E_FAIL;
    }
    // An unblocking key may have up to 16 digits whatever the facility. An old SIM PIN given as a
    // password stops at 8.
    const size_t oldMax = type == RIL_PASSWORDTYPE_PUK ? kCodeMaxLen : SecretMaxFor(in.dwFacility);
    if (!ValidateSecret(in.szOldPassword, sizeof(in.szOldPassword), oldMax) ||
        !ValidateSecret(in.szNewPassword, sizeof(in.szNewPassword), SecretMaxFor(in.dwFacility))) {
        return E_INVALIDARG;
    }
    FmtResult r;
    if (type == RIL_PASSWORDTYPE_PASSWORD) {
        r = StrFormat(out.szText, sizeof(out.szText), "AT+CPWD=\"%s\",\"%s\",\"%s\"\r", fac, in.szOldPassword,
                      in.szNewPassword);
        if (in.dwFacility == RIL_LOCKFACILITY_SIM) {
            // After a restart the SIM will ask for the new PIN, so QueuePinCommand stores this one
            // before the command is queued and clears it again if the queueing fails.
            out.storePin = in.szNewPassword;
            out.dwOptions = kOptStoresPin;
        }
    } else {
        // The last parameter selects the form: PIN2 ends in 1 whatever the SIM state, other
        // facilities end in 0 while the last state is READY. In any other state, such as after a
        // "SIM PUK" answer, the key and the new PIN go out without it.
        if (in.dwFacility == RIL_LOCKFACILITY_SIM_PIN2) {
            r = StrFormat(out.szText, sizeof(out.szText), "AT+CPIN=\"%s\",\"%s\",1\r", in.szOldPassword,
                          in.szNewPassword);
        } else if (g_dwLastPinState.load() == RIL_LOCKEDSTATE_READY) {
            r = StrFormat(out.szText, sizeof(out.szText), "AT+CPIN=\"%s\",\"%s\",0\r", in.szOldPassword,
                          in.szNewPassword);
        } else {
            r = StrFormat(out.szText, sizeof(out.szText), "AT+CPIN=\"%s\",\"%s\"\r", in.szOldPassword,
                          in.szNewPassword);
        }
        out.dwOptions = kOptPinEntry;
    }
    if (!r) {
        WipePinCommand(out);
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT RILDrv_ChangePin(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    return ComposeAndQueue<RILCHANGEPININPUT>(client, in, inLen, &ComposeChangePin, kApiChangePin);
}
