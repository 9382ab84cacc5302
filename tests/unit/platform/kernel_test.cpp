// Kernel objects: events, waits, semaphores, critical sections, message queues, threads and the time base.
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace plat;
using Real = std::chrono::steady_clock;

// The fixture resets the platform on both sides of each test because tests change process-wide
// state, such as the time scale, the tick or an armed fault, and don't put it back themselves.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { test::Reset(); }
    void TearDown() override { test::Reset(); }
};

// Real time comes from the steady clock and not from the platform's tick, since the tick follows
// SetTimeScale and couldn't show from outside that a wait was shortened.
long long RealMsSince(Real::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Real::now() - t0).count();
}

// Carries one waiter's input and outcome. The thread keeps a plain pointer to it, so a test must
// see the thread end before the struct leaves scope. The odd start value of result makes a thread
// that never stored anything fail the comparison with kWaitObject0.
struct WaitArgs {
    Handle event;
    std::atomic<DWORD> result{0xDEAD};
};

// The exit code is 0 whatever happens, so the outcome of the wait travels through result. It is
// stored before the thread ends, which is why tests wait on the thread handle first and read
// result afterwards.
DWORD WaitInfinite(void* p) {
    auto* a = static_cast<WaitArgs*>(p);
    a->result = WaitForOne(a->event, kInfinite);
    return 0;
}

TEST_F(KernelTest, AutoResetEventIsConsumedByTheWaitThatSeesIt) {
    Handle e = CreateEvent(false, false);
    ASSERT_NE(e, nullptr);
    // A time-out of 0 turns the wait into a poll: it reports the current state and never blocks.
    EXPECT_EQ(WaitForOne(e, 0), kWaitTimeout);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(EventState(e), 1);   // querying does not consume
    EXPECT_EQ(WaitForOne(e, 0), kWaitObject0);
    EXPECT_EQ(WaitForOne(e, 0), kWaitTimeout);
    EXPECT_EQ(EventState(e), 0);
    CloseHandle(e);
}

TEST_F(KernelTest, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoWaiters) {
    Handle e = CreateEvent(false, false);
    WaitArgs a{e}, b{e};
    Handle ta = CreateThread(WaitInfinite, &a, "waiter-a");
    Handle tb = CreateThread(WaitInfinite, &b, "waiter-b");
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    Sleep(20);   // both are waiting (if not, the set below is simply taken by the first to arrive)
    ASSERT_TRUE(SetEvent(e));
    // Thread handles become signalled when the thread ends, so this wait tells which waiter got
    // the set. The result doubles as an array index, hence the check that it is below 2 before
    // use; with first = 1, the thread still blocked is threads[0].
    Handle threads[2] = {ta, tb};
    DWORD first = WaitForMultiple(2, threads, 10000);
    ASSERT_LT(first, 2u);
    Handle other = threads[1 - first];
    // The remaining thread gets 100 ms to show that it was wrongly released. The event state of 0
    // then shows that the single set was spent and not left over.
    EXPECT_EQ(WaitForOne(other, 100), kWaitTimeout) << "one set released both waiters";
    EXPECT_EQ(EventState(e), 0);
    // The second set lets the remaining thread finish. Without it the thread would still be
    // waiting, with a pointer to a or b, when the test returns.
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForOne(other, 10000), kWaitObject0);
    EXPECT_EQ(a.result.load(), kWaitObject0);
    EXPECT_EQ(b.result.load(), kWaitObject0);
    CloseHandle(ta);
    CloseHandle(tb);
    CloseHandle(e);
}

