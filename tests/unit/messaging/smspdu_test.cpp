// Short-message PDU codec: published PDUs, field tables, round trips, refused input and shared state.
#include "messaging/smspdu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messaging/textenc.h"

namespace {

// ---------------------------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------------------------

AddressRecord Addr(const char16_t* text, DWORD type = RIL_ADDRTYPE_INTERNATIONAL,
                   DWORD plan = RIL_NUMPLAN_TELEPHONE, bool withPlan = true)
{
    AddressRecord a{};
    a.cbSize = sizeof(a);
    a.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS | (withPlan ? RIL_PARAM_A_NUMPLAN : 0);
    a.dwType = type;
    a.dwNumPlan = plan;
    std::u16string t = text;
    std::memcpy(a.wszAddress, t.c_str(), (t.size() + 1) * sizeof(char16_t));
    return a;
}

DataCodingRecord Dcs(DWORD alphabet)
{
    DataCodingRecord d{};
    d.cbSize = sizeof(d);
    d.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
    d.dwType = RIL_DCSTYPE_GENERAL;
    d.dwAlphabet = alphabet;
    return d;
}

std::vector<uint8_t> Packed(const std::u16string& text)
{
    std::vector<uint8_t> out(text.size() + 2);
    size_t n = 0;
    EXPECT_TRUE(EncodeText(TextKind::GsmPacked, text.data(), text.size(), out.data(), out.size(), n));
    out.resize(n);
    return out;
}

std::u16string Unpacked(const BYTE* content, DWORD septets)
{
    char16_t out[600];
    size_t n = 0;
    EXPECT_TRUE(DecodeText(TextKind::GsmPacked, content, RIL_MSG_CONTENT_MAX, out, septets, n));
    return std::u16string(out, n);
}

std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> v(hex.size() / 2);
    HexToBytes(hex.data(), hex.size(), v.data(), v.size());
    return v;
}

// An SMS-SUBMIT with every required field, empty text, no validity period.
MessageRecord Submit(const AddressRecord& dest, DWORD alphabet = RIL_DCSALPHABET_DEFAULT)
{
    MessageRecord m{};
    m.cbSize = sizeof(m);
    m.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS | RIL_PARAM_M_PROTOCOLID |
                 RIL_PARAM_M_DATACODING | RIL_PARAM_M_VPFORMAT | RIL_PARAM_M_MSGLENGTH;
    m.dwType = RIL_MSGTYPE_OUT_SUBMIT;
    m.msgOutSubmit.raDestAddress = dest;
    m.msgOutSubmit.dwProtocolID = 1;
    m.msgOutSubmit.rmdDataCoding = Dcs(alphabet);
    m.msgOutSubmit.dwVPFormat = RIL_MSGVP_NONE;
    return m;
}

void SetText7(MessageRecord& m, BYTE* content, DWORD& length, const std::u16string& text)
{
    const std::vector<uint8_t> p = Packed(text);
    std::memcpy(content, p.data(), p.size());
    length = static_cast<DWORD>(text.size());
    m.dwParams |= RIL_PARAM_M_MSG;
}

void SetHeader(MessageRecord& m, BYTE* hdr, DWORD& hdrLength, const std::vector<uint8_t>& h)
{
    std::memcpy(hdr, h.data(), h.size());
    hdrLength = static_cast<DWORD>(h.size());
    m.dwParams |= RIL_PARAM_M_HDRLENGTH | RIL_PARAM_M_HDR;
    m.dwFlags |= RIL_MSGFLAG_HEADER;
}

std::string Encode(const MessageRecord& m, HRESULT expect = S_OK, size_t* tpduLen = nullptr)
{
    char out[1024];
    size_t hexLen = 0;
    size_t tpdu = 0;
    const HRESULT hr = EncodeMsgPdu(m, out, sizeof(out), hexLen, tpdu);
    EXPECT_EQ(hr, expect);
    if (hr != S_OK) {
        return "error";
    }
    EXPECT_EQ(std::strlen(out), hexLen);
    if (tpduLen != nullptr) {
        *tpduLen = tpdu;
    }
    return std::string(out, hexLen);
}

MessageRecord Decode(const std::string& hex, bool incoming, bool sc = true, const SmsCodecOptions& o = {},
                     HRESULT expect = S_OK)
{
    MessageRecord m;
    EXPECT_EQ(ParseMsgPdu(hex.data(), hex.size(), incoming, sc, m, o), expect) << hex;
    EXPECT_EQ(m.cbSize, sizeof(MessageRecord));
    return m;
}

std::u16string Text(const WCHAR* s)
{
    return std::u16string(s);
}

struct Clock {
    int year, month, day, hour, minute, second, dow;
};

void ExpectTime(const SYSTEMTIME& st, const Clock& c, const char* what)
{
    EXPECT_EQ(st.wYear, c.year) << what;
    EXPECT_EQ(st.wMonth, c.month) << what;
    EXPECT_EQ(st.wDay, c.day) << what;
    EXPECT_EQ(st.wHour, c.hour) << what;
    EXPECT_EQ(st.wMinute, c.minute) << what;
    EXPECT_EQ(st.wSecond, c.second) << what;
    EXPECT_EQ(st.wDayOfWeek, c.dow) << what;
    EXPECT_EQ(st.wMilliseconds, 0) << what;
}

// Collects the codec's diagnostic lines.
struct LogSink {
    std::vector<std::string> lines;
    static void Fn(void* ctx, const char* text) { static_cast<LogSink*>(ctx)->lines.emplace_back(text); }
    SmsCodecOptions Options()
    {
        SmsCodecOptions o;
        o.log = &LogSink::Fn;
        o.logContext = this;
        return o;
    }
    bool Has(const std::string& s) const
    {
        for (const std::string& l : lines) {
            if (l == s) {
                return true;
            }
        }
        return false;
    }
};

// SMS-DELIVER from +31641600986 without service centre, time 2002-08-26 19:37:41 with the given zone.
std::string DeliverHex(const std::string& oa, const std::string& pidDcs, const std::string& tz,
                       const std::string& ud, const std::string& first = "04")
{
    return "00" + first + oa + pidDcs + "208062917314" + tz + ud;
}

const std::string kOa = "0B911346610089F6";  // +31641600986

// ---------------------------------------------------------------------------------------------------------------
// Published PDUs
// ---------------------------------------------------------------------------------------------------------------

TEST(KnownPdus, DeliverHowAreYou)
{
    const MessageRecord m =
        Decode("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07", true);
    EXPECT_EQ(m.dwType, RIL_MSGTYPE_IN_DELIVER);
    EXPECT_EQ(m.dwFlags, 0u);
    EXPECT_EQ(m.dwParams, RIL_PARAM_M_SVCCTRADDRESS | RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_ORIGADDRESS |
                              RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_DATACODING | RIL_PARAM_M_SCRECEIVETIME |
                              RIL_PARAM_M_MSGLENGTH | RIL_PARAM_M_MSG);
    EXPECT_EQ(Text(m.raSvcCtrAddress.wszAddress), u"31624000000");
    EXPECT_EQ(m.raSvcCtrAddress.dwType, RIL_ADDRTYPE_INTERNATIONAL);
    EXPECT_EQ(m.raSvcCtrAddress.dwNumPlan, RIL_NUMPLAN_TELEPHONE);
    const MsgInDeliver& d = m.msgInDeliver;
    EXPECT_EQ(Text(d.raOrigAddress.wszAddress), u"31641600986");
    EXPECT_EQ(d.raOrigAddress.dwType, RIL_ADDRTYPE_INTERNATIONAL);
    EXPECT_EQ(d.raOrigAddress.dwParams, RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS);
    EXPECT_EQ(d.dwProtocolID, 1u);
    EXPECT_EQ(d.rmdDataCoding.dwType, RIL_DCSTYPE_GENERAL);
    EXPECT_EQ(d.rmdDataCoding.dwAlphabet, RIL_DCSALPHABET_DEFAULT);
    ExpectTime(d.stSCReceiveTime, {2002, 8, 26, 19, 37, 41, 1}, "zone 0x08 is minus zero");
    EXPECT_EQ(d.cchMsgLength, 12u);
    EXPECT_EQ(Unpacked(d.rgbMsg, d.cchMsgLength), u"How are you?");
}

TEST(KnownPdus, DeliverHelloHelloSubscriberNumber)
{
    const MessageRecord m =
        Decode("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37", true);
    EXPECT_EQ(Text(m.raSvcCtrAddress.wszAddress), u"27381000015");
    const MsgInDeliver& d = m.msgInDeliver;
    EXPECT_EQ(Text(d.raOrigAddress.wszAddress), u"27838890001");
    EXPECT_EQ(d.raOrigAddress.dwType, RIL_ADDRTYPE_SUBSCRIBER);
    EXPECT_EQ(d.raOrigAddress.dwParams, RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS) << "no plan for subscriber numbers";
    // 1999-03-29 15:16:59 at +8 quarter hours is 13:16:59 UTC.
    ExpectTime(d.stSCReceiveTime, {1999, 3, 29, 13, 16, 59, 1}, "zone 0x80");
    EXPECT_EQ(Unpacked(d.rgbMsg, d.cchMsgLength), u"hellohello");
}

TEST(KnownPdus, SubmitHelloHelloDecodes)
{
    const MessageRecord m = Decode("0011000B916407281553F80000AA0AE8329BFD4697D9EC37", false);
    EXPECT_EQ(m.dwType, RIL_MSGTYPE_OUT_SUBMIT);
    EXPECT_EQ(m.raSvcCtrAddress.wszAddress[0], 0) << "length 0: the modem's stored centre";
    const MsgOutSubmit& s = m.msgOutSubmit;
    EXPECT_EQ(Text(s.raDestAddress.wszAddress), u"46708251358");
    EXPECT_EQ(s.dwVPFormat, RIL_MSGVP_RELATIVE);
    EXPECT_EQ(s.stVP.wDay, 4);
    EXPECT_EQ(s.stVP.wHour, 0);
    EXPECT_EQ(s.cchMsgLength, 10u);
    EXPECT_EQ(Unpacked(s.rgbMsg, s.cchMsgLength), u"hellohello");
}

TEST(KnownPdus, SubmitHelloHelloEncodes)
{
    MessageRecord m = Submit(Addr(u"+46708251358"));
    m.dwParams |= RIL_PARAM_M_VP;
    m.msgOutSubmit.dwVPFormat = RIL_MSGVP_RELATIVE;
    m.msgOutSubmit.stVP.wDay = 4;
    SetText7(m, m.msgOutSubmit.rgbMsg, m.msgOutSubmit.cchMsgLength, u"hellohello");
    size_t tpdu = 0;
    EXPECT_EQ(Encode(m, S_OK, &tpdu), "0011000B916407281553F80000AA0AE8329BFD4697D9EC37");
    EXPECT_EQ(tpdu, 23u);
}

TEST(KnownPdus, DeliverReencodesWithZoneZero)
{
    const MessageRecord m =
        Decode("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07", true);
    EXPECT_EQ(Encode(m), "07911326040000F0040B911346610089F60000208062917314000CC8F71D14969741F977FD07");
}

