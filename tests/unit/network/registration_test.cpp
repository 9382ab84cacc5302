// Registration reports, queries and refreshes: status mapping, what reaches the clients (repeats, restart
// skipping, denied-to-searching, the SIM lock), locations, mirrors and the queued follow-up commands.

#include "tests/unit/network/network_fixture.h"

#include "common/regaccess.h"
#include "engine/notify.h"

using nettest::NetworkTest;
using rsptest::Dw;
using rsptest::Record;

namespace {

// Feeds registration reports through the dispatcher and checks what they leave: notifications to
// the client, current status, registry mirrors, LED and follow-up commands. The parses of the
// query answers are called directly, because they follow other rules than the reports: most of
// them leave the current status alone. The current status and the last status sent to clients are
// separate, and repeats are judged by the latter, so the order of the lines fed matters. Records()
// and Commands() empty what they return; a test calls them in mid-course to drop what the setup
// lines caused.
constexpr DWORD kCs = RIL_NOTIFY_REGSTATUSCHANGED;
constexpr DWORD kPs = RIL_NOTIFY_GPRSREGSTATUSCHANGED;
constexpr char16_t kPhoneInfo[] = u"ControlPanel\\Phone\\VYKPhoneInfo";
constexpr char16_t kStatePhone[] = u"System\\State\\Phone";

// Used by two tests; in the second, the first field holds a network type and the other the system
// bits.
struct MapCase {
    DWORD modem;
    DWORD status;
};

// Modem values 0 to 3 go up by one, 5 stays 5, and the other values tried, among them 4 and 99,
// become 0, unknown.
TEST(RegistrationMap, ModemValuesMapToPlatformStatuses)
{
    const MapCase cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 5}, {6, 0}, {99, 0}};
    for (const MapCase& c : cases) {
        EXPECT_EQ(MapRegistrationStatus(c.modem), c.status) << c.modem;
    }
}

// Bit 0x1 is set in each row and the type adds at most one more: 2 adds 0x10, 3 adds 0x8 and 4
// adds 0x40. Type 0x12 gives the same result as 2.
TEST(RegistrationMap, CellularSystemBitsFollowTheNetworkType)
{
    const MapCase cases[] = {{0, 0x1}, {1, 0x1}, {2, 0x11}, {3, 0x9}, {4, 0x41}, {0x12, 0x11}, {5, 0x1}};
    for (const MapCase& c : cases) {
        EXPECT_EQ(CellularSystemBits(c.modem), c.status) << c.modem;
    }
}

// A sequence of reports and the circuit statuses the clients see.
struct SequenceCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    bool unlocked;
    std::vector<std::string> lines;
    std::vector<DWORD> delivered;
};

class RegistrationSequence : public NetworkTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(RegistrationSequence, DeliversTheExpectedStatuses)
{
    const SequenceCase& c = GetParam();
    // Set before the lines are fed, because a denied report is judged by the lock at the moment it
    // arrives.
    Unlock(c.unlocked);
    for (const std::string& l : c.lines) {
        Feed("\r\n" + l + "\r\n");
    }
    EXPECT_EQ(Values(Records(), kCs), c.delivered) << c.name;
}

