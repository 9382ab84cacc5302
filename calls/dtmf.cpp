// DTMF request and the hidden in-call code collector.

#include "calls/dtmf.h"

#include "calls/callstate.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

#include <cstring>

namespace {

// Turns a digit string into one tone command and queues it, and separately watches single keypad
// digits for hidden codes. A request first tries to claim a pending long tone when that support is
// on; failing that, with muting on, it mutes the microphone ahead of the tones and signals the
// un-mute timer once the command is queued. The code collector shares none of this state: it has
// its own buffer, position and lock.
constexpr int kApiDtmf = 28;

// Ten digits and the terminator.
constexpr size_t kCodeChars = 10;

plat::CriticalSection& CodeLock()
{
    static plat::CriticalSection s_lock;
    return s_lock;
}
char s_code[kCodeChars + 1] = {};
size_t s_codePos = 0;

// Takes one pending long tone, if any.
bool TakePendingLongTone()
{
    CRilAutoLock lock(g_csDtmf);
    // The test and the decrement sit under one lock, so two requests cannot claim the same tone
    // and a count of 0 does not wrap.
    DWORD n = g_dwPendingLongDtmf.load();
    if (n == 0) {
        return false;
    }
    g_dwPendingLongDtmf = n - 1;
    return true;
}

}  // namespace

HRESULT ComposeDtmfCommand(const char* digits, size_t len, std::string& text)
{
    if (digits == nullptr || len == 0) {
        return E_INVALIDARG;
    }
    text = "AT";
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(digits[i]);
        // The digit goes onto the command line as it is: nothing may end the line or the parameter.
        if (c < 0x20 || c == ';' || c == '"' || c == 0x7F) {
            text.clear();
            return E_INVALIDARG;
        }
        text += "+VTS=";
        text += static_cast<char>(c);
        text += ';';
    }
    // The last ';' becomes the line end, so "12" gives AT+VTS=1;+VTS=2 and a CR. The length check
    // above guarantees that there is a ';' to replace.
    text.back() = '\r';
    return S_OK;
}

HRESULT RILDrv_SendDtmf(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr) {
        return E_FAIL;
    }
    const char* digits = reinterpret_cast<const char*>(in);
    const size_t len = StrNLen(digits, inLen);
    std::string text;
    HRESULT hr = ComposeDtmfCommand(digits, len, text);
    if (hr < 0) {
        return hr;
    }
    const DWORD timeout = g_dwTimeoutAPIDefault.load() + DTMF_MS_PER_DIGIT * static_cast<DWORD>(len);

    DWORD options = CMDOPT_SENSITIVE;
    bool muteTimer = false;
    if (g_fEnableDTMFSupport.load() && TakePendingLongTone()) {
        // The digit sounds already as a long tone.
        options = CMDOPT_NOOP;
    } else if (g_fEnableMuteWhileDTMF.load()) {
        if (!g_callHooks.MicMuted()) {
            if (!g_callHooks.MuteRequested()) {
                QueueInternalCmd(APIID_NONE, "AT+CMUT=1\r", CMDOPT_NONE, g_dwTimeoutCmdNoOp.load());
            }
            g_callHooks.SetMicMuted(TRUE);
        }
        muteTimer = true;
    }
    HRESULT id = 0;
    if (!QueueCmdWithTimeout(c, text.c_str(), nullptr, options, kApiDtmf, nullptr, nullptr, id, timeout)) {
        return E_FAIL;
    }
    if (muteTimer) {
        g_callHooks.SignalDtmfUnmute();
    }
    return id;
}

void CollectInCallDigit(char digit)
{
    CRilAutoLock lock(CodeLock());
    RILTRACE_INFO(u"DTMF Sequence Get DTMF %hc", digit);
    // Position 10 means full: the digit that arrives then is dropped and the position returns to
    // 0. This keeps index 10 free for the terminator.
    if (s_codePos > kCodeChars - 1) {
        s_codePos = 0;
        return;
    }
    if (digit == '*') {
        std::memset(s_code, 0, sizeof(s_code));
        s_codePos = 0;
    }
    s_code[s_codePos++] = digit;
    if (digit != '#') {
        return;
    }
    // Each '#' closes the text collected so far for the compare. In "*#8025#" the second key makes
    // "*#", which matches nothing, and collecting goes on to the final '#'.
    s_code[s_codePos] = 0;
    if (std::strcmp(s_code, "*#8025#") == 0) {
        RILTRACE_INFO(u"DTMF Sequence test");
    } else if (std::strcmp(s_code, "*#5170#") == 0) {
        RILTRACE_INFO(u"Enable Run-time Audio Debug");
        plat::CreateProcess(u"audiodbg.exe", u"_VYK_INCALLINFO");
    }
}

void ResetInCallDigits()
{
    CRilAutoLock lock(CodeLock());
    std::memset(s_code, 0, sizeof(s_code));
    s_codePos = 0;
}
