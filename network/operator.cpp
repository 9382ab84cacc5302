// Operator selection and the current operator.

#include "network/operator.h"

#include "calls/callstate.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/rillock.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "engine/cmdhooks.h"
#include "engine/hooks.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/postproc.h"
#include "lifecycle/startup.h"
#include "network/registration.h"
#include "platform/plat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

// Builds the AT commands that list, select, read and leave network operators, and turns the
// modem's answers into records for the client. A request function checks the client handle and its
// input, then queues a command, naming a parse function where the answer has to be decoded; that
// parse function hands back a plat::LocalAlloc block. A queued registration commits its choice to
// the atomics below and its texts to buffers under s_textLock, from which getters and hooks serve
// other modules. ParseGetCurrentOperator also stores the numeric code, drives the icon
// notifications and decorates the display name. Network rejects and SIM file changes arrive
// unasked through ParseVYKError and ParseCota. InstallOperatorHooks resets this state and then
// connects it to the hook tables.
std::atomic<BOOL> g_fManualSelection{FALSE};
// Holds the AT format number of the last queued registration: 0 long, 1 short, 2 numeric. The
// value -1 means that no registration has chosen a format yet.
std::atomic<int32_t> g_dwSelectedFormat{-1};
std::atomic<DWORD> g_dwSelectedPlmn{0};
// Access technology sent with the last named selection: 0 GSM, 1 GSM compact, 2 UMTS. The value -1
// means none was given.
std::atomic<int32_t> g_dwSelectedAct{-1};
// Updated by numeric +COPS answers, so a long or short format answer leaves the last known code in
// place. It also serves as the key of the bridge cache.
std::atomic<DWORD> g_dwCurrentPlmn{0};

// Starts with do-nothing entries, so the code below can call a hook without testing it for null.
OperatorHooks g_operatorHooks = DefaultOperatorHooks();