// The modem sends its own numbers and the clients see mapped ones, so "+CREG: 3" is expected as 4.
// When searching follows denied, a 1 is put in between: 3 then 2 gives 4, 1, 3. A value out of
// range is still delivered, as 0, while a line of the wrong form delivers nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationSequence,
    ::testing::Values(
        SequenceCase{"repeat_is_suppressed", true, {"+CREG: 5", "+CREG: 5"}, {5}},
        SequenceCase{"changes_are_delivered", true, {"+CREG: 1", "+CREG: 2", "+CREG: 1"}, {2, 3, 2}},
        SequenceCase{"denied_while_locked_is_unregistered", false, {"+CREG: 3"}, {1}},
        SequenceCase{"denied_then_searching_sends_unregistered_first", true, {"+CREG: 3", "+CREG: 2"}, {4, 1, 3}},
        SequenceCase{"out_of_range_is_unknown", true, {"+CREG: 1", "+CREG: 7"}, {2, 0}},
        SequenceCase{"fourth_field_is_not_a_report", true, {"+CREG: 1,\"1\",\"2\",2"}, {}},
        SequenceCase{"status_with_trailing_text_is_not_a_report", true, {"+CREG: 1x"}, {}}),
    [](const ::testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// The second report is a repeat and is kept from the clients, but it still asks for the operator
// again. Searching does not, so three reports leave two refreshes.
TEST_F(NetworkTest, EveryHomeOrRoamingReportQueuesAnOperatorRefresh)
{
    Feed("\r\n+CREG: 5\r\n");
    Feed("\r\n+CREG: 5\r\n");
    Feed("\r\n+CREG: 2\r\n");
    EXPECT_EQ(Count(Commands(), "AT+COPS=3,2;+COPS?\r"), 2u);
    EXPECT_EQ(g_dwRegStatus.load(), 3u);
}

TEST_F(NetworkTest, ReportsMirrorTheStatus)
{
    // An odd starting value shows both effects: registering leaves the 7 alone, and losing the
    // network sets it to 0.
    WriteRegistryDword(kHKLM, kStatePhone, u"Cellular System Available", 7);
    Feed("\r\n+CREG: 1\r\n");
    EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"RegStatus"), 2u);
    // Starts at 9, so a read that stores nothing cannot pass for the expected 0.
    DWORD searching = 9;
    PhoneInfo_GetValue(PhoneInfo::Searching, &searching);
    EXPECT_EQ(searching, 0u);
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kStatePhone, u"Cellular System Available"), 7u);
    EXPECT_TRUE(JournalHas("led: LED1: control 0x1 in=0100080000000000000000000000000000000000"));

    Feed("\r\n+CREG: 2\r\n");
    PhoneInfo_GetValue(PhoneInfo::Searching, &searching);
    EXPECT_EQ(searching, 1u);
    EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"RegStatus"), 3u);
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kStatePhone, u"Cellular System Available"), 0u);
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, u"System\\OEM_State\\RSSI", u"CSAF"), 0u);
    EXPECT_TRUE(JournalHas("led: LED1: control 0x1 in=0000080000000000000000000000000000000000"));
}

// Searching is not enough to end the workaround; it takes a registered status.
TEST_F(NetworkTest, RegistrationClearsTheFakeErrorWorkaround)
{
    g_bResponseCMEError = TRUE;
    Feed("\r\n+CREG: 2\r\n");
    EXPECT_TRUE(g_bResponseCMEError.load());
    Feed("\r\n+CREG: 1\r\n");
    EXPECT_FALSE(g_bResponseCMEError.load());
}

// The location is taken from the report whether or not clients asked for it, with its hexadecimal
// text read as numbers. The flag decides just the notification.
TEST_F(NetworkTest, LocationIsKeptAndDeliveredWhenAskedFor)
{
    Feed("\r\n+CREG: 1,\"1A2B\",\"0000C3D4\"\r\n");
    EXPECT_EQ(g_dwLac.load(), 0x1A2Bu);
    EXPECT_EQ(g_dwCellLac.load(), 0x1A2Bu);
    EXPECT_EQ(g_dwCellId.load(), 0xC3D4u);
    std::vector<Record> recs = Records();
    EXPECT_TRUE(Of(recs, RIL_NOTIFY_LOCATIONUPDATE).empty());
    EXPECT_EQ(Values(recs, kCs), std::vector<DWORD>{2});

    g_fLocationUpdates = TRUE;
    // The status is the same as before and so is suppressed, but the new location still goes out.
    Feed("\r\n+CREG: 1,\"00C3\",\"0010\"\r\n");
    recs = Records();
    std::vector<Record> loc = Of(recs, RIL_NOTIFY_LOCATIONUPDATE);
    ASSERT_EQ(loc.size(), 1u);
    // The record starts with its own size, 12 bytes for three DWORDs, then the area and the cell.
    EXPECT_EQ(loc[0].data, Dw({12, 0xC3, 0x10}));
    EXPECT_TRUE(Values(recs, kCs).empty()) << "same status again";
}

