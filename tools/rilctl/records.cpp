// Readable forms of the driver's client records.
#include "tools/rilctl/records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messaging/smspdu.h"
#include "messaging/textenc.h"
#include "ril/ril.h"
#include "ril/rilcall.h"
#include "ril/rilmsg.h"
#include "tools/rilctl/rilhost.h"
#include "tools/rilctl/wire.h"

namespace rilctl {

namespace {

// Turns the raw bytes of the driver's completions and notifications into Value trees that can be
// printed. The usual decoder walks a record field by field with a RecordReader, shows the fields
// whose bit is set in the record's parameter mask, and ends in Finish, which marks a record that
// ran out early. NameValue tables replace codes with names. Packed lists go through ArrayOf, which
// calls a decoder for one record at a time. FindNotification picks the decoder for a notification
// code, and DescribeMessage serves received, stored and offline messages alike.
std::string Hex32(DWORD v)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", v);
    return buf;
}

// For words that carry negative numbers, such as signal levels: 0xFFFFFF9F becomes -97 instead of
// 4294967199.
Value Signed(DWORD v)
{
    return Value::Int(static_cast<int32_t>(v));
}

// Marks a value whose record ended early.
Value Finish(Value v, const RecordReader& r)
{
    // Call it after the last read, because the reader can only tell then whether the record was
    // long enough.
    if (r.Short()) {
        v.Set("truncated", Value::Bool(true));
    }
    return v;
}

const NameValue kResultKinds[] = {
    {"ok", 1}, {"no-carrier", 2}, {"error", 3}, {"no-dialtone", 4}, {"busy", 5}, {"no-answer", 6}, {"aborted", 7},
};

// RilErrorText appends these names to the hexadecimal code; a code without a row is printed as the
// number alone.
const NameValue kRilErrors[] = {
    {"busy", 0x81000056u},
    {"timed-out", 0x81000057u},
    {"cancelled", 0x81000058u},
    {"radio-not-initialised", 0x8100005Du},
    {"sim-not-inserted", 0x81000209u},
    {"dial-timed-out", 0x8100035Bu},
    {"dial-error", 0x81000818u},
    {"failed", 0x80004005u},
};

// Call records use one status word for two meanings. DecodeCallInfo reads it with this table, or
// with kProgressStatus when the progress bit is set.
const NameValue kCallStatus[] = {
    {"active", RIL_CALLSTAT_ACTIVE},     {"held", RIL_CALLSTAT_ONHOLD},
    {"dialing", RIL_CALLSTAT_DIALING},   {"alerting", RIL_CALLSTAT_ALERTING},
    {"incoming", RIL_CALLSTAT_INCOMING}, {"waiting", RIL_CALLSTAT_WAITING},
};

const NameValue kProgressStatus[] = {
    {"unknown", RIL_CPISTAT_UNKNOWN},     {"new-outgoing", RIL_CPISTAT_NEW_OUTGOING},
    {"new-incoming", RIL_CPISTAT_NEW_INCOMING}, {"connected", RIL_CPISTAT_CONNECTED},
    {"disconnected", RIL_CPISTAT_DISCONNECTED},
};

const NameValue kCallTypes[] = {
    {"unknown", RIL_CALLTYPE_UNKNOWN}, {"voice", RIL_CALLTYPE_VOICE}, {"data", RIL_CALLTYPE_DATA},
    {"fax", RIL_CALLTYPE_FAX},
};

const NameValue kDirections[] = {{"incoming", RIL_CALLDIR_INCOMING}, {"outgoing", RIL_CALLDIR_OUTGOING}};

const NameValue kDisconnectCodes[] = {
    {"no-carrier", RIL_RESULT_CODE_NOCARRIER}, {"busy", RIL_RESULT_CODE_BUSY}, {"aborted", RIL_RESULT_CODE_ABORTED},
};

const NameValue kActivity[] = {
    {"unknown", 0}, {"ready", 1}, {"unavailable", 2}, {"ringing", 3}, {"call-in-progress", 4}, {"asleep", 5},
};

const NameValue kRegistration[] = {
    {"unknown", 0}, {"unregistered", 1}, {"home", 2}, {"searching", 3}, {"denied", 4}, {"roaming", 5},
};

const NameValue kPinStates[] = {
    {"unknown", 0},        {"ready", 1},          {"sim-pin", 2},        {"sim-puk", 3},
    {"ph-sim-pin", 4},     {"ph-fsim-pin", 5},    {"ph-fsim-puk", 6},    {"sim-pin2", 7},
    {"sim-puk2", 8},       {"ph-net-pin", 9},     {"ph-net-puk", 10},    {"ph-netsub-pin", 11},
    {"ph-netsub-puk", 12}, {"ph-sp-pin", 13},     {"ph-sp-puk", 14},     {"ph-corp-pin", 15},
    {"ph-corp-puk", 16},
};

// Shared by lock queries, call forwarding and closed user groups, so a change to a name shows in
// all three.
const NameValue kLockStatus[] = {{"unknown", 0}, {"disabled", 1}, {"enabled", 2}};

const NameValue kOperatorStatus[] = {{"unknown", 0}, {"available", 1}, {"current", 2}, {"forbidden", 3}};

const NameValue kIdentityStatus[] = {{"unknown", 0}, {"disabled", 1}, {"enabled", 2}, {"default", 3}};
const NameValue kProvisioning[] = {
    {"unknown", 0}, {"not-provisioned", 1}, {"provisioned", 2}, {"temporary-restricted", 3},
    {"temporary-allowed", 4},
};

const NameValue kMsgTypes[] = {
    {"deliver", RIL_MSGTYPE_IN_DELIVER},   {"status-report", RIL_MSGTYPE_IN_STATUS},
    {"submit", RIL_MSGTYPE_OUT_SUBMIT},    {"command", RIL_MSGTYPE_OUT_COMMAND},
    {"raw", RIL_MSGTYPE_OUT_RAW},          {"broadcast", RIL_MSGTYPE_BC_GENERAL},
};

const NameValue kAlphabets[] = {
    {"default", RIL_DCSALPHABET_DEFAULT}, {"8bit", RIL_DCSALPHABET_8BIT}, {"ucs2", RIL_DCSALPHABET_UCS2},
};

const NameValue kMsgClasses[] = {
    {"0", RIL_DCSMSGCLASS_0}, {"1", RIL_DCSMSGCLASS_1}, {"2", RIL_DCSMSGCLASS_2}, {"3", RIL_DCSMSGCLASS_3},
};

const NameValue kStoredStatus[] = {
    {"other", 0}, {"received-unread", 1}, {"received-read", 2}, {"stored-unsent", 3}, {"stored-sent", 4},
};

const NameValue kVpFormats[] = {
    {"none", RIL_MSGVP_NONE}, {"relative", RIL_MSGVP_RELATIVE}, {"enhanced", RIL_MSGVP_ENHANCED},
    {"absolute", RIL_MSGVP_ABSOLUTE},
};

const NameValue kUssdTypes[] = {
    {"no-action", 1}, {"action-required", 2}, {"terminated", 3}, {"other-client", 4}, {"not-supported", 5},
    {"timed-out", 6},
};

// An address that was not valid becomes an empty string here, while ReadAddressValue gives null.
std::string AddressString(const AddressText& a)
{
    return a.valid ? a.number : "";
}

// Returns null for an address that was not valid, so JSON output can tell it from an empty number.
Value ReadAddressValue(RecordReader& r)
{
    AddressText a = ReadAddress(r);
    return a.valid ? Value::Str(a.number) : Value::Null();
}

// Prints the fields as they are, without converting time zones; the callers put the result under
// keys that say UTC.
std::string SystemTimeText(const SYSTEMTIME& t)
{
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return buf;
}

// Reads the structure as a span of time: wDay is a number of days, and year and month are ignored.
// One day and one hour print as "1d 01:00:00".
std::string DurationText(const SYSTEMTIME& t)
{
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%ud %02u:%02u:%02u", t.wDay, t.wHour, t.wMinute, t.wSecond);
    return buf;
}

std::string WideField(const WCHAR* text, size_t chars)
{
    size_t n = 0;
    // The bound is tested before the character, so a field filled to its last place without a
    // terminator is not read past its end.
    while (n < chars && text[n] != 0) {
        ++n;
    }
    return rilhost::Utf16ToUtf8(text, n);
}

std::string AddressField(const AddressRecord& a)
{
    // The number counts only when its parameter bit is set, whatever the text field holds.
    if ((a.dwParams & RIL_PARAM_A_ADDRESS) == 0) {
        return "";
    }
    std::string text = WideField(a.wszAddress, RIL_ADDR_MAXLEN);
    // The record keeps the international mark in the type, so the '+' is put back here: 441234567
    // prints as +441234567. A number that already starts with '+' does not get a second one.
    if ((a.dwParams & RIL_PARAM_A_TYPE) != 0 && a.dwType == RIL_ADDRTYPE_INTERNATIONAL &&
        (text.empty() || text[0] != '+')) {
        text = "+" + text;
    }
    return text;
}

// Converts one UTF-16 unit by itself, which suits single characters from the GSM table but could
// not join a surrogate pair.
void AppendUtf8(std::string& out, char16_t c)
{
    out += rilhost::Utf16ToUtf8(&c, 1);
}

// Message content as UTF-8 (default alphabet and UCS2), or as hexadecimal (8-bit data).
Value ContentValue(const DataCodingRecord& dcs, const BYTE* msg, DWORD chars)
{
    // A record that does not state its alphabet is read in the default one.
    DWORD alphabet = (dcs.dwParams & RIL_PARAM_MDC_ALPHABET) != 0 ? dcs.dwAlphabet : RIL_DCSALPHABET_DEFAULT;
    std::string text;
    if (alphabet == RIL_DCSALPHABET_DEFAULT) {
        uint8_t septets[2 * RIL_MSG_CONTENT_MAX];
        // For this alphabet the length counts septets. It is capped at the buffer, which is twice
        // the size of the packed content, while packed octets hold only 8/7 as many septets.
        size_t n = UnpackSeptets(msg, RIL_MSG_CONTENT_MAX, septets, std::min<size_t>(chars, sizeof(septets)));
        for (size_t i = 0; i < n; ++i) {
            AppendUtf8(text, UnicodeFromGsm(septets[i]));
        }
        return Value::Str(text);
    }
    if (alphabet == RIL_DCSALPHABET_UCS2) {
        std::u16string wide;
        // For UCS2 the length counts two-octet characters, so half the content size is the cap
        // that keeps 2 * i + 1 inside the array.
        size_t n = std::min<size_t>(chars, RIL_MSG_CONTENT_MAX / 2);
        for (size_t i = 0; i < n; ++i) {
            wide += static_cast<char16_t>((msg[2 * i] << 8) | msg[2 * i + 1]);
        }
        return Value::Str(rilhost::Utf16ToUtf8(wide.c_str(), wide.size()));
    }
    // For the remaining alphabets the length counts octets, and the content is shown as hex
    // because no character set is known.
    return Value::Str(ToHex(msg, std::min<size_t>(chars, RIL_MSG_CONTENT_MAX)));
}

// The TP-PID octet of the codec's protocol-identifier index.
Value PidValue(DWORD index)
{
    // The record stores a position in the codec's table, not the octet itself. A position outside
    // the table must not be looked up and is shown as, for example, "index-300".
    if (index >= kSmsProtocolIdCount) {
        return Value::Str("index-" + std::to_string(index));
    }
    char buf[8];
    std::snprintf(buf, sizeof(buf), "0x%02X", SmsProtocolIdOctet(index));
    return Value::Str(buf);
}

Value CodingValue(const DataCodingRecord& dcs)
{
    Value v = Value::Obj();
    if ((dcs.dwParams & RIL_PARAM_MDC_ALPHABET) != 0) {
        v.Set("alphabet", Named(kAlphabets, dcs.dwAlphabet));
    }
    if ((dcs.dwParams & RIL_PARAM_MDC_MSGCLASS) != 0) {
        v.Set("class", Named(kMsgClasses, dcs.dwMsgClass));
    }
    // Shown only when set, so its absence means either not compressed or not stated.
    if ((dcs.dwParams & RIL_PARAM_MDC_FLAGS) != 0 && (dcs.dwFlags & RIL_DCSFLAG_COMPRESSED) != 0) {
        v.Set("compressed", Value::Bool(true));
    }
    if ((dcs.dwParams & RIL_PARAM_MDC_INDICATION) != 0) {
        v.Set("indication", Value::Int(dcs.dwIndication));
        // The active mark sits in the flags word, apart from the indication itself, and both are
        // shown together.
        v.Set("indication-active", Value::Bool((dcs.dwFlags & RIL_DCSFLAG_INDICATIONACTIVE) != 0));
    }
    return v;
}

const char* ElementName(uint8_t iei)
{
    switch (iei) {
    case 0x00: return "concat-8bit-ref";
    case 0x01: return "special-message";
    case 0x04: return "port-8bit";
    case 0x05: return "port-16bit";
    case 0x08: return "concat-16bit-ref";
    case 0x24: return "national-single-shift";
    case 0x25: return "national-locking-shift";
    // A null return makes HeaderValue leave out the name and show just the identifier.
    default: return nullptr;
    }
}

// Walks the user data header as a chain of elements, each an identifier octet, a length octet and
// its data. The octets 00 03 2A 02 01 give reference 42, 2 parts, part 1, and move the position by
// 5.
Value HeaderValue(const BYTE* hdr, DWORD len)
{
    Value list = Value::Arr();
    // The stored length comes from the record, so it is limited to the size of the header array
    // before the walk.
    len = std::min<DWORD>(len, RIL_MSG_HDR_MAX);
    DWORD i = 0;
    // An element needs at least its identifier and length; a single octet left at the end is not
    // reported.
    while (i + 2 <= len) {
        uint8_t iei = hdr[i];
        uint8_t l = hdr[i + 1];
        Value e = Value::Obj();
        char id[8];
        std::snprintf(id, sizeof(id), "0x%02X", iei);
        e.Set("iei", Value::Str(id));
        if (const char* name = ElementName(iei)) {
            e.Set("name", Value::Str(name));
        }
        // The element claims more data than the header holds. The walk must stop, because the
        // start of the next element can no longer be known.
        if (i + 2 + l > len) {
            e.Set("truncated", Value::Bool(true));
            list.Push(std::move(e));
            break;
        }
        const BYTE* d = hdr + i + 2;
        // The length is tested along with the identifier, so the fixed positions read below exist.
        // An element of unexpected length falls through to the hex form.
        if (iei == 0x00 && l == 3) {
            e.Set("reference", Value::Int(d[0])).Set("parts", Value::Int(d[1])).Set("part", Value::Int(d[2]));
        } else if (iei == 0x08 && l == 4) {
            // The reference is two octets with the high one first: 01 2C gives 300. Parts and part
            // therefore sit one place later than in the 8-bit form.
            e.Set("reference", Value::Int((d[0] << 8) | d[1]))
                .Set("parts", Value::Int(d[2]))
                .Set("part", Value::Int(d[3]));
        } else if (iei == 0x05 && l == 4) {
            // Two 16-bit ports with the high octet first, the destination before the origin.
            e.Set("destination", Value::Int((d[0] << 8) | d[1])).Set("origin", Value::Int((d[2] << 8) | d[3]));
        } else {
            e.Set("data", Value::Str(ToHex(d, l)));
        }
        list.Push(std::move(e));
        // The identifier and length octets are not part of l, hence the extra 2.
        i += 2u + l;
    }
    return list;
}

// Returns 0 when four bytes are not available, so callers that must tell a short record from a
// zero check the size first. The copy avoids an unaligned read.
DWORD Dw(const uint8_t* data, size_t size, size_t offset)
{
    DWORD v = 0;
    if (offset + 4 <= size) {
        std::memcpy(&v, data + offset, 4);
    }
    return v;
}

// Splits a packed array of fixed-size records and decodes each.
Value ArrayOf(const uint8_t* data, size_t size, size_t element, Value (*one)(const uint8_t*, size_t))
{
    Value list = Value::Arr();
    // Only whole records are decoded. With 200 bytes and 96-byte records there are 2 items, and
    // the 8 bytes left over are reported below as trailing-bytes.
    for (size_t off = 0; off + element <= size; off += element) {
        list.Push(one(data + off, element));
    }
    Value v = Value::Obj();
    // Read before the list is moved into the result on the next line; after the move its size
    // could not be relied on.
    v.Set("count", Value::Int(static_cast<int64_t>(list.Size())));
    v.Set("items", std::move(list));
    if (size % element != 0) {
        v.Set("trailing-bytes", Value::Int(static_cast<int64_t>(size % element)));
    }
    return v;
}

}  // namespace

