// The simulator's engine: command-line splitting, result formats, logging, fault injection, the pty.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/unit/simmodem/modem_port.h"

namespace simtest {
namespace {

// One command line and the complete answer expected for it. The name becomes the test's suffix, so
// within a table it must be unique and made of letters, digits or underscores, or googletest
// rejects it.
struct Exchange {
  const char* name;
  const char* command;
  const char* answer;
};

// googletest builds a new fixture object for each row, so a row that needs an earlier setting
// makes it in its own command line, as "ATS0=2;S0?" does.
class Answers : public ModemTest, public ::testing::WithParamInterface<Exchange> {};

// The whole text is compared, so a missing carriage return or a report that slips in before the
// final result fails the row.
TEST_P(Answers, AnswerIsExact) { EXPECT_EQ(port->Cmd(GetParam().command), GetParam().answer); }

// The initialisation pieces the driver sends with an empty registry, each accepted with the numeric OK.
const Exchange kInitPieces[] = {
    {"basic", "ATZE0S0=0Q0V0X3&C1&D1", "0\r"},
    {"extended", "AT+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+COLP=0;+CCWA=1;"
                 "+CMUT=0;+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1", "0\r"},
    {"clip", "AT+CLIP=1;+CLIR=0", "0\r"},
    {"version", "AT@v;+RADIOVER", "1.0.0\r\n+RADIOVER: SM-3G-R1\r\n0\r"},
    {"signal", "AT@VYKCSQ=1;+ENCSQ=1", "0\r"},
    {"dis", "AT@VYKDIS=1;@VYKSAP=1", "0\r"},
    {"creg2", "AT+CREG=2", "0\r"},
    {"svn", "AT@SVN=1", "0\r"},
    {"mask", "AT+VYKmaskW1=0,0", "0\r"},
    {"qos", "AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0", "0\r"},
    {"nv", "AT+VYKNV=1,12,8,6", "0\r"},
    {"cssn", "AT+CSSN=0,1", "0\r"},
    {"hsdpa", "AT+HSDPA=2", "0\r"},
    {"ctzr", "AT+VYKCTZR=1", "0\r"},
    {"cniv", "AT+VYKCNIV=0", "0\r"},
    {"agps", "AT+VYKAGPS=5", "0\r"},
    {"ens", "AT+VYKENS=0", "0\r"},
    {"agpsfeature", "AT@AGPSFeature=0", "0\r"},
    {"final", "AT", "0\r"},
    {"attach", "AT+CGAATT=2,1,0", "0\r"},
    {"band", "AT+BANDSET=0", "0\r"},
    {"clock", "AT@SYSTEMTIME=12,30,0,2024,5,6", "0\r"},
    {"pplmn", "AT+VYK_PPLMN=0,\"20201\"", "0\r"},
    {"agpsaddr", "AT@AGPSADDRESS=10,1,2,3,7275", "0\r"},
    {"dormancy", "AT@VYKDORMANCYSET=3;@VYKPDPFD=0", "0\r"},
    {"throttle", "AT+ENCSQ=0;", "0\r"},
    {"throttle2", "AT+ENCSQ=0;+CREG=1", "0\r"},
    {"reinit", "ATE0", "0\r"},
};
INSTANTIATE_TEST_SUITE_P(Init, Answers, ::testing::ValuesIn(kInitPieces),
                         [](const auto& i) { return std::string(i.param.name); });

// An answer is the information lines, then one numeric result: 0 for OK, 4 for ERROR. In
// errorStopsLine the +CSQ line has already gone out when +FOO fails; the failure ends the command
// line, so +CGMI adds nothing. In typo, +CLCCC must not be taken for a shorter command name that
// it begins with.
const Exchange kBasics[] = {
    {"unknown", "AT+FOO", "4\r"},
    {"unknownMaker", "AT@NOSUCH=1", "4\r"},
    {"typo", "AT+CLCCC", "4\r"},
    {"badSyntax", "AT+CPIN=\"1234", "4\r"},
    {"errorStopsLine", "AT+CSQ;+FOO;+CGMI", "+CSQ: 20,99\r\n4\r"},
    {"lowerCase", "at+cgact=0,1", "0\r"},
    {"pinQuery", "AT+CPIN?", "+CPIN: READY\r\n0\r"},
    {"imsi", "AT+CIMI", "001010123456789\r\n0\r"},
    {"equipment", "AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN", "SIMMODEM\r\nSM-3G\r\n1.0.0\r\n+RADIOVER: SM-3G-R1\r\n490154203237518\r\n0\r"},
    {"sregister", "ATS0=2;S0?", "002\r\n0\r"},
    {"settingQuery", "AT+HSDPA=1;+HSDPA?", "+HSDPA: 1\r\n0\r"},
    {"cfun", "AT+CFUN?", "+CFUN: 1\r\n0\r"},
    {"noiseBeforeAt", "xxAT", "0\r"},
};
INSTANTIATE_TEST_SUITE_P(Basics, Answers, ::testing::ValuesIn(kBasics),
                         [](const auto& i) { return std::string(i.param.name); });

// Numeric setting commands: the value before and after a Set, the test answer, the range and the action form.
const Exchange kSettings[] = {
    {"cmee", "AT+CMEE?;+CMEE=2;+CMEE?;+CMEE=?", "+CMEE: 1\r\n+CMEE: 2\r\n+CMEE: (0-2)\r\n0\r"},
    {"cmeeRange", "AT+CMEE=3", "4\r"},
    {"cmeeAction", "AT+CMEE", "4\r"},
    {"cpi", "AT%CPI?;%CPI=4;%CPI?;%CPI=?", "%CPI: 1\r\n%CPI: 4\r\n%CPI: (0-4)\r\n0\r"},
    {"cpiRange", "AT%CPI=5", "4\r"},
    {"vykdis", "AT@VYKDIS?;@VYKDIS=1;@VYKDIS?;@VYKDIS=?", "@VYKDIS: 0\r\n@VYKDIS: 1\r\n0\r"},
    {"vykdisRange", "AT@VYKDIS=2", "4\r"},
    {"crc", "AT+CRC?;+CRC=1;+CRC?;+CRC=0;+CRC?;+CRC=?", "+CRC: 0\r\n+CRC: 1\r\n+CRC: 0\r\n0\r"},
    {"crcAction", "AT+CRC", "4\r"},
    {"vykctzr", "AT+VYKCTZR?;+VYKCTZR=2;+VYKCTZR?;+VYKCTZR=?", "+VYKCTZR: 0\r\n+VYKCTZR: 2\r\n0\r"},
    {"vykctzrRange", "AT+VYKCTZR=3", "4\r"},
    {"ctzv", "AT%CTZV?;%CTZV=1;%CTZV?;%CTZV=?", "%CTZV: 0\r\n%CTZV: 1\r\n0\r"},
    {"ctzvRange", "AT%CTZV=2", "4\r"},
    {"vykcsq", "AT@VYKCSQ?;@VYKCSQ=1;@VYKCSQ?;@VYKCSQ=?", "@VYKCSQ: 0\r\n@VYKCSQ: 1\r\n@VYKCSQ: (0,1)\r\n0\r"},
    {"csq", "AT%CSQ?;%CSQ=1;%CSQ?;%CSQ=?", "%CSQ: 0\r\n%CSQ: 1\r\n%CSQ: (0,1)\r\n0\r"},
    {"csqRange", "AT%CSQ=2", "4\r"},
    {"cgsms", "AT+CGSMS?;+CGSMS=3;+CGSMS?;+CGSMS=?", "+CGSMS: 1\r\n+CGSMS: 3\r\n+CGSMS: (0-3)\r\n0\r"},
    {"cgsmsRange", "AT+CGSMS=4", "+CME ERROR: 3\r"},
    {"cgsmsAction", "AT+CGSMS", "4\r"},
    {"als", "AT+ALS?;+ALS=1;+ALS?;+ALS=?", "+ALS: 0\r\n+ALS: 1\r\n+ALS: (0,1)\r\n0\r"},
    {"alsRange", "AT+ALS=2", "+CME ERROR: 3\r"},
    {"cscs", "AT+CSCS?;+CSCS=\"UCS2\";+CSCS?", "+CSCS: \"IRA\"\r\n+CSCS: \"UCS2\"\r\n0\r"},
};
// The queries run left to right within one command line, so the first shows the power-on value and
// the next the value just set. Refusals differ by command: a value out of range gives 4 for +CMEE
// or %CPI, but +CME ERROR: 3 for +CGSMS and +ALS.
INSTANTIATE_TEST_SUITE_P(Settings, Answers, ::testing::ValuesIn(kSettings),
                         [](const auto& i) { return std::string(i.param.name); });

// The steps form one chain: each expected text depends on the verbose, echo and quiet state left
// by the lines before it, so they can't be reordered or cut singly.
TEST_F(ModemTest, VerboseAndEchoFollowTheirCommands) {
  // V1 already governs the answer to its own line, which is why OK comes back as a word framed by
  // CR LF on both sides.
  port->Write("ATV1\r");
  EXPECT_EQ(port->ReadUntil("\r\nOK\r\n"), "\r\nOK\r\n");
  EXPECT_TRUE(modem.Verbose());
  port->Write("AT+FOO\r");
  EXPECT_EQ(port->ReadUntil("\r\nERROR\r\n"), "\r\nERROR\r\n");
  port->Write("AT+CSQ\r");
  // Verbose mode puts CR LF before the information line as well, so two pairs meet between +CSQ
  // and OK. Stopping at "OK\r\n" takes in both parts.
  EXPECT_EQ(port->ReadUntil("OK\r\n"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
  modem.SetSimPresent(false);
  port->Write("AT+CIMI\r");
  // The error keeps its number in verbose mode, because V selects the framing while +CMEE selects
  // how the error is expressed.
  EXPECT_EQ(port->ReadUntil("10\r\n"), "\r\n+CME ERROR: 10\r\n");
  modem.SetSimPresent(true);
  EXPECT_EQ(port->Cmd("ATE1V0"), "0\r");  // the line itself is not echoed: echo was still off
  EXPECT_TRUE(modem.Echo());
  EXPECT_EQ(port->Cmd("AT"), "AT\r0\r");
  // Echo is still on while this line arrives, so it comes back once more; the next AT shows that
  // echo has ended.
  EXPECT_EQ(port->Cmd("ATE0"), "ATE0\r0\r");
  EXPECT_EQ(port->Cmd("AT"), "0\r");
  port->Write("ATQ1\r");  // quiet: no result codes at all
  EXPECT_EQ(port->Drain(200ms), "");
  port->Write("AT+CSQ\r");
  // Information text still comes in quiet mode, but no final result follows it, so the read stops
  // at the line's own CR LF.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CSQ: 20,99\r\n");
}

// The SIM is taken out to get a command that fails for a known reason. +CMEE acts at once on the
// rest of its line: the same +CIMI gives plain 4 after +CMEE=0 and +CME ERROR: 10 after +CMEE=1.
// The +CPMS query then runs with mode 1 still set and reports in the +CMS family.
TEST_F(ModemTest, ErrorsFollowCmee) {
  modem.SetSimPresent(false);
  EXPECT_EQ(port->Cmd("AT+CMEE=0;+CIMI"), "4\r");
  EXPECT_EQ(port->Cmd("AT+CMEE=1;+CIMI"), "+CME ERROR: 10\r");
  EXPECT_EQ(port->Cmd("AT+CPMS?"), "+CMS ERROR: 310\r");
}

// The log holds entries 0, 1 and 2 here. Expect searches forward from a cursor and moves it past
// the match, while AwaitCommand searches from an index given by the caller and returns the index
// found.
TEST_F(ModemTest, LogExpectAndAwait) {
  ASSERT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 20,99\r\n0\r");
  ASSERT_EQ(port->Cmd("AT+CREG?"), "+CREG: 0,1\r\n0\r");
  ASSERT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 20,99\r\n0\r");
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT+CSQ", "AT+CREG?", "AT+CSQ"}));
  // This match at entry 1 skips the first AT+CSQ, so the next Expect finds entry 2.
  EXPECT_EQ(modem.Expect("AT+CREG", 1s), "AT+CREG?");
  EXPECT_EQ(modem.Expect("AT+CSQ", 1s), "AT+CSQ");
  EXPECT_FALSE(modem.Expect("AT+CSQ", 50ms));  // the cursor is past both
  // Starting at index 1 passes over entry 0 and gives 2, although the cursor is already beyond
  // that entry.
  EXPECT_EQ(modem.AwaitCommand("AT+CSQ", 1s, 1), 2u);
  EXPECT_EQ(modem.AwaitCommand("AT+CREG?", 1s, 0, simmodem::Match::Exact), 1u);
  // "REG" occurs inside AT+CREG? but doesn't begin it, so a prefix search runs into its time limit
  // and the Contains search below succeeds.
  EXPECT_FALSE(modem.AwaitCommand("REG", 50ms, 0, simmodem::Match::Prefix));
  EXPECT_EQ(modem.AwaitCommand("REG", 50ms, 0, simmodem::Match::Contains), 1u);
  // A command sent later wakes a waiter.
  std::thread later([this] {
    // The pause gives the main thread time to be waiting inside Expect before the command is
    // written.
    std::this_thread::sleep_for(50ms);
    port->Write("AT+CGMI\r");
  });
  // This must stay an EXPECT: a failed ASSERT would return from the test with the thread still
  // joinable, and its destructor would then end the whole program.
  EXPECT_EQ(modem.Expect("AT+CGMI", 3s), "AT+CGMI");
  // Joining first ensures the other thread has finished with the port before this one reads from
  // it.
  later.join();
  EXPECT_EQ(port->ReadAnswer(), "SIMMODEM\r\n0\r");
}

// A scripted answer is the complete text, final result included. The queued one goes to the next
// command, the +COPS one is good for two uses, and a count of -1 lasts until ClearScripts.
TEST_F(ModemTest, ScriptedAnswersReplaceTheModemsOwn) {
  modem.QueueAnswer("+CSQ: 5,5\r\n0\r");
  modem.ScriptAnswer("AT+COPS?", "+COPS: 0\r\n0\r", 2);
  modem.ScriptAnswer("AT+CGMM", "X\r\n0\r", -1, simmodem::Match::Exact);
  EXPECT_EQ(port->Cmd("AT+CREG?"), "+CSQ: 5,5\r\n0\r");  // the next command, whatever it is
  EXPECT_EQ(port->Cmd("AT+COPS?"), "+COPS: 0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+COPS?"), "+COPS: 0\r\n0\r");
  // The two scripted uses are spent, so the modem's own operator line is back.
  EXPECT_EQ(port->Cmd("AT+COPS?"), "+COPS: 0,0,\"Sim Telecom\",2\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGMM"), "X\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGMM"), "X\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGMM;+CGMI"), "SM-3G\r\nSIMMODEM\r\n0\r");  // exact match only
  modem.ClearScripts();
  EXPECT_EQ(port->Cmd("AT+CGMM"), "SM-3G\r\n0\r");
}

