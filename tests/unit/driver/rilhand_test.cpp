// The driver record, the start barrier, the shared page, the event-log channel and the critical-event reporter.
#include "driver/rilhand.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "driver/framehooks.h"
#include "platform/plat.h"

namespace {

TEST(DriverRecord, ConstructionDefaults)
{
    CRilDriver d;
    EXPECT_EQ(d.Flags(), 0u);
    EXPECT_EQ(d.m_dwDataModeCmdDelay, 3000u);
    EXPECT_EQ(d.m_dwMaxDataModeTimeWithoutCmd, 30000u);
    EXPECT_EQ(d.m_nStartupValue.load(), -1);
    EXPECT_NE(d.m_pClientList, nullptr);
    EXPECT_EQ(d.CurrentCommand(), nullptr);
}

TEST(DriverRecord, CommandIdsWrapToOneWithoutOverflow)
{
    CRilDriver d;
    EXPECT_EQ(d.NextCommandId(), 1);
    EXPECT_EQ(d.NextCommandId(), 2);
    // Seeding one below the maximum lets three calls cross the boundary: INT32_MAX - 1, INT32_MAX,
    // then 1. Ids stay positive, and the counter must not be incremented past the maximum, since
    // signed overflow is undefined.
    d.SeedNextCommandId(INT32_MAX - 1);
    EXPECT_EQ(d.NextCommandId(), INT32_MAX - 1);
    EXPECT_EQ(d.NextCommandId(), INT32_MAX);
    EXPECT_EQ(d.NextCommandId(), 1);
    // A seed outside the positive range is not handed out; the sequence starts at 1 instead, for a
    // negative seed as for 0.
    d.SeedNextCommandId(INT32_MIN);
    EXPECT_EQ(d.NextCommandId(), 1);
    d.SeedNextCommandId(0);
    EXPECT_EQ(d.NextCommandId(), 1);
    EXPECT_EQ(d.NextCommandId(), 2);
}

TEST(DriverRecord, CurrentCommandKeepsTheSensitiveMarkApart)
{
    CRilDriver d;
    // Any non-null address will do, because the pointer is only stored and compared. It must come
    // back unchanged although the sensitive mark is set with it.
    auto* fake = reinterpret_cast<CAtCommand*>(&d);
    d.SetCurrentCommand(fake, true);
    EXPECT_EQ(d.CurrentCommand(), fake);
    EXPECT_TRUE(d.FCurrentCommandSensitive());
    d.ClearCurrentCommand();
    EXPECT_EQ(d.CurrentCommand(), nullptr);
    EXPECT_FALSE(d.FCurrentCommandSensitive());
}

TEST(StartBarrier, CompletesWhenEveryoneCountedIn)
{
    plat::test::Reset();
    CStartBarrier b;
    ASSERT_TRUE(b.Init(2));
    // A barrier can be set up only once; a second Init is refused and leaves the first count in
    // force.
    EXPECT_FALSE(b.Init(2));
    b.CountIn();
    // One of two has counted in. A timeout of 0 polls without blocking, so this fails at once.
    EXPECT_FALSE(b.Wait(0));
    std::thread t([&] { b.CountIn(); });
    EXPECT_TRUE(b.Wait(10000));
    t.join();
    // Without Init there is nothing to wait on, and Wait reports failure instead of success.
    CStartBarrier never;
    EXPECT_FALSE(never.Wait(0));
}

TEST(SharedPage, AccessorsAreSafeWithoutAPage)
{
    plat::test::Reset();
    // With no page mapped, reads give 0 and writes are dropped, so callers need no null check of
    // their own.
    g_pSharedPage = nullptr;
    EXPECT_EQ(SharedPageByte(SHAREDPAGE_RADIOON), 0);
    SetSharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS, 5);
    EXPECT_EQ(SharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS), 0u);

    g_pSharedPage = plat::SharedPage();
    SetSharedPageByte(SHAREDPAGE_RADIOON, 1);
    EXPECT_EQ(plat::SharedPage()[0x18E], 1);
    SetSharedPageDword(SHAREDPAGE_PHONESTATUS, 0x80001);
    // Clearing 0x80000 from 0x80001 leaves 1, and setting 0x10 then gives 0x11. Neighbouring bits
    // survive both steps.
    AndSharedPageDword(SHAREDPAGE_PHONESTATUS, ~0x80000u);
    OrSharedPageDword(SHAREDPAGE_PHONESTATUS, 0x10);
    EXPECT_EQ(SharedPageDword(SHAREDPAGE_PHONESTATUS), 0x11u);
    // Out of the page, or not a word boundary: nothing happens.
    SetSharedPageDword(4094, 1);
    SetSharedPageDword(0x521, 1);
    EXPECT_EQ(SharedPageDword(4094), 0u);
    SetSharedPageByte(5000, 1);
    EXPECT_EQ(SharedPageByte(5000), 0);
    g_pSharedPage = nullptr;
}

