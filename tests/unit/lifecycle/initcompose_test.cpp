// Composition of the initialisation strings: settings in, command list out.
#include "lifecycle/initstrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <variant>

namespace {

// Folds A to Z only, which is enough for the ASCII key and value names used here.
std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

// Widens character by character without decoding, so it is meant for ASCII text.
std::u16string W(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Registry stand-in for the composer: case-insensitive keys and names, DWORDs and strings.
class FakeSettings : public IInitSettings {
public:
    using Value = std::variant<DWORD, std::u16string>;
    // Returns the object so that settings can be chained. The map key holds no type, so a later
    // value under the same root, key and name replaces the earlier one even if that was a string.
    FakeSettings& Dword(std::string_view key, std::string_view name, DWORD v, InitRegRoot root = InitRegRoot::LocalMachine) {
        m_values[{root, Lower(W(key)), Lower(W(name))}] = v;
        return *this;
    }
    FakeSettings& String(std::string_view key, std::string_view name, std::u16string v,
                         InitRegRoot root = InitRegRoot::LocalMachine) {
        m_values[{root, Lower(W(key)), Lower(W(name))}] = std::move(v);
        return *this;
    }
    std::optional<DWORD> ReadDword(InitRegRoot root, std::u16string_view key, std::u16string_view name) const override {
        auto it = m_values.find({root, Lower(key), Lower(name)});
        // A value of the wrong type counts as missing, just like one that was never set, so the
        // composer falls back to its default.
        if (it == m_values.end() || !std::holds_alternative<DWORD>(it->second)) return std::nullopt;
        return std::get<DWORD>(it->second);
    }
    std::optional<std::u16string> ReadString(InitRegRoot root, std::u16string_view key, std::u16string_view name,
                                             size_t capacity) const override {
        auto it = m_values.find({root, Lower(key), Lower(name)});
        if (it == m_values.end() || !std::holds_alternative<std::u16string>(it->second)) return std::nullopt;
        const auto& s = std::get<std::u16string>(it->second);
        // The capacity includes the terminating zero: with 64, a string of 63 characters is the
        // longest returned. A longer one is reported as missing instead of being cut.
        if (s.size() + 1 > capacity) return std::nullopt;
        return s;
    }

private:
    // The root is part of the key, so a value under the wrong root is not found, which the row
    // NoGprsAutoAttachWrongRoot uses.
    std::map<std::tuple<InitRegRoot, std::u16string, std::u16string>, Value> m_values;
};

constexpr const char* kDrv = "Drivers\\BuiltIn\\RIL";
constexpr const char* kRil = "Software\\Microsoft\\RIL";
constexpr const char* kOem = "Software\\OEM\\RIL";
constexpr const char* kPhone = "Software\\OEM\\PhoneSetting";
constexpr const char* kSupl = "SOFTWARE\\VYK\\SUPL AGPS";
constexpr const char* kExt = "ControlPanel\\PhoneExtendFunction";

// A fixed clock keeps the last command predictable. It puts the time before the date and does not
// pad the numbers: 14:07:09 on 5 March 2024 becomes 14,7,9,2024,3,5.
InitEnvironment Env() {
    InitEnvironment env;
    env.localTime = InitLocalTime{2024, 3, 5, 14, 7, 9};
    return env;
}

std::vector<std::string> Texts(const InitPlan& plan) {
    std::vector<std::string> out;
    for (const auto& c : plan.commands) out.push_back(c.text);
    return out;
}

// Searches for a part of a line, so a test can name the start of a message whose end varies.
bool HasLog(const InitPlan& plan, std::string_view part) {
    return std::any_of(plan.logs.begin(), plan.logs.end(),
                       [&](const InitLog& l) { return l.text.find(part) != std::string::npos; });
}

// The full command list for empty settings, which later tests use as their baseline. The order is
// part of the expectation. The bare "AT" is the empty final segment of the composed string, and
// the three commands behind it are follow-ups that do not belong to that string. The second entry
// is a single command written as two adjacent literals.
const std::vector<std::string> kDefaultFull = {
    "ATZE0S0=0Q0V0X3&C1&D1\r",
    "AT+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+COLP=0;+CCWA=1;+CMUT=0;"
    "+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1\r",
    "AT+CLIP=1;+CLIR=0\r",
    "AT@v;+RADIOVER\r",
    "AT@VYKCSQ=1;+ENCSQ=1\r",
    "AT@VYKDIS=1;@VYKSAP=1\r",
    "AT+CREG=2\r",
    "AT@SVN=1\r",
    "AT+VYKmaskW1=0,0\r",
    "AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0\r",
    "AT+VYKNV=1,12,8,6\r",
    "AT+CSSN=0,1\r",
    "AT+HSDPA=2\r",
    "AT+VYKCTZR=1\r",
    "AT+VYKCNIV=0\r",
    "AT+VYKAGPS=5\r",
    "AT+VYKENS=0\r",
    "AT@AGPSFeature=0\r",
    "AT\r",
    "AT+CGAATT=2,1,0\r",
    "AT+BANDSET=0\r",
    "AT@SYSTEMTIME=14,7,9,2024,3,5\r",
};

TEST(InitCompose, DefaultFullInitialisationExactly) {
    FakeSettings s;
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    ASSERT_TRUE(plan.validIndex);
    EXPECT_EQ(Texts(plan), kDefaultFull);

    // Segments: options 0x42 (0x442 on the final one), two re-sends, no retry; follow-ups 0x02, no re-send.
    const size_t finalIndex = kDefaultFull.size() - 4;
    // There are 22 commands, so the final index is 22 - 4 = 18, the bare "AT". Commands before it
    // are ordinary segments and those after it are follow-ups.
    for (size_t i = 0; i < plan.commands.size(); ++i) {
        const InitCommand& c = plan.commands[i];
        SCOPED_TRACE(c.text);
        if (i < finalIndex) {
            EXPECT_EQ(c.options, 0x42u);
            EXPECT_EQ(c.sendRepeat, 2);
            EXPECT_FALSE(c.followUp);
        } else if (i == finalIndex) {
            // 0x442 is the 0x42 of the other segments plus the bit 0x400, which marks the command
            // whose answer reports the outcome of the whole initialisation.
            EXPECT_EQ(c.options, 0x442u);
            EXPECT_EQ(c.sendRepeat, 2);
        } else {
            EXPECT_EQ(c.options, 0x02u);
            EXPECT_EQ(c.sendRepeat, 0);
            EXPECT_TRUE(c.followUp);
        }
        EXPECT_EQ(c.retryCount, 0);
        EXPECT_EQ(c.retryDelay, 0u);
    }
    EXPECT_TRUE(plan.resetSimState);
    EXPECT_FALSE(plan.deleteTmpInitString);
    EXPECT_FALSE(plan.setAudioVolumes);
    EXPECT_TRUE(plan.switches.clearSmsServiceUpdated);
    // With neither a server address nor a TLS host name configured the switch is set to FALSE.
    // When one of them is present it is left empty, as later tests show.
    EXPECT_EQ(plan.switches.agpsServerFromRegistry, std::optional<BOOL>(FALSE));
    EXPECT_EQ(plan.switches.niEnable, std::optional<DWORD>(0));
    EXPECT_EQ(plan.switches.fastDormancy, std::optional<DWORD>(0));
    // An empty optional says that the plan has nothing to set, which differs from setting the
    // switch to 0.
    EXPECT_FALSE(plan.switches.sbmFeatures.has_value());
    EXPECT_FALSE(plan.switches.radioDeAttach.has_value());
    // A missing value is not an error: the default is used and a log line records that the
    // registry had nothing.
    EXPECT_TRUE(HasLog(plan, "SendComInitString: fail to GetRegistry PrefRAT.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: fail to GetRegistry OpMode.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: fail to GetRegistry Band.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: fail to GetRegistry ServerIP.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: fail to Send AGPS TLS Hostname.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: g_dwFastDormancy=0.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: Disable Preferred ROAM Bridge.\r\n"));
}

// One registry switch (or platform input) per row and the edit it makes to the default command list.
struct SwitchRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and work only through
    // their two arguments.
    void (*setup)(FakeSettings&, InitEnvironment&);
    // Null means that the setting must leave the default list unchanged; such rows cover values
    // that are out of range, of no effect or under the wrong root.
    const char* anchor;                  // command of the default list the edit applies to
    bool replace;                        // replace the anchor, or insert after it
    std::vector<std::string> commands;   // the new command(s)
};

// Most rows change one setting. The mask rows show the bit each switch adds to the second number,
// for example 262144 = 0x40000 for EnableTIMFeatures and 8192 = 0x2000 for EnableHSDPAIcon. The
// mask is printed as a signed number, so 0x80000001 appears as -2147483647. Some switches take any
// non-zero value (EnableCSSI 7 gives 1), while others, such as EnableVT, require exactly 1.
const SwitchRow kSwitchRows[] = {
    {"EmergencyCallMode", [](FakeSettings& s, InitEnvironment&) { s.Dword(kOem, "EmergencyCallMode", 1); },
     "AT+CREG=2\r", false, {"AT+ECALLMODE=1\r"}},
    {"EmergencyCallModeNot1", [](FakeSettings& s, InitEnvironment&) { s.Dword(kOem, "EmergencyCallMode", 2); },
     nullptr, false, {}},
    {"EnableErrorCause", [](FakeSettings& s, InitEnvironment&) { s.Dword(kPhone, "EnableErrorCause", 1); },
     "AT+CREG=2\r", false, {"AT+VYK_ERROR=1\r"}},
    {"ImeiSvn", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "IMEISVN", 42); },
     "AT@SVN=1\r", true, {"AT@SVN=42\r"}},
    {"ImeiSvnZero", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "IMEISVN", 0); }, nullptr, false, {}},
    {"ImeiSvn100", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "IMEISVN", 100); }, nullptr, false, {}},
    {"MaskBitMask", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "VYKmaskW1BitMask", 3); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=3,0\r"}},
    {"MaskTim", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableTIMFeatures", 5); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,262144\r"}},
    {"MaskWhole", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "VYKmaskW1", 0x80000001); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,-2147483647\r"}},
    {"MaskHsdpaIcon", [](FakeSettings& s, InitEnvironment&) { s.Dword(kOem, "EnableHSDPAIcon", 1); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,8192\r"}},
    {"MaskEn52", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "En52", 1); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,16384\r"}},
    {"MaskEn53", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "En53", 1); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,32768\r"}},
    {"MaskDisCon", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "DisCon", 1); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,131072\r"}},
    {"MaskVt", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableVT", 1); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,256\r"}},
    {"MaskVtNot1", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableVT", 3); }, nullptr, false, {}},
    {"MaskRadioDeAttach", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableRadioDeAttach", 1); },
     "AT+VYKmaskW1=0,0\r", true, {"AT+VYKmaskW1=0,4194304\r"}},
    {"PreferredRoaming",
     [](FakeSettings& s, InitEnvironment&) {
         // The operators are read from subkeys 0, 1, 2 and so on until one is missing. Subkey 2 is
         // absent, so entry 3 is not reached. Enabling the list also adds 8388608 = 0x800000 to
         // the mask, and the entries follow right behind the mask command with their own index.
         s.Dword("Software\\VYK\\PreRoamNetwork", "Enable", 1);
         s.Dword("Software\\VYK\\PreRoamNetwork\\0", "OperatorID", 23410);
         s.Dword("Software\\VYK\\PreRoamNetwork\\1", "OperatorID", 26202);
         s.Dword("Software\\VYK\\PreRoamNetwork\\3", "OperatorID", 1);  // after a gap: not read
     },
     "AT+VYKmaskW1=0,0\r", true,
     {"AT+VYKmaskW1=0,8388608\r", "AT+VYK_PPLMN=0,\"23410\"\r", "AT+VYK_PPLMN=1,\"26202\"\r"}},
    {"PreferredRoamingNot1",
     [](FakeSettings& s, InitEnvironment&) {
         // Only the value 1 enables the list; with 2 neither the mask bit nor the operator entry
         // appears.
         s.Dword("Software\\VYK\\PreRoamNetwork", "Enable", 2);
         s.Dword("Software\\VYK\\PreRoamNetwork\\0", "OperatorID", 23410);
     },
     nullptr, false, {}},
    {"Qos",
     [](FakeSettings& s, InitEnvironment&) {
         // Each value has its own place in the command: class 1, rates 64 and 384, two fixed
         // zeros, order 0, size 1500 and, behind the two error ratios, 1. The default line shows
         // what a missing value gives: class 4, order 2, size 0 and 3 in the last of these places.
         s.Dword(kPhone, "QOSTrafficClass", 1);
         s.Dword(kPhone, "QOSMaxUL", 64);
         s.Dword(kPhone, "QOSMaxDL", 384);
         s.Dword(kPhone, "QOSDeliveryOrder", 0);
         s.Dword(kPhone, "QOSMaxSDU", 1500);
         s.Dword(kPhone, "DeliveryofErrorSDU", 1);
     },
     "AT+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0\r", true,
     {"AT+CGEQREQ=1,1,64,384,0,0,0,1500,\"0E0\",\"0E0\",1,0,0\r"}},
    {"NvAccepted",
     [](FakeSettings& s, InitEnvironment&) {
         // The four numbers are sent in the order EnDTM, MSCMode, HSDPACat, HSUPACat. All four
         // differ from the defaults 1,12,8,6, so a swapped or ignored one would show.
         s.Dword(kDrv, "EnDTM", 0);
         s.Dword(kDrv, "MSCMode", 8);
         s.Dword(kDrv, "HSDPACat", 12);
         s.Dword(kDrv, "HSUPACat", 5);
     },
     "AT+VYKNV=1,12,8,6\r", true, {"AT+VYKNV=0,8,12,5\r"}},
    {"NvOutOfRange",
     [](FakeSettings& s, InitEnvironment&) {
         // Each of the four is refused on its own and falls back to its default, which leaves the
         // command as 1,12,8,6.
         s.Dword(kDrv, "EnDTM", 2);
         s.Dword(kDrv, "MSCMode", 9);
         s.Dword(kDrv, "HSDPACat", 7);
         s.Dword(kDrv, "HSUPACat", 4);
     },
     nullptr, false, {}},
    {"Cssi", [](FakeSettings& s, InitEnvironment&) { s.Dword(kPhone, "EnableCSSI", 7); },
     "AT+CSSN=0,1\r", true, {"AT+CSSN=1,1\r"}},
    {"DisH0", [](FakeSettings& s, InitEnvironment&) { s.Dword(kOem, "DisH", 0); },
     "AT+HSDPA=2\r", true, {"AT+HSDPA=0\r"}},
    {"DisH3", [](FakeSettings& s, InitEnvironment&) { s.Dword(kOem, "DisH", 3); }, nullptr, false, {}},
    {"SharedPageTag", [](FakeSettings&, InitEnvironment& e) { e.sharedPageTag = 0x52454749; },
     "AT+HSDPA=2\r", false, {"AT@BRIC=0\r"}},
    {"NiEnable", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "NIEnable", 1); },
     "AT+VYKCNIV=0\r", true, {"AT+VYKCNIV=1\r"}},
    {"RadioDebugFlag", [](FakeSettings&, InitEnvironment& e) { e.radioDebugFlags = 0x08; },
     "AT+VYKCNIV=0\r", false, {"AT@DEBUG=1\r"}},
    {"RadioDebugOtherFlag", [](FakeSettings&, InitEnvironment& e) { e.radioDebugFlags = 0x07; }, nullptr, false, {}},
    {"FastDormancy", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "FastDormancyRule", 2); },
     "AT+VYKCNIV=0\r", false, {"AT@VYKDORMANCYSET=3\r", "AT@VYKPDPFD=0\r"}},
    {"FastDormancyTimeout",
     [](FakeSettings& s, InitEnvironment&) {
         // The configured time replaces the 3 that the row above gets without one. Rule 1 and rule
         // 2 lead to the same two commands.
         s.Dword(kDrv, "FastDormancyRule", 1);
         s.Dword(kDrv, "FastDormancyTimeout", 9);
     },
     "AT+VYKCNIV=0\r", false, {"AT@VYKDORMANCYSET=9\r", "AT@VYKPDPFD=0\r"}},
    {"AgpsNv", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "AGPSNVSetting", 0); },
     "AT+VYKAGPS=5\r", true, {"AT+VYKAGPS=0\r"}},
    {"AgpsServer",
     [](FakeSettings& s, InitEnvironment&) {
         // The dots of the address become commas and the port is added as the fifth number.
         // Without a port nothing is sent, as the next row checks.
         s.String(kSupl, "ServerIP", u"10.1.2.3");
         s.Dword(kSupl, "ServerPort", 7275);
     },
     "AT+VYKAGPS=5\r", false, {"AT@AGPSADDRESS=10,1,2,3,7275\r"}},
    {"AgpsServerWithoutPort", [](FakeSettings& s, InitEnvironment&) { s.String(kSupl, "ServerIP", u"10.1.2.3"); },
     nullptr, false, {}},
    {"AgpsTlsHost", [](FakeSettings& s, InitEnvironment&) { s.String(kSupl, "TLSHostName", u"supl.example.com"); },
     "AT+VYKAGPS=5\r", false, {"AT@AGPSTLSHOSTNAME=supl.example.com\r"}},
    {"Ens", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableVYKENS", 1); },
     "AT+VYKENS=0\r", true, {"AT+VYKENS=1\r"}},
    {"AgpsFeature", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "AGPSFeature", 2); },
     "AT@AGPSFeature=0\r", true, {"AT@AGPSFeature=2\r"}},
    {"AgpsFeatureOutOfRange", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "AGPSFeature", 7); },
     nullptr, false, {}},
    {"Optus", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "ForOptus", 1); },
     "AT@AGPSFeature=0\r", false, {"AT+OPTUS\r"}},
    {"Sbm", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableSBMFeatures", 3); },
     "AT@AGPSFeature=0\r", false, {"AT+CUS_SBM=1\r"}},
    {"CauseNoCliem", [](FakeSettings& s, InitEnvironment&) { s.Dword(kDrv, "EnableCauseNoCLIEM", 1); },
     "AT@AGPSFeature=0\r", false, {"AT+CUS_EM=1\r"}},
    {"ComInitString", [](FakeSettings& s, InitEnvironment&) { s.String(kRil, "ComInitString", u"+ABC=1|+DEF=2|"); },
     "AT@VYKDIS=1;@VYKSAP=1\r", false, {"AT+ABC=1\r", "AT+DEF=2\r"}},
    {"PreInitString", [](FakeSettings& s, InitEnvironment&) { s.String(kRil, "PreInitString", u"+PRE=1|"); },
     "ATZE0S0=0Q0V0X3&C1&D1\r", true, {"AT+PRE=1\r", "ATZE0S0=0Q0V0X3&C1&D1\r"}},
    {"PreInitStringGlued", [](FakeSettings& s, InitEnvironment&) { s.String(kRil, "PreInitString", u"+PRE;"); },
     "ATZE0S0=0Q0V0X3&C1&D1\r", true, {"AT+PRE;ZE0S0=0Q0V0X3&C1&D1\r"}},
    {"TmpInitString", [](FakeSettings& s, InitEnvironment&) { s.String(kRil, "TmpInitString", u"+TMP=1|"); },
     "ATZE0S0=0Q0V0X3&C1&D1\r", true, {"AT+TMP=1\r", "ATZE0S0=0Q0V0X3&C1&D1\r"}},
    {"NoGprsAutoAttach",
     [](FakeSettings& s, InitEnvironment&) { s.Dword(kExt, "NoGPRSAutoAttach", 1, InitRegRoot::CurrentUser); },
     "AT+CGAATT=2,1,0\r", true, {"AT+CGAATT=0,1,0\r"}},
    {"NoGprsAutoAttachWrongRoot", [](FakeSettings& s, InitEnvironment&) { s.Dword(kExt, "NoGPRSAutoAttach", 1); },
     nullptr, false, {}},
    {"PrefRatOpMode",
     [](FakeSettings& s, InitEnvironment&) {
         // These fill the second and third numbers, which are 1 and 0 by default. The first number
         // belongs to the auto-attach setting and stays 2, so the default 2,1,0 becomes 2,2,1.
         s.Dword("SOFTWARE\\OEM\\UMTS", "PrefRAT", 2);
         s.Dword("SOFTWARE\\OEM\\UMTS", "OpMode", 1);
     },
     "AT+CGAATT=2,1,0\r", true, {"AT+CGAATT=2,2,1\r"}},
    {"Band", [](FakeSettings& s, InitEnvironment&) { s.Dword("SOFTWARE\\OEM\\UMTS\\BandSelection", "Band", 4); },
     "AT+BANDSET=0\r", true, {"AT+BANDSET=4\r"}},
};

