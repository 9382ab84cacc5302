// Registry access rules: create-on-open, exact-size DWORD reads, bounded terminated string reads, writes.
#include "common/regaccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/plat.h"

namespace {

// Checks the registry helpers by seeding values through the platform layer, calling a helper, and
// comparing both its return value and the caller's variable or buffer. Output variables start with
// a recognisable value, so a failed read that disturbs them shows up. The fixture resets the
// platform state before and after a test, so a key or value left by one cannot satisfy the next.
// Tests about key creation or path comparison name their own paths instead of the shared one.
constexpr char16_t kKey[] = u"Drivers\\BuiltIn\\RIL";

class RegAccess : public ::testing::Test {
protected:
    void SetUp() override { plat::test::Reset(); }
    void TearDown() override { plat::test::Reset(); }

    // ASSERT_TRUE returns only from Seed itself: a failed seeding marks the test as failed, but
    // the calling test goes on running.
    static void Seed(const char16_t* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_TRUE(plat::RegSetValue(kHKLM, kKey, name, type, data, size));
    }
};

TEST_F(RegAccess, DwordCountsOnlyExactlyFourBytes)
{
    const uint8_t eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t two[2] = {1, 0};
    const uint8_t four[4] = {2, 0, 0, 0};
    struct Row {
        const char* name;
        const char16_t* value;
        DWORD type;
        const void* data;
        DWORD size;
        bool ok;
        DWORD result;
    } rows[] = {
        {"dword", u"EnableFastDormancy", plat::kRegDword, four, 4, true, 2},
        {"two bytes ignored", u"Two", plat::kRegDword, two, 2, false, 77},
        {"eight bytes ignored", u"Eight", plat::kRegBinary, eight, 8, false, 77},
        {"four-byte binary accepted", u"Bin4", plat::kRegBinary, four, 4, true, 2},
        {"missing keeps default", nullptr, 0, nullptr, 0, false, 77},
    };
    for (const auto& r : rows) {
        // A null value name marks the row that seeds nothing; it reads u"Missing", which no row
        // creates.
        const char16_t* name = r.value ? r.value : u"Missing";
        if (r.value) {
            Seed(r.value, r.type, r.data, r.size);
        }
        // 77 differs from the numbers held in the byte arrays. Copying the two-byte value, or the
        // first four bytes of the eight-byte one, would turn it into 1 and fail the row.
        DWORD v = 77;
        EXPECT_EQ(ReadRegistryDword(kHKLM, kKey, name, &v), r.ok) << r.name;
        EXPECT_EQ(v, r.result) << r.name;
    }
    // The value exists with the right size by now, so only the null output pointer can cause this
    // refusal.
    EXPECT_FALSE(ReadRegistryDword(kHKLM, kKey, u"EnableFastDormancy", nullptr));
}

TEST_F(RegAccess, ReadCreatesMissingKey)
{
    EXPECT_FALSE(plat::RegKeyExists(kHKCU, u"ControlPanel\\AutoPickUp"));
    DWORD v = 5;
    EXPECT_FALSE(ReadRegistryDword(kHKCU, u"ControlPanel\\AutoPickUp", u"AutoPickUp", &v));
    EXPECT_EQ(v, 5u);
    // The read failed because the value does not exist, yet opening the key for it has already
    // created the key.
    EXPECT_TRUE(plat::RegKeyExists(kHKCU, u"ControlPanel\\AutoPickUp"));
}

TEST_F(RegAccess, SwitchRules)
{
    // The value 2 tells the two switch rules apart: it is non-zero but not one, so ReadSwitchIsOne
    // rejects it while ReadSwitchIsNonZero accepts it.
    const DWORD two = 2, one = 1;
    Seed(u"EnableFastDormancy", plat::kRegDword, &two, 4);
    Seed(u"HKSIMWorkaround", plat::kRegDword, &two, 4);
    Seed(u"EnableDTMFSupport", plat::kRegDword, &one, 4);
    EXPECT_FALSE(ReadSwitchIsOne(kHKLM, kKey, u"EnableFastDormancy"));
    EXPECT_TRUE(ReadSwitchIsNonZero(kHKLM, kKey, u"HKSIMWorkaround"));
    EXPECT_TRUE(ReadSwitchIsOne(kHKLM, kKey, u"EnableDTMFSupport"));
    EXPECT_FALSE(ReadSwitchIsOne(kHKLM, kKey, u"Absent"));
    EXPECT_FALSE(ReadSwitchIsNonZero(kHKLM, kKey, u"Absent"));

    // 9 is neither flag state. The stored 2 must come back as 1, and an absent value must leave
    // the 9 alone.
    BYTE flag = 9;
    EXPECT_TRUE(ReadRegistryFlag(kHKLM, kKey, u"HKSIMWorkaround", &flag));
    EXPECT_EQ(flag, 1);
    flag = 9;
    EXPECT_FALSE(ReadRegistryFlag(kHKLM, kKey, u"Absent", &flag));
    EXPECT_EQ(flag, 9);
    const DWORD zero = 0;
    Seed(u"Zero", plat::kRegDword, &zero, 4);
    // The flag still holds 9 here, so the 0 checked below must have been written by this read.
    EXPECT_TRUE(ReadRegistryFlag(kHKLM, kKey, u"Zero", &flag));
    EXPECT_EQ(flag, 0);
}

TEST_F(RegAccess, StringReadIsBoundedAndTerminated)
{
    ASSERT_TRUE(plat::RegSetString(kHKLM, u"Software\\Microsoft\\RIL", u"ComPort", u"COM7:"));
    // Seven characters and the NUL need 8 places, two more than the buffers below offer.
    ASSERT_TRUE(plat::RegSetString(kHKLM, u"Software\\Microsoft\\RIL", u"TooLong", u"COM123:"));
    char16_t buf[6];
    // "COM7:" and its NUL are exactly 6 characters.
    EXPECT_TRUE(ReadRegistryString(kHKLM, u"Software\\Microsoft\\RIL", u"ComPort", buf, 6));
    EXPECT_EQ(std::u16string(buf), u"COM7:");

    // The caller's default has to survive both a value that is too long and one that does not
    // exist.
    char16_t def[6] = u"COM6:";
    EXPECT_FALSE(ReadRegistryString(kHKLM, u"Software\\Microsoft\\RIL", u"TooLong", def, 6));
    EXPECT_EQ(std::u16string(def), u"COM6:");
    EXPECT_FALSE(ReadRegistryString(kHKLM, u"Software\\Microsoft\\RIL", u"Missing", def, 6));
    EXPECT_EQ(std::u16string(def), u"COM6:");

    // The last character is always NUL, even when the read fails.
    char16_t raw[4] = {u'a', u'b', u'c', u'd'};
    // The array starts without a NUL, so the terminator found in raw[3] can only come from the
    // failed call.
    EXPECT_FALSE(ReadRegistryString(kHKLM, u"Software\\Microsoft\\RIL", u"Missing", raw, 4));
    EXPECT_EQ(raw[3], 0);

    EXPECT_FALSE(ReadRegistryString(kHKLM, u"Software\\Microsoft\\RIL", u"ComPort", nullptr, 6));
    EXPECT_FALSE(ReadRegistryString(kHKLM, u"Software\\Microsoft\\RIL", u"ComPort", buf, 0));
}

TEST_F(RegAccess, StringWithoutTerminatorEndsWithItsData)
{
    // sizeof gives 6 bytes, so the stored data ends right after the D. The x-filled buffer below
    // then shows that the reader adds the terminator itself.
    const char16_t noNul[3] = {u'S', u'M', u'D'};
    Seed(u"DataPort", plat::kRegSz, noNul, sizeof(noNul));
    char16_t buf[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_TRUE(ReadRegistryString(kHKLM, kKey, u"DataPort", buf, 6));
    EXPECT_EQ(std::u16string(buf), u"SMD");
}

TEST_F(RegAccess, WritesCreateKeysAndKeepTypes)
{
    EXPECT_TRUE(WriteRegistryDword(kHKLM, u"System\\State\\Phone", u"MultiLine Capabilities", 0));
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(plat::RegGetValue(kHKLM, u"System\\State\\Phone", u"MultiLine Capabilities", &type, &data));
    EXPECT_EQ(type, plat::kRegDword);
    EXPECT_EQ(data.size(), 4u);

    EXPECT_TRUE(WriteRegistryString(kHKLM, u"SOFTWARE\\Drivers\\RIL", u"DriverVersion", u"08121800"));
    ASSERT_TRUE(plat::RegGetValue(kHKLM, u"SOFTWARE\\Drivers\\RIL", u"DriverVersion", &type, &data));
    EXPECT_EQ(type, plat::kRegSz);
    EXPECT_EQ(data.size(), 18u);  // 8 characters and the terminator
    // A null string is refused rather than stored as an empty value.
    EXPECT_FALSE(WriteRegistryString(kHKLM, u"SOFTWARE\\Drivers\\RIL", u"X", nullptr));

    // Key paths compare without regard to case.
    DWORD v = 1;
    // Written under "Software" and read back under "SOFTWARE"; v starts at 1, so 42 proves that
    // both spellings reach one key.
    EXPECT_TRUE(WriteRegistryDword(kHKLM, u"Software\\OEM\\PhoneSetting", u"Last_SMS_Tick", 42));
    EXPECT_TRUE(ReadRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"Last_SMS_Tick", &v));
    EXPECT_EQ(v, 42u);
}

TEST_F(RegAccess, WriteFailureReported)
{
    // Arms one failure for the write of the value named after the colon, which has to match the
    // name written below.
    plat::test::FailNext("regwrite:MultiLine Capabilities");
    EXPECT_FALSE(WriteRegistryDword(kHKLM, u"System\\State\\Phone", u"MultiLine Capabilities", 0));
}

}  // namespace