const char* NameOf(const NameValue* table, size_t count, DWORD value)
{
    for (size_t i = 0; i < count; ++i) {
        if (table[i].value == value) {
            return table[i].name;
        }
    }
    // No match gives null, which callers turn into a number or a generic text.
    return nullptr;
}

Value Named(const NameValue* table, size_t count, DWORD value)
{
    if (const char* name = NameOf(table, count, value)) {
        return Value::Str(name);
    }
    // An unknown code stays visible as a number instead of being hidden behind a word like
    // "unknown".
    return Value::Int(static_cast<int64_t>(value));
}

std::string ResultKindName(DWORD kind)
{
    const char* name = NameOf(kResultKinds, std::size(kResultKinds), kind);
    // A kind without a row prints with its number, such as "result-9".
    return name != nullptr ? name : "result-" + std::to_string(kind);
}

std::string RilErrorText(DWORD code)
{
    std::string text = Hex32(code);
    if (const char* name = NameOf(kRilErrors, std::size(kRilErrors), code)) {
        text += std::string(" ") + name;
    }
    return text;
}

std::string HresultText(HRESULT hr)
{
    std::string text = Hex32(static_cast<DWORD>(hr));
    // HRESULT is signed, and failure codes are negative in it. The cast lets them match the
    // unsigned labels.
    switch (static_cast<DWORD>(hr)) {
    case 0x80004001u: return text + " E_NOTIMPL (this request is not built in the driver yet)";
    case 0x80004005u: return text + " E_FAIL (refused or not queued)";
    case 0x80070057u: return text + " E_INVALIDARG (the driver refused an argument)";
    case 0x8007000Eu: return text + " E_OUTOFMEMORY";
    case 0x8000FFFFu: return text + " E_UNEXPECTED";
    default: return text;
    }
}