namespace {

constexpr int kApiGetOperatorList = 1;
constexpr int kApiGetPreferredList = 2;
constexpr int kApiAddPreferred = 3;
constexpr int kApiRemovePreferred = 4;
constexpr int kApiGetCurrentOperator = 5;
constexpr int kApiRegister = 6;
constexpr int kApiUnregister = 7;

constexpr char16_t kPhoneSettingKey[] = u"SOFTWARE\\OEM\\PhoneSetting";
constexpr char16_t kRilDriverKey[] = u"Drivers\\BuiltIn\\RIL";

// Texts shared with the command thread and the post-processing.
std::mutex s_textLock;
char s_szSelectedOperator[36] = {};
// Has the same size as the command buffer in RILDrv_RegisterOnNetwork, so the complete command
// with its closing carriage return fits uncut.
char s_szRegistrationCmd[292] = {};
// Separates "nothing registered yet" from a saved text; SavedRegistrationCommand returns FALSE
// while it is unset.
BOOL s_fRegistrationCmdSaved = FALSE;
char s_szCurrentOperatorName[32] = {};

// Bridge cache (command thread only).
struct BridgeCache {
    // Needed besides plmn because 0 is also the reset value of the current code; without this flag
    // a fresh cache would look like a finished lookup for code 0.
    bool valid = false;
    DWORD plmn = 0;
    // A miss is cached as well: valid with match false means the registry list was searched and
    // the code was not in it.
    bool match = false;
    char name[32] = {};
};
BridgeCache s_bridge;

void NoLookup(RILOPERATORNAMES*) {}
// While this default is installed, ParseGetCurrentOperator takes its fallback branch and clears
// the long name that the modem sent.
BOOL NotReady() { return FALSE; }
void NoCompose(RILOPERATORNAMES*, DWORD) {}
void NoPolicy(DWORD, DWORD) {}
BOOL NotForbidden() { return FALSE; }
void NoOwnerNumber(const char*) {}

// Bearer speeds of +CNUM; the record carries the position of the modem's value (0 when not listed).
constexpr DWORD kSpeedTable[43] = {0xFFFFFFFFu, 0,   1,   65,  2,   3,   66,  34,  4,   5,   68,  36,  6,   70,  38,
                                   7,           12,  71,  39,  14,  75,  43,  15,  79,  47,  16,  80,  48,  81,  49,
                                   82,          50,  83,  51,  115, 116, 120, 121, 130, 131, 132, 133, 134};

// The search starts at 1 because row 0 is a filler and position 0 is the answer for "not listed".
// For example, modem value 0 gives 1, value 71 gives 17, and value 72 gives 0.
DWORD SpeedPosition(DWORD value)
{
    for (DWORD i = 1; i < std::size(kSpeedTable); ++i) {
        if (kSpeedTable[i] == value) return i;
    }
    return 0;
}

// The owner record keeps the telephone number (50 bytes of wide text) at byte offset 516.
void StoreOwnerTelephone(const char* number, const AddressRecord& addr)
{
    constexpr char16_t kOwnerKey[] = u"ControlPanel\\Owner";
    // Zeroed so that the gap between a short or absent stored record and the number field is
    // written as zero bytes.
    BYTE owner[640] = {};
    DWORD length = sizeof owner;
    DWORD type = 0;
    std::vector<uint8_t> old;
    if (plat::RegGetValue(kHKCU, kOwnerKey, u"Owner", &type, &old)) {
        length = static_cast<DWORD>(std::min<size_t>(old.size(), sizeof owner));
        std::memcpy(owner, old.data(), length);
    }
    // The number goes at offset 516; a shorter stored record grows to hold it instead of losing it.
    constexpr DWORD kNumberOffset = 516;
    constexpr DWORD kNumberBytes = 50;
    std::memcpy(owner + kNumberOffset, addr.wszAddress, kNumberBytes);
    // The number field ends at 516 + 50 = 566. A stored record of 400 bytes is therefore written
    // back as 566 bytes, while one of 600 bytes keeps its length and its tail.
    length = std::max(length, kNumberOffset + kNumberBytes);
    plat::RegSetValue(kHKCU, kOwnerKey, u"Owner", plat::kRegBinary, owner, length);
    char16_t wide[256] = {};
    for (size_t i = 0; i + 1 < std::size(wide) && number[i] != 0; ++i) {
        // The cast to unsigned char keeps octets of 0x80 and above from being sign-extended into
        // 0xFFxx characters. The loop bound leaves the last element zero as the terminator.
        wide[i] = static_cast<unsigned char>(number[i]);
    }
    WriteRegistryString(kHKCU, kOwnerKey, u"Telephone", wide);
}

DWORD RegDword(plat::RegRoot root, std::u16string_view key, std::u16string_view name)
{
    // Starts at zero because the result of the read is not checked: a read that stores nothing
    // yields 0, which callers here take as a setting that is off.
    DWORD v = 0;
    ReadRegistryDword(root, key, name, &v);
    return v;
}

RILOPERATORNAMES EmptyNames()
{
    RILOPERATORNAMES n{};
    n.cbSize = sizeof(RILOPERATORNAMES);
    return n;
}

// The nested names record carries a size field of its own, so both sizes have to be set.
RILOPERATORINFO EmptyInfo()
{
    RILOPERATORINFO i{};
    i.cbSize = sizeof(RILOPERATORINFO);
    i.ronNames.cbSize = sizeof(RILOPERATORNAMES);
    return i;
}

// Copies the records as raw bytes into one block that passes to the receiver of blob. An empty
// list and a failed allocation both leave blob and size untouched, so callers must set them to
// null and 0 beforehand.
HRESULT ListBlob(const std::vector<RILOPERATORINFO>& list, void*& blob, DWORD& size)
{
    if (list.empty()) {
        return S_OK;
    }
    const DWORD bytes = static_cast<DWORD>(list.size() * sizeof(RILOPERATORINFO));
    void* out = plat::LocalAlloc(bytes);
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(out, list.data(), bytes);
    blob = out;
    size = bytes;
    return S_OK;
}

// Client format 1 long, 2 short, 3 numeric to the +COPS / +CPOL format 0, 1, 2.
bool AtFormat(const BYTE* in, DWORD inLen, DWORD& format)
{
    // The length is checked before the copy, and memcpy is used because the client's bytes need
    // not be aligned for a DWORD.
    if (in == nullptr || inLen < sizeof(DWORD)) {
        return false;
    }
    DWORD f = 0;
    std::memcpy(&f, in, sizeof f);
    // The range test must come before the subtraction: f is unsigned, so 0 - 1 would wrap to
    // 0xFFFFFFFF. An accepted 3 (numeric) becomes AT format 2.
    if (f < 1 || f > 3) {
        return false;
    }
    format = f - 1;
    return true;
}

// Takes a private copy of the request, so later steps work on an aligned record. Input longer than
// the record is accepted and the excess ignored; shorter input is refused before anything is read.
bool ReadRequest(const BYTE* in, DWORD inLen, RILOPERATORREQUEST& req)
{
    if (in == nullptr || inLen < sizeof(RILOPERATORREQUEST)) {
        return false;
    }
    std::memcpy(&req, in, sizeof req);
    return true;
}

// The first valid name of a request record: numeric, short, long. format -1 when none is valid.
struct ChosenName {
    int32_t format = -1;
    // Points into the request record passed to ChooseName, so that record must outlive the result.
    const char* field = nullptr;
    // Size of the whole field, not the length of the text; OperatorTextAllowed needs it to
    // recognise a field without a terminator.
    size_t width = 0;
};

// Goes by the flags alone: the chosen field may still be empty or unterminated, and callers have
// to check the text themselves. When several flags are set, numeric wins over short and short over
// long.
ChosenName ChooseName(const RILOPERATORNAMES& n)
{
    ChosenName c;
    if ((n.dwParams & RIL_PARAM_ON_NUMNAME) != 0) {
        c = {2, n.szNumName, sizeof n.szNumName};
    } else if ((n.dwParams & RIL_PARAM_ON_SHORTNAME) != 0) {
        c = {1, n.szShortName, sizeof n.szShortName};
    } else if ((n.dwParams & RIL_PARAM_ON_LONGNAME) != 0) {
        c = {0, n.szLongName, sizeof n.szLongName};
    }
    return c;
}

void Broadcast(DWORD code, DWORD value)
{
    BroadcastNotification(g_pRilDriver.load(), code, &value, sizeof value);
}

// Appends suffix to a terminated text within its field.
void AppendWithin(char* field, size_t width, const char* suffix)
{
    // Bounding the scan by width - 1 copes with a field that has no terminator. The width must be
    // at least 1, as the subtraction is unsigned.
    size_t len = strnlen(field, width - 1);
    size_t add = std::strlen(suffix);
    // Cuts the suffix to the room left. In a field of width 6 that holds "ABC", 3 + 8 exceeds 5
    // for the suffix " (2G/3G)", so add becomes 2 and the result is "ABC (".
    if (len + add > width - 1) {
        add = width - 1 - len;
    }
    std::memcpy(field + len, suffix, add);
    field[len + add] = 0;
}

// prefix + text, cut to width - 1 characters.
void PrefixWithin(char* field, size_t width, const char* prefix)
{
    // The old text is moved aside first because snprintf must not read from the buffer it is
    // writing.
    char old[64] = {};
    StrCopy(old, sizeof old, field);
    std::snprintf(field, width, "%.*s%s", static_cast<int>(width - 1), prefix, old);
}

// One display decision. threeG is the value of the 3G service notification, sysType goes to
// g_dwSysIcon and the system type notification, csaf goes to the registry value CSAF, and log is a
// format that takes the technology number.
struct IconRow {
    DWORD threeG;
    DWORD sysType;
    DWORD csaf;
    const char16_t* log;
};

// Maps the technology number of a +COPS answer to an icon row. An answer without that field gets
// the same row as GSM, and unlisted numbers get the "Unknown" row.
IconRow IconFor(DWORD act, bool hadAct)
{
    if (!hadAct || act == 0 || act == 1) {
        return {0, 0x10, 1, u"ParseGetCurrentOperator: Show GSM icon,%d."};
    }
    switch (act) {
        case 3: {
            const DWORD ps = g_dwGPRSRegStatus.load();
            // With the EDGE fix on, technology 3 gets the GSM row unless the packet side is
            // registered at home or roaming.
            if (g_fEnableEDGEIconFix.load() && ps != RIL_REGSTAT_HOME && ps != RIL_REGSTAT_ROAMING) {
                return {0, 0x10, 1, u"ParseGetCurrentOperator: Show GSM icon,%d.[IN EDGE]"};
            }
            return {0, 0x20, 8, u"ParseGetCurrentOperator: Show UMTS icon,%d."};
        }
        case 2:
            return {1, 0x100, 0x10, u"ParseGetCurrentOperator: Show UMTS icon,%d."};
        case 4:
            return {1, 0x200, 0x40, u"ParseGetCurrentOperator: Show HSDPA icon,%d."};
        case 16:
            return {1, 0x08, 1, u"ParseGetCurrentOperator: Show GSM icon,%d."};
        case 19:
            return {1, 0x20, 8, u"ParseGetCurrentOperator: Show GSM icon,%d."};
        default:
            return {0, 0x08, 1, u"ParseGetCurrentOperator: Show Unknown icon,%d."};
    }
}

// Preferred-roaming ("bridge") operator check for the current numeric code, cached per code.
void BridgeLookup(bool& match, char* name, size_t size)
{
    // Loaded once, so the search and the key stored with its result refer to the same code even if
    // the global changes meanwhile.
    const DWORD plmn = g_dwCurrentPlmn.load();
    if (!s_bridge.valid || s_bridge.plmn != plmn) {
        // Cleared before the search, so a code that is not found is cached with match false and an
        // empty name rather than the previous operator's values.
        s_bridge = BridgeCache{};
        const DWORD count = g_dwPreRoamCount.load();
        for (DWORD i = 0; i < count; ++i) {
            char narrow[48];
            std::snprintf(narrow, sizeof narrow, "Software\\VYK\\PreRoamNetwork\\%u", static_cast<unsigned>(i));
            char16_t key[48] = {};
            for (size_t k = 0; k + 1 < std::size(key) && narrow[k] != 0; ++k) key[k] = static_cast<char16_t>(narrow[k]);
            DWORD id = 0;
            if (!ReadRegistryDword(kHKLM, key, u"OperatorID", &id)) {
                // The first key without an OperatorID ends the search, so the entries must be
                // numbered without gaps: with keys 0, 1 and 3 present, key 3 is not reached.
                break;
            }
            if (id == plmn) {
                s_bridge.match = true;
                char16_t wide[32] = {};
                // The match stands even when no name can be read. The cached name then stays
                // empty, and DecorateBridge keeps the operator's own name.
                if (ReadRegistryString(kHKLM, key, u"OperatorName", wide, std::size(wide))) {
                    size_t k = 0;
                    for (; k + 1 < sizeof s_bridge.name && wide[k] != 0; ++k) {
                        s_bridge.name[k] = wide[k] > 0xFF ? '?' : static_cast<char>(wide[k]);
                    }
                    s_bridge.name[k] = 0;
                }
                break;
            }
        }
        s_bridge.plmn = plmn;
        // From here on the registry is not consulted for this code; edits to the list take effect
        // after the current code changes or ResetOperatorState runs.
        s_bridge.valid = true;
    }
    match = s_bridge.match;
    StrCopy(name, size, s_bridge.name);
}

void DecorateBridge(char* field, size_t width, bool valid, const char* display, const char16_t* log)
{
    if (!valid) return;
    // A configured display name replaces the field. Without one the existing text is kept, and a
    // blank field is left alone so that it does not turn into a bare "-Bridge".
    if (display[0] != 0) {
        StrCopyN(field, width, display, width - 1);
    } else if (field[0] == 0 || std::strcmp(field, " ") == 0) {
        return;
    }
    AppendWithin(field, width, "-Bridge");
    RILTRACE_INFO(log);
}

// Sets the registered bit of "Cellular System Available" 2 s after a GSM-icon answer while the packet side is
// not registered, so that the shell's icon follows once the registration settles.
DWORD CopsRegChangeThread()
{
    plat::Sleep(2000);
    DWORD value = 0;
    ReadRegistryDword(kHKLM, u"System\\State\\Phone", u"Cellular System Available", &value);
    RILTRACE_INFO(u"COPS_REGCHNG_Thread: RAT value: %u and sleep 2s.", static_cast<unsigned>(value));
    // Read after the sleep, so the decision rests on the circuit-side registration as it stands
    // two seconds after the answer.
    const DWORD cs = g_dwRegStatus.load();
    if (cs == RIL_REGSTAT_HOME || cs == RIL_REGSTAT_ROAMING) {
        RILTRACE_INFO(u"COPS_REGCHNG_Thread: Set the registry");
        // Sets bit 0 and writes the other bits back as they were read.
        WriteRegistryDword(kHKLM, u"System\\State\\Phone", u"Cellular System Available", value | 0x1);
    }
    return 0;
}

BOOL HookFakeNoService() { return g_bResponseCMEError.load(); }
DWORD HookCurrentPlmn() { return g_dwCurrentPlmn.load(); }

void HookNetworkSelection(NetworkSelectionState* state)
{
    state->fManual = g_fManualSelection.load();
    state->nFormat = g_dwSelectedFormat.load();
    state->nAct = g_dwSelectedAct.load();
    SelectedOperator(state->szOperator, sizeof state->szOperator);
}

}  // namespace

