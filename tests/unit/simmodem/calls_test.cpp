// Calls: dial with progress reports, the call list, hang-up, incoming and waiting calls, +CHLD, DTMF, data.
#include "tests/unit/simmodem/modem_port.h"

namespace simtest {
namespace {

// Plays both ends of a phone call against the simulated modem: AT commands go in through the port,
// while calls on the modem object act as the remote party and the network. Reads consume one
// shared buffer in order, so a result or report left unread turns up in front of the next answer
// and breaks its exact comparison. Tests therefore wait for a call's state report before sending
// the next command. Final results are the numeric V.250 codes: 0 OK, 1 CONNECT, 2 RING, 3 NO
// CARRIER, 4 ERROR, 7 BUSY.
class CallTest : public ModemTest {
 protected:
  void SetUp() override {
    ModemTest::SetUp();
    // With these delays a dialled call alerts and is answered without help from the test, so
    // waiting for the report that starts "%CPI: 1,6," is enough to have an active call.
    simmodem::DialBehaviour quick;
    quick.alertAfter = 5ms;
    quick.answerAfter = 20ms;
    modem.SetDialBehaviour(quick);
    // The expected strings below depend on these settings: +CRC=1 for "+CRING: VOICE", +CLIP=1 for
    // the caller line, +CCWA=1 for waiting calls and +CMEE=1 for numeric error codes.
    Init();
  }
  // Keeps outgoing calls alerting until the test answers them.
  void ManualRemote() {
    simmodem::DialBehaviour b;
    b.alertAfter = 0ms;
    // A negative delay means the call is not answered by itself; RemoteAnswer() has to do it.
    b.answerAfter = -1ms;
    modem.SetDialBehaviour(b);
  }
  // Two calls: 1 held (outgoing), 2 active (incoming, accepted from waiting).
  void TwoCalls() {
    ASSERT_EQ(port->Cmd("ATD+441111;"), "0\r");
    // Call 1 must be active before the next call arrives, otherwise that call would not be
    // announced as a waiting one.
    ASSERT_FALSE(port->ReadLine("%CPI: 1,6,").empty());
    // The return value is the id of the new call: 2, because 1 is taken.
    ASSERT_EQ(modem.IncomingCall("+442222", 145), 2);
    ASSERT_FALSE(port->ReadUntil("+CCWA: \"+442222\",145,1\r\n").empty());
    ASSERT_EQ(port->Cmd("AT+CHLD=2"), "0\r");
    // ReadUntil also throws away what came before this report, so the caller starts with the call
    // changes already consumed.
    ASSERT_FALSE(port->ReadUntil("%CPI: 2,6,0,1,1,0,\"+442222\",145,,0\r\n").empty());
  }
};

TEST_F(CallTest, DialReportsProgressAndHangupReleases) {
  ManualRemote();
  port->Write("ATD0123456;\r");
  EXPECT_EQ(port->ReadAnswer(), "0\r");
  // The search text is the common tail of these reports, so each read returns one whole report.
  // Comparing the full string then also proves the order 9, 3, 2 in the second field, with nothing
  // in between.
  EXPECT_EQ(port->ReadUntil("\",129,,0\r\n"), "%CPI: 1,9,0,0,0,0,\"0123456\",129,,0\r\n");
  EXPECT_EQ(port->ReadUntil("\",129,,0\r\n"), "%CPI: 1,3,0,1,0,0,\"0123456\",129,,0\r\n");
  EXPECT_EQ(port->ReadUntil("\",129,,0\r\n"), "%CPI: 1,2,1,1,0,0,\"0123456\",129,,0\r\n");
  // The third +CLCC field is the call state: 3 is alerting here, and it becomes 0, active, after
  // RemoteAnswer. The second field is the direction, 0 for a call made by the modem.
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,3,0,0,\"0123456\",129\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPAS"), "+CPAS: 4\r\n0\r");
  ASSERT_TRUE(modem.RemoteAnswer(1));
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CPI: 1,6,0,1,0,0,\"0123456\",129,,0\r\n");
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,0,0,0,\"0123456\",129\r\n0\r");
  EXPECT_EQ(port->Cmd("ATH"), "0\r");
  // The field before the last is empty while the call lives and carries the release cause at its
  // end; 16 is normal clearing. The 0 for ATH comes before both release reports, or the Cmd above
  // would have returned them too.
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CPI: 1,1,0,1,0,0,\"0123456\",129,16,0\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CPI: 1,7,0,0,0,0,\"0123456\",129,16,0\r\n");
  EXPECT_EQ(port->Cmd("AT+CLCC"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPAS"), "+CPAS: 0\r\n0\r");
}

TEST_F(CallTest, RemotePartyAnswersByItself) {
  port->Write("ATD+4930123;\r");
  EXPECT_EQ(port->ReadAnswer(), "0\r");
  // No RemoteAnswer here: the 20 ms delay from SetUp does it. The leading + makes the number type
  // 145 (international) instead of 129.
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,6,0,1,0,0,\"+4930123\",145,,0\r\n").empty());
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,0,0,0,\"+4930123\",145\r\n0\r");
}