// A bad location drops the whole report, status included, so the driver may have missed a change.
// The next good report therefore also queues a query.
TEST_F(NetworkTest, MalformedLocationArmsTheRequery)
{
    Feed("\r\n+CREG: 1,ZZ,\"1\"\r\n");
    EXPECT_TRUE(Values(Records(), kCs).empty());
    EXPECT_EQ(g_dwLac.load(), 0u);
    // Drops whatever the bad line itself queued, so the query counted below belongs to the good
    // report.
    Commands();
    Feed("\r\n+CREG: 1\r\n");
    std::vector<std::string> cmds = Commands();
    EXPECT_EQ(Count(cmds, "AT+CREG?\r"), 1u);
    EXPECT_EQ(Values(Records(), kCs), std::vector<DWORD>{2});
    // Armed once: the next report asks nothing.
    Feed("\r\n+CREG: 2\r\n");
    EXPECT_EQ(Count(Commands(), "AT+CREG?\r"), 0u);
}

TEST_F(NetworkTest, MalformedReportDoesNotSwallowTheLinesBehindIt)
{
    // With a command waiting, text that is not taken as a report would be collected into its
    // answer; the last check looks for exactly that.
    SetCommand("AT+COPS=3,2;+COPS?\r");
    // Two bad lines each stand in front of a good one of the same kind, so a parser that waits for
    // more text or throws away too much would lose a good report.
    Feed("\r\n+CREG: 1,ZZ,\"1\"\r\n\r\n+CREG: 1,\"00C3\",\"0010\"\r\n\r\n%CSQ: 1,2,3\r\n\r\n%CSQ: 20,1\r\n");
    std::vector<Record> recs = Records();
    EXPECT_EQ(Values(recs, kCs), std::vector<DWORD>{2});
    EXPECT_EQ(Of(recs, RIL_NOTIFY_SIGNALQUALITY).size(), 1u);
    EXPECT_EQ(Count(Commands(), "AT+CREG?\r"), 1u);
    Feed("+COPS: 0,2,\"20201\",2\r\n0\r");
    std::vector<CAtResponse*> q = Queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(std::string(q[0]->Text()).find("CREG"), std::string::npos) << q[0]->Text();
}

TEST_F(NetworkTest, RequeryIsNotArmedOutsideTheWindow)
{
    Feed("\r\n+CREG: 1,ZZ,\"1\"\r\n");
    // Moves the test clock on by 2500 ms, by which time the bad report no longer leads to a query.
    plat::test::SetTick(plat::GetTickCount() + 2500);
    Feed("\r\n+CREG: 1\r\n");
    EXPECT_EQ(Count(Commands(), "AT+CREG?\r"), 0u);
}

// With the query waiting, the line belongs to its answer. Taking it as a report would leave the
// command without its text and change the status.
TEST_F(NetworkTest, QueryAnswerWhileTheQueryWaitsIsLeftToItsCommand)
{
    SetCommand("AT+CREG?\r");
    Feed("\r\n+CREG: 0,1,\"00C3\",\"0010\"\r\n0\r");
    EXPECT_TRUE(Values(Records(), kCs).empty());
    EXPECT_EQ(g_dwRegStatus.load(), 0u);
    std::vector<CAtResponse*> q = Queued();
    ASSERT_FALSE(q.empty());
    EXPECT_NE(std::string(q[0]->Text()).find("+CREG: 0,1"), std::string::npos);
}

// The first circuit and the first packet report after a restart are hidden, each kind once. The
// first CREG 2 is hidden while the packet side is still open, CGREG 1 is hidden next, and the
// second CREG 2 reaches the clients as 3. The hidden packet report does not count as sent, or the
// later CGREG 1 would be dropped as a repeat.
TEST_F(NetworkTest, RestartHidesTheFirstTransientReportOfEachKind)
{
    g_dwEnableRestartSkipSearchingFunction = 1;
    BeginRegistrationRestart();
    Feed("\r\n+CREG: 2\r\n");
    EXPECT_TRUE(RegistrationRestartInProgress());
    Feed("\r\n+CGREG: 1\r\n");
    Feed("\r\n+CREG: 2\r\n");
    EXPECT_FALSE(RegistrationRestartInProgress());
    Feed("\r\n+CREG: 1\r\n");
    Feed("\r\n+CGREG: 1\r\n");
    std::vector<Record> recs = Records();
    EXPECT_EQ(Values(recs, kCs), (std::vector<DWORD>{3, 2}));
    EXPECT_EQ(Values(recs, kPs), std::vector<DWORD>{2});
}