// For notifications that carry no data. Bytes that arrive anyway are counted in the output, so a
// changed record does not go unnoticed.
Value DecodeNothing(const uint8_t*, size_t size)
{
    Value v = Value::Obj();
    if (size != 0) {
        v.Set("unexpected-bytes", Value::Int(static_cast<int64_t>(size)));
    }
    return v;
}

Value DecodeHex(const uint8_t* data, size_t size)
{
    Value v = Value::Obj();
    if (size != 0) {
        v.Set("bytes", Value::Int(static_cast<int64_t>(size)));
        // At most 512 bytes are dumped. The full size stands in "bytes", and "shown" appears only
        // when the dump was cut.
        v.Set("hex", Value::Str(ToHex(data, std::min<size_t>(size, 512))));
        if (size > 512) {
            v.Set("shown", Value::Int(512));
        }
    }
    return v;
}

Value DecodeDword(const uint8_t* data, size_t size)
{
    Value v = Value::Obj();
    if (size < 4) {
        // An empty payload gives an empty object, while one to three bytes are shown as hex
        // because they do not make up a word.
        return size == 0 ? v : DecodeHex(data, size);
    }
    v.Set("value", Value::Int(Dw(data, size, 0)));
    return v;
}

Value DecodeNarrowText(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    // The whole payload is treated as one text field, so its size is the width.
    return Value::Obj().Set("text", Value::Str(r.Narrow(size)));
}

Value DecodeWideText(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    // The reader counts characters of two bytes, so an odd last byte is left out.
    return Value::Obj().Set("text", Value::Str(r.Wide(size / 2)));
}

Value DecodeCallInfo(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    // Reads the leading word only to move past it. The fields that follow are read in record order
    // even when their bits are clear, because each read sets the position of the next.
    r.Dword();
    DWORD params = r.Dword();
    DWORD id = r.Dword();
    DWORD dir = r.Dword();
    DWORD status = r.Dword();
    DWORD type = r.Dword();
    DWORD mpty = r.Dword();
    AddressText addr = ReadAddress(r);
    std::string desc = r.Wide(RIL_DESCRIPTION_CHARS);
    DWORD disc = r.Dword();
    Value v = Value::Obj();
    if ((params & RIL_PARAM_CI_ID) != 0) {
        v.Set("call", Value::Int(id));
    }
    if ((params & RIL_PARAM_CI_DIRECTION) != 0) {
        v.Set("direction", Named(kDirections, dir));
    }
    // The status word is the same in both branches; the progress bit is tested first and decides
    // which table names it.
    if ((params & RIL_PARAM_CI_CPISTATUS) != 0) {
        v.Set("progress", Named(kProgressStatus, status));
    } else if ((params & RIL_PARAM_CI_STATUS) != 0) {
        v.Set("status", Named(kCallStatus, status));
    }
    if ((params & RIL_PARAM_CI_TYPE) != 0) {
        v.Set("type", Named(kCallTypes, type));
    }
    // Shown only for a call that is in a conference, which keeps ordinary call lines short.
    if ((params & RIL_PARAM_CI_MULTIPARTY) != 0 && mpty != 0) {
        v.Set("multiparty", Value::Bool(true));
    }
    if ((params & RIL_PARAM_CI_ADDRESS) != 0) {
        v.Set("number", Value::Str(AddressString(addr)));
    }
    if ((params & RIL_PARAM_CI_DESCRIPTION) != 0 && !desc.empty()) {
        v.Set("name", Value::Str(desc));
    }
    if ((params & RIL_PARAM_CI_DISCONNECTCODE) != 0) {
        v.Set("cause", Named(kDisconnectCodes, disc));
    }
    return Finish(std::move(v), r);
}

