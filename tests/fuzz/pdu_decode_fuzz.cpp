// Fuzzes the SMS PDU decoder and re-encodes what it accepts.
//
// Input: a hexadecimal PDU text (as the modem sends it, optionally with a '+' service-centre prefix), decoded
// with every incoming/service-centre combination; or binary: first octet = option bits, the rest = PDU octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messaging/smspdu.h"
#include "messaging/textenc.h"

namespace {

// True when every octet could belong to a hexadecimal PDU text. Empty input is refused, so it
// falls through to the size test in the caller.
bool IsText(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (HexDigitValue(c) < 0 && c != '+' && c != '\r' && c != '\n' && c != ',') {
            return false;
        }
    }
    return true;
}

void Check(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

// A cbSize of 0 is accepted for an address that was not filled in, but even then the text must
// have its terminator inside the array.
void CheckAddress(const AddressRecord& a)
{
    Check(a.cbSize == 0 || a.cbSize == sizeof(AddressRecord));
    bool terminated = false;
    for (WCHAR c : a.wszAddress) {
        if (c == 0) {
            terminated = true;
            break;
        }
    }
    Check(terminated);
}

// Decodes one PDU, checks the limits of the record, then encodes the record again. A rejected PDU
// must still leave cbSize set; its other fields are not looked at.
void DecodeOne(const std::string& hex, bool incoming, bool sc, const SmsCodecOptions& options)
{
    MessageRecord m;
    const HRESULT hr = ParseMsgPdu(hex.data(), hex.size(), incoming, sc, m, options);
    Check(hr == S_OK || hr == E_FAIL);
    Check(m.cbSize == sizeof(MessageRecord));
    if (hr != S_OK) {
        return;
    }
    CheckAddress(m.raSvcCtrAddress);
    // dwType tells which message member holds the result, so only that one is checked.
    switch (m.dwType) {
    case RIL_MSGTYPE_IN_DELIVER:
        CheckAddress(m.msgInDeliver.raOrigAddress);
        Check(m.msgInDeliver.cbHdrLength <= 255);
        Check(m.msgInDeliver.cchMsgLength <= 2 * RIL_MSG_CONTENT_MAX);
        break;
    case RIL_MSGTYPE_IN_STATUS:
        CheckAddress(m.msgInStatus.raTgtRecipAddress);
        Check(m.msgInStatus.cchMsgLength <= 2 * RIL_MSG_CONTENT_MAX);
        break;
    case RIL_MSGTYPE_OUT_SUBMIT:
        CheckAddress(m.msgOutSubmit.raDestAddress);
        Check(m.msgOutSubmit.cchMsgLength <= 2 * RIL_MSG_CONTENT_MAX);
        break;
    case RIL_MSGTYPE_OUT_COMMAND:
        CheckAddress(m.msgOutCommand.raDestAddress);
        Check(m.msgOutCommand.cbCmdLength <= 255);
        break;
    default:
        // An accepted message must have one of the four types above.
        Check(false);
    }
    // Whatever was accepted must encode to a result, never past the buffer.
    char out[1024];
    size_t hexLen = 0;
    size_t tpduLen = 0;
    const HRESULT enc = EncodeMsgPdu(m, out, sizeof(out), hexLen, tpduLen);
    // Refusing to encode is a valid outcome, as an accepted message need not be encodable; any
    // other code aborts.
    Check(enc == S_OK || enc == E_INVALIDARG || enc == E_FAIL);
    if (enc == S_OK) {
        // hexLen counts characters and tpduLen counts octets, two characters each: a tpduLen of 20
        // needs a hexLen of at least 40. The text may be longer than that, so this is no equality.
        Check(hexLen < sizeof(out) && out[hexLen] == '\0' && tpduLen * 2 <= hexLen);
    }
    ConcatReportClear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (IsText(data, size)) {
        const std::string hex(reinterpret_cast<const char*>(data), size);
        // Bit 0 is incoming and bit 1 the service-centre prefix, so flags 2 means outgoing with a
        // prefix.
        for (int flags = 0; flags < 4; ++flags) {
            DecodeOne(hex, (flags & 1) != 0, (flags & 2) != 0, SmsCodecOptions{});
        }
        return 0;
    }
    if (size == 0) {
        return 0;
    }
    const uint8_t bits = data[0];
    SmsCodecOptions options;
    options.convert8Bit = (bits & 0x04) != 0;
    // This bit is inverted: an option octet of 0 leaves the time zone field trusted.
    options.trustTimeZoneField = (bits & 0x08) == 0;
    options.convertVmiMessage = (bits & 0x10) != 0;
    // Bits 5 and 6 give a state from 0 to 3, for example 0x40 gives 2.
    options.deviceTimeZone = {static_cast<DeviceTimeZoneState>((bits >> 5) & 3), -480, 0, -60};
    std::string hex;
    // An input of one octet leaves hex empty, so the decoder also meets an empty PDU.
    for (size_t i = 1; i < size; ++i) {
        hex += kHexDigits[data[i] >> 4];
        hex += kHexDigits[data[i] & 0x0F];
    }
    DecodeOne(hex, (bits & 1) != 0, (bits & 2) != 0, options);
    return 0;
}
