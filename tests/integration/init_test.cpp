// Start-up end to end, the driver on the simulator's pty: the initialisation strings as the modem receives
// them, the registry switches that change them, the one-shot and retry forms, the outcome of the sequence and
// the phone-state registry values.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "integration/harness.h"
#include "platform/plat.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "ril/rilcall.h"

namespace {

using rilit::DriverTest;
using rilit::kBuiltInKey;
using rilit::kRilKey;
using simmodem::Match;

constexpr char kOemRilKey[] = "HKLM\\Software\\OEM\\RIL";
constexpr char kPhoneSettingKey[] = "HKLM\\Software\\OEM\\PhoneSetting";
constexpr char kPreRoamKey[] = "HKLM\\Software\\VYK\\PreRoamNetwork";
constexpr char kSuplKey[] = "HKLM\\SOFTWARE\\VYK\\SUPL AGPS";
constexpr char kExtendKey[] = "HKCU\\ControlPanel\\PhoneExtendFunction";
constexpr char kUmtsKey[] = "HKLM\\SOFTWARE\\OEM\\UMTS";
constexpr char kBandKey[] = "HKLM\\SOFTWARE\\OEM\\UMTS\\BandSelection";
constexpr char kPhoneInfoKey[] = "HKCU\\ControlPanel\\Phone\\VYKPhoneInfo";
constexpr char kMuteKey[] = "HKCU\\ControlPanel\\Phone\\MUTE";

// Ready-state notification: its 20-byte record is taken apart by ReadyStateOf, and several tests
// wait for it before they touch the driver, because its arrival marks the end of the start-up
// sequence whether that succeeded or failed.
constexpr DWORD kNotifyEquipmentState = 0x00800001u;
constexpr DWORD kNotifySimNotPresent = 0x00400001u;
// This offset and the next are byte positions in the page returned by CePlat_SharedPage; PageDword
// writes four bytes there before the driver starts.
constexpr DWORD kSharedPageTagOffset = 0x8C;
constexpr DWORD kRadioDebugFlagsOffset = 0x520;

// What the modem receives from a driver started on an empty registry, up to the clock command (which carries
// the local time and is checked on its own).
const std::vector<std::string> kDefaultInit = {
    "ATZE0S0=0Q0V0X3&C1&D1",
    "AT+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+COLP=0;+CCWA=1;+CMUT=0;"
    "+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1",
    "AT+CLIP=1;+CLIR=0",
    "AT@v;+RADIOVER",
    "AT@VYKCSQ=1;+ENCSQ=1",
    "AT@VYKDIS=1;@VYKSAP=1",
    "AT+CREG=2",
    "AT@SVN=1",
    "AT+VYKmaskW1=0,0",
    "AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0",
    "AT+VYKNV=1,12,8,6",
    "AT+CSSN=0,1",
    "AT+HSDPA=2",
    "AT+VYKCTZR=1",
    "AT+VYKCNIV=0",
    "AT+VYKAGPS=5",
    "AT+VYKENS=0",
    "AT@AGPSFeature=0",
    "AT",
    "AT+CGAATT=2,1,0",
    "AT+BANDSET=0",
};

// The commands of one start-up: from `from` up to the clock command (excluded); *clock receives that one.
std::vector<std::string> StartupSequence(const std::vector<std::string>& log, size_t from = 0,
                                         std::string* clock = nullptr)
{
    // When the log from `from` on has no clock command, the whole tail is returned and *clock
    // keeps its old value, so a caller that parses the clock then fails on an empty string.
    std::vector<std::string> out;
    for (size_t i = from; i < log.size(); ++i) {
        // rfind with position 0 is a prefix test. The clock command has to be recognised by its
        // prefix because its arguments change with the time.
        if (log[i].rfind("AT@SYSTEMTIME=", 0) == 0) {
            if (clock) *clock = log[i];
            break;
        }
        out.push_back(log[i]);
    }
    return out;
}

// Compares whole lines. Counting "AT" this way does not count "ATE0" or any other command that
// merely begins with it.
size_t CountExact(const std::vector<std::string>& log, const std::string& text)
{
    size_t n = 0;
    for (const std::string& l : log) n += l == text ? 1 : 0;
    return n;
}

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& l : v) s += "\n  " + l;
    return s;
}

// The default for `missing` tells an absent value from a stored zero: a test that expects 0 fails
// when the driver never created the value, since it then gets 0xDEADBEEF.
DWORD RegDword(const char* key, const char* name, DWORD missing = 0xDEADBEEFu)
{
    uint32_t v = 0;
    return CePlat_RegGetDword(key, name, &v) ? v : missing;
}

// -------------------------------------------------------------------------------------------------------------
// The default full initialisation

class DefaultInitTest : public DriverTest {
protected:
    // Runs before the driver loads, so the fixed clock and the transcript cover the first command
    // too. Both tests of this fixture start from the same state and look at different evidence:
    // the command log and the transcript.
    void BeforeStart() override
    {
        // Sets UTC, while the driver sends local time. The sequence test expects hour 5 unchanged,
        // so it relies on a local zone without an offset from UTC.
        ASSERT_EQ(CePlat_SetUtcTime(2026, 3, 4, 5, 6, 7), 1);
        // Kept in a member because the test body has to open the same file again after start-up.
        m_transcript = ::testing::TempDir() + "init_test_transcript.txt";
        ASSERT_TRUE(Modem().SetTranscript(m_transcript));
        // Late answers: a driver that wrote before the previous answer arrived shows two commands in a row.
        Modem().SetAnswerDelay(simmodem::Millis(10));
    }
    std::string m_transcript;
};

TEST_F(DefaultInitTest, SendsTheSequenceInOrderThenTheClock)
{
    std::string clock;
    // SetUp has already waited for the clock command, so the log holds the complete sequence and
    // the result does not depend on how fast the driver runs.
    std::vector<std::string> got = StartupSequence(Modem().Commands(), 0, &clock);
    EXPECT_EQ(got, kDefaultInit) << "received:" << Joined(got);

    // Hour, minute, second, year, month, day of the local time (the virtual clock runs at the time scale).
    int h = -1, mi = -1, s = -1, y = -1, mo = -1, d = -1;
    // All six fields must convert before any is compared; the -1 starting values would otherwise
    // be judged as times.
    ASSERT_EQ(std::sscanf(clock.c_str(), "AT@SYSTEMTIME=%d,%d,%d,%d,%d,%d", &h, &mi, &s, &y, &mo, &d), 6) << clock;
    EXPECT_EQ(h, 5);
    // The clock starts at 05:06:07 and moves while the commands go out. Accepting minutes 6 to 8
    // leaves 172 virtual seconds, up to 05:08:59, which is about 8.6 real seconds at the default
    // factor of 20.
    EXPECT_GE(mi, 6);
    EXPECT_LE(mi, 8);
    // The seconds depend on how long start-up took, so they are checked for being a valid value
    // and nothing more.
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 59);
    EXPECT_EQ(y, 2026);
    EXPECT_EQ(mo, 3);
    EXPECT_EQ(d, 4);
}

