// Scenario scripts: parsing and playback.
#include "tests/unit/simmodem/modem_port.h"

namespace simtest {
namespace {

using simmodem::Script;
using simmodem::ScriptPlayer;
using simmodem::ScriptStep;

// Checks scenario scripts in two stages: Parse turns text into a list of steps or an error that
// names the line, and ScriptPlayer runs the steps against a live modem on its own while the test
// talks to the same modem through the port. The test and the player keep in step through what each
// can see of the other: the player awaits a command, the test awaits a line from the modem. Wait
// comes before the checks of EndRequested and Error, which describe a finished run.
struct ParseCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: parses
};

// Parsing needs no modem, so this does not build on ModemTest.
class ScriptParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ScriptParse, ParsesOrNamesTheLine) {
  Script s;
  std::string error;
  bool ok = Script::Parse(GetParam().text, &s, &error);
  if (GetParam().error) {
    EXPECT_FALSE(ok);
    // The whole message is compared, including the line number, which counts from 1.
    EXPECT_EQ(error, GetParam().error);
  } else {
    EXPECT_TRUE(ok) << error;
  }
}

// Backslashes are doubled so that the escapes reach Parse as text: "\\r" in this table is a
// backslash and an r in the script. The row everyStep only shows that the steps are accepted, not
// what they do.
const ParseCase kParse[] = {
    {"empty", "", nullptr},
    {"comments", "# a comment\n\n   # indented\n", nullptr},
    {"everyStep",
     "wait 10\nat 20\nawait AT+CFUN=1 500\nawait \"AT+COPS=3,2;+COPS?\"\nsend \\x01\\r\nurc +CREG: 1\n"
     "answer AT+CSQ => +CSQ: 5,5\\r\\n0\\r\nanswer* AT+CGMI => X\\r\\n0\\r\nfail * => cme 10\nfail AT+C => error\n"
     "silent on\nsilent off\ndelay 5\ndrop 2\nsplit 10 3\nring +441234\nring 0123 129\nhangup all\nhangup 1\n"
     "accept 1\nsms 0406914421430000\nsms-text +441234 hello there\nstatus-report 06\nbroadcast 00\n"
     "cb-text 50 news\nsignal 20\nsignal 20 3\ncreg 5\nsim pin\nsim ready\nsim busy\nsim idle\n"
     "time 2008 3 9 2 15 0 32\ntime 2008 3 9 2 15 0 -20 1\nreset\nreset announce\nend\n",
     nullptr},
    {"unknownStep", "wait 1\nfly 2\n", "line 2: unknown step \"fly\""},
    {"waitWithoutTime", "wait\n", "line 1: wait needs milliseconds"},
    {"answerWithoutArrow", "answer AT+CSQ 0\\r\n", "line 1: expected PATTERN => ..."},
    {"badEscape", "send \\q\n", "line 1: bad escape"},
    {"badFail", "fail * => cme\n", "line 1: error code expected"},
    {"badSim", "sim lost\n", "line 1: sim ready|pin|puk|absent|busy|idle"},
    {"shortTime", "time 2008 3 9\n", "line 1: time YEAR MONTH DAY HOUR MINUTE SECOND ZONE [DST]"},
};
INSTANTIATE_TEST_SUITE_P(Parse, ScriptParse, ::testing::ValuesIn(kParse),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ScriptParseSteps, EscapesAndKinds) {
  Script s;
  std::string error;
  ASSERT_TRUE(Script::Parse("send a\\r\\n\\x1A\\z\\e\\\\\nanswer* AT+CSQ => 0\\r\nfail AT+X => cms 331\n", &s, &error));
  ASSERT_EQ(s.steps.size(), 3u);
  EXPECT_EQ(s.steps[0].kind, ScriptStep::Kind::Send);
  // Seven bytes: a, CR, LF, 0x1A from \x1A, 0x1A again from its short form \z, 0x1B from \e, and
  // one backslash.
  EXPECT_EQ(s.steps[0].text, "a\r\n\x1A\x1A\x1B\\");
  EXPECT_EQ(s.steps[1].kind, ScriptStep::Kind::Answer);
  // The star after answer removes the limit on uses, which is stored as -1.
  EXPECT_EQ(s.steps[1].times, -1);
  EXPECT_EQ(s.steps[1].text, "AT+CSQ");
  EXPECT_EQ(s.steps[1].text2, "0\r");
  EXPECT_EQ(s.steps[2].error, simmodem::ErrorKind::Cms);
  // The error family is kept in error and its code in numbers, so "cms 331" is split in two.
  EXPECT_EQ(s.steps[2].numbers, std::vector<int>{331});
  EXPECT_EQ(s.steps[2].line, 3);
}

