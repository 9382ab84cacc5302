// Driver start and stop against the modem simulator: what RIL_Init creates and writes, and that RIL_Deinit
// leaves no thread, event or allocation behind (the leak check runs at exit).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "platform/plat.h"
#include "ril/ril.h"
#include "tools/simmodem/simmodem.h"

namespace {

using plat::RegRoot;

// A background thread that follows the contract: it ends when the quit event is set.
DWORD WaitForQuit(void*)
{
    // The wait has no timeout, so this thread ends only through the quit event. If RIL_Deinit did
    // not signal it, the cycle test would hang or find the thread still marked as running.
    plat::WaitForOne(BackgroundQuitEvent(), plat::kInfinite);
    return 0;
}

bool AnyDriverThreadRunning()
{
    // The records are tested by their running flag, not by the list being empty, because a thread
    // that has ended may still have a record.
    for (const plat::test::ThreadRecord& t : plat::test::Threads()) {
        if (t.running) {
            return true;
        }
    }
    return false;
}

class InitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset goes first so that it cannot wipe the device mapping and registry values set
        // below.
        plat::test::Reset();
        // The time scale and the frame hooks are global, so TearDown puts both back for the tests
        // that follow.
        plat::SetTimeScale(20);
        g_frameHooks = DefaultFrameHooks();
        // The simulator has to be running before its SlavePath is mapped to COM6:, the port that
        // the driver opens.
        ASSERT_TRUE(m_modem.Start());
        plat::MapDevice(u"COM6:", m_modem.SlavePath());
        plat::RegSetDword(RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"DisableRILRestartRadio", 1);
        plat::RegSetDword(RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"MaxOpenAttempts", 1);
        plat::RegSetDword(RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"OpenTimeout", 10);
        // 1 and 0 are the Windows reasons for process attach and detach. The test makes these
        // calls itself, around everything a test does with the driver.
        DllMain(nullptr, 1, nullptr);
    }
    void TearDown() override
    {
        DllMain(nullptr, 0, nullptr);
        m_modem.Stop();
        g_frameHooks = DefaultFrameHooks();
        plat::SetTimeScale(1);
    }

    simmodem::SimModem m_modem;
};

TEST_F(InitTest, TenLoadUnloadCyclesLeaveNothingBehind)
{
    // The hooks are replaced before RIL_Init starts the threads. With bodies that only wait for
    // the quit event, the test exercises starting and stopping rather than the work of those
    // threads.
    g_frameHooks.MonitorRadioAndCSQPollingThread = &WaitForQuit;
    g_frameHooks.OtaEonsReflashThread = &WaitForQuit;
    g_frameHooks.SimLockLauncherThread = &WaitForQuit;
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        DWORD_PTR dev = RIL_Init(0x1234);
        ASSERT_NE(dev, 0u);
        EXPECT_EQ(g_pRilDriver.load(), reinterpret_cast<CRilDriver*>(dev));
        // The state is 1 for a set event and -1 when no event of that name exists. The two checks
        // below ask only for existence, so set or clear both pass.
        EXPECT_EQ(plat::test::NamedEventState(u"RILDrv_Present"), 1);
        EXPECT_NE(plat::test::NamedEventState(u"OTA_EONS_FALSH"), -1);
        EXPECT_NE(plat::test::NamedEventState(u"RIL_CFU_UPDATE_EVENT"), -1);
        // A second start while one runs is refused.
        EXPECT_EQ(RIL_Init(0), 0u);

        DWORD_PTR client = RIL_Open(dev, 0, 0);
        ASSERT_NE(client, 0u);
        std::u16string name = u"init-client";
        // The length passed below is in bytes and has to include a terminator, which size() does
        // not count. The 11 characters plus this zero make 12 units, or 24 bytes.
        name.push_back(0);
        BYTE out[128];
        DWORD actual = 0;
        EXPECT_TRUE(RIL_IOControl(client, RIL_IOCTL_REGISTERNOTIFICATIONS, reinterpret_cast<const BYTE*>(name.data()),
                                  static_cast<DWORD>(name.size() * 2), out, sizeof(out), &actual));
        // Leave one client open on odd cycles: de-initialisation destroys it.
        if (cycle % 2 == 0) {
            EXPECT_TRUE(RIL_Close(client));
        }

        EXPECT_TRUE(RIL_Deinit(dev));
        EXPECT_EQ(g_pRilDriver.load(), nullptr);
        EXPECT_FALSE(AnyDriverThreadRunning());
        EXPECT_EQ(plat::test::NamedEventState(u"RILDrv_Present"), -1);
        EXPECT_EQ(plat::test::NamedEventState(u"OTA_EONS_FALSH"), -1);
        EXPECT_EQ(plat::test::NamedEventState(u"RIL_CFU_UPDATE_EVENT"), -1);
        // The event named by the client's registration must go on both paths: closed by RIL_Close
        // on even cycles, destroyed by RIL_Deinit on odd ones.
        EXPECT_EQ(plat::test::NamedEventState(u"init-client"), -1);
    }
    EXPECT_TRUE(plat::test::JournalContains("eventlog: id=0x4003 severity=0x2 kind=0 payload="));
    EXPECT_TRUE(plat::test::JournalContains("eventlog: id=0x4004 severity=0x2 kind=0 payload="));
}

