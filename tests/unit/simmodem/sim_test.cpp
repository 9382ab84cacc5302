// The SIM (PIN states, locks, files, phonebook), the network (registration, operators, signal) and the
// supplementary services and clock.
#include "tests/unit/simmodem/modem_port.h"

namespace simtest {
namespace {

// Checks the SIM, registration, operators, packet contexts, supplementary services and clock from
// two sides: commands through the port and setters on the modem object, each compared with what
// the other side then shows. The fixture does not call Init, so a test that expects an unsolicited
// report switches it on first. Reports are read one line at a time, which makes their order and
// the absence of extra lines part of the check. Many tests build on the state left by their
// earlier lines, so their steps cannot be reordered freely.
class PinTest : public ModemTest {
 protected:
  // The SIM is locked before the base class starts the modem and opens the port, so the first
  // command of a test already meets the PIN request.
  void SetUp() override {
    modem.SetPinRequired(true);
    modem.Reset();
    ModemTest::SetUp();
  }
};

TEST_F(PinTest, WrongThenRightPin) {
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: SIM PIN\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CIMI"), "+CME ERROR: 11\r");
  // Message commands report the missing PIN in their own family, +CMS ERROR 311, where other
  // commands give +CME ERROR 11.
  EXPECT_EQ(port->Cmd("AT+CMGL=4"), "+CMS ERROR: 311\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"0000\""), "+CME ERROR: 16\r");
  EXPECT_EQ(modem.PinAttemptsLeft(), 2);
  // The first value is the PIN attempts, down from 3 to 2 after the wrong entry; the other
  // counters are untouched.
  EXPECT_EQ(port->Cmd("AT+CPINC?"), "+CPINC: 2,3,10,10\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"1234\""), "0\r");
  // A correct PIN restores the full three attempts.
  EXPECT_EQ(modem.PinAttemptsLeft(), 3);
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: READY\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CIMI"), "001010123456789\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"1234\""), "+CME ERROR: 3\r");  // nothing to enter
}

TEST_F(PinTest, ThreeWrongPinsAskForThePuk) {
  // The third failure is still answered as a wrong password (16); only the commands after it say
  // that the PUK is needed (12).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(port->Cmd("AT+CPIN=\"9999\""), "+CME ERROR: 16\r");
  EXPECT_EQ(modem.GetSimState(), simmodem::SimState::SimPuk);
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: SIM PUK\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"1234\""), "+CME ERROR: 12\r");
  EXPECT_EQ(port->Cmd("AT+CIMI"), "+CME ERROR: 12\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"11111111\",\"4321\""), "+CME ERROR: 16\r");
  EXPECT_EQ(modem.PukAttemptsLeft(), 9);
  // The right PUK unlocks the SIM, makes the second argument the new PIN and sets the PUK counter
  // back to 10.
  EXPECT_EQ(port->Cmd("AT+CPIN=\"12345678\",\"4321\""), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: READY\r\n0\r");
  EXPECT_EQ(modem.Pin(), "4321");
  EXPECT_EQ(modem.PukAttemptsLeft(), 10);
  // The SIM keeps its counters over a power cycle.
  modem.Reset();
  EXPECT_EQ(port->Cmd("AT+CPIN=\"4321\""), "0\r");
}

TEST_F(PinTest, UsedUpPukBlocksTheSim) {
  // Goes straight to the PUK state, without using up the PIN first.
  modem.SetSimState(simmodem::SimState::SimPuk);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(port->Cmd("AT+CPIN=\"00000000\",\"1111\""), "+CME ERROR: 16\r");
  // After ten wrong PUKs the SIM no longer asks for a code but reports a SIM failure, 13.
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CME ERROR: 13\r");
}

TEST_F(PinTest, PinUnlockRegisters) {
  // Mode 2 adds area and cell to the +CREG report, mode 1 leaves them out of +CGREG; the two lines
  // below show the difference.
  ASSERT_EQ(port->Cmd("AT+CREG=2;+CGREG=1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CREG?"), "+CREG: 2,0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"1234\""), "0\r");
  // The result of +CPIN comes first, then circuit registration, then packet registration.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 1,\"1A2B\",\"C3D4\"\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CGREG: 1\r\n");
}