class InitComposeSwitch : public ::testing::TestWithParam<SwitchRow> {};

// Applies the row's edit to a copy of the default list and compares the whole list, so a setting
// that also disturbs another command, or moves it, fails.
TEST_P(InitComposeSwitch, ChangesOnlyItsCommand) {
    const SwitchRow& row = GetParam();
    FakeSettings s;
    InitEnvironment env = Env();
    row.setup(s, env);
    std::vector<std::string> expected = kDefaultFull;
    if (row.anchor) {
        auto it = std::find(expected.begin(), expected.end(), row.anchor);
        // Guards the table itself: an anchor that is misspelt or no longer in the default list
        // stops the test here and the iterator is not used.
        ASSERT_NE(it, expected.end()) << row.anchor;
        if (row.replace) {
            // erase returns the position behind the removed command, so the insertion below puts
            // the new commands in exactly its place. In the other branch the step forward makes
            // them follow the anchor.
            it = expected.erase(it);
        } else {
            ++it;
        }
        expected.insert(it, row.commands.begin(), row.commands.end());
    }
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, env);
    EXPECT_EQ(Texts(plan), expected);
}

// The row name becomes part of the test name, so names must be unique and consist of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, InitComposeSwitch, ::testing::ValuesIn(kSwitchRows),
                         [](const ::testing::TestParamInfo<SwitchRow>& info) { return std::string(info.param.name); });