// The hooks below are lambdas without captures, so their counters have to live outside the test
// body.
int s_resets = 0;
int s_reboots = 0;
int s_restores = 0;

TEST(CriticalError, EventsPostAndRunTheirRecovery)
{
    plat::test::Reset();
    g_frameHooks = DefaultFrameHooks();
    // The recovery hooks are replaced by counters, so the test can see which recovery an event
    // asks for without carrying it out.
    g_frameHooks.ResetRadioHardware = [] { ++s_resets; };
    g_frameHooks.SafeRebootRadio = [] { ++s_reboots; };
    g_frameHooks.RebootRestoreState = [] { ++s_restores; };
    // Reason 1 is process attach, which opens the event-log channel. It has to come before the
    // first signal, or the journal would stay empty.
    DllMain(nullptr, 1, nullptr);
    g_fRebootTimeValid = FALSE;

    // 0xA006 is 40966 in decimal, the form the trace line uses. This event is only logged and
    // posted; no recovery follows.
    SignalCriticalError(0xA006, 120, "response.cpp");
    EXPECT_TRUE(plat::test::TraceContains(
        "SignalCriticalError: dwEventId=40966, dwLineNum=120, lpszFileName=response.cpp."));
    EXPECT_TRUE(plat::test::JournalContains("eventlog: id=0xa006 severity=0x80000000 kind=0 payload=") ||
                plat::test::JournalContains("eventlog: id=0xA006 severity=0x80000000 kind=0 payload="));
    EXPECT_EQ(s_resets + s_reboots + s_restores, 0);

    SignalCriticalError(0x8018, 1, "a");
    SignalCriticalError(0xA007, 2, "b");
    // This event runs no recovery, and a null file name is accepted. The three signals together
    // cause one reset and one reboot.
    SignalCriticalError(0xA008, 3, nullptr);
    EXPECT_EQ(s_resets, 1);
    EXPECT_EQ(s_reboots, 1);
    EXPECT_EQ(s_restores, 0);
    EXPECT_FALSE(g_fRebootTimeValid.load());

    plat::SystemTime now{};
    plat::GetSystemTime(&now);
    // This is the one event here that restores state, and it also records the time of the reboot.
    SignalCriticalError(0xA009, 4, "c");
    EXPECT_EQ(s_restores, 1);
    EXPECT_TRUE(g_fRebootTimeValid.load());
    {
        // The reboot time is shared state guarded by g_csReboot. The inner scope releases the lock
        // before DllMain runs again.
        CRilAutoLock lock(g_csReboot);
        EXPECT_EQ(g_stLastRebootTime.wYear, now.wYear);
    }

    // With the channel closed nothing is posted.
    DllMain(nullptr, 0, nullptr);
    // Empties the journal, so that entries from the signals above cannot satisfy the check below.
    plat::test::JournalTake();
    EventLogPost(RIL_SEVERITY_INFO, 13, 0, nullptr, 0);
    EXPECT_FALSE(plat::test::JournalContains("eventlog:"));
    g_frameHooks = DefaultFrameHooks();
}

TEST(EventLog, ChannelThatCannotOpenDropsPosts)
{
    plat::test::Reset();
    // Only the next open fails. The attach still succeeds, because the driver can run without its
    // event log, and the detach and attach further down open the channel normally.
    plat::test::FailNext("eventlog-open");
    EXPECT_TRUE(DllMain(nullptr, 1, nullptr));
    EventLogPost(RIL_SEVERITY_LIFECYCLE, 0x4003, 0, nullptr, 0);
    EXPECT_FALSE(plat::test::JournalContains("id=0x4003"));
    EXPECT_TRUE(DllMain(nullptr, 0, nullptr));
    EXPECT_TRUE(DllMain(nullptr, 1, nullptr));
    EventLogPost(RIL_SEVERITY_LIFECYCLE, 0x4003, 0, nullptr, 0);
    EXPECT_TRUE(plat::test::JournalContains("id=0x4003"));
    EXPECT_TRUE(DllMain(nullptr, 0, nullptr));
}

}  // namespace