// Replays the transcript as a two-state machine: a received command sets `answered` to false, a
// final result sets it back to true. A command that arrives while it is false was written too
// early. The answer delay set by the fixture gives such a driver time to show itself.
TEST_F(DefaultInitTest, WritesEachCommandOnlyAfterThePreviousAnswer)
{
    Modem().SetTranscript("");
    std::ifstream in(m_transcript);
    ASSERT_TRUE(in) << m_transcript;
    // Transcript lines: "<seconds> > <command>" for a received line, "<seconds> < <bytes>" for bytes written.
    std::string line;
    std::vector<std::string> received;
    // True at first because nothing precedes the first command. This also keeps received.back() in
    // the failure message from being evaluated on an empty vector.
    bool answered = true;
    while (std::getline(in, line)) {
        double t = 0;
        char dir[16] = {};
        int used = 0;
        // %n stores the offset at which the command or byte text begins and does not count as a
        // conversion, so 2 is the full result. The limit of 15 leaves room for the terminating NUL
        // in dir. Lines without a time and a direction are skipped.
        if (std::sscanf(line.c_str(), "%lf %15s %n", &t, dir, &used) < 2) continue;
        std::string text = line.substr(static_cast<size_t>(used));
        if (std::strcmp(dir, ">") == 0) {
            EXPECT_TRUE(answered) << "\"" << text << "\" was written before \"" << received.back()
                                  << "\" was answered";
            received.push_back(text);
            answered = false;
        } else if (std::strcmp(dir, "<") == 0 && !received.empty()) {
            // A final result ends the answer: "0\r" (OK) or "4\r" (ERROR), escaped in the transcript.
            if (text.size() >= 3 && text.compare(text.size() - 3, 3, "0\\r") == 0) answered = true;
            // The transcript holds the carriage return as a backslash and an 'r', so each final
            // result is three characters long here. An error counts as an answer as well: the rule
            // under test is about order, not about success.
            if (text.size() >= 3 && text.compare(text.size() - 3, 3, "4\\r") == 0) answered = true;
        }
        // The default sequence has 21 commands, so the loop stops at the 22nd, the clock command.
        // Traffic that follows start-up is not judged.
        if (received.size() > kDefaultInit.size()) break;  // through the clock command
    }
    // Guards against a pass on a short or empty transcript, where the loop would have found
    // nothing to complain about.
    EXPECT_EQ(received.size(), kDefaultInit.size() + 1);
}

// -------------------------------------------------------------------------------------------------------------
// Registry switches: each row sets values before the driver starts and names how the sequence changes.

struct Change {
    // Replace and InsertAfter use `text`; Remove needs the anchor alone.
    enum Kind { Replace, InsertAfter, Remove } kind;
    const char* anchor;   // a command of the default sequence
    // Null for Remove, where Apply does not read it.
    const char* text;     // the replacement, or the command that follows the anchor
};

struct SwitchRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It is called
    // from BeforeStart, when the registry has been reset and the driver has not yet read it.
    void (*set)();
    std::vector<Change> changes;  // empty: the default sequence
};

// Applies the changes one after another to a copy of the default sequence. Each anchor is looked
// up in the list as the earlier changes left it, so a change may be anchored on a command that the
// previous one introduced, and the order of the changes in a row matters.
std::vector<std::string> Apply(const std::vector<Change>& changes)
{
    std::vector<std::string> out = kDefaultInit;
    for (const Change& c : changes) {
        auto it = std::find(out.begin(), out.end(), std::string(c.anchor));
        // A mistyped anchor must not pass unnoticed. The failure is recorded, the change is
        // skipped and the remaining ones are still applied, so one run shows every bad anchor of
        // the row.
        if (it == out.end()) {
            ADD_FAILURE() << "bad table row: no " << c.anchor;
            continue;
        }
        if (c.kind == Change::Replace) {
            *it = c.text;
        } else if (c.kind == Change::Remove) {
            out.erase(it);
        } else {
            // Inserts directly behind the anchor. Two insertions with the same anchor would come
            // out in reverse, which is why rows that add two commands anchor the second on the
            // first.
            out.insert(it + 1, c.text);
        }
    }
    return out;
}

// These setters use EXPECT, so a refused write marks the test as failed but lets the rest of the
// row run. They return void to be usable inside the table's lambdas.
void Dw(const char* key, const char* name, uint32_t v) { EXPECT_EQ(CePlat_RegSetDword(key, name, v), 1); }
void Str(const char* key, const char* name, const char* v) { EXPECT_EQ(CePlat_RegSetString(key, name, v), 1); }
// Copies bytes instead of writing through a DWORD pointer, so the offset needs no particular
// alignment.
void PageDword(DWORD offset, uint32_t v) { std::memcpy(static_cast<char*>(CePlat_SharedPage()) + offset, &v, 4); }

// The three shorthands store the pointers they are given; the table passes string literals, which
// live as long as the program.
constexpr Change Rep(const char* a, const char* t) { return {Change::Replace, a, t}; }
constexpr Change After(const char* a, const char* t) { return {Change::InsertAfter, a, t}; }
constexpr Change Drop(const char* a) { return {Change::Remove, a, nullptr}; }