// ---------------------------------------------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------------------------------------------

struct AddrEncodeRow {
    const char* name;
    AddressRecord addr;
    HRESULT hr;
    const char* field;  // ordinary form
};

TEST(Address, EncodeOrdinaryForm)
{
    const AddrEncodeRow rows[] = {
        {"11 digits: length 11, six octets, F filler", Addr(u"+31641600986"), S_OK, "0B911346610089F6"},
        {"star and hash", Addr(u"*12#", RIL_ADDRTYPE_UNKNOWN), S_OK, "04811AB2"},
        {"A B C are semi-octets C D E", Addr(u"ABC", RIL_ADDRTYPE_NATIONAL), S_OK, "03A1DCFE"},
        {"D and other letters are skipped", Addr(u"1Dx-2", RIL_ADDRTYPE_UNKNOWN), S_OK, "028121"},
        {"lower-case letters are skipped", Addr(u"1a2", RIL_ADDRTYPE_UNKNOWN), S_OK, "028121"},
        {"network specific has NPI 0", Addr(u"12", RIL_ADDRTYPE_NETWKSPECIFIC, 0, false), S_OK, "02B021"},
        {"subscriber, data plan ignored", Addr(u"12", RIL_ADDRTYPE_SUBSCRIBER, RIL_NUMPLAN_DATA), S_OK, "02C021"},
        {"national plan NPI 8", Addr(u"12", RIL_ADDRTYPE_NATIONAL, RIL_NUMPLAN_NATIONAL), S_OK, "02A821"},
        {"ERMES plan NPI A", Addr(u"12", RIL_ADDRTYPE_UNKNOWN, RIL_NUMPLAN_ERMES), S_OK, "028A21"},
        {"20 digits fit", Addr(u"12345678901234567890"), S_OK, "149121436587092143658709"},
        {"21 digits do not", Addr(u"123456789012345678901"), E_INVALIDARG, ""},
        {"alphanumeric", Addr(u"Hi", RIL_ADDRTYPE_ALPHANUM, 0, false), S_OK, "04D0C834"},
        {"alphanumeric seven characters", Addr(u"ABCDEFG", RIL_ADDRTYPE_ALPHANUM, 0, false), S_OK,
         "0DD041E19058341E1B"},
        {"alphanumeric eleven characters fit", Addr(u"ABCDEFGHIJK", RIL_ADDRTYPE_ALPHANUM, 0, false), S_OK, nullptr},
        {"alphanumeric twelve do not", Addr(u"ABCDEFGHIJKL", RIL_ADDRTYPE_ALPHANUM, 0, false), E_INVALIDARG, ""},
        {"type 7", Addr(u"12", 7), E_INVALIDARG, ""},
        {"international without plan", Addr(u"12", RIL_ADDRTYPE_INTERNATIONAL, 1, false), E_INVALIDARG, ""},
        {"plan 7", Addr(u"12", RIL_ADDRTYPE_INTERNATIONAL, 7), E_INVALIDARG, ""},
    };
    for (const AddrEncodeRow& row : rows) {
        const MessageRecord m = Submit(row.addr);
        const std::string hex = Encode(m, row.hr);
        if (row.hr == S_OK && row.field != nullptr) {
            EXPECT_EQ(hex, "000100" + std::string(row.field) + "000000") << row.name;
        }
    }
    AddressRecord noText = Addr(u"12");
    noText.dwParams &= ~RIL_PARAM_A_ADDRESS;
    Encode(Submit(noText), E_INVALIDARG);
}

TEST(Address, EncodeServiceCentreForm)
{
    const struct {
        const char* name;
        AddressRecord addr;
        const char* field;
    } rows[] = {
        {"11 digits: length 7", Addr(u"+31624000000"), "07911326040000F0"},
        {"no digits", Addr(u""), "0191"},
        {"alphanumeric counts octets", Addr(u"Hi", RIL_ADDRTYPE_ALPHANUM, 0, false), "03D0C834"},
    };
    for (const auto& row : rows) {
        MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
        m.raSvcCtrAddress = row.addr;
        m.dwParams |= RIL_PARAM_M_SVCCTRADDRESS;
        EXPECT_EQ(Encode(m), std::string(row.field) + "0100028121000000") << row.name;
    }
}

struct AddrDecodeRow {
    const char* name;
    std::string field;
    bool ok;
    DWORD params;
    DWORD type;
    DWORD plan;
    std::u16string text;
};

TEST(Address, DecodeOrdinaryForm)
{
    constexpr DWORD kAll = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
    const AddrDecodeRow rows[] = {
        {"international", kOa, true, kAll, 1, 1, u"31641600986"},
        {"star and hash", "04811AB2", true, kAll, 0, 1, u"*12#"},
        {"letters decode lower case", "03A1DCFE", true, kAll, 2, 1, u"abc"},
        {"filler inside is dropped", "0481F121", true, kAll, 0, 1, u"112"},
        {"NPI without a plan gives plan 0", "029221", true, kAll, 1, 0, u"12"},
        {"TON 7 has no type", "02F121", true, RIL_PARAM_A_ADDRESS, 0, 0, u"12"},
        {"empty address", "0080", true, RIL_PARAM_A_ADDRESS, 0, 0, u""},
        {"alphanumeric", "04D0C834", true, RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS, 5, 0, u"Hi"},
        {"alphanumeric seven, odd length drops the pad septet", "0DD041E19058341E1B", true,
         RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS, 5, 0, u"ABCDEFG"},
        {"alphanumeric eight", "0ED041E19058341E91", true, RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS, 5, 0,
         u"ABCDEFGH"},
        {"Orange, length 11", "0BD0404D64D35000", true, RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS, 5, 0, u"Orange"},
        {"Orange, length 12", "0CD0404D64D35000", true, RIL_PARAM_A_TYPE | RIL_PARAM_A_ADDRESS, 5, 0, u"Orange"},
        {"20 digits", "149121436587092143658709", true, kAll, 1, 1, u"12345678901234567890"},
        {"21 digits refused", "15912143658709214365870921", false, 0, 0, 0, u""},
        {"length 255 refused", "FF91" + std::string(256, '1'), false, 0, 0, 0, u""},
    };
    for (const AddrDecodeRow& row : rows) {
        MessageRecord m;
        const std::string hex = DeliverHex(row.field, "0000", "00", "00");
        const HRESULT hr = ParseMsgPdu(hex.data(), hex.size(), true, true, m);
        ASSERT_EQ(hr, row.ok ? S_OK : E_FAIL) << row.name;
        if (!row.ok) {
            continue;
        }
        const AddressRecord& a = m.msgInDeliver.raOrigAddress;
        EXPECT_EQ(a.cbSize, sizeof(AddressRecord)) << row.name;
        EXPECT_EQ(a.dwParams, row.params) << row.name;
        EXPECT_EQ(a.dwType, row.type) << row.name;
        EXPECT_EQ(a.dwNumPlan, row.plan) << row.name;
        EXPECT_EQ(Text(a.wszAddress), row.text) << row.name;
        EXPECT_EQ(m.msgInDeliver.stSCReceiveTime.wYear, 2002) << row.name << ": later fields misaligned";
    }
}

TEST(Address, FieldEndingBeyondTheTpduFails)
{
    for (const char* field : {"0B9113466100", "0B91", "0B", "00"}) {
        const std::string hex = "0004" + std::string(field);
        MessageRecord m;
        EXPECT_EQ(ParseMsgPdu(hex.data(), hex.size(), true, true, m), E_FAIL) << field;
    }
}

TEST(Address, DecodeServiceCentreBounded)
{
    const struct {
        const char* name;
        std::string sc;
        bool ok;
        std::u16string text;
    } rows[] = {
        {"ten value octets", "0B9121436587092143658709", true, u"12345678901234567890"},
        {"eleven value octets refused", "0C91214365870921436587092F", false, u""},
        {"length 255 refused", "FF91" + std::string(508, '2'), false, u""},
        {"no centre", "00", true, u""},
        {"type only", "0191", true, u""},
    };
    for (const auto& row : rows) {
        const std::string hex = row.sc + DeliverHex(kOa, "0000", "00", "00").substr(2);
        MessageRecord m;
        ASSERT_EQ(ParseMsgPdu(hex.data(), hex.size(), true, true, m), row.ok ? S_OK : E_FAIL) << row.name;
        if (row.ok) {
            EXPECT_EQ(Text(m.raSvcCtrAddress.wszAddress), row.text) << row.name;
            EXPECT_TRUE(m.dwParams & RIL_PARAM_M_SVCCTRADDRESS) << row.name;
        }
    }
}

