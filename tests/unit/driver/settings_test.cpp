// Settings read and written while the driver loads.
#include "driver/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/rilhand.h"
#include "platform/plat.h"

namespace {

using plat::RegRoot;

constexpr RegRoot HKLM = RegRoot::LocalMachine;
constexpr RegRoot HKCU = RegRoot::CurrentUser;
constexpr char16_t kDrv[] = u"Drivers\\BuiltIn\\RIL";
constexpr char16_t kPhone[] = u"Software\\OEM\\PhoneSetting";

// Takes the type and length freely so that tests can store values of the wrong size. An ASSERT in
// a helper leaves only the helper, so a failed write is reported but the calling test goes on.
void SetRaw(RegRoot root, const char16_t* key, const char16_t* name, const void* data, DWORD size,
            DWORD type = plat::kRegDword)
{
    ASSERT_TRUE(plat::RegSetValue(root, key, name, type, data, size));
}

void SetDword(RegRoot root, const char16_t* key, const char16_t* name, DWORD v)
{
    ASSERT_TRUE(plat::RegSetDword(root, key, name, v));
}

bool GetDword(RegRoot root, const char16_t* key, const char16_t* name, DWORD* v)
{
    return plat::RegGetDword(root, key, name, v);
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        // The loaders put their results in globals, which would otherwise carry over from one test
        // to the next.
        ResetSettings();
        // The page pointer is fetched after Reset and cleared again in TearDown, so no test works
        // with a pointer obtained before its own reset.
        g_pSharedPage = plat::SharedPage();
    }
    void TearDown() override
    {
        g_pSharedPage = nullptr;
        ResetSettings();
    }
};

// A DWORD counts only when it is exactly 4 bytes; switches differ in what "on" means.
struct SwitchCase {
    // The label is more than failure text: a label containing "binary" makes the test store the
    // bytes as a binary value instead of a DWORD.
    const char* label;
    std::vector<BYTE> data;   // empty: value missing
    BOOL fastDormancy;        // "EnableFastDormancy": on only when 1
};

TEST_F(SettingsTest, SwitchIsOneNeedsExactlyFourBytesEqualToOne)
{
    const SwitchCase cases[] = {
        {"missing", {}, FALSE},
        {"one", {1, 0, 0, 0}, TRUE},
        {"two", {2, 0, 0, 0}, FALSE},
        {"two bytes", {1, 0}, FALSE},
        {"eight bytes", {1, 0, 0, 0, 0, 0, 0, 0}, FALSE},
        {"binary of four bytes", {1, 0, 0, 0}, TRUE},
    };
    for (const SwitchCase& c : cases) {
        // Each case starts from a clean registry and clean globals. Without this, the TRUE from
        // "one" or its stored value could leak into the cases after it.
        plat::test::Reset();
        ResetSettings();
        if (!c.data.empty()) {
            // Only the last case matches. It holds the same four bytes as "one" and also switches
            // the feature on, so the size of the value is what counts, not its registry type.
            DWORD type = std::string(c.label).find("binary") != std::string::npos ? plat::kRegBinary : plat::kRegDword;
            SetRaw(HKLM, kDrv, u"EnableFastDormancy", c.data.data(), static_cast<DWORD>(c.data.size()), type);
        }
        LoadFeatureSwitches();
        EXPECT_EQ(g_fEnableFastDormancy.load(), c.fastDormancy) << c.label;
    }
}

TEST_F(SettingsTest, NonZeroSwitchesCountTwoAsOn)
{
    // All three switches get the value 2. The first two accept anything but zero and go on, while
    // EnableDTMFSupport needs exactly 1 and stays off.
    SetDword(HKLM, kDrv, u"HKSIMWorkaround", 2);
    SetDword(HKLM, kDrv, u"DisableFakeCPIN", 2);
    SetDword(HKLM, kDrv, u"EnableDTMFSupport", 2);
    LoadHKSIMWorkaround();
    LoadEarlySettings();
    EXPECT_TRUE(g_fHKSIMWorkaround.load());
    EXPECT_TRUE(g_fDisableFakeCPIN.load());
    EXPECT_FALSE(g_fEnableDTMFSupport.load());
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: HKSIMWorkaound registry is set"));
}