// Each row becomes one test with its own fresh driver. A row with an empty change list states that
// the value is ignored and the default is sent, which is how out-of-range, wrongly sized and
// unusable settings are covered. A new row needs a unique name and anchors spelled exactly as in
// kDefaultInit or in an earlier change of that row.
const SwitchRow kSwitchRows[] = {
    {"EmergencyCallMode", [] { Dw(kOemRilKey, "EmergencyCallMode", 1); }, {After("AT+CREG=2", "AT+ECALLMODE=1")}},
    {"EmergencyCallModeNot1", [] { Dw(kOemRilKey, "EmergencyCallMode", 2); }, {}},
    {"EmergencyCallModeEightBytes",
     [] {
         // The first four bytes alone would read as 1 on a little-endian machine and switch the
         // command on. The row expects the eight-byte value to be ignored as a whole.
         const uint8_t v[8] = {1};
         EXPECT_EQ(CePlat_RegSetBinary(kOemRilKey, "EmergencyCallMode", v, sizeof v), 1);
     },
     {}},
    {"EnableErrorCause", [] { Dw(kPhoneSettingKey, "EnableErrorCause", 1); }, {After("AT+CREG=2", "AT+VYK_ERROR=1")}},
    {"ImeiSvn", [] { Dw(kBuiltInKey, "IMEISVN", 42); }, {Rep("AT@SVN=1", "AT@SVN=42")}},
    {"ImeiSvnOutOfRange", [] { Dw(kBuiltInKey, "IMEISVN", 100); }, {}},
    {"FeatureMask",
     [] {
         // This value goes out as the first argument, 3. The others are combined into the second
         // one, 0x6E111, which is 450833 in decimal.
         Dw(kBuiltInKey, "VYKmaskW1BitMask", 3);
         Dw(kBuiltInKey, "EnableTIMFeatures", 5);
         Dw(kBuiltInKey, "VYKmaskW1", 0x11);
         Dw(kOemRilKey, "EnableHSDPAIcon", 1);
         Dw(kBuiltInKey, "En52", 1);
         Dw(kBuiltInKey, "En53", 1);
         Dw(kBuiltInKey, "DisCon", 1);
         Dw(kBuiltInKey, "EnableVT", 1);
     },
     // 0x40000 | 0x11 | 0x2000 | 0x4000 | 0x8000 | 0x20000 | 0x100
     {Rep("AT+VYKmaskW1=0,0", "AT+VYKmaskW1=3,450833")}},
    {"RadioDeAttach", [] { Dw(kBuiltInKey, "EnableRadioDeAttach", 1); },
     {Rep("AT+VYKmaskW1=0,0", "AT+VYKmaskW1=0,4194304")}},
    {"PreferredRoaming",
     [] {
         // Enabling the list also adds 0x800000 (8388608) to the second argument of the mask
         // command, so the row changes that command and then hangs the list entries behind its new
         // form. Subkeys are read from 0 upwards until one is missing.
         Dw(kPreRoamKey, "Enable", 1);
         Dw("HKLM\\Software\\VYK\\PreRoamNetwork\\0", "OperatorID", 50501);
         Dw("HKLM\\Software\\VYK\\PreRoamNetwork\\1", "OperatorID", 50502);
         Dw("HKLM\\Software\\VYK\\PreRoamNetwork\\3", "OperatorID", 50503);  // behind the gap: not sent
     },
     {Rep("AT+VYKmaskW1=0,0", "AT+VYKmaskW1=0,8388608"), After("AT+VYKmaskW1=0,8388608", "AT+VYK_PPLMN=0,\"50501\""),
      After("AT+VYK_PPLMN=0,\"50501\"", "AT+VYK_PPLMN=1,\"50502\"")}},
    {"PacketQos",
     [] {
         // All six values differ from the defaults 4, 0, 0, 0, 2 and 0 or 3 that they displace, so
         // an argument that is not taken from the registry shows. The class, the two rates and the
         // packet size also differ from one another, which exposes a swap among them.
         Dw(kPhoneSettingKey, "QOSTrafficClass", 2);
         Dw(kPhoneSettingKey, "QOSMaxUL", 64);
         Dw(kPhoneSettingKey, "QOSMaxDL", 384);
         Dw(kPhoneSettingKey, "QOSDeliveryOrder", 1);
         Dw(kPhoneSettingKey, "QOSMaxSDU", 1500);
         Dw(kPhoneSettingKey, "DeliveryofErrorSDU", 1);
     },
     {Rep("AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0",
          "AT+CGEQREQ=1,2,64,384,0,0,1,1500,\"0E0\",\"0E0\",1,0,0")}},
    {"NonVolatileSettings",
     [] {
         // The values appear in the command in this order: 0, 8, 12, 5. The mode and the first
         // category exchange the default values 12 and 8, so swapping these two would bring
         // neither argument to its expected value.
         Dw(kBuiltInKey, "EnDTM", 0);
         Dw(kBuiltInKey, "MSCMode", 8);
         Dw(kBuiltInKey, "HSDPACat", 12);
         Dw(kBuiltInKey, "HSUPACat", 5);
     },
     {Rep("AT+VYKNV=1,12,8,6", "AT+VYKNV=0,8,12,5")}},
    {"NonVolatileSettingsOutOfRange",
     [] {
         // Every value here differs from its default, so a single one that slipped through the
         // range check would change the command. Each setting falls back by itself to 1, 12, 8 or
         // 6.
         Dw(kBuiltInKey, "EnDTM", 2);
         Dw(kBuiltInKey, "MSCMode", 9);
         Dw(kBuiltInKey, "HSDPACat", 7);
         Dw(kBuiltInKey, "HSUPACat", 4);
     },
     {}},
    {"SupplementaryNotifications", [] { Dw(kPhoneSettingKey, "EnableCSSI", 3); }, {Rep("AT+CSSN=0,1", "AT+CSSN=1,1")}},
    {"Hsdpa", [] { Dw(kOemRilKey, "DisH", 0); }, {Rep("AT+HSDPA=2", "AT+HSDPA=0")}},
    {"HsdpaOutOfRange", [] { Dw(kOemRilKey, "DisH", 3); }, {}},
    {"SharedPageTag", [] { PageDword(kSharedPageTagOffset, 0x52454749u); }, {After("AT+HSDPA=2", "AT@BRIC=0")}},
    {"NetworkIdentity", [] { Dw(kBuiltInKey, "NIEnable", 7); }, {Rep("AT+VYKCNIV=0", "AT+VYKCNIV=1")}},
    {"ModemDebugFlag", [] { PageDword(kRadioDebugFlagsOffset, 0x08); }, {After("AT+VYKCNIV=0", "AT@DEBUG=1")}},
    {"FastDormancy", [] { Dw(kBuiltInKey, "FastDormancyRule", 1); },
     {After("AT+VYKCNIV=0", "AT@VYKDORMANCYSET=3"), After("AT@VYKDORMANCYSET=3", "AT@VYKPDPFD=0")}},
    {"FastDormancyTimeout",
     [] {
         // With rule 1 the command carries 3; with rule 2 it carries the configured time-out, here
         // 7. The command that follows is the same in both cases.
         Dw(kBuiltInKey, "FastDormancyRule", 2);
         Dw(kBuiltInKey, "FastDormancyTimeout", 7);
     },
     {After("AT+VYKCNIV=0", "AT@VYKDORMANCYSET=7"), After("AT@VYKDORMANCYSET=7", "AT@VYKPDPFD=0")}},
    {"AgpsNvSetting", [] { Dw(kBuiltInKey, "AGPSNVSetting", 0); }, {Rep("AT+VYKAGPS=5", "AT+VYKAGPS=0")}},
    {"AgpsServer",
     [] {
         Str(kSuplKey, "ServerIP", "10.1.2.3");
         Dw(kSuplKey, "ServerPort", 7275);
     },
     {After("AT+VYKAGPS=5", "AT@AGPSADDRESS=10,1,2,3,7275")}},
    {"AgpsServerWithoutPort", [] { Str(kSuplKey, "ServerIP", "10.1.2.3"); }, {}},
    {"AgpsTlsHostName", [] { Str(kSuplKey, "TLSHostName", "supl.example.com"); },
     {After("AT+VYKAGPS=5", "AT@AGPSTLSHOSTNAME=supl.example.com")}},
    // Registry text that would start a second command is left out.
    {"AgpsTlsHostNameInjection", [] { Str(kSuplKey, "TLSHostName", "x|+CFUN=0"); }, {}},
    {"AgpsServerInjectionAfterNarrowing",
     [] {
         // The two bytes are the UTF-8 form of U+017C. Its low byte is 0x7C, the '|' that
         // separates commands in an initialisation string, so the text has to be checked after
         // narrowing; a check on the wide text would not see a separator.
         Str(kSuplKey, "ServerIP", "10.1.2.3\xC5\xBC+CFUN=0");  // U+017C narrows to '|'
         Dw(kSuplKey, "ServerPort", 7275);
     },
     {}},
    {"NetworkElementSettings", [] { Dw(kBuiltInKey, "EnableVYKENS", 1); }, {Rep("AT+VYKENS=0", "AT+VYKENS=1")}},
    {"AgpsFeature", [] { Dw(kBuiltInKey, "AGPSFeature", 2); }, {Rep("AT@AGPSFeature=0", "AT@AGPSFeature=2")}},
    {"AgpsFeatureOutOfRange", [] { Dw(kBuiltInKey, "AGPSFeature", 7); }, {}},
    {"Optus", [] { Dw(kBuiltInKey, "ForOptus", 1); }, {After("AT@AGPSFeature=0", "AT+OPTUS")}},
    {"SbmAndCauseNoCli",
     [] {
         Dw(kBuiltInKey, "EnableSBMFeatures", 1);
         Dw(kBuiltInKey, "EnableCauseNoCLIEM", 1);
     },
     {After("AT@AGPSFeature=0", "AT+CUS_SBM=1"), After("AT+CUS_SBM=1", "AT+CUS_EM=1")}},
    // A command that would not fit is refused whole, never sent without its end.
    {"LongGluedSegmentIsRefused",
     [] {
         // 31 copies of seven characters and 31 semicolons make 248. The base segment adds 19,
         // "AT" and the carriage return add 3, which gives the 270. Because the string ends in ';'
         // and not in '|', the base belongs to the same command and is dropped together with it.
         std::string pre = "+CSDH=1";
         for (int i = 0; i < 30; ++i) pre += ";+CSDH=1";
         Str(kRilKey, "PreInitString", (pre + ";").c_str());  // glued to "ZE0S0=...": 270 characters
     },
     {Drop("ATZE0S0=0Q0V0X3&C1&D1")}},
    {"ComInitString", [] { Str(kRilKey, "ComInitString", "+CSDH=1;+CVHU=0|"); },
     {After("AT@VYKDIS=1;@VYKSAP=1", "AT+CSDH=1;+CVHU=0")}},
    {"ComInitStringWithCarriageReturn", [] { Str(kRilKey, "ComInitString", "+CSDH=1\r+CFUN=0|"); }, {}},
    {"PreInitStringGluedToTheBase", [] { Str(kRilKey, "PreInitString", "+CVHU=0|+CSDH=1;"); },
     {Rep("ATZE0S0=0Q0V0X3&C1&D1", "AT+CVHU=0"),
      After("AT+CVHU=0", "AT+CSDH=1;ZE0S0=0Q0V0X3&C1&D1")}},
    {"PacketAttachAndRat",
     [] {
         // The three settings fill the three arguments: switching automatic attach off turns the
         // first from 2 into 0, and the other two values, 2 and 1, are passed on as they are.
         Dw(kExtendKey, "NoGPRSAutoAttach", 1);
         Dw(kUmtsKey, "PrefRAT", 2);
         Dw(kUmtsKey, "OpMode", 1);
     },
     {Rep("AT+CGAATT=2,1,0", "AT+CGAATT=0,2,1")}},
    {"Band", [] { Dw(kBandKey, "Band", 3); }, {Rep("AT+BANDSET=0", "AT+BANDSET=3")}},
};