TEST_F(ModemTest, SimBusyAndAbsent) {
  modem.SetSimBusy(true);
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CME ERROR: 515\r");
  modem.SetSimBusy(false);
  modem.SetSimPresent(false);
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CME ERROR: 10\r");
  EXPECT_EQ(port->Cmd("AT+CRSM=176,28423,0,0,9"), "+CME ERROR: 10\r");
  // Putting the SIM back is enough; no restart is needed before it is ready again.
  modem.SetSimPresent(true);
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: READY\r\n0\r");
}

TEST_F(ModemTest, CfunPinErrorSwitchesTheRadioOnAnyway) {
  modem.SetCfunPinError(true);
  modem.SetPinRequired(true);
  modem.Reset();
  EXPECT_EQ(port->Cmd("AT+CFUN=0"), "0\r");
  // The error only tells that the SIM is locked. The query below shows that the radio is on all
  // the same, so a caller must not take the error as a failed switch.
  EXPECT_EQ(port->Cmd("AT+CFUN=1"), "+CME ERROR: 11\r");
  EXPECT_EQ(port->Cmd("AT+CFUN?"), "+CFUN: 1\r\n0\r");
}

TEST_F(ModemTest, FacilityLocksAndPasswords) {
  // Mode 2 asks for the state of a lock, 1 sets it and 0 clears it. "SC" is the PIN request of the
  // SIM.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"SC\",2"), "+CLCK: 0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPWD=\"SC\",\"1234\",\"5555\""), "+CME ERROR: 3\r");  // PIN not enabled
  EXPECT_EQ(port->Cmd("AT+CLCK=\"SC\",1,\"0000\""), "+CME ERROR: 16\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"SC\",1,\"1234\""), "0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"SC\",2"), "+CLCK: 1\r\n0\r");
  // The same command as above now succeeds, because the PIN can be changed only while its lock is
  // on.
  EXPECT_EQ(port->Cmd("AT+CPWD=\"SC\",\"1234\",\"5555\""), "0\r");
  EXPECT_EQ(modem.Pin(), "5555");
  EXPECT_TRUE(modem.FacilityLock("SC"));
  modem.Reset();
  // Both the lock and the new PIN outlive the restart.
  EXPECT_EQ(port->Cmd("AT+CPIN?"), "+CPIN: SIM PIN\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPIN=\"5555\""), "0\r");
  // Fixed dialling needs PIN2.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"FD\",1,\"0000\""), "+CME ERROR: 16\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"FD\",1,\"5678\""), "0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"FD\",2"), "+CLCK: 1\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"PN\",2"), "+CLCK: 0\r\n0\r");
  // An unknown facility is "not supported" (4), not "not allowed" (3).
  EXPECT_EQ(port->Cmd("AT+CLCK=\"XX\",2"), "+CME ERROR: 4\r");
}

TEST_F(ModemTest, CallBarring) {
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AO\",2,"), "+CLCK: 0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AO\",1,\"0000\",1"), "0\r");
  // The last argument is a sum of service classes, 13 = 1 + 4 + 8. The answer lists only class 1,
  // since that is the one barred above.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AO\",2,,13"), "+CLCK: 1,1\r\n0\r");
  // Barring outgoing international calls replaces barring all outgoing calls for the class.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"OI\",1,,1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AO\",2"), "+CLCK: 0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"OI\",2"), "+CLCK: 1,1\r\n0\r");
  // "AG" stands for all barring of outgoing calls at once. A wrong password is refused, but the
  // password may be left out, as in the next line.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AG\",0,\"1111\""), "+CME ERROR: 16\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AG\",0"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"OI\",2"), "+CLCK: 0\r\n0\r");
  // "AB", all barring, can be used to clear bars or to change their password, not to set them.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AB\",1"), "+CME ERROR: 3\r");
  EXPECT_EQ(port->Cmd("AT+CPWD=\"AB\",\"0000\",\"4444\""), "0\r");
  // The password changed under "AB" holds for the single bars too, so the old 0000 now fails.
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AI\",1,\"0000\""), "+CME ERROR: 16\r");
  EXPECT_EQ(port->Cmd("AT+CLCK=\"AI\",1,\"4444\""), "0\r");
  EXPECT_TRUE(modem.FacilityLock("AI"));
}

// One read-only SIM command and its complete answer; the name ends up in the test name and must be
// a valid, unique identifier.
struct FileCase {
  const char* name;
  const char* command;
  const char* answer;
};

