// HandleRsp: parse, hooks, notification data and the completion of a command.

#include "tests/unit/engine/rsp_fixture.h"

#include "engine/handlersp.h"

namespace rsptest {
namespace {

// Leaves blob and size untouched, so the completion has nothing but the returned error to report.
HRESULT ParseFails(const char*, void*&, DWORD&)
{
    return E_FAIL;
}

// On success the block from LocalAlloc passes to the caller through blob. For "+CSQ: 21,99" it
// holds the two DWORDs 21 and 99, 8 bytes. The failing path returns before the allocation and so
// leaves nothing to free.
HRESULT ParseRecord(const char* rsp, void*& blob, DWORD& size)
{
    // "+CSQ: <rssi>,<ber>" -> {rssi, ber}
    DWORD rec[2] = {0, 0};
    // The result is 2 only if both numbers were converted; a line with the first number alone
    // fails.
    if (std::sscanf(rsp, "+CSQ: %u,%u", &rec[0], &rec[1]) != 2) {
        return E_FAIL;
    }
    blob = plat::LocalAlloc(sizeof(rec));
    std::memcpy(blob, rec, sizeof(rec));
    size = sizeof(rec);
    return S_OK;
}

// Shared by several tests, so each one that checks it sets it to zero first.
int g_parseCalls = 0;
// Succeeds without data, which lets a test see whether the parse ran without changing what the
// client receives.
HRESULT ParseCounts(const char*, void*& blob, DWORD& size)
{
    ++g_parseCalls;
    blob = nullptr;
    size = 0;
    return S_OK;
}

// Follows one command through HandleRsp. ClientCommand builds it and attaches it to the client,
// Answer makes the modem's response, Run hands both over, and Records then shows what was
// broadcast or completed.
class HandleRspTest : public RspTest {
protected:
    // A client command as QueueCmd makes it.
    CAtCommand* ClientCommand(const char* text, DWORD options, PFN_CMD_PARSE parse, CRilNotificationData* nd = nullptr)
    {
        CAtCommand* cmd = new CAtCommand;
        cmd->Init(m_client, text, nullptr, options, 10000, 25, nd, parse, 0, 0, 0, 3);
        // The ID is what a completion record carries, so it is set before the command goes
        // anywhere.
        cmd->SetID(m_drv->NextCommandId());
        EXPECT_TRUE(AttachCommandToClient(cmd));
        return cmd;
    }

    // HandleRsp takes over both objects and must leave both pointers null, so whatever a test
    // needs from the command has to be read before this call. The two output flags are dropped
    // here; HookOutcomes calls HandleRsp directly to look at hungUp.
    BOOL Run(CAtCommand*& cmd, CAtResponse*& rsp)
    {
        BOOL hungUp = FALSE;
        BOOL radioOff = FALSE;
        BOOL ok = HandleRsp(m_drv, cmd, rsp, hungUp, radioOff);
        EXPECT_EQ(cmd, nullptr);
        EXPECT_EQ(rsp, nullptr);
        return ok;
    }

    static CAtResponse* Answer(const char* text)
    {
        return MakeInjectedResponse(text);
    }
};

TEST_F(HandleRspTest, FailingParseCompletesWithItsError)
{
    CAtCommand* cmd = ClientCommand("AT+CSQ\r", 0, &ParseFails);
    // Read now because Run leaves cmd null.
    DWORD id = static_cast<DWORD>(cmd->GetID());
    CAtResponse* rsp = Answer("+CSQ: 1,2\r\n0\r");
    // A failing parse still counts as a handled response: the call returns TRUE and the error
    // travels in the completion.
    EXPECT_TRUE(Run(cmd, rsp));
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].id, id);
    EXPECT_EQ(recs[0].code, RSPKIND_ERROR);
    // 0x80004005 is E_FAIL, exactly what ParseFails returned.
    EXPECT_EQ(recs[0].data, Dw({0x80004005u}));
    EXPECT_TRUE(JournalHas("id=0x6002"));
}

TEST_F(HandleRspTest, ParsedRecordIsTheCompletionData)
{
    CAtCommand* cmd = ClientCommand("AT+CSQ\r", 0, &ParseRecord);
    CAtResponse* rsp = Answer("+CSQ: 21,99\r\n0\r");
    EXPECT_TRUE(Run(cmd, rsp));
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RSPKIND_OK);
    EXPECT_EQ(recs[0].data, Dw({21, 99}));
    // Completing the command also takes it off the client's pending list.
    EXPECT_EQ(m_client->PendingCount(), 0u);
}