TEST_F(SettingsTest, TrustTimeZoneFieldDefaultsToOne)
{
    // With no value stored the field is trusted. Only a well-formed zero turns it off.
    LoadTrustTimeZoneField();
    EXPECT_TRUE(g_fTrustTimeZoneField.load());

    SetDword(HKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"TrustTimeZoneField", 0);
    LoadTrustTimeZoneField();
    EXPECT_FALSE(g_fTrustTimeZoneField.load());

    BYTE eight[8] = {0};
    // Eight zero bytes are not a valid DWORD, so the default of one applies instead of zero. The
    // key is spelled in a different case from the write above, and the test relies on both
    // reaching the same value.
    SetRaw(HKLM, kPhone, u"TrustTimeZoneField", eight, 8);
    LoadTrustTimeZoneField();
    EXPECT_TRUE(g_fTrustTimeZoneField.load());
}

TEST_F(SettingsTest, LongNamePrefixNeedsItsText)
{
    // The switch alone is not enough: without a LongNamePrefix text the loader reports 0 although
    // the registry says 1.
    SetDword(HKLM, kPhone, u"Enable3GLongNamePrefix", 1);
    LoadPhoneSettings();
    EXPECT_EQ(g_dwEnable3GLongNamePrefix.load(), 0u);

    ASSERT_TRUE(plat::RegSetString(HKLM, kPhone, u"LongNamePrefix", u"3G "));
    LoadPhoneSettings();
    EXPECT_EQ(g_dwEnable3GLongNamePrefix.load(), 1u);
    // Room for the ten characters allowed and the terminator.
    char16_t buf[11];
    LongNamePrefix(buf, 11);
    EXPECT_EQ(std::u16string(buf), u"3G ");

    // Eleven characters do not fit the ten allowed: the switch goes off.
    ASSERT_TRUE(plat::RegSetString(HKLM, kPhone, u"LongNamePrefix", u"ABCDEFGHIJK"));
    // The switch was 1 after the previous load, so this load has to write the 0 itself rather than
    // leave the old result standing.
    LoadPhoneSettings();
    EXPECT_EQ(g_dwEnable3GLongNamePrefix.load(), 0u);
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: g_dwEnable3GLongNamePrefix: 0."));
}

TEST_F(SettingsTest, PhoneSettingsAndTheirTraces)
{
    LoadPhoneSettings();
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: GetRegistry dwWA_CFForVodafone failed. value: 0."));
    // The test never writes Last_SMS_Tick. Finding it with 0 shows that LoadPhoneSettings stores
    // it, and the starting 7 rules out an untouched variable.
    DWORD tick = 7;
    ASSERT_TRUE(GetDword(HKLM, kPhone, u"Last_SMS_Tick", &tick));
    EXPECT_EQ(tick, 0u);

    // The 3 must come back as 3: this setting is kept as a number, not reduced to on or off.
    SetDword(HKLM, kPhone, u"CFForVodafone", 3);
    SetDword(HKLM, kPhone, u"EnableVodafonVMIRouter", 1);
    LoadPhoneSettings();
    EXPECT_EQ(dwWA_CFForVodafone.load(), 3u);
    EXPECT_EQ(g_dwEnableVodafonVMIRouter.load(), 1u);
}