// The same restart with the setting at 0: the first report of both kinds goes straight through.
TEST_F(NetworkTest, RestartSkippingNeedsItsSetting)
{
    BeginRegistrationRestart();
    Feed("\r\n+CREG: 2\r\n");
    Feed("\r\n+CGREG: 1\r\n");
    std::vector<Record> recs = Records();
    EXPECT_EQ(Values(recs, kCs), std::vector<DWORD>{3});
    EXPECT_EQ(Values(recs, kPs), std::vector<DWORD>{2});
}

// Packet reports follow the same rules as circuit ones, including the 1 put between denied and
// searching, but keep their own status and ask for no operator.
TEST_F(NetworkTest, PacketReportsAreSuppressedWhenRepeated)
{
    Feed("\r\n+CGREG: 1\r\n");
    Feed("\r\n+CGREG: 1\r\n");
    Feed("\r\n+CGREG: 3\r\n");
    Feed("\r\n+CGREG: 2\r\n");
    EXPECT_EQ(Values(Records(), kPs), (std::vector<DWORD>{2, 4, 1, 3}));
    EXPECT_EQ(g_dwGPRSRegStatus.load(), 3u);
    EXPECT_EQ(g_dwRegStatus.load(), 0u);
    EXPECT_TRUE(Commands().empty()) << "no operator refresh for packet reports";
}

TEST_F(NetworkTest, SkipCgregHidesPacketLossWhileAContextIsUp)
{
    WriteRegistryDword(kHKLM, kRegDriverKey, u"EnableSkipCGREG", 1);
    // The bit 0x1000 is the part to watch: it goes off while the loss is hidden and comes back
    // with the next registration, and the low bit stays.
    WriteRegistryDword(kHKLM, kStatePhone, u"Status", 0x1001);
    Feed("\r\n+PCD: 1,1\r\n");
    // Without an active context the loss would not be hidden, and the checks below would fail for
    // another reason.
    ASSERT_NE(PdpActiveMask(), 0u);
    Feed("\r\n+CGREG: 0\r\n");
    EXPECT_TRUE(Values(Records(), kPs).empty());
    EXPECT_TRUE(CgregSkipActive());
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kStatePhone, u"Status"), 0x0001u);
    Feed("\r\n+CGREG: 1\r\n");
    EXPECT_FALSE(CgregSkipActive());
    EXPECT_EQ(Values(Records(), kPs), std::vector<DWORD>{2});
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kStatePhone, u"Status"), 0x1001u);
}

// After a packet loss the circuit status is sent again although no circuit report came and its
// value is unchanged.
TEST_F(NetworkTest, IconResendAfterPacketLoss)
{
    g_dwSysIcon = 8;
    g_dwRadioDeAttach = 1;
    Feed("\r\n+CREG: 1\r\n");
    // Drops the delivery caused by the report itself, so the 2 seen below can only be the one sent
    // again.
    Records();
    plat::test::SetTick(plat::GetTickCount() + 2500);
    Feed("\r\n+CGREG: 0\r\n");
    std::vector<Record> recs = Records();
    EXPECT_EQ(Values(recs, kCs), std::vector<DWORD>{2});
    EXPECT_EQ(Values(recs, kPs), std::vector<DWORD>{1});
}

TEST_F(NetworkTest, AttachedIconSettingMirrorsTheNetworkType)
{
    // Without this setting a registered report leaves the stored value as it was; with it, the
    // value is written from the network type, 0x11 for type 2.
    WriteRegistryDword(kHKLM, kRegDriverKey, u"EnableIMSIAttachedIcon", 1);
    g_dwNetworkType = 2;
    Feed("\r\n+CREG: 1\r\n");
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kStatePhone, u"Cellular System Available"), 0x11u);
    Feed("\r\n+CREG: 0\r\n");
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kStatePhone, u"Cellular System Available"), 0u);
}

TEST_F(NetworkTest, PacketQueryAnswerWhileItWaitsIsLeftToItsCommand)
{
    SetCommand("AT+CGREG?\r");
    // The answer to a packet query looks just like a report, so the waiting command is what tells
    // them apart.
    Feed("\r\n+CGREG: 1\r\n0\r");
    EXPECT_TRUE(Values(Records(), kPs).empty());
    EXPECT_EQ(g_dwGPRSRegStatus.load(), 0u);
    // A circuit report meanwhile is still a report.
    Feed("\r\n+CREG: 1\r\n");
    EXPECT_EQ(Values(Records(), kCs), std::vector<DWORD>{2});
}