// SetUp of the base class calls BeforeStart, where the row's setter runs; the test body then only
// has to compare what the modem has already received.
class InitSwitchTest : public DriverTest, public ::testing::WithParamInterface<SwitchRow> {
protected:
    void BeforeStart() override { GetParam().set(); }
};

TEST_P(InitSwitchTest, ChangesItsCommand)
{
    std::vector<std::string> got = StartupSequence(Modem().Commands());
    // The comparison covers the whole sequence, so a switch that disturbs an unrelated command
    // fails its row as well.
    std::vector<std::string> want = Apply(GetParam().changes);
    EXPECT_EQ(got, want) << "received:" << Joined(got);
    // Nothing refused reaches the modem in another shape.
    for (const std::string& c : got) EXPECT_EQ(c.find("CFUN"), std::string::npos) << c;
}

// The row name becomes the end of the test name. GoogleTest accepts letters, digits and
// underscores there and requires the names to be unique.
INSTANTIATE_TEST_SUITE_P(Rows, InitSwitchTest, ::testing::ValuesIn(kSwitchRows),
                         [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------------------------------------------------
// A composition longer than the composer holds drops whole pieces; the sequence still ends with its final
// command, so the outcome is reported.

class OverflowTest : public DriverTest {
protected:
    // Fills every optional part at once, with long values, so that the composition cannot hold it
    // all. The test then checks what was left out rather than an exact result, and so does not
    // depend on the size of the composer.
    void BeforeStart() override
    {
        std::string many;
        for (int i = 0; i < 32; ++i) many += "+CSDH=1|";  // 256 characters, 32 commands
        // The first two strings are placed before the base commands and the third behind them,
        // which puts pressure on the beginning and the middle of the composition.
        for (const char* name : {"PreInitString", "TmpInitString", "ComInitString"}) {
            SetRegString(kRilKey, name, many.c_str());
        }
        SetRegDword(kPreRoamKey, "Enable", 1);
        // 64 entries numbered without a gap, since the list ends at the first missing one. The
        // largest positive 32-bit value gives each entry ten digits.
        for (int i = 0; i < 64; ++i) {
            SetRegDword(("HKLM\\Software\\VYK\\PreRoamNetwork\\" + std::to_string(i)).c_str(), "OperatorID",
                        2147483647u);
        }
        SetRegDword(kBuiltInKey, "VYKmaskW1BitMask", 2147483647u);
        for (const char* name : {"QOSTrafficClass", "QOSMaxUL", "QOSMaxDL", "QOSDeliveryOrder", "QOSMaxSDU",
                                 "DeliveryofErrorSDU"}) {
            SetRegDword(kPhoneSettingKey, name, 2147483647u);
        }
        SetRegString(kSuplKey, "ServerIP", "10.1.2.3");
        SetRegDword(kSuplKey, "ServerPort", 7275);
        SetRegString(kSuplKey, "TLSHostName", "supl-server-with-a-rather-long-host-name.operator.example.com");
        // These four switches add commands near the end, close to the final "AT" that has to
        // survive.
        SetRegDword(kBuiltInKey, "FastDormancyRule", 1);
        SetRegDword(kBuiltInKey, "ForOptus", 1);
        SetRegDword(kBuiltInKey, "EnableSBMFeatures", 1);
        SetRegDword(kBuiltInKey, "EnableCauseNoCLIEM", 1);
    }
};

// True when `part` is `whole` with some elements left out.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole, std::string* odd)
{
    // `w` moves forward through `whole` and never back, so order is checked along with content. An
    // empty `part` is accepted.
    size_t w = 0;
    for (const std::string& p : part) {
        while (w < whole.size() && whole[w] != p) ++w;
        // `whole` is used up without a match: the command is unknown, out of place or sent more
        // often than the composition contains it. The caller prints it.
        if (w == whole.size()) {
            *odd = p;
            return false;
        }
        // Steps past the matched element so that it cannot serve twice. Without this, any number
        // of "AT+CSDH=1" lines would match a single one.
        ++w;
    }
    return true;
}

TEST_F(OverflowTest, DropsWholePiecesAndKeepsTheFinalCommand)
{
    // Every command the composition holds when nothing is dropped, in order.
    std::vector<std::string> whole(64, "AT+CSDH=1");
    // The 64 copies already in the list come from the two leading strings. The first six default
    // commands follow, then the 32 copies from the third string.
    whole.insert(whole.end(), kDefaultInit.begin(), kDefaultInit.begin() + 6);
    whole.insert(whole.end(), 32, "AT+CSDH=1");
    whole.push_back("AT+CREG=2");
    whole.push_back("AT@SVN=1");
    whole.push_back("AT+VYKmaskW1=2147483647,8388608");
    for (int i = 0; i < 64; ++i) whole.push_back("AT+VYK_PPLMN=" + std::to_string(i) + ",\"2147483647\"");
    // The order has to match the composition exactly, because IsSubsequence does not look back.
    // The two commands that follow the final "AT" are absent here and checked separately below.
    for (const char* c :
         {"AT+CGEQREQ=1,2147483647,2147483647,2147483647,0,0,2147483647,2147483647,\"0E0\",\"0E0\",2147483647,0,0",
          "AT+VYKNV=1,12,8,6", "AT+CSSN=0,1", "AT+HSDPA=2", "AT+VYKCTZR=1", "AT+VYKCNIV=0", "AT@VYKDORMANCYSET=3",
          "AT@VYKPDPFD=0", "AT+VYKAGPS=5", "AT@AGPSADDRESS=10,1,2,3,7275",
          "AT@AGPSTLSHOSTNAME=supl-server-with-a-rather-long-host-name.operator.example.com", "AT+VYKENS=0",
          "AT@AGPSFeature=0", "AT+OPTUS", "AT+CUS_SBM=1", "AT+CUS_EM=1", "AT"}) {
        whole.push_back(c);
    }

    std::vector<std::string> got = StartupSequence(Modem().Commands());
    // The checks below subtract up to 3 from the unsigned size and index from the end, so a
    // shorter log has to stop the test here.
    ASSERT_GE(got.size(), 3u);
    // The last two commands do not belong to `whole` and are taken off first. A strictly smaller
    // count proves that the fixture really overflowed the composer; otherwise the test would pass
    // without exercising it.
    EXPECT_LT(got.size() - 2, whole.size()) << "nothing was dropped";
    std::string odd;
    EXPECT_TRUE(IsSubsequence(std::vector<std::string>(got.begin(), got.end() - 2), whole, &odd))
        << "a command that is not a whole piece: " << odd;
    // The final command closes the composition and carries the outcome of the sequence, so it has
    // to be present however much was dropped before it.
    EXPECT_EQ(got[got.size() - 3], "AT");
    EXPECT_EQ(got[got.size() - 2], "AT+CGAATT=2,1,0");
    EXPECT_EQ(got.back(), "AT+BANDSET=0");
    EXPECT_TRUE(plat::test::TraceContains("SendComInitString: composition full, dropped"));
    auto ready = AwaitNotification(kNotifyEquipmentState);
    ASSERT_TRUE(ready);
    // The ready notification alone is no proof of success, because a failed sequence publishes it
    // too. A request that completes with OK is, since after a failed start-up it would complete
    // with an error.
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK) << "the outcome of the sequence was not reported as success";
}

// -------------------------------------------------------------------------------------------------------------
// "TmpInitString": used by exactly one full initialisation.

class TmpInitStringTest : public DriverTest {
protected:
    void BeforeStart() override { SetRegString(kRilKey, "TmpInitString", "+CSDH=1|"); }
};

// Starts the driver twice on one registry. The first start has to use the string and delete it;
// the second then has nothing to find.
TEST_F(TmpInitStringTest, IsUsedByOneInitialisationOnly)
{
    std::vector<std::string> first = StartupSequence(Modem().Commands());
    std::vector<std::string> want = kDefaultInit;
    // The temporary string is sent ahead of the base commands, so its command becomes the very
    // first one.
    want.insert(want.begin(), "AT+CSDH=1");
    EXPECT_EQ(first, want) << "received:" << Joined(first);
    char text[64] = {};
    // A result of 0 means that the value could not be read, that is, it was removed and not just
    // emptied.
    EXPECT_EQ(CePlat_RegGetString(kRilKey, "TmpInitString", text, sizeof text), 0) << "still present: " << text;

    // The driver loads again on the same registry: its full initialisation is the default one.
    Host().Stop();
    // Taken while no driver is running. The simulator keeps one log across both starts, and this
    // index separates them.
    const size_t from = Modem().CommandCount();
    rilhost::Options options;
    options.port = Modem().SlavePath();
    options.eventName = "rilit_client";
    std::string error;
    ASSERT_TRUE(Host().Start(options, &error)) << error;
    // Without `from`, the clock command of the first start would satisfy this wait at once and the
    // second sequence would be read half finished.
    ASSERT_TRUE(Modem().AwaitCommand("AT@SYSTEMTIME=", std::chrono::seconds(20), from));
    std::vector<std::string> second = StartupSequence(Modem().Commands(), from);
    EXPECT_EQ(second, kDefaultInit) << "received:" << Joined(second);
}

// -------------------------------------------------------------------------------------------------------------
// The retry suffix of a segment: "\count,delay\" becomes the command's error retries.

struct RetryRow {
    // A row pairs the raw registry text with the outcome. For a suffix that is not recognised,
    // `sent` still contains the backslashes and `sends` is 1.
    const char* name;
    const char* segment;     // "ComInitString"
    const char* sent;        // the command the modem receives
    size_t sends;            // how often, when every answer is an error
};

class RetrySuffixTest : public DriverTest, public ::testing::WithParamInterface<RetryRow> {
protected:
    void BeforeStart() override
    {
        SetRegString(kRilKey, "ComInitString", GetParam().segment);
        // The count of -1 keeps the error in force for every copy of the command, so the driver
        // uses up its retries. Installed before start-up because the first copy is sent there. The
        // exact match leaves the other commands' answers alone.
        Modem().ScriptAnswer(GetParam().sent, "4\r", -1, Match::Exact);
    }
};

TEST_P(RetrySuffixTest, FailedCommandIsSentAgain)
{
    const RetryRow& r = GetParam();
    std::vector<std::string> got = StartupSequence(Modem().Commands());
    std::vector<std::string> want = kDefaultInit;
    // ComInitString is sent behind the fixed base commands, directly before "AT+CREG=2". One copy
    // is expected in the start-up part; the retries are looked for separately.
    want.insert(std::find(want.begin(), want.end(), "AT+CREG=2"), r.sent);
    EXPECT_EQ(got, want) << "received:" << Joined(got);
    // The copies follow after their delay; then nothing more comes (the wait is 20 times the delay).
    size_t at = 0;
    for (size_t n = 0; n < r.sends; ++n) {
        // The search begins at index 0, so the copy sent during start-up counts as the first send.
        auto found = Modem().AwaitCommand(r.sent, std::chrono::seconds(5), at, Match::Exact);
        ASSERT_TRUE(found) << "send " << n + 1 << " of " << r.sends << " missing";
        // Moves past the line just found; otherwise one log entry would count for every send.
        at = *found + 1;
    }
    plat::Sleep(4000);
    // The loop proves that there are enough copies, this line that there is none too many.
    EXPECT_EQ(CountExact(Modem().Commands(), r.sent), r.sends);
}

// The count is the number of repetitions: 2 gives three sends in total, 1 gives two. Blanks around
// the numbers are accepted. A suffix without a delay, or with text behind it, is no suffix: it
// stays in the command, which is then sent once.
const RetryRow kRetryRows[] = {
    {"CountAndDelay", "+CSDH=1\\2,200\\|", "AT+CSDH=1", 3},
    {"SpacesInside", "+CSDH=1\\ 1 , 100 \\|", "AT+CSDH=1", 2},
    {"NoDelay", "+CSDH=1\\2\\|", "AT+CSDH=1\\2\\", 1},
    {"TextAfterTheSuffix", "+CSDH=1\\2,100\\x|", "AT+CSDH=1\\2,100\\x", 1},
};
INSTANTIATE_TEST_SUITE_P(Rows, RetrySuffixTest, ::testing::ValuesIn(kRetryRows),
                         [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------------------------------------------------
// The outcome of the final command of the sequence.

DWORD ReadyStateOf(const rilhost::Record& rec)
{
    // A record of another size yields all ones instead of a read past its data, so the comparisons
    // with 0x01 fail visibly.
    if (rec.data.size() != 20) return 0xFFFFFFFFu;
    DWORD w[5];
    // The record arrives as bytes, so it is copied into real DWORDs before use.
    std::memcpy(w, rec.data.data(), sizeof w);
    // The first word repeats the record size and the second says which field is valid. The ready
    // state is the last of the five words.
    EXPECT_EQ(w[0], 20u);
    EXPECT_EQ(w[1], 0x4u);
    return w[4];
}

using InitOutcomeTest = DriverTest;

// The counterpart of FailedInitTest: the notification looks the same in both, and the result of
// the call-list request tells them apart.
TEST_F(InitOutcomeTest, AnsweredSequenceMakesTheDriverReady)
{
    auto ready = AwaitNotification(kNotifyEquipmentState);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ReadyStateOf(*ready), 0x01u);
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
}

struct FailedFinalRow {
    const char* name;
    const char* answer;  // to the final "AT"
};

class FailedInitTest : public DriverTest, public ::testing::WithParamInterface<FailedFinalRow> {
protected:
    // The exact match is essential, since as a prefix "AT" would hit every command. During
    // start-up the bare "AT" occurs once, at the end, so one scripted answer fails just that
    // command.
    void BeforeStart() override { Modem().ScriptAnswer("AT", GetParam().answer, 1, Match::Exact); }
};

TEST_P(FailedInitTest, LaterRequestsCompleteWithRadioNotInitialised)
{
    // The ready state is still published, so that clients stop waiting.
    auto ready = AwaitNotification(kNotifyEquipmentState);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ReadyStateOf(*ready), 0x01u);
    // The second round shows that the failure lasts and is not used up by the first request that
    // reports it.
    for (int i = 0; i < 2; ++i) {
        RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
        auto done = AwaitCompletion(id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->code, RIL_RESULT_ERROR);
        EXPECT_EQ(done->FirstDword(), RIL_E_RADIONOTINITIALISED) << std::hex << done->FirstDword();
    }
    // The requests were answered by the driver itself; nothing was written to a modem whose
    // initialisation had failed.
    EXPECT_TRUE(NoAt("AT+CLCC"));
}

// Two forms of failure, the bare numeric result and the extended error text, which must lead to
// the same outcome.
const FailedFinalRow kFailedFinalRows[] = {
    {"Error", "4\r"},
    {"CmeError", "+CME ERROR: 100\r"},
};
INSTANTIATE_TEST_SUITE_P(Answers, FailedInitTest, ::testing::ValuesIn(kFailedFinalRows),
                         [](const auto& info) { return std::string(info.param.name); });

// -------------------------------------------------------------------------------------------------------------
// Phone state in the registry.

const char* const kMirrored[] = {"RingCount",     "VoiceCallCount", "VoiceInCallCount", "VoiceOutCallCount",
                                 "VoiceActiveCallCount", "VoiceCallOnHoldCount", "ActivatedCID", "VTCallCount",
                                 "VTInCallCount", "VTOutCallCount", "RingOut", "VTInCallFlash",
                                 "VoiceWaitingCallCount"};
// These are seeded like the mirrored values but have to keep their 7, which proves that start-up
// did not write them.
const char* const kMemoryOnly[] = {"SignalQuality", "NetworkType", "PCDStatus", "Searching", "TxPower"};

class PhoneStateTest : public DriverTest {
protected:
    void BeforeStart() override
    {
        // Left over from an earlier run of the device.
        for (const char* name : kMirrored) SetRegDword(kPhoneInfoKey, name, 7);
        for (const char* name : kMemoryOnly) SetRegDword(kPhoneInfoKey, name, 7);
        // Non-zero leftovers, so that a zero found later can come from nothing but the driver.
        SetRegDword(kPhoneInfoKey, "CPINStatus", 9);
        SetRegDword(kBuiltInKey, "SIMState", 5);
    }
};

TEST_F(PhoneStateTest, StartUpClearsTheMirrors)
{
    for (const char* name : kMirrored) EXPECT_EQ(RegDword(kPhoneInfoKey, name), 0u) << name;
    // Values kept only in memory are never written.
    for (const char* name : kMemoryOnly) EXPECT_EQ(RegDword(kPhoneInfoKey, name), 7u) << name;
    EXPECT_EQ(RegDword(kPhoneInfoKey, "CPINStatus"), 0u);
    EXPECT_EQ(RegDword(kBuiltInKey, "SIMState"), 0u);
    // This value and the next were not seeded. Expecting 0 therefore also requires that start-up
    // created them, because RegDword returns another number for a missing value.
    EXPECT_EQ(RegDword(kPhoneInfoKey, "LEDCount"), 0u);
    EXPECT_EQ(RegDword(kMuteKey, "MuteCount"), 0u);
}

size_t JournalWrites(const std::vector<std::string>& lines, const std::string& name)
{
    // The quotes around the name and the '=' behind it make the match cover the entire value name,
    // so a longer name that contains this one is not counted.
    const std::string needle = "ControlPanel\\Phone\\VYKPhoneInfo \"" + name + "\"=";
    size_t n = 0;
    for (const std::string& l : lines) {
        if (l.rfind("registry-write:", 0) == 0 && l.find(needle) != std::string::npos) ++n;
    }
    return n;
}

TEST_F(PhoneStateTest, CallCountsAreWrittenWhenTheyChange)
{
    // Start-up itself writes these counts when it clears them. The journal is emptied after the
    // ready notification so that those writes are not counted.
    ASSERT_TRUE(AwaitNotification(kNotifyEquipmentState));
    plat::test::JournalTake();
    // The script covers two requests with the same single call: direction 1 is incoming, state 0
    // is active and mode 0 is voice. The third request below gets the simulator's own answer.
    Modem().ScriptAnswer("AT+CLCC", "+CLCC: 1,1,0,0,0,\"+441234\",145\r\n0\r", 2, Match::Exact);
    for (int i = 0; i < 2; ++i) {
        RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
        auto done = AwaitCompletion(id);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->code, RIL_RESULT_OK);
    }
    // One active incoming voice call.
    EXPECT_EQ(RegDword(kPhoneInfoKey, "VoiceCallCount"), 1u);
    EXPECT_EQ(RegDword(kPhoneInfoKey, "VoiceInCallCount"), 1u);
    EXPECT_EQ(RegDword(kPhoneInfoKey, "VoiceActiveCallCount"), 1u);
    EXPECT_EQ(RegDword(kPhoneInfoKey, "VoiceOutCallCount"), 0u);
    std::vector<std::string> journal = plat::test::JournalTake();
    // The first answer changes the count from 0 to 1 and writes it; the second finds 1 again and
    // must not write.
    EXPECT_EQ(JournalWrites(journal, "VoiceCallCount"), 1u) << "an unchanged count was written again";

    // No call is listed any more, so the count has to go back to 0 and not keep the last value
    // seen.
    RIL_SEND(empty, RIL_IOCTL_GETCALLLIST);
    auto done = AwaitCompletion(empty);
    ASSERT_TRUE(done);
    EXPECT_EQ(RegDword(kPhoneInfoKey, "VoiceCallCount"), 0u);
}

