// Client handles, notification queues, completions and exclusive mode.
#include "driver/rilclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace {

// Each byte passes through unsigned char first, so one above 0x7F widens to 0x0080..0x00FF instead
// of being sign-extended. The result ends at the last character; a caller that has to count a
// terminator appends it, as Register does.
std::u16string Wide(const char* s)
{
    std::u16string w;
    while (*s != 0) {
        w.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
    }
    return w;
}

// Holds the four header DWORDs of a fetched record (offsets 0, 4, 8 and 12) and the payload that
// starts at offset 16. The header fields are filled even when the fetch fails, so a test must look
// at ok before it trusts code or id.
struct Fetched {
    BOOL ok = FALSE;
    DWORD actual = 0;
    DWORD cbSize = 0;
    DWORD cbSizeNeeded = 0;
    DWORD code = 0;
    DWORD id = 0;
    std::vector<BYTE> data;
};

// Fetches into a buffer of bufLen bytes whose header says cbSize.
Fetched Fetch(CRilClientHandle& c, DWORD bufLen, DWORD cbSize)
{
    // The 8 extra bytes are a guard zone the callee is not told about. The 0xEE fill also shows
    // which header fields the call wrote, since an untouched DWORD reads back as 0xEEEEEEEE.
    std::vector<BYTE> buf(bufLen + 8, 0xEE);
    std::memcpy(buf.data(), &cbSize, 4);
    Fetched f;
    f.ok = c.GetNextNotification(buf.data(), bufLen, &f.actual);
    std::memcpy(&f.cbSize, buf.data(), 4);
    std::memcpy(&f.cbSizeNeeded, buf.data() + 4, 4);
    std::memcpy(&f.code, buf.data() + 8, 4);
    std::memcpy(&f.id, buf.data() + 12, 4);
    // The record's own length is cbSizeNeeded; the reported length is the caller's bound.
    if (f.ok && f.cbSizeNeeded <= f.actual && f.cbSizeNeeded > 16) {
        f.data.assign(buf.begin() + 16, buf.begin() + f.cbSizeNeeded);
    }
    // Nothing is ever written behind the real buffer.
    for (DWORD i = bufLen; i < bufLen + 8; ++i) {
        EXPECT_EQ(buf[i], 0xEE) << "write behind the buffer at " << i;
    }
    return f;
}

// The fixture owns the handles and the driver they are linked to. TearDown runs before the members
// are destroyed, so every handle is closed and deleted while m_driver still exists.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        // Calls such as PostToClient and CompleteCommand take no driver argument, so the global
        // has to name this test's driver before any client is used.
        g_pRilDriver = &m_driver;
    }
    void TearDown() override
    {
        for (CRilClientHandle* c : m_clients) {
            // Several tests close their clients themselves, and a second Close returns FALSE, so
            // only handles that are still open are closed here.
            if (c->FOpen()) {
                c->Close();
            }
            delete c;
        }
        m_clients.clear();
        g_pRilDriver = nullptr;
    }

    // Returns null when the driver refuses the client, which is an expected result while another
    // client is in exclusive mode. A refused handle is deleted at once and never enters m_clients,
    // so TearDown does not see it.
    CRilClientHandle* Open()
    {
        auto* c = new CRilClientHandle;
        if (!c->Open(&m_driver)) {
            delete c;
            return nullptr;
        }
        m_clients.push_back(c);
        return c;
    }

    // Registers with a client event name; returns the wake-event name.
    std::u16string Register(CRilClientHandle* c, const char* name)
    {
        std::u16string w = Wide(name);
        // The terminator is part of the input length: "c1" is passed as 3 characters. A name
        // without one inside the given length is refused, as RegistrationRules checks.
        w.push_back(0);
        BYTE out[600] = {};
        DWORD actual = 0;
        // The input length counts characters while the output size counts bytes.
        EXPECT_TRUE(c->RegisterForNotifications(w.data(), static_cast<DWORD>(w.size()), out, sizeof(out), &actual));
        std::u16string wake(reinterpret_cast<const char16_t*>(out));
        // The reported size is in bytes and includes the terminator: the 20 characters of
        // "CUnboundedQueue_1234" would give (20 + 1) * 2 = 42.
        EXPECT_EQ(actual, (wake.size() + 1) * 2);
        return wake;
    }

    CRilDriver m_driver;
    // Owning pointers. A handle closed by a test stays allocated until TearDown, so calls on a
    // closed client still reach a live object.
    std::vector<CRilClientHandle*> m_clients;
};