TEST_F(KernelTest, ManualResetEventReleasesEveryWaiterAndStaysSet) {
    Handle e = CreateEvent(true, false);
    WaitArgs a{e}, b{e};
    Handle ta = CreateThread(WaitInfinite, &a);
    Handle tb = CreateThread(WaitInfinite, &b);
    // No sleep is needed before this set: a manual-reset event stays signalled, so a thread that
    // reaches its wait late passes as well.
    SetEvent(e);
    Handle threads[2] = {ta, tb};
    EXPECT_EQ(WaitForOne(ta, 10000), kWaitObject0);
    EXPECT_EQ(WaitForOne(tb, 10000), kWaitObject0);
    EXPECT_EQ(EventState(e), 1);
    // A wait doesn't consume the signalled state of an ended thread. Both handles are still ready
    // after the two waits above, so the poll returns the lower index, 0.
    EXPECT_EQ(WaitForMultiple(2, threads, 0), kWaitObject0);
    ResetEvent(e);
    EXPECT_EQ(WaitForOne(e, 0), kWaitTimeout);
    CloseHandle(ta);
    CloseHandle(tb);
    CloseHandle(e);
}

TEST_F(KernelTest, MultiObjectWaitReturnsTheLowestSignalledIndex) {
    // Indices 0 and 1 are auto-reset and index 2 is manual-reset, so a successful wait clears the
    // first two but not the last.
    Handle h[3] = {CreateEvent(false, false), CreateEvent(false, false), CreateEvent(true, false)};
    // The higher index is set first, so a wait that went by the order of the sets would return 2
    // where 1 is expected.
    SetEvent(h[2]);
    SetEvent(h[1]);
    EXPECT_EQ(WaitForMultiple(3, h, 0), kWaitObject0 + 1);
    EXPECT_EQ(WaitForMultiple(3, h, 0), kWaitObject0 + 2);   // index 1 was consumed; 2 is manual
    EXPECT_EQ(WaitForMultiple(3, h, 0), kWaitObject0 + 2);
    // Index 2 is still set here, so index 0 has to win against a handle that is ready at the same
    // time.
    SetEvent(h[0]);
    EXPECT_EQ(WaitForMultiple(3, h, 0), kWaitObject0);
    for (Handle x : h) CloseHandle(x);
}

TEST_F(KernelTest, MultiObjectWaitWakesOnASetFromAnotherThread) {
    Handle h[2] = {CreateEvent(false, false), CreateEvent(false, false)};
    // The lambda uses h by reference, so the test waits for the thread to end before it closes the
    // events. The short sleep makes it likely that the main thread is already blocked when the set
    // arrives.
    Handle setter = CreateThread(
        [&]() -> DWORD {
            Sleep(10);
            SetEvent(h[1]);
            return 7;
        },
        "setter");
    EXPECT_EQ(WaitForMultiple(2, h, 10000), kWaitObject0 + 1);
    EXPECT_EQ(WaitForOne(setter, 10000), kWaitObject0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(setter, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(WaitForOne(h[1], 0), kWaitTimeout);   // consumed by the wait
    CloseHandle(setter);
    for (Handle x : h) CloseHandle(x);
}

TEST_F(KernelTest, WaitsOnBadHandlesFail) {
    // The event starts signalled, so a wait that still reached it through the closed handle would
    // succeed at once instead of failing.
    Handle e = CreateEvent(true, true);
    CloseHandle(e);
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_EQ(WaitForOne(e, 0), kWaitFailed);
    // An empty handle list is an error and not a time-out, even with a time-out of 0.
    EXPECT_EQ(WaitForMultiple(0, nullptr, 0), kWaitFailed);
    EXPECT_FALSE(SetEvent(nullptr));
}

TEST_F(KernelTest, NamedEventIsSharedByNameAndReportsAlreadyExists) {
    // Starts as true so that the false expected below must have been written by the call.
    bool exists = true;
    Handle a = CreateEvent(true, false, u"RILDrv_Present", &exists);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(exists);
    // This call asks for an auto-reset event that starts set, the opposite of the existing one on
    // both counts. The state of 0 read below shows that neither request was applied.
    Handle b = CreateEvent(false, true, u"RILDrv_Present", &exists);   // opens the existing one
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(exists);
    EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
    EXPECT_EQ(EventState(b), 0);   // the existing state and reset mode stay
    SetEvent(b);
    EXPECT_EQ(EventState(a), 1);
    EXPECT_EQ(test::NamedEventState(u"RILDrv_Present"), 1);
    EXPECT_EQ(test::NamedEventSetCount(u"RILDrv_Present"), 1u);
    EXPECT_TRUE(test::JournalContains("event: set \"RILDrv_Present\""));
    Handle c = OpenEvent(u"RILDrv_Present");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WaitForOne(c, 0), kWaitObject0);
    EXPECT_EQ(OpenEvent(u"rildrv_present"), nullptr);   // names are case-sensitive
    // The three handles refer to one event, so all of them have to be closed before the name can
    // disappear. One left open would let the OpenEvent below succeed.
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);
    EXPECT_EQ(OpenEvent(u"RILDrv_Present"), nullptr) << "an event lives only while a handle is open";
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    // The query returns -1 for a name with no event, which keeps it apart from 0 for reset and 1
    // for set.
    EXPECT_EQ(test::NamedEventState(u"RILDrv_Present"), -1);
}