TEST(Address, AlphanumericRoundTrip)
{
    for (const char16_t* text : {u"O2", u"Vodafone", u"ABCDEFG", u"ABCDEFGH", u"Info@Bank_1", u"a"}) {
        MessageRecord in{};
        in.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_ORIGADDRESS | RIL_PARAM_M_PROTOCOLID |
                      RIL_PARAM_M_DATACODING | RIL_PARAM_M_SCRECEIVETIME | RIL_PARAM_M_MSGLENGTH;
        in.dwType = RIL_MSGTYPE_IN_DELIVER;
        in.msgInDeliver.raOrigAddress = Addr(text, RIL_ADDRTYPE_ALPHANUM, 0, false);
        in.msgInDeliver.rmdDataCoding = Dcs(RIL_DCSALPHABET_DEFAULT);
        in.msgInDeliver.stSCReceiveTime = {2020, 1, 0, 2, 3, 4, 5, 0};
        const MessageRecord out = Decode(Encode(in), true);
        EXPECT_EQ(Text(out.msgInDeliver.raOrigAddress.wszAddress), std::u16string(text));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Data coding, protocol identifier, delivery status
// ---------------------------------------------------------------------------------------------------------------

DataCodingRecord DcsRecord(DWORD params, DWORD type, DWORD flags, DWORD cls, DWORD alphabet, DWORD indication)
{
    return DataCodingRecord{sizeof(DataCodingRecord), params, type, flags, cls, alphabet, indication, 0};
}

TEST(DataCoding, EncodeTable)
{
    constexpr DWORD T = RIL_PARAM_MDC_TYPE, F = RIL_PARAM_MDC_FLAGS, C = RIL_PARAM_MDC_MSGCLASS,
                    A = RIL_PARAM_MDC_ALPHABET, I = RIL_PARAM_MDC_INDICATION;
    const struct {
        const char* name;
        DataCodingRecord dcs;
        HRESULT hr;
        const char* octet;
    } rows[] = {
        {"general default", DcsRecord(T | A, 1, 0, 0, 1, 0), S_OK, "00"},
        {"general 8-bit", DcsRecord(T | A, 1, 0, 0, 2, 0), S_OK, "04"},
        {"general UCS2", DcsRecord(T | A, 1, 0, 0, 3, 0), S_OK, "08"},
        {"general compressed UCS2", DcsRecord(T | F | A, 1, 1, 0, 3, 0), S_OK, "28"},
        {"general class 0", DcsRecord(T | C | A, 1, 0, 1, 1, 0), S_OK, "10"},
        {"general class 1 8-bit", DcsRecord(T | C | A, 1, 0, 2, 2, 0), S_OK, "15"},
        {"general class 3", DcsRecord(T | C | A, 1, 0, 4, 1, 0), S_OK, "13"},
        {"general class 5", DcsRecord(T | C | A, 1, 0, 5, 1, 0), E_INVALIDARG, ""},
        {"general without alphabet", DcsRecord(T, 1, 0, 0, 1, 0), E_INVALIDARG, ""},
        {"general alphabet 4", DcsRecord(T | A, 1, 0, 0, 4, 0), E_INVALIDARG, ""},
        {"waiting discard", DcsRecord(T | F, 2, 4, 0, 0, 0), S_OK, "C0"},
        {"waiting discard voice mail active", DcsRecord(T | F | I, 2, 4 | 2, 0, 0, 1), S_OK, "C8"},
        {"waiting store fax active", DcsRecord(T | F | A | I, 2, 2, 0, 1, 2), S_OK, "D9"},
        {"waiting store inactive", DcsRecord(T | F | A | I, 2, 0, 0, 1, 1), S_OK, "D0"},
        {"waiting UCS2 e-mail active", DcsRecord(T | F | A | I, 2, 2, 0, 3, 3), S_OK, "EA"},
        {"waiting indication other", DcsRecord(T | F | A | I, 2, 2, 0, 1, 4), E_INVALIDARG, ""},
        {"waiting 8-bit", DcsRecord(T | F | A, 2, 0, 0, 2, 0), E_INVALIDARG, ""},
        {"waiting without flags", DcsRecord(T | A, 2, 0, 0, 1, 0), E_INVALIDARG, ""},
        {"class group", DcsRecord(T | C | A, 3, 0, 1, 1, 0), E_INVALIDARG, ""},
        {"language group", DcsRecord(T | A, 4, 0, 0, 1, 0), E_FAIL, ""},
        {"no type", DcsRecord(A, 1, 0, 0, 1, 0), E_INVALIDARG, ""},
    };
    for (const auto& row : rows) {
        MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
        m.msgOutSubmit.rmdDataCoding = row.dcs;
        const std::string hex = Encode(m, row.hr);
        if (row.hr == S_OK) {
            EXPECT_EQ(hex.substr(14, 2), row.octet) << row.name;
        }
    }
}

TEST(DataCoding, DecodeTable)
{
    constexpr DWORD T = RIL_PARAM_MDC_TYPE, F = RIL_PARAM_MDC_FLAGS, C = RIL_PARAM_MDC_MSGCLASS,
                    A = RIL_PARAM_MDC_ALPHABET, I = RIL_PARAM_MDC_INDICATION;
    const struct {
        const char* octet;
        bool ok;
        DataCodingRecord dcs;
    } rows[] = {
        {"00", true, DcsRecord(T | A, 1, 0, 0, 1, 0)},
        {"04", true, DcsRecord(T | A, 1, 0, 0, 2, 0)},
        {"08", true, DcsRecord(T | A, 1, 0, 0, 3, 0)},
        {"0C", false, {}},
        {"10", true, DcsRecord(T | C | A, 1, 0, 1, 1, 0)},
        {"15", true, DcsRecord(T | C | A, 1, 0, 2, 2, 0)},
        {"2C", false, {}},
        {"32", true, DcsRecord(T | F | C | A, 1, 1, 3, 1, 0)},
        {"40", false, {}},
        {"BF", false, {}},
        {"C0", true, DcsRecord(T | F | A | I, 2, 4, 0, 1, 1)},
        {"CB", true, DcsRecord(T | F | A | I, 2, 4 | 2, 0, 1, 4)},
        {"D1", true, DcsRecord(T | F | A | I, 2, 0, 0, 1, 2)},
        {"D8", true, DcsRecord(T | F | A | I, 2, 2, 0, 1, 1)},
        {"EA", true, DcsRecord(T | F | A | I, 2, 2, 0, 3, 3)},
        {"F0", true, DcsRecord(T | C | A, 3, 0, 1, 1, 0)},
        {"F4", true, DcsRecord(T | C | A, 3, 0, 1, 2, 0)},
        {"F7", true, DcsRecord(T | C | A, 3, 0, 4, 2, 0)},
    };
    for (const auto& row : rows) {
        MessageRecord m;
        const std::string hex = DeliverHex(kOa, "00" + std::string(row.octet), "00", "00");
        ASSERT_EQ(ParseMsgPdu(hex.data(), hex.size(), true, true, m), row.ok ? S_OK : E_FAIL) << row.octet;
        if (row.ok) {
            EXPECT_EQ(std::memcmp(&m.msgInDeliver.rmdDataCoding, &row.dcs, sizeof(DataCodingRecord)), 0) << row.octet;
        }
    }
}

TEST(ProtocolId, DecodeTable)
{
    const struct {
        const char* octet;
        DWORD index;
    } rows[] = {
        {"00", 1}, {"1F", 1}, {"20", 2},  {"2D", 15}, {"2E", 0},  {"30", 16}, {"32", 18}, {"33", 0}, {"38", 19},
        {"3F", 26}, {"40", 27}, {"42", 29}, {"47", 34}, {"48", 0}, {"5F", 35}, {"7D", 36}, {"7F", 38}, {"80", 1},
        {"BF", 1}, {"C0", 0},  {"FF", 0},
    };
    for (const auto& row : rows) {
        const MessageRecord m = Decode(DeliverHex(kOa, std::string(row.octet) + "00", "00", "00"), true);
        EXPECT_EQ(m.msgInDeliver.dwProtocolID, row.index) << row.octet;
    }
}

TEST(ProtocolId, EncodeFromIndex)
{
    for (DWORD i = 0; i < kSmsProtocolIdCount; ++i) {
        MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
        m.msgOutSubmit.dwProtocolID = i;
        char expect[3];
        std::snprintf(expect, sizeof(expect), "%02X", SmsProtocolIdOctet(i));
        EXPECT_EQ(Encode(m).substr(12, 2), expect) << i;
    }
    EXPECT_EQ(SmsProtocolIdOctet(35), 0x5F);
    EXPECT_EQ(SmsProtocolIdOctet(38), 0x7F);
    MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
    m.msgOutSubmit.dwProtocolID = kSmsProtocolIdCount;
    Encode(m, E_INVALIDARG);
}

// SMS-STATUS-REPORT, reference 42, for +31641600986, stamped 19:37:41 and discharged 19:37:42.
std::string StatusHex(const std::string& st, const std::string& tail = "", const std::string& first = "06")
{
    return "00" + first + "2A" + kOa + "20806291731408" + "20806291732408" + st + tail;
}

TEST(DeliveryStatus, DecodeTable)
{
    const struct {
        const char* octet;
        bool ok;
        DWORD index;
    } rows[] = {
        {"00", true, 1},  {"02", true, 3},  {"03", true, 26}, {"0F", true, 26}, {"10", true, 30}, {"1F", true, 30},
        {"20", true, 4},  {"25", true, 9},  {"26", true, 27}, {"2F", true, 27}, {"30", true, 31}, {"40", true, 16},
        {"49", true, 25}, {"4A", true, 28}, {"50", true, 32}, {"60", true, 10}, {"65", true, 15}, {"66", true, 29},
        {"70", true, 33}, {"7F", true, 33}, {"80", false, 0}, {"FF", false, 0},
    };
    for (const auto& row : rows) {
        const MessageRecord m =
            Decode(StatusHex(row.octet), true, true, {}, row.ok ? S_OK : E_FAIL);
        if (row.ok) {
            EXPECT_EQ(m.msgInStatus.dwTgtDlvStatus, row.index) << row.octet;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Status reports and commands
// ---------------------------------------------------------------------------------------------------------------

TEST(StatusReport, DecodeWithoutOptionalFields)
{
    const MessageRecord m = Decode(StatusHex("00"), true);
    EXPECT_EQ(m.dwType, RIL_MSGTYPE_IN_STATUS);
    EXPECT_EQ(m.dwFlags, 0u);
    const MsgInStatus& s = m.msgInStatus;
    EXPECT_EQ(s.dwTgtMsgReference, 42u);
    EXPECT_EQ(Text(s.raTgtRecipAddress.wszAddress), u"31641600986");
    ExpectTime(s.stTgtSCReceiveTime, {2002, 8, 26, 19, 37, 41, 1}, "stamp");
    ExpectTime(s.stTgtDischargeTime, {2002, 8, 26, 19, 37, 42, 1}, "discharge");
    EXPECT_EQ(s.dwTgtDlvStatus, 1u);
    EXPECT_EQ(m.dwParams & (RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_DATACODING | RIL_PARAM_M_MSGLENGTH), 0u);
}

TEST(StatusReport, DecodeParameterIndicator)
{
    const MessageRecord m = Decode(StatusHex("00", "07000005E8329BFD06", "26"), true);
    EXPECT_EQ(m.dwFlags, RIL_MSGFLAG_CAUSEDBYCOMMAND);
    const MsgInStatus& s = m.msgInStatus;
    EXPECT_EQ(s.dwProtocolID, 1u);
    EXPECT_EQ(s.rmdDataCoding.dwAlphabet, RIL_DCSALPHABET_DEFAULT);
    EXPECT_EQ(Unpacked(s.rgbMsg, s.cchMsgLength), u"hello");
    // Indicator promises a field that is not there.
    Decode(StatusHex("00", "03"), true, true, {}, E_FAIL);
}

TEST(StatusReport, EncodeAndRoundTrip)
{
    MessageRecord m = Decode(StatusHex("00", "07000005E8329BFD06", "26"), true);
    m.dwParams &= ~RIL_PARAM_M_SVCCTRADDRESS;  // "00": an empty centre, re-sent as the modem's own
    EXPECT_EQ(Encode(m), "00262A" + kOa + "20806291731400" + "20806291732400" + "00" + "07000005E8329BFD06");
    m.msgInStatus.dwTgtDlvStatus = kSmsDeliveryStatusCount;
    Encode(m, E_INVALIDARG);
    m.msgInStatus.dwTgtDlvStatus = 0;
    m.dwParams &= ~(RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_DATACODING | RIL_PARAM_M_MSGLENGTH);
    EXPECT_EQ(Encode(m), "00262A" + kOa + "20806291731400" + "20806291732400" + "FF");
    m.msgInStatus.dwTgtMsgReference = 256;
    Encode(m, E_INVALIDARG);
}

MessageRecord Command(DWORD type)
{
    MessageRecord m{};
    m.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS | RIL_PARAM_M_PROTOCOLID |
                 RIL_PARAM_M_COMMANDTYPE | RIL_PARAM_M_TGTMSGREFERENCE | RIL_PARAM_M_CMDLENGTH;
    m.dwType = RIL_MSGTYPE_OUT_COMMAND;
    MsgOutCommand& c = m.msgOutCommand;
    c.dwProtocolID = 1;
    c.dwCommandType = type;
    c.dwTgtMsgReference = 42;
    c.raDestAddress = Addr(u"+31641600986");
    return m;
}

TEST(Command, Encode)
{
    EXPECT_EQ(Encode(Command(RIL_MSGCMDTYPE_DELETE)), "00020000022A" + kOa + "00");
    MessageRecord m = Command(RIL_MSGCMDTYPE_STATUSREQ);
    m.dwFlags = RIL_MSGFLAG_STATUSREPORTREQUESTED;
    m.dwParams |= RIL_PARAM_M_CMD;
    m.msgOutCommand.cbCmdLength = 2;
    m.msgOutCommand.rgbCmd[0] = 0x01;
    m.msgOutCommand.rgbCmd[1] = 0x02;
    EXPECT_EQ(Encode(m), "00220000002A" + kOa + "020102");
    m.dwParams &= ~RIL_PARAM_M_CMD;
    EXPECT_EQ(Encode(m), "00220000002A" + kOa + "00") << "TP-CDL counts only data that is sent";
}

TEST(Command, EncodeRefusesOutOfRange)
{
    MessageRecord m = Command(5);
    Encode(m, E_INVALIDARG);
    m = Command(0);
    Encode(m, E_INVALIDARG);
    m = Command(RIL_MSGCMDTYPE_DELETE);
    m.msgOutCommand.dwTgtMsgReference = 256;
    Encode(m, E_INVALIDARG);
    m = Command(RIL_MSGCMDTYPE_DELETE);
    m.dwParams |= RIL_PARAM_M_CMD;
    m.msgOutCommand.cbCmdLength = 158;
    Encode(m, E_INVALIDARG);
    m.msgOutCommand.cbCmdLength = 157;
    Encode(m);
}

TEST(Command, DecodeRoundTrip)
{
    MessageRecord in = Command(RIL_MSGCMDTYPE_ENABLESTATUSREQ);
    in.dwParams |= RIL_PARAM_M_CMD;
    in.msgOutCommand.cbCmdLength = 3;
    std::memcpy(in.msgOutCommand.rgbCmd, "\x11\x22\x33", 3);
    const MessageRecord m = Decode(Encode(in), false);
    EXPECT_EQ(m.dwType, RIL_MSGTYPE_OUT_COMMAND);
    const MsgOutCommand& c = m.msgOutCommand;
    EXPECT_EQ(c.dwProtocolID, 1u);
    EXPECT_EQ(c.dwCommandType, RIL_MSGCMDTYPE_ENABLESTATUSREQ);
    EXPECT_EQ(c.dwTgtMsgReference, 42u);
    EXPECT_EQ(Text(c.raDestAddress.wszAddress), u"31641600986");
    EXPECT_EQ(c.cbCmdLength, 3u);
    EXPECT_EQ(std::memcmp(c.rgbCmd, "\x11\x22\x33", 3), 0);
    Decode("00020000042A" + kOa + "00", false, true, {}, E_FAIL);    // command type 4
    Decode("00020000022A" + kOa + "0301", false, true, {}, E_FAIL);  // data beyond the TPDU
}

// ---------------------------------------------------------------------------------------------------------------
// Validity periods
// ---------------------------------------------------------------------------------------------------------------

SYSTEMTIME Duration(int day, int hour, int minute)
{
    SYSTEMTIME t{};
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    return t;
}

TEST(Validity, EncodeRelative)
{
    const struct {
        const char* name;
        SYSTEMTIME vp;
        const char* octet;
    } rows[] = {
        {"0 minutes", Duration(0, 0, 0), "00"},      {"5 minutes", Duration(0, 0, 5), "00"},
        {"6 minutes", Duration(0, 0, 6), "01"},      {"720 minutes", Duration(0, 12, 0), "8F"},
        {"721 minutes", Duration(0, 12, 1), "90"},   {"one day", Duration(1, 0, 0), "A7"},
        {"one day one minute", Duration(1, 0, 1), "A8"}, {"30 days", Duration(30, 0, 0), "C4"},
        {"30 days one minute", Duration(30, 0, 1), "C5"}, {"63 weeks", Duration(441, 0, 0), "FF"},
        {"64 weeks", Duration(448, 0, 0), "FF"},
    };
    for (const auto& row : rows) {
        for (DWORD format : {RIL_MSGVP_RELATIVE, RIL_MSGVP_ENHANCED}) {
            MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
            m.dwParams |= RIL_PARAM_M_VP;
            m.msgOutSubmit.dwVPFormat = format;
            m.msgOutSubmit.stVP = row.vp;
            EXPECT_EQ(Encode(m), "001100028121000" + std::string("0") + row.octet + "00") << row.name;
        }
    }
}

TEST(Validity, EncodeAbsoluteAndNone)
{
    MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
    m.dwParams |= RIL_PARAM_M_VP;
    m.msgOutSubmit.dwVPFormat = RIL_MSGVP_ABSOLUTE;
    m.msgOutSubmit.stVP = {2024, 2, 0, 29, 13, 5, 9, 0};
    EXPECT_EQ(Encode(m), "0019000281210000" "42209231509000" "00");
    m.msgOutSubmit.dwVPFormat = RIL_MSGVP_NONE;
    EXPECT_EQ(Encode(m), "000100028121000000");
    m.msgOutSubmit.dwVPFormat = 4;
    Encode(m, E_INVALIDARG);
}

TEST(Validity, FormatWithoutPeriodAnnouncesNone)
{
    MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
    for (DWORD format : {RIL_MSGVP_RELATIVE, RIL_MSGVP_ENHANCED, RIL_MSGVP_ABSOLUTE}) {
        m.msgOutSubmit.dwVPFormat = format;
        EXPECT_EQ(Encode(m), "000100028121000000") << format;
    }
}

TEST(Validity, Decode)
{
    const struct {
        const char* name;
        const char* first;
        const char* vp;
        DWORD format;
        int day, hour, minute, second;
    } rows[] = {
        {"relative 143", "11", "8F", RIL_MSGVP_RELATIVE, 0, 12, 0, 0},
        {"relative 144", "11", "90", RIL_MSGVP_RELATIVE, 0, 12, 30, 0},
        {"relative 167", "11", "A7", RIL_MSGVP_RELATIVE, 1, 0, 0, 0},
        {"relative 196", "11", "C4", RIL_MSGVP_RELATIVE, 30, 0, 0, 0},
        {"relative 255", "11", "FF", RIL_MSGVP_RELATIVE, 441, 0, 0, 0},
        {"relative 0", "11", "00", RIL_MSGVP_RELATIVE, 0, 0, 5, 0},
        {"enhanced relative", "09", "01AA0000000000", RIL_MSGVP_ENHANCED, 4, 0, 0, 0},
        {"enhanced seconds", "09", "023C0000000000", RIL_MSGVP_ENHANCED, 0, 0, 0, 60},
        {"enhanced hh mm ss", "09", "03214365000000", RIL_MSGVP_ENHANCED, 0, 12, 34, 56},
        {"enhanced extended indicator", "09", "8100AA00000000", RIL_MSGVP_ENHANCED, 4, 0, 0, 0},
        {"enhanced unknown form", "09", "05AA0000000000", RIL_MSGVP_ENHANCED, 0, 0, 0, 0},
        {"enhanced all extension octets", "09", "81818181818181", RIL_MSGVP_ENHANCED, 0, 0, 0, 0},
        {"none", "01", "", RIL_MSGVP_NONE, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        const MessageRecord m =
            Decode("00" + std::string(row.first) + "0002812100" + "00" + row.vp + "00", false);
        const MsgOutSubmit& s = m.msgOutSubmit;
        EXPECT_EQ(s.dwVPFormat, row.format) << row.name;
        EXPECT_TRUE(m.dwParams & RIL_PARAM_M_VP) << row.name;
        EXPECT_EQ(s.stVP.wDay, row.day) << row.name;
        EXPECT_EQ(s.stVP.wHour, row.hour) << row.name;
        EXPECT_EQ(s.stVP.wMinute, row.minute) << row.name;
        EXPECT_EQ(s.stVP.wSecond, row.second) << row.name;
    }
    const MessageRecord abs = Decode("00190002812100004220923150900000", false);
    ExpectTime(abs.msgOutSubmit.stVP, {2024, 2, 29, 13, 5, 9, 4}, "absolute");
    Decode("0009000281210000" "01AA00", false, true, {}, E_FAIL);  // enhanced period cut off
}

// ---------------------------------------------------------------------------------------------------------------
// Time stamps
// ---------------------------------------------------------------------------------------------------------------

TEST(TimeStamp, ZonesAndDeviceBias)
{
    auto trustOff = [](DeviceTimeZoneState state, int32_t bias, int32_t standard, int32_t daylight) {
        SmsCodecOptions o;
        o.trustTimeZoneField = false;
        o.deviceTimeZone = {state, bias, standard, daylight};
        return o;
    };
    const struct {
        const char* name;
        const char* tz;
        SmsCodecOptions options;
        Clock utc;
    } rows[] = {
        {"zone 0", "00", {}, {2002, 8, 26, 19, 37, 41, 1}},
        {"minus zero", "08", {}, {2002, 8, 26, 19, 37, 41, 1}},
        {"plus 8 quarters", "80", {}, {2002, 8, 26, 17, 37, 41, 1}},
        {"plus 1 hour", "40", {}, {2002, 8, 26, 18, 37, 41, 1}},
        {"plus 32 quarters", "23", {}, {2002, 8, 26, 11, 37, 41, 1}},
        {"minus 18 quarters moves forward 4:30", "89", {}, {2002, 8, 27, 0, 7, 41, 2}},
        {"minus 24 quarters", "4A", {}, {2002, 8, 27, 1, 37, 41, 2}},
        {"untrusted, UTC+8 standard", "89", trustOff(DeviceTimeZoneState::Standard, -480, 0, -60),
         {2002, 8, 26, 11, 37, 41, 1}},
        {"untrusted, daylight", "00", trustOff(DeviceTimeZoneState::Daylight, 0, 0, -60),
         {2002, 8, 26, 18, 37, 41, 1}},
        {"untrusted, unknown state uses the bias alone", "00",
         trustOff(DeviceTimeZoneState::Unknown, 300, 60, 60), {2002, 8, 27, 0, 37, 41, 2}},
        {"untrusted, zone unreadable", "89", trustOff(DeviceTimeZoneState::Unavailable, 300, 0, 0),
         {2002, 8, 26, 19, 37, 41, 1}},
    };
    for (const auto& row : rows) {
        const MessageRecord m = Decode(DeliverHex(kOa, "0000", row.tz, "00"), true, true, row.options);
        ExpectTime(m.msgInDeliver.stSCReceiveTime, row.utc, row.name);
    }
}

TEST(TimeStamp, CenturyAndCalendar)
{
    const struct {
        const char* name;
        const char* stamp;
        bool ok;
        Clock utc;
    } rows[] = {
        {"year 90 is 2090", "09806291731400", true, {2090, 8, 26, 19, 37, 41, 6}},
        {"year 91 is 1991", "19806291731400", true, {1991, 8, 26, 19, 37, 41, 1}},
        {"leap day", "42209231509000", true, {2024, 2, 29, 13, 5, 9, 4}},
        {"no leap day in 2023", "32209231509000", false, {}},
        {"month 13", "20316291731400", false, {}},
        {"day 0", "20800091731400", false, {}},
        {"hour 24", "20806242731400", false, {}},
        {"second 60", "20806291730600", false, {}},
        {"new year rolls back", "20101000000040", true, {2001, 12, 31, 23, 0, 0, 1}},
        {"stamp cut off", "208062917314", false, {}},
    };
    for (const auto& row : rows) {
        const std::string hex = "0004" + kOa + "0000" + row.stamp + (std::strlen(row.stamp) == 14 ? "00" : "");
        const MessageRecord m = Decode(hex, true, true, {}, row.ok ? S_OK : E_FAIL);
        if (row.ok) {
            ExpectTime(m.msgInDeliver.stSCReceiveTime, row.utc, row.name);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// User data and headers
// ---------------------------------------------------------------------------------------------------------------

const std::vector<uint8_t> kConcat2of3 = {0x00, 0x03, 0xCC, 0x03, 0x02};
const std::vector<uint8_t> kConcat3of3 = {0x00, 0x03, 0xCC, 0x03, 0x03};

TEST(UserData, ConcatenationHeaderDecode)
{
    const MessageRecord m = Decode(DeliverHex(kOa, "0000", "00", "09050003CC02019069", "44"), true);
    const MsgInDeliver& d = m.msgInDeliver;
    EXPECT_EQ(m.dwFlags, RIL_MSGFLAG_HEADER);
    EXPECT_EQ(d.cbHdrLength, 5u);
    EXPECT_EQ(std::vector<uint8_t>(d.rgbHdr, d.rgbHdr + 5), (std::vector<uint8_t>{0x00, 0x03, 0xCC, 0x02, 0x01}));
    EXPECT_EQ(d.cchMsgLength, 2u);
    EXPECT_EQ(d.rgbMsg[0], 0xC8) << "septets start at bit 0 again";
    EXPECT_EQ(d.rgbMsg[1], 0x34);
    EXPECT_EQ(Unpacked(d.rgbMsg, d.cchMsgLength), u"Hi");
}

TEST(UserData, ConcatenationHeaderEncodeHasOneFillBit)
{
    MessageRecord m = Submit(Addr(u"+31641600986"));
    SetText7(m, m.msgOutSubmit.rgbMsg, m.msgOutSubmit.cchMsgLength, u"Hi");
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, {0x00, 0x03, 0xCC, 0x02, 0x01});
    EXPECT_EQ(Encode(m), "004100" + kOa + "0000" + "09" + "050003CC0201" + "9069");
}

TEST(UserData, HeaderWithoutText)
{
    MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, {0x00, 0x03, 0xCC, 0x02, 0x01});
    EXPECT_EQ(Encode(m), "00410002812100000705" "0003CC0201" "00") << "fill septet counted after the header";
    m.msgOutSubmit.rmdDataCoding = Dcs(RIL_DCSALPHABET_8BIT);
    EXPECT_EQ(Encode(m), "00410002812100040605" "0003CC0201");
}

TEST(UserData, HeaderAnnouncedOnlyWhenSent)
{
    MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
    SetText7(m, m.msgOutSubmit.rgbMsg, m.msgOutSubmit.cchMsgLength, u"Hi");
    m.dwFlags = RIL_MSGFLAG_HEADER;  // flag without header fields
    EXPECT_EQ(Encode(m), "0001000281210000" "02C834");
    m.msgOutSubmit.cbHdrLength = 5;
    m.dwParams |= RIL_PARAM_M_HDRLENGTH;  // header buffer not marked valid
    EXPECT_EQ(Encode(m), "0001000281210000" "02C834");
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, kConcat2of3);
    m.dwFlags = 0;  // header fields without the flag
    EXPECT_EQ(Encode(m), "0001000281210000" "02C834");
    m.dwFlags = RIL_MSGFLAG_HEADER;
    m.msgOutSubmit.cbHdrLength = 0;  // empty header
    EXPECT_EQ(Encode(m), "0001000281210000" "02C834");
}

TEST(UserData, LengthLimits)
{
    const struct {
        const char* name;
        DWORD alphabet;
        DWORD chars;
        DWORD header;
        HRESULT hr;
        const char* udl;
    } rows[] = {
        {"160 septets", RIL_DCSALPHABET_DEFAULT, 160, 0, S_OK, "A0"},
        {"161 septets", RIL_DCSALPHABET_DEFAULT, 161, 0, E_INVALIDARG, ""},
        {"153 septets behind a concatenation header", RIL_DCSALPHABET_DEFAULT, 153, 5, S_OK, "A0"},
        {"154 septets behind a concatenation header", RIL_DCSALPHABET_DEFAULT, 154, 5, E_INVALIDARG, ""},
        {"70 UCS2 characters", RIL_DCSALPHABET_UCS2, 70, 0, S_OK, "8C"},
        {"71 UCS2 characters", RIL_DCSALPHABET_UCS2, 71, 0, E_INVALIDARG, ""},
        {"67 UCS2 characters behind a header", RIL_DCSALPHABET_UCS2, 67, 5, S_OK, "8C"},
        {"68 UCS2 characters behind a header", RIL_DCSALPHABET_UCS2, 68, 5, E_INVALIDARG, ""},
        {"128 UCS2 characters would wrap", RIL_DCSALPHABET_UCS2, 128, 0, E_INVALIDARG, ""},
        {"140 octets", RIL_DCSALPHABET_8BIT, 140, 0, S_OK, "8C"},
        {"141 octets", RIL_DCSALPHABET_8BIT, 141, 0, E_INVALIDARG, ""},
        {"300 septets would wrap", RIL_DCSALPHABET_DEFAULT, 300, 0, E_INVALIDARG, ""},
        {"header of 255", RIL_DCSALPHABET_8BIT, 0, 255, E_INVALIDARG, ""},
        {"header of 256", RIL_DCSALPHABET_8BIT, 0, 256, E_INVALIDARG, ""},
        {"header of 139", RIL_DCSALPHABET_8BIT, 0, 139, S_OK, "8C"},
    };
    for (const auto& row : rows) {
        MessageRecord m = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN), row.alphabet);
        m.msgOutSubmit.cchMsgLength = row.chars;
        m.dwParams |= RIL_PARAM_M_MSG;
        if (row.header > 0) {
            m.dwFlags = RIL_MSGFLAG_HEADER;
            m.dwParams |= RIL_PARAM_M_HDRLENGTH | RIL_PARAM_M_HDR;
            m.msgOutSubmit.cbHdrLength = row.header;
        }
        const std::string hex = Encode(m, row.hr);
        if (row.hr == S_OK) {
            EXPECT_EQ(hex.substr(16, 2), row.udl) << row.name;
        }
    }
}

TEST(UserData, ShorterThanAnnouncedFails)
{
    Decode(DeliverHex(kOa, "0000", "00", "0CC8F71D14969741F977"), true, true, {}, E_FAIL);
    Decode(DeliverHex(kOa, "0004", "00", "0548656C6C"), true, true, {}, E_FAIL);
    Decode(DeliverHex(kOa, "0008", "00", "04004100"), true, true, {}, E_FAIL);
    Decode(DeliverHex(kOa, "0000", "00", ""), true, true, {}, E_FAIL);  // no TP-UDL
}

TEST(UserData, HeaderPastTheEndIsLoggedAndSkipped)
{
    LogSink log;
    const MessageRecord m = Decode(DeliverHex(kOa, "0000", "00", "05FF01020304", "44"), true, true, log.Options());
    EXPECT_TRUE(log.Has("ParseMsgHeaderAndBody: Msg header length is greater than the length of remaining data."));
    EXPECT_TRUE(log.Has("ParseMsgHeaderAndBody: Msg data length is less than 0."));
    EXPECT_EQ(m.dwParams & (RIL_PARAM_M_HDR | RIL_PARAM_M_HDRLENGTH | RIL_PARAM_M_MSG), 0u);
}

TEST(UserData, Ucs2AndEightBitDecode)
{
    MessageRecord m = Decode(DeliverHex(kOa, "0008", "00", "06004100E920AC"), true);
    EXPECT_EQ(m.msgInDeliver.cchMsgLength, 3u);
    EXPECT_EQ(std::vector<uint8_t>(m.msgInDeliver.rgbMsg, m.msgInDeliver.rgbMsg + 6), Bytes("004100E920AC"));
    m = Decode(DeliverHex(kOa, "0004", "00", "0400FF7F80"), true);
    EXPECT_EQ(m.msgInDeliver.cchMsgLength, 4u);
    EXPECT_EQ(std::vector<uint8_t>(m.msgInDeliver.rgbMsg, m.msgInDeliver.rgbMsg + 4), Bytes("00FF7F80"));
}

// ---------------------------------------------------------------------------------------------------------------
// Voice-mail indication in the header
// ---------------------------------------------------------------------------------------------------------------

TEST(VoiceMailHeader, SetOnlyWhenTheHeaderHoldsIt)
{
    const struct {
        const char* name;
        const char* ud;
        bool flagged;
        uint32_t count;
    } rows[] = {
        {"voice mail, 5 waiting", "050401020005", true, 5},
        {"fax indication", "050401020105", false, 0},
        {"header too short for the count", "0302010000", false, 0},
        {"count would lie beyond the header", "040301020009", false, 0},
        {"element length too short", "050401010005", false, 0},
        {"other element first", "050400020005", false, 0},
    };
    for (const auto& row : rows) {
        ClearUdhVoiceMailIndication();
        const MessageRecord m = Decode(DeliverHex(kOa, "0004", "00", row.ud, "44"), true);
        EXPECT_TRUE(m.dwParams & RIL_PARAM_M_HDR) << row.name;
        const UdhVoiceMailIndication v = PeekUdhVoiceMailIndication();
        EXPECT_EQ(v.flagged, row.flagged) << row.name;
        EXPECT_EQ(v.count, row.count) << row.name;
    }
}

TEST(VoiceMailHeader, NextHeaderClearsAndTakeConsumes)
{
    Decode(DeliverHex(kOa, "0004", "00", "050401020007", "44"), true);
    EXPECT_TRUE(PeekUdhVoiceMailIndication().flagged);
    Decode(DeliverHex(kOa, "0004", "00", "0000", "04"), true);
    EXPECT_TRUE(PeekUdhVoiceMailIndication().flagged) << "no header: left alone";
    const UdhVoiceMailIndication v = TakeUdhVoiceMailIndication();
    EXPECT_TRUE(v.flagged);
    EXPECT_EQ(v.count, 7u);
    EXPECT_FALSE(TakeUdhVoiceMailIndication().flagged);
    Decode(DeliverHex(kOa, "0004", "00", "050401020007", "44"), true);
    Decode(DeliverHex(kOa, "0004", "00", "0302000041", "44"), true);
    EXPECT_FALSE(PeekUdhVoiceMailIndication().flagged) << "a later header clears it";
}

// ---------------------------------------------------------------------------------------------------------------
// Delivery special cases
// ---------------------------------------------------------------------------------------------------------------

TEST(DeliverSpecial, LineVoiceMailIndication)
{
    const struct {
        const char* name;
        const char* oa;
        const char* line;
        bool vmi;
    } rows[] = {
        {"line 1", "04D01000", "[RIL]Line1 VMI\r\n", true},
        {"line 1, bit 0 set", "04D01101", "[RIL]Line1 VMI\r\n", true},
        {"line 2", "04D09000", "[RIL]Line2 VMI\r\n", true},
        {"second octet 2", "04D01002", nullptr, false},
        {"other type octet", "04C01000", nullptr, false},
    };
    for (const auto& row : rows) {
        LogSink log;
        const MessageRecord m = Decode(DeliverHex(row.oa, "42F2", "00", "00"), true, true, log.Options());
        if (row.line != nullptr) {
            EXPECT_TRUE(log.Has(row.line)) << row.name;
        }
        EXPECT_EQ(m.msgInDeliver.rmdDataCoding.dwMsgClass, row.vmi ? RIL_DCSMSGCLASS_1 : RIL_DCSMSGCLASS_2)
            << row.name;
        EXPECT_EQ(log.Has("ParseDeliverMsg: dwMsgClass=0x2.\r\n"), row.vmi) << row.name;
    }
    const MessageRecord other = Decode(DeliverHex("04D01000", "41F2", "00", "00"), true);
    EXPECT_EQ(other.msgInDeliver.rmdDataCoding.dwMsgClass, RIL_DCSMSGCLASS_2) << "only for TP-PID 0x42";
}

TEST(DeliverSpecial, ConvertVmiProtocolId)
{
    LogSink log;
    SmsCodecOptions o = log.Options();
    EXPECT_EQ(Decode(DeliverHex(kOa, "5F00", "00", "00"), true, true, o).msgInDeliver.dwProtocolID, 35u);
    EXPECT_TRUE(log.lines.empty());
    o.convertVmiMessage = true;
    EXPECT_EQ(Decode(DeliverHex(kOa, "5F00", "00", "00"), true, true, o).msgInDeliver.dwProtocolID, 1u);
    EXPECT_TRUE(log.Has("@Convert VMI SMS for BrightStar: Convert PID 5F to 00\r\n"));
}

// ---------------------------------------------------------------------------------------------------------------
// 8-bit conversion
// ---------------------------------------------------------------------------------------------------------------

TEST(EightBitConversion, ArrivesAsUcs2)
{
    SmsCodecOptions on;
    on.convert8Bit = true;
    MessageRecord m = Decode(DeliverHex(kOa, "0004", "00", "0A48656C6C6F576F726CE9"), true, true, on);
    const MsgInDeliver& d = m.msgInDeliver;
    EXPECT_EQ(d.rmdDataCoding.dwAlphabet, RIL_DCSALPHABET_UCS2);
    EXPECT_EQ(d.cchMsgLength, 10u);
    EXPECT_EQ(std::vector<uint8_t>(d.rgbMsg, d.rgbMsg + 20), Bytes("00480065006C006C006F0057006F0072006C00E9"));

    m = Decode(DeliverHex(kOa, "0004", "00", "0A48656C6C6F576F726CE9"), true);
    EXPECT_EQ(m.msgInDeliver.rmdDataCoding.dwAlphabet, RIL_DCSALPHABET_8BIT);
    EXPECT_EQ(m.msgInDeliver.cchMsgLength, 10u);
    EXPECT_EQ(m.msgInDeliver.rgbMsg[0], 0x48);
}

TEST(EightBitConversion, ClassGroupNeverConverted)
{
    SmsCodecOptions on;
    on.convert8Bit = true;
    const MessageRecord m = Decode(DeliverHex(kOa, "00F4", "00", "03414243"), true, true, on);
    EXPECT_EQ(m.msgInDeliver.rmdDataCoding.dwType, RIL_DCSTYPE_MSGCLASS);
    EXPECT_EQ(m.msgInDeliver.rmdDataCoding.dwAlphabet, RIL_DCSALPHABET_8BIT);
    EXPECT_EQ(m.msgInDeliver.cchMsgLength, 3u);
    EXPECT_EQ(m.msgInDeliver.rgbMsg[0], 0x41);
}

TEST(EightBitConversion, BehindAHeader)
{
    SmsCodecOptions on;
    on.convert8Bit = true;
    const MessageRecord m = Decode(DeliverHex(kOa, "0004", "00", "09050003CC0201414243", "44"), true, true, on);
    EXPECT_EQ(m.msgInDeliver.cbHdrLength, 5u);
    EXPECT_EQ(m.msgInDeliver.cchMsgLength, 3u);
    EXPECT_EQ(std::vector<uint8_t>(m.msgInDeliver.rgbMsg, m.msgInDeliver.rgbMsg + 6), Bytes("004100420043"));
}

// ---------------------------------------------------------------------------------------------------------------
// Concatenated messages and the status-report list
// ---------------------------------------------------------------------------------------------------------------

TEST(ConcatReports, OnlyTheLastPartAsksForAReport)
{
    ConcatReportClear();
    MessageRecord m = Submit(Addr(u"+31641600986"));
    m.dwFlags = RIL_MSGFLAG_STATUSREPORTREQUESTED;
    SetText7(m, m.msgOutSubmit.rgbMsg, m.msgOutSubmit.cchMsgLength, u"Hi");
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, kConcat2of3);
    EXPECT_EQ(Encode(m).substr(2, 2), "41") << "part 2 of 3: request bit cleared";
    EXPECT_EQ(ConcatReportCount(), 0u);

    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, kConcat3of3);
    EXPECT_EQ(Encode(m).substr(2, 2), "61") << "part 3 of 3 keeps it";
    EXPECT_EQ(ConcatReportCount(), 1u);

    uint8_t parts = 0;
    EXPECT_FALSE(ConcatReportTake(u"4420", parts));
    EXPECT_TRUE(ConcatReportTake(u"0031641600986", parts)) << "stored without the '+', found inside";
    EXPECT_EQ(parts, 3);
    EXPECT_FALSE(ConcatReportTake(u"31641600986", parts)) << "taken once";
}

TEST(ConcatReports, LeadingZeroRemovedAndOtherHeadersIgnored)
{
    ConcatReportClear();
    MessageRecord m = Submit(Addr(u"0612345678", RIL_ADDRTYPE_NATIONAL));
    m.dwFlags = RIL_MSGFLAG_STATUSREPORTREQUESTED;
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, {0x00, 0x03, 0x01, 0x02, 0x02});
    Encode(m);
    uint8_t parts = 0;
    EXPECT_TRUE(ConcatReportTake(u"31612345678", parts));
    EXPECT_EQ(parts, 2);

    // 16-bit reference element: not handled, the request bit stays.
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, {0x08, 0x04, 0x00, 0x01, 0x03, 0x02});
    EXPECT_EQ(Encode(m).substr(2, 2), "61");
    EXPECT_EQ(ConcatReportCount(), 0u);

    // A refused encoding leaves no entry.
    SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, kConcat3of3);
    m.msgOutSubmit.dwProtocolID = 99;
    Encode(m, E_INVALIDARG);
    EXPECT_EQ(ConcatReportCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Round trips for every alphabet, with and without headers
// ---------------------------------------------------------------------------------------------------------------

struct RoundTripCase {
    DWORD alphabet;
    DWORD headerLength;
    DWORD chars;
};

void FillRecordText(const RoundTripCase& c, BYTE* content, DWORD& length, DWORD& params)
{
    length = c.chars;
    params |= RIL_PARAM_M_MSG;
    if (c.alphabet == RIL_DCSALPHABET_DEFAULT) {
        std::vector<uint8_t> septets(c.chars);
        for (DWORD i = 0; i < c.chars; ++i) {
            septets[i] = static_cast<uint8_t>((i * 11 + 0x7F) & 0x7F);
        }
        PackSeptets(septets.data(), c.chars, content, RIL_MSG_CONTENT_MAX);
    } else {
        const DWORD octets = c.alphabet == RIL_DCSALPHABET_UCS2 ? 2 * c.chars : c.chars;
        for (DWORD i = 0; i < octets; ++i) {
            content[i] = static_cast<uint8_t>(i * 37 + 0xF1);
        }
    }
}

void ExpectSameUserData(const RoundTripCase& c, const BYTE* hdrIn, const BYTE* msgIn, DWORD paramsOut,
                        DWORD hdrLenOut, const BYTE* hdrOut, DWORD lenOut, const BYTE* msgOut, const std::string& what)
{
    if (c.headerLength > 0) {
        ASSERT_TRUE(paramsOut & RIL_PARAM_M_HDR) << what;
        EXPECT_EQ(hdrLenOut, c.headerLength) << what;
        EXPECT_EQ(std::memcmp(hdrIn, hdrOut, c.headerLength), 0) << what;
    } else {
        EXPECT_FALSE(paramsOut & RIL_PARAM_M_HDR) << what;
    }
    EXPECT_EQ(lenOut, c.chars) << what;
    if (c.alphabet == RIL_DCSALPHABET_DEFAULT) {
        std::vector<uint8_t> a(c.chars), b(c.chars);
        UnpackSeptets(msgIn, RIL_MSG_CONTENT_MAX, a.data(), c.chars);
        UnpackSeptets(msgOut, RIL_MSG_CONTENT_MAX, b.data(), c.chars);
        EXPECT_EQ(a, b) << what;
    } else {
        const DWORD octets = c.alphabet == RIL_DCSALPHABET_UCS2 ? 2 * c.chars : c.chars;
        EXPECT_EQ(std::memcmp(msgIn, msgOut, octets), 0) << what;
    }
}

std::vector<RoundTripCase> RoundTripCases()
{
    std::vector<RoundTripCase> cases;
    for (DWORD alphabet : {RIL_DCSALPHABET_DEFAULT, RIL_DCSALPHABET_8BIT, RIL_DCSALPHABET_UCS2}) {
        for (DWORD h : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 10u}) {
            for (DWORD n : {0u, 1u, 7u, 8u, 9u, 20u, 60u}) {
                cases.push_back({alphabet, h, n});
            }
        }
    }
    return cases;
}

