// The call-end report and its popup threads.

#include "calls/callend.h"

#include "calls/callstate.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atparse.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "platform/plat.h"
#include "ril/rilcall.h"

#include <atomic>
#include <cstdint>
#include <iterator>

namespace {

// Reads the modem's call-end line, records the cause and tells clients and the user about it.
// ParseCallEndReport checks the whole line before it changes any state, then broadcasts, starts
// popup threads where the registry switches or the cause ask for them, and fills in the response.
// The threads look the cause up in constant tables and launch the message program. This counter is
// the mutable state kept by the popup code: StartPopupThread raises it and each thread lowers it
// as its last act.
std::atomic<DWORD> s_dwPopups{0};

// One table row. Decimal causes here match hexadecimal ones on the wire, so a reported "11" finds
// row 17.
struct CauseMessage {
    DWORD cause;
    DWORD message;
};

// These causes show a popup whatever the registry switches say, and ParseCallEndReport does not
// pass them on as a cause notification.
constexpr CauseMessage kToolkitPopups[] = {{0xF0, 3}, {0xF1, 2}, {0xF2, 7}, {0xF3, 8}};
// Used only while "EnableBrightstarErrorMsg" is non-zero. Causes 34 and 44 share message 53.
constexpr CauseMessage kBrightstarPopups[] = {{1, 55}, {17, 50}, {18, 52}, {19, 51}, {31, 58}, {34, 53}, {44, 53}};

struct TelcelGroup {
    const char16_t* label;
    const CauseMessage* rows;
    size_t count;
};
constexpr CauseMessage kTelcelNoDial[] = {{1, 272}, {22, 279}, {28, 281}};
constexpr CauseMessage kTelcelUnavailable[] = {{3, 273}, {8, 274}, {27, 280}};
constexpr CauseMessage kTelcelBusy[] = {{17, 275}};
constexpr CauseMessage kTelcelNoAnswer[] = {{18, 276}, {19, 277}, {21, 278}};
constexpr CauseMessage kTelcelEnded[] = {
    {6, 201},   {25, 202},  {26, 203},  {29, 204},  {30, 205},  {31, 206},  {34, 207},  {38, 208},
    {41, 209},  {42, 210},  {43, 212},  {44, 212},  {47, 213},  {49, 214},  {50, 215},  {55, 216},
    {57, 217},  {58, 218},  {63, 219},  {65, 220},  {68, 221},  {69, 222},  {70, 223},  {79, 224},
    {81, 225},  {87, 226},  {88, 227},  {91, 228},  {95, 229},  {96, 230},  {97, 231},  {98, 232},
    {99, 233},  {100, 234}, {101, 235}, {102, 236}, {111, 237}, {127, 238}};
// No cause appears in two groups, so the order of the groups does not affect the result. Keep it
// that way when adding rows, as the first match ends the search.
constexpr TelcelGroup kTelcelGroups[] = {
    {u"MARCACION NO DISPONIBLE", kTelcelNoDial, std::size(kTelcelNoDial)},
    {u"USUARIO NO DISPONIBLE", kTelcelUnavailable, std::size(kTelcelUnavailable)},
    {u"USUARIO OCUPADO", kTelcelBusy, std::size(kTelcelBusy)},
    {u"USUARIO NO RESPONDE", kTelcelNoAnswer, std::size(kTelcelNoAnswer)},
    {u"LLAMADA TERMINADA", kTelcelEnded, std::size(kTelcelEnded)},
};

// Leaves message untouched on a miss, so a caller that starts with 0 still holds 0 afterwards.
bool Lookup(const CauseMessage* rows, size_t count, DWORD cause, DWORD& message)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].cause == cause) {
            message = rows[i].message;
            return true;
        }
    }
    return false;
}

bool RegistrySwitch(const char16_t* name)
{
    return ReadSwitchIsNonZero(kHKLM, kRegDriverKey, name);
}

void ShowMessage(DWORD message)
{
    // A 32-bit number has at most 10 decimal digits, so 16 characters are enough with the
    // terminator.
    char16_t arg[16];
    if (StrFormat(arg, 16, u"%u", message)) {
        plat::CreateProcess(u"netmsgui.exe", arg);
    }
}

