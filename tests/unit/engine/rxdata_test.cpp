// What happens to each cut response: broadcasts, answers queued for the command thread, drops.

#include "tests/unit/engine/rsp_fixture.h"

#include "driver/settings.h"
#include "engine/pinprotect.h"
#include "lifecycle/initstrings.h"

namespace rsptest {
namespace {

// Code of the disconnect broadcast. Its payload is one DWORD with the reason: 2 after the result
// "3", 4 after the result "7".
constexpr DWORD kDisconnect = 0x00010003u;

class RxDataTest : public RspTest {};

// The modem text uses numeric results ended by CR: 0 is OK, 1 CONNECT, 3 NO CARRIER and 7 BUSY.
// The information line must stay in front of its result in one queued answer, and queuing it ends
// the wait.
TEST_F(RxDataTest, InformationLineAndResultInOneReadAreOneAnswer)
{
    SetCommand("AT+COPS?\r", 0, 5);
    ASSERT_TRUE(Feed("+COPS: 0,2,\"26201\"\r\n0\r"));
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_STREQ(q[0]->Text(), "+COPS: 0,2,\"26201\"\r\n0\r");
    EXPECT_EQ(q[0]->Kind(), RSPKIND_OK);
    EXPECT_FALSE(m_drv->FFlag(DRVFLAG_CMDPENDING));
}

TEST_F(RxDataTest, AnswerSplitAcrossReadsIsQueuedWithItsFinalResult)
{
    SetCommand("AT+CSQ\r", 0, 3);
    // The read boundary falls inside the number, so the pieces must be joined to "20,99" before
    // the line can be cut. Even the full line is held back until the result "0" arrives.
    Feed("+CSQ: 20,9");
    Feed("9\r");
    EXPECT_TRUE(Queued().empty());
    Feed("\n0\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_STREQ(q[0]->Text(), "+CSQ: 20,99\r\n0\r");
}

TEST_F(RxDataTest, TextBehindTheAnswerIsUnsolicited)
{
    SetCommand("AT\r");
    // The first result completes the command, so by the time "3" is handled nobody is waiting and
    // it becomes a broadcast, although both came in one read.
    Feed("0\r3\r");
    EXPECT_EQ(Queued().size(), 1u);
    auto recs = Records();
    auto two = Dw({2});
    EXPECT_TRUE(Has(recs, kDisconnect, &two));
}

TEST_F(RxDataTest, NoCarrierWithoutCommandBroadcastsDisconnect)
{
    Feed("3\r");
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, kDisconnect);
    EXPECT_EQ(recs[0].data, Dw({2}));
}

TEST_F(RxDataTest, BusyWithoutDialBroadcastsBusyAndDisconnect)
{
    Feed("7\r");
    auto recs = Records();
    // The order counts as well: the busy record without payload comes first, then the disconnect
    // with reason 4.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].code, 0x8000000Cu);
    EXPECT_TRUE(recs[0].data.empty());
    EXPECT_EQ(recs[1].code, kDisconnect);
    EXPECT_EQ(recs[1].data, Dw({4}));
    EXPECT_TRUE(Queued().empty());
}

// With a dial outstanding the same "7" becomes its answer. The busy record still goes out to
// clients, but the disconnect is held back because the dial itself reports the outcome.
TEST_F(RxDataTest, BusyDuringDialCompletesTheDial)
{
    SetCommand("ATD+441234;\r", CMDOPT_DIAL, 25);
    Feed("7\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->Kind(), RSPKIND_BUSY);
    EXPECT_FALSE(q[0]->FUnsolicited());
    auto recs = Records();
    EXPECT_TRUE(Has(recs, 0x8000000Cu));
    EXPECT_FALSE(Has(recs, kDisconnect));
}

TEST_F(RxDataTest, SecondPhaseOfTwoPhaseCommandGetsItsAnswer)
{
    SetCommand("AT+CMGS=23\r", CMDOPT_TWOPHASE, 34, "0011000B914421436587F90000AA0AE8329BFD4697D9EC37\x1A");
    // The prompt answers the first text and is queued as OK, so that the command thread can go on
    // with the second text.
    Feed("> \r");
    auto first = Queued();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->Kind(), RSPKIND_OK);
    // The command still waits for the answer to its second text.
    EXPECT_TRUE(m_drv->FFlag(DRVFLAG_CMDPENDING));
    Feed("+CMGS: 5\r\n0\r");
    auto second = Queued();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_STREQ(second[0]->Text(), "+CMGS: 5\r\n0\r");
    EXPECT_FALSE(m_drv->FFlag(DRVFLAG_CMDPENDING));
    // Event 0x4011 is logged for unsolicited text. Its absence shows that the second answer was
    // matched to the command.
    EXPECT_FALSE(JournalHas("id=0x4011"));
}

// An error in place of the prompt is the answer to the whole command, so the pending flag must
// drop even though a second text exists.
TEST_F(RxDataTest, TwoPhaseErrorToFirstTextEndsTheWait)
{
    SetCommand("AT+CMGS=23\r", CMDOPT_TWOPHASE, 34, "00\x1A");
    Feed("+CMS ERROR: 304\r");
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_FALSE(m_drv->FFlag(DRVFLAG_CMDPENDING));
}

// One row per kind of command that meets "3". queuedKind is compared only when an answer was
// queued.
struct NoCarrierCase {
    const char* name;
    DWORD options;
    int apiId;
    bool queued;
    DWORD queuedKind;
    bool broadcast;
};

TEST_F(RxDataTest, NoCarrierByCommandClass)
{
    // The same result takes three routes. A plain command keeps waiting while clients get the
    // disconnect; dial, hang-up and packet entry take it as their answer without a broadcast;
    // answering a call gets OK and the broadcast as well. Packet entry is recognised by its API
    // id, since its options are 0.
    const NoCarrierCase cases[] = {
        {"plain_command_keeps_waiting", 0, 1, false, 0, true},
        {"dial_gets_no_carrier", CMDOPT_DIAL, 25, true, RSPKIND_NOCARRIER, false},
        {"hangup_gets_no_carrier", CMDOPT_HANGUP, 27, true, RSPKIND_NOCARRIER, false},
        {"packet_entry_gets_no_carrier", 0, 113, true, RSPKIND_NOCARRIER, false},
        {"answer_gets_ok", CMDOPT_ANSWER, 26, true, RSPKIND_OK, true},
    };
    for (const NoCarrierCase& c : cases) {
        // Replaces the command of the row before, including the plain one that is still waiting.
        SetCommand("ATX\r", c.options, c.apiId);
        Feed("3\r");
        auto q = Queued();
        EXPECT_EQ(q.size(), c.queued ? 1u : 0u) << c.name;
        if (!q.empty()) {
            EXPECT_EQ(q[0]->Kind(), c.queuedKind) << c.name;
        }
        // Records drains the client's queue, so a disconnect from this row cannot count for the
        // next.
        EXPECT_EQ(Has(Records(), kDisconnect), c.broadcast) << c.name;
        EXPECT_EQ(m_drv->FFlag(DRVFLAG_CMDPENDING), !c.queued) << c.name;
    }
}

TEST_F(RxDataTest, ConnectIsBroadcastAndAnswersTheCommand)
{
    // An expected CONNECT does both: it completes the dial and is broadcast with a payload of four
    // words.
    SetCommand("ATD123\r", CMDOPT_DIAL | CMDOPT_EXPECTCONNECT, 25);
    Feed("1\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->Kind(), RSPKIND_CONNECT);
    auto rec = Dw({16, 1, 2, 0});
    EXPECT_TRUE(Has(Records(), RSPKIND_CONNECT, &rec));

    // With this option the broadcast still goes out but the command is not completed. The check
    // above has emptied the client's queue, so the record found below comes from this second feed.
    SetCommand("AT+FCLASS\r", CMDOPT_NOCONNECTCOMPLETE, 93);
    Feed("1\r");
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(Has(Records(), RSPKIND_CONNECT));
}

TEST_F(RxDataTest, DroppedErrorStartsItsPopupAndAnswersNothing)
{
    SetCommand("AT+CMGS=10\r", 0, 34);
    // This code is handled by starting the popup program. The error itself is dropped with event
    // 0x4012, and the command stays pending for a later answer.
    Feed("+CMS ERROR: 208\r");
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(JournalHas("netmsgui.exe"));
    EXPECT_TRUE(JournalHas("id=0x4012"));
    EXPECT_TRUE(m_drv->FFlag(DRVFLAG_CMDPENDING));
}

TEST_F(RxDataTest, UnparsableErrorCodeIsDropped)
{
    SetCommand("AT+CPIN?\r", 0, 64);
    // The leading zero makes the code unparsable, so the line is dropped and the command keeps
    // waiting. The same code written as "10" is accepted below and completes it.
    Feed("+CME ERROR: 010\r\n");
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(JournalHas("id=0x4012"));
    Feed("+CME ERROR: 10\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(static_cast<DWORD>(q[0]->ErrorCode()), 0x81000209u);
    // The last byte is the modem's code: 10 is 0x0A.
    EXPECT_EQ(g_dwLastError.load(), 0x0002000Au);
}

TEST_F(RxDataTest, ErrorAnswerOfPinCommandClearsTheStoredPin)
{
    // The PIN is stored before the command goes out, so the answer decides its fate: an error such
    // as 16 removes it and reading it back must fail.
    ASSERT_TRUE(ProtectPin("1234"));
    SetCommand("AT+CPIN=\"1234\"\r", CMDOPT_PINRELATED | CMDOPT_SENSITIVE, 65, nullptr, true);
    Feed("+CME ERROR: 16\r");
    ASSERT_EQ(Queued().size(), 1u);
    char buf[16];
    EXPECT_FALSE(UnprotectPin(buf, sizeof(buf)));
}

TEST_F(RxDataTest, OkOfPinCommandKeepsTheStoredPin)
{
    ASSERT_TRUE(ProtectPin("1234"));
    SetCommand("AT+CPIN=\"1234\"\r", CMDOPT_PINRELATED | CMDOPT_SENSITIVE, 65, nullptr, true);
    Feed("0\r");
    char buf[16];
    EXPECT_TRUE(UnprotectPin(buf, sizeof(buf)));
    // Success leaves the PIN stored, so the test has to remove it itself to keep it out of later
    // tests.
    ClearProtectedPin();
}

// An echoed PIN command that nobody waits for is logged without its text.
TEST_F(RxDataTest, UnsolicitedTextOfSensitiveCommandIsNotLogged)
{
    SetCommand("AT+CPIN=\"4711\"\r", CMDOPT_SENSITIVE, 65, nullptr, true);
    // Dropping just the flag leaves the sensitive command set as current. The echo then counts as
    // unsolicited, yet the driver still knows that its text must not be logged.
    m_drv->ClearFlags(DRVFLAG_CMDPENDING);
    Feed("AT+CPIN=\"4711\"\r\n");
    EXPECT_TRUE(JournalHas("id=0x4011"));
    // Payloads stand in the journal as hexadecimal, so the digits have to be searched for as
    // 34373131; a search for the plain text would pass even if they had leaked.
    EXPECT_FALSE(JournalHas(Hex("4711")));
    EXPECT_TRUE(JournalHas(Hex("<Suppressed>")));
}

TEST_F(RxDataTest, UnknownLineWithoutCommandIsLoggedAndDropped)
{
    Feed("+XYZ: 1\r\n");
    EXPECT_TRUE(JournalHas("id=0x4011"));
    // The line has to leave the receive buffer too, or it would be put in front of the next
    // answer.
    EXPECT_EQ(RxPendingBytes(), 0u);
    // Nothing glues it to the next command's answer.
    SetCommand("AT\r");
    Feed("0\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_STREQ(q[0]->Text(), "0\r");
}

TEST_F(RxDataTest, LeftoverAfterTimeOutNeverReachesTheNextCommand)
{
    SetCommand("AT+CPBR=1,250\r", 0, 60);
    Feed("+CPBR: 1,\"12");
    // The command timed out: the command thread marks the partial text and sends the next command.
    m_drv->SetFlags(DRVFLAG_PARTIALTIMEOUT);
    // The new command is set while the half line is still in the framer. The rest of the old line,
    // up to its line end, belongs to the abandoned answer and must be thrown away before "+CSQ" is
    // cut.
    SetCommand("AT+CSQ\r", 0, 3);
    Feed("3\",129,\"x\"\r\n+CSQ: 9,99\r\n0\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_STREQ(q[0]->Text(), "+CSQ: 9,99\r\n0\r");
}

TEST_F(RxDataTest, ResponseThreadNeverWaitsOnAFullQueue)
{
    SetCommand("AT\r");
    // Ten entries fill the queue, so the answer fed below finds no room. It is dropped with event
    // 0x4012, the call still returns success, and the ten earlier entries stay untouched.
    for (int i = 0; i < 10; ++i) {
        CAtResponse* r = CAtResponse::MakeResult(RSPKIND_OK);
        ASSERT_TRUE(ResponseQueue()->Put(r, 0));
    }
    // Would block for ever if the put waited for space.
    EXPECT_TRUE(Feed("0\r"));
    EXPECT_TRUE(JournalHas("id=0x4012"));
    EXPECT_EQ(Queued().size(), 10u);
}

TEST_F(RxDataTest, PdpAnswerIsHeldUntilTheContextReport)
{
    SetPdpSlotState(1, PDP_SLOT_ACTIVE);
    // Moves the active slot to the state in which a context report is awaited. The command below
    // carries the same slot number, which ties it to the report "+PCD: 1,0".
    PdpSlotCommandSent(1);
    ASSERT_EQ(PdpSlotState(1), PDP_SLOT_COMMAND_SENT);
    SetCommand("AT+CGACT=0,1\r", CMDOPT_PDP, 111, nullptr, false, 1);
    Feed("0\r");
    // The OK alone does not release the command: it is held until the report shows that the
    // context has changed.
    EXPECT_TRUE(Queued().empty());
    Feed("+PCD: 1,0\r\n");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->Kind(), RSPKIND_OK);
    auto two = Dw({2});
    auto recs = Records();
    EXPECT_TRUE(Has(recs, kDisconnect, &two));
    EXPECT_TRUE(Has(recs, 0x80000031u));
    // The report also ends the slot's cycle, so the next command on it starts from idle.
    EXPECT_EQ(PdpSlotState(1), PDP_SLOT_IDLE);
}

// A context report for a slot whose command already ended does not answer another command.
TEST_F(RxDataTest, StaleContextReportDoesNotAnswerAnotherCommand)
{
    // The state is set directly, with no command for slot 2 outstanding. The report must then tidy
    // up the slot and tell clients, but leave the operator query waiting.
    SetPdpSlotState(2, PDP_SLOT_COMMAND_SENT);
    SetCommand("AT+COPS?\r", 0, 5);
    Feed("+PCD: 2,0\r\n");
    EXPECT_TRUE(Queued().empty());
    auto two = Dw({2});
    EXPECT_TRUE(Has(Records(), kDisconnect, &two));
    EXPECT_EQ(PdpSlotState(2), PDP_SLOT_IDLE);
}

TEST_F(RxDataTest, ForwardingChangeQueuesTheUnconditionalQuery)
{
    // The follow-up query is sent only with this switch on; the test turns it off again at the end
    // because SetUp does not reset it.
    g_fEnableQueryCFUStatus = TRUE;
    SetCommand("AT+CCFC=0,3,\"+441234\",145\r", 0, 19);
    Feed("0\r");
    EXPECT_EQ(Queued().size(), 1u);
    CAtCommand* q = nullptr;
    // The OK has two effects: the caller gets its answer, and a query for the unconditional reason
    // (0, mode 2) enters the command queue. Getting it from the queue makes the test its owner,
    // hence the delete.
    ASSERT_EQ(CommandQueue()->Get(q, 0), CMDQ_OK);
    EXPECT_STREQ(q->GetCmd(), "AT+CCFC=0,2\r");
    EXPECT_EQ(q->GetApiId(), 17);
    EXPECT_TRUE(q->FOption(CMDOPT_INTERNAL));
    EXPECT_TRUE(g_fQueryCfuCommand.load());
    delete q;

    // Its failure writes the last known state and wakes the forwarding waiters.
    g_hCfuUpdateEvent = plat::CreateEvent(false, false);
    SetCommand("AT+CCFC=0,2\r", 0, 17);
    Feed("+CME ERROR: 30\r");
    EXPECT_FALSE(g_fQueryCfuCommand.load());
    // Preset to a value that is not expected, so the 0 checked below must have been read from the
    // registry.
    DWORD v = 99;
    EXPECT_TRUE(plat::RegGetDword(plat::RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"CFU_State", &v));
    EXPECT_EQ(v, 0u);
    // State 1 means signalled: threads waiting for the forwarding state are released even though
    // the query failed.
    EXPECT_EQ(plat::EventState(static_cast<plat::Handle>(g_hCfuUpdateEvent)), 1);
    plat::CloseHandle(static_cast<plat::Handle>(g_hCfuUpdateEvent));
    g_hCfuUpdateEvent = nullptr;
    g_fEnableQueryCFUStatus = FALSE;
}

TEST_F(RxDataTest, UssdHookFeedsItsTextAsTheAnswer)
{
    // With the mark taken, the plain OK is replaced by a "+CUSD" line with the text in
    // hexadecimal, followed by the OK. The fixture puts the hook back to its default.
    g_rxHooks.TakeUssdHookMark = [] { return TRUE; };
    SetCommand("AT+CLCK=\"AO\",1,\"1234\"\r", CMDOPT_SENSITIVE, 23, nullptr, true);
    Feed("0\r");
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_STREQ(q[0]->Text(), "+CUSD: 0,\"436F6D6D616E642053656E742E2E2E\",0\r\n0\r");
    EXPECT_EQ(q[0]->Kind(), RSPKIND_OK);

    // A text in the registry takes the place of the built-in one: "Ok!" becomes 4F6B21.
    plat::RegSetString(plat::RegRoot::LocalMachine, u"Software\\OEM\\RIL", u"UssdHook", u"Ok!");
    SetCommand("AT+CLCK=\"AO\",1,\"1234\"\r", CMDOPT_SENSITIVE, 23, nullptr, true);
    Feed("0\r");
    q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_STREQ(q[0]->Text(), "+CUSD: 0,\"4F6B21\",0\r\n0\r");
}

TEST_F(RxDataTest, ModemRestartAfterStartUpStartsTheResetProgram)
{
    // The flag marks start-up as finished; a banner from now on means that the modem restarted by
    // itself, and the reset program is started.
    m_drv->SetFlags(DRVFLAG_INITDONE);
    Feed("\r\nAT-Command Interpreter ready\r\n");
    EXPECT_TRUE(JournalHas("rs.exe"));
}

TEST_F(RxDataTest, BannerDuringRestoreFailsTheWaitingCommand)
{
    static int inits = 0;
    inits = 0;
    // Counts 1 for a call with TRUE and 100 for one with FALSE, so a total of 1 proves a single
    // call made on behalf of the modem. The lambda captures nothing, so the counter is static, and
    // it is reset above in case the test is repeated.
    g_rxHooks.RadioInitialize = [](BOOL fromModem) { inits += fromModem ? 1 : 100; };
    // With the restart taken over by this hook, the radio is initialised again and the waiting
    // command fails, and the reset program is not started.
    g_rxHooks.RestartFromModem = [] { return TRUE; };
    SetCommand("AT+CFUN=1\r", CMDOPT_INIT, 74);
    Feed("AT-Command Interpreter ready\r\n");
    EXPECT_EQ(inits, 1);
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(static_cast<DWORD>(q[0]->ErrorCode()), 0x8100006Du);
    auto two = Dw({2});
    EXPECT_TRUE(Has(Records(), kDisconnect, &two));
    EXPECT_FALSE(JournalHas("rs.exe"));
}

// Quoted text that only contains the banner (a USSD text, a phonebook name) never restarts the radio.
TEST_F(RxDataTest, BannerInsideAnAnswerLineIsText)
{
    static int inits = 0;
    inits = 0;
    g_rxHooks.RadioInitialize = [](BOOL) { ++inits; };
    SetCommand("AT+CPBR=1\r", 0, 60);
    // The banner stands inside a quoted field here, so it must not count as a line of its own.
    Feed("+CPBR: 1,\"123\",129,\"AT-Command Interpreter ready\"\r\n0\r");
    EXPECT_EQ(inits, 0);
    auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->Kind(), RSPKIND_OK);
}

TEST_F(RxDataTest, ToolkitCommandsAreHeldUntilTheClientIsReady)
{
    for (int i = 0; i < 3; ++i) Feed("+GTKI: D00A8103010300\r\n");
    // While the client is not ready the commands are kept back and none is broadcast. A fourth one
    // is dropped with a log line and the three held before it stay.
    EXPECT_EQ(HeldToolkitCount(), 3u);
    EXPECT_FALSE(Has(Records(), 0x00200001u));
    Feed("+GTKI: D0\r\n");
    EXPECT_EQ(HeldToolkitCount(), 3u);
    EXPECT_TRUE(JournalHas(Hex("Dropping Toolkit notification")));
    SetToolkitClientReady(true);
    // The next command after the client became ready brings out the three held ones and then
    // itself: 3 + 1 gives the 4 records counted below, with the new one last.
    Feed("+GTKI: D001\r\n");
    auto recs = Records();
    int n = 0;
    for (const Record& r : recs) n += r.code == 0x00200001u;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(HeldToolkitCount(), 0u);
    EXPECT_EQ(recs.back().data, (std::vector<BYTE>{0xD0, 0x01}));
}

}  // namespace
}  // namespace rsptest
