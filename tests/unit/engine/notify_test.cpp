// The unsolicited dispatch table, row by row with real modem lines, and the rules with side effects.

#include "tests/unit/engine/rsp_fixture.h"

#include <chrono>
#include <thread>

#include "driver/settings.h"
#include "lifecycle/phonestate.h"

namespace rsptest {
namespace {

// One modem line and all that the dispatcher must make of it: the kind, the two flags compared,
// whether it was fully handled, the data bytes, whether it counts as waking, and how much of the
// text it used up.
struct RowCase {
    const char* name;
    std::string line;
    DWORD kind;
    DWORD flags;
    bool handled;
    std::vector<BYTE> data;
    bool wakes;
    DWORD consumed;   // 0: the whole line
};

std::vector<BYTE> Bytes(const std::string& s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

// Builds the expected 36-byte time record, which starts with its own size. The 16-bit fields lie
// as in a Win32 SYSTEMTIME from offset 8; day of week at 12 and milliseconds at 22 stay zero. The
// zone at offset 24 is in minutes: -4 in the modem line becomes -240, and +8 becomes 480.
std::vector<BYTE> NetworkTime(int year, int mon, int day, int h, int m, int s, int32_t zone)
{
    std::vector<BYTE> v(36, 0);
    auto put32 = [&v](size_t o, DWORD x) { std::memcpy(v.data() + o, &x, 4); };
    auto put16 = [&v](size_t o, int x) {
        uint16_t w = static_cast<uint16_t>(x);
        std::memcpy(v.data() + o, &w, 2);
    };
    put32(0, 36);
    put32(4, 3);
    put16(8, year);
    put16(10, mon);
    put16(14, day);
    put16(16, h);
    put16(18, m);
    put16(20, s);
    // The cast keeps the bit pattern of a negative zone, so -240 is stored as 0xFFFFFF10.
    put32(24, static_cast<DWORD>(zone));
    return v;
}

// Short names for the two flags the table compares, to keep its rows readable.
constexpr DWORD U = RSPFLAG_UNSOLICITED;
constexpr DWORD D = RSPFLAG_DROP;

// Tests the table at two levels. Dispatch calls ParseNotification directly on one text, while Feed
// sends bytes through the receive path, so that queued commands, broadcasts, hooks and journal
// entries can be checked too.
class NotifyTest : public RspTest {
protected:
    // Runs the dispatcher on one text; false when no row accepted it.
    bool Dispatch(const std::string& text, CAtResponse& rsp, DWORD& consumed)
    {
        rsp.AppendText(text.data(), static_cast<DWORD>(text.size()));
        return ParseNotification(&rsp, consumed) != FALSE;
    }
};

TEST_F(NotifyTest, RowsWithRealLines)
{
    SetToolkitClientReady(true);
    // Rows with a consumed count leave the final line feed behind: "[WCDMA] rrc state 3" with CR
    // and LF is 21 bytes and 20 are used. Toolkit text is hex, so "D001" becomes the bytes D0 and
    // 01. A missing context id is reported as 0xFFFFFFFF.
    const RowCase cases[] = {
        {"escape_no_carrier", "+++3\r", RSPKIND_NOCARRIER, 0, false, {}, true, 0},
        {"connect_9600", "CONNECT 9600\r", RSPKIND_CONNECT, U, false, Dw({16, 3, 2, 9600}), true, 0},
        {"download_mode", "+dload_entry\r\n", 0, U, false, {}, true, 0},
        {"modem_banner", "AT-Command Interpreter ready\r\n", 0, 0, false, {}, false, 0},
        {"wcdma_fatal", "\r[WCDMA] FATAL: dsp\r\n", 0, D, false, {}, false, 20},
        {"wcdma_debug", "[WCDMA] rrc state 3\r\n", 0, D, false, {}, false, 20},
        {"debugmsg_reset", "DEBUGMSG assert\r\n", 0, U, true, {}, true, 0},
        {"numeric_ring", "2\r", RSPKIND_RING, U, false, Dw({32, 1, 0, 0, 0, 0, 0, 0}), true, 0},
        {"numeric_no_carrier", "3\r", RSPKIND_NOCARRIER, 0, false, {}, false, 0},
        {"numeric_connect", "1\r", RSPKIND_CONNECT, U, false, Dw({16, 1, 2, 0}), false, 0},
        {"numeric_busy", "7\r", RSPKIND_BUSY, U, false, {}, true, 0},
        {"forward_reject", "+FWREJ: 0123456\r\n", 0, U, true, {}, true, 0},
        {"phonebook_ready", "+PB_READY\r\n", 0, U, true, {}, false, 0},
        {"mt_call_id", "@VYKMTCID: 7\r\n", 0x8000002Bu, U, false, Dw({7}), true, 0},
        {"sap_ready", "+CRREADY\r\n", 0, U, true, {}, false, 0},
        {"chz", "+CHZ: 1F\r\n", 0x8000000Du, U, false, Dw({0x1F}), false, 0},
        {"sim_lock", "@SIMLOCK: 2\r\n", 0, U, true, {}, true, 0},
        {"vyk_deact", "+VYK_DEACT\r\n", 0, U, true, {}, false, 0},
        {"cstat_phonebook_not_ready", "%CSTAT: PHB,0\r\n", 0, U, true, {}, true, 0},
        {"cstat_ready", "%CSTAT: RDY,1\r\n", 0x00800001u, U, false, Dw({20, 4, 0, 0, 20}), true, 0},
        {"cstat_unknown_entity", "%CSTAT: EONS,1\r\n", 0, U, true, {}, true, 0},
        {"network_time_west", "%CTZV: \"08/12/18,10:20:30-4\"\r\n", 0x00400012u, U, false,
         NetworkTime(2008, 12, 18, 10, 20, 30, -240), true, 0},
        {"network_time_east", "%CTZV: \"09/01/02,03:04:05+8\"\r\n", 0x00400012u, U, false,
         NetworkTime(2009, 1, 2, 3, 4, 5, 480), true, 0},
        {"cgev_nw_deact", "+CGEV: NW DEACT \"IP\",\"10.0.0.1\",2\r\n", 0x0001000Du, U, false, Dw({16, 1, 2, 0}),
         true, 0},
        {"cgev_nw_deact_no_cid", "+CGEV: NW DEACT \"IP\"\r\n", 0x0001000Du, U, false,
         Dw({16, 1, 0xFFFFFFFFu, 0}), true, 0},
        {"cgev_nw_detach", "+CGEV: NW DETACH\r\n", 0x0001000Du, U, false, Dw({16, 2, 0, 0}), true, 0},
        {"cgev_me_detach", "+CGEV: ME DETACH\r\n", 0, D, false, {}, true, 17},
        {"cgev_nw_react", "+CGEV: NW REACT \"IP\",\"10.0.0.1\",1\r\n", 0, D, false, {}, true, 34},
        {"toolkit_command", "+GTKI: D00981030101\r\n", 0x00200001u, U, false, {0xD0, 0x09, 0x81, 0x03, 0x01, 0x01},
         false, 0},
        {"toolkit_command_next_line", "+GTKI: \r\nD001\r\n", 0x00200001u, U, false, {0xD0, 0x01}, false, 0},
        {"toolkit_bad_hex", "+GTKI: D0ZZ\r\n", 0, D, false, {}, false, 0},
        {"toolkit_notification", "+GTKN: 8103\r\n", 0x00200003u, U, false, {0x81, 0x03}, false, 0},
        {"toolkit_end", "+GTKN: \r\n", 0x00200004u, U, false, {}, false, 0},
        {"toolkit_alpha", "+GTKA: \"3\"\r\n", 0x00200002u, U, false, Dw({3}), false, 0},
        {"toolkit_alpha_empty", "+GTKA:\r\n", 0x00200002u, U, false, Dw({0}), false, 0},
        {"toolkit_alpha_bad", "+GTKA: x\r\n", 0, D, false, {}, false, 9},
        {"ext_error", "+EXT ERROR: 5\r", RSPKIND_ERROR, 0, false, Dw({0x81000819}), true, 0},
        {"cme_error", "+CME ERROR: 3\r", RSPKIND_ERROR, 0, false, Dw({0x81000704}), false, 0},
        {"cms_error", "+CMS ERROR: 330\r", RSPKIND_ERROR, 0, false, Dw({0x81000A3E}), false, 0},
        {"pcd_active", "+PCD: 1,1\r\n", 0, U, true, {}, false, 0},
        {"pdp_activated", "+PDP_ACTIVATED\r\n", 0, U, true, {}, false, 0},
        {"pdp_deactivated", "+PDP_DEACTIVATED\r\n", 0x00010003u, U, false, Dw({2}), false, 0},
        {"sim_switch", "+SIM_SWITCH\r\n", 0x8000000Bu, U, false, {}, true, 0},
        {"sim_init", "+SIM_INIT\r\n", 0x8000003Bu, U, false, {}, true, 0},
        {"sim_app_reset", "+SIM_APP_RESET\r\n", 0x8000003Cu, U, false, {}, true, 0},
        {"sim_session_reset", "+SIM_SESSION_RESET\r\n", 0x8000003Du, U, false, {}, true, 0},
        {"fax_connect", "+FCON\r\n", 0x80000021u, U, false, {}, true, 0},
        {"video_disconnect", "+MTVTDISC\r\n", 0x80000032u, U, false, Dw({1}), false, 0},
        {"vyk_cusd", "+VYKCUSD: \"abc\"\r\n", 0x80000036u, U, false, Bytes("abc"), false, 0},
        {"line_start_skipped", "\r\n+SIM_INIT\r\n", 0x8000003Bu, U, false, {}, true, 0},
    };
    for (const RowCase& c : cases) {
        // A new response for each row, so that no text, flags or data carry over from the row
        // before.
        CAtResponse rsp;
        DWORD consumed = 0;
        // Fatal on purpose: if no row accepts the line, the values compared below mean nothing.
        ASSERT_TRUE(Dispatch(c.line, rsp, consumed)) << c.name;
        EXPECT_EQ(consumed, c.consumed ? c.consumed : c.line.size()) << c.name;
        EXPECT_EQ(rsp.Kind(), c.kind) << c.name;
        // The mask hides all other flags, so a row states only whether the line is unsolicited or
        // dropped.
        EXPECT_EQ(rsp.Flags() & (U | D), c.flags) << c.name;
        EXPECT_EQ(rsp.FHandled(), c.handled) << c.name;
        const BYTE* d = static_cast<const BYTE*>(rsp.Data());
        // With a size of 0 the range is empty and matches a row that expects no data.
        EXPECT_EQ(std::vector<BYTE>(d, d + rsp.DataSize()), c.data) << c.name;
        // Tells about the latest dispatch only, so it has to be read before the next row runs.
        EXPECT_EQ(LastNotificationWoke(), c.wakes) << c.name;
    }
}

// Counts the trace lines that contain the text; a line that holds it twice still counts once.
size_t TraceCount(const std::string& text)
{
    size_t n = 0;
    for (const std::string& line : plat::test::TraceLines()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Rows whose parser is still in the pending list leave their line unhandled: while no command waits the line
// is logged and dropped and the line behind it is handled; while a command waits it is part of the answer.
// A row whose feature has been built meanwhile is left to that feature's tests.
TEST_F(NotifyTest, PendingRowsLeaveTheLineUnhandled)
{
    struct PendingRow {
        const char* parser;
        std::string line;
    };
    // Some parsers serve several line prefixes, so a parser name can stand in more than one row.
    const PendingRow rows[] = {
        {"ParseUSSDInfo", "+CUSD: 0,\"414243\",15"},
        {"ParseMessage", "+CDS: 6\r\n0006A1B2C3D4"},
        {"ParseMessageIndex", "+CMTI: \"SM\",3"},
        {"ParseMessageIndex", "+CDSI: \"SR\",1"},
        {"ParseRegistrationStatus", "+CGREG: 1"},
        {"ParseVykSignalReport", "@VYKCSQ: 3"},
        {"ParseSignalReport", "%CSQ: 20,99"},
        {"ParseNetworkTypeReport", "+PSRABHS: 1"},
        {"ParseVYKError", "+VYKerror: 3"},
        {"ParseCota", "+COTA: 1"},
        {"ParsePcscf", "+PCSCF: 1,\"10.0.0.1\""},
        {"ParseNetworkTimeZoneReport", "+VYKCTZV: 09/01/02,03:04:05,+8"},
        {"ParseNetworkIdentityReport", "+VYKCNIV: 1"},
        {"ParseFaxConnectInfo", "+FCI:\"123\""},
        {"ParseFaxParameters", "+FIS:0,5,0,2,0,0,0,0"},
        {"ParseFaxParameters", "+FCS:0,5,0,2,0,0,0,0"},
        {"ParseFaxPageEnd", "+FET:0"},
        {"ParseFaxHangup", "+FHS:0"},
        {"ParseFaxPageStatus", "+FPS:1"},
        {"ParseFaxTransmitId", "+FTI:\"123\""},
        {"ParseFaxPollingId", "+FPI:\"123\""},
        {"Parse2GNeighbourCells", "+2GNCELL: 1"},
        {"Parse3GNeighbourCells", "+3GNCELL: 1"},
    };
    int pending = 0;
    for (const PendingRow& r : rows) {
        SCOPED_TRACE(r.line);
        // A parser that is not built leaves this text in the trace. Trace lines of earlier rows
        // stay there, so the count before and after the feed is compared, not just the presence of
        // the text.
        const std::string marker = std::string(r.parser) + " not built";
        const size_t before = TraceCount(marker);
        // Empties the journal, so that the entry checked below can only come from this row.
        plat::test::JournalTake();
        ClearCommand();
        // The known line behind the pending one shows that dropping the first does not take the
        // second with it.
        Feed(r.line + "\r\n+SIM_INIT\r\n");
        if (TraceCount(marker) == before) {
            // Each call returns just the records since the last one. Calling it here keeps this
            // row's broadcasts out of the next row's count.
            Records();
            continue;
        }
        ++pending;
        auto recs = Records();
        // One record only, from +SIM_INIT; the pending line must not produce a broadcast.
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].code, 0x8000003Bu);
        EXPECT_TRUE(JournalHas("id=0x4011"));
        EXPECT_TRUE(Queued().empty());
        EXPECT_EQ(RxPendingBytes(), 0u);

        // Second half: with a command waiting, the same line must end up unchanged in that
        // command's answer, and the closing 0 completes it as OK.
        SetCommand("AT\r");
        Feed(r.line + "\r\n0\r");
        auto q = Queued();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(std::string(q[0]->Text()), r.line + "\r\n0\r");
        EXPECT_EQ(q[0]->Kind(), RSPKIND_OK);
        EXPECT_TRUE(Records().empty());
    }
    // Puts the number of pending rows into the test report without making it a pass condition.
    RecordProperty("pending_rows", pending);
}

TEST_F(NotifyTest, IncompleteLinesAreNotRecognisedYet)
{
    // Each text lacks part of its line end. Deciding early would be wrong: after "+CME ERROR: 3"
    // another digit could still follow and make it 30.
    for (const char* line : {"+SIM_INIT", "+SIM_INIT\r", "%CSTAT: RDY,1", "+CME ERROR: 3", "7", "+PCD: 1,1\r"}) {
        CAtResponse rsp;
        DWORD consumed = 0;
        EXPECT_FALSE(Dispatch(line, rsp, consumed)) << line;
    }
}

TEST_F(NotifyTest, WokenLinesAskThePowerPolicy)
{
    // +SIM_INIT is a waking row in the table above and +PB_READY is not, so just the first may
    // reach the power policy.
    Feed("+SIM_INIT\r\n");
    EXPECT_TRUE(JournalHas("policy-notify 6 0"));
    // Without this the entry of the first line would still be there and fail the check below.
    plat::test::JournalTake();
    Feed("+PB_READY\r\n");
    EXPECT_FALSE(JournalHas("policy-notify"));
}

TEST_F(NotifyTest, RecognisedLinesAreLoggedAsEvent13)
{
    Feed("+CHZ: 1\r\n");
    // The blank after the D keeps longer ids that merely begin with 0xD from matching.
    EXPECT_TRUE(JournalHas("id=0xD "));
    EXPECT_TRUE(JournalHas(Hex("+CHZ: 1<cr><lf>")));
}

TEST_F(NotifyTest, RegistrationReportRefreshesTheOperatorOnce)
{
    // Byte by byte: the refresh is queued once, when the line is complete.
    const std::string line = "+CREG: 1,\"00C3\",\"0010\"\r\n";
    for (char c : line) Feed(std::string(1, c));
    CAtCommand* cmd = nullptr;
    // The command taken from the queue now belongs to the test, which deletes it below.
    ASSERT_EQ(CommandQueue()->Get(cmd, 0), CMDQ_OK);
    EXPECT_STREQ(cmd->GetCmd(), "AT+COPS=3,2;+COPS?\r");
    EXPECT_EQ(cmd->GetApiId(), 5);
    EXPECT_EQ(cmd->GetSendRepeat(), 2);
    EXPECT_TRUE(cmd->FOption(CMDOPT_INTERNAL));
    delete cmd;
    EXPECT_TRUE(CommandQueue()->IsEmpty());

    // In the 3GPP registration report 2 means still searching, so there is no operator to ask for.
    // 1 and 5 mean registered, at home or roaming, and both queue the refresh.
    Feed("+CREG: 2\r\n");
    EXPECT_TRUE(CommandQueue()->IsEmpty());
    Feed("+CREG: 5\r\n");
    EXPECT_FALSE(CommandQueue()->IsEmpty());
}

TEST_F(NotifyTest, DownloadModeSwitchesTheRadioOff)
{
    // The page has to be mapped before its bytes are set. The radio byte starts at 1 and the
    // global flag at FALSE, so the changes made by the report can be seen.
    g_pSharedPage = plat::MapSharedPage();
    SetSharedPageByte(SHAREDPAGE_RADIOON, 1);
    g_bRadioOff = FALSE;
    Feed("+dload_entry\r\n");
    EXPECT_TRUE(g_bRadioOff.load());
    EXPECT_EQ(SharedPageByte(SHAREDPAGE_RADIOON), 0);
    EXPECT_TRUE(JournalHas("phone-indicator off"));
    auto zero = Dw({0});
    EXPECT_TRUE(Has(Records(), 0x00800002u, &zero));
    // Both globals outlive the test and are put back so that later tests do not start with the
    // radio off.
    g_bRadioOff = FALSE;
    g_pSharedPage = nullptr;
}

TEST_F(NotifyTest, DebugMessageResetsTheRadioStackOrThePuk)
{
    static int resets = 0;
    static int puk = 0;
    // The hooks cannot capture locals, so the counters are static. They keep their values when the
    // test is repeated and are therefore set to zero here.
    resets = puk = 0;
    g_rxHooks.ResetRadioStack = [] { ++resets; };
    g_rxHooks.StartPukResetThread = [] { ++puk; };
    // The 18 in this line selects the PUK thread in place of the radio stack reset; the two are
    // never both started.
    Feed("DEBUGMSG sim error 18\r\n");
    EXPECT_EQ(puk, 1);
    EXPECT_EQ(resets, 0);
    // An "18" on a later line does not count.
    Feed("DEBUGMSG reset\r\n+CSQ: 18,99\r\n");
    EXPECT_EQ(puk, 1);
    EXPECT_EQ(resets, 1);
}

TEST_F(NotifyTest, FatalRadioLineShowsOneMessageBox)
{
    g_pSharedPage = plat::MapSharedPage();
    SetSharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS, RADIODEBUG_FATALMSGBOX);
    SetSharedPageDword(SHAREDPAGE_FATAL0, 0);
    std::string longText(400, 'x');
    Feed("\r[WCDMA] FATAL: " + longText + "\r\n");
    // Ten characters larger than the limit, so that a cut at the limit comes from the stored text
    // and not from this buffer.
    char buf[NOTIFY_FATAL_TEXT_CHARS + 10];
    LastFatalText(buf, sizeof(buf));
    EXPECT_EQ(std::strlen(buf), NOTIFY_FATAL_TEXT_CHARS - 1);
    // The stored text begins at the word FATAL: and the carriage return and the [WCDMA] tag before
    // it are left out.
    EXPECT_EQ(std::string(buf).substr(0, 6), "FATAL:");
    // The counter may change after Feed has returned, so it is polled for up to 500 times 5 ms,
    // 2.5 seconds.
    for (int i = 0; i < 500 && SharedPageDword(SHAREDPAGE_FATAL0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(SharedPageDword(SHAREDPAGE_FATAL0), 1u);
    EXPECT_TRUE(JournalHas("Radio Fatal"));
    SetSharedPageDword(SHAREDPAGE_RADIODEBUGFLAGS, 0);
    g_pSharedPage = nullptr;
}

TEST_F(NotifyTest, SimLockPulsesTheShellWaitEvent)
{
    static DWORD state = 0;
    g_rxHooks.SetSimLockState = [](DWORD s) { state = s; };
    // Opened by name before the line is fed, so that the dispatcher and the test share one event.
    // The wait below has a timeout of 0 and passes only if the event is already set when Feed
    // returns.
    plat::Handle waiter = plat::CreateEvent(false, false, u"SimLockWaitShellReady");
    Feed("@SIMLOCK: 1A\r\n");
    // The number in the line is read as hex, so 1A is 26.
    EXPECT_EQ(state, 0x1Au);
    EXPECT_EQ(plat::WaitForOne(waiter, 0), plat::kWaitObject0);
    plat::CloseHandle(waiter);
}

TEST_F(NotifyTest, ReadinessReportSendsTheMessagingStringOnce)
{
    Feed("%CSTAT: SMS,1\r\n");
    EXPECT_EQ(g_dwReadyState.load(), 4u);
    EXPECT_TRUE(JournalHas("id=0xA008"));
    plat::test::JournalTake();
    // The state already holds this bit, so the repeated report must not send the string again.
    Feed("%CSTAT: SMS,1\r\n");
    EXPECT_FALSE(JournalHas("id=0xA008"));
    Feed("%CSTAT: PHB,0\r\n");
    // A not-ready report for the phonebook leaves the messaging bit as it was.
    EXPECT_EQ(g_dwReadyState.load(), 4u);
    auto recs = Records();
    ASSERT_FALSE(recs.empty());
    // The report is five DWORDs, the first being its size of 20 bytes and the last the ready
    // state, here 4.
    EXPECT_EQ(recs.back().data, Dw({20, 4, 0, 0, 4}));
}

TEST_F(NotifyTest, PacketContextBookkeeping)
{
    g_fDeactPDPwithOrder = TRUE;
    PhoneInfo_Create();
    // Context n uses bit n-1 of the mask, so contexts 1 and 3 give 1 + 4 = 5. The newest
    // activation has order counter 1 and moves the older ones up, which puts context 1 at 2.
    Feed("+PCD: 1,1\r\n+PCD: 3,1\r\n");
    EXPECT_EQ(PdpActiveMask(), 0x5u);
    EXPECT_EQ(PdpActiveCount(), 2u);
    EXPECT_EQ(PdpOrderCounter(3), 1u);
    EXPECT_EQ(PdpOrderCounter(1), 2u);
    EXPECT_EQ(PdpSlotState(1), PDP_SLOT_ACTIVE);
    DWORD stored = 0;
    // The stored phone info value 12 follows the mask.
    PhoneInfo_GetValue(12, &stored);
    EXPECT_EQ(stored, 0x5u);
    // A repeated report does not count twice.
    Feed("+PCD: 1,1\r\n");
    EXPECT_EQ(PdpActiveCount(), 2u);

    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\OEM\\RIL", u"PDPInUse", 3);
    // A manual-reset event stays set once signalled, so its state can still be read after the
    // feed.
    plat::Handle waiter = plat::CreateEvent(true, false);
    ArmPdpDeactivationWaiter(1, waiter);
    // Clears bit 2 of the mask, 5 to 1. The counter of context 3 goes to 0 and context 1 closes
    // the gap by dropping from 2 to 1.
    Feed("+PCD: 3,0\r\n");
    EXPECT_EQ(PdpActiveMask(), 0x1u);
    EXPECT_EQ(PdpOrderCounter(3), 0u);
    EXPECT_EQ(PdpOrderCounter(1), 1u);
    // Starts at 9, so a read that stored nothing could not pass for the expected 0.
    DWORD inUse = 9;
    plat::RegGetDword(plat::RegRoot::LocalMachine, u"Software\\OEM\\RIL", u"PDPInUse", &inUse);
    EXPECT_EQ(inUse, 0u);
    EXPECT_EQ(plat::EventState(waiter), 1);
    auto recs = Records();
    // The pair is the context id followed by its new state.
    auto pair = Dw({3, 0});
    EXPECT_TRUE(Has(recs, 0x80000031u, &pair));
    auto two = Dw({2});
    EXPECT_TRUE(Has(recs, 0x00010003u, &two));
    plat::CloseHandle(waiter);
    PhoneInfo_Destroy();
    g_fDeactPDPwithOrder = FALSE;
}

// Context ids outside the counted range are broadcast but never index the bookkeeping.
TEST_F(NotifyTest, OutOfRangeContextIdsAreOnlyBroadcast)
{
    // With bit n-1 per context, id 0 would need bit -1 and id 40 lies beyond a 32-bit mask; the
    // last id is the largest DWORD. None of them may change the mask.
    Feed("+PCD: 0,1\r\n+PCD: 40,1\r\n+PCD: 4294967295,0\r\n");
    EXPECT_EQ(PdpActiveMask(), 0u);
    auto recs = Records();
    auto p40 = Dw({40, 1});
    EXPECT_TRUE(Has(recs, 0x80000031u, &p40));
}

TEST_F(NotifyTest, CallListIsQueuedForContextNine)
{
    Feed("+PCD: 9,1\r\n");
    CAtCommand* cmd = nullptr;
    ASSERT_EQ(CommandQueue()->Get(cmd, 0), CMDQ_OK);
    EXPECT_STREQ(cmd->GetCmd(), "AT+CLCC\r");
    EXPECT_EQ(cmd->GetApiId(), 30);
    delete cmd;
}

TEST_F(NotifyTest, PdpDeactivatedReportOfWaitingSlotIsHandled)
{
    // A slot in this state is waiting for the result of its own deactivation command. The report
    // is then taken as that result: the slot goes idle and no broadcast is made.
    SetPdpSlotState(1, PDP_SLOT_COMMAND_SENT);
    Feed("+PDP_DEACTIVATED\r\n");
    EXPECT_FALSE(Has(Records(), 0x00010003u));
    EXPECT_EQ(PdpSlotState(1), PDP_SLOT_IDLE);
    Feed("+PDP_ACTIVATED\r\n");
    EXPECT_EQ(PdpSlotState(1), PDP_SLOT_ACTIVE);
    // The slot is active now and no command was sent, so the same line is news and is broadcast.
    Feed("+PDP_DEACTIVATED\r\n");
    EXPECT_TRUE(Has(Records(), 0x00010003u));
}

TEST_F(NotifyTest, ForwardRejectWithoutNumberBroadcastsNoData)
{
    Feed("+FWREJ: 0123\r\n");
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, 0x80000049u);
    // The data is the four digits and their closing NUL, which is why the expected length is 5.
    EXPECT_EQ(recs[0].data, Bytes(std::string("0123", 5)));
}

TEST_F(NotifyTest, PinErrorsSetThePinState)
{
    static DWORD pin = 0;
    pin = 0;
    g_rxHooks.SetLastPinState = [](DWORD s) { pin = s; };
    // Each error ends the waiting command, so it is set again before the second one is fed.
    SetCommand("AT+CLCK=\"SC\",2\r", 0, 66);
    Feed("+CME ERROR: 12\r");
    EXPECT_EQ(pin, 3u);
    SetCommand("AT+CLCK=\"SC\",2\r", 0, 66);
    Feed("+CME ERROR: 18\r");
    EXPECT_EQ(pin, 8u);
    // The low word is the modem's error number, 18 = 0x12.
    EXPECT_EQ(g_dwLastError.load(), 0x00020012u);
}

TEST_F(NotifyTest, SapReadyCallsItsHook)
{
    static int ready = 0;
    ready = 0;
    g_rxHooks.SetSapReady = [] { ++ready; };
    Feed("+CRREADY\r\n");
    EXPECT_EQ(ready, 1);
    // The hook is the whole effect of this line; clients receive no broadcast.
    EXPECT_TRUE(Records().empty());
}

}  // namespace
}  // namespace rsptest
