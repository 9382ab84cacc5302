// The C test API, used the way an outside test or host uses it.
#include "ril/ceplat_test.h"

#include "platform/plat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Drives the C functions from outside and compares their effect with what the C++ platform layer
// sees, since both work on the same registry, journal, events, clock and devices. That state is
// global to the process, so the fixture resets it before and after each test. The set and get
// calls checked here return 1 for success and 0 for refusal; the named event query also has -1 for
// an event that does not exist.
class CApiTest : public ::testing::Test {
protected:
    void SetUp() override { plat::test::Reset(); }
    void TearDown() override { plat::test::Reset(); }
};

TEST_F(CApiTest, RegistryValuesRoundTripThroughTheCApi) {
    EXPECT_EQ(CePlat_RegSetDword("HKLM\\Software\\Microsoft\\RIL", "BaudRate", 115200), 1);
    uint32_t v = 0;
    // The short and long root names reach the same key, and key and value names ignore case.
    EXPECT_EQ(CePlat_RegGetDword("HKEY_LOCAL_MACHINE\\software\\microsoft\\ril", "baudrate", &v), 1);
    EXPECT_EQ(v, 115200u);
    EXPECT_EQ(CePlat_RegSetString("HKCU\\ControlPanel\\Phone", "Name", "Ren\xc3\xa9"), 1);
    char s[16];
    EXPECT_EQ(CePlat_RegGetString("HKCU\\ControlPanel\\Phone", "Name", s, sizeof s), 1);
    EXPECT_STREQ(s, "Ren\xc3\xa9");
    // The UTF-8 text takes five bytes plus its terminator, so a buffer of 4 is refused rather than
    // given a cut string.
    EXPECT_EQ(CePlat_RegGetString("HKCU\\ControlPanel\\Phone", "Name", s, 4), 0) << "does not fit";
    const uint8_t two[2] = {1, 2};
    EXPECT_EQ(CePlat_RegSetBinary("HKLM\\A", "B", two, 2), 1);
    EXPECT_EQ(CePlat_RegGetDword("HKLM\\A", "B", &v), 0) << "only an exactly 4-byte value";
    uint8_t out[4];
    size_t got = 0;
    EXPECT_EQ(CePlat_RegGetBinary("HKLM\\A", "B", out, sizeof out, &got), 1);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(out[1], 2);
    // One byte of room for a two-byte value fails as a whole.
    EXPECT_EQ(CePlat_RegGetBinary("HKLM\\A", "B", out, 1, &got), 0);
    EXPECT_EQ(CePlat_RegDeleteValue("HKLM\\A", "B"), 1);
    EXPECT_EQ(CePlat_RegGetBinary("HKLM\\A", "B", out, sizeof out, &got), 0);
    EXPECT_EQ(CePlat_RegSetDword("HKXX\\A", "B", 1), 0);
    // Writes by the test are not journalled as the driver's own.
    EXPECT_FALSE(plat::test::JournalContains("registry-write"));
}

TEST_F(CApiTest, FilesLoadAndSave) {
    const std::string path = "/tmp/ceplat_capi_" + std::to_string(::getpid()) + ".reg";
    {
        // The inner block closes the stream, so the text is on disk before the load reads it.
        std::ofstream f(path);
        f << "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\RIL]\n\"ComPort\"=\"COM6:\"\n";
    }
    EXPECT_EQ(CePlat_RegLoadFile(path.c_str()), 1);
    char s[8];
    EXPECT_EQ(CePlat_RegGetString("HKLM\\Software\\Microsoft\\RIL", "ComPort", s, sizeof s), 1);
    EXPECT_STREQ(s, "COM6:");
    EXPECT_EQ(CePlat_RegSaveFile(path.c_str()), 1);
    EXPECT_EQ(CePlat_RegLoadFile("/nonexistent/file.reg"), 0);
    plat::test::Reset();
    std::remove(path.c_str());
}

