// Commands and queues: priority order, refused puts, per-API settings, the command thread's own puts,
// delayed re-queue and synchronous commands.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"

namespace {

// Returns a heap command that belongs to the caller until a Put accepts it. It has no client and
// is always marked internal. EXPECT is used because ASSERT works only in functions that return
// void.
CAtCommand* MakeCmd(const char* text, DWORD options = 0, int apiId = APIID_NONE, CRilNotificationData* nd = nullptr,
                    int errRetry = 0, DWORD errDelay = 0) {
    auto* c = new CAtCommand;
    EXPECT_TRUE(c->Init(nullptr, text, nullptr, options | CMDOPT_INTERNAL, 1000, 25, nd, nullptr, 0, errRetry,
                        errDelay, apiId));
    return c;
}

// Lower numbers are served first. CMDOPT_INIT gives 0 and wins over CMDOPT_DIAL, dial and hang-up
// give 1, and answer stays at the ordinary 2. The API is judged before the options: 48 and 138
// give 1 even with CMDOPT_INIT, which would otherwise give 0.
TEST(CommandPriority, Table) {
    struct Row {
        int api;
        DWORD options;
        DWORD priority;
    } rows[] = {
        {1, 0, 2},
        {1, CMDOPT_INIT, 0},
        {1, CMDOPT_INIT | CMDOPT_DIAL, 0},
        {1, CMDOPT_DIAL, 1},
        {1, CMDOPT_HANGUP, 1},
        {1, CMDOPT_ANSWER, 2},
        {48, 0, 1},
        {48, CMDOPT_INIT, 1},
        {138, CMDOPT_INIT, 1},
        {APIID_NONE, 0, 2},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CommandPriority(r.api, r.options), r.priority) << "api " << r.api << " options " << r.options;
    }
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::test::Reset();
        // The event has to stay set once signalled, since several later Get and Put calls must all
        // see the stop. It is also shared with the queues, so TearDown closes it after they are
        // destroyed.
        m_stop = plat::CreateEvent(true, false);
        ASSERT_TRUE(CreateCommandQueues(m_stop));
    }
    void TearDown() override {
        ResetCommandThreadId();
        DestroyCommandQueues();
        plat::CloseHandle(m_stop);
    }
    // Empties the queue without waiting and returns the texts in the order served. Get hands over
    // ownership, so each command is deleted here.
    std::vector<std::string> TakeAll() {
        std::vector<std::string> out;
        CAtCommand* c = nullptr;
        while (CommandQueue()->Get(c, 0) == CMDQ_OK) {
            out.push_back(c->GetCmd());
            delete c;
        }
        return out;
    }
    plat::Handle m_stop = nullptr;
};

TEST_F(QueueTest, ServedInPriorityOrderKeepingArrivalOrder) {
    CCommandQueue* q = CommandQueue();
    // In these texts the letter is the order of arrival and the digit the expected priority. E1
    // gets its 1 from API 48, not from an option. Within a priority the letters stay in order: D
    // before E, A before C.
    ASSERT_TRUE(q->Put(MakeCmd("A2\r"), 0));
    ASSERT_TRUE(q->Put(MakeCmd("B0\r", CMDOPT_INIT), 0));
    ASSERT_TRUE(q->Put(MakeCmd("C2\r"), 0));
    ASSERT_TRUE(q->Put(MakeCmd("D1\r", CMDOPT_HANGUP), 0));
    ASSERT_TRUE(q->Put(MakeCmd("E1\r", 0, 48), 0));
    EXPECT_EQ(TakeAll(), (std::vector<std::string>{"B0\r", "D1\r", "E1\r", "A2\r", "C2\r"}));
}