// Each row gets its own freshly started modem, so rows cannot influence each other.
class SimFiles : public ModemTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SimFiles, Answer) { EXPECT_EQ(port->Cmd(GetParam().command), GetParam().answer); }

// The first +CRSM argument is the SIM instruction: 176 reads bytes, 178 reads a record, 192 asks
// for the file status. The answer starts with the two status bytes in decimal, 144,0 being success
// (hex 90 00). The file number is decimal as well: 28619 is 0x6FCB. Its status gives a size of
// 0x20 and a record length of 0x10, so it has 2 records and asking for record 3 fails with 148,2.
// The +CSIM length counts hex characters, 14 for the select command, which is why 10 is refused.
const FileCase kFiles[] = {
    {"imsiBinary", "AT+CRSM=176,28423,0,0,9", "+CRSM: 144,0,080910101032547698\r\n0\r"},
    {"imsiWholeFile", "AT+CRSM=176,28423,0,0", "+CRSM: 144,0,080910101032547698\r\n0\r"},
    {"imsiStatus", "AT+CRSM=192,28423,0,0,15", "+CRSM: 144,0,000000096F07040011FF5501020000\r\n0\r"},
    {"eccStatusShortForm", "AT+CRSM=192,28599", "+CRSM: 144,0,000000066FB7040011FF5501020000\r\n0\r"},
    {"cfisRecord", "AT+CRSM=178,28619,2,4,16", "+CRSM: 144,0,0200FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r"},
    {"cfisStatus", "AT+CRSM=192,28619,0,0,15", "+CRSM: 144,0,000000206FCB040011FF5501020110\r\n0\r"},
    {"recordOutOfRange", "AT+CRSM=178,28619,3,4,16", "+CRSM: 148,2\r\n0\r"},
    {"binaryOfRecordFile", "AT+CRSM=176,28619,0,0,1", "+CRSM: 148,8\r\n0\r"},
    {"missingFile", "AT+CRSM=192,28613,0,0,15", "+CRSM: 148,4\r\n0\r"},
    {"cff", "AT+CRSM=176,28435,0,0,1", "+CRSM: 144,0,55\r\n0\r"},
    {"badCommand", "AT+CRSM=12,28435,0,0,1", "+CRSM: 109,0\r\n0\r"},
    {"badNumber", "AT+CRSM=176,x", "+CME ERROR: 3\r"},
    {"simType", "AT+SIMTYPE", "+SIMTYPE: 1\r\n0\r"},
    {"ownNumber", "AT+CNUM", "+CNUM: \"\",\"+15550100\",145\r\n0\r"},
    {"csimSelect", "AT+CSIM=14,\"A0A40000026F07\"", "+CSIM: 4,\"9F0F\"\r\n0\r"},
    {"csimBadLength", "AT+CSIM=10,\"A0A40000026F07\"", "+CME ERROR: 3\r"},
};
INSTANTIATE_TEST_SUITE_P(Files, SimFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ModemTest, SimFilesAreUpdated) {
  EXPECT_EQ(port->Cmd("AT+CRSM=214,28435,0,0,1,A5"), "+CRSM: 144,0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CRSM=176,28435,0,0,1"), "+CRSM: 144,0,A5\r\n0\r");
  // The file holds one byte, so writing two is refused as a wrong length (103,0).
  EXPECT_EQ(port->Cmd("AT+CRSM=214,28435,0,0,2,A5A5"), "+CRSM: 103,0\r\n0\r");  // beyond the file
  EXPECT_EQ(port->Cmd("AT+CRSM=220,28619,1,4,16,0101"), "+CRSM: 144,0\r\n0\r");
  // Only two bytes were written; the rest of the 16 byte record reads as FF.
  EXPECT_EQ(port->Cmd("AT+CRSM=178,28619,1,4,16"), "+CRSM: 144,0,0101FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r");
  // Record 1 starts at offset 0 of the stored file, so index 1 is the second byte just written.
  EXPECT_EQ((*modem.SimFile(0x6FCB))[1], 0x01);
  modem.SetSimFile(0x6F46, {0x00, 'A', 'B'});
  // Offset 1 skips the leading zero byte, and the two bytes left are A and B, hex 41 42.
  EXPECT_EQ(port->Cmd("AT+CRSM=176,28486,0,1,2"), "+CRSM: 144,0,4142\r\n0\r");
  // the same through +CSIM
  EXPECT_EQ(port->Cmd("AT+CSIM=14,\"A0A40000026F46\""), "+CSIM: 4,\"9F0F\"\r\n0\r");
  // Reads from the file selected by the command before. Three bytes are asked for from offset 1,
  // but the file has only three in all, so two come back: 4142 plus the status 9000 makes 8
  // characters.
  EXPECT_EQ(port->Cmd("AT+CSIM=10,\"A0B0000103\""), "+CSIM: 8,\"41429000\"\r\n0\r");
  // The status of the same selected file: 15 bytes and two status bytes, so 34 characters.
  EXPECT_EQ(port->Cmd("AT+CSIM=10,\"A0C000000F\""), "+CSIM: 34,\"000000036F46040011FF55010200009000\"\r\n0\r");
  modem.SetImsi("262019876543210");
  EXPECT_EQ(port->Cmd("AT+CIMI"), "262019876543210\r\n0\r");
  // The file is rebuilt from the new IMSI: 08 is the length, the high digit of 29 is the first
  // IMSI digit, and the other digits are stored in swapped pairs, so 62 becomes 26 and 01 becomes
  // 10.
  EXPECT_EQ(port->Cmd("AT+CRSM=176,28423,0,0,9"), "+CRSM: 144,0,082926108967452301\r\n0\r");
}