TEST_F(KernelTest, SetThroughAShortLivedHandleReachesAWaiter) {
    // This handle keeps the event alive after the other one is closed. Without it, the close would
    // destroy the event together with its signalled state.
    Handle waiter = CreateEvent(false, false, u"SimLockWaitShellReady");
    // Another component pulses the name: create, set, close.
    Handle h = CreateEvent(false, false, u"SimLockWaitShellReady");
    SetEvent(h);
    CloseHandle(h);
    EXPECT_EQ(WaitForOne(waiter, 0), kWaitObject0);
    CloseHandle(waiter);
}

TEST_F(KernelTest, PulseReleasesCurrentWaitersAndLeavesTheEventReset) {
    Handle e = CreateEvent(true, false);
    // Nobody is waiting yet, so this pulse must leave no trace, even though a plain set of a
    // manual-reset event would stay.
    PulseEvent(e);
    EXPECT_EQ(WaitForOne(e, 0), kWaitTimeout);
    WaitArgs a{e};
    // The 5 ms wait in the loop below paces the pulses and also notices the release, as the thread
    // ends right after its own wait returns.
    Handle t = CreateThread(WaitInfinite, &a);
    // Pulse until the waiter has been released (it may not be waiting yet at the first pulse).
    while (WaitForOne(t, 5) == kWaitTimeout) PulseEvent(e);
    EXPECT_EQ(a.result.load(), kWaitObject0);
    EXPECT_EQ(EventState(e), 0);
    CloseHandle(t);
    CloseHandle(e);
}

