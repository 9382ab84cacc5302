// Offline PDU decoding and SMS-SUBMIT building through the driver's codec.
#include "tools/rilctl/pdu.h"

#include <cstring>

#include "messaging/smspdu.h"
#include "messaging/textenc.h"
#include "tools/rilctl/records.h"
#include "tools/rilctl/rilhost.h"
#include "tools/rilctl/wire.h"

namespace rilctl {

namespace {

// Converts between hexadecimal PDUs and readable values with the driver's codec, without a modem.
// To encode, RunPduCommand collects SubmitFields, BuildSubmit turns them into a message record and
// EncodeSubmitPdu has the codec write the hex. To decode, DecodePdu cleans the text, finds where
// the message part starts, picks a direction, and passes the parsed record to DescribeMessage.
// Failures travel up as false with a reason. RunPduCommand returns 1 for a PDU that cannot be
// decoded and 2 for its other errors.
constexpr size_t kMaxSeptets = 160;
// Both limits fill the same 140 octets: 160 septets of 7 bits, or 70 characters of 2 octets.
constexpr size_t kMaxUcs2Chars = 70;

// Checks the whole number before it touches the record, so a refused number leaves the record
// unchanged. The leading '+' is not counted as a digit: "+441234567" has 9, and a bare "+" is
// refused as empty.
bool FillAddress(const std::string& number, AddressRecord& a, const char* what, std::string& error)
{
    std::string digits = !number.empty() && number[0] == '+' ? number.substr(1) : number;
    if (digits.empty() || digits.size() > 20) {
        error = std::string(what) + " must have 1 to 20 digits: \"" + number + "\"";
        return false;
    }
    for (char c : digits) {
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) {
            error = std::string(what) + " may hold only digits, '*' and '#' (and a leading '+'): \"" + number + "\"";
            return false;
        }
    }
    std::memset(&a, 0, sizeof(a));
    a.cbSize = sizeof(AddressRecord);
    a.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
    // Reading number[0] is valid here because an empty number was refused above. The '+' itself is
    // not stored; it survives only as the international type.
    a.dwType = number[0] == '+' ? RIL_ADDRTYPE_INTERNATIONAL : RIL_ADDRTYPE_UNKNOWN;
    a.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
    for (size_t i = 0; i < digits.size(); ++i) {
        // No terminator is written; the memset above left zeros behind the digits.
        a.wszAddress[i] = static_cast<char16_t>(digits[i]);
    }
    return true;
}

// Gathers what the codec logs during one parse, joined with "; ".
struct CodecLog {
    std::string lines;
};

void CollectLog(void* context, const char* text)
{
    // The context is the CodecLog that DecodePdu put into the options. Line ends are trimmed
    // first, so a message made only of line breaks adds nothing.
    auto* log = static_cast<CodecLog*>(context);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (!line.empty()) {
        log->lines += (log->lines.empty() ? "" : "; ") + line;
    }
}

}  // namespace

