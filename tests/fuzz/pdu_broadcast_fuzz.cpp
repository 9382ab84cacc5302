// Fuzzes the cell-broadcast page decoder, home-screen text included.
//
// Input: a hexadecimal page text, or binary: first octet = option bits, the rest = page octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messaging/smspdu.h"
#include "messaging/textenc.h"

namespace {

// Aborting turns a broken expectation into a crash that the fuzzer records with its input.
void Check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

void DecodeOne(const std::string& hex, bool homeScreen)
{
    char16_t text[kHomeScreenCbTextLen + 1];
    // The extra last element is a guard: the decoder may fill kHomeScreenCbTextLen units, and a
    // write one past them changes this value. It is compared before the early return, so rejected
    // pages are covered too.
    text[kHomeScreenCbTextLen] = 0x5A5A;
    SmsCodecOptions options;
    options.showCbmToHomeScreen = homeScreen;
    options.homeScreenText = text;
    MessageRecord m;
    const HRESULT hr = ParseBroadcastPage(hex.data(), hex.size(), m, options);
    Check(hr == S_OK || hr == E_FAIL);
    Check(m.cbSize == sizeof(MessageRecord));
    Check(text[kHomeScreenCbTextLen] == 0x5A5A);
    if (hr != S_OK) {
        return;
    }
    const MsgBcGeneral& b = m.msgBcGeneral;
    Check(m.dwType == RIL_MSGTYPE_BC_GENERAL);
    // Seven octets unpack to eight 7-bit characters, so the text may hold more characters than the
    // content has octets.
    Check(b.cchMsgLength <= RIL_MSG_CONTENT_MAX * 8 / 7);
    Check(b.dwTotalPages >= 1 && b.dwTotalPages <= 15 && b.dwPageNumber <= 15);
    if (homeScreen) {
        // The scan stops at the buffer length, so a text without a terminator cannot run into the
        // guard.
        size_t n = 0;
        while (n < kHomeScreenCbTextLen && text[n] != 0) {
            ++n;
        }
        Check(n <= 93);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // One octet that is neither a hex digit nor a line break makes the whole input binary.
    bool text = true;
    for (size_t i = 0; i < size && text; ++i) {
        const char c = static_cast<char>(data[i]);
        text = HexDigitValue(c) >= 0 || c == '\r' || c == '\n';
    }
    if (text) {
        const std::string hex(reinterpret_cast<const char*>(data), size);
        // Text input has no option octet, so both settings are tried.
        DecodeOne(hex, false);
        DecodeOne(hex, true);
        return 0;
    }
    std::string hex;
    // Octet 0 holds the options and stays out of the page; 0x12 becomes "12", high nibble first.
    for (size_t i = 1; i < size; ++i) {
        hex += kHexDigits[data[i] >> 4];
        hex += kHexDigits[data[i] & 0x0F];
    }
    DecodeOne(hex, (data[0] & 1) != 0);
    return 0;
}