TEST_F(KernelTest, SemaphoreCountsAndRefusesToExceedItsMaximum) {
    // The count starts at 1 with a maximum of 2. One wait takes it to 0, releasing 2 brings it to
    // 2, and releasing 1 more is refused because it would reach 3. The two successful waits and
    // the time-out after them show that the refused release added nothing.
    Handle s = CreateSemaphore(1, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForOne(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForOne(s, 0), kWaitTimeout);
    int32_t prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1));
    EXPECT_EQ(WaitForOne(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForOne(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForOne(s, 0), kWaitTimeout);
    // An initial count above the maximum is refused at creation.
    EXPECT_EQ(CreateSemaphore(3, 2), nullptr);
    CloseHandle(s);
}

TEST_F(KernelTest, CriticalSectionIsRecursiveForItsOwner) {
    CriticalSection cs;
    cs.Enter();
    cs.Enter();   // re-entry by the owner does not block
    EXPECT_TRUE(cs.OwnedByCurrentThread());
    std::atomic<bool> otherGot{true};
    // The attempt has to come from another thread, because TryEnter by the owner would succeed as
    // a re-entry. otherGot starts as true, so the false checked later must come from the attempt.
    std::thread t([&] {
        otherGot = cs.TryEnter();
        if (otherGot) cs.Leave();
    });
    t.join();
    EXPECT_FALSE(otherGot.load());
    // Entries are counted: after two Enter calls the first Leave still keeps ownership, and only
    // the second gives the section up.
    cs.Leave();
    EXPECT_TRUE(cs.OwnedByCurrentThread());
    cs.Leave();
    EXPECT_FALSE(cs.OwnedByCurrentThread());
    std::thread t2([&] {
        otherGot = cs.TryEnter();
        // A thread that gets the section must leave it before it ends, or the guards below would
        // wait for an owner that no longer exists.
        if (otherGot) cs.Leave();
    });
    t2.join();
    EXPECT_TRUE(otherGot.load());
    {
        AutoCriticalSection g(cs);
        // The second guard enters a section that its own thread already holds, so it depends on
        // the same re-entry.
        AutoCriticalSection g2(cs);
        EXPECT_TRUE(cs.OwnedByCurrentThread());
    }
}

TEST_F(KernelTest, TimeScaleMakesALongWaitShort) {
    SetTimeScale(100);
    Handle e = CreateEvent(false, false);
    auto t0 = Real::now();
    EXPECT_EQ(WaitForOne(e, 5000), kWaitTimeout);
    EXPECT_LT(RealMsSince(t0), 2500);   // 50 ms expected; the bound only proves the scaling
    // The clock restarts so that Sleep is measured on its own; both calls have to follow the
    // scale.
    t0 = Real::now();
    Sleep(5000);
    EXPECT_LT(RealMsSince(t0), 2500);
    CloseHandle(e);
}

TEST_F(KernelTest, AWaitInProgressFollowsAScaleChange) {
    Handle e = CreateEvent(false, false);
    std::atomic<DWORD> result{0};
    Handle t = CreateThread([&]() -> DWORD {
        // Unscaled, this wait would take 200 seconds. At a scale of 10000 it comes to 20 ms of
        // real time.
        result = WaitForOne(e, 200000);
        return 0;
    });
    // Gives the thread time to begin its wait under the old scale, so that the change hits a wait
    // already running.
    Sleep(10);
    auto t0 = Real::now();
    SetTimeScale(10000);
    // Time-outs are scaled too: 10000 ms here would shrink to 1 ms of real time and could expire
    // before the thread ends.
    EXPECT_EQ(WaitForOne(t, kInfinite), kWaitObject0);
    EXPECT_EQ(result.load(), kWaitTimeout);
    EXPECT_LT(RealMsSince(t0), 5000);
    CloseHandle(t);
    CloseHandle(e);
}

TEST_F(KernelTest, TickStartsAboveZeroAdvancesAndWraps) {
    DWORD t1 = GetTickCount();
    EXPECT_GT(t1, 2000u);
    SetTimeScale(1000);
    Sleep(1000);
    DWORD t2 = GetTickCount();
    // Unsigned subtraction gives the elapsed ticks even across a wrap. At a scale of 1000 the
    // sleep lasts about 1 ms of real time, yet the tick has to advance by the full 1000.
    EXPECT_GE(t2 - t1, 1000u);
    // This value is 256 ticks below 2^32, so a sleep of 1000 crosses the wrap and leaves the tick
    // at 744 or a little more. The bound of 0x10000 allows for delays, since each real millisecond
    // counts as 1000 ticks here.
    test::SetTick(0xFFFFFF00u);
    Sleep(1000);
    DWORD t3 = GetTickCount();
    EXPECT_LT(t3, 0x10000u) << "the tick wraps at 2^32";
    EXPECT_GE(static_cast<DWORD>(t3 - 0xFFFFFF00u), 1000u);
}

TEST_F(KernelTest, ThreadsRecordPriorityJoinWithTimeOutAndSurviveClose) {
    Handle go = CreateEvent(true, false);
    Handle done = CreateEvent(true, false);
    Handle t = CreateThread(
        [&]() -> DWORD {
            // The thread sets its own priority while the main thread sets 240 through the handle.
            // Either call may come last, so the check at the end accepts both values.
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), 179));
            WaitForOne(go, kInfinite);
            SetEvent(done);
            return 3;
        },
        "ResponseThread");
    ASSERT_NE(t, nullptr);
    // The thread can't end before go is set, so this wait has to time out and the exit code has to
    // read as still active.
    EXPECT_EQ(WaitForOne(t, 10), kWaitTimeout);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, kStillActive);
    EXPECT_TRUE(SetThreadPriority(t, 240));
    EXPECT_FALSE(SetThreadPriority(t, 256));
    CloseHandle(t);   // does not stop it
    // With its handle closed the thread can no longer be waited on, so the done event is what
    // proves that it kept running. Setting done is also its last use of the captured handles,
    // which are closed afterwards.
    SetEvent(go);
    EXPECT_EQ(WaitForOne(done, 10000), kWaitObject0);
    bool found = false;
    for (const auto& r : test::Threads())
        if (r.name == "ResponseThread") found = r.priority == 179 || r.priority == 240;
    EXPECT_TRUE(found);
    CloseHandle(go);
    CloseHandle(done);
}