TEST(InitCompose, SwitchesAndLogs) {
    FakeSettings s;
    // Several settings are combined here to check what the command list does not show: the
    // switches handed to the caller and the log lines.
    s.Dword(kDrv, "EnableRadioDeAttach", 1)
        .Dword(kDrv, "EnableTIMFeatures", 1)
        .Dword(kDrv, "NIEnable", 4)
        .Dword(kDrv, "FastDormancyRule", 2)
        .Dword(kDrv, "EnableSBMFeatures", 1)
        .Dword(kDrv, "AGPSFeature", 9)
        .Dword(kDrv, "ForOptus", 1)
        .Dword("Software\\VYK\\PreRoamNetwork", "Enable", 1)
        .Dword("Software\\VYK\\PreRoamNetwork\\0", "OperatorID", 1)
        .String(kSupl, "TLSHostName", u"h");
    InitEnvironment env = Env();
    // Starts above zero to show that the counter carries on from earlier runs: 5 plus the one
    // operator entry gives 6.
    env.preRoamCount = 5;
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, env);
    EXPECT_EQ(plan.switches.radioDeAttach, std::optional<DWORD>(1));
    EXPECT_EQ(plan.switches.preRoamEnable, std::optional<DWORD>(1));
    // The switch takes the value as it was read, here 4, and is not reduced to 0 or 1.
    EXPECT_EQ(plan.switches.niEnable, std::optional<DWORD>(4));
    EXPECT_EQ(plan.switches.fastDormancy, std::optional<DWORD>(2));
    EXPECT_EQ(plan.switches.sbmFeatures, std::optional<BOOL>(TRUE));
    EXPECT_EQ(plan.switches.extendedCliValidity, std::optional<BOOL>(TRUE));
    EXPECT_FALSE(plan.switches.causeNoCliem.has_value());
    EXPECT_FALSE(plan.switches.agpsServerFromRegistry.has_value());  // the TLS host name is configured
    EXPECT_EQ(plan.preRoamCount, 6u);                                 // never reset, one more entry
    // This switch adds 0x40000 to the mask and the radio de-attach adds 0x400000, together the
    // 440000 in the next log line, which is hexadecimal. The roaming bit 0x800000 is not in it
    // yet, so it must be added later.
    EXPECT_TRUE(HasLog(plan, "SendComInitString: TIM feature is enabled.\r\n"));
    // The mask as it stands when the radio de-attach bit is added.
    EXPECT_TRUE(HasLog(plan, "SendComInitString: Enable GPRS Radio DeAttach  value:440000.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: Enable Preferred ROAM Bridge.\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: g_dwFastDormancy=2.\r\n"));
    // 9 is out of range, so 0 is sent and the log names both the correction and the resulting
    // command.
    EXPECT_TRUE(HasLog(plan, "SendComInitString: The AGPSFeature value set to 0 due to out of range\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: will queue @AGPSFeature=0\r\n"));
    EXPECT_TRUE(HasLog(plan, "SendComInitString: will queue AT+OPTUS for Optus\r\n"));
    EXPECT_TRUE(HasLog(plan, "ENABLE_TIMEZONE_ENCHANCE\r\n"));
}