TEST_F(ClientTest, RecordWithoutDataFitsSixteenBytes)
{
    CRilClientHandle* c = Open();
    Register(c, "c1");
    PostToClient(c, 0x00010006, 0, nullptr, 0);
    // The header alone is 16 bytes, so this is the smallest buffer that can take a record, and the
    // fetch must remove it from the queue.
    Fetched f = Fetch(*c, 16, 16);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.actual, 16u);
    EXPECT_EQ(f.cbSize, 16u);
    EXPECT_EQ(f.cbSizeNeeded, 16u);
    EXPECT_EQ(f.code, 0x00010006u);
    EXPECT_EQ(f.id, 0u);
    EXPECT_EQ(c->Notifications().Count(), 0u);
}

TEST_F(ClientTest, OneByteShortKeepsTheRecordFirst)
{
    CRilClientHandle* c = Open();
    Register(c, "c1");
    DWORD v1 = 0x11223344;
    DWORD v2 = 0x55667788;
    PostToClient(c, 1, 7, &v1, 4);
    PostToClient(c, 1, 8, &v2, 4);

    // The record needs 16 + 4 = 20 bytes. The call still returns TRUE when it does not fit, so
    // success alone does not mean that the record was taken; a caller has to compare cbSizeNeeded
    // with its buffer and retry.
    Fetched small = Fetch(*c, 19, 19);
    EXPECT_TRUE(small.ok);
    EXPECT_EQ(small.cbSize, 19u);
    EXPECT_EQ(small.cbSizeNeeded, 20u);
    EXPECT_EQ(c->Notifications().Count(), 2u);

    // Id 7 rather than 8 shows that the short fetch left the first record at the head and did not
    // move it behind the second.
    Fetched f = Fetch(*c, 20, 20);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.id, 7u);
    ASSERT_EQ(f.data.size(), 4u);
    DWORD got = 0;
    std::memcpy(&got, f.data.data(), 4);
    EXPECT_EQ(got, v1);
}

TEST_F(ClientTest, EmptyQueueFailsAndLeavesTheWakeEventAlone)
{
    CRilClientHandle* c = Open();
    std::u16string wake = Register(c, "c1");
    Fetched f = Fetch(*c, 64, 64);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.actual, 0u);
    // Unlike the returned length, this field is not zero on an empty queue. The 64 was written by
    // the call, because the buffer was filled with 0xEE beforehand.
    EXPECT_EQ(f.cbSizeNeeded, 64u);
    EXPECT_EQ(plat::test::NamedEventState(wake), 0);

    // A client that never registered: the fetch fails the same way.
    CRilClientHandle* unregistered = Open();
    EXPECT_FALSE(Fetch(*unregistered, 64, 64).ok);
}

TEST_F(ClientTest, CopyIsBoundedByTheRealBufferNotByCbSize)
{
    CRilClientHandle* c = Open();
    Register(c, "c1");
    // With the header the record comes to 16 + 268 = 284 bytes, the size both fetches below
    // report.
    std::vector<BYTE> payload(268, 0x5A);
    PostToClient(c, 0x00400009, 0, payload.data(), static_cast<DWORD>(payload.size()));
    // The caller claims 4096 bytes but has only 16: nothing is copied behind them, the record stays.
    Fetched f = Fetch(*c, 16, 4096);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.actual, 16u);
    EXPECT_EQ(f.cbSizeNeeded, 284u);
    EXPECT_EQ(c->Notifications().Count(), 1u);
    Fetched whole = Fetch(*c, 400, 400);
    EXPECT_TRUE(whole.ok);
    // The returned length is the size of the buffer, 400, and not the 284 bytes of the record.
    // Code that walks the payload must therefore stop at cbSizeNeeded.
    EXPECT_EQ(whole.actual, 400u);
    EXPECT_EQ(whole.cbSizeNeeded, 284u);
    EXPECT_EQ(c->Notifications().Count(), 0u);
}