TEST_F(QueueTest, FullQueueWithWaitZeroFailsAtOnceAndTraces) {
    CCommandQueue* q = CommandQueue();
    // kSlots is 40, the number that the trace below reports.
    for (DWORD i = 0; i < CCommandQueue::kSlots; ++i) ASSERT_TRUE(q->Put(MakeCmd("AT\r"), 0));
    CAtCommand* extra = MakeCmd("AT+X\r");
    EXPECT_FALSE(q->Put(extra, 0));
    EXPECT_TRUE(plat::test::TraceContains("@@ RIL Cmd/Rsp Queue m_nUsed 40 @@"));
    delete extra;   // still the caller's
    EXPECT_EQ(q->Count(), CCommandQueue::kSlots);
}

TEST_F(QueueTest, PutIntoUninitialisedQueueFailsAndLeavesTheCommand) {
    CCommandQueue q;
    CAtCommand* c = MakeCmd("AT\r");
    EXPECT_FALSE(q.Put(c, 0));
    EXPECT_EQ(c->GetCmd(), std::string("AT\r"));   // not freed
    delete c;
    CAtCommand* got = nullptr;
    // A queue that was never set up reports a stop, not a timeout, so a reader that loops on
    // timeouts would not spin on it.
    EXPECT_EQ(q.Get(got, 0), CMDQ_STOPPED);
}

TEST_F(QueueTest, GetReportsTimeoutAndStop) {
    CAtCommand* c = nullptr;
    EXPECT_EQ(CommandQueue()->Get(c, 10), CMDQ_TIMEDOUT);
    plat::SetEvent(m_stop);
    // The infinite wait returns because the stop event is set, though the queue is empty. The Put
    // below is refused for the same reason, although every slot is free.
    EXPECT_EQ(CommandQueue()->Get(c, plat::kInfinite), CMDQ_STOPPED);
    CAtCommand* refused = MakeCmd("AT\r");
    EXPECT_FALSE(CommandQueue()->Put(refused, plat::kInfinite));
    delete refused;
}