TEST(InitCompose, AgpsServerLogAndFlag) {
    FakeSettings s;
    s.String(kSupl, "ServerIP", u"10.1.2.3").Dword(kSupl, "ServerPort", 7275);
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    // The log shows the piece as it stands in the composition, so it ends with the separator '|'
    // instead of the CR of the command that is sent.
    EXPECT_TRUE(HasLog(plan, "SendComInitString: AGPS Server info -> AT@AGPSADDRESS=10,1,2,3,7275|.\r\n"));
    EXPECT_FALSE(plan.switches.agpsServerFromRegistry.has_value());  // ServerIP is configured
}

TEST(InitCompose, TmpInitStringIsUsedAndMarkedForDeletion) {
    FakeSettings s;
    s.String(kRil, "TmpInitString", u"+TMP=1|");
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    // The composer only marks the value for deletion. It works on read access, so carrying out the
    // deletion is left to the caller.
    EXPECT_TRUE(plan.deleteTmpInitString);
    EXPECT_EQ(std::count_if(plan.commands.begin(), plan.commands.end(),
                            [](const InitCommand& c) { return c.text == "AT+TMP=1\r"; }),
              1);
    // The re-initialisation never reads it.
    InitPlan re = ComposeInitPlan(COM_REINIT_INDEX, s, Env());
    EXPECT_FALSE(re.deleteTmpInitString);
    EXPECT_EQ(std::count_if(re.commands.begin(), re.commands.end(),
                            [](const InitCommand& c) { return c.text == "AT+TMP=1\r"; }),
              0);
}