OperatorHooks DefaultOperatorHooks()
{
    OperatorHooks h{};
    h.LookupOperatorName = &NoLookup;
    h.OperatorNameDataReady = &NotReady;
    h.ComposeLongOperatorName = &NoCompose;
    h.ApplyContextPolicy = &NoPolicy;
    h.ManualSelectionForbidden = &NotForbidden;
    h.SaveOwnerNumber = &NoOwnerNumber;
    return h;
}

// Takes s_textLock itself; since std::mutex is not recursive, a caller must not already hold it.
// The text is the name from the last queued manual selection and is empty before the first one.
void SelectedOperator(char* buf, size_t size)
{
    std::lock_guard<std::mutex> g(s_textLock);
    StrCopy(buf, size, s_szSelectedOperator);
}

BOOL SavedRegistrationCommand(char* buf, size_t size)
{
    std::lock_guard<std::mutex> g(s_textLock);
    if (!s_fRegistrationCmdSaved) {
        // The buffer is emptied on the FALSE path too, so a caller that ignores the result does
        // not read stale text. The size test guards a zero-length buffer.
        if (size > 0) buf[0] = 0;
        return FALSE;
    }
    StrCopy(buf, size, s_szRegistrationCmd);
    return TRUE;
}

// Returns the last non-empty long name. An answer with an empty long name does not clear it, and
// the "-Bridge" decoration is added after it was saved.
void CurrentOperatorName(char* buf, size_t size)
{
    std::lock_guard<std::mutex> g(s_textLock);
    StrCopy(buf, size, s_szCurrentOperatorName);
}

// Decides whether a client's name may stand between quotes in an AT command. Quotes, semicolons,
// backslashes and control characters, carriage return among them, are refused because they could
// end the string or the command early. An empty text passes for the long and short forms but not
// for the numeric one.
bool OperatorTextAllowed(const char* field, size_t width, bool numeric)
{
    const size_t len = strnlen(field, width);
    if (len == width) {
        return false;  // not terminated within its field
    }
    if (numeric && len == 0) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        // Unsigned, so that octets of 0x80 and above do not compare as negative and fall under the
        // control-character test; they are accepted in names.
        const unsigned char c = static_cast<unsigned char>(field[i]);
        if (numeric) {
            if (c < '0' || c > '9') return false;
        } else if (c < 0x20 || c == 0x7F || c == '"' || c == ';' || c == '\\') {
            return false;
        }
    }
    return true;
}

// ==== Requests =============================================================================================

HRESULT RILDrv_GetSubscriberNumbers(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+CNUM\r", CMDOPT_NONE, 0, &ParseGetSubscriberNumbers, nullptr, id)) return E_FAIL;
    // Success is reported as the id that QueueCmd stored, not as S_OK. The other requests here do
    // the same.
    return id;
}