// Forced errors are each used once. The filtered one takes AT+CPIN?, then the two without a filter
// are used up in the order they were set: 331 for the first AT+CSQ, 4 for the second, and the
// third is answered normally.
TEST_F(ModemTest, ForcedErrors) {
  modem.FailNext(simmodem::ErrorKind::Cme, 515, "AT+CPIN?");
  modem.FailNext(simmodem::ErrorKind::Cms, 331);
  modem.FailNext(simmodem::ErrorKind::Error);
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CME ERROR: 515\r");
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CMS ERROR: 331\r");
  EXPECT_EQ(port->Cmd("AT+CSQ"), "4\r");
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 20,99\r\n0\r");
  // A forced error does not run the command.
  modem.FailNext(simmodem::ErrorKind::Error, 0, "AT+CREG=");
  EXPECT_EQ(port->Cmd("AT+CREG=2"), "4\r");
  // The first number is still 0, which proves that the refused +CREG=2 never reached the setting.
  EXPECT_EQ(port->Cmd("AT+CREG?"), "+CREG: 0,1\r\n0\r");
}

TEST_F(ModemTest, SilenceAndDroppedAnswers) {
  modem.SetSilent(true);
  port->Write("AT+CSQ\r");
  // Finding the command in the log proves that the modem has read it, so the quiet that follows is
  // a withheld answer and not a line still on its way.
  ASSERT_TRUE(modem.Expect("AT+CSQ", 2s));
  EXPECT_EQ(port->Drain(200ms), "");
  modem.SetSilent(false);
  // Exactly one answer arrives: what was withheld during the silence is not delivered afterwards.
  EXPECT_EQ(port->Cmd("AT+CGMI"), "SIMMODEM\r\n0\r");
  modem.DropNext(1);
  port->Write("AT+CGMI\r");
  ASSERT_TRUE(modem.Expect("AT+CGMI", 2s));
  EXPECT_EQ(port->Drain(200ms), "");
  EXPECT_EQ(port->Cmd("AT"), "0\r");
}