TEST_F(PhoneStateTest, MissingSimIsMirroredAndBroadcast)
{
    ASSERT_TRUE(AwaitNotification(kNotifyEquipmentState));
    // Hides everything received so far, so the notification awaited below has to result from the
    // failed request.
    Mark();
    Modem().ScriptAnswer("AT+CLCC", "+CME ERROR: 10\r", 1, Match::Exact);
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_ERROR);
    EXPECT_EQ(done->FirstDword(), RIL_E_SIMNOTINSERTED) << std::hex << done->FirstDword();
    // The error reaches clients in two ways: as the completion of the request that met it, and as
    // a notification that is tied to no request.
    ASSERT_TRUE(AwaitNotification(kNotifySimNotPresent));
    EXPECT_EQ(RegDword(kPhoneInfoKey, "PhoneStatus"), 2u);
    EXPECT_EQ(RegDword(kPhoneInfoKey, "CPINStatus"), 2u);
}

// -------------------------------------------------------------------------------------------------------------
// Radio-on with a SIM that asks for its PIN, through the client requests. (integration_init_radio shows the same
// sequence with the commands of these requests queued directly; this test runs once the requests are built.)

class SimPinTest : public DriverTest {
protected:
    void BeforeStart() override
    {
        Modem().SetPinRequired(true);
        Modem().SetSimState(simmodem::SimState::SimPin);
        // The shell is up: the first PIN-state wait for it ends at once.
        m_allAwake = plat::CreateEvent(true, true, u"All_Awake");
        ASSERT_NE(m_allAwake, nullptr);
    }
    void TearDown() override
    {
        // The driver is stopped first, because its start-up code may still be using the named
        // event that is closed next.
        DriverTest::TearDown();
        if (m_allAwake) plat::CloseHandle(m_allAwake);
    }
    // Waits for a ready-state notification with all of `bits` set, received at index `from` or later.
    bool AwaitReadyBits(DWORD bits, size_t from)
    {
        // The SIM run reports its state step by step, so the first notification often lacks some
        // of the bits. Each pass looks at one record and continues behind it. The time-out applies
        // to each wait, not to the whole loop.
        for (;;) {
            size_t index = 0;
            auto rec = Host().AwaitNotification(kNotifyEquipmentState, 60000, from, &index);
            if (!rec) return false;
            // Extra bits are accepted: waiting for 0x03 also ends on 0x0B, which matters when the
            // driver has already moved on.
            if ((ReadyStateOf(*rec) & bits) == bits) return true;
            from = index + 1;
        }
    }
    plat::Handle m_allAwake = nullptr;
};