Value DecodeCallList(const uint8_t* data, size_t size)
{
    // The stride is the size of the driver's own structure, so it follows a change there;
    // DecodeCallInfo's order of reads has to be adapted by hand.
    Value v = ArrayOf(data, size, sizeof(RILCALLINFO), DecodeCallInfo);
    Value out = Value::Obj();
    // ArrayOf sets count and items for empty input too, so these two lookups can be dereferenced.
    // The keys are renamed for output, and trailing-bytes is copied only when present.
    out.Set("calls", Value(*v.Find("count")));
    out.Set("list", Value(*v.Find("items")));
    if (const Value* t = v.Find("trailing-bytes")) {
        out.Set("trailing-bytes", *t);
    }
    return out;
}

// A completion that is one 32-bit word naming a value of a table: {key: name}; anything shorter as hex.
template <size_t N>
Value DecodeNamedWord(const uint8_t* data, size_t size, const char* key, const NameValue (&table)[N])
{
    if (size < 4) {
        return DecodeHex(data, size);
    }
    return Value::Obj().Set(key, Named(table, Dw(data, size, 0)));
}

Value DecodeActivity(const uint8_t* data, size_t size)
{
    return DecodeNamedWord(data, size, "activity", kActivity);
}

Value DecodeCost(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD ccm = r.Dword();
    DWORD acm = r.Dword();
    DWORD maxAcm = r.Dword();
    DWORD ppu = r.Dword();
    // The currency must be read before the result is built, as the reader's position also decides
    // whether Finish marks the record as truncated.
    std::string currency = r.Wide(256);
    Value v = Value::Obj();
    if ((params & RIL_PARAM_CCI_CCM) != 0) v.Set("ccm", Value::Int(ccm));
    if ((params & RIL_PARAM_CCI_ACM) != 0) v.Set("acm", Value::Int(acm));
    if ((params & RIL_PARAM_CCI_MAXACM) != 0) v.Set("acm-max", Value::Int(maxAcm));
    if ((params & RIL_PARAM_CCI_PPU) != 0) {
        char buf[32];
        // The price is fixed-point with 16 fractional bits: 98304 / 65536 prints as "1.5000".
        std::snprintf(buf, sizeof(buf), "%.4f", ppu / 65536.0);
        v.Set("price-per-unit", Value::Str(buf));
    }
    if ((params & RIL_PARAM_CCI_CURRENCY) != 0) v.Set("currency", Value::Str(currency));
    return Finish(std::move(v), r);
}

Value DecodeSignal(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD strength = r.Dword();
    DWORD minimum = r.Dword();
    DWORD maximum = r.Dword();
    DWORD ber = r.Dword();
    DWORD low = r.Dword();
    DWORD high = r.Dword();
    Value v = Value::Obj();
    // Bits 0x1 to 0x20 follow the order of the six words. All are shown as signed because levels
    // in dBm are negative.
    if ((params & 0x1) != 0) v.Set("dbm", Signed(strength));
    if ((params & 0x2) != 0) v.Set("min-dbm", Signed(minimum));
    if ((params & 0x4) != 0) v.Set("max-dbm", Signed(maximum));
    if ((params & 0x8) != 0) v.Set("bit-error-rate", Signed(ber));
    if ((params & 0x10) != 0) v.Set("low-dbm", Signed(low));
    if ((params & 0x20) != 0) v.Set("high-dbm", Signed(high));
    return Finish(std::move(v), r);
}

Value DecodeRegistration(const uint8_t* data, size_t size)
{
    return DecodeNamedWord(data, size, "status", kRegistration);
}

Value DecodePinState(const uint8_t* data, size_t size)
{
    return DecodeNamedWord(data, size, "state", kPinStates);
}

Value DecodeLockStatus(const uint8_t* data, size_t size)
{
    return DecodeNamedWord(data, size, "lock", kLockStatus);
}

Value DecodeClassMask(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return DecodeHex(data, size);
    }
    DWORD mask = Dw(data, size, 0);
    static const NameValue kClasses[] = {{"voice", 0x1}, {"data", 0x2}, {"fax", 0x4}, {"sms", 0x8},
                                         {"sync", 0x10}, {"async", 0x20}, {"packet", 0x40}, {"pad", 0x80}};
    Value list = Value::Arr();
    // One word can name several classes: 0x5 lists voice and fax. Bits without a row are not
    // shown.
    for (const NameValue& c : kClasses) {
        if ((mask & c.value) != 0) {
            list.Push(Value::Str(c.name));
        }
    }
    return Value::Obj().Set("classes", std::move(list));
}

Value DecodeOperatorNames(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    // The widths 32, 16, 16 and 8, with the two leading words, make 80 bytes. OneOperatorInfo
    // passes exactly that many, so the two must change together.
    std::string longName = r.Narrow(32);
    std::string shortName = r.Narrow(16);
    std::string numeric = r.Narrow(16);
    std::string country = r.Narrow(8);
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("long", Value::Str(longName));
    if ((params & 0x2) != 0) v.Set("short", Value::Str(shortName));
    if ((params & 0x4) != 0) v.Set("numeric", Value::Str(numeric));
    if ((params & 0x8) != 0) v.Set("country", Value::Str(country));
    // Only one access technology is shown. If several bits are set, utran wins over gsm-compact,
    // and that over gsm.
    if ((params & 0x40) != 0) {
        v.Set("act", Value::Str("utran"));
    } else if ((params & 0x20) != 0) {
        v.Set("act", Value::Str("gsm-compact"));
    } else if ((params & 0x10) != 0) {
        v.Set("act", Value::Str("gsm"));
    }
    return Finish(std::move(v), r);
}