TEST_F(SettingsTest, AutoPickUpIsRestoredOnlyWithTheSwitchOn)
{
    constexpr char16_t kPick[] = u"ControlPanel\\AutoPickUp";
    SetDword(HKCU, kPick, u"AutoPickUp", 0);
    SetDword(HKCU, kPick, u"AutoPickUpBackup", 999);
    // With the switch missing, the load must leave both values exactly as the user has them, 0 and
    // 999.
    LoadFeatureSwitches();
    DWORD v = 5;
    ASSERT_TRUE(GetDword(HKCU, kPick, u"AutoPickUp", &v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(GetDword(HKCU, kPick, u"AutoPickUpBackup", &v));
    EXPECT_EQ(v, 999u);
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: DisableAutoPickupAtSilentMode disable."));

    SetDword(HKLM, kDrv, u"DisableAutoPickupAtSilentMode", 1);
    // With the switch on, AutoPickUp becomes 1 and not the stored 999, so the backup is not copied
    // back as it stands. The backup itself is set to 0.
    LoadFeatureSwitches();
    ASSERT_TRUE(GetDword(HKCU, kPick, u"AutoPickUp", &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(GetDword(HKCU, kPick, u"AutoPickUpBackup", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: Restore autpickup..."));
}

TEST_F(SettingsTest, TimeoutsAndTheirDefaults)
{
    // Nothing is stored yet, so both loaders fall back to their defaults, 60000 for the command
    // timeout and 30000 for the other.
    LoadFeatureSwitches();
    LoadPdpDeactivationSettings();
    EXPECT_EQ(g_dwDeactivatePdpCmdTimeout.load(), 60000u);
    EXPECT_EQ(dwDeactPDPTimeout.load(), 30000u);
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: dwDeactPDPTimeout: 30000."));

    // A command timeout of 0 stands for no limit and is turned into 0xFFFFFFFF; it is not used as
    // an immediate timeout.
    SetDword(HKLM, u"Software\\Microsoft\\RIL\\APIInfo\\111", u"Timeout", 0);
    SetDword(HKLM, u"Comm\\Cellular\\RIL", u"DeactPDPTimeout", 1500);
    // 5 is enough to switch this on, so it belongs to the switches that accept any value but zero.
    SetDword(HKLM, kDrv, u"DeactPDPwithOrder", 5);
    LoadFeatureSwitches();
    LoadPdpDeactivationSettings();
    EXPECT_EQ(g_dwDeactivatePdpCmdTimeout.load(), 0xFFFFFFFFu);
    EXPECT_EQ(dwDeactPDPTimeout.load(), 1500u);
    EXPECT_TRUE(g_fDeactPDPwithOrder.load());
}

TEST_F(SettingsTest, RadioFlagsAreOredIntoThePage)
{
    // The page already holds 0x10, and 0x10 | 0x2 gives 0x12. The later RadioFlags of 0 leaves
    // 0x12 in place, because an OR can add bits but not clear them. The trace prints the result in
    // hex without a prefix.
    SetSharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS, 0x10);
    SetDword(HKLM, kDrv, u"RadioFlags", 0x2);
    ApplyRadioFlags();
    EXPECT_EQ(SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS), 0x12u);
    SetDword(HKLM, kDrv, u"RadioFlags", 0);
    ApplyRadioFlags();
    EXPECT_EQ(SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS), 0x12u);
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: dwRadioDebugFlags: 12."));
}

TEST_F(SettingsTest, ColdBootQuery)
{
    LoadEarlySettings();
    EXPECT_FALSE(g_fColdBoot.load());
    EXPECT_TRUE(plat::test::TraceContains("It's not Cold boot"));

    SetDword(HKLM, u"Platform", u"ColdBoot", 1);
    LoadEarlySettings();
    EXPECT_TRUE(g_fColdBoot.load());
    EXPECT_TRUE(plat::test::TraceContains("It's Cold boot"));

    // A failed query counts as not cold.
    plat::test::FailNext("kernel:0x01013D2C");
    // ColdBoot is still 1 in the registry and the flag is still true from the load before. The
    // false result therefore shows that a failed query overwrites the flag instead of keeping the
    // old answer.
    LoadEarlySettings();
    EXPECT_FALSE(g_fColdBoot.load());
}

TEST_F(SettingsTest, EarlyReadsAndWrites)
{
    SetDword(HKCU, u"ControlPanel\\PhoneExtendFunction", u"CellBroadCastMessageRoute", 1);
    SetDword(HKLM, kDrv, u"EnableSmsServiceGSM", 1);
    SetDword(HKLM, kDrv, u"EnableSmsServiceGPRSPreferred", 1);
    SetDword(HKLM, kDrv, u"EnableMuteWhileDTMF", 1);
    // Any value other than 0 would do here: the early load has to set SIMChanged back to 0, which
    // is read back below.
    SetDword(HKLM, kDrv, u"SIMChanged", 9);
    LoadEarlySettings();
    EXPECT_TRUE(g_fCellBroadcastMessageRoute.load());
    EXPECT_TRUE(g_fEnableSmsServiceGSM.load());
    EXPECT_TRUE(g_fEnableSmsServiceGPRSPreferred.load());
    EXPECT_TRUE(g_fEnableMuteWhileDTMF.load());
    EXPECT_TRUE(plat::test::TraceContains("EnableSmsServiceGSM is set at the registry"));
    EXPECT_TRUE(plat::test::TraceContains("EnableSmsServiceGPRSPreferred is set at the resitry"));
    DWORD v = 1;
    ASSERT_TRUE(GetDword(HKLM, kDrv, u"SIMChanged", &v));
    EXPECT_EQ(v, 0u);
}

TEST_F(SettingsTest, LoadTimeWrites)
{
    WriteInitialRegistryMarks();
    WriteDriverVersion();
    WriteAddressMarks();
    DWORD v = 1;
    EXPECT_TRUE(GetDword(HKLM, u"System\\State\\Phone", u"MultiLine Capabilities", &v));
    EXPECT_EQ(v, 0u);
    // For LEDCount and MuteCount only the presence of a DWORD is checked. The shared variable is
    // overwritten by each read, so the value compared further down belongs to ChannelID.
    EXPECT_TRUE(GetDword(HKCU, u"ControlPanel\\Phone\\VYKPhoneInfo", u"LEDCount", &v));
    EXPECT_TRUE(GetDword(HKCU, u"ControlPanel\\Phone\\MUTE", u"MuteCount", &v));
    EXPECT_TRUE(GetDword(HKLM, u"SOFTWARE\\OEM\\WModem", u"ChannelID", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(GetDword(HKLM, kDrv, u"CurrentAddressId", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);

    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(plat::RegGetValue(HKLM, u"SOFTWARE\\Drivers\\RIL", u"DriverVersion", &type, &data));
    EXPECT_EQ(type, plat::kRegSz);
    // Eight characters and a terminator are nine UTF-16 units, or 18 bytes. The comparison below
    // covers the terminator too, so a string stored without it fails.
    ASSERT_EQ(data.size(), 18u);
    EXPECT_EQ(std::memcmp(data.data(), u"08121800", 18), 0);
    // "SOFTWARE\Drivers\RIL" is not "Drivers\BuiltIn\RIL".
    EXPECT_FALSE(plat::RegGetValue(HKLM, kDrv, u"DriverVersion", &type, &data));

    // Naming the value makes just this one write fail. The function returns nothing that is
    // checked, so the trace is the evidence that the failure was noticed.
    plat::test::FailNext("regwrite:MultiLine Capabilities");
    WriteInitialRegistryMarks();
    EXPECT_TRUE(plat::test::TraceContains("RIL_Init: SetRegistry MultiLine Capabilities failed."));
}

TEST_F(SettingsTest, ReadingUnderAMissingKeyCreatesIt)
{
    // The key must be absent first, or the check after the load would prove nothing. Loading these
    // settings is therefore not a pure read: it can add a key to the registry.
    ASSERT_FALSE(plat::RegKeyExists(HKLM, u"Comm\\Cellular\\RIL"));
    LoadPdpDeactivationSettings();
    EXPECT_TRUE(plat::RegKeyExists(HKLM, u"Comm\\Cellular\\RIL"));
}

}  // namespace
