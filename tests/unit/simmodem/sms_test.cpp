// Short messages in PDU mode: the prompt, storage, sending, received messages and status reports, cell
// broadcast.
#include "tests/unit/simmodem/modem_port.h"

namespace simtest {
namespace {

// SMS-SUBMIT to +441234, no validity period, 7-bit "hello" (15 octets).
const char* kSubmit = "01000691442143000005E8329BFD06";
// The same asking for a status report.
const char* kSubmitSrr = "21000691442143000005E8329BFD06";
// SMS-SUBMIT to the modem's own number +15550100 (16 octets).
const char* kSubmitSelf = "0100089151551000000005E8329BFD06";
// The modem's service-centre part (+447700900000).
const char* kSca = "0791447700090000";

// Init runs before each test, so the tests start from the driver's settings, among them
// +CNMI=1,2,2,2,0, and not from power-on values.
class SmsTest : public ModemTest {
 protected:
  // The base set-up comes first because Init talks to the modem through the port.
  void SetUp() override {
    ModemTest::SetUp();
    Init();
  }
  // +CMGS/+CMGW with the prompt, then the PDU and Ctrl-Z; returns the final answer.
  std::string Enter(const std::string& command, const std::string& pdu, char end = '\x1A') {
    std::string prompt = port->Cmd(command);
    // A command refused before the prompt sends no PDU. The "prompt:" prefix makes such a refusal
    // differ from the same error given after the PDU, so a test also checks at which stage it
    // came.
    if (prompt != "> \r") return "prompt:" + prompt;
    port->Write(pdu + std::string(1, end));
    return port->ReadAnswer();
  }
};

TEST_F(SmsTest, WriteReadListSendDelete) {
  // The length counts the TPDU without the service-centre part: "00" plus 30 digits is 16 octets,
  // of which 15 are counted. The second argument, 2, is the status stored unsent, which is also
  // what the next line gets without it.
  EXPECT_EQ(Enter("AT+CMGW=15,2", std::string("00") + kSubmit), "+CMGW: 1\r\n0\r");
  EXPECT_EQ(Enter("AT+CMGW=15", std::string("00") + kSubmit), "+CMGW: 2\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CMGR=1"), std::string("+CMGR: 2,,15\r\n00") + kSubmit + "\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPMS?"), "+CPMS: \"SM\",2,30,\"SM\",2,30,\"SM\",2,30\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CMSS=1"), "+CMSS: 0\r\n0\r");
  // Sending from storage changed the first message's status from 2 to 3, so the listing with
  // filter 2 further down shows just the second.
  EXPECT_EQ(port->Cmd("AT+CMGL=4"), std::string("+CMGL: 1,3,,15\r\n00") + kSubmit + "\r\n+CMGL: 2,2,,15\r\n00" +
                                        kSubmit + "\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CMGL=2"), std::string("+CMGL: 2,2,,15\r\n00") + kSubmit + "\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CMGD=1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CMGR=1"), "+CMS ERROR: 321\r");
  EXPECT_EQ(port->Cmd("AT+CMSS=1"), "+CMS ERROR: 321\r");
  // Index 31 lies beyond the 30 places and gives the same error as an empty place.
  EXPECT_EQ(port->Cmd("AT+CMGD=31"), "+CMS ERROR: 321\r");
  // With flag 4 the whole storage is emptied, and it doesn't matter that place 1 has already been
  // deleted.
  EXPECT_EQ(port->Cmd("AT+CMGD=1,4"), "0\r");
  EXPECT_TRUE(modem.StoredMessages("SM").empty());
  // The refused +CMSS added nothing, and deleting the stored message leaves the record of what was
  // sent.
  ASSERT_EQ(modem.SentMessages().size(), 1u);
  EXPECT_EQ(modem.SentMessages()[0].pdu, std::string("00") + kSubmit);
}

TEST_F(SmsTest, SendAnswersTheMessageReference) {
  // References start at 0 and rise by one with each message sent.
  EXPECT_EQ(Enter("AT+CMGS=15", std::string("00") + kSubmit), "+CMGS: 0\r\n0\r");
  EXPECT_EQ(Enter("AT+CMMS=1;+CMGS=15", std::string("00") + kSubmit), "+CMGS: 1\r\n0\r");
  EXPECT_EQ(modem.Commands().back(), std::string("00") + kSubmit);  // the PDU is logged as its own entry
  ASSERT_EQ(modem.SentMessages().size(), 2u);
  EXPECT_EQ(modem.SentMessages()[1].reference, 1);
}