namespace {

Value OneOperatorInfo(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD index = r.Dword();
    DWORD status = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("index", Value::Int(index));
    if ((params & 0x2) != 0) v.Set("status", Named(kOperatorStatus, status));
    // The names are a record of their own behind four leading words, hence the 16. The size test
    // keeps the nested decoder from reading past this entry.
    if ((params & 0x4) != 0 && size >= 16 + 80) {
        Value names = DecodeOperatorNames(data + 16, 80);
        // The nested fields are copied up into the entry, so an operator prints as one flat
        // object.
        for (const auto& m : names.Members()) {
            v.Set(m.first, m.second);
        }
    }
    return v;
}

Value OneSubscriber(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    AddressText a = ReadAddress(r);
    std::string desc = r.Wide(256);
    // Steps over a word that is not shown, to reach the service code behind it.
    r.Dword();
    DWORD service = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("number", Value::Str(AddressString(a)));
    if ((params & 0x2) != 0) v.Set("name", Value::Str(desc));
    if ((params & 0x8) != 0) v.Set("service", Value::Int(service));
    return v;
}

Value OneForwarding(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD status = r.Dword();
    DWORD classes = r.Dword();
    AddressText a = ReadAddress(r);
    // Skips a block of 524 bytes that is not shown. The delay lies right behind it, so a wrong
    // count here would print an unrelated word as the delay.
    r.Skip(524);
    DWORD delay = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("status", Named(kLockStatus, status));
    // The class mask stays a plain number here, unlike in DecodeClassMask, which lists names.
    if ((params & 0x2) != 0) v.Set("classes", Value::Int(classes));
    if ((params & 0x4) != 0) v.Set("number", Value::Str(AddressString(a)));
    if ((params & 0x10) != 0) v.Set("delay-s", Value::Int(delay));
    return v;
}

Value OnePhonebookEntry(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    // Same pattern as the other list entries: size word, mask, then fields in order, with each bit
    // tested only after all the reads.
    r.Dword();
    DWORD params = r.Dword();
    DWORD index = r.Dword();
    AddressText a = ReadAddress(r);
    std::string text = r.Wide(256);
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("index", Value::Int(index));
    if ((params & 0x2) != 0) v.Set("number", Value::Str(AddressString(a)));
    if ((params & 0x4) != 0) v.Set("text", Value::Str(text));
    return v;
}

}  // namespace

Value DecodeOperatorList(const uint8_t* data, size_t size)
{
    // 96 is the 16 bytes of leading words plus the 80 bytes of names that OneOperatorInfo expects.
    return ArrayOf(data, size, 96, OneOperatorInfo);
}

Value DecodeSubscribers(const uint8_t* data, size_t size)
{
    // The stride must equal the driver's record size, which is larger than the part OneSubscriber
    // needs to read. A wrong value would shift every entry after the first.
    return ArrayOf(data, size, 1064, OneSubscriber);
}

Value DecodeForwardingList(const uint8_t* data, size_t size)
{
    // The stride covers the skipped block and the delay behind it, so it has to be kept in step
    // with the reads in OneForwarding.
    return ArrayOf(data, size, 1072, OneForwarding);
}

Value DecodePhonebookEntries(const uint8_t* data, size_t size)
{
    return ArrayOf(data, size, 1052, OnePhonebookEntry);
}

Value DecodeIdentity(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD status = r.Dword();
    DWORD provisioning = r.Dword();
    Value v = Value::Obj();
    // With an empty mask nothing was reported, so the result stays empty. Otherwise both states
    // are shown, and "valid" holds the raw mask.
    if (params != 0) {
        v.Set("status", Named(kIdentityStatus, status));
        v.Set("provisioning", Named(kProvisioning, provisioning));
        v.Set("valid", Value::Int(params));
    }
    return Finish(std::move(v), r);
}

Value DecodeCug(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD status = r.Dword();
    DWORD index = r.Dword();
    DWORD info = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("status", Named(kLockStatus, status));
    // An index with all bits set is a marker and not a number, so it prints as "preferred" instead
    // of 4294967295.
    if ((params & 0x2) != 0) v.Set("index", index == 0xFFFFFFFFu ? Value::Str("preferred") : Value::Int(index));
    if ((params & 0x4) != 0) v.Set("info", Value::Int(info));
    return Finish(std::move(v), r);
}

Value DecodeEquipmentInfo(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    std::string fields[4];
    // All four texts are read before any bit is tested, because each takes its 128 bytes whether
    // or not it is valid.
    for (std::string& f : fields) {
        f = r.Narrow(128);
    }
    static const char* kNames[4] = {"manufacturer", "model", "revision", "serial"};
    Value v = Value::Obj();
    for (int i = 0; i < 4; ++i) {
        // Bit i belongs to field i: a mask of 0x9 shows manufacturer and serial.
        if ((params & (1u << i)) != 0) {
            v.Set(kNames[i], Value::Str(fields[i]));
        }
    }
    return Finish(std::move(v), r);
}

Value DecodeMsgConfig(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    // Read outside the condition, so a record too short for the address is still marked as
    // truncated when the bit is clear.
    Value addr = ReadAddressValue(r);
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("service-centre", addr);
    return Finish(std::move(v), r);
}

Value DecodeMsgServiceSettings(const uint8_t* data, size_t size)
{
    static const NameValue kStorages[] = {{"other", 0}, {"BM", 1}, {"SM", 2}, {"SR", 3}};
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD service = r.Dword();
    DWORD classes = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("service", Value::Int(service));
    if ((params & 0x2) != 0) {
        Value list = Value::Arr();
        static const NameValue kClasses[] = {{"mt", 0x10000}, {"mo", 0x20000}, {"broadcast", 0x40000}};
        for (const NameValue& c : kClasses) {
            // The supported message classes sit in the upper half of the word; other bits that are
            // set are left out.
            if ((classes & c.value) != 0) {
                list.Push(Value::Str(c.name));
            }
        }
        v.Set("supported", std::move(list));
    }
    static const char* kUses[3] = {"read", "write", "store"};
    for (int i = 0; i < 3; ++i) {
        // Each use has three words. They are read before the mask is tested, so that skipping one
        // use does not shift the next.
        DWORD storage = r.Dword();
        DWORD used = r.Dword();
        DWORD total = r.Dword();
        // After the first two bits the mask has three bits for each use: they start at 0x4, 0x20
        // and 0x100. Multiplying by 7 covers a group, so for i = 1 the test is 0xE0.
        DWORD bit = 0x4u << (3 * i);
        if ((params & (bit * 7)) == 0) {
            continue;
        }
        Value u = Value::Obj();
        if ((params & bit) != 0) u.Set("storage", Named(kStorages, storage));
        if ((params & (bit << 1)) != 0) u.Set("used", Value::Int(used));
        if ((params & (bit << 2)) != 0) u.Set("total", Value::Int(total));
        v.Set(kUses[i], std::move(u));
    }
    return Finish(std::move(v), r);
}

namespace {

// Holds the same names and values as kStorages in DecodeMsgServiceSettings; a new storage has to
// be added to both.
const NameValue kMsgStorageNames[] = {{"other", 0}, {"BM", 1}, {"SM", 2}, {"SR", 3}};

Value DecodeMsgStorage(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD read = r.Dword();
    DWORD write = r.Dword();
    DWORD store = r.Dword();
    Value v = Value::Obj();
    // Reading, writing and storing may each use a different storage, so each has its own word and
    // bit.
    if ((params & 0x1) != 0) v.Set("read", Named(kMsgStorageNames, read));
    if ((params & 0x2) != 0) v.Set("write", Named(kMsgStorageNames, write));
    if ((params & 0x4) != 0) v.Set("store", Named(kMsgStorageNames, store));
    return Finish(std::move(v), r);
}

Value DecodeMsgStored(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD storage = r.Dword();
    DWORD index = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("storage", Named(kMsgStorageNames, storage));
    // The index has its own bit, so a stored message at index 0 can still be shown.
    if ((params & 0x2) != 0) v.Set("index", Value::Int(index));
    return Finish(std::move(v), r);
}

}  // namespace