TEST_F(CallTest, BusyRemoteEndsTheCallWithBusy) {
  // Replaces the behaviour set in SetUp as a whole.
  simmodem::DialBehaviour b;
  b.busy = true;
  b.alertAfter = 0ms;
  modem.SetDialBehaviour(b);
  ASSERT_EQ(modem.Setting("@VYKDIS"), "");
  ASSERT_EQ(port->Cmd("AT@VYKDIS=1"), "0\r");
  port->Write("ATD123;\r");
  EXPECT_EQ(port->ReadAnswer(), "0\r");
  // Cause 17 is user busy, against 16 for a normal hang-up.
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,1,0,1,0,0,\"123\",129,17,0\r\n").empty());
  EXPECT_FALSE(port->ReadUntil("@VYKDIS: 11\r\n").empty());
  // A second final result for the same dial: the 0 only accepted the command, the 7 tells how the
  // call ended.
  EXPECT_EQ(port->ReadAnswer(), "7\r");
  EXPECT_TRUE(modem.Calls().empty());
}

TEST_F(CallTest, RemoteHangupSendsNoCarrier) {
  ASSERT_EQ(port->Cmd("ATD123;"), "0\r");
  ASSERT_FALSE(port->ReadLine("%CPI: 1,6,").empty());
  ASSERT_TRUE(modem.RemoteHangup(1));
  EXPECT_FALSE(port->ReadLine("%CPI: 1,7,").empty());
  EXPECT_EQ(port->ReadAnswer(), "3\r");
  // The id is no longer known once the call has been released, so a second hang-up is refused.
  EXPECT_FALSE(modem.RemoteHangup(1));
}

TEST_F(CallTest, IncomingCallRingsUntilAnswered) {
  // Short enough for the second ring to arrive well within the read time-out.
  modem.SetRingInterval(50ms);
  ASSERT_EQ(modem.IncomingCall("+441234", 145, "", 0), 1);
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CPI: 1,0,0,0,1,0,\"+441234\",145,,0\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CPI: 1,4,0,1,1,0,\"+441234\",145,,0\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CRING: VOICE\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CLIP: \"+441234\",145,,,,0\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CRING: VOICE\r\n");  // the next ring
  // Further rings are pushed far away, because a ring between a command and its result would
  // become part of the answer that Cmd returns.
  modem.SetRingInterval(60s);
  port->Drain(150ms);  // a ring that was already due
  // Activity status 3 is ringing; a call in progress gives 4 and an idle phone 0.
  EXPECT_EQ(port->Cmd("AT+CPAS"), "+CPAS: 3\r\n0\r");
  EXPECT_EQ(port->Cmd("ATA"), "0\r");
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,6,0,1,1,0,\"+441234\",145,,0\r\n").empty());
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,1,0,0,0,\"+441234\",145\r\n0\r");
  EXPECT_EQ(port->Drain(150ms).find("RING"), std::string::npos);  // no ring after the answer
}

TEST_F(CallTest, RingWithoutExtendedFormatIsNumeric) {
  // Without +CRC the ring is the plain RING result, which is 2 in numeric form, and without +CLIP
  // no caller line follows it.
  ASSERT_EQ(port->Cmd("AT+CRC=0;+CLIP=0"), "0\r");
  ASSERT_EQ(modem.IncomingCall("555", 129, "Bob", 0), 1);
  EXPECT_EQ(port->ReadLine("%CPI: 1,4,"), "%CPI: 1,4,0,1,1,0,\"555\",129,,0\r\n");
  EXPECT_EQ(port->ReadAnswer(), "2\r");
  // State 4 is incoming. The name given to IncomingCall appears only as an extra last field here,
  // not in the %CPI report above.
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,1,4,0,0,\"555\",129,\"Bob\"\r\n0\r");
}