// The record is cleared at the start and filled while checks are still running, so after a false
// return its contents must not be used.
bool BuildSubmit(const SubmitFields& f, MessageRecord& m, std::string& error)
{
    std::memset(&m, 0, sizeof(m));
    m.cbSize = sizeof(MessageRecord);
    m.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS | RIL_PARAM_M_PROTOCOLID |
                 RIL_PARAM_M_DATACODING | RIL_PARAM_M_VPFORMAT | RIL_PARAM_M_MSGLENGTH | RIL_PARAM_M_MSG;
    m.dwType = RIL_MSGTYPE_OUT_SUBMIT;
    m.dwFlags = f.statusReport ? RIL_MSGFLAG_STATUSREPORTREQUESTED : 0;
    // The parameter bit is set only when a number was given and accepted, which lets the codec
    // tell a missing service centre from an empty one.
    if (!f.serviceCentre.empty()) {
        if (!FillAddress(f.serviceCentre, m.raSvcCtrAddress, "the service centre", error)) {
            return false;
        }
        m.dwParams |= RIL_PARAM_M_SVCCTRADDRESS;
    }
    MsgOutSubmit& s = m.msgOutSubmit;
    if (!FillAddress(f.to, s.raDestAddress, "the destination", error)) {
        return false;
    }
    s.dwProtocolID = 0;
    s.rmdDataCoding.cbSize = sizeof(DataCodingRecord);
    s.rmdDataCoding.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
    s.rmdDataCoding.dwType = RIL_DCSTYPE_GENERAL;

    // Lengths below count UTF-16 units, so a character outside the basic plane uses two of the 70.
    std::u16string wide = rilhost::Utf8ToUtf16(f.text);
    std::vector<uint8_t> septets;
    bool gsm = true;
    for (char16_t c : wide) {
        uint8_t septet = 0;
        if (!GsmFromUnicode(c, septet)) {
            // The septets gathered so far are incomplete from here on. They are used only when gsm
            // is still true.
            gsm = false;
            break;
        }
        septets.push_back(septet);
    }
    bool ucs2 = false;
    if (f.alphabet == "ucs2") {
        ucs2 = true;
    } else if (f.alphabet == "gsm") {
        if (!gsm) {
            error = "the text has characters the GSM default alphabet lacks (use --alphabet ucs2)";
            return false;
        }
    } else if (f.alphabet == "auto") {
        // One character without a septet moves the whole text to UCS2 and so lowers the limit from
        // 160 to 70.
        ucs2 = !gsm;
    } else {
        error = "unknown alphabet \"" + f.alphabet + "\" (auto, gsm or ucs2)";
        return false;
    }
    if (ucs2) {
        if (wide.size() > kMaxUcs2Chars) {
            error = "the text has " + std::to_string(wide.size()) + " UCS2 characters; one message holds " +
                    std::to_string(kMaxUcs2Chars);
            return false;
        }
        s.rmdDataCoding.dwAlphabet = RIL_DCSALPHABET_UCS2;
        for (size_t i = 0; i < wide.size(); ++i) {
            // The high octet goes first: U+20AC is stored as 20 AC. ContentValue in records.cpp
            // reads the pairs back in the same order.
            s.rgbMsg[2 * i] = static_cast<BYTE>(wide[i] >> 8);
            s.rgbMsg[2 * i + 1] = static_cast<BYTE>(wide[i] & 0xFF);
        }
        // The length counts characters, not octets; in the default alphabet below it counts
        // septets.
        s.cchMsgLength = static_cast<DWORD>(wide.size());
    } else {
        if (septets.size() > kMaxSeptets) {
            error = "the text has " + std::to_string(septets.size()) + " characters; one message holds " +
                    std::to_string(kMaxSeptets);
            return false;
        }
        s.rmdDataCoding.dwAlphabet = RIL_DCSALPHABET_DEFAULT;
        // Eight septets go into seven octets, so "Hello from rilctl", with 17 characters or 119
        // bits, takes 15 octets. The length limit must be checked before this.
        PackSeptets(septets.data(), septets.size(), s.rgbMsg, sizeof(s.rgbMsg));
        s.cchMsgLength = static_cast<DWORD>(septets.size());
    }
    // Zero is a real value here; only a negative number means no validity period.
    if (f.validityMinutes >= 0) {
        m.dwParams |= RIL_PARAM_M_VP;
        s.dwVPFormat = RIL_MSGVP_RELATIVE;
        int minutes = f.validityMinutes;
        // The time structure holds a span, not a date. 1500 minutes become 1 day, 25 % 24 = 1 hour
        // and 0 minutes.
        s.stVP.wDay = static_cast<uint16_t>(minutes / (24 * 60));
        s.stVP.wHour = static_cast<uint16_t>((minutes / 60) % 24);
        s.stVP.wMinute = static_cast<uint16_t>(minutes % 60);
    } else {
        s.dwVPFormat = RIL_MSGVP_NONE;
    }
    return true;
}

