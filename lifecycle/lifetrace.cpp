/*
 * Widens narrow trace text and passes it to the driver trace or straight to the platform's debug
 * output; LifeFormat builds such text in a fixed buffer.
 */
#include "lifecycle/lifetrace.h"

#include <cstdarg>
#include <cstdio>

#include "driver/rildebug.h"
#include "platform/plat.h"

namespace {

std::u16string Widen(std::string_view text) {
    std::u16string w;
    w.reserve(text.size());
    // The unsigned step stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (char c : text) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return w;
}

}  // namespace

void LifeLog(std::string_view text) {
    std::u16string w = Widen(text);
    RilTrace(RIL_LEVEL_INFO, u"%s", w.c_str());
}

void LifeLogError(std::string_view text) {
    std::u16string w = Widen(text);
    RilTrace(RIL_LEVEL_ERROR, u"%s", w.c_str());
}

void LifeLogAlways(std::string_view text) { plat::DebugPrint(Widen(text)); }

std::string LifeFormat(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    // vsnprintf returns the untruncated length, so 600 is cut to 511.
    return std::string(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}
