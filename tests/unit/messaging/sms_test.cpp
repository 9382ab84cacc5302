// Short-message requests, their parse functions and the unsolicited message results.
#include "messaging/sms.h"

#include "messaging/smspdu.h"
#include "tests/unit/calls/calls_fixture.h"

#include <cstdlib>
#include <memory>

namespace {

using callstest::As;
using callstest::CallsTest;

// A received message from 1234567890, "hello", default alphabet; PID given.
std::string DeliverTpdu(const char* pid)
{
    // The parts are a first octet 04, ten digits of type 81 with each pair swapped (2143658709),
    // the PID, coding 00, a seven-octet time stamp, the length 05 and "hello" packed seven bits to
    // a character. That makes 23 octets, the number the +CMT and +CMGR lines below must announce;
    // the "00" that callers put in front is an empty service centre and is not counted.
    return std::string("040A812143658709") + pid + "0011101131521400" + "05E8329BFD06";
}

class SmsTest : public CallsTest {};

// One row per request. The bits in params choose which of the other fields are used: 0x001 the
// service, 0x004 the read, 0x020 the write and 0x100 the store location.
struct SettingsCase {
    DWORD params;
    DWORD service;
    DWORD read, write, store;
    const char* text;  // null: E_INVALIDARG
    bool notifies;
};

TEST_F(SmsTest, SetServiceSettingsTexts)
{
    // The service value is one more than the number sent, so 2 gives +CSMS=1. Storage 1, 2 and 3
    // become BM, SM and SR. A location that is not selected stays an empty place between commas,
    // as in "SM,,". A selected read storage of 0 is refused, while selecting nothing still queues
    // a bare AT.
    const SettingsCase cases[] = {
        {0x001, 2, 0, 0, 0, "AT+CSMS=1\r", false},
        {0x001, 1, 0, 0, 0, "AT+CSMS=0\r", false},
        {0x005, 2, 2, 0, 0, "AT+CSMS=1;+CPMS=SM,,\r", true},
        {0x124, 0, 2, 1, 3, "AT+CPMS=SM,BM,SR\r", true},
        {0x004, 0, 0, 0, 0, nullptr, false},
        {0x000, 0, 0, 0, 0, "AT\r", false},
    };
    for (const SettingsCase& c : cases) {
        MsgServiceSettingsRecord rec{};
        rec.cbSize = sizeof(rec);
        rec.dwParams = c.params;
        rec.dwService = c.service;
        rec.dwReadStorage = c.read;
        rec.dwWriteStorage = c.write;
        rec.dwStoreStorage = c.store;
        HRESULT hr = Call(RILDrv_SetMsgServiceSettings, &rec, sizeof(rec));
        // Read on each pass, refused rows included: the check for exactly one command holds only
        // if commands from earlier rows have already been taken out.
        std::vector<callstest::QueuedCmd> q = Commands();
        if (c.text == nullptr) {
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_TRUE(q.empty());
            continue;
        }
        // A queued request returns a positive value, so S_OK would fail here. Rows without a text
        // have already left through continue, which keeps the null pointer out of the message
        // stream.
        ASSERT_GT(hr, 0) << c.text;
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].text, c.text);
        EXPECT_EQ(q[0].api, 52);
        EXPECT_EQ(q[0].hasNotification, c.notifies) << c.text;
        // Rows that send +CPMS carry a storage-changed record along with the command, and it
        // repeats the read location the client asked for.
        if (c.notifies) {
            EXPECT_EQ(q[0].ndCode, 0x00020006u);
            MsgStorageRecord s = As<MsgStorageRecord>(q[0].ndData);
            EXPECT_EQ(s.cbSize, 20u);
            EXPECT_EQ(s.dwReadStorage, c.read);
        }
    }
}

