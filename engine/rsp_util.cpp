// Helpers of the response side: printable event-log payloads and small broadcasts.

#include "engine/rsp_util.h"

#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace rsp {

// Turns each byte into a piece of one or four characters and stores a piece whole or not at all,
// so a cut never leaves half a "<cr>". Null text, or a NUL at the start, gives an empty string.
void MakePrintableInto(const char* text, size_t len, char* buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    size_t o = 0;
    auto put = [&](const char* s, size_t n) {
        // Using >= keeps one byte free for the terminator: "<lf>" at offset 0 fits a size of 5 but
        // not 4.
        if (o + n >= size) {
            return false;
        }
        std::memcpy(buf + o, s, n);
        o += n;
        return true;
    };
    for (size_t i = 0; text != nullptr && i < len && text[i] != '\0'; ++i) {
        // Without the unsigned cast, a byte such as 0xE9 could be negative and print as more than
        // two hex digits.
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok;
        if (c == '\r') {
            ok = put("<cr>", 4);
        } else if (c == '\n') {
            ok = put("<lf>", 4);
        } else if (c >= 32 && c < 127) {
            char ch = static_cast<char>(c);
            ok = put(&ch, 1);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "[%02x]", c);
            ok = put(hex, 4);
        }
        if (!ok) {
            break;
        }
    }
    buf[o] = '\0';
}

namespace {

std::string Printable(const char* text, size_t len)
{
    size_t n = text == nullptr ? 0 : StrNLen(text, len);
    // Four characters per byte is the worst case, so nothing is cut here: "\r\nA" gets 13 bytes
    // and uses 9 plus the terminator.
    std::string out(n * 4 + 1, '\0');
    MakePrintableInto(text, n, out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

void PostTextEvent(DWORD severity, DWORD id, const char* text, size_t len)
{
    std::string p = Printable(text, len);
    EventLogPost(severity, id, 3, p.c_str(), static_cast<DWORD>(p.size() + 1));
}

void PostTextValueEvent(DWORD severity, DWORD id, const char* text, size_t len, DWORD value)
{
    std::string p = Printable(text, len);
    // The explicit length keeps the NUL, which separates the text from the four raw value bytes:
    // "OK" makes 2 + 1 + 4 = 7 bytes.
    std::string payload(p.c_str(), p.size() + 1);
    payload.append(reinterpret_cast<const char*>(&value), sizeof(value));
    EventLogPost(severity, id, 19, payload.data(), static_cast<DWORD>(payload.size()));
}

void PostValueEvent(DWORD severity, DWORD id, DWORD value)
{
    EventLogPost(severity, id, 1, &value, sizeof(value));
}

void PostEvent(DWORD severity, DWORD id)
{
    EventLogPost(severity, id, 0, nullptr, 0);
}

void BroadcastValue(CRilDriver* driver, DWORD code, DWORD value)
{
    BroadcastNotification(driver, code, &value, sizeof(value));
}

void BroadcastCode(CRilDriver* driver, DWORD code)
{
    BroadcastNotification(driver, code, nullptr, 0);
}

// The result can still be null when no process record is set, so callers must check it.
CRilDriver* Driver(CRilDriver* driver)
{
    return driver != nullptr ? driver : g_pRilDriver.load();
}

}  // namespace rsp

// Being weak, this body yields to a normal definition at link time without a duplicate-symbol
// error.
__attribute__((weak)) void WriteAtLog(const char*, ...) {}