TEST_F(ModemTest, GarbageAndRawBytesArriveAsWritten) {
  // The length of 7 is needed because the data ends in a zero byte, and a string built from the
  // bare literal would stop before it. The stop pattern below has an explicit length for the same
  // reason.
  modem.SendGarbage(std::string("\x01\xFFzz\r\n\0", 7));
  EXPECT_EQ(port->ReadUntil(std::string_view("\0", 1)), std::string("\x01\xFFzz\r\n\0", 7));
  modem.InjectUnsolicited("+CREG: 5");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 5\r\n");
}

TEST_F(ModemTest, SplitAnswerIsWrittenInTwoPieces) {
  // The process id in the name keeps test processes that run at the same time from writing to one
  // file.
  std::string path = ::testing::TempDir() + "simmodem_split_" + std::to_string(::getpid()) + ".txt";
  ASSERT_TRUE(modem.SetTranscript(path));
  // The first piece is 4 bytes long, "+CSQ", and the remaining ": 20,99" with both endings follows
  // 100 ms later. The reader must still see one unbroken answer; the transcript is what shows the
  // two writes.
  modem.SplitNext(100ms, 4);
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 20,99\r\n0\r");
  // The second piece must have been written before the transcript is ended, or its line could be
  // absent from the file.
  ASSERT_TRUE(modem.WaitDrained(2s));
  modem.SetTranscript("");
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string t = ss.str();
  EXPECT_NE(t.find("> AT+CSQ\n"), std::string::npos) << t;
  EXPECT_NE(t.find("< +CSQ\n"), std::string::npos) << t;
  // Control characters appear in the transcript as a backslash and a letter, hence the doubled
  // backslashes here.
  EXPECT_NE(t.find("< : 20,99\\r\\n0\\r\n"), std::string::npos) << t;
  std::remove(path.c_str());
}