Value DecodeCellInfo(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD mcc = r.Dword();
    DWORD mnc = r.Dword();
    DWORD lac = r.Dword();
    DWORD cell = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("mcc", Value::Int(mcc));
    if ((params & 0x2) != 0) v.Set("mnc", Value::Int(mnc));
    char buf[16];
    if ((params & 0x4) != 0) {
        // The area code is padded to four hex digits and the cell is not: 0x1A2 prints as 01A2
        // here and as 1A2 below. Country and network codes are decimal numbers, so a leading zero
        // is not shown.
        std::snprintf(buf, sizeof(buf), "%04X", lac);
        v.Set("lac", Value::Str(buf));
    }
    if ((params & 0x8) != 0) {
        std::snprintf(buf, sizeof(buf), "%X", cell);
        v.Set("cell", Value::Str(buf));
    }
    return Finish(std::move(v), r);
}

Value DescribeMessage(const uint8_t* record, size_t size)
{
    MessageRecord m{};
    // Copies no more than both sides hold. A short record leaves the rest zero, so later fields
    // read as empty, and the copy also removes any alignment demand on the input.
    std::memcpy(&m, record, std::min(size, sizeof(m)));
    Value v = Value::Obj();
    if ((m.dwParams & RIL_PARAM_M_TYPE) != 0) {
        v.Set("type", Named(kMsgTypes, m.dwType));
    }
    if ((m.dwParams & RIL_PARAM_M_SVCCTRADDRESS) != 0 && !AddressField(m.raSvcCtrAddress).empty()) {
        v.Set("service-centre", Value::Str(AddressField(m.raSvcCtrAddress)));
    }
    // The list appears only when at least one flag is set.
    if ((m.dwParams & RIL_PARAM_M_FLAGS) != 0 && m.dwFlags != 0) {
        static const NameValue kFlags[] = {
            {"more-to-send", RIL_MSGFLAG_MORETOSEND}, {"reply-path", RIL_MSGFLAG_REPLYPATH},
            {"header", RIL_MSGFLAG_HEADER}, {"reject-duplicates", RIL_MSGFLAG_REJECTDUPS},
            {"status-report-returned", RIL_MSGFLAG_STATUSREPORTRETURNED},
            {"status-report-requested", RIL_MSGFLAG_STATUSREPORTREQUESTED},
            {"caused-by-command", RIL_MSGFLAG_CAUSEDBYCOMMAND},
        };
        Value flags = Value::Arr();
        for (const NameValue& f : kFlags) {
            if ((m.dwFlags & f.value) != 0) {
                flags.Push(Value::Str(f.name));
            }
        }
        v.Set("flags", std::move(flags));
    }
    // Writes the part that deliver, status, submit and broadcast messages share. Their fields live
    // in different members of the record, so they come in as arguments, while the mask that
    // decides what is valid is the common one.
    auto body = [&](const DataCodingRecord& dcs, DWORD hdrLen, const BYTE* hdr, DWORD chars, const BYTE* msg) {
        if ((m.dwParams & RIL_PARAM_M_DATACODING) != 0) {
            v.Set("coding", CodingValue(dcs));
        }
        if ((m.dwParams & RIL_PARAM_M_HDR) != 0 && hdrLen != 0) {
            v.Set("header", HeaderValue(hdr, hdrLen));
        }
        // Either bit is enough to show both length and text, so an empty message still prints with
        // length 0.
        if ((m.dwParams & RIL_PARAM_M_MSG) != 0 || (m.dwParams & RIL_PARAM_M_MSGLENGTH) != 0) {
            v.Set("length", Value::Int(chars));
            v.Set("text", ContentValue(dcs, msg, chars));
        }
    };
    // The type decides which member of the record is read; a type without a case shows just the
    // common fields set above.
    switch (m.dwType) {
    case RIL_MSGTYPE_IN_DELIVER: {
        const MsgInDeliver& d = m.msgInDeliver;
        if ((m.dwParams & RIL_PARAM_M_ORIGADDRESS) != 0) v.Set("from", Value::Str(AddressField(d.raOrigAddress)));
        if ((m.dwParams & RIL_PARAM_M_SCRECEIVETIME) != 0) {
            v.Set("sc-time-utc", Value::Str(SystemTimeText(d.stSCReceiveTime)));
        }
        if ((m.dwParams & RIL_PARAM_M_PROTOCOLID) != 0) v.Set("pid", PidValue(d.dwProtocolID));
        body(d.rmdDataCoding, d.cbHdrLength, d.rgbHdr, d.cchMsgLength, d.rgbMsg);
        break;
    }
    case RIL_MSGTYPE_IN_STATUS: {
        const MsgInStatus& s = m.msgInStatus;
        // This reference names the earlier message that the report is about.
        if ((m.dwParams & RIL_PARAM_M_TGTMSGREFERENCE) != 0) v.Set("reference", Value::Int(s.dwTgtMsgReference));
        if ((m.dwParams & RIL_PARAM_M_TGTRECIPADDRESS) != 0) {
            v.Set("recipient", Value::Str(AddressField(s.raTgtRecipAddress)));
        }
        if ((m.dwParams & RIL_PARAM_M_TGTSCRECEIVETIME) != 0) {
            v.Set("sc-time-utc", Value::Str(SystemTimeText(s.stTgtSCReceiveTime)));
        }
        if ((m.dwParams & RIL_PARAM_M_TGTDISCHARGETIME) != 0) {
            v.Set("discharge-time-utc", Value::Str(SystemTimeText(s.stTgtDischargeTime)));
        }
        if ((m.dwParams & RIL_PARAM_M_TGTDLVSTATUS) != 0) v.Set("delivery-status", Value::Int(s.dwTgtDlvStatus));
        body(s.rmdDataCoding, s.cbHdrLength, s.rgbHdr, s.cchMsgLength, s.rgbMsg);
        break;
    }
    case RIL_MSGTYPE_OUT_SUBMIT: {
        const MsgOutSubmit& s = m.msgOutSubmit;
        if ((m.dwParams & RIL_PARAM_M_DESTADDRESS) != 0) v.Set("to", Value::Str(AddressField(s.raDestAddress)));
        if ((m.dwParams & RIL_PARAM_M_PROTOCOLID) != 0) v.Set("pid", PidValue(s.dwProtocolID));
        if ((m.dwParams & RIL_PARAM_M_VPFORMAT) != 0) {
            v.Set("validity-format", Named(kVpFormats, s.dwVPFormat));
            // The time is shown only inside a stated format, because the format decides its
            // meaning: a date when absolute, otherwise a span of days and hours. Reading it as the
            // wrong one would print nonsense.
            if ((m.dwParams & RIL_PARAM_M_VP) != 0 && s.dwVPFormat != RIL_MSGVP_NONE) {
                v.Set("validity", Value::Str(s.dwVPFormat == RIL_MSGVP_ABSOLUTE ? SystemTimeText(s.stVP)
                                                                                 : DurationText(s.stVP)));
            }
        }
        body(s.rmdDataCoding, s.cbHdrLength, s.rgbHdr, s.cchMsgLength, s.rgbMsg);
        break;
    }
    case RIL_MSGTYPE_OUT_COMMAND: {
        const MsgOutCommand& c = m.msgOutCommand;
        // For commands the fields are shown without testing the mask, and the data is capped at
        // the size of its array.
        v.Set("command-type", Value::Int(c.dwCommandType));
        v.Set("reference", Value::Int(c.dwTgtMsgReference));
        v.Set("to", Value::Str(AddressField(c.raDestAddress)));
        v.Set("data", Value::Str(ToHex(c.rgbCmd, std::min<DWORD>(c.cbCmdLength, RIL_MSG_CMD_MAX))));
        break;
    }
    case RIL_MSGTYPE_BC_GENERAL: {
        const MsgBcGeneral& b = m.msgBcGeneral;
        v.Set("geo-scope", Value::Int(b.dwGeoScope));
        v.Set("message-code", Value::Int(b.dwMsgCode));
        v.Set("update", Value::Int(b.dwUpdateNumber));
        v.Set("id", Value::Int(b.dwID));
        v.Set("page", Value::Int(b.dwPageNumber));
        v.Set("pages", Value::Int(b.dwTotalPages));
        // Broadcasts pass no header. The zero length keeps body from handing the null pointer to
        // HeaderValue.
        body(b.rmdDataCoding, 0, nullptr, b.cchMsgLength, b.rgbMsg);
        break;
    }
    case RIL_MSGTYPE_OUT_RAW:
        // A raw message is not interpreted; its octets are printed as hex up to the size of the
        // array.
        v.Set("tpdu", Value::Str(ToHex(m.msgOutRaw.rgbMsg, std::min<DWORD>(m.msgOutRaw.cbMsgLength,
                                                                         RIL_MSG_CONTENT_MAX))));
        break;
    default:
        break;
    }
    // Tested against the size passed in, since the local copy is always complete.
    if (size < sizeof(MessageRecord)) {
        v.Set("truncated", Value::Bool(true));
    }
    return v;
}