TEST_F(ModemTest, ScriptPlaysAgainstTheModem) {
  Script s;
  std::string error;
  ASSERT_TRUE(Script::Parse("answer AT+COPS? => +COPS: 0,2,\"20201\",2\\r\\n0\\r\n"
                            "urc +CREG: 2\n"
                            "await AT+CFUN=1 3000\n"
                            "wait 10\n"
                            "urc +CREG: 1\n"
                            "ring +441234\n"
                            "end\n",
                            &s, &error))
      << error;
  ScriptPlayer player;
  player.Start(modem, s);
  // This line comes from the second step, so once it has arrived the answer rule from the first
  // step is in place and AT+COPS? can be sent.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 2\r\n");
  EXPECT_EQ(port->Cmd("AT+COPS?"), "+COPS: 0,2,\"20201\",2\r\n0\r");
  // This is the command the await step is waiting for; the steps after it cannot run earlier.
  EXPECT_EQ(port->Cmd("AT+CFUN=1"), "0\r");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 1\r\n");
  EXPECT_FALSE(port->ReadUntil("%CPI: 1,0,0,0,1,0,\"+441234\",145,,0\r\n").empty());
  // The player must have finished before its end state and the modem's calls are looked at.
  ASSERT_TRUE(player.Wait(3s));
  EXPECT_TRUE(player.EndRequested());
  EXPECT_EQ(player.Error(), "");
  // The script ends without a hang-up, so the ringing call is still there.
  EXPECT_EQ(modem.Calls().size(), 1u);
}

TEST_F(ModemTest, ScriptAwaitTimesOut) {
  Script s;
  // The test never sends this command, so the await gives up after 50 ms.
  ASSERT_TRUE(Script::Parse("await AT+NEVER 50\nurc +CREG: 9\n", &s, nullptr));
  ScriptPlayer player;
  player.Start(modem, s);
  ASSERT_TRUE(player.Wait(3s));
  EXPECT_FALSE(player.EndRequested());
  EXPECT_EQ(player.Error(), "line 1: no command \"AT+NEVER\" in time");
  EXPECT_EQ(port->Drain(50ms), "");  // the steps after a failed await do not run
}

TEST_F(ModemTest, ScriptStopEndsAWait) {
  Script s;
  ASSERT_TRUE(Script::Parse("wait 60000\nurc +CREG: 9\n", &s, nullptr));
  ScriptPlayer player;
  player.Start(modem, s);
  auto t0 = std::chrono::steady_clock::now();
  player.Stop();
  // The script would wait 60 s. A stop that sat through the wait would miss this limit, which is
  // wide enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_TRUE(player.Finished());
  // The script was cut short before any end step, so no end was requested.
  EXPECT_FALSE(player.EndRequested());
}

TEST_F(ModemTest, ScriptLinesRunAtOnce) {
  std::string error;
  ASSERT_TRUE(simmodem::RunScriptLine(modem, "urc +CREG: 5", &error)) << error;
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 5\r\n");
  // Only sets up a rule; the error appears when the next matching command arrives.
  ASSERT_TRUE(simmodem::RunScriptLine(modem, "fail AT+CSQ => cme 30", &error)) << error;
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CME ERROR: 30\r");
  // The second parameter, 2, sends new messages straight to the port as +CMT, the line awaited
  // below.
  ASSERT_EQ(port->Cmd("AT+CNMI=1,2,0,0,0"), "0\r");
  ASSERT_TRUE(simmodem::RunScriptLine(modem, "sms-text +441234 hi", &error)) << error;
  EXPECT_FALSE(port->ReadUntil("+CMT: ").empty());
  EXPECT_FALSE(simmodem::RunScriptLine(modem, "bogus", &error));
  EXPECT_EQ(error, "line 1: unknown step \"bogus\"");
  ASSERT_TRUE(simmodem::RunScriptLine(modem, "sim pin", &error));
  EXPECT_EQ(modem.GetSimState(), simmodem::SimState::SimPin);
}

}  // namespace
}  // namespace simtest
