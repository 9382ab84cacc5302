// The response thread in the running engine: a scripted modem on a pty, both engine threads, one client.

#include "tests/unit/engine/cmd_fixture.h"

#include "engine/notify.h"
#include "engine/response.h"

namespace enginetest {
namespace {


TEST_F(EngineTest, BusyWhileDialingCompletesTheDial)
{
    // The rule sees each command line without its CR and returns the modem's reply. Commands other
    // than the dial get OK, so that the engine's own traffic does not disturb the test.
    m_modem.SetRule([](const std::string& line) -> std::string {
        if (line == "ATD+441234;") return "7\r";
        return "0\r";
    });
    HRESULT id = Queue("ATD+441234;\r", CMDOPT_DIAL, 25);
    ASSERT_GT(id, 0);
    Record rec;
    ASSERT_TRUE(WaitCompletion(id, &rec));
    EXPECT_EQ(rec.code, RSPKIND_BUSY);
    EXPECT_TRUE(rec.data.empty());
    // A busy result is final: the dial must not be sent a second time.
    EXPECT_EQ(m_modem.Count("ATD+441234;"), 1u);
}

TEST_F(EngineTest, AnswerArrivingInPiecesIsOneAnswer)
{
    // The rule starts this thread and the test body joins it, so access to the handle goes through
    // the mutex.
    std::thread sender;
    std::mutex senderLock;
    m_modem.SetRule([this, &sender, &senderLock](const std::string& line) -> std::string {
        if (line == "AT+CSQ") {
            std::lock_guard<std::mutex> g(senderLock);
            sender = std::thread([this] {
                // The pauses let the pieces arrive in separate reads, with the CR and LF of one
                // line split as well.
                for (const char* p : {"+CSQ: 20,99\r", "\n", "0\r"}) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    m_modem.Send(p);
                }
            });
            // No immediate reply; the answer comes from the sender thread alone.
            return "";
        }
        return "0\r";
    });
    // The parse function captures nothing, so it can hand the text back only through a static.
    static std::string seen;
    seen.clear();
    auto parse = [](const char* rsp, void*& blob, DWORD& size) -> HRESULT {
        seen = rsp;
        blob = nullptr;
        size = 0;
        return S_OK;
    };
    HRESULT id = Queue("AT+CSQ\r", 0, 3, 0, parse);
    Record rec;
    bool done = WaitCompletion(id, &rec);
    {
        // The thread must be joined before the handle is destroyed, as destroying a joinable
        // std::thread ends the process. For the same reason the completion is asserted only
        // afterwards: a failed ASSERT returns at once.
        std::lock_guard<std::mutex> g(senderLock);
        if (sender.joinable()) sender.join();
    }
    // The old rule refers to locals of this test, so it is replaced before they go out of scope.
    m_modem.SetRule(AnswerOk);
    ASSERT_TRUE(done);
    EXPECT_EQ(rec.code, RSPKIND_OK);
    EXPECT_EQ(seen, "+CSQ: 20,99\r\n0\r");
}

TEST_F(EngineTest, ReportDuringACommandIsBroadcastAndTheCommandCompletes)
{
    m_modem.SetRule([](const std::string& line) -> std::string {
        if (line == "AT+COPS?") return "+SIM_INIT\r\n+COPS: 0,2,\"26201\"\r\n0\r";
        return "0\r";
    });
    HRESULT id = Queue("AT+COPS?\r", 0, 5);
    Record rec;
    ASSERT_TRUE(WaitCompletion(id, &rec));
    EXPECT_EQ(rec.code, RSPKIND_OK);
    bool broadcast = false;
    // A broadcast has id 0, which tells it apart from the completion that carries the command's
    // id.
    for (const Record& r : m_records) broadcast |= r.code == 0x8000003Bu && r.id == 0;
    EXPECT_TRUE(broadcast);
}

TEST_F(EngineTest, UnknownLineWhileIdleDoesNotReachTheNextAnswer)
{
    static std::string seen;
    seen.clear();
    m_modem.Send("+XYZ: 1\r\n");
    // Waits at most 200 * 5 ms, one second. The loop also ends at once if the text has not arrived
    // yet, which is why a fixed pause follows.
    for (int i = 0; i < 200 && RxPendingBytes() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto parse = [](const char* rsp, void*& blob, DWORD& size) -> HRESULT {
        seen = rsp;
        blob = nullptr;
        size = 0;
        return S_OK;
    };
    HRESULT id = Queue("AT\r", 0, 1, 0, parse);
    Record rec;
    ASSERT_TRUE(WaitCompletion(id, &rec));
    EXPECT_EQ(rec.code, RSPKIND_OK);
    EXPECT_EQ(seen, "0\r");
}

}  // namespace
}  // namespace enginetest
