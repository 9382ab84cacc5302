// The AT log, the AT trace and printable copies of modem text.
#include "driver/atlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/regaccess.h"
#include "driver/rildebug.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/comhand.h"
#include "platform/plat.h"
#include "ril/ril.h"

// Sends formatted AT-log lines to the modem port with DeviceIoControl, posts AT text to one trace
// client and makes printable copies of raw bytes. DbgLogInit sets the flag below from the
// registry, and WriteAtLog and WriteAtLogEvent both go through WriteAtLogV, which drops the line
// unless the flag is set and the driver and its port exist. TraceAtText ignores the flag and
// depends on the client that RILDrv_SetATTraceClient has set. MakePrintable stands apart and uses
// none of this state.
std::atomic<BOOL> g_bRILDbgLogEnable{FALSE};

namespace {

constexpr char16_t kAtLogKey[] = u"Software\\VYK\\ATDbgLog";
constexpr char16_t kAtLogEnable[] = u"Enable";
constexpr int kApiSetATTraceClient = 131;
constexpr DWORD kTraceTextLimit = 251;   // characters produced before the copy stops
constexpr DWORD kTraceRecordText = 255;  // longest text in a record

// Commands that carry a PIN, PUK or password in their arguments; treated as sensitive even when a caller
// forgot the sensitive option.
bool CarriesSecret(const char* bytes, DWORD len)
{
    static const char* const kPrefixes[] = {"AT+CPIN=", "AT+CPIN2=", "AT+CLCK=", "AT+CPWD="};
    for (const char* p : kPrefixes) {
        const size_t n = std::strlen(p);
        // The bytes come with a count, so the length is checked before the compare. Case is
        // ignored: "at+cpin=1234" matches the first prefix.
        if (len >= n && strncasecmp(bytes, p, n) == 0) return true;
    }
    return false;
}

void WriteAtLogV(DWORD code, const char* fmt, va_list args)
{
    if (!g_bRILDbgLogEnable.load()) return;
    CRilDriver* drv = g_pRilDriver.load();
    if (drv == nullptr || drv->m_pComDevice == nullptr) return;
    char buf[256];
    int n = std::vsnprintf(buf, sizeof(buf), fmt, args);
    if (n < 0) return;
    // vsnprintf returns the length the full line would have had. A 300-character line gives n =
    // 300 while buf holds 255 characters and the terminator, so the clip to 255 keeps the port
    // from reading past buf.
    DWORD len = static_cast<DWORD>(n) < sizeof(buf) ? static_cast<DWORD>(n) : sizeof(buf) - 1;
    plat::Handle port = drv->m_pComDevice->PortHandle();
    if (port == nullptr) return;
    DWORD got = 0;
    plat::DeviceIoControl(port, code, buf, len, nullptr, 0, &got);
}

}  // namespace

void DbgLogInit()
{
    // Cleared first, so a missing value, or one other than 1, leaves the log off even when this
    // runs again.
    g_bRILDbgLogEnable.store(FALSE);
    DWORD v = 0;
    if (ReadRegistryDword(kHKLM, kAtLogKey, kAtLogEnable, &v) && v == 1) g_bRILDbgLogEnable.store(TRUE);
    if (!g_bRILDbgLogEnable.load()) return;
    RILTRACE_INFO(u"DbgLogInit: AT log Enabled. g_bRILDbgLogEnable:%d", 1);
    char ver[16] = {};
    // Copies at most 15 characters; the last byte of the zeroed array stays as the terminator.
    for (size_t i = 0; i + 1 < sizeof(ver) && kDriverVersion[i] != 0; ++i) {
        ver[i] = static_cast<char>(kDriverVersion[i]);
    }
    WriteAtLog("RIL Ver   : %s\r\n", ver);
    WriteAtLog("------------------------------------\r\n");
}

void WriteAtLog(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WriteAtLogV(IOCTL_ATLOG_TEXT, fmt, args);
    va_end(args);
}

void WriteAtLogEvent(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    WriteAtLogV(IOCTL_ATLOG_EVENT, fmt, args);
    va_end(args);
}