TEST_F(ClientTest, WakeEventFollowsTheQueue)
{
    CRilClientHandle* c = Open();
    std::u16string wake = Register(c, "c1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(wake.rfind(u"CUnboundedQueue_", 0), 0u);
    EXPECT_EQ(plat::test::NamedEventState(wake), 0);
    PostToClient(c, 5, 0, nullptr, 0);
    PostToClient(c, 6, 0, nullptr, 0);
    EXPECT_EQ(plat::test::NamedEventState(wake), 1);
    EXPECT_TRUE(Fetch(*c, 16, 16).ok);
    // One of two records is left, so the event has to stay set. If the first fetch cleared it, a
    // client waiting on the event would not learn of the second record. Only the fetch that
    // empties the queue resets it.
    EXPECT_EQ(plat::test::NamedEventState(wake), 1);
    EXPECT_TRUE(Fetch(*c, 16, 16).ok);
    EXPECT_EQ(plat::test::NamedEventState(wake), 0);
}

TEST_F(ClientTest, WakeEventNameSkipsAnExistingName)
{
    // The tick is pinned so that its hex digits match the event name taken on the next line, which
    // sets up the collision the queue has to step round.
    plat::test::SetTick(0x1234);
    plat::Handle taken = plat::CreateEvent(true, false, u"CUnboundedQueue_1234");
    ASSERT_NE(taken, nullptr);
    CUnboundedQueue q(nullptr);
    ASSERT_TRUE(q.Init(5));
    std::u16string name(q.EventName());
    EXPECT_NE(name, u"CUnboundedQueue_1234");
    EXPECT_EQ(name.rfind(u"CUnboundedQueue_", 0), 0u);
    plat::CloseHandle(taken);
}

TEST_F(ClientTest, RegistrationRules)
{
    CRilClientHandle* c = Open();
    std::u16string name = u"client-a";
    name.push_back(0);
    DWORD chars = static_cast<DWORD>(name.size());
    BYTE out[128] = {};
    // Starts at a value no call should report, so the 0 checked further down must have been
    // written by one of the calls.
    DWORD actual = 99;

    EXPECT_FALSE(c->RegisterForNotifications(name.data(), chars, nullptr, 128, &actual));
    EXPECT_FALSE(c->RegisterForNotifications(name.data(), chars, out, 0, &actual));
    // A name that does not end inside the input.
    EXPECT_FALSE(c->RegisterForNotifications(name.data(), chars - 1, out, sizeof(out), &actual));
    // Names the driver shares with other components.
    std::u16string reserved = u"vyk_radio_reset";
    reserved.push_back(0);
    EXPECT_FALSE(c->RegisterForNotifications(reserved.data(), static_cast<DWORD>(reserved.size()), out, 128,
                                             &actual));
    // Output too small for the wake-event name: fails, and the queue exists already.
    EXPECT_FALSE(c->RegisterForNotifications(name.data(), chars, out, 8, &actual));
    EXPECT_EQ(actual, 0u);
    // The arguments are now good, and the same ones succeed on the fresh handle below. The refusal
    // therefore comes from the state of this handle: a client whose registration failed this late
    // cannot retry on it.
    EXPECT_FALSE(c->RegisterForNotifications(name.data(), chars, out, sizeof(out), &actual));

    CRilClientHandle* d = Open();
    EXPECT_TRUE(d->RegisterForNotifications(name.data(), chars, out, sizeof(out), &actual));
    // A second registration fails.
    EXPECT_FALSE(d->RegisterForNotifications(name.data(), chars, out, sizeof(out), &actual));
}

TEST_F(ClientTest, ClientEventIsSetOnRequestAndAtClose)
{
    CRilClientHandle* c = Open();
    Register(c, "client-ev");
    // A second handle to the same named event lets the test read its state after the client has
    // closed.
    plat::Handle probe = plat::OpenEvent(u"client-ev");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(plat::EventState(probe), 0);
    EXPECT_TRUE(c->SetClientEvent());
    EXPECT_EQ(plat::EventState(probe), 1);
    // Without this reset the event would still be set from SetClientEvent, and the last check
    // would prove nothing about Close.
    plat::ResetEvent(probe);
    EXPECT_TRUE(c->Close());
    EXPECT_EQ(plat::EventState(probe), 1);
    plat::CloseHandle(probe);
}

TEST_F(ClientTest, BroadcastReachesOnlyRegisteredOpenClients)
{
    CRilClientHandle* a = Open();
    CRilClientHandle* b = Open();
    // Open but never registered, so the broadcast has to pass it by without queueing anything.
    CRilClientHandle* silent = Open();
    Register(a, "a");
    Register(b, "b");
    DWORD v = 42;
    EXPECT_TRUE(BroadcastNotification(&m_driver, 0x00020001, &v, 4));
    for (CRilClientHandle* c : {a, b}) {
        Fetched f = Fetch(*c, 64, 64);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.code, 0x00020001u);
        // A broadcast answers no command, so its id is 0. Completions carry the id of their
        // command instead.
        EXPECT_EQ(f.id, 0u);
    }
    EXPECT_EQ(silent->Notifications().Count(), 0u);
}

