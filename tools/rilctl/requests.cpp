// The request table: every request code of the driver by a readable name.
#include "tools/rilctl/requests.h"

#include <cstdio>
#include <cstring>

#include "ril/ril.h"
#include "ril/rilcall.h"
#include "ril/rilmsg.h"
#include "tools/rilctl/pdu.h"
#include "tools/rilctl/rilhost.h"
#include "tools/rilctl/wire.h"

namespace rilctl {

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Argument name tables

const NameValue kCallTypes[] = {{"voice", RIL_CALLTYPE_VOICE}, {"data", RIL_CALLTYPE_DATA},
                                {"fax", RIL_CALLTYPE_FAX}, {"unknown", RIL_CALLTYPE_UNKNOWN}};
// Names are matched before numbers, so "cug" and the plain value of RIL_DIALOPT_CLOSEDGROUP give
// the same field. A combination of options has no name here and has to be typed as its number.
const NameValue kDialOptions[] = {{"none", 0}, {"hide-id", RIL_DIALOPT_RESTRICTID},
                                  {"show-id", RIL_DIALOPT_PRESENTID}, {"cug", RIL_DIALOPT_CLOSEDGROUP}};
// "swap" and "hold" stand for the same command value. That works because ParseNamed goes from name
// to value, so a value may have several names, while a name listed twice would only reach its
// first entry.
const NameValue kManageCommands[] = {
    {"release-held", RIL_CALLCMD_RELEASEHELD},
    {"release-active", RIL_CALLCMD_RELEASEACTIVE_ACCEPTHELD},
    {"release", RIL_CALLCMD_RELEASECALL},
    {"swap", RIL_CALLCMD_HOLDACTIVE_ACCEPTHELD},
    {"hold", RIL_CALLCMD_HOLDACTIVE_ACCEPTHELD},
    {"private", RIL_CALLCMD_HOLDALLBUTONE},
    {"join", RIL_CALLCMD_ADDHELDTOCONF},
    {"transfer", RIL_CALLCMD_EXPLICITTRANSFER},
    {"ccbs", RIL_CALLCMD_CCBS},
};
// The spelling matters: ParseNamed compares letter for letter, so "SC" gives 4, while "sc" matches
// no name and is then tried as a number.
const NameValue kFacilities[] = {{"none", 0}, {"CS", 1}, {"PS", 2}, {"PF", 3}, {"SC", 4}, {"P2", 5},
                                 {"FD", 6},   {"PN", 7}, {"PU", 8}, {"PP", 9}, {"PC", 10}};
const NameValue kBarrings[] = {{"none", 0}, {"AO", 1}, {"OI", 2}, {"OX", 3}, {"AI", 4}, {"IR", 5},
                               {"NS", 6},   {"AB", 7}, {"AG", 8}, {"AC", 9}};
// Off is 1 and on is 2, unlike the 0/1 tables further down. A typed "1" is taken as a number and
// therefore means off; "disable" and "enable" are second names for the same two values.
const NameValue kOnOff[] = {{"off", 1}, {"on", 2}, {"disable", 1}, {"enable", 2}};
const NameValue kClir[] = {{"off", 1}, {"on", 2}, {"default", 3}};
const NameValue kPasswordTypes[] = {{"password", 1}, {"puk", 2}};
// The classes are bits and can be added up: "voice-data-fax" is 0x1 + 0x2 + 0x4 = 0x7. Sums
// without a name are given as a number, for example 9 for voice and sms.
const NameValue kClasses[] = {{"all", 0},     {"voice", 0x1},   {"data", 0x2},   {"fax", 0x4},
                              {"sms", 0x8},   {"sync", 0x10},   {"async", 0x20}, {"packet", 0x40},
                              {"pad", 0x80},  {"voice-data-fax", 0x7}};
const NameValue kForwardReasons[] = {{"unconditional", 1}, {"busy", 2},           {"no-reply", 3},
                                     {"not-reachable", 4}, {"all", 5},            {"all-conditional", 6}};
const NameValue kOperatorFormats[] = {{"long", 1}, {"short", 2}, {"numeric", 3}};
const NameValue kRegisterModes[] = {{"auto", 1}, {"manual", 2}, {"manual-auto", 3}};
const NameValue kStoredStatus[] = {{"received-unread", 1}, {"received-read", 2}, {"unsent", 3}, {"sent", 4}};
const NameValue kAttach[] = {{"detach", 0}, {"attach", 1}};
const NameValue kActivate[] = {{"deactivate", 0}, {"activate", 1}};
const NameValue kMsgStorages[] = {{"BM", 1}, {"SM", 2}, {"SR", 3}};
const NameValue kPbStorages[] = {{"EN", 1}, {"FD", 2}, {"LD", 3}, {"ON", 4}, {"SM", 5}};
// The table holds just the one special index. An ordinary position such as 3 matches no name and
// goes through the number fallback of ParseNamed.
const NameValue kPreferredIndex[] = {{"first-free", 0xFFFFFFFFu}};
// Here off is 0 and on is 1, so kOnOff cannot be used in its place: its "off" would send 1, which
// is this table's "on".
const NameValue kMute[] = {{"off", 0}, {"on", 1}};

// ---------------------------------------------------------------------------------------------------------------
// Field constructors

ArgField Secret(ArgField a)
{
    // Wraps a field made by another constructor, as in Secret(Narrow("pin", 256)). The mark leaves
    // the bytes that BuildRecord writes unchanged; MaskedLine reads it to replace the typed word
    // with asterisks. Give it to each new field that carries a PIN or password.
    a.secret = true;
    return a;
}

// Without a default the argument is required and BuildRecord fails when it is left out. A default
// is text, not a value: it is parsed just like a typed word, so it has to be valid input for the
// field's kind.
ArgField Dword(const char* name, const char* def = nullptr)
{
    ArgField a;
    a.kind = ArgKind::Dword;
    a.name = name;
    a.def = def;
    return a;
}

// The array length is deduced from the table, so it cannot drift from nameCount. The field refers
// to the table instead of copying its entries, so the table has to live as long as the request
// table, as the constants above do.
template <size_t N>
ArgField Name(const char* name, const NameValue (&table)[N], const char* def = nullptr)
{
    ArgField a;
    a.kind = ArgKind::Named;
    a.name = name;
    a.names = table;
    a.nameCount = N;
    a.def = def;
    return a;
}

// The width is the full size of the field in bytes, terminator included: 256 allows at most 255
// bytes of text. BuildRecord refuses longer text instead of cutting it.
ArgField Narrow(const char* name, uint32_t width, const char* def = nullptr)
{
    ArgField a;
    a.kind = ArgKind::Narrow;
    a.name = name;
    a.width = width;
    a.def = def;
    return a;
}

// The width counts UTF-16 units, not bytes, so Wide("text", 256) takes up 512 bytes of the record.
ArgField Wide(const char* name, uint32_t chars, const char* def = nullptr)
{
    ArgField a;
    a.kind = ArgKind::Wide;
    a.name = name;
    a.width = chars;
    a.def = def;
    return a;
}

// One argument becomes a whole address structure of 528 bytes. The sizes given in the rows below
// count on that figure.
ArgField Addr(const char* name, const char* def = nullptr)
{
    ArgField a;
    a.kind = ArgKind::Address;
    a.name = name;
    a.def = def;
    return a;
}

// Optional by default. The empty text still produces the full 524-byte structure, with its flag
// word at 0, so the fields behind it keep their offsets.
ArgField Subaddr(const char* name, const char* def = "")
{
    ArgField a;
    a.kind = ArgKind::Subaddress;
    a.name = name;
    a.def = def;
    return a;
}

// Writes a 32-bit flag ahead of the fixed text: 1 when there is text and 0 when it is empty. With
// width 256 the field takes 260 bytes in both cases.
ArgField FlagText(const char* name, uint32_t width, const char* def = "")
{
    ArgField a;
    a.kind = ArgKind::FlagNarrow;
    a.name = name;
    a.width = width;
    a.def = def;
    return a;
}

// The length follows the text, so nothing with a fixed offset can come after this field. It has no
// default and is therefore required.
ArgField Text(const char* name)
{
    ArgField a;
    a.kind = ArgKind::Text;
    a.name = name;
    return a;
}

ArgField WideText(const char* name)
{
    ArgField a;
    a.kind = ArgKind::WideText;
    a.name = name;
    return a;
}

// For this kind the width is a lower limit, not a size: the bytes go out as typed, however many
// there are, once the minimum is met.
ArgField Hex(const char* name, uint32_t minimum = 0)
{
    ArgField a;
    a.kind = ArgKind::Hex;
    a.name = name;
    a.width = minimum;
    return a;
}

// The argument is a level from 0 to 255; BuildRecord moves it into the top byte of the 32-bit
// field.
ArgField Gain(const char* name, const char* def = nullptr)
{
    ArgField a;
    a.kind = ArgKind::Gain;
    a.name = name;
    a.def = def;
    return a;
}

// The size is written as given and is not computed or checked against the fields that follow.
// Whoever adds or removes a field in a sized record has to correct this number by hand. In
// "gain-set", for example, 16 covers the size itself, one constant and two gains, 4 bytes each.
ArgField Size(uint32_t size)
{
    ArgField a;
    a.kind = ArgKind::Size;
    a.width = size;
    return a;
}

// Takes no argument: the value goes into the record as it stands, and Consumes keeps it out of the
// usage line and the argument count.
ArgField Const(DWORD value)
{
    ArgField a;
    a.kind = ArgKind::Const;
    a.constant = value;
    return a;
}

// The count is in bytes, not in 32-bit fields.
ArgField Zeros(uint32_t count)
{
    ArgField a;
    a.kind = ArgKind::Zeros;
    a.width = count;
    return a;
}

// The argument is the operator's numeric code alone; BuildRecord places it in an 80-byte operator
// structure whose other name fields stay zero. Passing nullptr as the default makes the code
// required, as "preferred-add" does.
ArgField Names(const char* name, const char* def = "")
{
    ArgField a;
    a.kind = ArgKind::OperatorNames;
    a.name = name;
    a.def = def;
    return a;
}

// The one kind that takes two arguments, the number and the text. ArgCount, Usage and BuildRecord
// each treat it specially, so a change to it has to be made in all three.
ArgField Submit()
{
    ArgField a;
    a.kind = ArgKind::Submit;
    a.name = "number text";
    return a;
}

// A record of `bytes` bytes: its size, then one optional number per remaining 32-bit field.
std::vector<ArgField> Dwords(uint32_t bytes, std::initializer_list<const char*> names)
{
    // The size word is the first element and so is counted in the total below. With 36 bytes and 8
    // names there are 9 fields of 4 bytes, which fill the record exactly.
    std::vector<ArgField> out{Size(bytes)};
    for (const char* n : names) {
        // Each number defaults to 0, so trailing arguments can be left out. Arguments are
        // positional, though: to set the third one, the first two have to be typed as well.
        out.push_back(Dword(n, "0"));
    }
    uint32_t used = 4 * static_cast<uint32_t>(out.size());
    // The test comes first because both numbers are unsigned and the difference would wrap around.
    // A 24-byte record with 3 names would use 16 bytes and get 8 zero bytes behind them.
    if (used < bytes) {
        out.push_back(Zeros(bytes - used));
    }
    return out;
}

// Builds a row for a code that is answered through a completion; the decoder is meant for that
// completion's data. The output size is 4 for each such row, whatever the size of the completion.
RequestRow Req(const char* name, DWORD code, const char* help, std::vector<ArgField> args, DecodeFn decode)
{
    return RequestRow{name, code, help, std::move(args), decode, CodeClass::Request, 4};
}

// Builds a row for a code that answers at once. Here the decoder reads the output buffer itself,
// so outSize has to cover what the decoder reads, or 0 when nothing comes back.
RequestRow Level(const char* name, DWORD code, const char* help, std::vector<ArgField> args, DecodeFn decode,
                 DWORD outSize)
{
    return RequestRow{name, code, help, std::move(args), decode, CodeClass::DriverLevel, outSize};
}

// Driver-level answers.
Value DecodeVersionWord(const uint8_t* data, size_t size)
{
    // The high 16 bits are the part before the dot and the low 16 bits the part after it:
    // 0x00020001 becomes "2.1". The longest result, "65535.65535", fits the buffer easily.
    RecordReader r(data, size);
    DWORD v = r.Dword();
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%u.%u", v >> 16, v & 0xFFFF);
    return Value::Obj().Set("version", Value::Str(buf));
}

Value DecodeLastError(const uint8_t* data, size_t size)
{
    // One word carries two values, the class in the high half and the code in the low half.
    // 0x00020064 gives class "cme" and code 100. A class outside the table is shown as its number.
    RecordReader r(data, size);
    DWORD v = r.Dword();
    static const NameValue kClassNames[] = {{"none", 0}, {"ext", 1}, {"cme", 2}, {"cms", 3}, {"timeout", 4}};
    return Value::Obj().Set("class", Named(kClassNames, v >> 16)).Set("code", Value::Int(v & 0xFFFF));
}

Value DecodeDriverInfo(const uint8_t* data, size_t size)
{
    // The record is one word, a 260-character version text and seven entries of a 260-character
    // name and two words: 4 + 520 + 7 * (520 + 8) = 4220 bytes. That is the output size given in
    // the "driver-info" row, so the two have to change together.
    RecordReader r(data, size);
    // The first word is read only to move past it; without this step the later fields would all be
    // taken from 4 bytes too early.
    r.Dword();
    Value v = Value::Obj().Set("version", Value::Str(r.Wide(260)));
    Value entries = Value::Arr();
    for (int i = 0; i < 7; ++i) {
        std::string name = r.Wide(260);
        // The two words are read into variables one after the other, because each read moves the
        // reader on and their order decides which value is which.
        DWORD first = r.Dword();
        DWORD second = r.Dword();
        entries.Push(Value::Obj()
                         .Set("name", Value::Str(name))
                         .Set("first", Value::Int(first))
                         .Set("second", Value::Int(second)));
    }
    v.Set("entries", std::move(entries));
    return v;
}

Value DecodePortName(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    // The size is in bytes and the reader counts UTF-16 units, hence the halving: the 12 bytes of
    // the port rows make room for 6 units.
    return Value::Obj().Set("port", Value::Str(r.Wide(size / 2)));
}

Value DecodeThroughput(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    // The first two words are skipped and not shown; the rates stand at offsets 8 and 12 of the
    // 16-byte record.
    r.Dword();
    r.Dword();
    DWORD rx = r.Dword();
    DWORD tx = r.Dword();
    return Value::Obj().Set("rx-bps", Value::Int(rx)).Set("tx-bps", Value::Int(tx));
}

Value DecodeOperatorCode(const uint8_t* data, size_t size)
{
    RecordReader r(data, size);
    return Value::Obj().Set("operator", Value::Int(r.Dword()));
}

std::vector<RequestRow> MakeTable()
{
    // In each row the order of the fields is both the layout of the input record and the order of
    // the arguments on the command line, so moving a field changes both. Names have to be unique,
    // because a lookup stops at the first match. A name may consist of two words, but not more,
    // since FindRequest joins no more than two.
    std::vector<RequestRow> t;
    // Network: operators and registration
    t.push_back(Req("numbers", RIL_IOCTL_GETSUBSCRIBERNUMBERS, "own (subscriber) numbers", {}, DecodeSubscribers));
    t.push_back(Req("operators", RIL_IOCTL_GETOPERATORLIST, "operators the modem can see", {}, DecodeOperatorList));
    t.push_back(Req("preferred-operators", RIL_IOCTL_GETPREFERREDOPERATORLIST, "the SIM's preferred operators",
                    {Name("format", kOperatorFormats, "numeric")}, DecodeOperatorList));
    // The index comes first and has no default, so even the free-slot case has to be spelled out:
    // "preferred-add first-free 00101".
    t.push_back(Req("preferred-add", RIL_IOCTL_ADDPREFERREDOPERATOR, "add a preferred operator",
                    {Name("index", kPreferredIndex), Names("numeric", nullptr)}, DecodeNothing));
    t.push_back(Req("preferred-remove", RIL_IOCTL_REMOVEPREFERREDOPERATOR, "remove a preferred operator",
                    {Dword("index")}, DecodeNothing));
    t.push_back(Req("operator", RIL_IOCTL_GETCURRENTOPERATOR, "the current operator",
                    {Name("format", kOperatorFormats, "long")}, DecodeOperatorNames));
    // With no arguments this sends mode 1 and an operator structure whose flag word is 0, 84 bytes
    // in all. A manual registration names the operator as the second argument, as in "register
    // manual 00101".
    t.push_back(Req("register", RIL_IOCTL_REGISTERONNETWORK, "register (auto, or manual on an operator)",
                    {Name("mode", kRegisterModes, "auto"), Names("numeric", "")}, DecodeNothing));
    t.push_back(Req("unregister", RIL_IOCTL_UNREGISTERFROMNETWORK, "deregister from the network", {}, DecodeNothing));
    t.push_back(Req("registration", RIL_IOCTL_GETREGISTRATIONSTATUS, "circuit-switched registration status", {},
                    DecodeRegistration));
    // Supplementary services
    t.push_back(Req("clip", RIL_IOCTL_GETCLIPSETTINGS, "caller id presentation settings", {}, DecodeIdentity));
    t.push_back(Req("clip-set", RIL_IOCTL_SETCLIPSTATUS, "caller id presentation on/off", {Name("status", kOnOff)},
                    DecodeNothing));
    t.push_back(Req("clir", RIL_IOCTL_GETCLIRSETTINGS, "caller id restriction settings", {}, DecodeIdentity));
    t.push_back(Req("clir-set", RIL_IOCTL_SETCLIRSTATUS, "caller id restriction on/off/default",
                    {Name("status", kClir)}, DecodeNothing));
    t.push_back(Req("colp", RIL_IOCTL_GETCOLPSETTINGS, "connected line presentation settings", {}, DecodeIdentity));
    t.push_back(Req("colp-set", RIL_IOCTL_SETCOLPSTATUS, "connected line presentation on/off",
                    {Name("status", kOnOff)}, DecodeNothing));
    t.push_back(Req("cug", RIL_IOCTL_GETCUGSETTINGS, "closed user group settings", {}, DecodeCug));
    // The 20 bytes are five words: the size, the constant 0x7, status, index and info.
    t.push_back(Req("cug-set", RIL_IOCTL_SETCUGSETTINGS, "closed user group",
                    {Size(20), Const(0x7), Name("status", kOnOff), Dword("index", "0"), Dword("info", "0")},
                    DecodeNothing));
    t.push_back(Req("forwarding", RIL_IOCTL_GETCALLFORWARDINGSETTINGS, "call forwarding settings",
                    {Name("reason", kForwardReasons, "unconditional"), Name("class", kClasses, "voice")},
                    DecodeForwardingList));
    // The reason stands ahead of the sized record and is not part of its 1072 bytes. Those are
    // four words (16), the address (528), the subaddress (524) and the delay (4), so the whole
    // input is 1076 bytes long.
    t.push_back(Req("forward-add", RIL_IOCTL_ADDCALLFORWARDING, "add call forwarding to a number",
                    {Name("reason", kForwardReasons), Size(1072), Const(0x17), Const(2), Name("class", kClasses),
                     Addr("number"), Subaddr("subaddress", ""), Dword("delay", "20")},
                    DecodeNothing));
    t.push_back(Req("forward-remove", RIL_IOCTL_REMOVECALLFORWARDING, "remove call forwarding",
                    {Name("reason", kForwardReasons), Name("class", kClasses, "voice")}, DecodeNothing));
    // All three arguments are required, so that forwarding is not switched for a default reason or
    // class.
    t.push_back(Req("forward-status", RIL_IOCTL_SETCALLFORWARDINGSTATUS, "enable/disable call forwarding",
                    {Name("reason", kForwardReasons), Name("class", kClasses), Name("status", kOnOff)},
                    DecodeNothing));
    t.push_back(Req("waiting", RIL_IOCTL_GETCALLWAITINGSETTINGS, "call waiting classes",
                    {Name("class", kClasses, "voice")}, DecodeClassMask));
    t.push_back(Req("waiting-set", RIL_IOCTL_SETCALLWAITINGSTATUS, "call waiting on/off",
                    {Name("class", kClasses), Name("status", kOnOff)}, DecodeNothing));
    // The text is sent as UTF-16 with a terminator and no fixed width, so the input is as long as
    // the string needs.
    t.push_back(Req("ussd", RIL_IOCTL_SENDUSSD, "send a USSD string", {WideText("text")}, DecodeNothing));
    t.push_back(Req("ussd-cancel", RIL_IOCTL_CANCELUSSD, "cancel the USSD session", {}, DecodeNothing));
    // Calls
    t.push_back(Req("dial", RIL_IOCTL_DIAL, "place a call",
                    {Narrow("number", 256), Name("type", kCallTypes, "voice"), Name("options", kDialOptions, "none")},
                    DecodeNothing));
    t.push_back(Req("answer", RIL_IOCTL_ANSWER, "answer the incoming call", {}, DecodeNothing));
    t.push_back(Req("hangup", RIL_IOCTL_HANGUP, "end all calls", {}, DecodeNothing));
    t.push_back(Req("dtmf", RIL_IOCTL_SENDDTMF, "send DTMF digits", {Text("digits")}, DecodeNothing));
    t.push_back(Req("reserved-94", RIL_IOCTL_RESERVED_37, "reserved code 0x03000094", {Dword("value", "0")},
                    DecodeHex));
    t.push_back(Req("calls", RIL_IOCTL_GETCALLLIST, "the call list", {}, DecodeCallList));
    t.push_back(Req("manage", RIL_IOCTL_MANAGECALLS, "hold, swap, join, release ... calls",
                    {Name("command", kManageCommands), Dword("call", "0")}, DecodeNothing));
    // Behind the address comes a subaddress structure written out by hand: 4 + 4 + 4 + 512 = 524
    // bytes, the same as Subaddr writes for empty text, but without offering an argument for it.
    // The last zero word lies outside those 524 bytes.
    t.push_back(Req("transfer", RIL_IOCTL_TRANSFERCALL, "transfer the call to a number",
                    {Addr("number"), Size(524), Const(0), Const(0), Zeros(512), Const(0)}, DecodeNothing));
    t.push_back(Req("activity", RIL_IOCTL_GETACTIVITYSTATUS, "phone activity status", {}, DecodeActivity));
    t.push_back(Req("gain", RIL_IOCTL_GETAUDIOGAIN, "audio gains", {}, DecodeGain));
    // Both gains are required, so one of them cannot be changed while the other is left out.
    t.push_back(Req("gain-set", RIL_IOCTL_SETAUDIOGAIN, "set audio gains (0..255)",
                    {Size(16), Const(0x3), Gain("uplink"), Gain("downlink")}, DecodeNothing));
    t.push_back(Req("reserved-b8", RIL_IOCTL_RESERVED_46, "reserved code 0x030000B8", {}, DecodeHex));
    t.push_back(Req("audio-devices", RIL_IOCTL_SETAUDIODEVICES, "select audio devices",
                    {Size(16), Const(0x3), Dword("transmit"), Dword("receive")}, DecodeNothing));
    t.push_back(Req("mute", RIL_IOCTL_GETMUTE, "microphone mute state", {}, DecodeDword));
    t.push_back(Req("mute-set", RIL_IOCTL_SETMUTE, "mute the microphone on/off", {Name("mute", kMute)},
                    DecodeNothing));
    // Data-call settings
    t.push_back(Req("hscsd", RIL_IOCTL_GETHSCSDSETTINGS, "HSCSD settings", {}, DecodeHex));
    // The first argument fills the word right behind the size. Arguments left out at the end are
    // sent as 0, not as the values now in force.
    t.push_back(Req("hscsd-set", RIL_IOCTL_SETHSCSDSETTINGS, "HSCSD settings (params, 7 fields)",
                    Dwords(36, {"params", "rx-timeslots", "tx-timeslots", "air-rate", "channel-codings",
                                "max-rx", "max-tx", "f8"}),
                    DecodeNothing));
    t.push_back(Req("hscsd-call", RIL_IOCTL_GETHSCSDCALLSETTINGS, "HSCSD call settings", {}, DecodeHex));
    t.push_back(Req("compression", RIL_IOCTL_GETDATACOMPRESSION, "data compression settings", {}, DecodeHex));
    t.push_back(Req("compression-set", RIL_IOCTL_SETDATACOMPRESSION, "data compression",
                    Dwords(24, {"params", "direction", "negotiation", "dictionary", "string-length"}),
                    DecodeNothing));
    t.push_back(Req("error-correction", RIL_IOCTL_GETERRORCORRECTION, "error correction settings", {}, DecodeHex));
    t.push_back(Req("error-correction-set", RIL_IOCTL_SETERRORCORRECTION, "error correction",
                    Dwords(20, {"params", "originator-request", "originator-fallback", "answerer-fallback"}),
                    DecodeNothing));
    t.push_back(Req("bearer", RIL_IOCTL_GETBEARERSERVICE, "bearer service settings", {}, DecodeHex));
    t.push_back(Req("bearer-set", RIL_IOCTL_SETBEARERSERVICE, "bearer service",
                    Dwords(20, {"params", "speed", "name", "connection-element"}), DecodeNothing));
    t.push_back(Req("rlp", RIL_IOCTL_GETRLPSETTINGS, "radio link protocol settings", {}, DecodeHex));
    t.push_back(Req("rlp-set", RIL_IOCTL_SETRLPSETTINGS, "radio link protocol",
                    Dwords(32, {"params", "version", "iws", "mws", "ack-timer", "retransmissions", "resequencing"}),
                    DecodeNothing));
    // Messages
    t.push_back(Req("sms settings", RIL_IOCTL_GETMSGSERVICESETTINGS, "message service and storages", {},
                    DecodeMsgServiceSettings));
    // The storages for reading, writing and storing received messages (the service is left as it is).
    t.push_back(Req("sms settings-set", RIL_IOCTL_SETMSGSERVICESETTINGS, "select the message storages",
                    {Size(52), Const(0x124), Const(0), Const(0), Name("read", kMsgStorages), Const(0), Const(0),
                     Name("write", kMsgStorages), Const(0), Const(0), Name("store", kMsgStorages), Const(0),
                     Const(0)},
                    DecodeNothing));
    t.push_back(Req("smsc", RIL_IOCTL_GETMSGCONFIG, "service-centre number", {}, DecodeMsgConfig));
    // The 536 bytes are the size word, one constant and the 528-byte address.
    t.push_back(Req("smsc-set", RIL_IOCTL_SETMSGCONFIG, "set the service-centre number",
                    {Size(536), Const(0x1), Addr("number")}, DecodeNothing));
    // A two-word name: FindRequest joins the first two words of the command, and "sms" alone finds
    // no row.
    t.push_back(Req("sms read", RIL_IOCTL_READMSG, "read a stored message", {Dword("index")}, DecodeStoredMessage));
    t.push_back(Req("sms delete", RIL_IOCTL_DELETEMSG, "delete a stored message", {Dword("index")}, DecodeNothing));
    // The submit field takes the number and the text, so the optional status is the third
    // argument, and in the record it follows the complete message.
    t.push_back(Req("sms write", RIL_IOCTL_WRITEMSG, "store a message",
                    {Submit(), Name("status", kStoredStatus, "unsent")}, DecodeDword));
    t.push_back(Req("sms send", RIL_IOCTL_SENDMSG, "send a text message",
                    {Submit(), Dword("options", "0")}, DecodeDword));
    t.push_back(Req("sms send-stored", RIL_IOCTL_SENDSTOREDMSG, "send a stored message",
                    {Dword("index"), Dword("options", "0")}, DecodeDword));
    t.push_back(Req("sms ack", RIL_IOCTL_ACKMSG, "acknowledge a received message", {Dword("success", "1")},
                    DecodeNothing));
    // SIM security
    t.push_back(Req("imsi", RIL_IOCTL_GETIMSI, "the subscriber identity", {}, DecodeNarrowText));
    t.push_back(Req("pin-state", RIL_IOCTL_GETPINSTATE, "what the SIM asks for", {}, DecodePinState));
    // With the PIN alone, the new PIN becomes a flag of 0 and 256 zero bytes, so the input has the
    // same 516 bytes in both uses. Both fields are marked secret.
    t.push_back(Req("pin", RIL_IOCTL_ENTERPIN, "enter the PIN (or PUK and a new PIN)",
                    {Secret(Narrow("pin", 256)), Secret(FlagText("new-pin", 256, ""))}, DecodeNothing));
    t.push_back(Req("lock", RIL_IOCTL_GETFACILITYLOCK, "a facility lock's state",
                    {Name("facility", kFacilities, "SC"), Secret(FlagText("password", 256, ""))}, DecodeLockStatus));
    // The password comes before the status, so switching a lock off without a password needs an
    // empty word to hold its place: lock-set SC "" off. With only the facility given, the lock is
    // switched on.
    t.push_back(Req("lock-set", RIL_IOCTL_SETFACILITYLOCK, "enable/disable a facility lock",
                    {Name("facility", kFacilities), Secret(FlagText("password", 256, "")), Name("status", kOnOff, "on")},
                    DecodeNothing));
    t.push_back(Req("pin-change", RIL_IOCTL_CHANGEPIN, "change a password",
                    {Name("facility", kFacilities), Name("old-type", kPasswordTypes), Secret(Narrow("old", 256)),
                     Secret(Narrow("new", 256))},
                    DecodeNothing));
    t.push_back(Req("barring", RIL_IOCTL_GETCALLBARRINGSTATUS, "call barring state",
                    {Name("type", kBarrings), Name("class", kClasses, "voice"), Secret(FlagText("password", 256, ""))},
                    DecodeLockStatus));
    // As in "lock-set", the optional password stands ahead of the status, and a left-out status
    // means on. The type and the class have no default, so a call with neither is refused.
    t.push_back(Req("barring-set", RIL_IOCTL_SETCALLBARRINGSTATUS, "enable/disable call barring",
                    {Name("type", kBarrings), Name("class", kClasses), Secret(FlagText("password", 256, "")),
                     Name("status", kOnOff, "on")},
                    DecodeNothing));
    t.push_back(Req("barring-password", RIL_IOCTL_CHANGEBARRINGPASSWORD, "change the barring password",
                    {Name("type", kBarrings), Secret(Narrow("old", 256)), Secret(Narrow("new", 256))}, DecodeNothing));
    // Equipment and phonebook
    t.push_back(Req("equipment", RIL_IOCTL_GETEQUIPMENTINFO, "manufacturer, model, revision, serial", {},
                    DecodeEquipmentInfo));
    t.push_back(Req("equipment-state", RIL_IOCTL_GETEQUIPMENTSTATE, "equipment (radio) state", {},
                    DecodeEquipmentState));
    t.push_back(Req("equipment-state-set", RIL_IOCTL_SETEQUIPMENTSTATE, "set the equipment state",
                    {Dword("state")}, DecodeNothing));
    t.push_back(Req("phonebook storage", RIL_IOCTL_GETPHONEBOOKSTORAGE, "phonebook storage in use", {},
                    DecodePhonebookStorage));
    // Five words make up the 20 bytes; only the storage comes from the command line.
    t.push_back(Req("phonebook storage-set", RIL_IOCTL_SETPHONEBOOKSTORAGE, "select the phonebook storage",
                    {Size(20), Const(0x1), Name("storage", kPbStorages), Const(0), Const(0)}, DecodeNothing));
    t.push_back(Req("phonebook read", RIL_IOCTL_READPHONEBOOKENTRIES, "read phonebook entries",
                    {Dword("first", "1"), Dword("last", "10")}, DecodePhonebookEntries));
    // The 1052 bytes are three words (12), the address (528) and 256 UTF-16 units of text (512).
    // The text may be left out and is then sent as zeros; the index has to be given.
    t.push_back(Req("phonebook write", RIL_IOCTL_WRITEPHONEBOOKENTRY, "write a phonebook entry",
                    {Size(1052), Const(0x7), Dword("index"), Addr("number"), Wide("text", 256, "")}, DecodeDword));
    t.push_back(Req("phonebook delete", RIL_IOCTL_DELETEPHONEBOOKENTRY, "delete a phonebook entry",
                    {Dword("index")}, DecodeNothing));
    // SIM access and toolkit
    t.push_back(Req("sim-cmd", RIL_IOCTL_SENDSIMCMD, "raw SIM command (hex)", {Hex("bytes", 1)}, DecodeHex));
    // The caller supplies the complete record, any size fields included. Only the minimum of 28
    // bytes is checked; what the bytes mean is not.
    t.push_back(Req("sim-restricted", RIL_IOCTL_SENDRESTRICTEDSIMCMD, "restricted SIM command (hex record)",
                    {Hex("record", 28)}, DecodeHex));
    t.push_back(Req("sim-record-status", RIL_IOCTL_GETSIMRECORDSTATUS, "a SIM file's record status",
                    {Dword("file")}, DecodeHex));
    t.push_back(Req("stk-profile", RIL_IOCTL_GETSIMTOOLKITPROFILE, "SIM toolkit profile", {}, DecodeHex));
    t.push_back(Req("stk-profile-set", RIL_IOCTL_SETSIMTOOLKITPROFILE, "set the SIM toolkit profile (hex)",
                    {Hex("profile", 1)}, DecodeNothing));
    t.push_back(Req("stk-envelope", RIL_IOCTL_SENDSIMTOOLKITENVELOPE, "send a toolkit envelope (hex)",
                    {Hex("envelope", 1)}, DecodeHex));
    t.push_back(Req("reserved-188", RIL_IOCTL_RESERVED_98, "reserved code 0x03000188", {}, DecodeHex));
    t.push_back(Req("stk-response", RIL_IOCTL_SENDSIMTOOLKITCMDRESPONSE, "toolkit command response (hex)",
                    {Hex("response", 1)}, DecodeNothing));
    t.push_back(Req("stk-end", RIL_IOCTL_ENDSIMTOOLKITSESSION, "end the toolkit session", {Dword("cause", "0")},
                    DecodeNothing));
    // Advice of charge, signal, cells, the device's own request family
    t.push_back(Req("aoc", RIL_IOCTL_GETADVICEOFCHARGE, "advice of charge", {}, DecodeCost));
    // Six words and 512 zero bytes make up the sized part, 24 + 512 = 536. The PIN2 field of 260
    // bytes follows behind it and is not counted in that size. It is marked secret like the other
    // passwords.
    t.push_back(Req("aoc-set", RIL_IOCTL_SETADVICEOFCHARGE, "set the advice of charge maximum (with PIN2)",
                    {Size(536), Const(RIL_PARAM_CCI_MAXACM), Const(0), Const(0), Dword("acm-max"), Const(0),
                     Zeros(512), Secret(Narrow("pin2", 260, ""))},
                    DecodeNothing));
    t.push_back(Req("signal", RIL_IOCTL_GETSIGNALQUALITY, "signal quality", {}, DecodeSignal));
    t.push_back(Req("cell", RIL_IOCTL_GETCELLINFO, "serving cell information", {}, DecodeCellInfo));
    t.push_back(Req("device", RIL_IOCTL_DEVSPECIFIC, "the handset maker's request family (hex record)",
                    {Hex("record", 1)}, DecodeHex));
    t.push_back(Req("capabilities", RIL_IOCTL_GETCAPABILITIES, "a capability query", {Dword("type")}, DecodeHex));
    t.push_back(Req("reserved-1ac", RIL_IOCTL_RESERVED_107, "reserved code 0x030001AC", {}, DecodeHex));
    t.push_back(Req("reserved-1b0", RIL_IOCTL_RESERVED_108, "reserved code 0x030001B0", {Dword("value", "0")},
                    DecodeHex));
    t.push_back(Req("ussd-barring", RIL_IOCTL_SENDCALLBARRINGUSSD, "call barring USSD (digit or 0xFFFFFFFF)",
                    {Dword("digit")}, DecodeNarrowText));
    t.push_back(Req("ussd-barring-alt", RIL_IOCTL_SENDCALLBARRINGUSSDALT, "alternative call barring USSD",
                    {Dword("digit")}, DecodeNothing));
    t.push_back(Req("reserved-1cc", RIL_IOCTL_RESERVED_115, "reserved code 0x030001CC", {}, DecodeHex));
    // Packet data
    t.push_back(Req("pdp-contexts", RIL_IOCTL_GETPDPCONTEXTLIST, "packet contexts", {}, DecodeHex));
    t.push_back(Req("pdp-set", RIL_IOCTL_SETPDPCONTEXT, "define a packet context (hex record)",
                    {Hex("record", 284)}, DecodeNothing));
    t.push_back(Req("pdp-delete", RIL_IOCTL_DELETEPDPCONTEXT, "delete a packet context", {Dword("context")},
                    DecodeNothing));
    t.push_back(Req("qos-requested", RIL_IOCTL_GETREQUESTEDQOSLIST, "requested quality of service", {},
                    DecodeHex));
    // Seven names and the size word fill the 32 bytes. The context is the second argument, so
    // "params" has to be typed to reach it.
    t.push_back(Req("qos-requested-set", RIL_IOCTL_SETREQUESTEDQOS, "requested quality of service",
                    Dwords(32, {"params", "context", "precedence", "delay", "reliability", "peak", "mean"}),
                    DecodeNothing));
    t.push_back(Req("qos-requested-delete", RIL_IOCTL_DELETEREQUESTEDQOS, "delete requested quality of service",
                    {Dword("context")}, DecodeNothing));
    t.push_back(Req("qos-minimum", RIL_IOCTL_GETMINIMUMQOSLIST, "minimum quality of service", {}, DecodeHex));
    t.push_back(Req("qos-minimum-set", RIL_IOCTL_SETMINIMUMQOS, "minimum quality of service",
                    Dwords(32, {"params", "context", "precedence", "delay", "reliability", "peak", "mean"}),
                    DecodeNothing));
    t.push_back(Req("qos-minimum-delete", RIL_IOCTL_DELETEMINIMUMQOS, "delete minimum quality of service",
                    {Dword("context")}, DecodeNothing));
    t.push_back(Req("attach", RIL_IOCTL_SETPACKETATTACHED, "packet attach/detach", {Name("state", kAttach, "attach")},
                    DecodeNothing));
    t.push_back(Req("attached", RIL_IOCTL_GETPACKETATTACHED, "packet attach state", {}, DecodeDword));
    t.push_back(Req("pdp-activate", RIL_IOCTL_SETPDPCONTEXTACTIVATED, "activate/deactivate a packet context",
                    {Dword("context"), Name("state", kActivate, "activate")}, DecodeNothing));
    t.push_back(Req("pdp-active", RIL_IOCTL_GETPDPCONTEXTACTIVATEDLIST, "activation state of the contexts", {},
                    DecodeHex));
    t.push_back(Req("packet-data-mode", RIL_IOCTL_ENTERPACKETDATAMODE, "enter packet data mode (hex record)",
                    {Hex("record", 12)}, DecodeNothing));
    t.push_back(Req("pdp-address", RIL_IOCTL_GETPDPADDRESS, "a context's address", {Dword("context")},
                    DecodeNarrowText));
    t.push_back(Req("packet-answer", RIL_IOCTL_PACKETANSWER, "answer a network packet request (hex record)",
                    {Hex("record", 16)}, DecodeNothing));
    t.push_back(Req("packet-registration", RIL_IOCTL_GETPACKETREGISTRATIONSTATUS, "packet registration status", {},
                    DecodeRegistration));
    t.push_back(Req("packet-class", RIL_IOCTL_GETPACKETCLASS, "packet class", {}, DecodeDword));
    t.push_back(Req("packet-class-set", RIL_IOCTL_SETPACKETCLASS, "set the packet class", {Dword("class")},
                    DecodeNothing));
    t.push_back(Req("mo-sms-service", RIL_IOCTL_GETMOSMSSERVICE, "service used for outgoing messages", {},
                    DecodeDword));
    t.push_back(Req("mo-sms-service-set", RIL_IOCTL_SETMOSMSSERVICE, "service for outgoing messages",
                    {Dword("service")}, DecodeNothing));
    // Cell broadcast, lines, system
    t.push_back(Req("cb-config", RIL_IOCTL_GETCELLBROADCASTCONFIG, "cell broadcast configuration", {}, DecodeHex));
    t.push_back(Req("cb-config-set", RIL_IOCTL_SETCELLBROADCASTCONFIG, "cell broadcast configuration (hex record)",
                    {Hex("record", 16)}, DecodeNothing));
    t.push_back(Req("line", RIL_IOCTL_GETCURRENTADDRESSID, "the current line", {}, DecodeLine));
    t.push_back(Req("line-set", RIL_IOCTL_SETCURRENTADDRESSID, "select the line", {Dword("line")}, DecodeNothing));
    t.push_back(Req("reserved-23c", RIL_IOCTL_RESERVED_143, "reserved code 0x0300023C", {}, DecodeHex));
    t.push_back(Req("reserved-240", RIL_IOCTL_RESERVED_144, "reserved code 0x03000240", {}, DecodeHex));
    t.push_back(Req("system-type", RIL_IOCTL_GETSYSTEMTYPE, "system type", {}, DecodeDword));
    t.push_back(Req("reserved-24c", RIL_IOCTL_RESERVED_147, "reserved code 0x0300024C", {Addr("number", "")},
                    DecodeHex));
    t.push_back(Req("reserved-250", RIL_IOCTL_RESERVED_148, "reserved code 0x03000250", {}, DecodeHex));
    t.push_back(Req("reserved-254", RIL_IOCTL_RESERVED_149, "reserved code 0x03000254", {Dword("value", "0")},
                    DecodeHex));
    t.push_back(Req("reserved-258", RIL_IOCTL_RESERVED_150, "reserved code 0x03000258", {}, DecodeHex));
    t.push_back(Req("reserved-25c", RIL_IOCTL_RESERVED_151, "reserved code 0x0300025C", {Dword("value", "0")},
                    DecodeHex));
    t.push_back(Req("reserved-260", RIL_IOCTL_RESERVED_152, "reserved code 0x03000260", {}, DecodeHex));
    t.push_back(Req("reserved-264", RIL_IOCTL_RESERVED_153, "reserved code 0x03000264", {}, DecodeHex));
    t.push_back(Req("all-operators", RIL_IOCTL_GETALLOPERATORSLIST, "every operator the driver knows", {},
                    DecodeHex));
    t.push_back(Req("at-trace", RIL_IOCTL_SETATTRACECLIENT, "send AT traffic to this client (1) or stop (0)",
                    {Dword("on", "1")}, DecodeNothing));
    t.push_back(Req("reserved-270", RIL_IOCTL_RESERVED_156, "reserved code 0x03000270", {Hex("bytes", 1)},
                    DecodeHex));
    t.push_back(Req("reserved-274", RIL_IOCTL_RESERVED_157, "reserved code 0x03000274", {Hex("bytes", 20)},
                    DecodeHex));
    t.push_back(Req("reserved-278", RIL_IOCTL_RESERVED_158, "reserved code 0x03000278", {Hex("bytes", 20)},
                    DecodeHex));
    // Two words and 540 zero bytes give 548 bytes of input, all zero when no argument is given.
    t.push_back(Req("reserved-27c", RIL_IOCTL_RESERVED_159, "reserved code 0x0300027C",
                    {Dword("value", "0"), Dword("value2", "0"), Zeros(540)}, DecodeHex));
    t.push_back(Req("reserved-280", RIL_IOCTL_RESERVED_160, "reserved code 0x03000280", {}, DecodeHex));
    t.push_back(Req("reserved-284", RIL_IOCTL_RESERVED_161, "reserved code 0x03000284", {}, DecodeHex));
    t.push_back(Req("atr", RIL_IOCTL_GETATR, "the SIM's answer to reset", {}, DecodeHex));
    t.push_back(Req("sat-event", RIL_IOCTL_SENDSATEVENT, "send a toolkit event (hex)", {Hex("event", 1)},
                    DecodeNothing));
    t.push_back(Req("unsupported", RIL_IOCTL_UNSUPPORTED, "code 0x03000294 (hex input)", {Hex("bytes", 1)},
                    DecodeHex));
    t.push_back(Req("reports-off", RIL_IOCTL_DISABLEREGISTRATIONREPORTS, "stop registration reports (sleep)", {},
                    DecodeNothing));
    t.push_back(Req("reports-on", RIL_IOCTL_ENABLEREGISTRATIONREPORTS, "resume registration reports", {},
                    DecodeNothing));

    // Driver-level codes: answered at once, no completion.
    t.push_back(Level("nop", RIL_IOCTL_NOP, "does nothing (checks the client)", {}, DecodeNothing, 0));
    t.push_back(Level("version", RIL_IOCTL_GETVERSIONWORD, "the interface version word", {}, DecodeVersionWord, 4));
    t.push_back(Level("last-error", RIL_IOCTL_GETLASTERROR, "the last modem error", {}, DecodeLastError, 4));
    // The output size has to equal the layout read by DecodeDriverInfo, down to the seventh entry.
    t.push_back(Level("driver-info", RIL_IOCTL_GETDRIVERINFO, "the driver information record", {},
                      DecodeDriverInfo, 4220));
    // The port type defaults to "1". The 12 bytes of output are read as UTF-16 text.
    t.push_back(Level("data-port", RIL_IOCTL_GETDATAPORTNAME, "the data port of a port type",
                      {Dword("type", "1")}, DecodePortName, 12));
    t.push_back(Level("aux-port", RIL_IOCTL_GETAUXDATAPORTNAME, "the auxiliary data port", {}, DecodePortName, 12));
    t.push_back(Level("throughput", RIL_IOCTL_GETDATATHROUGHPUT, "data-call rates", {}, DecodeThroughput, 16));
    t.push_back(Level("operator-code", RIL_IOCTL_GETCURRENTOPERATORCODE, "numeric code of the current operator",
                      {}, DecodeOperatorCode, 4));
    t.push_back(Level("exclusive", RIL_IOCTL_ENTEREXCLUSIVE, "enter exclusive mode", {}, DecodeNothing, 0));
    t.push_back(Level("broadcast-disconnect", RIL_IOCTL_BROADCASTDISCONNECT, "broadcast a disconnect", {},
                      DecodeNothing, 0));
    t.push_back(Level("broadcast-phone-value", RIL_IOCTL_BROADCASTPHONEVALUE, "broadcast the phone value", {},
                      DecodeNothing, 0));
    t.push_back(Level("radio-maintenance-off", RIL_IOCTL_RADIOMAINTENANCEOFF, "radio off for maintenance", {},
                      DecodeNothing, 0));
    t.push_back(Level("reenter-pin", RIL_IOCTL_REENTERPIN, "ask for the PIN again", {}, DecodeNothing, 0));
    t.push_back(Level("toolkit-ready", RIL_IOCTL_SIMTOOLKITREADY, "the toolkit client is ready", {}, DecodeNothing,
                      0));
    return t;
}

// Tries the table first and falls back to ParseNumber, so values without a name stay reachable.
// With kOnOff, "on" gives 2, and "7" is accepted as 7 although the table has no such value: the
// table is a help for typing, not a range check.
bool ParseNamed(const ArgField& field, const std::string& text, DWORD& value)
{
    for (size_t i = 0; i < field.nameCount; ++i) {
        if (text == field.names[i].name) {
            value = field.names[i].value;
            return true;
        }
    }
    return ParseNumber(text, value);
}

// Joins the names for usage and error texts, for example "off|on|default" for kClir. The
// conversion to std::string is needed because two plain character pointers cannot be added.
std::string NamesOf(const ArgField& field)
{
    std::string out;
    for (size_t i = 0; i < field.nameCount; ++i) {
        out += (i != 0 ? "|" : "") + std::string(field.names[i].name);
    }
    return out;
}

// Tells the fields filled from the command line from those with fixed content. A new kind counts
// as taking an argument unless it is excluded here.
bool Consumes(const ArgField& a)
{
    return a.kind != ArgKind::Size && a.kind != ArgKind::Const && a.kind != ArgKind::Zeros;
}

// MaskedLine walks over the words with this count while BuildRecord takes them field by field. The
// two have to agree, or the mask would fall on the wrong word.
size_t ArgCount(const ArgField& a)
{
    return a.kind == ArgKind::Submit ? 2 : Consumes(a) ? 1 : 0;
}

bool HasControl(const std::string& s)
{
    for (char c : s) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and would pass for a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The table is built on the first call and does not change afterwards, so the row pointers handed
// out by the find functions stay valid until the program ends.
const std::vector<RequestRow>& RequestTable()
{
    static const std::vector<RequestRow> table = MakeTable();
    return table;
}

// Finds the row and tells the caller how many words the name took, so that the arguments start at
// words[*used]. For "sms read 5" that is 2, for "dial 123" it is 1. When nothing matches, *used is
// left as it was.
const RequestRow* FindRequest(const std::vector<std::string>& words, size_t* used)
{
    if (words.empty()) {
        return nullptr;
    }
    const auto& table = RequestTable();
    // The two-word names are tried first, so that a longer name would win over a one-word name
    // with the same beginning.
    if (words.size() >= 2) {
        std::string two = words[0] + " " + words[1];
        for (const RequestRow& row : table) {
            if (two == row.name) {
                if (used != nullptr) *used = 2;
                return &row;
            }
        }
    }
    // A two-word name passed as one quoted word is found here as well, and then counts as a single
    // word.
    for (const RequestRow& row : table) {
        if (words[0] == row.name) {
            if (used != nullptr) *used = 1;
            return &row;
        }
    }
    return nullptr;
}

// Searches from the top, so if two rows ever shared a code, the earlier one would supply the name
// and the decoder.
const RequestRow* FindRequestByCode(DWORD code)
{
    for (const RequestRow& row : RequestTable()) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Rebuilds the command line for display with the secret arguments hidden. "pin 1234" becomes "pin
// ****" and sets *hasSecret; "lock SC" contains no password word, so it stays as typed and the
// flag stays false.
std::string MaskedLine(const std::vector<std::string>& words, bool* hasSecret)
{
    if (hasSecret != nullptr) {
        *hasSecret = false;
    }
    std::vector<std::string> shown = words;
    size_t used = 0;
    if (const RequestRow* row = FindRequest(words, &used)) {
        // Starts at the first word behind the name and goes through the fields in record order,
        // the same way BuildRecord assigns the arguments.
        size_t next = used;
        for (const ArgField& a : row->args) {
            size_t n = ArgCount(a);
            // The second condition ends the walk when fewer words were typed than the row allows,
            // so a secret that was left out does not set the flag.
            for (size_t k = 0; k < n && next < shown.size(); ++k, ++next) {
                if (a.secret) {
                    // The replacement has a fixed length and so does not show how long the word
                    // was.
                    shown[next] = "****";
                    if (hasSecret != nullptr) {
                        *hasSecret = true;
                    }
                }
            }
        }
    }
    std::string line;
    for (const std::string& w : shown) {
        // Empty words and words with a space are put in quotes, so the limits between the
        // arguments remain visible: an empty password is a place holder and would otherwise vanish
        // from the line.
        line += (line.empty() ? "" : " ") + (w.find(' ') != std::string::npos || w.empty() ? "\"" + w + "\"" : w);
    }
    return line;
}

// Derives the usage line from the same fields that BuildRecord reads, so it needs no separate
// upkeep. For "register" it gives: register [MODE(auto|manual|manual-auto)] [NUMERIC].
std::string Usage(const RequestRow& row)
{
    std::string out = row.name;
    for (const ArgField& a : row.args) {
        if (!Consumes(a)) {
            continue;
        }
        std::string field = a.kind == ArgKind::Submit ? "NUMBER TEXT" : a.name;
        if (a.kind != ArgKind::Submit) {
            for (char& c : field) {
                // Only the letters a to z are changed; 32 is the distance between the cases in
                // ASCII. The hyphen in "new-pin" stays.
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
        }
        if (a.nameCount != 0) {
            field += "(" + NamesOf(a) + ")";
        }
        // A default, even an empty one, makes a field optional; the test is for nullptr, not for
        // empty text.
        out += a.def != nullptr ? " [" + field + "]" : " " + field;
    }
    return out;
}

// Turns the arguments into the input bytes of a request by going through the row's fields once,
// from first to last. On failure it returns false with the reason in error, and out keeps its old
// content; on success error is not touched.
bool BuildRecord(const RequestRow& row, const std::vector<std::string>& args, std::vector<uint8_t>& out,
                 std::string& error)
{
    size_t wanted = 0;
    for (const ArgField& a : row.args) {
        wanted += ArgCount(a);
    }
    // Surplus words are refused before anything is built. Too few can only be noticed at the field
    // that lacks one, because it may have a default.
    if (args.size() > wanted) {
        error = std::string(row.name) + " takes at most " + std::to_string(wanted) + " argument(s); usage: " +
                Usage(row);
        return false;
    }
    RecordWriter w;
    size_t next = 0;
    for (const ArgField& a : row.args) {
        std::string text;
        // Submit is left out here because it takes its two words itself in the switch below;
        // taking one here would shift them.
        if (Consumes(a) && a.kind != ArgKind::Submit) {
            // A typed word takes precedence over the default even when it is empty. That is how an
            // optional field in the middle is passed over; for a field with a default such as
            // "on", the empty word is parsed as it is and does not bring the default back.
            if (next < args.size()) {
                text = args[next++];
            } else if (a.def != nullptr) {
                text = a.def;
            } else {
                error = std::string(row.name) + ": missing " + a.name + "; usage: " + Usage(row);
                return false;
            }
        }
        // Sets the error and returns false, so a case can leave the function with a single return
        // statement. It refers to this round's field and text and must not be kept beyond it.
        auto bad = [&](const std::string& why) {
            error = std::string(row.name) + ": bad " + a.name + " \"" + text + "\": " + why;
            return false;
        };
        switch (a.kind) {
        case ArgKind::Dword: {
            DWORD v = 0;
            if (!ParseNumber(text, v)) return bad("not a number");
            w.Dword(v);
            break;
        }
        case ArgKind::Named: {
            DWORD v = 0;
            if (!ParseNamed(a, text, v)) return bad("expected " + NamesOf(a) + " or a number");
            w.Dword(v);
            break;
        }
        case ArgKind::Narrow:
            // The comparison includes equality to keep one byte for the terminator: with a width
            // of 256, text of 255 bytes passes and 256 is refused.
            if (text.size() >= a.width) return bad("longer than " + std::to_string(a.width - 1) + " bytes");
            w.Narrow(text, a.width);
            break;
        case ArgKind::Wide:
            // The length is measured after conversion, because UTF-8 bytes and UTF-16 units
            // differ: "é" is two bytes but one unit, and a character beyond the 16-bit range takes
            // two units.
            if (rilhost::Utf8ToUtf16(text).size() >= a.width) {
                return bad("longer than " + std::to_string(a.width - 1) + " characters");
            }
            w.Wide(text, a.width);
            break;
        case ArgKind::Address:
        case ArgKind::Subaddress: {
            // A leading plus does not count towards the limit of 255. Apart from that, only
            // control characters are refused, so "*" and "#" can be part of a number. The complete
            // text, plus included, is what gets written.
            std::string digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
            if (digits.size() >= 256 || HasControl(text)) return bad("not a number");
            if (a.kind == ArgKind::Address) {
                w.Address(text);
            } else {
                // Lays out the 524 bytes by hand: size, flag, a zero word and 256 UTF-16 units, 4
                // + 4 + 4 + 512. The flag is 0x2 only if there is text.
                w.Dword(524).Dword(text.empty() ? 0 : 0x2).Dword(0).Wide(text, 256);
            }
            break;
        }
        case ArgKind::FlagNarrow:
            if (text.size() >= a.width) return bad("longer than " + std::to_string(a.width - 1) + " bytes");
            // The flag and the text are written in both cases, so the fields behind them stay at
            // the same offset whether or not a password is given.
            w.Dword(text.empty() ? 0 : 1).Narrow(text, a.width);
            break;
        case ArgKind::Text:
            // Sends the bytes as typed and one zero byte behind them: "12" becomes 31 32 00.
            w.Bytes(std::vector<uint8_t>(text.begin(), text.end())).Zeros(1);
            break;
        case ArgKind::WideText: {
            // One unit more than the text needs is asked for, which leaves room for the
            // terminator: "*100#" takes 6 units, or 12 bytes.
            w.Wide(text, rilhost::Utf8ToUtf16(text).size() + 1);
            break;
        }
        case ArgKind::Hex: {
            std::vector<uint8_t> bytes;
            if (!ParseHex(text, bytes)) return bad("not hexadecimal bytes");
            // Only records that are too short are refused. Longer input goes out whole, which
            // allows for records with variable data at the end.
            if (bytes.size() < a.width) return bad("needs at least " + std::to_string(a.width) + " bytes");
            w.Bytes(bytes);
            break;
        }
        case ArgKind::Gain: {
            DWORD v = 0;
            // The limit has to hold before the shift below: 256 moved up by 24 bits would fall out
            // of the 32-bit field and arrive as 0.
            if (!ParseNumber(text, v) || v > 255) return bad("expected 0..255");
            // The level goes into the highest byte: 128 becomes 0x80000000 and 255 becomes
            // 0xFF000000.
            w.Dword(v << 24);
            break;
        }
        case ArgKind::Size:
            w.Dword(a.width);
            break;
        case ArgKind::Const:
            w.Dword(a.constant);
            break;
        case ArgKind::Zeros:
            w.Zeros(a.width);
            break;
        case ArgKind::OperatorNames: {
            for (char c : text) {
                // Empty text passes this loop and means that no operator is named; it is written
                // with a flag of 0 below.
                if (c < '0' || c > '9') return bad("an operator is given by its numeric code, e.g. 00101");
            }
            // The field has 16 bytes, so 15 digits and a terminator fit.
            if (text.size() > 15) return bad("too long");
            // The parts add up to the size in the first word: 4 + 4 + 32 + 16 + 16 + 8 = 80. The
            // two zero runs of 32 and 16 bytes keep the numeric code at offset 56, and the flag
            // 0x4 is set only if a code was given.
            w.Dword(80).Dword(text.empty() ? 0 : 0x4).Zeros(32).Zeros(16).Narrow(text, 16).Zeros(8);
            break;
        }
        case ArgKind::Submit: {
            // Both words have to be there, since neither has a default. With the number alone,
            // next + 2 is one more than the argument count and the usage is reported.
            if (next + 2 > args.size()) {
                error = std::string(row.name) + ": missing NUMBER and TEXT; usage: " + Usage(row);
                return false;
            }
            SubmitFields f;
            f.to = args[next];
            f.text = args[next + 1];
            next += 2;
            MessageRecord m;
            std::string why;
            // The message is encoded by BuildSubmit; if it refuses the number or the text, its own
            // explanation is passed on behind the command name.
            if (!BuildSubmit(f, m, why)) {
                error = std::string(row.name) + ": " + why;
                return false;
            }
            // The message goes out as the memory image of MessageRecord, so the layout of that
            // structure, including its padding, is the format of the input. Reordering its members
            // or changing their types changes what is sent.
            const auto* p = reinterpret_cast<const uint8_t*>(&m);
            w.Bytes(std::vector<uint8_t>(p, p + sizeof(m)));
            break;
        }
        }
    }
    // The output is assigned only after the last field has been accepted, so a caller does not get
    // half a record.
    out = w.Data();
    return true;
}

}  // namespace rilctl