std::vector<uint8_t> HeaderBytes(DWORD h)
{
    std::vector<uint8_t> v(h);
    for (DWORD i = 0; i < h; ++i) {
        v[i] = static_cast<uint8_t>(0xA0 + i);  // no concatenation or voice-mail element first
    }
    return v;
}

TEST(RoundTrip, Submit)
{
    for (const RoundTripCase& c : RoundTripCases()) {
        const std::string what = "alphabet " + std::to_string(c.alphabet) + " header " +
                                 std::to_string(c.headerLength) + " chars " + std::to_string(c.chars);
        MessageRecord in = Submit(Addr(u"+447700900123"), c.alphabet);
        in.dwFlags = RIL_MSGFLAG_REPLYPATH | RIL_MSGFLAG_REJECTDUPS;
        FillRecordText(c, in.msgOutSubmit.rgbMsg, in.msgOutSubmit.cchMsgLength, in.dwParams);
        if (c.headerLength > 0) {
            SetHeader(in, in.msgOutSubmit.rgbHdr, in.msgOutSubmit.cbHdrLength, HeaderBytes(c.headerLength));
        }
        const MessageRecord out = Decode(Encode(in), false);
        EXPECT_EQ(out.dwFlags, in.dwFlags) << what;
        EXPECT_EQ(out.msgOutSubmit.rmdDataCoding.dwAlphabet, c.alphabet) << what;
        const MsgOutSubmit& s = out.msgOutSubmit;
        ExpectSameUserData(c, in.msgOutSubmit.rgbHdr, in.msgOutSubmit.rgbMsg, out.dwParams, s.cbHdrLength, s.rgbHdr,
                           s.cchMsgLength, s.rgbMsg, what);
    }
}