TEST_F(QueueTest, BlockedPutEndsOnStop) {
    CCommandQueue* q = CommandQueue();
    for (DWORD i = 0; i < CCommandQueue::kSlots; ++i) ASSERT_TRUE(q->Put(MakeCmd("AT\r"), 0));
    std::atomic<int> result{-1};
    std::thread t([&] {
        // This thread has not been marked as the command thread, so its put waits for space in the
        // full queue.
        result = QueueInternalCmd(APIID_NONE, "AT+WAIT\r", 0, 1000) ? 1 : 0;
    });
    // Gives the thread time to reach its wait. The -1 afterwards means that the put has not
    // returned, neither with success nor with a refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1);
    plat::SetEvent(m_stop);
    t.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(QueueTest, TakeIfAndPeekLookAtTheHeadOnly) {
    CCommandQueue* q = CommandQueue();
    ASSERT_TRUE(q->Put(MakeCmd("AT+A\r"), 0));
    ASSERT_TRUE(q->Put(MakeCmd("ATD1;\r", CMDOPT_DIAL), 0));   // priority 1: first
    DWORD options = 0;
    // Peeking copies the options out and leaves the command in place, which is why TakeIf can
    // still fetch it below. The null argument is an output the test does not need.
    ASSERT_TRUE(q->PeekFirst(&options, nullptr));
    EXPECT_TRUE(options & CMDOPT_DIAL);
    CAtCommand* c = nullptr;
    auto isHangup = [](const CAtCommand* cmd, void*) { return cmd->FOption(CMDOPT_HANGUP); };
    // The head is the dial command, so the hang-up test fails and nothing is removed. The
    // following TakeIf finds the same command still at the head.
    EXPECT_EQ(q->TakeIf(isHangup, nullptr, c), E_FAIL);
    auto isDial = [](const CAtCommand* cmd, void*) { return cmd->FOption(CMDOPT_DIAL); };
    ASSERT_EQ(q->TakeIf(isDial, nullptr, c), S_OK);
    EXPECT_STREQ(c->GetCmd(), "ATD1;\r");
    delete c;
    EXPECT_EQ(q->Count(), 1u);
}

TEST_F(QueueTest, BoundedQueueIsFifoOfTen) {
    CBoundedQueue<CAtCommand>* q = DeferredCommandQueue();
    // Ten puts fill this queue and the eleventh is refused, with the extra command still the
    // caller's to delete. Unlike the command queue, this one hands commands out purely in order of
    // arrival.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(q->Put(MakeCmd(std::to_string(i).c_str()), 0));
    CAtCommand* extra = MakeCmd("x");
    EXPECT_FALSE(q->Put(extra, 0));
    delete extra;
    for (int i = 0; i < 10; ++i) {
        CAtCommand* c = nullptr;
        ASSERT_EQ(q->Get(c, 0), CMDQ_OK);
        EXPECT_EQ(std::string(c->GetCmd()), std::to_string(i));
        delete c;
    }
    CAtCommand* none = nullptr;
    EXPECT_EQ(q->Get(none, 5), CMDQ_TIMEDOUT);
}

// The command thread's own puts never wait: not for space, not for the queue-insert lock.
TEST_F(QueueTest, CommandThreadPutsNeverBlock) {
    CCommandQueue* q = CommandQueue();
    for (DWORD i = 0; i < CCommandQueue::kSlots; ++i) ASSERT_TRUE(q->Put(MakeCmd("AT+FILL\r"), 0));
    LockQueueInsert();   // another producer holds the insert lock (as while it waits for space)
    std::atomic<int> queued{0}, refused{0};
    std::thread worker([&] {
        // The mark applies to the calling thread, so it has to be set inside the worker. From here
        // on its puts go to an overflow instead of waiting for space or for the lock held by the
        // main thread.
        SetCommandThreadId();
        // The 40 slots are full, so all 45 puts need the overflow. It takes 40 and refuses the
        // last 5. Count covers both places, which gives 40 + 40 = 80.
        for (int i = 0; i < 45; ++i) {
            if (QueueInternalCmd(APIID_NONE, i == 0 ? "AT+FIRST\r" : "AT+MORE\r", i == 0 ? CMDOPT_INIT : 0, 1000)) {
                ++queued;
            } else {
                ++refused;
            }
        }
        ResetCommandThreadId();
    });
    worker.join();   // would hang if a put waited
    UnlockQueueInsert();
    EXPECT_EQ(queued.load(), 40);
    EXPECT_EQ(refused.load(), 5);
    EXPECT_EQ(q->Count(), 80u);
    std::vector<std::string> order = TakeAll();
    ASSERT_EQ(order.size(), 80u);
    // The overflow keeps its priority once moved in: the init command comes out before the rest of the
    // fillers that were still queued behind the head.
    size_t first = 0;
    while (first < order.size() && order[first] != "AT+FIRST\r") ++first;
    // At most one filler may come out before AT+FIRST, the one already at the head when the
    // overflow moves in. If the command were lost, the index would be 80 and the check would fail
    // as well.
    EXPECT_LT(first, 2u);
}

TEST_F(QueueTest, ApiInfoFromRegistry) {
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL\\APIInfo\\12", u"Timeout", 0);
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL\\APIInfo\\13", u"Timeout", 777);
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL\\APIInfo\\13", u"ExecutionTime", 99);
    // A value that is not 4 bytes long keeps the default.
    uint64_t wide = 5;
    plat::RegSetValue(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL\\APIInfo\\14", u"Timeout",
                      plat::kRegBinary, &wide, sizeof(wide));
    // Drops records cached by earlier calls, so the registry values written above are the ones
    // loaded.
    FreeAPIInfo();
    APIINFO i{};
    GetAPIInfo(12, i);
    // A stored timeout of 0 means no limit. API 12 has no ExecutionTime value, so that field falls
    // back to 25 independently of the timeout.
    EXPECT_EQ(i.dwTimeout, CMD_TIMEOUT_INFINITE);
    EXPECT_EQ(i.dwExecTime, 25u);
    GetAPIInfo(13, i);
    EXPECT_EQ(i.dwTimeout, 777u);
    EXPECT_EQ(i.dwExecTime, 99u);
    GetAPIInfo(14, i);
    EXPECT_EQ(i.dwTimeout, g_dwTimeoutAPIDefault.load());
    GetAPIInfo(APIID_NONE, i);
    EXPECT_EQ(i.dwTimeout, g_dwTimeoutAPIDefault.load());
    EXPECT_EQ(i.dwExecTime, 25u);
    // NUM_APIS is one past the last valid API. Like APIID_NONE, it must yield the defaults and not
    // index beyond the records.
    GetAPIInfo(NUM_APIS, i);
    EXPECT_EQ(i.dwExecTime, 25u);
    // Loaded once: a later registry change is not seen until the records are freed.
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL\\APIInfo\\13", u"Timeout", 888);
    GetAPIInfo(13, i);
    EXPECT_EQ(i.dwTimeout, 777u);
    // Leaves no cached 777 behind for later tests that ask for API settings.
    FreeAPIInfo();
}

// Client commands need a driver record and an open client.
class ClientQueueTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        m_drv = new CRilDriver;
        // The driver borrows the fixture's stop event, so setting m_stop stops the driver and the
        // queues together.
        m_drv->m_hStopEvent = m_stop;
        g_pRilDriver = m_drv;
        m_client = new CRilClientHandle;
        ASSERT_TRUE(m_client->Open(m_drv));
    }
    void TearDown() override {
        // Queued commands can still point to the client, so they go before it, and the client goes
        // before its driver. QueueTest::TearDown destroys the queues again, which means a second
        // call has to be harmless.
        DestroyCommandQueues();
        m_client->Close();
        delete m_client;
        g_pRilDriver = nullptr;
        m_drv->m_hStopEvent = nullptr;   // the fixture's
        delete m_drv;
        QueueTest::TearDown();
    }
    // Builds notification data on the heap with code 0x1234 and a four-byte payload. Ownership
    // passes to the command when it is queued, even if queueing fails, so the tests do not delete
    // it.
    CRilNotificationData* Data() {
        auto* nd = new CRilNotificationData;
        DWORD v = 7;
        EXPECT_TRUE(nd->InitWithData(0x1234, &v, sizeof(v)));
        return nd;
    }
    CRilDriver* m_drv = nullptr;
    CRilClientHandle* m_client = nullptr;
};