TEST_F(NetworkTest, PacketDeniedThenSearching)
{
    Feed("\r\n+CGREG: 3\r\n");
    Feed("\r\n+CGREG: 2\r\n");
    EXPECT_EQ(Values(Records(), kPs), (std::vector<DWORD>{4, 1, 3}));
    // The last status sent is kept for each side; the circuit side is still 0 because it had no
    // report.
    EXPECT_EQ(LastReportedRegStatus(true), 3u);
    EXPECT_EQ(LastReportedRegStatus(false), 0u);
}

// Value 1 sets network type 4 and sends 0x200; value 0 sets type 2 and sends 0x100.
TEST_F(NetworkTest, SystemTypeReport)
{
    Feed("\r\n+PSRABHS: 1\r\n");
    EXPECT_EQ(g_dwNetworkType.load(), 4u);
    Feed("\r\n+PSRABHS: 0\r\n");
    EXPECT_EQ(g_dwNetworkType.load(), 2u);
    EXPECT_EQ(Values(Records(), RIL_NOTIFY_SYSTEMTYPECHANGED), (std::vector<DWORD>{0x200, 0x100}));
}

// ---- Parse functions of "AT+CREG?"

struct QueryCase {
    const char* text;
    HRESULT hr;
    DWORD status;
};

// An answer has two fields, or four with a quoted location. Three fields or an unquoted location
// fail, while a status out of range is accepted and reads as 0.
TEST_F(NetworkTest, QueryAnswerParse)
{
    const QueryCase cases[] = {
        {"\r\n+CREG: 0,1\r\n0\r", S_OK, 2},
        {"+CREG: 2,5,\"00C3\",\"0010\"\r\n0\r", S_OK, 5},
        {"+CREG: 0,3\r\n", S_OK, 4},
        {"+CREG: 0,9\r\n", S_OK, 0},
        {"+CREG: 1\r\n", E_FAIL, 0},
        {"+CREG: 0,1,\"00C3\"\r\n", E_FAIL, 0},
        {"+CREG: 0,1,00C3,0010\r\n", E_FAIL, 0},
        {"+CGREG: 0,1\r\n", E_FAIL, 0},
        {"", E_FAIL, 0},
    };
    for (const QueryCase& c : cases) {
        void* blob = nullptr;
        DWORD size = 0;
        EXPECT_EQ(ParseGetRegistrationStatus(c.text, blob, size), c.hr) << c.text;
        if (c.hr == S_OK) {
            ASSERT_EQ(size, 4u);
            EXPECT_EQ(*static_cast<DWORD*>(blob), c.status) << c.text;
            plat::LocalFree(blob);
        } else {
            EXPECT_EQ(blob, nullptr);
        }
    }
    EXPECT_EQ(g_dwRegStatus.load(), 0u) << "queries never change the current status";
    // Comes from the second row: a query answer does store its location, and the later rows,
    // failed or without one, leave it.
    EXPECT_EQ(g_dwCellId.load(), 0x10u);
}

TEST_F(NetworkTest, QueryOfDeniedWhileLockedAndItsRequest)
{
    Unlock(false);
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetRegistrationStatus("+CREG: 0,3\r\n0\r", blob, size), S_OK);
    // The denied status is turned into 1 while the SIM is locked, in an answer as well as in a
    // report.
    EXPECT_EQ(*static_cast<DWORD*>(blob), 1u);
    plat::LocalFree(blob);

    HRESULT id = RILDrv_GetRegistrationStatus(m_client, nullptr, 0);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(RegistrationQueryPending());
    EXPECT_EQ(Commands(), std::vector<std::string>{"AT+CREG?\r"});
    // The list is filled by Commands(), so this has to follow the line above. It ties the queued
    // text to the parse that will read its answer.
    EXPECT_EQ(m_parses.back(), &ParseGetRegistrationStatus);
    EXPECT_EQ(RILDrv_GetRegistrationStatus(nullptr, nullptr, 0), E_FAIL);
}