TEST(InitCompose, RetrySuffix) {
    FakeSettings s;
    // A segment may end in "\count,delay\", which is removed from the text and stored with the
    // command. The three segments cover a complete suffix, one without a delay and one with blanks
    // around the numbers. Each doubled backslash in the literal is a single one in the registry.
    s.String(kRil, "ComInitString", u"+X=1\\5,200\\|+Y=1\\5\\|+Z=1\\ 3 , 40 \\|");
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    // Returns a pointer into the plan's own list, so it is valid only while the plan is unchanged.
    auto find = [&](const std::string& text) -> const InitCommand* {
        for (const auto& c : plan.commands) {
            if (c.text == text) return &c;
        }
        return nullptr;
    };
    const InitCommand* x = find("AT+X=1\r");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->retryCount, 5);
    EXPECT_EQ(x->retryDelay, 200u);
    const InitCommand* y = find("AT+Y=1\\5\\\r");  // incomplete suffix: sent unchanged, no retry
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->retryCount, 0);
    EXPECT_EQ(y->retryDelay, 0u);
    const InitCommand* z = find("AT+Z=1\r");  // spaces around the numbers are skipped
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->retryCount, 3);
    EXPECT_EQ(z->retryDelay, 40u);
}

// For rows with ok set to false the last three fields have no meaning, because the outputs must
// keep their old values.
struct SuffixRow {
    const char* segment;
    bool ok;
    const char* body;
    int32_t count;
    DWORD delay;
};