TEST_F(ClientQueueTest, QueueCmdReturnsIdsAndLinksTheClient) {
    HRESULT a = 0, b = 0;
    ASSERT_TRUE(QueueCmd(m_client, "AT+A\r", 0, 3, nullptr, Data(), a));
    ASSERT_TRUE(QueueCmd(m_client, "AT+B\r", 0, 3, nullptr, nullptr, b));
    // On success the HRESULT carries the command's id, a positive number that goes up by one with
    // each command, and not S_OK.
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(m_client->PendingCount(), 2u);
    CAtCommand* c = nullptr;
    ASSERT_EQ(CommandQueue()->Get(c, 0), CMDQ_OK);
    EXPECT_EQ(c->GetID(), a);
    EXPECT_EQ(c->GetClient(), m_client);
    EXPECT_NE(c->GetNotificationData(), nullptr);
    APIINFO info;
    // QueueCmd takes no timeout argument. The command gets the one configured for its API, here 3.
    GetAPIInfo(3, info);
    EXPECT_EQ(c->GetTimeout(), info.dwTimeout);
    // The command is unlinked before it is deleted, so the client's list never holds a freed
    // command. The pending count then drops from 2 to 1.
    DetachCommandFromClient(c);
    delete c;
    EXPECT_EQ(m_client->PendingCount(), 1u);
}