TEST(RoundTrip, Deliver)
{
    for (const RoundTripCase& c : RoundTripCases()) {
        const std::string what = "alphabet " + std::to_string(c.alphabet) + " header " +
                                 std::to_string(c.headerLength) + " chars " + std::to_string(c.chars);
        MessageRecord in{};
        in.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_ORIGADDRESS | RIL_PARAM_M_PROTOCOLID |
                      RIL_PARAM_M_DATACODING | RIL_PARAM_M_SCRECEIVETIME | RIL_PARAM_M_MSGLENGTH;
        in.dwType = RIL_MSGTYPE_IN_DELIVER;
        in.dwFlags = RIL_MSGFLAG_MORETOSEND | RIL_MSGFLAG_STATUSREPORTRETURNED;
        MsgInDeliver& d = in.msgInDeliver;
        d.raOrigAddress = Addr(u"447700900123");
        d.dwProtocolID = 1;
        d.rmdDataCoding = Dcs(c.alphabet);
        d.stSCReceiveTime = {2021, 12, 5, 31, 23, 59, 58, 0};
        FillRecordText(c, d.rgbMsg, d.cchMsgLength, in.dwParams);
        if (c.headerLength > 0) {
            SetHeader(in, d.rgbHdr, d.cbHdrLength, HeaderBytes(c.headerLength));
        }
        const MessageRecord out = Decode(Encode(in), true);
        EXPECT_EQ(out.dwFlags, in.dwFlags) << what;
        const MsgInDeliver& o = out.msgInDeliver;
        EXPECT_EQ(Text(o.raOrigAddress.wszAddress), u"447700900123") << what;
        ExpectTime(o.stSCReceiveTime, {2021, 12, 31, 23, 59, 58, 5}, what.c_str());
        ExpectSameUserData(c, d.rgbHdr, d.rgbMsg, out.dwParams, o.cbHdrLength, o.rgbHdr, o.cchMsgLength, o.rgbMsg,
                           what);
    }
}