// The PIN-entry input record: the PIN (NUL-terminated), the new-PIN flag, the new PIN.
struct EnterPinInput {
    char pin[256];
    DWORD newPinFollows;
    char newPin[256];
};
// 256 + 4 + 256. The flag falls on a multiple of four, so there is no padding, and the record can
// be passed to the driver as it stands.
static_assert(sizeof(EnterPinInput) == 516);

TEST_F(SimPinTest, IsFollowedToReadyAfterThePinIsEntered)
{
    ASSERT_TRUE(AwaitNotification(kNotifyEquipmentState));
    // Taken before the request goes out, so a notification that arrives ahead of its completion is
    // still found.
    const size_t beforeOn = Host().ReceivedCount();
    const DWORD full = 2;
    RIL_SEND(on, RIL_IOCTL_SETEQUIPMENTSTATE, &full, sizeof full);
    ASSERT_TRUE(ExpectAt("AT+CFUN=1", Match::Exact));
    auto done = AwaitCompletion(on);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    // ExpectAt searches behind the previous match, so this also proves that the PIN query came
    // after the radio was switched on.
    ASSERT_TRUE(ExpectAt("AT+CPIN?", Match::Exact));
    ASSERT_TRUE(AwaitReadyBits(0x03, beforeOn)) << "the SIM state was not reported";
    EXPECT_EQ(RegDword(kPhoneInfoKey, "CPINStatus"), 1u);
    // The start-up sequence sets messaging too, but inside one long command and before the range
    // NoAt looks at, so it does not disturb this check.
    EXPECT_TRUE(NoAt("AT+CNMI=1,2,2,2,0", Match::Exact)) << "messaging set up on a locked SIM";

    const size_t beforePin = Host().ReceivedCount();
    // Zero-initialised, which leaves the new-PIN flag at 0 and terminates both strings.
    EnterPinInput pin{};
    std::strcpy(pin.pin, "1234");
    RIL_SEND(entered, RIL_IOCTL_ENTERPIN, &pin, sizeof pin);
    ASSERT_TRUE(ExpectAt("AT+CPIN=\"1234\"", Match::Exact));
    auto pinDone = AwaitCompletion(entered);
    ASSERT_TRUE(pinDone);
    EXPECT_EQ(pinDone->code, RIL_RESULT_OK);
    ASSERT_TRUE(ExpectAt("AT+CNMI=1,2,2,2,0", Match::Exact));
    // 0x0F contains the two bits seen before the PIN entry and adds the ones for the unlocked SIM
    // and for messaging.
    ASSERT_TRUE(AwaitReadyBits(0x0F, beforePin)) << "messaging did not become ready";
    ASSERT_TRUE(ExpectAt("AT+CIMI", Match::Exact));
    ASSERT_TRUE(ExpectAt("AT+CPBS=\"SM\"", Match::Exact));
    ASSERT_TRUE(ExpectAt("AT+CPBS?", Match::Exact));
}