TEST_F(ModemTest, TranscriptKeepsSecretsOut) {
  std::string path = ::testing::TempDir() + "simmodem_secret_" + std::to_string(::getpid()) + ".txt";
  ASSERT_TRUE(modem.SetTranscript(path));
  modem.SetPinRequired(true);
  // The reset takes the modem back to power-on with the PIN now pending, so the +CPIN below has a
  // code to accept.
  modem.Reset();
  ASSERT_EQ(port->Cmd("AT+CPIN=\"1234\""), "0\r");
  ASSERT_EQ(port->Cmd("AT+CLCK=\"SC\",2;+CLCK=\"SC\",1,\"1234\";+CPWD=\"SC\",\"1234\",\"9876\""), "+CLCK: 1\r\n0\r");
  ASSERT_EQ(port->Cmd("AT+CACM=5678;+CAMM=10,\"5678\""), "0\r");
  modem.SetTranscript("");
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string t = ss.str();
  // These three searches would also pass on an empty file; the masked lines expected further down
  // prove that the commands were recorded. Masking covers quoted and bare codes, while arguments
  // such as "SC" and 10 stay readable.
  EXPECT_EQ(t.find("1234"), std::string::npos) << t;
  EXPECT_EQ(t.find("9876"), std::string::npos) << t;
  EXPECT_EQ(t.find("5678"), std::string::npos) << t;
  EXPECT_NE(t.find("> AT+CPIN=\"***\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("> AT+CLCK=\"SC\",2;+CLCK=\"SC\",1,\"***\";+CPWD=\"SC\",\"***\",\"***\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find("> AT+CACM=***;+CAMM=10,\"***\"\n"), std::string::npos) << t;
  EXPECT_EQ(modem.Commands()[0], "AT+CPIN=\"1234\"");  // the log keeps the exact text
  std::remove(path.c_str());
}