// One entry with a fault in it: the length is declared in the command, and the PDU starts with its
// service-centre part.
struct BadPdu {
  const char* name;
  const char* command;
  const char* pdu;
  const char* answer;
};

class PduErrors : public SmsTest, public ::testing::WithParamInterface<BadPdu> {};

TEST_P(PduErrors, Refused) {
  // The expected answers have no "prompt:" prefix, so the prompt must open first and the refusal
  // must come from checking the PDU.
  EXPECT_EQ(Enter(GetParam().command, GetParam().pdu), GetParam().answer);
  EXPECT_TRUE(modem.SentMessages().empty());
}

// The PDU behind the length rows holds 15 octets, so 16 and 14 are both refused. The others break
// one thing each: a G among the digits, 31 digits in place of 32, a first octet of 00 that marks a
// DELIVER, and a service-centre length of FF, 255 octets, far more than follow.
const BadPdu kBadPdus[] = {
    {"lengthTooLong", "AT+CMGS=16", "0001000691442143000005E8329BFD06", "+CMS ERROR: 304\r"},
    {"lengthTooShort", "AT+CMGS=14", "0001000691442143000005E8329BFD06", "+CMS ERROR: 304\r"},
    {"notHex", "AT+CMGS=15", "00G1000691442143000005E8329BFD06", "+CMS ERROR: 304\r"},
    {"oddDigits", "AT+CMGS=15", "0001000691442143000005E8329BFD0", "+CMS ERROR: 304\r"},
    {"deliverNotSubmit", "AT+CMGS=15", "0000000691442143000005E8329BFD06", "+CMS ERROR: 304\r"},
    {"badScaLength", "AT+CMGS=15", "FF01000691442143000005E8329BFD06", "+CMS ERROR: 304\r"},
};
INSTANTIATE_TEST_SUITE_P(Pdu, PduErrors, ::testing::ValuesIn(kBadPdus),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SmsTest, PromptIsRefusedBeforeItOpens) {
  // Cmd is used here because no prompt may appear: a length of 0 or 200 is refused from the
  // command alone.
  EXPECT_EQ(port->Cmd("AT+CMGS=0"), "+CMS ERROR: 304\r");
  EXPECT_EQ(port->Cmd("AT+CMGS=200"), "+CMS ERROR: 304\r");
  EXPECT_EQ(port->Cmd("AT+CMGF=1"), "+CMS ERROR: 303\r");
}

TEST_F(SmsTest, EscapeCancelsTheEntry) {
  // Escape ends the entry with a plain OK and no +CMGS line, and the text typed so far is dropped.
  EXPECT_EQ(Enter("AT+CMGS=15", std::string("00") + kSubmit, '\x1B'), "0\r");
  EXPECT_TRUE(modem.SentMessages().empty());
  EXPECT_EQ(port->Cmd("AT"), "0\r");  // back in command mode
}

TEST_F(SmsTest, SendWithoutNetwork) {
  modem.SetNetworkAvailable(false);
  // The report shows that the loss of network has taken effect; a message sent earlier might still
  // go through. The prompt opens even so, and the error comes after the PDU.
  ASSERT_FALSE(port->ReadUntil("+CGREG: 2\r\n").empty());
  EXPECT_EQ(Enter("AT+CMGS=15", std::string("00") + kSubmit), "+CMS ERROR: 331\r");
}

TEST_F(SmsTest, ForcedErrorOnThePdu) {
  // The filter fits the PDU, which begins with 00, and not the AT+CMGS line, so the prompt opens
  // normally and the error lands on the second step.
  modem.FailNext(simmodem::ErrorKind::Cms, 500, "00");
  EXPECT_EQ(Enter("AT+CMGS=15", std::string("00") + kSubmit), "+CMS ERROR: 500\r");
}