Value DecodeMessage(const uint8_t* data, size_t size)
{
    return DescribeMessage(data, size);
}

Value DecodeStoredMessage(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD index = r.Dword();
    DWORD status = r.Dword();
    Value v = Value::Obj();
    // Shown whenever it is not zero, without asking the mask, unlike the two fields below.
    if (index != 0) v.Set("index", Value::Int(index));
    if ((params & 0x2) != 0) v.Set("status", Named(kStoredStatus, status));
    if ((params & 0x4) != 0 && size > 16) {
        // The message starts behind four words, at byte 16. DescribeMessage marks a cut message
        // inside the nested value, while Finish below speaks only for the four leading words.
        v.Set("message", DescribeMessage(data + 16, size - 16));
    }
    return Finish(std::move(v), r);
}

Value DecodeGain(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD up = r.Dword();
    DWORD down = r.Dword();
    Value v = Value::Obj();
    // Only the top byte of each word is shown: 0x80000000 becomes 128.
    if ((params & 0x1) != 0) v.Set("uplink", Value::Int(up >> 24));
    if ((params & 0x2) != 0) v.Set("downlink", Value::Int(down >> 24));
    return Finish(std::move(v), r);
}

Value DecodeLine(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return DecodeHex(data, size);
    }
    // Prints the line number itself; bytes after the first word are not looked at.
    return Value::Obj().Set("line", Value::Int(Dw(data, size, 0)));
}

Value DecodePhonebookStorage(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD storage = r.Dword();
    DWORD used = r.Dword();
    DWORD total = r.Dword();
    Value v = Value::Obj();
    // These numbers differ from the message storages: SM is 5 here and 2 in kMsgStorageNames, so
    // the tables cannot be shared.
    static const NameValue kPbStorages[] = {{"unknown", 0}, {"EN", 1}, {"FD", 2}, {"LD", 3}, {"ON", 4}, {"SM", 5}};
    if ((params & 0x1) != 0) v.Set("storage", Named(kPbStorages, storage));
    if ((params & 0x2) != 0) v.Set("used", Value::Int(used));
    if ((params & 0x4) != 0) v.Set("total", Value::Int(total));
    return Finish(std::move(v), r);
}

Value DecodeUssd(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD type = r.Dword();
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("type", Named(kUssdTypes, type));
    // The text has no fixed width and takes whatever is left: 20 bytes give up to 10 characters.
    // The test for two bytes avoids an empty read.
    if ((params & 0x2) != 0 && r.Left() >= 2) v.Set("text", Value::Str(r.Wide(r.Left() / 2)));
    return v;
}

Value DecodeRing(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD type = r.Dword();
    DWORD line = r.Dword();
    Value v = Value::Obj();
    // The call type and the line each have their own bit, so a ring without a known line prints
    // only its type.
    if ((params & RIL_PARAM_RI_CALLTYPE) != 0) v.Set("type", Named(kCallTypes, type));
    if ((params & RIL_PARAM_RI_ADDRESSID) != 0) v.Set("line", Value::Int(line));
    return Finish(std::move(v), r);
}

Value DecodeConnect(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD type = r.Dword();
    DWORD baud = r.Dword();
    Value v = Value::Obj();
    if ((params & RIL_PARAM_CNI_CALLTYPE) != 0) v.Set("type", Named(kCallTypes, type));
    if ((params & 0x2) != 0) v.Set("baud", Value::Int(baud));
    return Finish(std::move(v), r);
}

Value DecodeDisconnect(const uint8_t* data, size_t size)
{
    // The completion is a single word that says which side ended the call; DecodeNamedWord shows a
    // shorter one as hex.
    static const NameValue kInit[] = {{"local", RIL_DISCINIT_LOCAL}, {"remote", RIL_DISCINIT_REMOTE}};
    return DecodeNamedWord(data, size, "by", kInit);
}

Value DecodeRemoteParty(const uint8_t* data, size_t size)
{
    if (size == 0) {
        // An empty payload is a valid answer that says no caller is known, so the number is null
        // and the record is not marked as truncated.
        return Value::Obj().Set("number", Value::Null());
    }
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    AddressText a = ReadAddress(r);
    // The same 524 bytes as in OneForwarding lie between the address and the name, and have to be
    // passed over to reach the name.
    r.Skip(524);
    std::string desc = r.Wide(RIL_DESCRIPTION_CHARS);
    DWORD validity = r.Dword();
    static const NameValue kValidity[] = {
        {"valid", RIL_REMOTEPARTYINFO_VALID}, {"withheld", RIL_REMOTEPARTYINFO_WITHHELD},
        {"unavailable", RIL_REMOTEPARTYINFO_UNAVAILABLE},
    };
    Value v = Value::Obj();
    if ((params & RIL_PARAM_RPI_ADDRESS) != 0) v.Set("number", Value::Str(AddressString(a)));
    if ((params & RIL_PARAM_RPI_DESCRIPTION) != 0 && !desc.empty()) v.Set("name", Value::Str(desc));
    if ((params & RIL_PARAM_RPI_VALIDITY) != 0) v.Set("validity", Named(kValidity, validity));
    return Finish(std::move(v), r);
}

Value DecodeCallWaiting(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD type = r.Dword();
    DWORD line = r.Dword();
    Value v = Value::Obj();
    if ((params & RIL_PARAM_CWI_CALLTYPE) != 0) v.Set("type", Named(kCallTypes, type));
    // The line is shown in any case, whereas DecodeRing tests a bit for it.
    v.Set("line", Value::Int(line));
    if ((params & RIL_PARAM_CWI_CALLERINFO) != 0 && size > 16) {
        // The caller is a remote-party record embedded at byte 16. Its fields are copied up, along
        // with its own truncated mark, as this reader stops before that part and would not notice
        // a short one.
        Value caller = DecodeRemoteParty(data + 16, size - 16);
        for (const auto& m : caller.Members()) {
            v.Set(m.first, m.second);
        }
    }
    return Finish(std::move(v), r);
}