HRESULT RILDrv_GetOperatorList(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+COPS=?\r", CMDOPT_NONE, kApiGetOperatorList, &ParseGetOperatorList, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_GetPreferredOperatorList(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    DWORD format = 0;
    if (!AtFormat(in, inLen, format)) return E_INVALIDARG;
    char text[32];
    // The first part selects the name format and the second reads the list, so both travel in one
    // command line. A client value of 3 gives "AT+CPOL=,2;+CPOL?".
    std::snprintf(text, sizeof text, "AT+CPOL=,%u;+CPOL?\r", static_cast<unsigned>(format));
    HRESULT id = 0;
    if (!QueueCmd(c, text, CMDOPT_NONE, kApiGetPreferredList, &ParseGetPreferredOperatorList, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_AddPreferredOperator(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    RILOPERATORREQUEST req{};
    if (!ReadRequest(in, inLen, req)) return E_INVALIDARG;
    // Here a name is mandatory: a request without a name flag is refused, and so is an empty
    // numeric name.
    const ChosenName name = ChooseName(req.ronNames);
    if (name.format < 0 || !OperatorTextAllowed(name.field, name.width, name.format == 2)) {
        return E_INVALIDARG;
    }
    char text[292];
    const DWORD simType = g_dwSimType.load();
    // The three flags are GSM, GSM compact and UTRAN, in the order in which
    // ParseGetPreferredOperatorList reads them back. SIM types 0 and 1 leave UTRAN off.
    const char* act = (simType == 0 || simType == 1) ? ",1,0,0" : ",1,0,1";
    // Index 0xFFFFFFFF leaves the position blank, so the modem picks a free place. Index 3 with
    // the numeric name 46689 on another SIM type gives AT+CPOL=3,2,"46689",1,0,1.
    int n = req.dwValue == 0xFFFFFFFFu
                ? std::snprintf(text, sizeof text, "AT+CPOL=,%d,\"%s\"%s\r", static_cast<int>(name.format),
                                name.field, act)
                : std::snprintf(text, sizeof text, "AT+CPOL=%u,%d,\"%s\"%s\r", static_cast<unsigned>(req.dwValue),
                                static_cast<int>(name.format), name.field, act);
    // snprintf returns the length it needed, so a result of 292 or more means the command was cut
    // and must not be sent.
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return E_INVALIDARG;
    HRESULT id = 0;
    if (!QueueCmd(c, text, CMDOPT_NONE, kApiAddPreferred, nullptr, nullptr, id)) return E_FAIL;
    return id;
}

HRESULT RILDrv_RemovePreferredOperator(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    if (in == nullptr || inLen < sizeof(DWORD)) return E_INVALIDARG;
    DWORD index = 0;
    std::memcpy(&index, in, sizeof index);
    char text[32];
    // A position without an operator asks the modem to delete that entry.
    std::snprintf(text, sizeof text, "AT+CPOL=%u\r", static_cast<unsigned>(index));
    HRESULT id = 0;
    if (!QueueCmd(c, text, CMDOPT_NONE, kApiRemovePreferred, nullptr, nullptr, id)) return E_FAIL;
    return id;
}

HRESULT RILDrv_GetCurrentOperator(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    DWORD format = 0;
    if (!AtFormat(in, inLen, format)) return E_INVALIDARG;
    char text[32];
    // Mode 3 of +COPS changes the name format without touching the registration, and the query
    // behind it then answers in that format.
    std::snprintf(text, sizeof text, "AT+COPS=3,%u;+COPS?\r", static_cast<unsigned>(format));
    HRESULT id = 0;
    if (!QueueCmd(c, text, CMDOPT_NONE, kApiGetCurrentOperator, &ParseGetCurrentOperator, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

// The selection state is computed into locals and committed only once the command is queued, so a refused
// request leaves the state of the last accepted one in place.
HRESULT RILDrv_RegisterOnNetwork(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    RILOPERATORREQUEST req{};
    if (!ReadRequest(in, inLen, req)) return E_INVALIDARG;
    DWORD mode = 0;
    // Maps the client's selection mode to the +COPS mode: 1 becomes 0 (automatic), 2 becomes 1
    // (manual) and 3 becomes 4 (manual with automatic fallback). Other values are refused before
    // any state is touched.
    switch (req.dwValue) {
        case 1: mode = 0; break;
        case 2: mode = 1; break;
        case 3: mode = 4; break;
        default: return E_INVALIDARG;
    }
    // Both manual modes can be forbidden by policy. The hook is asked only when AlwaysShowPLMN
    // reads as 0; a refusal also puts the stored selection option back to 0.
    if (mode != 0 && RegDword(kHKCU, u"Security\\Phone", u"AlwaysShowPLMN") == 0 &&
        g_operatorHooks.ManualSelectionForbidden()) {
        WriteRegistryDword(kHKCU, u"ControlPanel\\PhoneNetSelMode", u"Option", 0);
        return E_INVALIDARG;
    }
    char text[292];
    // The command grows piece by piece, with n as the write position. Client mode 2 with numeric
    // name 46689 and the UMTS flag ends as AT+COPS=1,2,"46689",2 and a carriage return.
    int n = std::snprintf(text, sizeof text, "AT+COPS=%u", static_cast<unsigned>(mode));
    // These locals start from the committed values, so a request that carries no name leaves
    // format, code and technology as they were.
    int32_t format = g_dwSelectedFormat.load();
    DWORD plmn = g_dwSelectedPlmn.load();
    int32_t act = g_dwSelectedAct.load();
    bool copyName = false;
    const ChosenName name = ChooseName(req.ronNames);
    // Without parameter flags the command is just the mode. Flags that include none of the three
    // name kinds are refused.
    if (req.ronNames.dwParams != 0) {
        if (name.format < 0) {
            return E_INVALIDARG;
        }
        const bool numeric = name.format == 2;
        const size_t len = strnlen(name.field, name.width);
        // An empty name only selects the format; a numeric name must then still be digits when present.
        if (len != 0 && !OperatorTextAllowed(name.field, name.width, numeric)) return E_INVALIDARG;
        if (len == name.width) return E_INVALIDARG;
        format = name.format;
        if (numeric) {
            plmn = 0;
            // Builds the code digit by digit: "46689" goes through 4, 46, 466, 4668 and 46689. The
            // characters were checked to be digits above; an empty name leaves 0.
            for (size_t i = 0; i < len; ++i) plmn = plmn * 10 + static_cast<DWORD>(name.field[i] - '0');
        }
        n += std::snprintf(text + n, sizeof text - n, ",%d", static_cast<int>(format));
        // In automatic mode the format is still sent, but the name and technology are not, and the
        // committed name and technology keep their values.
        if (mode != 0 && len != 0) {
            copyName = true;
            n += std::snprintf(text + n, sizeof text - n, ",\"%s\"", name.field);
            const DWORD p = req.ronNames.dwParams;
            // One technology is sent even when several flags are set: UMTS comes first, then GSM
            // compact, then GSM. Without a flag, -1 keeps the field out of the command.
            act = (p & RIL_PARAM_ON_UMTS) ? 2 : (p & RIL_PARAM_ON_GSMCOMPACT) ? 1 : (p & RIL_PARAM_ON_GSM) ? 0 : -1;
            if (act >= 0) n += std::snprintf(text + n, sizeof text - n, ",%d", static_cast<int>(act));
        }
    }
    n += std::snprintf(text + n, sizeof text - n, "\r");
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return E_INVALIDARG;
    HRESULT id = 0;
    if (!QueueCmd(c, text, CMDOPT_NONE, kApiRegister, nullptr, nullptr, id)) return E_FAIL;
    // Mode 4 does not count as manual here, so the popup for a failed manual selection in
    // ParseVYKError applies to mode 1 alone.
    g_fManualSelection = mode == 1 ? TRUE : FALSE;
    g_dwSelectedFormat = format;
    g_dwSelectedPlmn = plmn;
    g_dwSelectedAct = act;
    {
        std::lock_guard<std::mutex> g(s_textLock);
        // Copied only when the name was really put into the command; an automatic registration
        // leaves the previous manual name readable.
        if (copyName) StrCopyN(s_szSelectedOperator, sizeof s_szSelectedOperator, name.field, name.width);
        StrCopy(s_szRegistrationCmd, sizeof s_szRegistrationCmd, text);
        s_fRegistrationCmdSaved = TRUE;
    }
    return id;
}

HRESULT RILDrv_UnregisterFromNetwork(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) return E_FAIL;
    // With the SBM features the network is left no sooner than 3 s after the last call release.
    if (g_fSBMFeatures.load()) {
        const DWORD tick = g_dwLastReleaseTick.load();
        // Unsigned subtraction stays right when the tick counter wraps: a release at 0xFFFFFF00
        // and a present tick of 0x100 give 0x200, or 512 ms, and the thread then waits 2488 ms.
        // The wait blocks the caller before the command is queued.
        const DWORD elapsed = plat::GetTickCount() - tick;
        RILTRACE_INFO(u"UnregisterFromNetwork: COPS2:%d,%d.", static_cast<int>(elapsed), static_cast<int>(tick));
        if (elapsed < 3000) plat::Sleep(3000 - elapsed);
    }
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+COPS=2\r", CMDOPT_NONE, kApiUnregister, nullptr, nullptr, id)) return E_FAIL;
    return id;
}

// ==== Parses ===============================================================================================

HRESULT ParseGetSubscriberNumbers(const char* rsp, void*& blob, DWORD& size)
{
    // Cleared first, so that an early return hands out neither a stale pointer nor a stale size.
    blob = nullptr;
    size = 0;
    const char* cur = rsp;
    SkipLineStart(cur, cur);
    std::vector<RILSUBSCRIBERINFO> list;
    DWORD addressId = 0;
    while (MatchPrefix(cur, "+CNUM: ", cur)) {
        RILSUBSCRIBERINFO rec{};
        rec.cbSize = sizeof rec;
        const char* p = cur;
        bool keep = false;
        // A one-pass block: a break abandons the current line with keep still false, and
        // FindLineEnd below then moves on to the next line. One bad entry therefore does not cost
        // the others.
        do {
            // The description is optional; when it cannot be decoded its flag stays clear and
            // parsing goes on with the number.
            if (DecodeAtString(ATSTR_SIMALPHAHEX, p, rec.wszDescription, std::end(rec.wszDescription), p)) {
                rec.dwParams |= RIL_PARAM_SI_DESCRIPTION;
            }
            char number[256] = {};
            DWORD toa = 0;
            // The address type must be below 256 because it is narrowed to a BYTE for
            // AddressFromAt.
            if (!MatchPrefix(p, ",", p) || !ParseQuotedString(p, number, sizeof number, p) ||
                !MatchPrefix(p, ",", p) || !ParseUIntBelow(p, false, 256, toa, p)) {
                break;
            }
            AddressRecord addr{};
            if (!AddressFromAt(number, static_cast<BYTE>(toa), addr, 1)) break;
            std::memcpy(rec.raAddress, &addr, sizeof addr);
            // Runs for each line whose address converts, so with several numbers the owner record
            // ends up holding the last of them.
            if (g_fSBMFeatures.load()) StoreOwnerTelephone(number, addr);
            rec.dwParams |= RIL_PARAM_SI_ADDRESS;
            // A line with neither a number nor a description is dropped here, before it takes an
            // address id.
            if (number[0] == 0 && (rec.dwParams & RIL_PARAM_SI_DESCRIPTION) == 0) break;
            // The id is taken before the speed fields are read, so a line dropped further down
            // leaves a gap: if the second of three lines fails there, the ids are 0 and 2.
            rec.dwAddressId = addressId++;
            rec.dwParams |= RIL_PARAM_SI_ADDRESSID;
            g_operatorHooks.SaveOwnerNumber(number);
            if (MatchPrefix(p, ",", p)) {
                DWORD speed = 0, service = 0;
                if (!ParseUInt(p, true, speed, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, service, p)) {
                    break;
                }
                rec.dwSpeed = SpeedPosition(speed);
                // Shifted by one so that 0 can mean "unknown": modem services 0 to 4 become 1 to
                // 5, and anything higher becomes 0.
                rec.dwService = service <= 4 ? service + 1 : 0;
                rec.dwParams |= RIL_PARAM_SI_SPEED | RIL_PARAM_SI_SERVICE;
                if (MatchPrefix(p, ",", p)) {
                    DWORD itc = 0;
                    // Values 0 and 1 are accepted and stored as 1 and 2; any other value drops the
                    // line.
                    if (!ParseUIntBelow(p, true, 2, itc, p)) break;
                    rec.dwITC = itc + 1;
                    rec.dwParams |= RIL_PARAM_SI_ITC;
                }
            }
            keep = true;
        } while (false);
        if (keep) {
            try {
                list.push_back(rec);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
        // Searches from where parsing stopped, which skips the rest of an abandoned line. No line
        // end means the answer is incomplete, and the whole parse fails.
        if (!FindLineEnd(p, cur)) {
            return E_FAIL;
        }
    }
    if (list.empty()) return S_OK;
    const DWORD bytes = static_cast<DWORD>(list.size() * sizeof(RILSUBSCRIBERINFO));
    void* out = plat::LocalAlloc(bytes);
    if (out == nullptr) return E_OUTOFMEMORY;
    std::memcpy(out, list.data(), bytes);
    blob = out;
    size = bytes;
    return S_OK;
}

HRESULT ParseGetOperatorList(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const bool showRat = RegDword(kHKLM, kPhoneSettingKey, u"ShowRATOnGetOperatorList") != 0;
    const char* cur = rsp;
    SkipLineStart(cur, cur);
    if (!MatchPrefix(cur, "+COPS: ", cur)) {
        // An answer without a +COPS line counts as success with an empty list.
        return S_OK;
    }
    std::vector<RILOPERATORINFO> list;
    // Numeric codes already listed, up to nine characters each. A new code is added here and to
    // list in the same step, so for the first 30 entries seen[k] and list[k] describe the same
    // operator. Later entries are listed but not remembered.
    char seen[30][10] = {};
    size_t seenCount = 0;
    while (*cur == '(') {
        ++cur;
        RILOPERATORINFO e = EmptyInfo();
        RILOPERATORNAMES& nm = e.ronNames;
        bool keep = false;
        DWORD status = 0;
        const char* p = cur;
        do {
            if (!ParseUInt(p, true, status, p)) break;
            // Status values above 3 are reported as 0.
            e.dwStatus = status <= 3 ? status : 0;
            e.dwParams |= RIL_PARAM_OI_STATUS;
            if (!MatchPrefix(p, ",", p) || !ParseQuotedString(p, nm.szLongName, sizeof nm.szLongName, p)) break;
            if (nm.szLongName[0] != 0) {
                nm.dwParams |= RIL_PARAM_ON_LONGNAME;
                e.dwParams |= RIL_PARAM_OI_NAMES;
            }
            if (!MatchPrefix(p, ",", p) || !ParseQuotedString(p, nm.szShortName, sizeof nm.szShortName, p)) break;
            if (nm.szShortName[0] != 0) {
                nm.dwParams |= RIL_PARAM_ON_SHORTNAME;
                e.dwParams |= RIL_PARAM_OI_NAMES;
            }
            if (!MatchPrefix(p, ",", p) || !ParseQuotedString(p, nm.szNumName, sizeof nm.szNumName, p)) break;
            if (MatchPrefix(p, ",", p)) {
                RILTRACE_INFO(u"ParseGetOperatorList: Parse rat.");
                DWORD act = 0;
                if (!ParseUInt(p, true, act, p)) {
                    // Unlike the other breaks, an unreadable technology field fails the whole list
                    // instead of dropping this entry.
                    return E_FAIL;
                }
                if (RegDword(kHKLM, kPhoneSettingKey, u"EnableMSFTShowRAT") != 0) {
                    if (act == 0) nm.dwParams |= RIL_PARAM_ON_GSM;
                    else if (act == 1) nm.dwParams |= RIL_PARAM_ON_GSMCOMPACT;
                    else if (act == 2) nm.dwParams |= RIL_PARAM_ON_UMTS;
                }
            } else {
                RILTRACE_INFO(u"ParseGetOperatorList:  No rat.");
            }
            // The entry counts only when its closing parenthesis is reached; anything cut off or
            // malformed before it leaves keep false.
            if (!MatchPrefix(p, ")", p)) break;
            keep = true;
        } while (false);
        if (keep) {
            if (nm.szNumName[0] != 0) {
                nm.dwParams |= RIL_PARAM_ON_NUMNAME;
                e.dwParams |= RIL_PARAM_OI_NAMES;
            }
            // Called after the numeric name has been flagged as valid, so the hook sees the
            // complete set of names the modem gave.
            g_operatorHooks.LookupOperatorName(&nm);
            size_t k = 0;
            for (; k < seenCount; ++k) {
                if (std::strncmp(seen[k], nm.szNumName, sizeof seen[k] - 1) == 0) break;
            }
            // The modem can list one operator once per technology. Such a repeat is folded into
            // the first entry, whose long name gets the " (2G/3G)" mark when the registry asks for
            // it; otherwise the repeat is dropped.
            if (k < seenCount) {
                if (showRat) {
                    AppendWithin(list[k].ronNames.szLongName, sizeof list[k].ronNames.szLongName, " (2G/3G)");
                }
            } else {
                if (seenCount < 30) {
                    StrCopyN(seen[seenCount], sizeof seen[seenCount], nm.szNumName, sizeof seen[seenCount] - 1);
                    ++seenCount;
                }
                list.push_back(e);
            }
        }
        // The next entry follows only when "(" stands directly behind the next comma.
        const char* comma = nullptr;
        if (!FindText(p, ",", comma)) {
            cur = p;
            break;
        }
        // The loop condition tests this character. After the last operator the modem writes
        // ",,(0-4)": behind the first comma stands another comma, so the loop ends and the list of
        // supported modes is not read as an operator.
        cur = comma;
    }
    const char* end = nullptr;
    if (!FindLineEnd(cur, end)) {
        return E_FAIL;
    }
    return ListBlob(list, blob, size);
}

HRESULT ParseGetPreferredOperatorList(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* cur = rsp;
    SkipLineStart(cur, cur);
    std::vector<RILOPERATORINFO> list;
    // Remembered instead of returned at once: the remaining lines are still walked, and then the
    // whole list fails.
    bool badFormat = false;
    while (MatchPrefix(cur, "+CPOL: ", cur)) {
        RILOPERATORINFO e = EmptyInfo();
        RILOPERATORNAMES& nm = e.ronNames;
        const char* p = cur;
        do {
            DWORD format = 0;
            if (!ParseUInt(p, true, e.dwIndex, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, format, p) ||
                !MatchPrefix(p, ",", p)) {
                break;
            }
            e.dwParams |= RIL_PARAM_OI_INDEX;
            if (format == 0) {
                if (!ParseQuotedString(p, nm.szLongName, sizeof nm.szLongName, p)) break;
                if (nm.szLongName[0] != 0) {
                    nm.dwParams |= RIL_PARAM_ON_LONGNAME;
                    e.dwParams |= RIL_PARAM_OI_NAMES;
                }
            } else if (format == 1) {
                if (!ParseQuotedString(p, nm.szShortName, sizeof nm.szShortName, p)) break;
                if (nm.szShortName[0] != 0) {
                    nm.dwParams |= RIL_PARAM_ON_SHORTNAME;
                    e.dwParams |= RIL_PARAM_OI_NAMES;
                }
            } else if (format == 2) {
                char digits[20] = {};
                if (!ParseQuotedString(p, digits, sizeof digits, p)) break;
                DWORD value = 0;
                const char* d = nullptr;
                ParseUInt(digits, true, value, d);
                std::snprintf(nm.szNumName, sizeof nm.szNumName, "%u", static_cast<unsigned>(value));
                nm.dwParams |= RIL_PARAM_ON_NUMNAME;
                e.dwParams |= RIL_PARAM_OI_NAMES;
            } else {
                badFormat = true;
                break;
            }
            if (MatchPrefix(p, ",", p)) {
                DWORD gsm = 0, compact = 0, utran = 0;
                if (!ParseUInt(p, true, gsm, p) || !MatchPrefix(p, ",", p) || !ParseUInt(p, true, compact, p) ||
                    !MatchPrefix(p, ",", p) || !ParseUInt(p, true, utran, p)) {
                    break;
                }
                // A single technology flag cannot express "GSM and UTRAN", so both together clear
                // the technology flags. Thus 1,0,1 gives no flag, 0,0,1 gives UMTS and 1,1,0 gives
                // GSM compact, which is tested before plain GSM.
                if (utran == 1 && gsm == 1) {
                    nm.dwParams &= ~RIL_PARAM_ON_ACT_MASK;
                } else if (utran == 1) {
                    nm.dwParams |= RIL_PARAM_ON_UMTS;
                } else if (compact == 1) {
                    nm.dwParams |= RIL_PARAM_ON_GSMCOMPACT;
                } else if (gsm == 1) {
                    nm.dwParams |= RIL_PARAM_ON_GSM;
                }
            }
            // Reached only when the whole line parsed, including the technology flags if present;
            // a break above skips both the lookup and the insertion.
            g_operatorHooks.LookupOperatorName(&nm);
            list.push_back(e);
        } while (false);
        if (!FindLineEnd(p, cur)) {
            return E_FAIL;
        }
    }
    if (badFormat) {
        return E_FAIL;
    }
    return ListBlob(list, blob, size);
}

// Decodes "+COPS: mode,format,name,technology" into one names record and refreshes whatever
// depends on it. The name and technology are read first, then icons and notifications follow from
// the technology, then the long name is decorated in a fixed order: 3G or GSM prefix, the 45403
// replacement, saving for CurrentOperatorName, and the bridge mark. The result block is allocated
// last, so no earlier return has anything to free.
HRESULT ParseGetCurrentOperator(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    RILOPERATORNAMES names = EmptyNames();
    const char* cur = rsp;
    SkipLineStart(cur, cur);
    DWORD mode = 0;
    if (!MatchPrefix(cur, "+COPS: ", cur) || !ParseUInt(cur, true, mode, cur)) {
        return E_FAIL;
    }
    // A mode with nothing behind it means the modem has no operator selected, which is reported
    // with its own code rather than as a parse failure.
    if (!MatchPrefix(cur, ",", cur)) {
        return RIL_E_NOOPERATOR;
    }
    DWORD format = 0;
    if (!ParseUInt(cur, true, format, cur) || !MatchPrefix(cur, ",", cur)) {
        return E_FAIL;
    }
    DWORD plmn = 0;
    if (format == 0) {
        if (!ParseQuotedString(cur, names.szLongName, sizeof names.szLongName, cur)) return E_FAIL;
        if (names.szLongName[0] != 0) names.dwParams |= RIL_PARAM_ON_LONGNAME;
    } else if (format == 1) {
        if (!ParseQuotedString(cur, names.szShortName, sizeof names.szShortName, cur)) return E_FAIL;
        if (names.szShortName[0] != 0) names.dwParams |= RIL_PARAM_ON_SHORTNAME;
    } else if (format == 2) {
        // The numeric code is accepted with or without quotes, but an opening quote must be
        // matched by a closing one.
        const bool quoted = MatchPrefix(cur, "\"", cur);
        if (!ParseUInt(cur, true, plmn, cur)) return E_FAIL;
        if (quoted && !MatchPrefix(cur, "\"", cur)) return E_FAIL;
        // Applied before the code is formatted and stored, so the text, the global, the context
        // policy and the bridge lookup see 45403 alike.
        if (g_fImsiPrefixWorkaround.load() && plmn == 45404) {
            RILTRACE_INFO(u"ParseGetCurrentOperator: Workaround to change 45404 to 45403");
            plmn = 45403;
        }
        std::snprintf(names.szNumName, sizeof names.szNumName, "%u", static_cast<unsigned>(plmn));
        names.dwParams |= RIL_PARAM_ON_NUMNAME;
        g_dwCurrentPlmn = plmn;
    } else {
        return E_FAIL;
    }
    DWORD act = 0;
    bool hadAct = false;
    if (MatchPrefix(cur, ",", cur)) {
        hadAct = true;
        // An unreadable technology is treated as 0, GSM, and does not fail the answer; the line
        // end is still required below.
        if (!ParseUInt(cur, true, act, cur)) act = 0;
        g_dwNetworkType = act;
        if (PhoneInfo_Exists()) {
            PhoneInfo_SetValue(PhoneInfo::NetworkType, (act == 2 || act == 4) ? 1u : 0u);
        }
        // Technologies 3, 16 and 19 are reported to the client as GSM. Technology 4 gets no flag
        // here, although it counts as 3G for the icon and the name prefix.
        if (act == 0 || act == 3 || act == 16 || act == 19) names.dwParams |= RIL_PARAM_ON_GSM;
        else if (act == 1) names.dwParams |= RIL_PARAM_ON_GSMCOMPACT;
        else if (act == 2) names.dwParams |= RIL_PARAM_ON_UMTS;
    }
    if (!MatchPrefix(cur, "\r\n", cur)) {
        return E_FAIL;
    }

    // Long name: composed from the operator-name data when it is ready, else empty (and still marked valid).
    if (g_operatorHooks.OperatorNameDataReady()) {
        g_operatorHooks.ComposeLongOperatorName(&names, g_dwLac.load());
    } else {
        names.szLongName[0] = 0;
        names.dwParams |= RIL_PARAM_ON_LONGNAME;
    }

    const IconRow icon = IconFor(act, hadAct);
    RILTRACE_INFO(icon.log, static_cast<int>(act));
    // Stored before the notifications go out, so a receiver that reads it on being notified finds
    // the new value.
    g_dwSysIcon = icon.sysType;
    Broadcast(RIL_NOTIFY_ACCESSTECHNOLOGY, act);
    Broadcast(RIL_NOTIFY_3GSERVICE, icon.threeG);
    Broadcast(RIL_NOTIFY_SYSTEMTYPECHANGED, icon.sysType);

    const DWORD ps = g_dwGPRSRegStatus.load();
    // Limited to answers whose icon is of the GSM or unknown type. The registry switch stands
    // last, so it is read only when the other conditions hold.
    if (ps != RIL_REGSTAT_HOME && ps != RIL_REGSTAT_ROAMING && (icon.sysType == 0x08 || icon.sysType == 0x10) &&
        RegDword(kHKLM, kRilDriverKey, u"GIMSIIconWorkAround") != 0) {
        RILTRACE_INFO(u"ParseGetCurrentOperator: CreateThread COPS_REGCHNG_Thread ......");
        plat::Handle t = plat::CreateThread(std::function<DWORD()>(&CopsRegChangeThread), "COPS_REGCHNG_Thread");
        if (t == nullptr) {
            RILTRACE_ERROR(u"ParseGetCurrentOperator: CreateThread COPS_REGCHNG_Thread failed.");
        } else {
            // The thread is not waited for; closing the handle gives up this reference and the
            // thread goes on by itself.
            plat::CloseHandle(t);
        }
    }
    if (!WriteRegistryDword(kHKLM, u"System\\OEM_State\\RSSI", u"CSAF", icon.csaf)) {
        RILTRACE_ERROR(u"ParseGetCurrentOperator: Update system icon failed.");
    }
    // For the other formats plmn is still 0, so there is no operator code to base a policy on.
    if (format == 2) {
        g_operatorHooks.ApplyContextPolicy(act, plmn);
    }

    // Long-name decorations.
    const DWORD rule = RegDword(kHKLM, kPhoneSettingKey, u"ONSDisplayRule");
    const DWORD cs = g_dwRegStatus.load();
    // Display rule 5 suppresses the 3G prefix on the home network and adds a "GPRS " or "GSM "
    // prefix to non-3G names while roaming. With another rule, 3G names can get the prefix in any
    // registration state and non-3G names get none.
    const bool homeRule5 = rule == 5 && cs == RIL_REGSTAT_HOME;
    const bool roamRule5 = rule == 5 && cs == RIL_REGSTAT_ROAMING;
    const bool longValid = (names.dwParams & RIL_PARAM_ON_LONGNAME) != 0 && names.szLongName[0] != 0;
    const bool threeGAct = act == 2 || act == 4;
    if (longValid && threeGAct && !homeRule5) {
        RILTRACE_INFO(u"ParseGetCurrentOperator: Longname for 3G.");
        if (g_dwEnable3GLongNamePrefix.load() == 1) {
            char16_t wide[16] = {};
            LongNamePrefix(wide, std::size(wide));
            char prefix[16] = {};
            for (size_t k = 0; k + 1 < sizeof prefix && wide[k] != 0; ++k) {
                prefix[k] = wide[k] > 0xFF ? '?' : static_cast<char>(wide[k]);
            }
            // Adds the separating space, so a prefix of "3G" becomes "3G " before the name. A
            // prefix that already fills its 15 characters gets no space.
            AppendWithin(prefix, sizeof prefix, " ");
            PrefixWithin(names.szLongName, sizeof names.szLongName, prefix);
        }
    } else if (longValid && !threeGAct && roamRule5) {
        const DWORD ps = g_dwGPRSRegStatus.load();
        PrefixWithin(names.szLongName, sizeof names.szLongName,
                     (ps == RIL_REGSTAT_HOME || ps == RIL_REGSTAT_ROAMING) ? "GPRS " : "GSM ");
    }
    // Replaces the long name as a whole, including a prefix added just above. The numeric text
    // comes from a numeric answer, so under the 45404 workaround both codes end up here.
    if (RegDword(kHKLM, kPhoneSettingKey, u"3ONSEnable") == 1 && std::strncmp(names.szNumName, "45403", 5) == 0 &&
        act == 0 && (names.dwParams & RIL_PARAM_ON_LONGNAME) != 0 && names.szLongName[0] != 0) {
        StrCopy(names.szLongName, sizeof names.szLongName, "3 (2G)");
        RILTRACE_INFO(u"ParseGetCurrentOperator: long name(45403)=\"3 (2G)\".");
    }
    // Saved before the bridge step, so CurrentOperatorName returns the name without "-Bridge".
    if (names.szLongName[0] != 0) {
        std::lock_guard<std::mutex> g(s_textLock);
        StrCopy(s_szCurrentOperatorName, sizeof s_szCurrentOperatorName, names.szLongName);
    }

    // Preferred-roaming ("bridge") operators.
    if (cs == RIL_REGSTAT_ROAMING && g_dwPreRoamEnable.load() == 1 && (names.dwParams & RIL_PARAM_ON_NUMNAME) != 0) {
        bool match = false;
        char display[32] = {};
        BridgeLookup(match, display, sizeof display);
        if (match) {
            // A separate copy cut to 15 characters for the short name; the long name gets the
            // display text in full, within its own field.
            char shortDisplay[16] = {};
            StrCopyN(shortDisplay, sizeof shortDisplay, display, sizeof shortDisplay - 1);
            DecorateBridge(names.szShortName, sizeof names.szShortName,
                           (names.dwParams & RIL_PARAM_ON_SHORTNAME) != 0, shortDisplay,
                           u"ParseGetCurrentOperator: Shortname for Bridge.");
            DecorateBridge(names.szLongName, sizeof names.szLongName, (names.dwParams & RIL_PARAM_ON_LONGNAME) != 0,
                           display, u"ParseGetCurrentOperator: Longname for Bridge.");
        }
    }

    auto* out = static_cast<RILOPERATORNAMES*>(plat::LocalAlloc(sizeof(RILOPERATORNAMES)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = names;
    blob = out;
    size = sizeof(RILOPERATORNAMES);
    return S_OK;
}

// ==== Network reject reports ==============================================================================

namespace {

constexpr char16_t kOemRilKey[] = u"SOFTWARE\\OEM\\RIL";

// Set once and not cleared by ResetOperatorState, so the pair of class 14 popups appears at most
// once while the driver stays loaded.
std::atomic<bool> s_fClass14PopupsShown{false};
bool s_fManualSelectPopupBusy = false;  // under g_csManualSelection

void Popup(const char16_t* message)
{
    plat::CreateProcess(u"netmsgui.exe", message);
}

// At most one "manual selection failed" popup per 6 s.
DWORD ManualSelectErrorThread()
{
    {
        // The lock covers just the test and the setting of the flag. It is released during the
        // popup and the six-second sleep, so a second thread finds the flag set and leaves at once
        // instead of queueing behind the first.
        CRilAutoLock lock(g_csManualSelection);
        if (s_fManualSelectPopupBusy) {
            RILTRACE_INFO(u"CreateErrorMsgForManualSelectThread: Exit without creating thread");
            return 1;
        }
        s_fManualSelectPopupBusy = true;
    }
    RILTRACE_INFO(u"CreateErrorMsgForManualSelectThread: starting netmsgui.exe with message 254");
    Popup(u"254");
    plat::Sleep(6000);
    {
        CRilAutoLock lock(g_csManualSelection);
        s_fManualSelectPopupBusy = false;
    }
    RILTRACE_INFO(u"CreateErrorMsgForManualSelectThread: Exiting the thread");
    return 0;
}

bool OneOf(DWORD v, std::initializer_list<DWORD> set)
{
    for (DWORD x : set) {
        if (x == v) return true;
    }
    return false;
}

}  // namespace

// "+VYKerror: <class>,<cause>" (both hexadecimal): a network reject. Recorded in the registry, shown by popups
// for some classes and otherwise delivered as 0x80000037 {class, cause}. A complete line that does not parse
// is dropped.
BOOL ParseVYKError(CAtResponse* rsp, const char*& cur)
{
    // Parsing runs on a copy, so cur stays put until the whole line has been recognised.
    const char* p = cur;
    DWORD cls = 0;
    DWORD cause = 0;
    if (!ParseHexUInt(p, true, cls, p) || !MatchPrefix(p, ",", p) || !ParseHexUInt(p, true, cause, p) ||
        !(p[0] == '\r' && p[1] == '\n')) {
        const char* end = std::strstr(cur, "\r\n");
        // Without a line end the report is still incomplete; FALSE is returned with cur and the
        // response unchanged.
        if (end == nullptr) return FALSE;
        RILTRACE_INFO(u"ParseVYKError: malformed reject report dropped.");
        rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
        cur = end;
        return TRUE;
    }
    cur = p;
    const DWORD data[2] = {cls, cause};
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    rsp->SetKind(0x80000037u);
    rsp->SetDataCopy(data, sizeof data);

    // The class is deleted first and written last, so a reader that finds a class also finds the
    // cause belonging to it, not one from an earlier reject.
    plat::RegDeleteValue(kHKLM, kOemRilKey, u"VYKERROR_Class");
    WriteRegistryDword(kHKLM, kOemRilKey, u"VYKERROR_Cause", cause);
    WriteRegistryDword(kHKLM, kOemRilKey, u"VYKERROR_Class", cls);
    const bool att = RegDword(kHKLM, kRilDriverKey, u"EnableATTRejectMsg") != 0;
    const bool pdpCause = cls == 3 && OneOf(cause, {25, 26, 34, 35, 36, 38, 39, 102, 111});
    // Written for every parsed reject: a class 3 cause from the list is recorded, and anything
    // else resets the value to 0.
    WriteRegistryDword(kHKLM, kRilDriverKey, u"PDPDeactiveCause", pdpCause ? cause : 0);

    bool handled = false;
    bool skipManualPopup = false;
    switch (cls) {
        case 0:
            if (cause == 11 && g_dwSelectedPlmn.load() == 46689) {
                g_bResponseCMEError = TRUE;
                WriteRegistryDword(kHKLM, u"System\\State\\Phone", u"Cellular System Available", 0);
                RILTRACE_INFO(u"[RIL-FakeCMEError] Enable workaround : g_bResponseCMEError=TRUE");
            }
            if (att) {
                static const char16_t* const kMsgs[] = {u"102", u"103", u"104", u"105", u"106"};
                // Causes 2 to 6 select messages "102" to "106", so cause 4 shows "104". The range
                // test protects the subtraction and the array; other causes show nothing but still
                // count as handled.
                if (cause >= 2 && cause <= 6) Popup(kMsgs[cause - 2]);
                handled = true;
            }
            break;
        case 1:
        case 2:
            if (cause == 10 && RegDword(kHKLM, kRilDriverKey, u"EnableSBMFakeCMEERROR30ToOK") != 0) {
                RILTRACE_INFO(u"SBMFakeCMEERROR30ToOK.. ");
                SetFakeCmeError30ToOk(true);
            }
            break;
        case 4:
            if (cause != 2) {
                Popup(u"9");
                handled = true;
            }
            break;
        case 5:
            if (cause == 126) {
                Popup(u"126");
                handled = true;
            }
            break;
        case 9:
            if (att) {
                if (cause == 0) Popup(u"190");
                // With the setting on, class 9 counts as handled for any cause, though only cause
                // 0 shows a message.
                handled = true;
            }
            break;
        case 14:
            // The cause is tested first, so a class 14 report with another cause does not use up
            // the one-time popups.
            if (cause == 1 && !s_fClass14PopupsShown.exchange(true)) {
                Popup(u"135");
                Popup(u"136");
                // With the SBM features on, the popups are shown but the report is not marked as
                // handled.
                if (!g_fSBMFeatures.load()) {
                    handled = true;
                    skipManualPopup = true;
                }
            }
            break;
        default:
            break;
    }
    if (handled) {
        rsp->SetHandled(true);
    }
    // A failed manual selection gets its popup on a separate thread, because that thread sleeps
    // for six seconds and would otherwise hold up response parsing.
    if (!skipManualPopup && g_fSBMFeatures.load() && g_fManualSelection.load() && (cls == 0 || cls == 1) &&
        cause == 11) {
        plat::Handle t = plat::CreateThread(std::function<DWORD()>(&ManualSelectErrorThread),
                                            "CreateErrorMsgForManualSelectThread");
        if (t == nullptr) {
            RILTRACE_ERROR(u"ParseVYKError: CreateThread CreateErrorMsgForManualSelectThread failed.");
        } else {
            plat::CloseHandle(t);
        }
    }
    return TRUE;
}

// ==== SIM file change report ===============================================================================

// "+COTA: <hex file id>": a SIM file was changed over the air. Operator-name and service files (and the
// whole-SIM change 0xFFFF) make the driver read the operator-name data again; clients get the file id, or
// -3 (EXT1), -1 (MSISDN) or -4 (voice-mail / whole SIM). A complete line that does not parse is dropped.
BOOL ParseCota(CAtResponse* rsp, const char*& cur)
{
    rsp->SetFlags(RSPFLAG_UNSOLICITED);
    const char* p = cur;
    DWORD id = 0;
    // The line end must follow the digits directly. "6F3A" and a line end gives id 0x6F3A, which
    // is sent to clients as -3.
    if (!ParseHexUInt(p, false, id, p) || !(p[0] == '\r' && p[1] == '\n')) {
        const char* end = std::strstr(cur, "\r\n");
        if (end == nullptr) return FALSE;
        RILTRACE_INFO(u"ParseCota: malformed file change report dropped.");
        rsp->SetFlags(RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
        cur = end;
        return TRUE;
    }
    // The file id itself is the default; the cases below replace it for the files that have a code
    // of their own.
    DWORD value = id;
    bool reread = false;
    switch (id) {
        case 0x6F14: case 0x6F15: case 0x6F38: case 0x6F46: case 0x6FC5: case 0x6FC6: case 0x6FCD:
            reread = true;
            break;
        case 0x6F3A:
            value = static_cast<DWORD>(-3);
            break;
        case 0x6F40:
            value = static_cast<DWORD>(-1);
            break;
        case 0x6F17: case 0x6F42: case 0x6FC7:
            value = static_cast<DWORD>(-4);
            break;
        case 0xFFFF:
            value = static_cast<DWORD>(-4);
            // A non-zero registry value turns off the new read for the whole-SIM change; clients
            // are still sent -4.
            reread = RegDword(kHKLM, kRilDriverKey, u"DisableCOTAReadONS") == 0;
            break;
        default:
            break;
    }
    // The event may not have been created yet; in that case the notification still goes out, but
    // no new read is triggered.
    if (reread && g_hOtaEonsEvent != nullptr) {
        plat::SetEvent(g_hOtaEonsEvent);
    }
    rsp->SetKind(RIL_NOTIFY_PHONE_VALUE);
    rsp->SetDataCopy(&value, sizeof value);
    cur = p;
    return TRUE;
}

// ==== Start ================================================================================================

void InstallOperatorHooks()
{
    // Done before the hooks are set, so a module calling through them finds the empty state and
    // not values from an earlier start.
    ResetOperatorState();
    g_rxHooks.ParseCurrentOperator = &ParseGetCurrentOperator;
    g_cmdHooks.FakeNoServiceOn = &HookFakeNoService;
    g_postHooks.GetNetworkSelection = &HookNetworkSelection;
    g_frameHooks.GetCurrentPlmn = &HookCurrentPlmn;
}

// Puts the selection and the current operator back to "nothing chosen", including the bridge
// cache, so the next lookup searches the registry again. The hooks in g_operatorHooks are left as
// installed. It takes s_textLock, so the caller must not hold it.
void ResetOperatorState()
{
    g_fManualSelection = FALSE;
    g_dwSelectedFormat = -1;
    g_dwSelectedPlmn = 0;
    g_dwSelectedAct = -1;
    g_dwCurrentPlmn = 0;
    std::lock_guard<std::mutex> g(s_textLock);
    s_szSelectedOperator[0] = 0;
    s_szRegistrationCmd[0] = 0;
    s_fRegistrationCmdSaved = FALSE;
    s_szCurrentOperatorName[0] = 0;
    s_bridge = BridgeCache{};
}