TEST_F(KernelTest, ThreadCreationAndPriorityFaultsAreInjectable) {
    // The text after the colon picks the thread name that the fault applies to. The fault is used
    // up by one call, so creating the same thread again succeeds.
    test::FailNext("thread:RIL_PmProc");
    EXPECT_EQ(CreateThread([]() -> DWORD { return 0; }, "RIL_PmProc"), nullptr);
    Handle t = CreateThread([]() -> DWORD { return 0; }, "RIL_PmProc");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForOne(t, 10000), kWaitObject0);
    CloseHandle(t);
    test::FailNext("priority");
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 240));
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), 240));
    test::FailNext("event:RILDrv_Present");
    EXPECT_EQ(CreateEvent(true, false, u"RILDrv_Present"), nullptr);
}

TEST_F(KernelTest, MessageQueueCarriesWholeMessagesBetweenItsEnds) {
    // The queue holds at most 3 messages of up to 16 bytes. The last argument picks the end: true
    // reads, false writes.
    Handle rd = CreateMsgQueue(u"pm", 3, 16, true);
    Handle wr = CreateMsgQueue(u"pm", 3, 16, false);
    ASSERT_NE(rd, nullptr);
    ASSERT_NE(wr, nullptr);
    char buf[16];
    DWORD got = 0, flags = 0;
    EXPECT_FALSE(ReadMsgQueue(rd, buf, sizeof buf, &got, 0, &flags));
    EXPECT_EQ(GetLastError(), kErrorTimeout);
    EXPECT_TRUE(WriteMsgQueue(wr, "one", 3, 0, 0));
    EXPECT_TRUE(WriteMsgQueue(wr, "second", 6, 0, 0));
    // 20 bytes exceed the limit of 16, so the message is refused and not cut short. The reads
    // below find just the two messages written before it.
    EXPECT_FALSE(WriteMsgQueue(wr, "this is far too long", 20, 0, 0));
    EXPECT_EQ(WaitForOne(rd, 0), kWaitObject0);   // the read end is signalled while a message is there
    ASSERT_TRUE(ReadMsgQueue(rd, buf, sizeof buf, &got, 0, &flags));
    EXPECT_EQ(std::string(buf, got), "one");
    // "second" needs 6 bytes and the buffer offers 2. The failed read leaves the message in the
    // queue, so the next read still gets it whole.
    EXPECT_FALSE(ReadMsgQueue(rd, buf, 2, &got, 0, &flags));
    EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
    ASSERT_TRUE(ReadMsgQueue(rd, buf, sizeof buf, &got, 0, &flags));
    EXPECT_EQ(std::string(buf, got), "second");
    EXPECT_TRUE(WriteMsgQueue(wr, "a", 1, 0, 0));
    EXPECT_TRUE(WriteMsgQueue(wr, "b", 1, 0, 0));
    EXPECT_TRUE(WriteMsgQueue(wr, "c", 1, 0, 0));
    EXPECT_FALSE(WriteMsgQueue(wr, "d", 1, 0, 0));   // full
    // The reader takes one of the three queued messages, which makes the room the write below
    // waits for. It may run before or after that write begins, since the write waits up to 10
    // seconds.
    Handle reader = CreateThread([&]() -> DWORD {
        char b[16];
        DWORD n = 0, f = 0;
        return ReadMsgQueue(rd, b, sizeof b, &n, kInfinite, &f) ? n : 99;
    });
    EXPECT_TRUE(WriteMsgQueue(wr, "d", 1, 10000, 0));   // waits for room
    EXPECT_EQ(WaitForOne(reader, 10000), kWaitObject0);
    CloseHandle(reader);
    CloseHandle(rd);
    CloseHandle(wr);
}

}  // namespace