// A put that fails reports failure, destroys the notification data and leaves nothing linked to the client.
TEST_F(ClientQueueTest, FailedPutReportsFailureAndUnlinks) {
    // The stop event makes the queue refuse the put. The second half of the test removes the
    // queues altogether, and both kinds of failure must clean up in the same way.
    plat::SetEvent(m_stop);
    HRESULT id = 0;
    EXPECT_FALSE(QueueCmd(m_client, "AT+A\r", 0, 3, nullptr, Data(), id));
    EXPECT_EQ(m_client->PendingCount(), 0u);
    DestroyCommandQueues();   // no queue at all
    EXPECT_FALSE(QueueCmd(m_client, "AT+B\r", 0, 3, nullptr, Data(), id));
    EXPECT_FALSE(QueueInternalCmd(3, "AT+C\r", 0, 100, nullptr, Data()));
    EXPECT_EQ(m_client->PendingCount(), 0u);
}

TEST_F(ClientQueueTest, ClientCommandsOfCallClassesWakeTheDialWatcher) {
    plat::Handle arrival = CommandArrivalEvent();
    // Clears the event first so that a state left from earlier cannot be taken for an arrival.
    plat::ResetEvent(arrival);
    HRESULT id = 0;
    ASSERT_TRUE(QueueCmd(m_client, "AT+X\r", 0, 3, nullptr, nullptr, id));
    EXPECT_EQ(plat::EventState(arrival), 0);
    // The hang-up option is what sets the event; the plain client command above left it clear.
    ASSERT_TRUE(QueueCmd(m_client, "ATH\r", CMDOPT_HANGUP, 27, nullptr, nullptr, id));
    EXPECT_EQ(plat::EventState(arrival), 1);
    plat::ResetEvent(arrival);
    ASSERT_TRUE(QueueInternalCmd(27, "ATH\r", CMDOPT_HANGUP, 100));
    EXPECT_EQ(plat::EventState(arrival), 0);   // internal commands do not
}

TEST_F(ClientQueueTest, RequeueAfterDelayPutsACopyAndMovesTheNotificationData) {
    CAtCommand* none = MakeCmd("AT+NONE\r");
    RequeueCmdAfterDelay(none);   // retry count 0: nothing
    EXPECT_EQ(PendingRequeueCount(), 0u);
    delete none;

    // Two retries are allowed, with a delay of 30 before the next one. Requeueing uses up one, so
    // both this command and its copy show 1 afterwards.
    CAtCommand* failed = MakeCmd("AT+CIMI\r", 0, 63, Data(), 2, 30);
    DWORD start = plat::GetTickCount();
    RequeueCmdAfterDelay(failed);
    EXPECT_EQ(failed->GetErrRetry(), 1);
    EXPECT_EQ(failed->GetNotificationData(), nullptr);   // moved to the copy
    EXPECT_STREQ(failed->GetCmd(), "AT+CIMI\r");
    // The original remains the caller's and can be deleted before the delay is over, because the
    // copy shares nothing with it.
    delete failed;
    CAtCommand* copy = nullptr;
    // The 5000 is only an upper limit for the wait. The elapsed time checked next shows that the
    // copy did not arrive before its delay.
    ASSERT_EQ(CommandQueue()->Get(copy, 5000), CMDQ_OK);
    EXPECT_GE(plat::GetTickCount() - start, 30u);
    EXPECT_STREQ(copy->GetCmd(), "AT+CIMI\r");
    EXPECT_EQ(copy->GetErrRetry(), 1);
    EXPECT_EQ(copy->GetApiId(), 63);
    EXPECT_TRUE(copy->FOption(CMDOPT_INTERNAL));
    ASSERT_NE(copy->GetNotificationData(), nullptr);
    EXPECT_EQ(copy->GetNotificationData()->Code(), 0x1234u);
    delete copy;
    // The copy can be taken from the queue slightly before its requeue entry is cleared, so the
    // count is polled for a while instead of being checked once.
    for (int i = 0; i < 1000 && PendingRequeueCount() != 0; ++i) plat::Sleep(1);
    EXPECT_EQ(PendingRequeueCount(), 0u);
}