bool EncodeSubmitPdu(const SubmitFields& fields, std::string& hex, size_t& tpduLength, std::string& error)
{
    // Left uninitialised because BuildSubmit clears it first.
    MessageRecord m;
    if (!BuildSubmit(fields, m, error)) {
        return false;
    }
    char out[1024];
    size_t hexLen = 0;
    HRESULT hr = EncodeMsgPdu(m, out, sizeof(out), hexLen, tpduLength);
    if (hr != S_OK) {
        error = "the codec refused the message: " + HresultText(hr);
        return false;
    }
    // Copies by the length the codec reported and does not look for a terminator. On failure hex
    // keeps its old contents.
    hex.assign(out, hexLen);
    return true;
}

bool DecodePdu(const std::string& hexText, bool hasServiceCentre, PduDirection direction, Value& out,
               std::string& error)
{
    std::string hex;
    for (char c : hexText) {
        // Blanks and line breaks are dropped, so a PDU copied over several lines still parses.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            hex += c;
        }
    }
    std::vector<uint8_t> bytes;
    if (hex.empty()) {
        error = "empty PDU";
        return false;
    }
    if (!ParseHex(hex, bytes)) {
        // ParseHex only says no; the digit count then decides which of the two reasons to give.
        error = hex.size() % 2 != 0 ? "odd number of hexadecimal digits (" + std::to_string(hex.size()) + ")"
                                    : "not hexadecimal text";
        return false;
    }
    size_t tpdu = 0;
    if (hasServiceCentre) {
        // The first octet gives the length of the service-centre field without itself: 07 puts the
        // message part at octet 8, and 00 puts it at octet 1.
        tpdu = 1u + bytes[0];
        // Also guarantees that bytes[tpdu], read below for the message type, exists.
        if (tpdu >= bytes.size()) {
            error = "the service-centre field (" + std::to_string(bytes[0]) + " octets) leaves no message behind it";
            return false;
        }
    }
    bool incoming = true;
    // The two lowest bits of the first message octet hold the type. With an explicit direction
    // they are ignored.
    uint8_t mti = bytes[tpdu] & 0x03;
    if (direction == PduDirection::Auto) {
        incoming = mti != 0x01;  // DELIVER 00 and STATUS-REPORT 10 arrive, SUBMIT 01 leaves
    } else {
        incoming = direction == PduDirection::Incoming;
    }
    CodecLog log;
    SmsCodecOptions options;
    options.log = CollectLog;
    options.logContext = &log;
    MessageRecord m{};
    // The codec gets the cleaned hex text, not the bytes; those serve only for offsets and octet
    // counts. The log must live until this call returns.
    HRESULT hr = ParseMsgPdu(hex.c_str(), hex.size(), incoming, hasServiceCentre, m, options);
    if (hr != S_OK) {
        error = "the codec could not decode it (" + HresultText(hr) + ")";
        // The codec's own messages explain best, so the hint about a very short message part is
        // used only when there are none.
        if (!log.lines.empty()) {
            error += ": " + log.lines;
        } else if (bytes.size() - tpdu < 2) {
            error += ": the message part is only " + std::to_string(bytes.size() - tpdu) + " octet(s)";
        }
        return false;
    }
    out = DescribeMessage(reinterpret_cast<const uint8_t*>(&m), sizeof(m));
    // Leaves out the service-centre field, the same way of counting that AT+CMGS uses.
    out.Set("tpdu-octets", Value::Int(static_cast<int64_t>(bytes.size() - tpdu)));
    // The codec may log something and still succeed; its remarks are then kept beside the decoded
    // message.
    if (!log.lines.empty()) {
        out.Set("codec-notes", Value::Str(log.lines));
    }
    return true;
}

namespace {

std::string PduUsage()
{
    return "usage: rilctl pdu decode HEX [--no-sca] [--incoming|--outgoing]\n"
           "       rilctl pdu encode NUMBER TEXT [--smsc NUMBER] [--alphabet auto|gsm|ucs2] [--report] "
           "[--validity MINUTES]";
}

}  // namespace