// Waits as the popup's delay, ending early when the driver unloads.
void PopupDelay(DWORD ms)
{
    plat::Handle quit = BackgroundQuitEvent();
    // The wait result is not looked at: the caller carries on in the same way after the full delay
    // and after an early end.
    if (quit != nullptr) {
        plat::WaitForOne(quit, ms);
    } else {
        plat::Sleep(ms);
    }
}

// The cause travels inside the pointer argument itself, so there is no memory to free or keep
// alive for the thread.
DWORD CallEndPopupThread(void* param)
{
    const DWORD cause = static_cast<DWORD>(reinterpret_cast<uintptr_t>(param));
    PopupDelay(CALLEND_POPUP_DELAY_MS);
    // The switch is read again after the delay, so a setting changed in the meantime decides about
    // the Brightstar rows.
    DWORD message = CallEndPopupMessage(cause, RegistrySwitch(u"EnableBrightstarErrorMsg"));
    if (message != 0) {
        ShowMessage(message);
    }
    // Lowered last, so CallEndPopupsRunning still counts the thread while it starts the message
    // program.
    s_dwPopups.fetch_sub(1);
    return 0;
}

// Unlike CallEndPopupThread, this one shows its message without a delay, and it checks its
// registry switch before searching.
DWORD TelcelPopupThread(void* param)
{
    const DWORD cause = static_cast<DWORD>(reinterpret_cast<uintptr_t>(param));
    if (RegistrySwitch(u"EnableTelCelErrorMsg")) {
        for (const TelcelGroup& g : kTelcelGroups) {
            DWORD message = 0;
            if (!Lookup(g.rows, g.count, cause, message)) {
                continue;
            }
            // This text serves the trace only: cause 3 gives "03", cause 25 gives "25", and cause
            // 17 leaves it empty.
            char16_t number[8] = {};
            if (cause == 1 || cause == 3 || cause == 8) {
                StrFormat(number, 8, u"%02u", cause);
            } else if (cause != 17) {
                StrFormat(number, 8, u"%u", cause);
            }
            RILTRACE_INFO(u"Telcel_VYKMSGPROC: Display %s -%s-", g.label, number);
            ShowMessage(message);
            break;
        }
    }
    s_dwPopups.fetch_sub(1);
    return 0;
}

void StartPopupThread(plat::ThreadProc proc, DWORD cause, const char* name)
{
    // Counted before the thread exists; otherwise a quick thread could subtract first and wrap the
    // unsigned counter. A failed creation takes the count back.
    s_dwPopups.fetch_add(1);
    plat::Handle h = plat::CreateThread(proc, reinterpret_cast<void*>(static_cast<uintptr_t>(cause)), name);
    if (h == nullptr) {
        s_dwPopups.fetch_sub(1);
        return;
    }
    // The thread is not joined, so its handle is not needed any more; its end shows only in
    // s_dwPopups.
    plat::CloseHandle(h);
}

}  // namespace

// The toolkit rows come first and ignore the switch: 0xF1 gives 2 either way, while 17 gives 50
// with brightstar and 0 without.
DWORD CallEndPopupMessage(DWORD cause, bool brightstar)
{
    DWORD message = 0;
    if (Lookup(kToolkitPopups, std::size(kToolkitPopups), cause, message)) {
        return message;
    }
    if (brightstar && Lookup(kBrightstarPopups, std::size(kBrightstarPopups), cause, message)) {
        return message;
    }
    return 0;
}

// Searches the same groups as TelcelPopupThread but does not consult the registry switch.
DWORD TelcelPopupMessage(DWORD cause)
{
    for (const TelcelGroup& g : kTelcelGroups) {
        DWORD message = 0;
        if (Lookup(g.rows, g.count, cause, message)) {
            return message;
        }
    }
    return 0;
}

DWORD CallEndPopupsRunning()
{
    return s_dwPopups.load();
}

