// Short messages end to end: send, write/read/delete, an incoming message and a stored-message indication
// reaching the client, and a service-centre address that would add a second command.
#include <cstring>
#include <memory>
#include <string>

#include "integration/harness.h"
#include "ril/ril.h"
#include "ril/rilmsg.h"
#include "ril/rilsms.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;
using namespace std::chrono_literals;

// Drives short-message requests and modem-side events through the running driver and checks both
// ends: what the client receives and what the simulated modem was sent or still stores. Requests
// go in as raw record bytes under a control code. Their results are awaited by request id, the
// notifications by code. A returned payload has its size checked before it is copied into a typed
// record.
std::u16string Text(const char16_t* s, size_t n)
{
    // The scan stops at n, so a field filled to its last character without a terminator is
    // returned whole and never read past.
    size_t len = 0;
    while (len < n && s[len] != 0) ++len;
    return std::u16string(s, len);
}

// Copies the digits without a terminator, so the record must already be zeroed, and the text must
// fit the field because no length is checked. The international type stands in for the plus sign:
// +441234 is passed as 441234.
void FillAddress(AddressRecord& a, const char16_t* digits)
{
    a.cbSize = sizeof(AddressRecord);
    a.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
    a.dwType = RIL_ADDRTYPE_INTERNATIONAL;
    a.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
    std::u16string s(digits);
    std::copy(s.begin(), s.end(), a.wszAddress);
}

// "hello" to +441234, default alphabet.
void FillSubmit(MessageRecord& m)
{
    // This has to come first: FillAddress relies on the zeroes behind the digits, and clearing
    // later would wipe the address.
    std::memset(&m, 0, sizeof(m));
    m.cbSize = sizeof(MessageRecord);
    m.dwParams = RIL_PARAM_M_TYPE | RIL_PARAM_M_FLAGS | RIL_PARAM_M_DESTADDRESS | RIL_PARAM_M_PROTOCOLID |
                 RIL_PARAM_M_DATACODING | RIL_PARAM_M_VPFORMAT | RIL_PARAM_M_MSGLENGTH | RIL_PARAM_M_MSG;
    m.dwType = RIL_MSGTYPE_OUT_SUBMIT;
    MsgOutSubmit& s = m.msgOutSubmit;
    FillAddress(s.raDestAddress, u"441234");
    s.rmdDataCoding.cbSize = sizeof(DataCodingRecord);
    s.rmdDataCoding.dwParams = RIL_PARAM_MDC_TYPE | RIL_PARAM_MDC_ALPHABET;
    s.rmdDataCoding.dwType = RIL_DCSTYPE_GENERAL;
    s.rmdDataCoding.dwAlphabet = RIL_DCSALPHABET_DEFAULT;
    s.dwVPFormat = RIL_MSGVP_NONE;
    // The five 7-bit characters are packed low bits first. 'h' is 0x68 and takes the lowest bit of
    // 'e' (0x65) as its top bit, giving 0xE8. The remaining six bits of 'e' give 0x32, and so on:
    // 35 bits fill five bytes.
    const uint8_t packed[] = {0xE8, 0x32, 0x9B, 0xFD, 0x06};
    std::memcpy(s.rgbMsg, packed, sizeof(packed));
    // Counts characters, not packed bytes. The two agree here, but eight characters would pack
    // into seven bytes.
    s.cchMsgLength = 5;
}

DWORD Dword(const rilhost::Record& r)
{
    DWORD v = 0;
    // An ASSERT cannot be used in a function that returns a value, so a wrong size is recorded
    // here and a short payload yields 0.
    EXPECT_EQ(r.data.size(), 4u);
    if (r.data.size() >= 4) std::memcpy(&v, r.data.data(), 4);
    return v;
}

class SmsTest : public DriverTest {
protected:
    void BeforeStart() override { Modem().SetSmsLoopback(false); }
};

TEST_F(SmsTest, SendReturnsReference)
{
    auto in = std::make_unique<MsgSendInput>();
    FillSubmit(in->rmMessage);
    in->dwOptions = 0;
    RIL_SEND(id, RIL_IOCTL_SENDMSG, in.get(), static_cast<DWORD>(sizeof(MsgSendInput)));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, RIL_RESULT_OK);
    // Called only for its size check; the reference number itself may be anything.
    Dword(*done);
    EXPECT_TRUE(ExpectAt("AT+CMGS=", Match::Prefix));
    EXPECT_EQ(Modem().SentMessages().size(), 1u);
}