TEST_F(ClientTest, ClientThatNeverFetchesGrowsWithoutHarmingOthers)
{
    CRilClientHandle* hoarder = Open();
    CRilClientHandle* reader = Open();
    Register(hoarder, "hoarder");
    Register(reader, "reader");
    for (DWORD i = 0; i < 2000; ++i) {
        // Each pass queues one record for both clients, but only the reader takes its own. The
        // payload is the loop variable, which changes on the next pass, so the queue must hold a
        // copy: the hoarder later reads 0 from its first record.
        BroadcastNotification(&m_driver, 0x00040001, &i, 4);
        Fetched f = Fetch(*reader, 64, 64);
        ASSERT_TRUE(f.ok);
        DWORD got = 0;
        std::memcpy(&got, f.data.data(), 4);
        ASSERT_EQ(got, i);
    }
    EXPECT_EQ(hoarder->Notifications().Count(), 2000u);
    // The queue grows in whole steps of five slots, so the capacity stays a multiple of 5 however
    // many records pile up.
    EXPECT_EQ(hoarder->Notifications().Capacity() % 5, 0u);
    // The oldest record comes out first.
    Fetched first = Fetch(*hoarder, 64, 64);
    DWORD got = 99;
    std::memcpy(&got, first.data.data(), 4);
    EXPECT_EQ(got, 0u);
}

TEST_F(ClientTest, CompletionGoesToTheIssuerAndUnlinksEvenWhenUnregistered)
{
    CRilClientHandle* issuer = Open();
    CRilClientHandle* other = Open();
    Register(issuer, "issuer");
    Register(other, "other");
    CRilClientHandle* unregistered = Open();

    CAtCommand cmdA;
    cmdA.SetClient(issuer);
    cmdA.SetID(17);
    // SetClient only names the client; attaching is what puts the command on that client's pending
    // list and raises its count. The client therefore has to be set first.
    ASSERT_TRUE(AttachCommandToClient(&cmdA));
    CAtCommand cmdB;
    cmdB.SetClient(unregistered);
    cmdB.SetID(18);
    ASSERT_TRUE(AttachCommandToClient(&cmdB));
    EXPECT_EQ(issuer->PendingCount(), 1u);
    EXPECT_EQ(unregistered->PendingCount(), 1u);

    DWORD err = RIL_E_TIMEDOUT;
    CompleteCommand(&cmdA, RIL_RESULT_ERROR, &err, 4);
    // This client has no queue to receive a result, yet the command must still leave its pending
    // list. Otherwise the client would keep a pointer to a command on this test's stack.
    CompleteCommand(&cmdB, RIL_RESULT_OK, nullptr, 0);
    EXPECT_EQ(issuer->PendingCount(), 0u);
    EXPECT_EQ(unregistered->PendingCount(), 0u);
    EXPECT_EQ(cmdA.GetClient(), nullptr);
    EXPECT_EQ(cmdB.GetClient(), nullptr);

    Fetched f = Fetch(*issuer, 64, 64);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.code, RIL_RESULT_ERROR);
    EXPECT_EQ(f.id, 17u);
    ASSERT_EQ(f.data.size(), 4u);
    std::memcpy(&err, f.data.data(), 4);
    EXPECT_EQ(err, RIL_E_TIMEDOUT);
    EXPECT_EQ(other->Notifications().Count(), 0u);

    // An internal command completes nowhere.
    CAtCommand internal;
    internal.AddOptions(CMDOPT_INTERNAL);
    CompleteCommand(&internal, RIL_RESULT_OK, nullptr, 0);
}