TEST_F(ModemTest, Phonebook) {
  EXPECT_EQ(port->Cmd("AT+CPBS=\"SM\""), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPBS?"), "+CPBS: \"SM\",0,100\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPBW=3,\"+441234\",145,\"416E6E61\""), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPBW=,\"0123\",129,\"426F62\""), "0\r");  // first free: 1
  // The unused index 2 is skipped without a line of its own.
  EXPECT_EQ(port->Cmd("AT+CPBR=1,10"),
            "+CPBR: 1,\"0123\",129,\"426F62\"\r\n+CPBR: 3,\"+441234\",145,\"416E6E61\"\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPBS?"), "+CPBS: \"SM\",2,100\r\n0\r");
  // An index without a number deletes the entry. Reading the empty place afterwards is no error,
  // unlike an index outside 1 to 100.
  EXPECT_EQ(port->Cmd("AT+CPBW=3"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPBR=3"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPBR=0,3"), "+CME ERROR: 21\r");
  EXPECT_EQ(port->Cmd("AT+CPBR=101"), "+CME ERROR: 21\r");
  EXPECT_EQ(port->Cmd("AT+CPBR=?"), "+CPBR: (1-100),40,14\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPBS=\"XY\""), "+CME ERROR: 3\r");
  modem.SetPhonebookCapacity("SM", 1);
  // The only place left by the new capacity is taken by entry 1, so the memory is full (20).
  EXPECT_EQ(port->Cmd("AT+CPBW=,\"5\",129,\"\""), "+CME ERROR: 20\r");
  // The line stops at the refused write, but the switch to "FD" has already happened. The next
  // line relies on that: it enters PIN2 and writes without selecting the memory again.
  EXPECT_EQ(port->Cmd("AT+CPBS=\"FD\";+CPBW=1,\"112\",129,\"\""), "+CME ERROR: 17\r");
  EXPECT_EQ(port->Cmd("AT+CPIN2=\"5678\";+CPBW=1,\"112\",129,\"\""), "0\r");
  EXPECT_EQ(modem.PhonebookEntries("FD").size(), 1u);
  EXPECT_EQ(port->Cmd("AT+CPBS=\"EN\";+CPBR=1,5"), "+CPBR: 1,\"112\",129,\"\"\r\n+CPBR: 2,\"911\",129,\"\"\r\n0\r");
}