// The wait on the log matters in both halves: the report must be injected after the modem has
// taken the command and while its answer is still held back.
TEST_F(ModemTest, LateAnswerLetsAnImmediateReportPass) {
  modem.DelayNext(400ms);
  port->Write("AT+CSQ\r");
  ASSERT_TRUE(modem.Expect("AT+CSQ", 2s));
  // The second argument lets the report go out ahead of the pending answer, so it is the first
  // line read.
  modem.InjectUnsolicited("+CREG: 2", true);
  EXPECT_EQ(port->ReadAnswer(), "+CREG: 2\r\n+CSQ: 20,99\r\n0\r");
  // An ordinary report waits behind a late answer, as a busy modem holds its reports.
  modem.DelayNext(200ms);
  port->Write("AT+CGMI\r");
  ASSERT_TRUE(modem.Expect("AT+CGMI", 2s));
  modem.InjectUnsolicited("+CREG: 1");
  // Reading up to the report and not just to the final result shows the order: the delayed answer
  // comes complete, then the report.
  EXPECT_EQ(port->ReadUntil("+CREG: 1\r\n"), "SIMMODEM\r\n0\r+CREG: 1\r\n");
}

// The delay belongs to the script entry, so it needs no DelayNext, and an immediate report can
// overtake this answer just as it overtakes the modem's own.
TEST_F(ModemTest, ScriptedAnswerMayBeLate) {
  modem.ScriptAnswer("AT+CSQ", "+CSQ: 1,1\r\n0\r", 1, simmodem::Match::Prefix, 300ms);
  port->Write("AT+CSQ\r");
  ASSERT_TRUE(modem.Expect("AT+CSQ", 2s));
  modem.InjectUnsolicited("+CREG: 2", true);
  EXPECT_EQ(port->ReadAnswer(), "+CREG: 2\r\n+CSQ: 1,1\r\n0\r");
}