TEST(InitCompose, RetrySuffixGrammar) {
    // The suffix has to be the very end of the segment and both numbers have to be present; an
    // empty body in front of it is allowed. 99999999999 does not fit 32 bits. 3000000000 would fit
    // an unsigned number but exceeds 2147483647, the largest signed count.
    const SuffixRow rows[] = {
        {"+XYZ=1\\3,500\\", true, "+XYZ=1", 3, 500},
        {"+XYZ=1\\0,0\\", true, "+XYZ=1", 0, 0},
        {"\\1,2\\", true, "", 1, 2},
        {"+XYZ=1", false, nullptr, 0, 0},
        {"+XYZ=1\\3\\", false, nullptr, 0, 0},
        {"+XYZ=1\\3,\\", false, nullptr, 0, 0},
        {"+XYZ=1\\,5\\", false, nullptr, 0, 0},
        {"+XYZ=1\\3,500", false, nullptr, 0, 0},
        {"+XYZ=1\\3,500\\x", false, nullptr, 0, 0},        // text after the suffix
        {"+A\\B\\3,500\\", false, nullptr, 0, 0},          // only the first backslash counts
        {"+XYZ=1\\99999999999,1\\", false, nullptr, 0, 0},  // overflow
        {"+XYZ=1\\3000000000,1\\", false, nullptr, 0, 0},   // count above the signed range
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.segment);
        std::string_view body;
        // Start values that no successful row produces. On failure they must still be there, which
        // proves that the parser writes its outputs only when the whole suffix is accepted.
        int32_t count = -1;
        DWORD delay = 7;
        ASSERT_EQ(ParseInitRetrySuffix(r.segment, &body, &count, &delay), r.ok);
        if (r.ok) {
            EXPECT_EQ(body, r.body);
            EXPECT_EQ(count, r.count);
            EXPECT_EQ(delay, r.delay);
        } else {
            EXPECT_EQ(count, -1);
            EXPECT_EQ(delay, 7u);
        }
    }
}

TEST(InitCompose, EmptySegmentsAreSentAsAt) {
    // Three bars give four segments: "+A", an empty one, "+B" and the empty text behind the last
    // bar. Empty segments are kept, and the last segment is final even when it is empty.
    auto segs = SplitInitSegments("+A||+B|");
    ASSERT_EQ(segs.size(), 4u);
    EXPECT_EQ(segs[0].body, "+A");
    EXPECT_EQ(segs[1].body, "");
    EXPECT_FALSE(segs[1].final);
    EXPECT_EQ(segs[2].body, "+B");
    EXPECT_EQ(segs[3].body, "");
    EXPECT_TRUE(segs[3].final);
    // Without a bar the only segment is also the final one.
    auto one = SplitInitSegments("+A");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].final);
}

TEST(InitCompose, ReinitialisationListAndItsLimit) {
    FakeSettings s;
    InitEnvironment env = Env();
    // The last known caller-id settings are restored by a re-initialisation, so these values
    // reappear in the commands as CLIP=0 and CLIR=2, unlike the fixed ones of the full list.
    env.lastClip = 0;
    env.lastClir = 2;
    InitPlan first = ComposeInitPlan(COM_REINIT_INDEX, s, env);
    const std::vector<std::string> withNv = {"ATE0\r", "AT+CLIP=0\r", "AT+CLIR=2\r", "AT+VYKNV=1,12,8,6\r",
                                             "AT+HSDPA=2\r", "AT+VYKAGPS=5\r", "AT+VYKENS=0\r", "AT\r"};
    EXPECT_EQ(Texts(first), withNv);
    // The counter goes up when the NV command is sent. The caller has to feed it back in the
    // environment for the next run, as the test does by hand.
    EXPECT_EQ(first.nvReinit, 1u);
    // A re-initialisation asks for the audio volumes and leaves the SIM state and the SMS switch
    // alone, the reverse of the full initialisation.
    EXPECT_TRUE(first.setAudioVolumes);
    EXPECT_FALSE(first.resetSimState);
    EXPECT_FALSE(first.switches.clearSmsServiceUpdated);
    EXPECT_EQ(first.commands.back().options, 0x442u);
    EXPECT_TRUE(HasLog(first,
                       "[RIL]SendComInitString: The condition-g_dwNVReinit is meet and send NV related AT command.\r\n"));
    EXPECT_TRUE(first.logs.front().always);

    env.nvReinit = 1;
    InitPlan second = ComposeInitPlan(COM_REINIT_INDEX, s, env);
    // With the counter at 1 the block is sent once more and the counter reaches 2, which is the
    // limit.
    EXPECT_EQ(Texts(second), withNv);
    EXPECT_EQ(second.nvReinit, 2u);

    // The third and later re-initialisations of a driver lifetime.
    env.nvReinit = 2;
    // From a counter of 2 on, the NV, HSDPA, AGPS and ENS commands are all left out, the counter
    // stops rising and nothing is logged. The authentication method is still honoured: 2 gives
    // CPPP=3.
    s.Dword(kExt, "GPRSAuthenticationMethod", 2, InitRegRoot::CurrentUser);
    InitPlan third = ComposeInitPlan(COM_REINIT_INDEX, s, env);
    EXPECT_EQ(Texts(third), (std::vector<std::string>{"ATE0\r", "AT+CLIP=0\r", "AT+CLIR=2\r", "AT+CPPP=3\r", "AT\r"}));
    EXPECT_EQ(third.nvReinit, 2u);
    EXPECT_TRUE(third.logs.empty());

    // The value 4 produces no command at all; it is not replaced by a default.
    s.Dword(kExt, "GPRSAuthenticationMethod", 4, InitRegRoot::CurrentUser);
    EXPECT_EQ(Texts(ComposeInitPlan(COM_REINIT_INDEX, s, env)),
              (std::vector<std::string>{"ATE0\r", "AT+CLIP=0\r", "AT+CLIR=2\r", "AT\r"}));
}