TEST(RoundTrip, StatusReportWithUserData)
{
    for (const RoundTripCase& c : RoundTripCases()) {
        if (c.chars > 20) {
            continue;
        }
        const std::string what = "alphabet " + std::to_string(c.alphabet) + " header " +
                                 std::to_string(c.headerLength) + " chars " + std::to_string(c.chars);
        MessageRecord in = Decode(StatusHex("00"), true);
        in.dwParams &= ~RIL_PARAM_M_SVCCTRADDRESS;
        in.dwParams |= RIL_PARAM_M_PROTOCOLID | RIL_PARAM_M_DATACODING | RIL_PARAM_M_MSGLENGTH;
        MsgInStatus& s = in.msgInStatus;
        s.dwProtocolID = 1;
        s.rmdDataCoding = Dcs(c.alphabet);
        FillRecordText(c, s.rgbMsg, s.cchMsgLength, in.dwParams);
        if (c.headerLength > 0) {
            SetHeader(in, s.rgbHdr, s.cbHdrLength, HeaderBytes(c.headerLength));
        }
        const MessageRecord out = Decode(Encode(in), true);
        const MsgInStatus& o = out.msgInStatus;
        EXPECT_EQ(o.dwTgtMsgReference, 42u) << what;
        ExpectSameUserData(c, s.rgbHdr, s.rgbMsg, out.dwParams, o.cbHdrLength, o.rgbHdr, o.cchMsgLength, o.rgbMsg,
                           what);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Encoder results
// ---------------------------------------------------------------------------------------------------------------

TEST(EncodeResult, RequiredFieldsPerType)
{
    const MessageRecord submit = Submit(Addr(u"12", RIL_ADDRTYPE_UNKNOWN));
    for (DWORD bit = 1; bit != 0; bit <<= 1) {
        if ((submit.dwParams & bit) == 0) {
            continue;
        }
        MessageRecord m = submit;
        m.dwParams &= ~bit;
        Encode(m, E_INVALIDARG);
    }
    const MessageRecord command = Command(RIL_MSGCMDTYPE_DELETE);
    for (DWORD bit = 1; bit != 0; bit <<= 1) {
        if ((command.dwParams & bit) == 0) {
            continue;
        }
        MessageRecord m = command;
        m.dwParams &= ~bit;
        Encode(m, E_INVALIDARG);
    }
    MessageRecord bad = submit;
    bad.dwType = RIL_MSGTYPE_BC_GENERAL;
    Encode(bad, E_FAIL);
    bad.dwType = 0x12345678;
    Encode(bad, E_FAIL);
}

TEST(EncodeResult, RawTpdu)
{
    MessageRecord m{};
    m.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_MSGLENGTH;
    m.dwType = RIL_MSGTYPE_OUT_RAW;
    m.msgOutRaw.cbMsgLength = 3;
    std::memcpy(m.msgOutRaw.rgbMsg, "\x01\x00\x00", 3);
    size_t tpdu = 0;
    EXPECT_EQ(Encode(m, S_OK, &tpdu), "00010000");
    EXPECT_EQ(tpdu, 3u);
    m.msgOutRaw.cbMsgLength = 513;
    Encode(m, E_INVALIDARG);
    m.msgOutRaw.cbMsgLength = 512;
    Encode(m, E_FAIL);  // 513 octets do not fit 1023 characters
    m.msgOutRaw.cbMsgLength = 510;
    Encode(m);
    m.dwParams = RIL_PARAM_M_TYPE;
    Encode(m, E_INVALIDARG);
}

TEST(EncodeResult, CapacityIncludesTerminator)
{
    MessageRecord m = Submit(Addr(u"+46708251358"));
    SetText7(m, m.msgOutSubmit.rgbMsg, m.msgOutSubmit.cchMsgLength, u"hellohello");
    char out[64];
    std::memset(out, 'x', sizeof(out));
    size_t hexLen = 0;
    size_t tpdu = 0;
    // 23 octets: 46 characters plus the NUL.
    EXPECT_EQ(EncodeMsgPdu(m, out, 46, hexLen, tpdu), E_FAIL);
    EXPECT_EQ(out[0], 'x') << "nothing written on failure";
    EXPECT_EQ(EncodeMsgPdu(m, out, 47, hexLen, tpdu), S_OK);
    EXPECT_EQ(hexLen, 46u);
    EXPECT_EQ(out[46], '\0');
    EXPECT_EQ(out[47], 'x');
}

// ---------------------------------------------------------------------------------------------------------------
// Refused and odd input
// ---------------------------------------------------------------------------------------------------------------

const std::string kClassic = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";

TEST(DecodeInput, EveryTruncationIsRefused)
{
    for (size_t len = 0; len < kClassic.size(); len += 2) {
        MessageRecord m;
        EXPECT_EQ(ParseMsgPdu(kClassic.data(), len, true, true, m), E_FAIL) << len;
        EXPECT_EQ(m.cbSize, sizeof(MessageRecord));
    }
}

TEST(DecodeInput, Table)
{
    const struct {
        const char* name;
        std::string hex;
        bool incoming;
        bool sc;
        HRESULT hr;
    } rows[] = {
        {"whole", kClassic, true, true, S_OK},
        {"trailing CR LF", kClassic + "\r\n", true, true, S_OK},
        {"lower case", "07911326040000f0040b911346610089f60000208062917314080cc8f71d14969741f977fd07", true,
         true, S_OK},
        {"trailing octets ignored", kClassic + "0000", true, true, S_OK},
        {"non-hex inside", "07911326040000F0040B91134661Z089F60000208062917314080CC8F71D14969741F977FD07", true,
         true, E_FAIL},
        {"oversized", kClassic + std::string(1024, '0'), true, true, E_FAIL},
        {"deliver read as outgoing", kClassic, false, true, E_FAIL},
        {"submit read as incoming", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", true, true, E_FAIL},
        {"message type 3", "0003000281210000", true, true, E_FAIL},
        {"message type 3 outgoing", "0003000281210000", false, true, E_FAIL},
        {"without service-centre field", kClassic.substr(16), true, false, S_OK},
        {"empty", "", true, true, E_FAIL},
        {"service centre only", "07911326040000F0", true, true, E_FAIL},
        {"plus form", "+31624000000" + kClassic.substr(16), true, true, S_OK},
        {"plus form too short", "+316240", true, true, E_FAIL},
        {"plus form without TPDU", "+31624000000", true, true, E_FAIL},
    };
    for (const auto& row : rows) {
        MessageRecord m;
        EXPECT_EQ(ParseMsgPdu(row.hex.data(), row.hex.size(), row.incoming, row.sc, m), row.hr) << row.name;
    }
    MessageRecord m;
    EXPECT_EQ(ParseMsgPdu(nullptr, 10, true, true, m), E_FAIL);
}

TEST(DecodeInput, PlusFormServiceCentre)
{
    MessageRecord m = Decode("+31624000000" + kClassic.substr(16), true);
    EXPECT_EQ(Text(m.raSvcCtrAddress.wszAddress), u"31624000000");
    EXPECT_EQ(m.raSvcCtrAddress.dwType, RIL_ADDRTYPE_INTERNATIONAL);
    EXPECT_EQ(m.raSvcCtrAddress.dwNumPlan, RIL_NUMPLAN_TELEPHONE);
    EXPECT_TRUE(m.dwParams & RIL_PARAM_M_SVCCTRADDRESS);
    EXPECT_EQ(Unpacked(m.msgInDeliver.rgbMsg, m.msgInDeliver.cchMsgLength), u"How are you?");
    m = Decode("+3162400000," + kClassic.substr(16), true);
    EXPECT_EQ(Text(m.raSvcCtrAddress.wszAddress), u"3162400000") << "trailing non-digits removed";
}

// ---------------------------------------------------------------------------------------------------------------
// Broadcast pages
// ---------------------------------------------------------------------------------------------------------------

MessageRecord Page(const std::string& hex, const SmsCodecOptions& o = {}, HRESULT expect = S_OK)
{
    MessageRecord m;
    EXPECT_EQ(ParseBroadcastPage(hex.data(), hex.size(), m, o), expect) << hex;
    EXPECT_EQ(m.cbSize, sizeof(MessageRecord));
    return m;
}

TEST(Broadcast, Header)
{
    const MessageRecord m = Page("401100320111E8329BFD06");
    EXPECT_EQ(m.dwType, RIL_MSGTYPE_BC_GENERAL);
    EXPECT_EQ(m.dwParams, 0x097E0802u);
    const MsgBcGeneral& b = m.msgBcGeneral;
    EXPECT_EQ(b.dwGeoScope, RIL_GEOSCOPE_PLMN);
    EXPECT_EQ(b.dwMsgCode, 1u);
    EXPECT_EQ(b.dwUpdateNumber, 1u);
    EXPECT_EQ(b.dwID, 50u);
    EXPECT_EQ(b.rmdDataCoding.dwType, RIL_DCSTYPE_LANGUAGE);
    EXPECT_EQ(b.rmdDataCoding.dwLanguage, RIL_DCSLANG_ENGLISH);
    EXPECT_EQ(b.dwTotalPages, 1u);
    EXPECT_EQ(b.dwPageNumber, 1u);
    EXPECT_EQ(b.cchMsgLength, 5u);
    EXPECT_EQ(Unpacked(b.rgbMsg, b.cchMsgLength), u"hello");
}

TEST(Broadcast, SerialNumberAndPages)
{
    const struct {
        const char* head;
        DWORD scope, code, update, total, page;
    } rows[] = {
        {"000000000011", RIL_GEOSCOPE_CELL_IMMEDIATE, 0, 0, 1, 1},
        {"400000000011", RIL_GEOSCOPE_PLMN, 0, 0, 1, 1},
        {"800000000011", RIL_GEOSCOPE_LOCATIONAREA, 0, 0, 1, 1},
        {"C00000000011", RIL_GEOSCOPE_CELL, 0, 0, 1, 1},
        {"3FFA00000023", RIL_GEOSCOPE_CELL_IMMEDIATE, 0x3FF, 0xA, 3, 2},
        {"00000000000F", RIL_GEOSCOPE_CELL_IMMEDIATE, 0, 0, 1, 1},
        {"000000000030", RIL_GEOSCOPE_CELL_IMMEDIATE, 0, 0, 1, 1},
        {"0000000000FF", RIL_GEOSCOPE_CELL_IMMEDIATE, 0, 0, 15, 15},
    };
    for (const auto& row : rows) {
        const MsgBcGeneral& b = Page(std::string(row.head) + "00").msgBcGeneral;
        EXPECT_EQ(b.dwGeoScope, row.scope) << row.head;
        EXPECT_EQ(b.dwMsgCode, row.code) << row.head;
        EXPECT_EQ(b.dwUpdateNumber, row.update) << row.head;
        EXPECT_EQ(b.dwTotalPages, row.total) << row.head;
        EXPECT_EQ(b.dwPageNumber, row.page) << row.head;
    }
    EXPECT_EQ(Page("0000ABCD0011").msgBcGeneral.dwID, 0xABCDu);
}

TEST(Broadcast, DataCodingTable)
{
    constexpr DWORD T = RIL_PARAM_MDC_TYPE, F = RIL_PARAM_MDC_FLAGS, C = RIL_PARAM_MDC_MSGCLASS,
                    A = RIL_PARAM_MDC_ALPHABET, L = RIL_PARAM_MDC_LANGUAGE;
    const struct {
        const char* dcs;
        DataCodingRecord rec;
    } rows[] = {
        {"00", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_GERMAN}},
        {"01", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_ENGLISH}},
        {"0E", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_POLISH}},
        {"0F", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_UNKNOWN}},
        {"10", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_UNKNOWN}},
        {"11", {32, T | A | L, 4, 0, 0, 3, 0, RIL_DCSLANG_UNKNOWN}},
        {"20", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_CZECH}},
        {"21", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_UNKNOWN}},
        {"30", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_UNKNOWN}},
        {"44", {32, T | A, 1, 0, 0, 2, 0, 0}},
        {"48", {32, T | A, 1, 0, 0, 3, 0, 0}},
        {"4C", {32, T | A, 1, 0, 0, 1, 0, 0}},
        {"51", {32, T | C | A, 1, 0, 2, 1, 0, 0}},
        {"60", {32, T | F | A, 1, 1, 0, 1, 0, 0}},
        {"80", {32, T | A | L, 4, 0, 0, 1, 0, RIL_DCSLANG_UNKNOWN}},
        {"C4", {32, T | A, 1, 0, 0, 2, 0, 0}},
        {"F0", {32, T | A, 1, 0, 0, 1, 0, 0}},
        {"F5", {32, T | C | A, 1, 0, 2, 2, 0, 0}},
        {"F7", {32, T | C | A, 1, 0, 4, 2, 0, 0}},
    };
    for (const auto& row : rows) {
        const MessageRecord m = Page("00000000" + std::string(row.dcs) + "11" + "41424344");
        EXPECT_EQ(std::memcmp(&m.msgBcGeneral.rmdDataCoding, &row.rec, sizeof(DataCodingRecord)), 0) << row.dcs;
    }
}

