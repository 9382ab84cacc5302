/*
 * Filters driver traces and prints those that pass. RilTrace asks DebugZoneEnabled first, which
 * reads two masks and a clock from the shared page and prints the line's prefix in parts. Only
 * then does RilTrace format the message, so a suppressed line costs no formatting.
 */
#include "driver/rildebug.h"

#include <cstdarg>
#include <cstring>

#include "common/strutil.h"
#include "platform/plat.h"

namespace {

constexpr DWORD kPageComponents = 0x50C;
constexpr DWORD kPageLevels = 0x510;
constexpr DWORD kPageClock = 0x1D4;

DWORD ReadPageWord(const uint8_t* page, DWORD offset)
{
    DWORD v = 0;
    std::memcpy(&v, page + offset, sizeof(v));
    return v;
}

}  // namespace

BOOL DebugZoneEnabled(DWORD component, DWORD level)
{
    // The filter words live in the platform page at its kernel address; reading them needs kernel mode.
    bool wasKernel = plat::SetKernelMode(true);
    const uint8_t* page = plat::SharedPage();
    DWORD components = page ? ReadPageWord(page, kPageComponents) : 0;
    DWORD levels = page ? ReadPageWord(page, kPageLevels) : 0;
    DWORD clock = page ? ReadPageWord(page, kPageClock) : 0;
    plat::SetKernelMode(wasKernel);

    // Bits forced on here make the component test pass for every component, and RIL_LEVEL_INFO
    // (0x40000000) pass even when the page is null.
    components |= 0x80000000u;
    levels |= 0xC0020000u;

    bool enabled = ((components & 0x80000000u) != 0 || (components & component) != 0) && (levels & level) != 0;
    if ((level & RIL_LEVEL_ERROR) != 0) {
        enabled = true;
    }
    if (!enabled) {
        return FALSE;
    }
    // Bit 31 of levels was forced on above, so only a level carrying 0x2000000 goes without the
    // stamp.
    bool stamp = (levels & 0x80000000u) != 0 && (level & 0x2000000u) == 0;
    if (stamp) {
        // "hh:mm:ss ", written directly: every enabled trace line carries it.
        DWORD secs = clock % 86400u;
        // A clock of 131696 leaves 45296 after whole days are dropped, giving 12, 34 and 56.
        const DWORD fields[3] = {secs / 3600, secs / 60 % 60, secs % 60};
        char16_t sz[10];
        for (int i = 0; i < 3; ++i) {
            sz[3 * i] = static_cast<char16_t>(u'0' + fields[i] / 10);
            sz[3 * i + 1] = static_cast<char16_t>(u'0' + fields[i] % 10);
            sz[3 * i + 2] = i < 2 ? u':' : u' ';
        }
        sz[9] = 0;
        plat::DebugPrintPart(sz);
    }
    if (component == RIL_ZONE_DRIVER) {
        plat::DebugPrintPart(u"[D:RIL] ");
    }
    return TRUE;
}

void RilTrace(DWORD level, const char16_t* fmt, ...)
{
    if (!DebugZoneEnabled(RIL_ZONE_DRIVER, level)) {
        return;
    }
    char16_t sz[512];
    va_list ap;
    va_start(ap, fmt);
    StrFormatV(sz, 512, fmt, ap);
    va_end(ap);
    plat::DebugPrint(sz);
}