TEST_F(ModemTest, ReportsOfACommandFollowItsFinalResult) {
  Init();
  ASSERT_EQ(port->Cmd("AT+COPS=2"), "0\r");
  // The answer above was exactly "0\r", so neither report came before it. Both must follow, +CREG
  // ahead of +CGREG.
  EXPECT_EQ(port->ReadUntil("+CGREG: 0\r\n"), "+CREG: 0\r\n+CGREG: 0\r\n");
}

TEST_F(ModemTest, ResetGoesBackToPowerOn) {
  ASSERT_EQ(port->Cmd("AT+CREG=2;+HSDPA=1"), "0\r");
  modem.SetPinRequired(true);
  modem.Reset(true);
  EXPECT_EQ(port->ReadUntil("ready\r\n"), "AT-Command Interpreter ready\r\n");
  // The first 0 shows that mode 2 was forgotten. The second is the registration state, which reads
  // 1 in tests where no PIN is pending.
  EXPECT_EQ(port->Cmd("AT+CREG?"), "+CREG: 0,0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+HSDPA?"), "+HSDPA: 2\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: SIM PIN\r\n0\r");
  EXPECT_EQ(modem.Setting("+CREG"), "");
  modem.ResetAll();
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: READY\r\n0\r");
  // ResetAll also emptied the command log and lifted the PIN requirement, which Reset had kept;
  // the one entry is the +CPIN? just sent.
  EXPECT_EQ(modem.CommandCount(), 1u);
}

TEST_F(ModemTest, SlaveMayBeClosedAndReopened) {
  EXPECT_EQ(port->Cmd("AT"), "0\r");
  port->Close();
  modem.InjectUnsolicited("+CREG: 1");  // written while nobody has the port open
  // Waiting here makes sure the report was written while the port was closed. It then stays in the
  // pty until the new Port reads it.
  ASSERT_TRUE(modem.WaitDrained(2s));
  port = std::make_unique<Port>(modem.SlavePath());
  ASSERT_TRUE(port->ok());
  EXPECT_EQ(port->ReadUntil("+CREG: 1\r\n"), "+CREG: 1\r\n");
  EXPECT_EQ(port->Cmd("AT+CGMI"), "SIMMODEM\r\n0\r");
}

TEST_F(ModemTest, SettingsAreReadBack) {
  ASSERT_EQ(port->Cmd("AT@VYKCSQ=1;+VYKmaskW1=3,4"), "0\r");
  EXPECT_EQ(modem.Setting("@VYKCSQ"), "1");
  // Names are matched without regard to case, and the answer below gives this one in capitals. The
  // value is kept as text, so a list such as 3,4 comes back whole.
  EXPECT_EQ(modem.Setting("+vykmaskw1"), "3,4");
  EXPECT_EQ(modem.Setting("+CNMI"), "");
  EXPECT_EQ(port->Cmd("AT+VYKmaskW1?"), "+VYKMASKW1: 3,4\r\n0\r");
}

TEST_F(ModemTest, StopAndRestartServeTheSamePty) {
  std::string path = modem.SlavePath();
  modem.Stop();
  EXPECT_FALSE(modem.Running());
  // The test's end of the pty stays open across Stop, so this line waits there until the restarted
  // modem reads it.
  port->Write("AT\r");
  ASSERT_TRUE(modem.Start());
  EXPECT_EQ(modem.SlavePath(), path);
  EXPECT_EQ(port->ReadAnswer(), "0\r");  // the line written while stopped is answered
}

}  // namespace
}  // namespace simtest