// Two equal answers give two notifications, since a query made after a bad report must reach the
// clients even if nothing changed. The unreadable third one sends nothing.
TEST_F(NetworkTest, RequeryParseBroadcastsWithoutSuppression)
{
    void* blob = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ParseRegistrationRequery("+CREG: 0,1\r\n0\r", blob, size), S_OK);
    EXPECT_EQ(ParseRegistrationRequery("+CREG: 0,1\r\n0\r", blob, size), S_OK);
    EXPECT_EQ(ParseRegistrationRequery("+CREG: x\r\n0\r", blob, size), E_FAIL);
    EXPECT_EQ(Values(Records(), kCs), (std::vector<DWORD>{2, 2}));
    EXPECT_EQ(g_dwRegStatus.load(), 0u);
}

// Under display rule 4 the clients are told 2, home, for a roaming answer while the current status
// keeps the real 5.
TEST_F(NetworkTest, BroadcastRefreshAppliesTheDisplayRuleAndBookkeeping)
{
    void* blob = nullptr;
    DWORD size = 0;
    WriteRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"ONSDisplayRule", 4);
    EXPECT_EQ(ParseRegistrationBroadcastRefresh("+CREG: 0,5\r\n0\r", blob, size), S_OK);
    EXPECT_EQ(g_dwRegStatus.load(), 5u);
    EXPECT_EQ(Values(Records(), kCs), std::vector<DWORD>{2});

    // A query whose report was already seen: the refresh stays silent, and clears the bookkeeping.
    RILDrv_GetRegistrationStatus(m_client, nullptr, 0);
    // Arrives while the query is pending and already tells the clients, which makes the answer
    // below redundant.
    Feed("\r\n+CREG: 1\r\n");
    Records();
    EXPECT_EQ(ParseRegistrationBroadcastRefresh("+CREG: 0,1\r\n0\r", blob, size), S_OK);
    EXPECT_TRUE(Values(Records(), kCs).empty());
    EXPECT_FALSE(RegistrationQueryPending());
    EXPECT_FALSE(RegistrationReportSeen());
    // Cleared also on a parse failure.
    RILDrv_GetRegistrationStatus(m_client, nullptr, 0);
    EXPECT_EQ(ParseRegistrationBroadcastRefresh("junk", blob, size), E_FAIL);
    // A flag left set by a failed answer would leave the driver waiting for a query that is
    // already over.
    EXPECT_FALSE(RegistrationQueryPending());

    // The rule does not touch unsolicited reports.
    Feed("\r\n+CREG: 5\r\n");
    EXPECT_EQ(Values(Records(), kCs), std::vector<DWORD>{5});
}

// With updates on and a location in the answer, the location goes out in place of the status.
TEST_F(NetworkTest, BroadcastRefreshWithLocationSendsOnlyTheLocation)
{
    void* blob = nullptr;
    DWORD size = 0;
    g_fLocationUpdates = TRUE;
    EXPECT_EQ(ParseRegistrationBroadcastRefresh("+CREG: 2,1,\"00C3\",\"0010\"\r\n0\r", blob, size), S_OK);
    std::vector<Record> recs = Records();
    EXPECT_TRUE(Values(recs, kCs).empty());
    EXPECT_EQ(Of(recs, RIL_NOTIFY_LOCATIONUPDATE).size(), 1u);
    EXPECT_EQ(g_dwLac.load(), 0xC3u);
}

TEST_F(NetworkTest, LocationRefresh)
{
    void* blob = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ParseRegistrationLocationRefresh("+CREG: 2,1,\"00C3\",\"0010\"\r\n0\r", blob, size), S_OK);
    // With updates off the location is stored and nothing is sent.
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(g_dwCellId.load(), 0x10u);
    g_fLocationUpdates = TRUE;
    EXPECT_EQ(ParseRegistrationLocationRefresh("+CREG: 2,1,\"0001\",\"0002\"\r\n0\r", blob, size), S_OK);
    std::vector<Record> recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, Dw({12, 1, 2}));
    // This refresh reads past the status in the answer, although both answers carried a registered
    // one.
    EXPECT_EQ(g_dwRegStatus.load(), 0u);
}

}  // namespace