TEST_F(ModemTest, RegistrationFollowsTheNetwork) {
  ASSERT_EQ(port->Cmd("AT+CREG=2;+CGREG=2"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CREG?"), "+CREG: 2,1,\"1A2B\",\"C3D4\"\r\n0\r");
  modem.SetRoaming(true);
  // Status 5 is registered while roaming, 1 registered at home, 2 searching, 3 denied and 0 not
  // registered.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 5,\"1A2B\",\"C3D4\"\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CGREG: 5,\"1A2B\",\"C3D4\"\r\n");
  modem.SetLocation(0x00FF, 0x12345);
  // A cell id above FFFF does not fit four hex digits and is written with eight, so 0x12345
  // becomes 00012345.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 5,\"00FF\",\"00012345\"\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CGREG: 5,\"00FF\",\"00012345\"\r\n");
  // With packet reports off, each change below gives a single line.
  ASSERT_EQ(port->Cmd("AT+CGREG=0;+CREG=1"), "0\r");
  modem.SetNetworkAvailable(false);
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 2\r\n");
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 99,99\r\n0\r");
  // Set while the network is still away, so its return leads directly from 2 to 3 with no 1 in
  // between.
  modem.SetRegistrationDenied(true);
  modem.SetNetworkAvailable(true);
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 3\r\n");
  // A value of 0 or more forces the status; -1 hands it back to the rules.
  modem.SetRegistration(0);
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 0\r\n");
  modem.SetRegistrationDenied(false);
  modem.SetRoaming(false);
  // The denial and roaming were cleared while the status was forced, so neither sent a report. Now
  // the status is worked out afresh and goes from 0 to 1.
  modem.SetRegistration(-1);
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 1\r\n");
  EXPECT_EQ(modem.Registration(), 1);
}

TEST_F(ModemTest, RegistrationDelaySearchesFirst) {
  modem.SetRegistrationDelay(50ms);
  ASSERT_EQ(port->Cmd("AT+CREG=1"), "0\r");
  ASSERT_EQ(port->Cmd("AT+CFUN=0"), "0\r");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 0\r\n");
  ASSERT_EQ(port->Cmd("AT+CFUN=1"), "0\r");
  // The delay makes the search visible: status 2 is reported first and 1 follows when the time is
  // up.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 2\r\n");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 1\r\n");
}

TEST_F(ModemTest, Operators) {
  // Mode 3 changes only the name format used by the query, 0 long, 1 short or 2 numeric; the mode
  // in the answer stays 0, automatic.
  EXPECT_EQ(port->Cmd("AT+COPS=3,0;+COPS?"), "+COPS: 0,0,\"Sim Telecom\",2\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+COPS=3,1;+COPS?"), "+COPS: 0,1,\"SimTel\",2\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+COPS=?"),
            "+COPS: (2,\"Sim Telecom\",\"SimTel\",\"00101\",2),(1,\"Other Net\",\"Other\",\"00102\",0),,"
            "(0,1,2,3,4),(0,1,2)\r\n0\r");
  ASSERT_EQ(port->Cmd("AT+CREG=1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+COPS=1,2,\"00102\""), "0\r");
  // The chosen operator is not the home network, so the modem counts as roaming.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 5\r\n");
  EXPECT_EQ(port->Cmd("AT+COPS?"), "+COPS: 1,2,\"00102\",0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+COPS=1,2,\"99999\""), "+CME ERROR: 30\r");
  // The last value of an entry is its availability; 3 is forbidden, so choosing that operator
  // gives error 32, where an unknown one gives 30.
  modem.SetOperators({{"Home", "H", "00101", 2, 1}, {"Barred", "B", "00103", 0, 3}});
  EXPECT_EQ(port->Cmd("AT+COPS=1,2,\"00103\""), "+CME ERROR: 32\r");
  EXPECT_EQ(port->Cmd("AT+COPS=0"), "0\r");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 1\r\n");
  EXPECT_EQ(port->Cmd("AT+COPS=2"), "0\r");
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CREG: 0\r\n");
  // Once deregistered, the query has only the mode to show.
  EXPECT_EQ(port->Cmd("AT+COPS?"), "+COPS: 2\r\n0\r");
}

TEST_F(ModemTest, PreferredOperators) {
  EXPECT_EQ(port->Cmd("AT+CPOL=,2,\"00102\",1,0,1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPOL=3,2,\"20201\",1,0,0"), "0\r");
  // The entry written without an index took the first free place, 1; place 2 is empty and not
  // listed. The command with only a format sets how names are shown.
  EXPECT_EQ(port->Cmd("AT+CPOL=,2;+CPOL?"), "+CPOL: 1,2,\"00102\",1,0,1\r\n+CPOL: 3,2,\"20201\",1,0,0\r\n0\r");
  // In the long format a known code is replaced by its name. 20201 is not among the modem's
  // operators, so that entry stays numeric and keeps format 2.
  EXPECT_EQ(port->Cmd("AT+CPOL=,0;+CPOL?"), "+CPOL: 1,0,\"Other Net\",1,0,1\r\n+CPOL: 3,2,\"20201\",1,0,0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CPOL=1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CPOL?"), "+CPOL: 3,2,\"20201\",1,0,0\r\n0\r");
}