// The re-initialisation after every radio-on, through the client request (integration_init_radio shows it
// with the request's commands queued directly; this test runs once the request is built).
class ReinitTest : public DriverTest {
protected:
    // Gives each remembered setting a value that can be recognised in the re-initialisation
    // commands. The authentication method is sent one higher, so 3 appears as "AT+CPPP=4".
    void BeforeStart() override
    {
        SetRegDword(kRilKey, "LastCLIP", 0);
        SetRegDword(kRilKey, "LastCLIR", 2);
        SetRegDword(kExtendKey, "GPRSAuthenticationMethod", 3);
        SetRegDword(kOemRilKey, "DisH", 1);
    }
};

TEST_F(ReinitTest, ListAndItsLimit)
{
    const std::vector<std::string> kLong = {"ATE0",         "AT+CLIP=0",  "AT+CLIR=2",
                                            "AT+CPPP=4",    "AT+VYKNV=1,12,8,6", "AT+HSDPA=1",
                                            "AT+VYKAGPS=5", "AT+VYKENS=0", "AT"};
    const std::vector<std::string> kShort = {"ATE0", "AT+CLIP=0", "AT+CLIR=2", "AT+CPPP=4", "AT"};
    ASSERT_TRUE(AwaitNotification(kNotifyEquipmentState));
    // Three rounds, because the long list is allowed twice per load of the driver: the second
    // still has it, the third is the first one without it.
    for (int n = 1; n <= 3; ++n) {
        // Each round looks from its own starting index, since the same commands are already in the
        // log from the round before.
        const size_t from = Modem().CommandCount();
        const DWORD full = 2;
        RIL_SEND(on, RIL_IOCTL_SETEQUIPMENTSTATE, &full, sizeof full);
        auto done = AwaitCompletion(on);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->code, RIL_RESULT_OK);
        auto cfun = Modem().AwaitCommand("AT+CFUN=1", std::chrono::seconds(5), from, Match::Exact);
        ASSERT_TRUE(cfun);
        // The bare "AT" ends the list. Searching from behind "AT+CFUN=1" skips the one that ended
        // start-up or an earlier round.
        auto last = Modem().AwaitCommand("AT", std::chrono::seconds(5), *cfun + 1, Match::Exact);
        ASSERT_TRUE(last) << "no final command after radio-on " << n;
        std::vector<std::string> log = Modem().Commands();
        // The range starts behind "AT+CFUN=1" and includes the final "AT". With the two at index
        // 40 and 49, it holds entries 41 to 49, the nine commands of the long list.
        std::vector<std::string> got(log.begin() + static_cast<std::ptrdiff_t>(*cfun + 1),
                                     log.begin() + static_cast<std::ptrdiff_t>(*last + 1));
        EXPECT_EQ(got, n <= 2 ? kLong : kShort) << "radio-on " << n << " received:" << Joined(got);
    }
}