TEST_F(HandleRspTest, ErrorAnswerIsNotParsedAndKeepsItsCode)
{
    g_parseCalls = 0;
    CAtCommand* cmd = ClientCommand("AT+CPIN?\r", 0, &ParseCounts);
    CAtResponse* rsp = Answer("+CME ERROR: 10\r");
    EXPECT_TRUE(Run(cmd, rsp));
    // The options are 0, so an error answer skips the parse. With CMDOPT_PARSEALWAYS, as in the
    // next test, it runs.
    EXPECT_EQ(g_parseCalls, 0);
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RSPKIND_ERROR);
    EXPECT_EQ(recs[0].data, Dw({0x81000209u}));
}

// A parse that runs on an error answer (synchronous commands) leaves the error code in place.
TEST_F(HandleRspTest, ParseAlwaysOnErrorKeepsTheErrorCode)
{
    g_parseCalls = 0;
    // ParseCounts returns S_OK with no data, so this would show if a successful parse wiped out
    // the error already in the response.
    CAtCommand* cmd = ClientCommand("AT+CRSM=176,28486,0,0,17\r", CMDOPT_PARSEALWAYS, &ParseCounts);
    CAtResponse* rsp = Answer("+CME ERROR: 13\r");
    EXPECT_TRUE(Run(cmd, rsp));
    EXPECT_EQ(g_parseCalls, 1);
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, Dw({0x8100020Cu}));
}

TEST_F(HandleRspTest, NotificationDataIsBroadcastOnlyOnSuccess)
{
    // The first answer is a success and the second an error. Each round needs new notification
    // data, because the command takes it along and the test never frees it.
    for (const char* answer : {"0\r", "4\r"}) {
        CRilNotificationData* nd = new CRilNotificationData;
        DWORD value = 7;
        ASSERT_TRUE(nd->InitWithData(0x80000050u, &value, sizeof(value)));
        CAtCommand* cmd = ClientCommand("AT+CUSD=2\r", 0, nullptr, nd);
        CAtResponse* rsp = Answer(answer);
        EXPECT_TRUE(Run(cmd, rsp));
        auto recs = Records();
        if (std::strcmp(answer, "0\r") == 0) {
            ASSERT_EQ(recs.size(), 2u);
            EXPECT_EQ(recs[0].code, 0x80000050u);   // the broadcast comes before the completion
            // A broadcast answers no particular command, so its ID is 0.
            EXPECT_EQ(recs[0].id, 0u);
            EXPECT_EQ(recs[0].data, Dw({7}));
            EXPECT_EQ(recs[1].code, RSPKIND_OK);
        } else {
            // After an error only the completion arrives and the notification data is not sent.
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0].code, RSPKIND_ERROR);
        }
    }
}

TEST_F(HandleRspTest, ConnectCompletesAsOkWithItsRecord)
{
    plat::SetTimeScale(100);
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"ConnectResponseDelay", 500);
    // CMDOPT_CONNECTDELAY makes HandleRsp hold the result back for the ConnectResponseDelay set
    // above, which the tick comparison below measures.
    CAtCommand* cmd = ClientCommand("ATD123\r", CMDOPT_DIAL | CMDOPT_CONNECTDELAY, nullptr);
    CAtResponse* rsp = CAtResponse::MakeResult(RSPKIND_NONE);
    SetConnectResult(rsp, 9600);
    DWORD before = plat::GetTickCount();
    EXPECT_TRUE(Run(cmd, rsp));
    EXPECT_GE(plat::GetTickCount() - before, 500u);
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RSPKIND_OK);
    // The connect record is four DWORDs, and the first is its size in bytes, 4 times 4 = 16. The
    // last is the speed given to SetConnectResult.
    EXPECT_EQ(recs[0].data, Dw({16, 3, 2, 9600}));
    plat::SetTimeScale(1);
}

TEST_F(HandleRspTest, InternalCommandIsProcessedWithoutCompletion)
{
    CRilNotificationData* nd = new CRilNotificationData;
    ASSERT_TRUE(nd->InitCodeOnly(0x80000030u));
    CAtCommand* cmd = new CAtCommand;
    // There is no client to complete, yet the attached notification must still go out, so exactly
    // one record is expected.
    cmd->Init(nullptr, "AT\r", nullptr, CMDOPT_INTERNAL, 1000, 25, nd, nullptr, 0, 0, 0, -1);
    CAtResponse* rsp = Answer("0\r");
    EXPECT_TRUE(Run(cmd, rsp));
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 0x80000030u);
}