TEST_F(SmsTest, ReceivedMessageShownDirectly) {
  std::string tpdu = simmodem::SimModem::MakeDeliverPdu("+441234", "hello");
  ASSERT_EQ(tpdu.size(), 42u);
  EXPECT_EQ(tpdu.substr(0, 16), "0406914421430000");
  // The 42 digits are 16 of header, 14 of time stamp and 12 of length and text. The stamp, digits
  // 16 to 29, is left out of the comparison.
  EXPECT_EQ(tpdu.substr(30), "05E8329BFD06");
  EXPECT_EQ(modem.DeliverSms(tpdu), 0);
  // The length of 21 leaves out the 8 octets of the service-centre part, although that part is
  // sent in front of the TPDU. The 0 returned above means that no storage place was used.
  EXPECT_EQ(port->ReadUntil(tpdu + "\r\n"), "+CMT: \"\",21\r\n" + std::string(kSca) + tpdu + "\r\n");
  EXPECT_TRUE(modem.StoredMessages().empty());
}

TEST_F(SmsTest, ReceivedMessageStoredAndIndicated) {
  ASSERT_EQ(port->Cmd("AT+CNMI=1,1,0,0,0"), "0\r");
  std::string tpdu = simmodem::SimModem::MakeDeliverPdu("+441234", "hello");
  // With 1 as the second +CNMI value the message is stored, and the result is its place.
  EXPECT_EQ(modem.DeliverSms(tpdu), 1);
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CMTI: \"SM\",1\r\n");
  EXPECT_EQ(port->Cmd("AT+CMGL=0"), "+CMGL: 1,0,,21\r\n" + std::string(kSca) + tpdu + "\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CMGL=0"), "0\r");  // listed once, now read
  EXPECT_EQ(port->Cmd("AT+CMGR=1"), "+CMGR: 1,,21\r\n" + std::string(kSca) + tpdu + "\r\n0\r");
  ASSERT_EQ(port->Cmd("AT+CNMI=1,0,0,0,0"), "0\r");
  // The flag says that the PDU already starts with its service-centre part. With 0 in +CNMI the
  // message is stored in place 2 without any indication.
  EXPECT_EQ(modem.DeliverSms(std::string(kSca) + tpdu, true), 2);
  EXPECT_EQ(port->Drain(100ms), "");
  modem.SetStorageCapacity("SM", 2);
  // Both places are taken, so delivery returns -1 and a write from the port fails with 322.
  EXPECT_EQ(modem.DeliverSms(tpdu), -1);
  EXPECT_EQ(Enter("AT+CMGW=15", std::string("00") + kSubmit), "+CMS ERROR: 322\r");
}

TEST_F(SmsTest, StatusReportFollowsARequest) {
  // With no delay the report follows straight after the final result. The first octet of this PDU,
  // 21, has the 20 bit set, which is the request for a report.
  modem.SetStatusReportDelay(0ms);
  ASSERT_EQ(port->Cmd("AT+CNMI=1,2,0,1,0"), "0\r");
  EXPECT_EQ(Enter("AT+CMGS=15", std::string("00") + kSubmitSrr), "+CMGS: 0\r\n0\r");
  // The first line ends in 44, so the search for "00" before CR LF runs on to the end of the PDU,
  // where the status octet is 00.
  std::string report = port->ReadUntil("00\r\n");
  // +CDS gives the TPDU length in hexadecimal characters: 22 octets.
  EXPECT_EQ(report.substr(0, 10), "+CDS: 44\r\n") << report;
  EXPECT_EQ(report.substr(10, 16 + 14), std::string(kSca) + "06000691442143") << report;
  // The total is 10 for the first line, 16 for the service centre, 44 for the TPDU and 2 for the
  // ending: 72 characters.
  EXPECT_EQ(report.size(), 10u + 16 + 44 + 2) << report;
  // Stored with an indication when ds is 2.
  ASSERT_EQ(port->Cmd("AT+CNMI=1,2,0,2,0"), "0\r");
  EXPECT_EQ(Enter("AT+CMGS=15", std::string("00") + kSubmitSrr), "+CMGS: 1\r\n0\r");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CDSI: \"SR\",1\r\n");
  // A report from the harness.
  ASSERT_EQ(port->Cmd("AT+CNMI=1,2,0,1,0"), "0\r");
  EXPECT_EQ(modem.DeliverStatusReport("06050691442143"), 0);
  // Seven octets are given, so the length shown is 14.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CDS: 14\r\n");
}