TEST_F(SmsTest, SimpleRequestTexts)
{
    DWORD one = 1, zero = 0, seven = 7;
    // The acknowledgement flag is not sent as it stands: 0 becomes +CNMA=2, the negative answer,
    // and 1 becomes +CNMA=1, the positive one.
    EXPECT_GT(Call(RILDrv_AckMsg, &zero, 4), 0);
    EXPECT_GT(Call(RILDrv_AckMsg, &one, 4), 0);
    EXPECT_GT(Call(RILDrv_ReadMsg, &seven, 4), 0);
    EXPECT_GT(Call(RILDrv_DeleteMsg, &seven, 4), 0);
    // Index first, then the more-to-follow value. The command reverses them, since +CMMS=1 has to
    // take effect before +CMSS=3 sends the message.
    DWORD stored[2] = {3, 1};
    EXPECT_GT(Call(RILDrv_SendStoredMsg, stored, 8), 0);
    EXPECT_GT(Call(RILDrv_GetMsgServiceSettings, nullptr, 0), 0);
    EXPECT_GT(Call(RILDrv_GetMsgConfig, nullptr, 0), 0);
    // Taken once after all the requests, so the positions in q follow the order of the calls
    // above.
    std::vector<callstest::QueuedCmd> q = Commands();
    ASSERT_EQ(q.size(), 7u);
    EXPECT_EQ(q[0].text, "AT+CNMA=2\r");
    EXPECT_EQ(q[1].text, "AT+CNMA=1\r");
    EXPECT_EQ(q[2].text, "AT+CMGR=7\r");
    EXPECT_EQ(q[3].text, "AT+CMGD=7\r");
    // The delete request carries the index as its notification data, because the modem's plain OK
    // would not say which message went.
    EXPECT_EQ(q[3].ndCode, 0x00020005u);
    EXPECT_EQ(As<DWORD>(q[3].ndData), 7u);
    EXPECT_EQ(q[4].text, "AT+CMMS=1;+CMSS=3\r");
    EXPECT_EQ(q[5].text, "AT+CSMS?;+CPMS?\r");
    EXPECT_EQ(q[6].text, "AT+CSCA?\r");
}

TEST_F(SmsTest, ClientValuesCannotAddCommands)
{
    // The first value that does not fit in 16 bits; an index this large is refused before any
    // command text is queued.
    DWORD big = 0x10000;
    EXPECT_EQ(Call(RILDrv_ReadMsg, &big, 4), E_INVALIDARG);
    EXPECT_EQ(Call(RILDrv_DeleteMsg, &big, 4), E_INVALIDARG);
    // Each address would break out of the quoted +CSCA argument in its own way: a carriage return
    // ends the command line, a semicolon chains another command, and a quote closes the string
    // early.
    const char16_t* bad[] = {u"+123\r+CMGD=1", u"+123;+CMGD=1", u"+12\"3"};
    for (const char16_t* a : bad) {
        MsgConfigRecord rec{};
        rec.cbSize = sizeof(rec);
        rec.dwParams = 1;
        rec.raSvcCtrAddress.cbSize = sizeof(AddressRecord);
        rec.raSvcCtrAddress.dwParams = 0x7;
        rec.raSvcCtrAddress.dwType = RIL_ADDRTYPE_INTERNATIONAL;
        rec.raSvcCtrAddress.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
        std::u16string s(a);
        // The copy leaves out the terminator; the zeroed record supplies it.
        std::copy(s.begin(), s.end(), rec.raSvcCtrAddress.wszAddress);
        EXPECT_EQ(Call(RILDrv_SetMsgConfig, &rec, sizeof(rec)), E_INVALIDARG);
    }
    // Checked once for the whole test: a refusal must leave nothing in the queue, whichever call
    // it came from.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(SmsTest, SetServiceCentre)
{
    MsgConfigRecord rec{};
    rec.cbSize = sizeof(rec);
    rec.dwParams = 1;
    rec.raSvcCtrAddress.cbSize = sizeof(AddressRecord);
    rec.raSvcCtrAddress.dwParams = 0x7;
    rec.raSvcCtrAddress.dwType = RIL_ADDRTYPE_INTERNATIONAL;
    rec.raSvcCtrAddress.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
    // No plus sign is given. The international type and telephone plan are sent as the number 145,
    // which is 0x91: the high bit, type 1 in the next three bits and plan 1 in the low four. +CSAS
    // on the same line then saves the setting.
    std::u16string s(u"447785016005");
    std::copy(s.begin(), s.end(), rec.raSvcCtrAddress.wszAddress);
    ASSERT_GT(Call(RILDrv_SetMsgConfig, &rec, sizeof(rec)), 0);
    std::vector<std::string> t = Texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], "AT+CSCA=\"447785016005\",145;+CSAS\r");
}