TEST_F(HandleRspTest, ClosedClientLosesOnlyTheCompletion)
{
    g_parseCalls = 0;
    CAtCommand* cmd = ClientCommand("AT\r", 0, &ParseCounts);
    // The response is still processed without its client: the parse runs once, and just the
    // completion has nowhere to go.
    DetachCommandFromClient(cmd);   // as RIL_Close does for pending commands
    CAtResponse* rsp = Answer("0\r");
    EXPECT_TRUE(Run(cmd, rsp));
    EXPECT_EQ(g_parseCalls, 1);
    EXPECT_TRUE(Records().empty());
}

// One combination of hook results. a is returned by BeforeParse and b by AfterParse; result is
// what HandleRsp must return, completed tells whether the client gets a record, and kind is that
// record's code, unused when there is none.
struct HookCase {
    const char* name;
    RspHookResult a;
    RspHookResult b;
    BOOL result;
    bool completed;
    DWORD kind;
};

// The hook lambdas capture nothing, so the current case reaches them through these globals.
RspHookResult g_hookA = RspHookResult::Continue;
RspHookResult g_hookB = RspHookResult::Continue;
int g_hookC = 0;

TEST_F(HandleRspTest, HookOutcomes)
{
    g_rspHooks.BeforeParse = [](CRilDriver*, CAtCommand*&, CAtResponse*&, BOOL&, BOOL&) { return g_hookA; };
    g_rspHooks.AfterParse = [](CRilDriver*, CAtCommand*&, CAtResponse*&, BOOL&, BOOL&) { return g_hookB; };
    // Command and response come by value here, so this hook can change them but not take them
    // over. It turns the modem's OK into an error, which is why all_continue expects
    // RSPKIND_ERROR.
    g_rspHooks.BeforeComplete = [](CRilDriver*, CAtCommand*, CAtResponse* rsp, BOOL& hungUp, BOOL&) {
        ++g_hookC;
        hungUp = TRUE;
        rsp->SetError(static_cast<HRESULT>(0x81000704u));   // a hook may rewrite the result
    };
    // Done from either hook ends the processing with TRUE and no completion. Failed from
    // BeforeParse returns FALSE, but the client still gets an error.
    const HookCase cases[] = {
        {"all_continue", RspHookResult::Continue, RspHookResult::Continue, TRUE, true, RSPKIND_ERROR},
        {"a_parks", RspHookResult::Done, RspHookResult::Continue, TRUE, false, 0},
        {"a_fails", RspHookResult::Failed, RspHookResult::Continue, FALSE, true, RSPKIND_ERROR},
        {"b_readiness", RspHookResult::Continue, RspHookResult::Done, TRUE, false, 0},
    };
    for (const HookCase& c : cases) {
        g_hookA = c.a;
        g_hookB = c.b;
        g_hookC = 0;
        CAtCommand* cmd = ClientCommand("AT\r", 0, nullptr);
        CAtResponse* rsp = Answer("0\r");
        BOOL hungUp = FALSE;
        BOOL radioOff = FALSE;
        EXPECT_EQ(HandleRsp(m_drv, cmd, rsp, hungUp, radioOff), c.result) << c.name;
        // The hooks leave both pointers alone, so HandleRsp itself has to clear them on every
        // outcome, Done and Failed included.
        EXPECT_EQ(cmd, nullptr) << c.name;
        EXPECT_EQ(rsp, nullptr) << c.name;
        auto recs = Records();
        EXPECT_EQ(recs.size(), c.completed ? 1u : 0u) << c.name;
        if (!recs.empty()) {
            EXPECT_EQ(recs[0].code, c.kind) << c.name;
            if (c.a == RspHookResult::Failed) {
                // A failed first hook brings its own code, not the 0x81000704 that BeforeComplete
                // sets.
                EXPECT_EQ(recs[0].data, Dw({0x8100005Du})) << c.name;
            } else {
                EXPECT_EQ(recs[0].data, Dw({0x81000704u})) << c.name;
                EXPECT_TRUE(hungUp) << c.name;
            }
        }
        // The command leaves the pending list even in the cases where the client hears nothing.
        EXPECT_EQ(m_client->PendingCount(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace rsptest