TEST(InitCompose, BadIndexComposesNothing) {
    FakeSettings s;
    // An unknown index must not fall back to one of the two lists. The flag lets the caller tell
    // this case from a plan that is merely short.
    for (DWORD index : {2u, 3u, 0xFFFFFFFFu}) {
        InitPlan plan = ComposeInitPlan(index, s, Env());
        EXPECT_FALSE(plan.validIndex);
        EXPECT_TRUE(plan.commands.empty());
    }
}

// A segment that does not fit one command is refused, never cut (a cut command has no CR).
TEST(InitCompose, LongSegmentIsRefusedNotCut) {
    FakeSettings s;
    std::u16string fits = u"+F" + std::u16string(254, u'1') + u"|";      // "AT" + 256 + CR = 259
    std::u16string tooLong = u"+L" + std::u16string(255, u'2') + u"|";   // 260
    // The two strings differ by one character, so they lie on either side of the limit: 259
    // characters are sent, 260 are refused.
    s.String(kRil, "PreInitString", fits).String(kRil, "ComInitString", tooLong);
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    size_t fitCount = 0;
    for (const auto& c : plan.commands) {
        EXPECT_LE(c.text.size(), INITSTR_COMMAND_MAX);
        // A CR at the end and nowhere else shows that the command is whole and that no two
        // commands were run together.
        EXPECT_EQ(c.text.back(), '\r');
        EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\r'), 1);
        EXPECT_EQ(c.text.find("+L"), std::string::npos);
        if (c.text.rfind("AT+F", 0) == 0) ++fitCount;
    }
    EXPECT_EQ(fitCount, 1u);
    EXPECT_TRUE(HasLog(plan, "SendComInitString: command too long (260 characters), not sent: AT+L22"));
    // One more than the default list: the fitting segment was added, and the refused one took
    // nothing else with it because it ended in its own bar.
    EXPECT_EQ(plan.commands.size(), kDefaultFull.size() + 1);
}

// An over-long registry string without separator glues into the next piece; the refused command is not the
// final one, and the empty final command that reports the outcome is still sent, once.
TEST(InitCompose, LongGluedSegmentKeepsTheFinalCommand) {
    FakeSettings s;
    // There is no bar at the end, so the next piece, "+CREG=2", joins the 258 characters to form
    // one segment. The result is far too long and is refused as a whole.
    s.String(kRil, "ComInitString", std::u16string(258, u'C'));
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    const InitCommand* final = nullptr;
    for (const auto& c : plan.commands) {
        EXPECT_EQ(c.text.find("CCCC"), std::string::npos);
        if (c.options & INITSTR_FINAL_OPTION) {
            // Fails if a second command carries the final mark, as the outcome would then be
            // reported twice.
            EXPECT_EQ(final, nullptr);
            final = &c;
        }
    }
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(final->text, "AT\r");
    std::vector<std::string> texts = Texts(plan);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "AT+CREG=2\r"), texts.end());   // glued and refused with it
    EXPECT_TRUE(HasLog(plan, "SendComInitString: command too long"));
}

// Overflowing the composition drops whole pieces with a log line; every command sent is whole and the
// final command is still the empty one that reports the outcome.
TEST(InitCompose, OverflowDropsWholePieces) {
    FakeSettings s;
    std::u16string big = u"+B" + std::u16string(256, u'9') + u"|";  // 259 characters
    // Each of the three strings fills 259 characters of the composition. As a command each would
    // need 2 + 258 + 1 = 261 characters, so none of them is sent; they are there to use up space.
    s.String(kRil, "PreInitString", big).String(kRil, "TmpInitString", big).String(kRil, "ComInitString", big);
    s.Dword("Software\\VYK\\PreRoamNetwork", "Enable", 1);
    for (int i = 0; i < 64; ++i) {
        std::string key = "Software\\VYK\\PreRoamNetwork\\" + std::to_string(i);
        // Printed as a signed number this is -2147483648, the longest decimal a 32-bit value can
        // have, so each of the 64 entries takes as much room as possible.
        s.Dword(key, "OperatorID", 0x80000000u);
    }
    s.String(kSupl, "TLSHostName", u"supl.example.com").String(kSupl, "ServerIP", u"192.168.100.200");
    s.Dword(kSupl, "ServerPort", 65535).Dword(kDrv, "FastDormancyRule", 1).Dword(kDrv, "ForOptus", 1);
    s.Dword(kDrv, "EnableSBMFeatures", 1).Dword(kDrv, "EnableCauseNoCLIEM", 1).Dword(kOem, "EmergencyCallMode", 1);
    s.Dword(kPhone, "EnableErrorCause", 1);
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    EXPECT_LE(plan.composed.size(), INITSTR_COMPOSE_MAX) << plan.composed.size();
    // The composition must end with a bar even when pieces were dropped. Otherwise the last piece
    // would become the final command in place of the empty one.
    EXPECT_EQ(plan.composed.back(), '|');
    EXPECT_TRUE(HasLog(plan, "SendComInitString: composition full, dropped"));
    size_t finals = 0;
    size_t pplmn = 0;
    for (const auto& c : plan.commands) {
        EXPECT_EQ(c.text.back(), '\r');
        EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\r'), 1);
        // The last 15 characters are the comma, two quotes, 11 characters of number and the CR, so
        // an entry cut anywhere in the operator would not match.
        if (c.text.rfind("AT+VYK_PPLMN=", 0) == 0) {
            ++pplmn;
            // Whole piece: the quoted operator closes.
            EXPECT_EQ(c.text.substr(c.text.size() - 15), ",\"-2147483648\"\r") << c.text;
        }
        if (c.options & INITSTR_FINAL_OPTION) {
            ++finals;
            EXPECT_EQ(c.text, "AT\r");
        }
    }
    EXPECT_EQ(finals, 1u);
    EXPECT_GT(pplmn, 0u);
    std::vector<std::string> texts = Texts(plan);
    // Pieces that came before the space ran out are still sent; those composed later, such as
    // CUS_EM, are missing.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "AT+CREG=2\r"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "AT+CUS_EM=1\r"), texts.end());  // did not fit
    EXPECT_EQ(plan.preRoamCount, 64u);  // counted as read, as before
    // The follow-ups are independent of the composition.
    EXPECT_EQ(plan.commands.back().text, "AT@SYSTEMTIME=14,7,9,2024,3,5\r");
}