TEST_F(ModemTest, SignalReports) {
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 20,99\r\n0\r");
  ASSERT_EQ(port->Cmd("AT@VYKCSQ=1;+ENCSQ=1"), "0\r");
  modem.SetSignal(25, 0);
  EXPECT_EQ(port->ReadUntil("\r\n"), "@VYKCSQ: 4\r\n");
  ASSERT_EQ(port->Cmd("AT+ENCSQ=0;%CSQ=1"), "0\r");
  modem.SetSignal(14, 2);
  // The new value arrives as %CSQ with no @VYKCSQ line in front: clearing +ENCSQ silences that
  // report although @VYKCSQ itself is still 1.
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CSQ: 14,2\r\n");
  EXPECT_EQ(port->Cmd("AT+CSQ"), "+CSQ: 14,2\r\n0\r");
}

TEST_F(ModemTest, PacketContexts) {
  EXPECT_EQ(port->Cmd("AT+CGDCONT?"), "+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGDCONT=2,\"IP\",\"apn2\",\"\",0,0"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CGDCONT=2,\"X25\""), "+CME ERROR: 3\r");
  EXPECT_EQ(port->Cmd("AT+CGACT=1,2"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CGACT?"), "+CGACT: 1,0\r\n+CGACT: 2,1\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGPADDR=2"), "+CGPADDR: 2,\"10.0.0.3\"\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGDCONT=2"), "+CME ERROR: 3\r");  // active
  // Without a context number all contexts are switched off, after which context 2 can be deleted.
  EXPECT_EQ(port->Cmd("AT+CGACT=0"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CGDCONT=2"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CGACT=1,7"), "+CME ERROR: 3\r");
  EXPECT_EQ(port->Cmd("AT+CGQREQ=1,1,2,3,4,5;+CGQREQ?"), "+CGQREQ: 1,1,2,3,4,5\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGATT?"), "+CGATT: 1\r\n0\r");
  // Leaving the packet service also ends packet registration, so a context cannot be activated
  // until the modem attaches again.
  EXPECT_EQ(port->Cmd("AT+CGATT=0;+CGATT?;+CGREG?"), "+CGATT: 0\r\n+CGREG: 0,0\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGACT=1,1"), "+CME ERROR: 30\r");
  EXPECT_EQ(port->Cmd("AT+CGATT=1;+CGREG?"), "+CGREG: 0,1\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGSMS=2;+CGSMS?"), "+CGSMS: 2\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CGCLASS=\"B\";+CGCLASS?"), "+CGCLASS: \"B\"\r\n0\r");
}

TEST_F(ModemTest, ForwardingAndWaiting) {
  // With nothing forwarded, one line covers the classes 7 = 1 + 2 + 4: voice, data and fax.
  EXPECT_EQ(port->Cmd("AT+CCFC=0,2"), "+CCFC: 0,7\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=0,3,\"+441234\",145,1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=0,2"), "+CCFC: 1,1,\"+441234\",145\r\n0\r");
  // Mode 0 switches forwarding off but keeps the number. Mode 1 below switches it on again without
  // being given one, and the query returns the old number.
  EXPECT_EQ(port->Cmd("AT+CCFC=0,0,,,1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=0,2"), "+CCFC: 0,7\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=0,1,,,1"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=0,2,,,1"), "+CCFC: 1,1,\"+441234\",145\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=2,3,\"0123\",129,89,,,15"), "0\r");
  // The last value is the no-reply time in seconds, which belongs to reason 2.
  EXPECT_EQ(port->Cmd("AT+CCFC=2,2,,,89"), "+CCFC: 1,89,\"0123\",129,,,15\r\n0\r");
  // Reason 4 covers all forwarding and mode 4 erases it, numbers included.
  EXPECT_EQ(port->Cmd("AT+CCFC=4,4"), "0\r");
  EXPECT_EQ(port->Cmd("AT+CCFC=0,2"), "+CCFC: 0,7\r\n0\r");
  // Registering needs a number, and none is given here.
  EXPECT_EQ(port->Cmd("AT+CCFC=1,3"), "+CME ERROR: 3\r");
  EXPECT_EQ(port->Cmd("AT+CCWA=1,2"), "+CCWA: 1,1\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CCWA=1,0,1;+CCWA=1,2"), "+CCWA: 0,7\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CCWA=1,1,89;+CCWA=1,2,89"), "+CCWA: 1,89\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CLIP?;+CLIR?;+COLP?"), "+CLIP: 0,1\r\n+CLIR: 0,4\r\n+COLP: 0,1\r\n0\r");
  EXPECT_EQ(port->Cmd("AT+CCUG=1,10,0;+CCUG?"), "+CCUG: 1,10,0\r\n0\r");
  modem.SetNetworkAvailable(false);
  // Forwarding is kept by the network, so even a query fails without one.
  EXPECT_EQ(port->Cmd("AT+CCFC=0,2"), "+CME ERROR: 30\r");
}