DWORD BuildAtTraceText(const char* bytes, DWORD len, DWORD direction, bool sensitive, char* out)
{
    DWORD o = 0;
    if (sensitive && direction != 0) {
        std::memcpy(out, "<Suppressed>", 13);
        return 12;
    }
    // The limit is tested before each byte, not after. At o = 250 a CR still adds four characters,
    // so the text ends at 254 at most and the terminator stays inside a 256-byte buffer.
    for (DWORD i = 0; bytes != nullptr && i < len && o < kTraceTextLimit; ++i) {
        const char c = bytes[i];
        // A sensitive command keeps its name and loses its arguments: "AT+CPIN=1234" is traced as
        // "AT+CPIN".
        if (sensitive && c == '=') break;
        if (c == '\r') {
            std::memcpy(out + o, "<cr>", 4);
            o += 4;
        } else if (c == '\n') {
            std::memcpy(out + o, "<lf>", 4);
            o += 4;
        } else {
            out[o++] = c;
        }
    }
    out[o] = '\0';
    return o;
}

void TraceAtText(CRilDriver* driver, const char* bytes, DWORD len, DWORD direction)
{
    if (driver == nullptr || driver->ATTraceClient() == nullptr) return;
    bool sensitive = driver->FCurrentCommandSensitive();
    // This check can only add the sensitive mark; one already reported by the driver is kept.
    if (direction == 0 && bytes != nullptr && CarriesSecret(bytes, len)) sensitive = true;
    char text[256];
    DWORD n = BuildAtTraceText(bytes, len, direction, sensitive, text);
    if (n > kTraceRecordText) n = kTraceRecordText;
    RILATTRACERECORD rec{};
    rec.cbSize = sizeof(rec);
    rec.dwLength = n;
    std::memcpy(rec.szText, text, n);
    driver->PostToATTraceClient(RIL_NOTIFY_ATTRACE, &rec, sizeof(rec));
}

char* MakePrintable(const char* bytes, DWORD len, BOOL hex, char cr, char lf)
{
    if (bytes == nullptr) return nullptr;
    const bool crOn = (static_cast<unsigned char>(cr) & 0x80) == 0;
    const bool lfOn = (static_cast<unsigned char>(lf) & 0x80) == 0;
    size_t size = 0;
    // The first pass counts and the second writes, so the branches of both must agree on 1 or 4
    // characters per byte. With hex on and cr set to CR, the bytes 'A', CR, 0x01 count 1 + 4 + 4 =
    // 9, ten bytes are allocated and the result is "A<cr>[01]".
    for (DWORD i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if ((crOn && bytes[i] == cr) || (lfOn && bytes[i] == lf)) {
            size += 4;
        } else if (hex && (c < 32 || c > 126)) {
            size += 4;   // every byte shown as "[%02x]", high bytes included
        } else {
            size += 1;
        }
    }
    char* out = static_cast<char*>(plat::LocalAlloc(size + 1));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    for (DWORD i = 0; i < len && o < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (crOn && bytes[i] == cr) {
            std::memcpy(out + o, "<cr>", 4);
            o += 4;
        } else if (lfOn && bytes[i] == lf) {
            std::memcpy(out + o, "<lf>", 4);
            o += 4;
        } else if (c >= 32 && c <= 126) {
            out[o++] = static_cast<char>(c);
        } else if (hex) {
            char h[8];
            std::snprintf(h, sizeof(h), "[%02x]", c);
            std::memcpy(out + o, h, 4);
            o += 4;
        } else {
            out[o++] = '?';
        }
    }
    out[o] = '\0';
    return out;
}

HRESULT RILDrv_SetATTraceClient(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(DWORD)) return E_FAIL;
    // The trace shows every client's traffic; only a device with the debug switch on hands it out.
    DWORD debug = 0;
    // The registry is read here instead of g_bRILDbgLogEnable, so a changed value counts at the
    // next request without another DbgLogInit.
    if (!ReadRegistryDword(kHKLM, kAtLogKey, kAtLogEnable, &debug) || debug != 1) {
        RILTRACE_ERROR(u"RILDrv_SetATTraceClient: refused, the AT debug log is off.");
        return E_FAIL;
    }
    DWORD on = 0;
    std::memcpy(&on, in, sizeof(on));
    CRilDriver* drv = c->Driver() != nullptr ? c->Driver() : g_pRilDriver.load();
    if (drv == nullptr) return E_FAIL;
    drv->SetATTraceClient(on != 0 ? c : nullptr);
    HRESULT id = 0;
    // The trace client is already changed at this point; the queued no-op supplies the id that is
    // returned.
    if (!QueueCmd(c, nullptr, CMDOPT_NOOP, kApiSetATTraceClient, nullptr, nullptr, id)) return E_FAIL;
    return id;
}