TEST_F(SmsTest, MessageToTheOwnNumberComesBack) {
  EXPECT_EQ(Enter("AT+CMGS=16", std::string("00") + kSubmitSelf), "+CMGS: 0\r\n0\r");
  std::string cmt = port->ReadUntil("05E8329BFD06\r\n");
  // The length is 22, one more than for +441234, because eight digits of sender take four octets
  // where six take three.
  EXPECT_EQ(cmt.substr(0, 13), "+CMT: \"\",22\r\n") << cmt;
  EXPECT_EQ(cmt.substr(13, 16 + 18), std::string(kSca) + "040891515510000000") << cmt;
  modem.SetSmsLoopback(false);
  EXPECT_EQ(Enter("AT+CMGS=16", std::string("00") + kSubmitSelf), "+CMGS: 1\r\n0\r");
  // The message is still accepted and given reference 1, but with loopback off nothing comes back
  // within the wait.
  EXPECT_EQ(port->Drain(250ms), "");
}

TEST_F(SmsTest, CellBroadcastFollowsTheChannelList) {
  ASSERT_EQ(port->Cmd("AT+CSCB=0,\"50,100-110\",\"\""), "0\r");
  EXPECT_EQ(port->Cmd("AT+CSCB?"), "+CSCB: 0,\"50,100-110\",\"\"\r\n0\r");
  std::string page = simmodem::SimModem::MakeBroadcastPage(50, 0x0010, "hi");
  // A page is 88 octets, and +CBM gives that octet count, unlike +CDS, which counts characters.
  ASSERT_EQ(page.size(), 176u);
  EXPECT_EQ(modem.DeliverBroadcast(page), 0);
  EXPECT_EQ(port->ReadUntil(page + "\r\n"), "+CBM: 88\r\n" + page + "\r\n");
  // Channel 51 is outside "50,100-110", so the page is refused with -1; 105 falls inside the range
  // and is shown.
  EXPECT_EQ(modem.DeliverBroadcast(simmodem::SimModem::MakeBroadcastPage(51, 1, "x")), -1);
  std::string page105 = simmodem::SimModem::MakeBroadcastPage(105, 1, "x");
  EXPECT_EQ(modem.DeliverBroadcast(page105), 0);
  EXPECT_FALSE(port->ReadUntil(page105 + "\r\n").empty());
  // The third value changes from 2 to 1, so pages are now stored and announced by their place
  // instead of being shown.
  ASSERT_EQ(port->Cmd("AT+CNMI=1,2,1,0,0"), "0\r");
  EXPECT_EQ(modem.DeliverBroadcast(page), 1);
  EXPECT_FALSE(port->ReadUntil("+CBMI: \"BM\",1\r\n").empty());
  EXPECT_EQ(port->Cmd("AT+CSCB=1"), "0\r");  // no channel refused any more
  EXPECT_EQ(modem.DeliverBroadcast(simmodem::SimModem::MakeBroadcastPage(51, 1, "x")), 2);
}

TEST_F(SmsTest, ServiceSettings) {
  EXPECT_EQ(port->Cmd("AT+CSMS?;+CPMS?"), "+CSMS: 0,1,1,1\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n0\r");
  // A set answers with less than a query: +CSMS leaves out the service number and +CPMS the
  // storage names. An unquoted name and empty fields are accepted.
  EXPECT_EQ(port->Cmd("AT+CSMS=1;+CPMS=SM,,"), "+CSMS: 1,1,1\r\n+CPMS: 0,30,0,30,0,30\r\n0\r");
  // The two named storages change to ME with its 50 places, while the third, not given, keeps the
  // 30 of SM.
  EXPECT_EQ(port->Cmd("AT+CPMS=\"ME\",\"ME\""), "+CPMS: 0,50,0,50,0,30\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPMS=\"XX\""), "+CMS ERROR: 302\r");
  EXPECT_EQ(port->Cmd("AT+CSCA?"), "+CSCA: \"+447700900000\",145\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CSCA=\"+441111\",145;+CSAS"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CSCA?"), "+CSCA: \"+441111\",145\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CNMI?"), "+CNMI: 1,2,2,2,0\r\n0\r");
  // The second value, 4, is refused. The query just before shows the values that Init had set.
  EXPECT_EQ(port->Cmd("AT+CNMI=1,4"), "+CMS ERROR: 302\r");
  EXPECT_EQ(port->Cmd("AT+CNMA=2"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CGSMS=3"), "0\r");
}

}  // namespace
}  // namespace simtest