TEST_F(SmsTest, SendRefusesIncomingRecord)
{
    auto in = std::make_unique<MsgSendInput>();
    std::memset(in.get(), 0, sizeof(MsgSendInput));
    in->rmMessage.cbSize = sizeof(MessageRecord);
    // The type also gives the direction. A deliver message only ever comes from the network, so a
    // send request holding one is refused.
    in->rmMessage.dwType = RIL_MSGTYPE_IN_DELIVER;
    EXPECT_EQ(Call(RILDrv_SendMsg, in.get(), sizeof(MsgSendInput)), E_INVALIDARG);
    auto w = std::make_unique<MsgWriteInput>();
    std::memset(w.get(), 0, sizeof(MsgWriteInput));
    w->dwStatus = 5;
    EXPECT_EQ(Call(RILDrv_WriteMsg, w.get(), sizeof(MsgWriteInput)), E_INVALIDARG);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(SmsTest, ParseServiceSettingsAndConfig)
{
    void* blob = nullptr;
    DWORD size = 0;
    // After +CSMS come the service and three support flags; +CPMS gives name, used and total for
    // the read, write and store locations in turn.
    ASSERT_EQ(ParseGetMsgServiceSettings("+CSMS: 1,1,1,0\r\n+CPMS: \"SM\",3,20,\"ME\",1,100,\"SR\",0,5\r\n", blob,
                                         size),
              S_OK);
    ASSERT_EQ(size, 52u);
    auto* s = static_cast<MsgServiceSettingsRecord*>(blob);
    // The reply's service 1 is stored as 2, the same shift by one that the set request undoes. The
    // flags 1,1,0 set two class bits, giving 0x30000, and "ME" is reported as storage 0.
    EXPECT_EQ(s->dwService, 2u);
    EXPECT_EQ(s->dwMsgClasses, 0x30000u);
    EXPECT_EQ(s->dwReadStorage, 2u);
    EXPECT_EQ(s->dwReadUsed, 3u);
    EXPECT_EQ(s->dwWriteStorage, 0u);
    EXPECT_EQ(s->dwStoreTotal, 5u);
    EXPECT_EQ(s->dwParams, 0x7FFu);
    // A successful parse hands over a block that the caller must release with LocalFree before
    // blob is used again. Nothing is released after a failed parse, so a parser must not leave an
    // allocation behind when it fails.
    plat::LocalFree(blob);
    // This reply has a support flag of 2, outside 0 and 1, and no +CPMS part. The next one has a
    // +CPMS part that starts with a number instead of a quoted name.
    EXPECT_EQ(ParseGetMsgServiceSettings("+CSMS: 0,2,1,1\r\n", blob, size), E_FAIL);
    EXPECT_EQ(ParseGetMsgServiceSettings("+CSMS: 0,1,1,1\r\n+CPMS: 3\r\n", blob, size), E_FAIL);

    ASSERT_EQ(ParseGetMsgConfig("+CSCA: \"+447785016005\",145\r\n", blob, size), S_OK);
    auto* c = static_cast<MsgConfigRecord*>(blob);
    EXPECT_EQ(c->dwParams, 1u);
    EXPECT_EQ(c->raSvcCtrAddress.dwType, RIL_ADDRTYPE_INTERNATIONAL);
    plat::LocalFree(blob);
    // An address type is a single octet, so 300 cannot be one.
    EXPECT_EQ(ParseGetMsgConfig("+CSCA: \"1\",300\r\n", blob, size), E_FAIL);
}

TEST_F(SmsTest, ParseReadAndReferences)
{
    void* blob = nullptr;
    DWORD size = 0;
    // The name between the commas is empty, which is allowed. Status 1 in the reply is stored as
    // 2, and status 2 further down as 3.
    const std::string rsp = "+CMGR: 1,,23\r\n00" + DeliverTpdu("00") + "\r\n";
    ASSERT_EQ(ParseReadMsg(rsp.c_str(), blob, size), S_OK);
    ASSERT_EQ(size, 2772u);
    auto* r = static_cast<StoredMessageRecord*>(blob);
    EXPECT_EQ(r->dwStatus, 2u);
    EXPECT_EQ(r->dwParams, 0x6u);
    EXPECT_EQ(r->rmMessage.dwType, RIL_MSGTYPE_IN_DELIVER);
    EXPECT_EQ(r->rmMessage.msgInDeliver.cchMsgLength, 5u);
    plat::LocalFree(blob);
    // Truncated PDU, missing line end.
    const std::string cut = "+CMGR: 1,,23\r\n00" + DeliverTpdu("00").substr(0, 20) + "\r\n";
    // Twenty hex digits are ten octets, so the PDU stops just before the time stamp although the
    // header still announces 23. Only failure is required here, not a particular code.
    EXPECT_LT(ParseReadMsg(cut.c_str(), blob, size), 0);
    // The PDU is complete and the name is filled in; the one thing lacking is the final line end,
    // without which the reply counts as unfinished.
    const std::string noEnd = "+CMGR: 1,\"x\",23\r\n00" + DeliverTpdu("00");
    EXPECT_EQ(ParseReadMsg(noEnd.c_str(), blob, size), E_FAIL);

    // A stored unsent message decodes as an outgoing one.
    ASSERT_EQ(ParseReadMsg("+CMGR: 2,,15\r\n0001000691442143000005E8329BFD06\r\n", blob, size), S_OK);
    // First octet 01 marks a submit with no validity period, and the 15 octets after the empty
    // service centre match the header.
    r = static_cast<StoredMessageRecord*>(blob);
    EXPECT_EQ(r->dwStatus, 3u);
    EXPECT_EQ(r->rmMessage.dwType, RIL_MSGTYPE_OUT_SUBMIT);
    plat::LocalFree(blob);

    ASSERT_EQ(ParseSendMsg("\r\n+CMGS: 42\r\n", blob, size), S_OK);
    EXPECT_EQ(*static_cast<DWORD*>(blob), 42u);
    plat::LocalFree(blob);
    ASSERT_EQ(ParseWriteMsg("+CMGW: 9\r\n", blob, size), S_OK);
    EXPECT_EQ(*static_cast<DWORD*>(blob), 9u);
    plat::LocalFree(blob);
    // Parsing the write reply does more than return the index: it also sends out a message-written
    // record holding that index as a little-endian DWORD.
    std::vector<BYTE> nine = {9, 0, 0, 0};
    EXPECT_TRUE(Has(Records(), 0x00020004u, &nine));
    // Replies are matched by their own prefix: +CMGS belongs to a direct send, and sending from
    // storage does not accept it.
    EXPECT_EQ(ParseSendStoredMsg("+CMGS: 1\r\n", blob, size), E_FAIL);
}

TEST_F(SmsTest, StoredMessageIndications)
{
    struct Case {
        const char* line;
        DWORD code;
        DWORD storage;
        DWORD index;
    };
    // The prefix picks the notification code and the quoted name picks the storage. "ME" is
    // storage 0 with both parameter bits still set, so a zero here is a real location and not a
    // missing one.
    const Case cases[] = {
        {"\r\n+CMTI: \"SM\",7\r\n", 0x00020007u, 2, 7},
        {"\r\n+CMTI: \"ME\",3\r\n", 0x00020007u, 0, 3},
        {"\r\n+CBMI: \"BM\",1\r\n", 0x00020008u, 1, 1},
        {"\r\n+CDSI: \"SR\",12\r\n", 0x00020009u, 3, 12},
    };
    for (const Case& c : cases) {
        Feed(c.line);
        // The first two rows share a code, so finding a single record on each pass relies on
        // earlier records having been taken out.
        std::vector<callstest::Record> r = RecordsOf(c.code);
        ASSERT_EQ(r.size(), 1u) << c.line;
        MsgStoredRecord s = As<MsgStoredRecord>(r[0].data);
        EXPECT_EQ(s.cbSize, 16u);
        EXPECT_EQ(s.dwParams, 3u);
        EXPECT_EQ(s.dwStorage, c.storage);
        EXPECT_EQ(s.dwIndex, c.index);
    }
}

TEST_F(SmsTest, IncomingMessageDecodedAndCopied)
{
    Feed("\r\n+CMT: ,23\r\n00" + DeliverTpdu("00") + "\r\n");
    std::vector<callstest::Record> recs = Records();
    ASSERT_TRUE(Has(recs, 0x80000033u));
    // Points into recs, which therefore has to stay alive and unchanged until the last use of msg.
    // The message must be announced twice, under 0x80000033 and, as a decoded record, under
    // 0x00020001.
    const callstest::Record* msg = nullptr;
    for (const auto& r : recs) {
        if (r.code == 0x00020001u) msg = &r;
    }
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(msg->data.size(), sizeof(MessageRecord));
    // The payload is a plain byte buffer, so it is copied into a real record rather than cast,
    // which avoids any question of alignment.
    auto m = std::make_unique<MessageRecord>();
    std::memcpy(m.get(), msg->data.data(), sizeof(MessageRecord));
    EXPECT_EQ(m->dwType, RIL_MSGTYPE_IN_DELIVER);
    EXPECT_EQ(callstest::W(m->msgInDeliver.raOrigAddress.wszAddress), u"1234567890");
}

// A report for the last part of a concatenated message also reports the earlier parts.
TEST_F(SmsTest, ConcatenatedStatusReportFansOut)
{
    struct Case {
        const char* ref;
        std::vector<DWORD> refs;
    };
    // The report names the last part only; the earlier references are counted back from it. With
    // three parts, 05 gives 3, 4, 5. References are one octet, so counting back from 01 wraps:
    // 255, 0, 1.
    const Case cases[] = {{"05", {3, 4, 5}}, {"01", {255, 0, 1}}};
    for (const Case& c : cases) {
        // Noted messages outlive a single call, so leftovers from another test would upset the
        // count of one checked below.
        ConcatReportClear();
        // Last part of a 3-part message to 441234 asking for a report.
        auto m = std::make_unique<MessageRecord>();
        std::memset(m.get(), 0, sizeof(MessageRecord));
        m->cbSize = sizeof(MessageRecord);
        m->dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS | RIL_PARAM_M_PROTOCOLID |
                      RIL_PARAM_M_DATACODING | RIL_PARAM_M_VPFORMAT | RIL_PARAM_M_MSGLENGTH | RIL_PARAM_M_MSG |
                      RIL_PARAM_M_HDRLENGTH | RIL_PARAM_M_HDR;
        m->dwType = RIL_MSGTYPE_OUT_SUBMIT;
        m->dwFlags = RIL_MSGFLAG_STATUSREPORTREQUESTED | RIL_MSGFLAG_HEADER;
        MsgOutSubmit& s = m->msgOutSubmit;
        s.raDestAddress.cbSize = sizeof(AddressRecord);
        s.raDestAddress.dwParams = 0x7;
        s.raDestAddress.dwType = RIL_ADDRTYPE_INTERNATIONAL;
        s.raDestAddress.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
        std::u16string d(u"441234");
        std::copy(d.begin(), d.end(), s.raDestAddress.wszAddress);
        s.rmdDataCoding.cbSize = sizeof(DataCodingRecord);
        s.rmdDataCoding.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
        s.rmdDataCoding.dwType = RIL_DCSTYPE_GENERAL;
        s.rmdDataCoding.dwAlphabet = RIL_DCSALPHABET_8BIT;
        // A concatenation element without the leading header length: identifier 00, three octets
        // of data, message reference 0x11, three parts in total, this being part 3.
        const BYTE hdr[] = {0x00, 0x03, 0x11, 0x03, 0x03};
        std::memcpy(s.rgbHdr, hdr, sizeof(hdr));
        s.cbHdrLength = sizeof(hdr);
        s.rgbMsg[0] = 'x';
        s.cchMsgLength = 1;
        char hex[1024];
        size_t hexLen = 0, tpdu = 0;
        // Encoding has a side effect the test depends on: it notes the concatenated message for
        // later reports. The report below shares only the recipient with it, since the network's
        // reference is not known at this point.
        ASSERT_EQ(EncodeMsgPdu(*m, hex, sizeof(hex), hexLen, tpdu), S_OK);
        ASSERT_EQ(ConcatReportCount(), 1u) << "the encoder did not note the message";
        // Status report: ref, recipient 441234, two stamps, status 00.
        const std::string report = std::string("06") + c.ref + "0691442143" + "11101131521400" + "11101131521400" + "00";
        // Called for its effect alone: it discards what has been recorded so far, so that only
        // records caused by the report are counted.
        Records();
        Feed("\r\n+CDS: " + std::to_string(report.size()) + "\r\n" + report + "\r\n");
        std::vector<callstest::Record> r = RecordsOf(0x00020003u);
        ASSERT_EQ(r.size(), c.refs.size()) << c.ref;
        for (size_t i = 0; i < r.size(); ++i) {
            ASSERT_EQ(r[i].data.size(), sizeof(MessageRecord));
            DWORD ref = 0;
            // 544 is the byte offset of the message reference inside the record. Any change to the
            // layout in front of it has to be carried over to this number.
            std::memcpy(&ref, r[i].data.data() + 544, 4);
            EXPECT_EQ(ref, c.refs[i]);
        }
        // The report uses up the noted message, so a second one for the same recipient would not
        // fan out again.
        EXPECT_EQ(ConcatReportCount(), 0u);
    }
}

// Broadcast pages: plain, routed (identifier 221) and shown on the home screen.
TEST_F(SmsTest, BroadcastPageRoutings)
{
    // PLMN scope, identifier 221, default alphabet, page 1 of 1, 82 content octets.
    const std::string page = "C00000DD0F11" + std::string(164, '0');
    // The announced 88 octets are the six of the page header and the 82 of content, written as 12
    // and 164 hex digits.
    const std::string line = "\r\n+CBM: 88\r\n" + page + "\r\n";
    struct Case {
        bool route;
        DWORD home;
        DWORD code;
        DWORD notCode;
    };
    // The route flag replaces the ordinary broadcast code with 0x80000002, and the home-screen
    // value replaces it with 0x80000004. Each row also names a code that must be absent, so a page
    // delivered both ways fails.
    const Case cases[] = {
        {false, 0, 0x00020002u, 0x80000002u},
        {true, 0, 0x80000002u, 0x00020002u},
        {false, 1, 0x80000004u, 0x00020002u},
    };
    for (const Case& c : cases) {
        // Both switches are written on every pass because they keep their values; row three would
        // otherwise still be routed by row two's flag.
        g_fCellBroadcastMessageRoute = c.route ? TRUE : FALSE;
        plat::RegSetDword(plat::RegRoot::LocalMachine, u"SOFTWARE\\OEM\\RIL", u"ShowCBMToHomeScreen", c.home);
        Feed(line);
        std::vector<callstest::Record> recs = Records();
        EXPECT_TRUE(Has(recs, c.code)) << c.code;
        EXPECT_FALSE(Has(recs, c.notCode)) << c.code;
        if (c.code == 0x80000004u) {
            for (const auto& r : recs) {
                if (r.code == c.code) {
                    EXPECT_EQ(r.data.size(), 512u);
                }
            }
        }
    }
    // The flag is a global, and left on it would divert the pages of tests that run later in the
    // same process.
    g_fCellBroadcastMessageRoute = FALSE;
}

// A message that begins with a push-to-talk tag resets the idle timer and does not switch the device on.
TEST_F(SmsTest, PushToTalkMessage)
{
    struct Case {
        const char16_t* tag;
        bool match;
    };
    // The tag has to match the start of the body "hello" in full: "hel" does, "help" differs at
    // its fourth character, and "hello!" is longer than the body.
    const Case cases[] = {{u"hel", true}, {u"help", false}, {u"hello!", false}};
    for (const Case& c : cases) {
        // The tag changes between passes and must count at once, so the search cannot keep the
        // value it read first.
        plat::RegSetString(plat::RegRoot::LocalMachine, u"Services\\PTT", u"SMSTag1", c.tag);
        auto m = std::make_unique<MessageRecord>();
        std::memset(m.get(), 0, sizeof(MessageRecord));
        const std::string pdu = "00" + DeliverTpdu("00");
        // The PDU is decoded directly instead of being fed in as a modem line, so just the tag
        // comparison is tested, with no notifications involved.
        ASSERT_EQ(ParseMsgPdu(pdu.c_str(), pdu.size(), true, true, *m), S_OK);
        EXPECT_EQ(SearchPttSmsInContent(*m), c.match);
    }
}

struct NumericCase {
    const char* text;
    bool found;
};

TEST_F(SmsTest, SearchNumericInData)
{
    // A run of one or two digits with a space after it is found. Three digits are too many, and
    // "ends 12" fails because nothing follows the number.
    const NumericCase cases[] = {{"You have 3 new", true}, {"12 msgs", true}, {"123 msgs", false},
                                 {"none", false}, {"ends 12", false}};
    for (const NumericCase& c : cases) {
        auto m = std::make_unique<MessageRecord>();
        std::memset(m.get(), 0, sizeof(MessageRecord));
        m->dwType = RIL_MSGTYPE_IN_DELIVER;
        // The alphabet field counts only when its parameter bit is set. With the 8-bit alphabet
        // each body byte is one character, so the text can be copied in unchanged and its length
        // is the byte count.
        m->msgInDeliver.rmdDataCoding.dwParams = RIL_PARAM_MDC_ALPHABET;
        m->msgInDeliver.rmdDataCoding.dwAlphabet = RIL_DCSALPHABET_8BIT;
        const size_t n = std::strlen(c.text);
        std::memcpy(m->msgInDeliver.rgbMsg, c.text, n);
        m->msgInDeliver.cchMsgLength = static_cast<DWORD>(n);
        EXPECT_EQ(SearchNumericInData(*m), c.found) << c.text;
    }
}

TEST_F(SmsTest, TypeZeroMessageNotBroadcast)
{
    // PID 40 marks a type 0 short message, which a phone acknowledges but does not show. The PID
    // is one octet either way, so the length remains 23.
    Feed("\r\n+CMT: ,23\r\n00" + DeliverTpdu("40") + "\r\n");
    EXPECT_TRUE(RecordsOf(0x00020001u).empty());
}

TEST_F(SmsTest, MalformedMessageSkipped)
{
    // Two separate faults: here the header announces 40 octets for a PDU of 23, and in the next
    // line the length is right but "ZZ" stands in place of the first octet and is not hex.
    Feed("\r\n+CMT: ,40\r\n00" + DeliverTpdu("00") + "\r\n");
    Feed("\r\n+CMT: ,23\r\n00ZZ" + DeliverTpdu("00").substr(2) + "\r\n");
    EXPECT_TRUE(RecordsOf(0x00020001u).empty());
    // The early 0x80000033 notice must be missing too, so a message has to pass its checks before
    // anything at all is sent out.
    EXPECT_TRUE(RecordsOf(0x80000033u).empty());
}

}  // namespace