// Registry text that would add a command of its own is left out with a log line.
struct InjectionRow {
    // The name is used only for the trace. The value is stored under key and valueName, and log is
    // the part of the message that must appear.
    const char* name;
    const char* valueName;
    const char* key;
    std::u16string value;
    const char* log;
};

TEST(InitCompose, InjectionIsLeftOut) {
    // Each value holds a character that would end the piece or command it is placed in, or, for
    // the wide characters, one that turns into such a character when cut to a byte: 0x017C becomes
    // 0x7C and 0x013B becomes 0x3B. The strings of the last three rows may contain bars, because a
    // bar is their normal separator; there it is the control character that is refused.
    const InjectionRow rows[] = {
        {"ServerIpBar", "ServerIP", kSupl, u"10.1.2.3|+CFUN=0", "ServerIP refused"},
        {"ServerIpSemicolon", "ServerIP", kSupl, u"10.1.2.3;+CFUN=0", "ServerIP refused"},
        {"ServerIpWideBar", "ServerIP", kSupl, u"10.1.2.3\u017C+CFUN=0", "ServerIP refused"},   // low byte '|'
        {"ServerIpWideSemicolon", "ServerIP", kSupl, u"10.1\u013B+CFUN=0", "ServerIP refused"}, // low byte ';'
        {"ServerIpCr", "ServerIP", kSupl, u"10.1.2.3\r", "ServerIP refused"},
        {"TlsBar", "TLSHostName", kSupl, u"x|+CFUN=0", "TLSHostName refused"},
        {"TlsSemicolon", "TLSHostName", kSupl, u"x;+CFUN=0", "TLSHostName refused"},
        {"TlsQuote", "TLSHostName", kSupl, u"x\"", "TLSHostName refused"},
        {"TlsCr", "TLSHostName", kSupl, u"x\r+CFUN=0", "TLSHostName refused"},
        {"TlsWide", "TLSHostName", kSupl, u"x\u017C+CFUN=0", "TLSHostName refused"},
        {"PreInitCr", "PreInitString", kRil, u"+A=1\r+CFUN=0|", "PreInitString refused"},
        {"TmpInitLf", "TmpInitString", kRil, u"+A=1\n|", "TmpInitString refused"},
        {"ComInitCtrlZ", "ComInitString", kRil, u"+A=1\x1A|", "ComInitString refused"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        FakeSettings s;
        // The port is set for every row, so a missing address command is due to the refused
        // address and not to a missing port.
        s.String(r.key, r.valueName, r.value).Dword(kSupl, "ServerPort", 7275);
        InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
        EXPECT_TRUE(HasLog(plan, r.log));
        for (const auto& c : plan.commands) {
            EXPECT_EQ(c.text.find("CFUN"), std::string::npos) << c.text;
            EXPECT_EQ(c.text.find("AGPSADDRESS"), std::string::npos) << c.text;
            EXPECT_EQ(c.text.find("AGPSTLSHOSTNAME"), std::string::npos) << c.text;
            // The harmless part in front must be gone as well: a refused value is dropped as a
            // whole and not trimmed to what comes before the bad character.
            EXPECT_EQ(c.text.find("+A=1"), std::string::npos) << c.text;
            EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\r'), 1);
        }
        // Exactly the default number of commands: nothing was added, and refusing the value cost
        // no other command.
        EXPECT_EQ(plan.commands.size(), kDefaultFull.size());
    }
    // The refused one-shot value is still removed.
    FakeSettings s;
    s.String(kRil, "TmpInitString", u"+A=1\n|");
    // Without the mark the bad value would stay in the registry and be refused again at each
    // start.
    EXPECT_TRUE(ComposeInitPlan(COM_INIT_INDEX, s, Env()).deleteTmpInitString);
}

TEST(InitCompose, AgpsPieceThatDoesNotFitIsLeftOut) {
    FakeSettings s;
    // 50 characters of address: "@AGPSADDRESS=" + 50 + ",7275|" = 69 > 63.
    s.String(kSupl, "ServerIP", std::u16string(50, u'a')).Dword(kSupl, "ServerPort", 7275);
    InitPlan plan = ComposeInitPlan(COM_INIT_INDEX, s, Env());
    EXPECT_TRUE(HasLog(plan, "SendComInitString: AGPS Server info too long, not sent.\r\n"));
    // Leaving the piece out must not affect its neighbours, so the whole list equals the default
    // one.
    EXPECT_EQ(Texts(plan), kDefaultFull);
    // 40 characters fit: 13 + 40 + 6 = 59.
    FakeSettings t;
    // The address is letters only, so this also shows that the text is not checked for being a
    // dotted number; length and forbidden characters decide.
    t.String(kSupl, "ServerIP", std::u16string(40, u'a')).Dword(kSupl, "ServerPort", 7275);
    std::vector<std::string> texts = Texts(ComposeInitPlan(COM_INIT_INDEX, t, Env()));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "AT@AGPSADDRESS=" + std::string(40, 'a') + ",7275\r"), texts.end());
}

}  // namespace