// ---------------------------------------------------------------------------------------------------------
// Synchronous commands.

class EchoSync : public CSyncAtCommand {
public:
    // Records the response and returns 0x42, a result that is easy to recognise when it comes back
    // from both CallParse and Execute. A null response is reported as a failure.
    HRESULT Parse(const char* rsp, DWORD& size) override {
        if (rsp == nullptr) return E_FAIL;
        seen = rsp;
        size = 0;
        return 0x42;
    }
    std::string seen;
};

TEST_F(ClientQueueTest, SyncCommandIsAnsweredThroughItsHandler) {
    EchoSync sync;
    sync.SetApiId(81);
    std::atomic<HRESULT> result{0};
    // Execute blocks until the command is answered, so it runs in its own thread while the test
    // plays the part of the command thread.
    std::thread t([&] { result = sync.Execute("AT+CRSM=192,12258\r"); });
    CAtCommand* c = nullptr;
    ASSERT_EQ(CommandQueue()->Get(c, 5000), CMDQ_OK);
    EXPECT_TRUE(c->FOption(CMDOPT_PARSEALWAYS | CMDOPT_INTERNAL));
    APIINFO info;
    GetAPIInfo(81, info);
    EXPECT_EQ(c->GetTimeout(), info.dwTimeout);
    // A second Execute while the first waits is refused at once.
    EXPECT_EQ(sync.Execute("AT\r"), E_FAIL);
    void* blob = nullptr;
    DWORD size = 0;
    // The handler runs here, on the answering thread, and its result also releases the waiting
    // Execute. No blob comes back, since the handler keeps what it parsed.
    EXPECT_EQ(c->CallParse("+CRSM: 144,0\r\n0\r", blob, size), 0x42);
    EXPECT_EQ(blob, nullptr);
    // Destroying a command that was already answered must not turn the result into a cancellation:
    // Execute still returns 0x42.
    delete c;
    t.join();
    EXPECT_EQ(result.load(), 0x42);
    EXPECT_EQ(sync.seen, "+CRSM: 144,0\r\n0\r");
    EXPECT_EQ(sync.Execute(nullptr), E_INVALIDARG);
}

// A synchronous command whose command is destroyed without an answer (drained, refused, shutdown) returns
// instead of waiting for ever, and the object can be used again.
TEST_F(ClientQueueTest, SyncCommandNeverWaitsForEver) {
    EchoSync sync;
    std::atomic<HRESULT> result{0};
    std::thread t([&] { result = sync.Execute("AT+CRSM=176,28486,0,0,17\r"); });
    while (CommandQueue()->IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above makes sure the command is queued before the drain. Destroying it unanswered
    // is what wakes Execute, with RIL_E_CANCELLED.
    CommandQueue()->Drain(nullptr, nullptr, TRUE);
    t.join();
    EXPECT_EQ(result.load(), static_cast<HRESULT>(RIL_E_CANCELLED));

    std::thread t2([&] { result = sync.Execute("AT+CRSM=176,28486,0,0,17\r"); });
    while (CommandQueue()->IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This time nobody takes or destroys the command, so the stop event alone has to end the wait.
    // The handler object goes out of scope before TearDown destroys the queue, so a command left
    // there must no longer use it.
    plat::SetEvent(m_stop);
    t2.join();
    EXPECT_EQ(result.load(), static_cast<HRESULT>(RIL_E_CANCELLED));
}

// This test has no fixture and therefore no queues, so Execute fails while queueing and never
// reaches its wait.
TEST(SyncCommand, QueueingFailureAnswersAtOnce) {
    plat::test::Reset();
    EchoSync sync;
    EXPECT_EQ(sync.Execute("AT\r"), E_FAIL);   // no queue
    EXPECT_EQ(sync.Execute("AT\r"), E_FAIL);   // and not left busy
}

}  // namespace