TEST(Broadcast, ContentStartAndLength)
{
    const struct {
        const char* name;
        std::string hex;
        DWORD octets;
        DWORD length;
        const char* first;
    } rows[] = {
        {"default alphabet", "000000000111" "E8329BFD06", 5, 5, "E8"},
        {"language prefix of 3", "000000001011" "656E0D" "E8329BFD06", 5, 5, "E8"},
        {"UCS2 after 2 octets", "000000001111" "656E" "004100E9", 4, 2, "00"},
        {"8-bit", "000000004411" "0102FF", 3, 3, "01"},
        {"header only", "000000000111", 0, 0, nullptr},
        {"6 octets with prefix of 3", "000000001011", 0, 0, nullptr},
        {"8 octets with prefix of 3", "000000001011" "656E", 0, 0, nullptr},
        {"9 octets with prefix of 3", "000000001011" "656E0D", 0, 0, nullptr},
        {"7 octets with prefix of 2", "000000001111" "65", 0, 0, nullptr},
        {"content capped at 512", "000000004411" + std::string(1200, 'A'), 512, 512, "AA"},
    };
    for (const auto& row : rows) {
        const MessageRecord m = Page(row.hex);
        const MsgBcGeneral& b = m.msgBcGeneral;
        EXPECT_EQ(b.cchMsgLength, row.length) << row.name;
        if (row.first != nullptr) {
            EXPECT_EQ(b.rgbMsg[0], Bytes(row.first)[0]) << row.name;
            EXPECT_EQ(b.rgbMsg[row.octets - 1], Bytes(row.hex.substr(row.hex.size() - 2))[0]) << row.name;
        } else {
            EXPECT_EQ(b.rgbMsg[0], 0) << row.name << ": nothing copied";
        }
    }
}