// @VYKDIS: <cause>[,<value>]   e.g. "@VYKDIS: 11\r\n" (cause 17, user busy), the maker's call-end report
// (AT@VYKDIS=1). Both numbers are hexadecimal.
BOOL ParseCallEndReport(CAtResponse* rsp, const char*& cur)
{
    // Parsing works on a copy, so each FALSE return leaves the caller's position where it was.
    const char* p = cur;
    DWORD cause = 0;
    if (!ParseHexUInt(p, true, cause, p)) {
        return FALSE;
    }
    DWORD value = 0;
    bool hasValue = false;
    if (*p == ',') {
        // The second number is optional, but after a comma it must parse: "11,2\r\n" gives cause
        // 17 and value 2.
        const char* q = p + 1;
        if (!ParseHexUInt(q, true, value, q)) {
            return FALSE;
        }
        hasValue = true;
        p = q;
    }
    // The line end is checked but not consumed; cur is later set to the carriage return.
    if (!(p[0] == '\r' && p[1] == '\n')) {
        return FALSE;
    }
    CRilDriver* driver = g_pRilDriver.load();
    RILTRACE_INFO(u"ParseNotification: VykDis:%d.", static_cast<int>(cause));
    // Stored before the broadcasts below, so code that reacts to them already finds the new cause.
    g_dwLastCallEndCause = cause;
    ClearPhoneStatusBits(PHONESTATUS_VIDEOCALL);
    if (hasValue) {
        RILTRACE_INFO(u"ParseNotification: Broadcast VYKDIS: %d", static_cast<int>(value));
        BroadcastNotification(driver, RIL_NOTIFY_CALLENDVALUE, &value, sizeof(value));
    }
    // The flag is taken only when the cause is 16 or 31; other causes leave it set. The exchange
    // limits this broadcast to one per incoming call, and the value sent is 0 when the line had no
    // second number.
    if ((cause == 0x10 || cause == 0x1F) && g_fSingleIncomingCall.exchange(FALSE)) {
        BroadcastNotification(driver, RIL_NOTIFY_RINGTONE_TERMINATE, &value, sizeof(value));
        RILTRACE_INFO(u"RIL_NOTIFY_RINGTONE_TERMINATE test");
    }
    if (RegistrySwitch(u"EnableBrightstarErrorMsg")) {
        DWORD message = 0;
        // Looked up here only to avoid starting a thread with nothing to show; the thread finds
        // the message again itself.
        if (Lookup(kBrightstarPopups, std::size(kBrightstarPopups), cause, message)) {
            RILTRACE_INFO(u"ParseNotification: reateThread VYKMSGPROC .. (for BrightStar)");
            StartPopupThread(&CallEndPopupThread, cause, "VYKMSGPROC");
        }
    }
    if (RegistrySwitch(u"EnableTelCelErrorMsg")) {
        RILTRACE_INFO(u"ParseNotification: CreateThread Telcel_VYKMSGPROC .. (for Telcel)");
        // Started for any cause, since the table search is left to the thread; an unlisted cause
        // ends it without a popup.
        StartPopupThread(&TelcelPopupThread, cause, "Telcel_VYKMSGPROC");
    }
    // This range equals the rows of kToolkitPopups. None of them is in the Brightstar table, so
    // one report starts CallEndPopupThread at most once.
    if (cause >= 0xF0 && cause <= 0xF3) {
        RILTRACE_INFO(u"ParseNotification: CreateThread VYKMSGPROC .. ");
        StartPopupThread(&CallEndPopupThread, cause, "VYKMSGPROC");
        rsp->SetFlags(RSPFLAG_UNSOLICITED);
        rsp->SetHandled(true);
    } else {
        RILTRACE_INFO(u"ParseNotification: Notify uppper layer VYKDIS notification");
        // Remaining causes become the response's own notification, with the cause as its data.
        rsp->SetKind(RIL_NOTIFY_CALLENDCAUSE);
        rsp->SetFlags(RSPFLAG_UNSOLICITED);
        rsp->SetDataCopy(&cause, sizeof(cause));
    }
    cur = p;
    return TRUE;
}