TEST_F(CApiTest, JournalTakeReturnsWholeLinesThatFit) {
    plat::PowerPolicyNotify(6, 0);   // "power: policy-notify 6 0" (24 characters)
    plat::SystemIdleTimerReset();    // "idle: reset"
    char buf[64];
    // A line too long for the buffer stays in the journal, as the next call shows.
    EXPECT_EQ(CePlat_JournalTake(buf, 10), 0u) << "the first line does not fit";
    // The first line needs 25 bytes with its newline and the second 12 more; 37 exceeds 30, so
    // only the first is taken.
    size_t n = CePlat_JournalTake(buf, 30);
    EXPECT_EQ(std::string(buf, n), "power: policy-notify 6 0\n");
    n = CePlat_JournalTake(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "idle: reset\n");
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(CePlat_JournalTake(buf, sizeof buf), 0u);
}

TEST_F(CApiTest, NamedEventsSharedPageClockAndPower) {
    EXPECT_EQ(CePlat_NamedEventState("VYK_RESTART_NOTIFY_FOR_RIL"), -1);
    // Setting an event nobody has created returns 0 and does not create it, so the event made next
    // starts unsignalled.
    EXPECT_EQ(CePlat_SetNamedEvent("VYK_RESTART_NOTIFY_FOR_RIL"), 0);
    plat::Handle e = plat::CreateEvent(false, false, u"VYK_RESTART_NOTIFY_FOR_RIL");
    EXPECT_EQ(CePlat_NamedEventState("VYK_RESTART_NOTIFY_FOR_RIL"), 0);
    EXPECT_EQ(CePlat_SetNamedEvent("VYK_RESTART_NOTIFY_FOR_RIL"), 1);
    EXPECT_EQ(CePlat_NamedEventState("VYK_RESTART_NOTIFY_FOR_RIL"), 1);
    // The wait still succeeds after the state query, so asking for the state does not use up the
    // signal.
    EXPECT_EQ(plat::WaitForOne(e, 0), plat::kWaitObject0);
    plat::CloseHandle(e);

    auto* page = static_cast<uint8_t*>(CePlat_SharedPage());
    page[0x520] = 0x10;
    EXPECT_EQ(plat::SharedPage()[0x520], 0x10);

    EXPECT_EQ(CePlat_SetUtcTime(2024, 2, 29, 23, 59, 30), 1);
    // 23:59:30 on 29 February plus 45 seconds crosses midnight into 1 March, because 2024 is a
    // leap year.
    EXPECT_EQ(CePlat_AdvanceClock(45000), 1);
    int f[6];
    EXPECT_EQ(CePlat_GetUtcTime(f), 1);
    EXPECT_EQ(f[0], 2024);
    EXPECT_EQ(f[1], 3);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 0);
    EXPECT_EQ(f[4], 0);
    EXPECT_EQ(CePlat_SetUtcTime(2024, 13, 1, 0, 0, 0), 0);
    EXPECT_EQ(CePlat_SetTimeZone(-60, 0, -60, 1), 1);
    plat::SystemTime local;
    plat::GetLocalTime(&local);
    // Bias and daylight bias add up to -120 minutes, so 00:00 UTC is 02:00 local; the refused
    // month 13 left the clock untouched.
    EXPECT_EQ(local.wHour, 2);

    plat::Handle q = plat::CreateMsgQueue({}, 3, 216, true);
    plat::Handle r = plat::RequestPowerNotifications(q, plat::kPowerNotifyAll);
    EXPECT_EQ(CePlat_PostPowerNotification(1, 0x10010000u, "on"), 1);
    uint8_t buf[648];
    DWORD n = 0, flags = 0;
    EXPECT_TRUE(plat::ReadMsgQueue(q, buf, sizeof buf, &n, 0, &flags));
    // The text is stored in two-byte characters: 12 + 3 * 2 is 18, which is padded to 20.
    EXPECT_EQ(n, 20u);   // 12-byte header, "on" and its terminator, padded to 4
    // The registration ends before its queue is closed, so it does not outlive the handle it posts
    // to.
    plat::StopPowerNotifications(r);
    plat::CloseHandle(q);

    CePlat_SetTimeScale(50);
    EXPECT_EQ(plat::GetTimeScale(), 50u);
    EXPECT_EQ(CePlat_MapDevice("WAV1:", ""), 1);
    EXPECT_EQ(plat::CreateFile(u"WAV1:", plat::kGenericRead, 0), nullptr);
}

}  // namespace