// -------------------------------------------------------------------------------------------------------------
// A dial refused by a locked SIM starts the SIM security plug-in (a dial is never parked: it completes).

std::atomic<DWORD> g_pluginArgs[4];
// Atomic because the plug-in function is called from a thread of the driver while the test thread
// reads the results.
std::atomic<int> g_pluginCalls{0};
plat::Handle g_pluginCalled = nullptr;

DWORD FakeCheckPin(DWORD window, DWORD pin2, DWORD mode, DWORD code)
{
    g_pluginArgs[0] = window;
    g_pluginArgs[1] = pin2;
    g_pluginArgs[2] = mode;
    g_pluginArgs[3] = code;
    ++g_pluginCalls;
    // Signalled last, after the arguments and the counter are stored, so a test that has waited
    // for the event sees a complete call.
    plat::SetEvent(g_pluginCalled);
    return 0;
}

class SimSecurityTest : public DriverTest {
protected:
    void BeforeStart() override
    {
        // The counter is global and outlives a test, so each test has to start it from zero.
        g_pluginCalls = 0;
        // Created before the driver starts, because the plug-in function sets it without a check.
        g_pluginCalled = plat::CreateEvent(true, false);
        ASSERT_NE(g_pluginCalled, nullptr);
        plat::RegisterPlugin(u"simguard.dll", {{"SIMSecurityCheckPin", reinterpret_cast<void*>(&FakeCheckPin)}});
    }
    void TearDown() override
    {
        // The order matters: once the driver is stopped, no thread can enter the plug-in function,
        // and its registration and then the event can go. Closing the event earlier could leave a
        // late call with a dead handle.
        DriverTest::TearDown();
        plat::RegisterPlugin(u"simguard.dll", {});
        plat::CloseHandle(g_pluginCalled);
        g_pluginCalled = nullptr;
    }
};

TEST_F(SimSecurityTest, DialOnALockedSimStartsThePlugin)
{
    ASSERT_TRUE(AwaitNotification(kNotifyEquipmentState));
    Modem().ScriptAnswer("ATD+441234;", "+CME ERROR: 11\r", 1, Match::Exact);  // SIM PIN required
    RILDIALINPUT dial{};
    // The number is given without the final ';'. The driver appends it for a voice call, as the
    // expected command shows.
    std::strcpy(dial.szAddress, "+441234");
    dial.dwCallType = RIL_CALLTYPE_VOICE;
    RIL_SEND(id, RIL_IOCTL_DIAL, &dial, sizeof dial);
    ASSERT_TRUE(ExpectAt("ATD+441234;", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_ERROR);
    EXPECT_EQ(done->FirstDword(), 0x8100010Au) << std::hex << done->FirstDword();
    // The completion does not wait for the plug-in, so the call may come later and needs a wait of
    // its own.
    ASSERT_EQ(plat::WaitForOne(g_pluginCalled, 20000), plat::kWaitObject0) << "the plug-in was not called";
    EXPECT_EQ(g_pluginCalls.load(), 1);
    EXPECT_EQ(g_pluginArgs[0].load(), 0u);
    EXPECT_EQ(g_pluginArgs[1].load(), 0u);  // a SIM or phone lock, not PIN2
    EXPECT_EQ(g_pluginArgs[2].load(), 3u);
    EXPECT_EQ(g_pluginArgs[3].load(), 8u);
    // Unlike a parked query, which is sent again after the plug-in returns, a refused dial must
    // leave exactly one attempt in the log.
    EXPECT_EQ(CountExact(Modem().Commands(), "ATD+441234;"), 1u) << "the dial was sent again";
}

}  // namespace