TEST_F(ClientTest, CloseDetachesPendingCommandsAndDropsTheirCompletions)
{
    CRilClientHandle* c = Open();
    Register(c, "closing");
    // The command outlives its client here. Close clears the command's client pointer and leaves
    // the object alone, so the test still owns it and deletes it.
    auto* cmd = new CAtCommand;
    cmd->SetClient(c);
    cmd->SetID(3);
    ASSERT_TRUE(AttachCommandToClient(cmd));
    EXPECT_TRUE(c->Close());
    EXPECT_EQ(cmd->GetClient(), nullptr);
    // No command can be linked to a closed client.
    CAtCommand late;
    late.SetClient(c);
    EXPECT_FALSE(AttachCommandToClient(&late));
    late.SetClient(nullptr);
    // With no client left the result has nowhere to go, and the completion must cope with the null
    // pointer.
    CompleteCommand(cmd, RIL_RESULT_OK, nullptr, 0);
    delete cmd;
    EXPECT_FALSE(c->Close());
}

TEST_F(ClientTest, DestroyedCommandLeavesThePendingList)
{
    CRilClientHandle* c = Open();
    {
        auto* cmd = new CAtCommand;
        cmd->SetClient(c);
        ASSERT_TRUE(AttachCommandToClient(cmd));
        DetachCommandFromClient(cmd);
        // The second call finds the command already unlinked and must change nothing, so callers
        // may detach without knowing whether someone else did.
        DetachCommandFromClient(cmd);
        delete cmd;
    }
    EXPECT_EQ(c->PendingCount(), 0u);
    // Closing afterwards touches no freed command (the sanitizer checks it).
    EXPECT_TRUE(c->Close());
}

TEST_F(ClientTest, ClosingTheTraceClientClearsIt)
{
    CRilClientHandle* tracer = Open();
    Register(tracer, "tracer");
    m_driver.SetATTraceClient(tracer);
    RILATTRACERECORD rec{};
    rec.cbSize = sizeof(rec);
    m_driver.PostToATTraceClient(RIL_NOTIFY_ATTRACE, &rec, sizeof(rec));
    EXPECT_EQ(tracer->Notifications().Count(), 1u);
    EXPECT_TRUE(tracer->Close());
    EXPECT_EQ(m_driver.ATTraceClient(), nullptr);
    // The driver no longer has a trace client, so this post is dropped. A pointer left behind by
    // Close would have led it to a closed handle.
    m_driver.PostToATTraceClient(RIL_NOTIFY_ATTRACE, &rec, sizeof(rec));
}

TEST_F(ClientTest, ValidationFollowsExclusiveMode)
{
    CRilClientHandle* owner = Open();
    CRilClientHandle* other = Open();
    Register(owner, "owner");
    Register(other, "other");
    // The result is the client itself when it may issue commands, and null when it may not.
    EXPECT_EQ(ValidateClient(nullptr), nullptr);
    EXPECT_EQ(ValidateClient(other), other);

    EXPECT_TRUE(EnterExclusiveMode(&m_driver, owner));
    EXPECT_FALSE(EnterExclusiveMode(&m_driver, other));
    // Exclusive mode does not nest: even the present owner is refused a second entry.
    EXPECT_FALSE(EnterExclusiveMode(&m_driver, owner));
    EXPECT_TRUE(owner->FExclusiveOwner());
    EXPECT_EQ(ValidateClient(owner), owner);
    EXPECT_EQ(ValidateClient(other), nullptr);
    EXPECT_EQ(Open(), nullptr);
    // Takes the ON record out of the queue, so that the next fetch from this client shows what the
    // owner's Close posted.
    Fetched on = Fetch(*other, 64, 64);
    EXPECT_EQ(on.code, RIL_NOTIFY_EXCLUSIVE_ON);

    // Closing the owner ends exclusive mode implicitly: the flag is cleared, the other clients are
    // told, and both validation and opening work again.
    EXPECT_TRUE(owner->Close());
    EXPECT_FALSE(m_driver.FFlag(DRVFLAG_EXCLUSIVE));
    Fetched off = Fetch(*other, 64, 64);
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.code, RIL_NOTIFY_EXCLUSIVE_OFF);
    EXPECT_EQ(ValidateClient(other), other);
    EXPECT_NE(Open(), nullptr);
}