TEST_F(CallTest, WithheldCallerIsPresentedEmpty) {
  // The last argument is the presentation: 1 withholds the number, so +CLIP shows it empty with
  // type 128 and ends in 1, although the modem was given a real number.
  ASSERT_EQ(modem.IncomingCall("+441234", 145, "", 1), 1);
  EXPECT_FALSE(port->ReadUntil("+CLIP: \"\",128,,,,1\r\n").empty());
}

TEST_F(CallTest, HoldSwapJoinAndRelease) {
  TwoCalls();
  EXPECT_EQ(port->Cmd("AT+CLCC"),
            "+CLCC: 1,0,1,0,0,\"+441111\",145\r\n+CLCC: 2,1,0,0,0,\"+442222\",145\r\n0\r");
  // swap
  EXPECT_EQ(port->Cmd("AT+CHLD=2"), "0\r");
  // Only the state fields change places: call 1 goes from 1 (held) to 0 (active) and call 2 the
  // other way.
  EXPECT_EQ(port->Cmd("AT+CLCC"),
            "+CLCC: 1,0,0,0,0,\"+441111\",145\r\n+CLCC: 2,1,1,0,0,\"+442222\",145\r\n0\r");
  // join
  EXPECT_EQ(port->Cmd("AT+CHLD=3"), "0\r");
  // Both calls are active at once, and the fifth field, the multiparty flag, is 1 for both.
  EXPECT_EQ(port->Cmd("AT+CLCC"),
            "+CLCC: 1,0,0,0,1,\"+441111\",145\r\n+CLCC: 2,1,0,0,1,\"+442222\",145\r\n0\r");
  // private call with 2: 1 goes on hold, both leave the conference
  EXPECT_EQ(port->Cmd("AT+CHLD=22"), "0\r");
  // The argument 22 is operation 2 applied to call 2, not the number twenty-two; 12 below is
  // operation 1 on call 2.
  EXPECT_EQ(port->Cmd("AT+CLCC"),
            "+CLCC: 1,0,1,0,0,\"+441111\",145\r\n+CLCC: 2,1,0,0,0,\"+442222\",145\r\n0\r");
  // release 2 by its id
  EXPECT_EQ(port->Cmd("AT+CHLD=12"), "0\r");
  EXPECT_FALSE(port->ReadLine("%CPI: 2,7,").empty());
  // Releasing a call by its id does not bring back the held one: call 1 stays in state 1.
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,1,0,0,\"+441111\",145\r\n0\r");
  // release the held call
  EXPECT_EQ(port->Cmd("AT+CHLD=0"), "0\r");
  EXPECT_FALSE(port->ReadLine("%CPI: 1,7,").empty());
  EXPECT_EQ(port->Cmd("AT+CLCC"), "0\r");
}

TEST_F(CallTest, ReleaseActiveAcceptsTheOther) {
  TwoCalls();
  EXPECT_EQ(port->Cmd("AT+CHLD=1"), "0\r");
  EXPECT_FALSE(port->ReadLine("%CPI: 2,7,").empty());
  // Unlike the release by id, plain operation 1 also retrieves the held call, so call 1 goes from
  // state 1 to 0.
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,0,0,0,\"+441111\",145\r\n0\r");
}

TEST_F(CallTest, WaitingCallRejectedWithChld0) {
  ASSERT_EQ(port->Cmd("ATD123;"), "0\r");
  ASSERT_FALSE(port->ReadLine("%CPI: 1,6,").empty());
  ASSERT_EQ(modem.IncomingCall("456"), 2);
  ASSERT_FALSE(port->ReadUntil("+CCWA: \"456\",129,1\r\n").empty());
  // State 5 is waiting, the state of an incoming call while another one is active.
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,5,0,0,\"456\",129\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CHLD=0"), "0\r");
  // Operation 0 turns the waiting call away with cause 17, so its caller gets busy, and leaves the
  // active call alone.
  EXPECT_FALSE(port->ReadUntil("%CPI: 2,7,0,0,1,0,\"456\",129,17,0\r\n").empty());
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,0,0,0,\"123\",129\r\n0\r");
}