TEST_F(ModemTest, Ussd) {
  modem.SetUssdReply("2A2331303023", 1, "42616C616E6365", 15);
  EXPECT_EQ(port->Cmd("AT+CUSD=1,\"2A2331303023\",15"), "0\r");
  // The 0 only accepts the request; the reply follows as a separate report, with the text in hex
  // as it was set.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CUSD: 1,\"42616C616E6365\",15\r\n");
  EXPECT_EQ(port->Cmd("AT+CUSD=1,\"2A2333372A3323\",15"), "0\r");
  // No reply was set for this request, so the modem sends its default one, with 0 for no further
  // action.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+CUSD: 0,\"4F4B\",15\r\n");
  EXPECT_EQ(port->Cmd("AT+CUSD=2"), "0\r");
  // Cancelling a session does not change the report setting.
  EXPECT_EQ(port->Cmd("AT+CUSD?"), "+CUSD: 1\r\n0\r");
  // Cancelling drops an answer that is still to come.
  EXPECT_EQ(port->Cmd("AT+CUSD=1,\"2A2331303023\",15;+CUSD=2"), "0\r");
  // Request and cancel were sent in one line so that the cancel is handled before the reply is
  // due.
  EXPECT_EQ(port->Drain(150ms), "");
}

TEST_F(ModemTest, Clock) {
  EXPECT_EQ(port->Cmd("AT+CCLK=\"08/03/09,02:15:00+32\""), "0\r");
  std::string t = port->Cmd("AT+CCLK?");
  // The clock keeps running, so the last digit of the seconds is left out: the check allows up to
  // nine seconds to pass. The tail with the zone is compared on its own.
  EXPECT_EQ(t.substr(0, 24), "+CCLK: \"08/03/09,02:15:0") << t;
  EXPECT_EQ(t.substr(t.size() - 8), "+32\"\r\n0\r") << t;
  EXPECT_EQ(port->Cmd("AT+CCLK=\"08/13/09,02:15:00\""), "+CME ERROR: 4\r");
  EXPECT_EQ(port->Cmd("AT@SYSTEMTIME=23,59,58,2023,12,31"), "0\r");
  // The 15 characters end before the seconds, because the clock was set to 58 and may have moved
  // on.
  EXPECT_EQ(modem.ClockText().substr(0, 15), "23/12/31,23:59:");
  // Hour 24 is out of range. This command answers with the plain ERROR result, where +CCLK gives a
  // +CME ERROR code.
  EXPECT_EQ(port->Cmd("AT@SYSTEMTIME=24,0,0,2023,12,31"), "4\r");
  ASSERT_EQ(port->Cmd("AT+VYKCTZR=1"), "0\r");
  modem.SendNetworkTime(2008, 3, 9, 2, 15, 0, 32, 0);
  // The zone counts quarter hours, so +32 is eight hours ahead; the value after it is the daylight
  // saving argument.
  EXPECT_EQ(port->ReadUntil("\r\n"), "+VYKCTZV: \"08/03/09,02:15:00+32,0\"\r\n");
  ASSERT_EQ(port->Cmd("AT+VYKCTZR=2;%CTZV=1"), "0\r");
  modem.SendNetworkTime(2008, 3, 9, 2, 15, 0, -20, 1);
  // With these settings the first line is the %CTZV form, which has no daylight saving value
  // although 1 was passed.
  EXPECT_EQ(port->ReadUntil("\r\n"), "%CTZV: \"08/03/09,02:15:00-20\"\r\n");
}

}  // namespace
}  // namespace simtest