TEST_F(ClientTest, UnknownHandlesAreNotClients)
{
    CRilClientHandle* c = Open();
    // Constructed but never opened on the driver, so it is not in the client list and has nothing
    // to close.
    CRilClientHandle stranger;
    EXPECT_TRUE(IsKnownClient(&m_driver, c));
    EXPECT_FALSE(IsKnownClient(&m_driver, &stranger));
    EXPECT_FALSE(IsKnownClient(&m_driver, nullptr));
    EXPECT_FALSE(stranger.Close());
}

// Close of the exclusive owner while another thread holds the flags lock and then needs the client-link lock
// (as the exclusive-mode drain does): close must not hold the client-link lock while it waits for the flags
// lock.
TEST_F(ClientTest, CloseAndExclusiveDrainDoNotDeadlock)
{
    CRilClientHandle* owner = Open();
    Register(owner, "owner");
    ASSERT_TRUE(EnterExclusiveMode(&m_driver, owner));

    std::atomic<bool> flagsHeld{false};
    std::atomic<bool> gotLink{false};
    std::thread drain([&] {
        // This thread takes the flags lock first and the link lock second. If Close held the link
        // lock while waiting for the flags lock, each thread would wait for what the other holds.
        m_driver.m_csFlags.Enter();
        flagsHeld = true;
        // Give the closing thread time to get as far as the flags lock.
        plat::Sleep(50);
        // Trying instead of blocking keeps the test finite: after at most 500 rounds of 10 ms,
        // about 5 seconds, the loop gives up, releases the flags lock and lets the expectation on
        // gotLink fail.
        for (int i = 0; i < 500 && !gotLink; ++i) {
            if (g_csClientLink.TryEnter()) {
                gotLink = true;
                g_csClientLink.Leave();
            } else {
                plat::Sleep(10);
            }
        }
        m_driver.m_csFlags.Leave();
    });
    // The closer may start only once the flags lock is held. Otherwise Close could finish before
    // there is any contention.
    while (!flagsHeld) {
        std::this_thread::yield();
    }
    std::thread closer([&] { owner->Close(); });
    drain.join();
    closer.join();
    EXPECT_TRUE(gotLink);
    EXPECT_FALSE(m_driver.FFlag(DRVFLAG_EXCLUSIVE));
}

TEST_F(ClientTest, ConcurrentPostsAndFetchesLoseNothing)
{
    CRilClientHandle* c = Open();
    Register(c, "busy");
    constexpr DWORD kPerThread = 500;
    std::vector<std::thread> posters;
    for (DWORD t = 0; t < 3; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        posters.emplace_back([&, t] {
            for (DWORD i = 0; i < kPerThread; ++i) {
                DWORD v = t * kPerThread + i;
                if (t == 0) {
                    BroadcastNotification(&m_driver, 0x00010001, &v, 4);
                } else {
                    // Threads 1 and 2 post straight to the client with ids 501 to 1500, while
                    // thread 0 goes through the broadcast path. Both paths thus compete for the
                    // same queue.
                    PostToClient(c, 1, v + 1, &v, 4);
                }
            }
        });
    }
    DWORD fetched = 0;
    // Fetching runs alongside the posters, and a failed fetch only means that the queue is empty
    // for the moment. The loop ends after 3 * 500 = 1500 records, so a lost one would show as a
    // hang.
    while (fetched < 3 * kPerThread) {
        if (Fetch(*c, 64, 64).ok) {
            ++fetched;
        } else {
            std::this_thread::yield();
        }
    }
    for (std::thread& t : posters) {
        t.join();
    }
    // Checked after the joins, when nobody can post any more. A record delivered twice would leave
    // a surplus here.
    EXPECT_EQ(c->Notifications().Count(), 0u);
}

}  // namespace