// One +CHLD, dial or answer command with its complete answer. With withCall set, a call is dialled
// and active before the command is sent. The name becomes part of the test name, so it must be
// unique and hold only letters, digits or underscores.
struct ChldCase {
  const char* name;
  bool withCall;
  const char* command;
  const char* answer;
};

class ChldErrors : public CallTest, public ::testing::WithParamInterface<ChldCase> {};

TEST_P(ChldErrors, Refused) {
  if (GetParam().withCall) {
    ASSERT_EQ(port->Cmd("ATD123;"), "0\r");
    // The command must meet an active call, not one that is still being set up.
    ASSERT_FALSE(port->ReadLine("%CPI: 1,6,").empty());
  }
  EXPECT_EQ(port->Cmd(GetParam().command), GetParam().answer);
}

// Error 3 is "operation not allowed" and 22 "not found": AT+CHLD=15 is operation 1 on call 5,
// which does not exist. ATA without a call gives NO CARRIER instead of an error code. The rows
// test and dialWhileActive expect success.
const ChldCase kChldErrors[] = {
    {"joinNeedsHeld", true, "AT+CHLD=3", "+CME ERROR: 3\r"},
    {"transferNeedsHeld", true, "AT+CHLD=4", "+CME ERROR: 3\r"},
    {"releaseUnknownId", true, "AT+CHLD=15", "+CME ERROR: 22\r"},
    {"nothingHeld", true, "AT+CHLD=0", "+CME ERROR: 3\r"},
    {"noCalls", false, "AT+CHLD=2", "+CME ERROR: 3\r"},
    {"badArgument", false, "AT+CHLD=x", "+CME ERROR: 3\r"},
    {"test", false, "AT+CHLD=?", "+CHLD: (0,1,1x,2,2x,3,4)\r\n0\r"},
    {"answerWithoutCall", false, "ATA", "3\r"},
    {"dialWhileActive", true, "ATD456;", "0\r"},
};
INSTANTIATE_TEST_SUITE_P(Chld, ChldErrors, ::testing::ValuesIn(kChldErrors),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(CallTest, DialWhileActiveHoldsTheActiveCall) {
  ASSERT_EQ(port->Cmd("ATD123;"), "0\r");
  ASSERT_FALSE(port->ReadLine("%CPI: 1,6,").empty());
  ASSERT_EQ(port->Cmd("ATD456;"), "0\r");
  ASSERT_FALSE(port->ReadLine("%CPI: 2,6,").empty());
  // The second dial put call 1 on hold without a +CHLD command; both calls have direction 0.
  EXPECT_EQ(port->Cmd("AT+CLCC"), "+CLCC: 1,0,1,0,0,\"123\",129\r\n+CLCC: 2,0,0,0,0,\"456\",129\r\n0\r");
  EXPECT_EQ(port->Cmd("ATD789;"), "+CME ERROR: 3\r");  // one active and one held already
}

TEST_F(CallTest, DtmfNeedsAnActiveCall) {
  EXPECT_EQ(port->Cmd("AT+VTS=1"), "+CME ERROR: 3\r");
  ASSERT_EQ(port->Cmd("ATD123;"), "0\r");
  ASSERT_FALSE(port->ReadLine("%CPI: 1,6,").empty());
  EXPECT_EQ(port->Cmd("AT+VTS=1;+VTS=2;+VTS=#"), "0\r");
  // The pair with 1 and then 0 adds a single 5 to the recorded digits.
  EXPECT_EQ(port->Cmd("AT$VTS=5,1;$VTS=5,0"), "0\r");
  EXPECT_EQ(port->Cmd("AT+VTS=X"), "+CME ERROR: 3\r");
  // 1, 2 and # come from the +VTS line and 5 from the $VTS pair. The refused commands, the 1
  // before the call and the X, leave no trace.
  EXPECT_EQ(modem.DtmfDigits(), "12#5");
}

TEST_F(CallTest, DialNeedsAnUnlockedSimExceptForEmergencies) {
  simmodem::DialBehaviour never;
  // With both delays negative the call neither alerts nor connects, so it stays where the second
  // %CPI report leaves it.
  never.alertAfter = never.answerAfter = -1ms;
  modem.SetDialBehaviour(never);
  modem.SetPinRequired(true);
  // The PIN requirement takes effect with the restart, which locks the SIM again.
  modem.Reset();
  EXPECT_EQ(port->Cmd("ATD123;"), "+CME ERROR: 11\r");
  EXPECT_EQ(port->Cmd("ATD112;"), "0\r");
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,9,0,0,0,0,\"112\",129,,0\r\n").empty());
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,3,0,1,0,0,\"112\",129,,0\r\n").empty());
  modem.SetNetworkAvailable(false);
  // Hang-up and dial share one line and so give one result. Without a network even an emergency
  // number ends in NO CARRIER.
  EXPECT_EQ(port->Cmd("ATH;D911;"), "3\r");
}