TEST_F(SmsTest, WriteReadDelete)
{
    auto in = std::make_unique<MsgWriteInput>();
    FillSubmit(in->rmMessage);
    in->dwStatus = 3;
    Mark();
    RIL_SEND(wid, RIL_IOCTL_WRITEMSG, in.get(), static_cast<DWORD>(sizeof(MsgWriteInput)));
    auto written = AwaitCompletion(wid);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->code, RIL_RESULT_OK);
    // The index the driver reports ties the rest together: the stored and deleted notifications
    // must carry it, and the read and the delete are addressed with it.
    const DWORD index = Dword(*written);
    auto stored = AwaitNotification(RIL_NOTIFY_MSGSTORED);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Dword(*stored), index);

    RIL_SEND(rid, RIL_IOCTL_READMSG, &index, 4u);
    auto read = AwaitCompletion(rid);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->code, RIL_RESULT_OK) << std::hex << (read->data.size() == 4 ? Dword(*read) : 0u) << " "
                                         << (Modem().StoredMessages("SM").empty() ? std::string()
                                                                                  : Modem().StoredMessages("SM")[0].pdu);
    ASSERT_EQ(read->data.size(), sizeof(StoredMessageRecord));
    auto rec = std::make_unique<StoredMessageRecord>();
    std::memcpy(rec.get(), read->data.data(), sizeof(StoredMessageRecord));
    EXPECT_EQ(rec->dwStatus, 3u);
    EXPECT_EQ(rec->rmMessage.dwType, RIL_MSGTYPE_OUT_SUBMIT);
    // The number has been through the modem's stored PDU and back, so this covers encoding as well
    // as decoding.
    EXPECT_EQ(Text(rec->rmMessage.msgOutSubmit.raDestAddress.wszAddress, RIL_ADDR_MAXLEN), u"441234");

    RIL_SEND(did, RIL_IOCTL_DELETEMSG, &index, 4u);
    auto deleted = AwaitCompletion(did);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->code, RIL_RESULT_OK);
    auto note = AwaitNotification(RIL_NOTIFY_MSGDELETED);
    ASSERT_TRUE(note);
    EXPECT_EQ(Dword(*note), index);
    // Looks in the modem's own store, since the client's OK alone would not prove that the message
    // is gone.
    EXPECT_TRUE(Modem().StoredMessages("SM").empty());
}

TEST_F(SmsTest, IncomingMessageAndIndication)
{
    Mark();
    Modem().DeliverSms(simmodem::SimModem::MakeDeliverPdu("+441234", "hello"));
    auto msg = AwaitNotification(RIL_NOTIFY_MESSAGE);
    ASSERT_TRUE(msg);
    ASSERT_EQ(msg->data.size(), sizeof(MessageRecord));
    auto m = std::make_unique<MessageRecord>();
    std::memcpy(m.get(), msg->data.data(), sizeof(MessageRecord));
    EXPECT_EQ(m->dwType, RIL_MSGTYPE_IN_DELIVER);
    EXPECT_EQ(Text(m->msgInDeliver.raOrigAddress.wszAddress, RIL_ADDR_MAXLEN), u"441234");
    EXPECT_EQ(m->msgInDeliver.cchMsgLength, 5u);
    EXPECT_TRUE(AwaitNotification(RIL_NOTIFY_OEM_NEWSMS_COPY));

    // No message is put into slot 4 beforehand: storage and index must come from the report's text
    // alone.
    Modem().InjectUnsolicited("+CMTI: \"SM\",4");
    auto ind = AwaitNotification(RIL_NOTIFY_MESSAGE_IN_SIM);
    ASSERT_TRUE(ind);
    ASSERT_EQ(ind->data.size(), sizeof(MsgStoredRecord));
    MsgStoredRecord s{};
    std::memcpy(&s, ind->data.data(), sizeof(s));
    EXPECT_EQ(s.dwStorage, RIL_MSGSTORAGE_SM);
    EXPECT_EQ(s.dwIndex, 4u);
}

TEST_F(SmsTest, ServiceCentreInjectionRefused)
{
    MsgConfigRecord rec{};
    rec.cbSize = sizeof(rec);
    rec.dwParams = 1;
    // Unfiltered, the quote would close the address string and the semicolon would start a second
    // command, +CMGD=1, on the same line.
    FillAddress(rec.raSvcCtrAddress, u"4412\";+CMGD=1");
    rilhost::RequestResult r = IssueRecord(RIL_IOCTL_SETMSGCONFIG, rec);
    // The request itself is accepted; the refusal arrives as its result value.
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.value, E_INVALIDARG);
    EXPECT_TRUE(NoAt("AT+CSCA"));
    EXPECT_TRUE(NoAt("AT+CMGD"));
}

}  // namespace