TEST(Broadcast, RefusedPages)
{
    Page("0000000001", {}, E_FAIL);
    Page("", {}, E_FAIL);
    Page("00000000011G41", {}, E_FAIL);
    MessageRecord m;
    EXPECT_EQ(ParseBroadcastPage(nullptr, 12, m), E_FAIL);
}

std::string PageWithSeptets(const std::string& head, const std::vector<uint8_t>& septets)
{
    uint8_t packed[128] = {};
    const size_t n = PackSeptets(septets.data(), septets.size(), packed, sizeof(packed));
    std::string hex = head;
    for (size_t i = 0; i < n; ++i) {
        hex += kHexDigits[packed[i] >> 4];
        hex += kHexDigits[packed[i] & 0x0F];
    }
    return hex;
}

std::vector<uint8_t> Septets(const std::string& text, size_t total, uint8_t pad)
{
    std::vector<uint8_t> v(text.begin(), text.end());
    v.resize(total, pad);
    return v;
}

TEST(Broadcast, HomeScreenText)
{
    char16_t text[kHomeScreenCbTextLen];
    SmsCodecOptions o;
    o.showCbmToHomeScreen = true;
    o.homeScreenText = text;

    // A full page: 82 octets of text give 93 characters; CR padding and the quote show as spaces.
    Page(PageWithSeptets("000000000111", Septets("Hi \"there\", 1&2!", 93, 0x0D)), o);
    EXPECT_EQ(std::u16string(text), u"Hi  there , 1&2!" + std::u16string(93 - 16, u' '));

    // Language prefix of 3: only 79 octets of text remain, 90 characters.
    const std::string prefixed = PageWithSeptets("00000000101165" "6E0D", Septets("Alert", 94, 0x0D)).substr(0, 176);
    Page(prefixed, o);
    EXPECT_EQ(std::u16string(text).size(), 90u);
    EXPECT_EQ(std::u16string(text).substr(0, 5), u"Alert");

    // A short page: 4 octets, 4 characters; option off leaves the text alone.
    Page("000000000111" "C834880E", o);
    EXPECT_EQ(std::u16string(text), u"Hi t");
    o.showCbmToHomeScreen = false;
    Page("000000000111" "E8329BFD06", o);
    EXPECT_EQ(std::u16string(text), u"Hi t");

    // No buffer given: the process-wide one.
    o.showCbmToHomeScreen = true;
    o.homeScreenText = nullptr;
    Page("000000000111" "E8329BFD06", o);
    EXPECT_EQ(std::u16string(HomeScreenCbText()), u"hello");
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding on two threads at once
// ---------------------------------------------------------------------------------------------------------------

TEST(Threads, ConcurrentDecodesKeepTheirOwnConversionMark)
{
    const std::string pdu = DeliverHex(kOa, "0004", "00", "03414243");
    std::atomic<int> wrong{0};
    auto run = [&](bool convert) {
        SmsCodecOptions o;
        o.convert8Bit = convert;
        for (int i = 0; i < 2000; ++i) {
            MessageRecord m;
            if (ParseMsgPdu(pdu.data(), pdu.size(), true, true, m, o) != S_OK) {
                ++wrong;
                continue;
            }
            const MsgInDeliver& d = m.msgInDeliver;
            const bool ok = convert ? (d.rmdDataCoding.dwAlphabet == RIL_DCSALPHABET_UCS2 && d.rgbMsg[0] == 0 &&
                                       d.rgbMsg[1] == 0x41 && d.cchMsgLength == 3)
                                    : (d.rmdDataCoding.dwAlphabet == RIL_DCSALPHABET_8BIT && d.rgbMsg[0] == 0x41 &&
                                       d.cchMsgLength == 3);
            if (!ok) {
                ++wrong;
            }
        }
    };
    std::thread a(run, true);
    std::thread b(run, false);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Threads, ReportListAppendAndTakeConcurrently)
{
    ConcatReportClear();
    constexpr int kMessages = 2000;
    std::atomic<int> taken{0};
    std::atomic<bool> receiving{false};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        receiving = true;
        uint8_t parts = 0;
        for (;;) {
            const bool finished = done.load();
            while (ConcatReportTake(u"31641600986", parts)) {
                ++taken;
            }
            if (finished) {
                break;
            }
            std::this_thread::yield();
        }
    });
    std::thread sender([&] {
        while (!receiving.load()) {
            std::this_thread::yield();
        }
        MessageRecord m = Submit(Addr(u"+31641600986"));
        m.dwFlags = RIL_MSGFLAG_STATUSREPORTREQUESTED;
        SetHeader(m, m.msgOutSubmit.rgbHdr, m.msgOutSubmit.cbHdrLength, kConcat3of3);
        char out[1024];
        size_t hexLen = 0;
        size_t tpdu = 0;
        for (int i = 0; i < kMessages; ++i) {
            EncodeMsgPdu(m, out, sizeof(out), hexLen, tpdu);
        }
        done = true;
    });
    sender.join();
    receiver.join();
    EXPECT_EQ(taken.load(), kMessages);
    EXPECT_EQ(ConcatReportCount(), 0u);
}

}  // namespace