TEST_F(CallTest, DialWithoutNetworkGivesNoCarrier) {
  modem.SetNetworkAvailable(false);
  // Waits until the loss of the network has been reported, so the registration lines cannot end up
  // in the answer to the dial.
  EXPECT_FALSE(port->ReadUntil("+CGREG: 2\r\n").empty());
  EXPECT_EQ(port->Cmd("ATD123;"), "3\r");
}

TEST_F(CallTest, DialStringIsFiltered) {
  ASSERT_EQ(port->Cmd("ATD*31#0123456i;"), "0\r");
  ASSERT_EQ(modem.Calls().size(), 1u);
  // The service prefix *31# stays in the number, while the trailing i and the semicolon that marks
  // a voice call are removed.
  EXPECT_EQ(modem.Calls()[0].number, "*31#0123456");
}

TEST_F(CallTest, PacketDataDialConnectsAndEscapes) {
  EXPECT_EQ(port->Cmd("AT+CGDCONT=2,\"IP\",\"apn\""), "0\r");
  // The digit after the three asterisks picks the context, here 2, and the answer is CONNECT: from
  // now on the port carries data.
  EXPECT_EQ(port->Cmd("ATD*99***2#"), "1\r");
  port->Write("some data bytes AT+CGACT?\r");
  EXPECT_EQ(port->Drain(150ms), "");  // data, not commands
  // The escape is sent on its own after a silent period and brings the port back to command mode
  // with a 0.
  port->Write("+++");
  EXPECT_EQ(port->ReadAnswer(), "0\r");
  // Context 2 is still active: the escape leaves the connection up, which is why ATO can return to
  // it.
  EXPECT_EQ(port->Cmd("AT+CGACT?"), "+CGACT: 1,0\r\n+CGACT: 2,1\r\n0\r");
  EXPECT_EQ(port->Cmd("ATO"), "1\r");
  port->Write("+++");
  EXPECT_EQ(port->ReadAnswer(), "0\r");
  EXPECT_EQ(port->Cmd("ATH"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CGACT?"), "+CGACT: 1,0\r\n+CGACT: 2,0\r\n0\r");
  // After ATH has closed context 2 there is no connection to return to.
  EXPECT_EQ(port->Cmd("ATO"), "3\r");
}

TEST_F(CallTest, NetworkDropsTheDataCall) {
  EXPECT_EQ(port->Cmd("ATD*99#"), "1\r");
  modem.EndDataCall();
  EXPECT_EQ(port->ReadAnswer(), "3\r");
  // The port takes commands again after the network ended the call, with no escape sent.
  EXPECT_EQ(port->Cmd("AT"), "0\r");
}

TEST_F(CallTest, CircuitDataCallConnectsLater) {
  port->Write("ATD0123\r");
  // Without the semicolon the dial asks for a data call; the sixth %CPI field is then 1, where
  // voice calls show 0. CONNECT follows only after this report.
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,6,0,1,0,1,\"0123\",129,,0\r\n").empty());
  EXPECT_EQ(port->ReadAnswer(), "1\r");
  port->Write("+++");
  EXPECT_EQ(port->ReadAnswer(), "0\r");
  EXPECT_EQ(port->Cmd("ATH"), "0\r");
  EXPECT_TRUE(modem.Calls().empty());
}

}  // namespace
}  // namespace simtest