Value DecodeEquipmentState(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD params = r.Dword();
    DWORD support = r.Dword();
    DWORD state = r.Dword();
    DWORD ready = r.Dword();
    static const NameValue kSupport[] = {{"none", 0}, {"off", 1}, {"on", 2}};
    static const NameValue kReady[] = {{"initialised", 0x01}, {"sim", 0x02}, {"messaging", 0x04},
                                       {"sim-unlocked", 0x08}, {"phonebook", 0x10}};
    Value v = Value::Obj();
    if ((params & 0x1) != 0) v.Set("radio", Named(kSupport, support));
    if ((params & 0x2) != 0) v.Set("state", Value::Int(state));
    // The ready word is a mask, so several names can apply: 0x03 lists initialised and sim.
    if ((params & 0x4) != 0) {
        Value bits = Value::Arr();
        for (const NameValue& b : kReady) {
            if ((ready & b.value) != 0) {
                bits.Push(Value::Str(b.name));
            }
        }
        v.Set("ready", std::move(bits));
    }
    return Finish(std::move(v), r);
}

Value DecodeRadioState(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return DecodeHex(data, size);
    }
    DWORD s = Dw(data, size, 0);
    // Only 0 and 1 have names; any other state stays a number.
    return Value::Obj().Set("radio", s == 0 ? Value::Str("off") : s == 1 ? Value::Str("on") : Value::Int(s));
}

Value DecodeAtTrace(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    r.Dword();
    DWORD len = r.Dword();
    std::string text = r.Narrow(260);
    // The text field has a fixed width of 260, and the length word says how much of it counts. A
    // length beyond the text that was read changes nothing.
    if (text.size() > len) {
        text.resize(len);
    }
    return Value::Obj().Set("text", Value::Str(text));
}

Value DecodeSystemTime(const uint8_t* data, size_t size)
{
    if (size < sizeof(SYSTEMTIME)) {
        return DecodeHex(data, size);
    }
    SYSTEMTIME t{};
    std::memcpy(&t, data, sizeof(t));
    Value v = Value::Obj().Set("utc", Value::Str(SystemTimeText(t)));
    // Bytes behind the time are printed as hex and not dropped, since they may carry more than the
    // plain time.
    if (size > sizeof(SYSTEMTIME)) {
        v.Set("extra", Value::Str(ToHex(data + sizeof(t), size - sizeof(t))));
    }
    return v;
}

// Looks the code up row by row and returns the name with the decoder that fits its payload. To
// support a new notification, add a row here and, if no decoder matches its layout, a function
// above.
NotificationInfo FindNotification(DWORD code)
{
    struct Row {
        DWORD code;
        const char* name;
        DecodeFn decode;
    };
    // Many rows use DecodeHex, which shows the payload without interpreting it. Replacing it in
    // one row changes the output of that notification alone.
    static const Row kTable[] = {
        {0x00010001u, "ring", DecodeRing},
        {0x00010002u, "connect", DecodeConnect},
        {0x00010003u, "disconnect", DecodeDisconnect},
        {0x00010004u, "data-service-negotiated", DecodeHex},
        {0x00010005u, "call-state-changed", DecodeNothing},
        {0x00010006u, "exclusive-on", DecodeNothing},
        {0x00010007u, "exclusive-off", DecodeNothing},
        {0x00010008u, "owner-hangup", DecodeNothing},
        {0x00010009u, "hscsd-negotiated", DecodeHex},
        {0x0001000Bu, "call-progress", DecodeCallInfo},
        {0x0001000Cu, "line-changed", DecodeLine},
        {0x0001000Du, "packet-event", DecodeHex},
        {0x00020001u, "message", DecodeMessage},
        {0x00020002u, "broadcast", DecodeMessage},
        {0x00020003u, "status-report", DecodeMessage},
        {0x00020004u, "message-written", DecodeDword},
        {0x00020005u, "message-deleted", DecodeDword},
        {0x00020006u, "message-storage-changed", DecodeMsgStorage},
        {0x00020007u, "message-stored", DecodeMsgStored},
        {0x00020008u, "broadcast-stored", DecodeMsgStored},
        {0x00020009u, "status-report-stored", DecodeMsgStored},
        {0x00040001u, "registration", DecodeRegistration},
        {0x00040002u, "call-meter", DecodeDword},
        {0x00040004u, "packet-registration", DecodeRegistration},
        {0x00080001u, "caller-id", DecodeRemoteParty},
        {0x00080002u, "dialed-id", DecodeRemoteParty},
        {0x00080003u, "call-waiting", DecodeCallWaiting},
        {0x00080004u, "ussd", DecodeUssd},
        {0x00080005u, "intermediate-ss", DecodeHex},
        {0x00080006u, "unsolicited-ss", DecodeHex},
        {0x00100001u, "phonebook-entry-stored", DecodeDword},
        {0x00100002u, "phonebook-entry-deleted", DecodeDword},
        {0x00100003u, "phonebook-storage-changed", DecodeDword},
        {0x00200001u, "toolkit-command", DecodeHex},
        {0x00200002u, "toolkit-alpha", DecodeHex},
        {0x00200003u, "toolkit-text", DecodeHex},
        {0x00200004u, "toolkit-end", DecodeHex},
        {0x00400001u, "sim-not-present", DecodeHex},
        {0x00400005u, "signal", DecodeSignal},
        {0x00400008u, "phone-value", DecodeDword},
        {0x00400009u, "at-trace", DecodeAtTrace},
        {0x00400012u, "network-time", DecodeSystemTime},
        {0x00800001u, "equipment-state", DecodeEquipmentState},
        {0x00800002u, "radio-state", DecodeRadioState},
        {0x80000002u, "oem-cb-route", DecodeMessage},
        {0x80000033u, "message-copy", DecodeMessage},
        {0x80000034u, "voice-mail-message", DecodeMessage},
        {0x80000004u, "home-screen-broadcast", DecodeWideText},
        {0x80000020u, "incoming-video-call", DecodeNothing},
        {0x8000002Au, "call-end-value", DecodeDword},
        {0x80000030u, "forwarding-changed", DecodeHex},
        {0x80000031u, "pcd", DecodeHex},
        {0x80000035u, "call-end-cause", DecodeDword},
        {0x8000003Bu, "sim-init", DecodeHex},
        {0x8000003Cu, "sim-app-reset", DecodeHex},
        {0x80000049u, "firewall-reject", DecodeHex},
        {0x80000050u, "ussd-cancelled", DecodeHex},
        {0x80000053u, "ringtone-terminate", DecodeDword},
    };
    for (const Row& n : kTable) {
        if (n.code == code) {
            return NotificationInfo{code, n.name, n.decode};
        }
    }
    // An unknown code still gives a usable result: its own hexadecimal value as the name and a hex
    // dump of the data, so callers need no special case.
    return NotificationInfo{code, Hex32(code), DecodeHex};
}

}  // namespace rilctl