int RunPduCommand(const std::vector<std::string>& args, bool json, std::string& output)
{
    // For mistakes in the command line and for messages that cannot be encoded. It formats the
    // reason as text or JSON and returns 2.
    auto fail = [&](const std::string& why) {
        output = json ? Value::Obj().Set("type", Value::Str("error")).Set("error", Value::Str(why)).ToJson()
                      : "error: " + why;
        return 2;
    };
    if (args.empty()) {
        return fail("pdu needs decode or encode\n" + PduUsage());
    }
    if (args[0] == "decode") {
        std::string hex;
        bool sca = true;
        PduDirection dir = PduDirection::Auto;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--no-sca") {
                sca = false;
            } else if (args[i] == "--incoming") {
                dir = PduDirection::Incoming;
            } else if (args[i] == "--outgoing") {
                dir = PduDirection::Outgoing;
            } else if (!args[i].empty() && args[i][0] == '-') {
                return fail("unknown option " + args[i] + "\n" + PduUsage());
            } else {
                // Words that are not options are joined, so a PDU typed with spaces and without
                // quotes works.
                hex += args[i];
            }
        }
        Value v;
        std::string error;
        if (!DecodePdu(hex, sca, dir, v, error)) {
            output = json ? Value::Obj()
                                .Set("type", Value::Str("pdu"))
                                .Set("ok", Value::Bool(false))
                                .Set("error", Value::Str(error))
                                .ToJson()
                          : "pdu: cannot decode: " + error;
            // The command itself was well formed, so this is 1 and not the 2 that fail returns.
            return 1;
        }
        if (json) {
            output = Value::Obj().Set("type", Value::Str("pdu")).Set("ok", Value::Bool(true)).Set("pdu", v).ToJson();
        } else {
            output = "pdu: " + v.ToText();
        }
        return 0;
    }
    if (args[0] == "encode") {
        SubmitFields f;
        std::vector<std::string> positional;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Takes the next word as the option's value and moves the loop index past it, so it is
            // not read again as an option or as text.
            auto next = [&](std::string& into) {
                if (i + 1 >= args.size()) {
                    return false;
                }
                into = args[++i];
                return true;
            };
            std::string value;
            if (a == "--smsc") {
                if (!next(f.serviceCentre)) return fail("--smsc needs a number");
            } else if (a == "--alphabet") {
                if (!next(f.alphabet)) return fail("--alphabet needs auto, gsm or ucs2");
            } else if (a == "--report") {
                f.statusReport = true;
            } else if (a == "--validity") {
                DWORD minutes = 0;
                // The ceiling is 63 weeks, or 635040 minutes, which also keeps the cast to int
                // below in range.
                if (!next(value) || !ParseNumber(value, minutes) || minutes > 63 * 7 * 24 * 60) {
                    return fail("--validity needs a number of minutes");
                }
                f.validityMinutes = static_cast<int>(minutes);
            } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
                return fail("unknown option " + a + "\n" + PduUsage());
            } else {
                positional.push_back(a);
            }
        }
        // A text with spaces must arrive as one argument; unquoted, its words would count
        // separately and be refused here.
        if (positional.size() != 2) {
            return fail("pdu encode needs NUMBER and TEXT\n" + PduUsage());
        }
        f.to = positional[0];
        f.text = positional[1];
        std::string hex;
        size_t tpdu = 0;
        std::string error;
        if (!EncodeSubmitPdu(f, hex, tpdu, error)) {
            return fail(error);
        }
        if (json) {
            output = Value::Obj()
                         .Set("type", Value::Str("pdu"))
                         .Set("ok", Value::Bool(true))
                         .Set("hex", Value::Str(hex))
                         .Set("tpdu-octets", Value::Int(static_cast<int64_t>(tpdu)))
                         .ToJson();
        } else {
            // The number in brackets is the message length in octets, not the number of hex
            // digits.
            output = "pdu: " + hex + " (AT+CMGS=" + std::to_string(tpdu) + ")";
        }
        return 0;
    }
    return fail("pdu needs decode or encode, not \"" + args[0] + "\"\n" + PduUsage());
}

}  // namespace rilctl