TEST_F(InitTest, InitWritesItsMarks)
{
    // Written before RIL_Init because the setting is read during the load. A missing value counts
    // as on, so the false result below can only come from this zero.
    plat::RegSetDword(RegRoot::LocalMachine, u"SOFTWARE\\OEM\\PhoneSetting", u"TrustTimeZoneField", 0);
    DWORD_PTR dev = RIL_Init(7);
    ASSERT_NE(dev, 0u);
    EXPECT_TRUE(plat::test::TraceContains("+RIL_Init: dwInfo: 7."));
    EXPECT_TRUE(plat::test::TraceContains("-RIL_Init."));
    EXPECT_EQ(SharedPageByte(SHAREDPAGE_RADIOON), 1);
    std::u16string version;
    EXPECT_TRUE(plat::RegGetString(RegRoot::LocalMachine, u"SOFTWARE\\Drivers\\RIL", u"DriverVersion", &version));
    EXPECT_EQ(version, u"08121800");
    // Starting from 7 means that a read which left the variable untouched could not pass as the
    // expected 0xFFFFFFFF.
    DWORD v = 7;
    EXPECT_TRUE(plat::RegGetDword(RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"CurrentAddressId", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(dwDeactPDPTimeout.load(), 30000u);
    EXPECT_FALSE(g_fTrustTimeZoneField.load());
    EXPECT_TRUE(RIL_Deinit(dev));
}

TEST_F(InitTest, MissingAudioDeviceKeepsLockedStateUsable)
{
    // An empty path leaves the audio device without anything to open. The start must still
    // succeed, only with part of the settings not loaded.
    plat::MapDevice(u"WAV1:", "");
    DWORD_PTR dev = RIL_Init(0);
    ASSERT_NE(dev, 0u);
    // The switches behind the audio check keep their zero values, but the event other code waits on exists.
    EXPECT_FALSE(g_fTrustTimeZoneField.load());
    // A full load gives 30000 here, as InitWritesItsMarks expects, so 0 shows that this setting
    // was never loaded.
    EXPECT_EQ(dwDeactPDPTimeout.load(), 0u);
    EXPECT_NE(plat::test::NamedEventState(u"RIL_CFU_UPDATE_EVENT"), -1);
    // The locks exist whatever happened.
    {
        // Both locks are taken and, at the end of the block, released again before RIL_Deinit
        // runs.
        CRilAutoLock a(g_csPdpOrder);
        CRilAutoLock b(g_csReboot);
    }
    EXPECT_TRUE(RIL_Deinit(dev));
}

TEST_F(InitTest, StartFailureLeavesNothing)
{
    plat::MapDevice(u"COM6:", "");
    EXPECT_EQ(RIL_Init(0), 0u);
    EXPECT_EQ(g_pRilDriver.load(), nullptr);
    EXPECT_FALSE(AnyDriverThreadRunning());
    EXPECT_EQ(plat::test::NamedEventState(u"RILDrv_Present"), -1);
    EXPECT_TRUE(plat::test::JournalContains("eventlog: id=0x8005 severity=0x80000000 kind=0 payload="));
    EXPECT_TRUE(plat::test::TraceContains("-RIL_Init."));

    plat::test::FailNext("sharedpage");
    EXPECT_EQ(RIL_Init(0), 0u);

    // A later start with a working port succeeds.
    plat::MapDevice(u"COM6:", m_modem.SlavePath());
    // A start is refused while a driver is running, so success here also shows that the failed
    // starts left no driver registered.
    DWORD_PTR dev = RIL_Init(0);
    ASSERT_NE(dev, 0u);
    EXPECT_TRUE(RIL_Deinit(dev));
}

TEST_F(InitTest, DeinitRefusesForeignContexts)
{
    EXPECT_FALSE(RIL_Deinit(0));
    DWORD_PTR dev = RIL_Init(0);
    ASSERT_NE(dev, 0u);
    // This is a real object of the right type, but not the one RIL_Init returned. RIL_Deinit has
    // to compare the context with the running driver; a check for null would not be enough.
    CRilDriver stranger;
    EXPECT_FALSE(RIL_Deinit(reinterpret_cast<DWORD_PTR>(&stranger)));
    // A null context while the driver runs pulls nothing from under it.
    EXPECT_FALSE(RIL_Deinit(0));
    EXPECT_EQ(plat::test::NamedEventState(u"RILDrv_Present"), 1);
    // Opening and closing a client shows that the driver still serves calls after the refusals,
    // not merely that its event survived.
    DWORD_PTR client = RIL_Open(dev, 0, 0);
    EXPECT_NE(client, 0u);
    EXPECT_TRUE(RIL_Close(client));
    EXPECT_TRUE(RIL_Deinit(dev));
}

}  // namespace
