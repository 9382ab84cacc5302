// The call list: "+CLCC: " answers into call records, the call table, the counters and the call flags.
#include "calls/calllist.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// Runs "+CLCC: " answers through the two list parsers and checks the records they return and the
// shared state they leave behind: the call table, the counters, the call flags and the registry
// copies. The record tests turn each Expected row into a full RILCALLINFO with Build and compare
// it byte for byte with the parser's output. ParseGetCallList updates everything, while
// ParseDialCallList fills the table and counters but leaves the call flags alone. The last tests
// cover the request that queues "AT+CLCC" and the time after a restart in which it is answered
// without the modem.
struct Expected {
    DWORD id, dir, status, type, mpty, params;
    const char16_t* address;   // null: no address
    DWORD addrType, numPlan;
    const char16_t* description;  // null: none
};

RILCALLINFO Build(const Expected& e)
{
    RILCALLINFO r;
    // The records are compared with memcmp, so padding and the unused rest of both text buffers
    // must be zero here as well.
    std::memset(&r, 0, sizeof(r));
    // Sizes are written as numbers, not sizeof, so a change in the record layout makes the
    // comparison fail.
    r.cbSize = 1072;
    r.dwParams = e.params;
    r.dwID = e.id;
    r.dwDirection = e.dir;
    r.dwStatus = e.status;
    r.dwType = e.type;
    r.dwMultiparty = e.mpty;
    // The address block carries its size even when the call has no address and its dwParams stays
    // 0.
    r.raAddress.cbSize = 528;
    if (e.address != nullptr) {
        r.raAddress.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
        r.raAddress.dwType = e.addrType;
        r.raAddress.dwNumPlan = e.numPlan;
        StrCopy(r.raAddress.wszAddress, 256, e.address);
    }
    if (e.description != nullptr) StrCopy(r.wszDescription, 256, e.description);
    return r;
}

// One answer text with the result and records it must give. For a failing text the records stay
// empty.
struct ListCase {
    const char* name;
    const char* text;
    HRESULT result;
    std::vector<Expected> records;
};

// The expected numbers differ from those on the wire. Direction 0 becomes 2 and 1 stays 1; status
// goes up by one, so 4 becomes 5; mode 0 becomes 1, 1 becomes 2 and the unknown 9 becomes 0. The
// number type splits into two fields: 145 is hex 91, giving type 1 and plan 1, and 129 is hex 81,
// giving type 0 and plan 1. A leading plus is dropped from the address. The parameter mask is 0x1F
// without an address, 0x3F with one and 0x7F with a description too.
const std::vector<ListCase> kLists = {
    {"outgoing active and incoming ringing",
     "+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,4,0,0\r\n0\r",
     S_OK,
     {{1, 2, 1, 1, 0, 0x3F, u"123", 0, 1, nullptr}, {2, 1, 5, 1, 0, 0x1F, nullptr, 0, 0, nullptr}}},
    {"verbose, international number, alpha, multiparty, waiting",
     "\r\n+CLCC: 3,1,5,0,1,\"+4930123\",145,\"Bob\"\r\n\r\nOK\r\n",
     S_OK,
     {{3, 1, 6, 1, 1, 0x7F, u"4930123", 1, 1, u"Bob"}}},
    {"data and unknown modes, dialing and alerting",
     "+CLCC: 1,0,2,1,0\r\n+CLCC: 2,0,3,9,0\r\n0\r",
     S_OK,
     {{1, 2, 3, 2, 0, 0x1F, nullptr, 0, 0, nullptr}, {2, 2, 4, 0, 0, 0x1F, nullptr, 0, 0, nullptr}}},
    {"empty number with its type gives no address",
     "+CLCC: 1,1,4,0,0,,128\r\n+CLCC: 2,1,1,0,0,\"\",128\r\n0\r",
     S_OK,
     {{1, 1, 5, 1, 0, 0x1F, nullptr, 0, 0, nullptr}, {2, 1, 2, 1, 0, 0x1F, nullptr, 0, 0, nullptr}}},
    {"an identifier alone contributes nothing",
     "+CLCC: 1\r\n+CLCC: 2,0,0,0,0\r\n0\r",
     S_OK,
     {{2, 2, 1, 1, 0, 0x1F, nullptr, 0, 0, nullptr}}},
    {"an identifier of 10 or more is still returned",
     "+CLCC: 12,0,0,0,0\r\n0\r",
     S_OK,
     {{12, 2, 1, 1, 0, 0x1F, nullptr, 0, 0, nullptr}}},
    {"empty list", "0\r", S_OK, {}},
    {"broken after the direction fails the whole list", "+CLCC: 1,0\r\n0\r", E_FAIL, {}},
    {"status 6 is out of range", "+CLCC: 1,0,6,0,0\r\n+CLCC: 2,0,0,0,0\r\n0\r", E_FAIL, {}},
    {"a good line does not save a broken one", "+CLCC: 2,0,0,0,0\r\n+CLCC: 1,0,0,x\r\n0\r", E_FAIL, {}},
    {"a field behind the alpha", "+CLCC: 1,0,0,0,0,\"1\",129,\"a\",5\r\n0\r", E_FAIL, {}},
    {"unterminated quote", "+CLCC: 1,0,0,0,0,\"123,129\r\n0\r", E_FAIL, {}},
    {"type 256 of the number", "+CLCC: 1,0,0,0,0,\"123\",256\r\n0\r", E_FAIL, {}},
    {"no line end behind the last line", "+CLCC: 1,0,0,0,0", E_FAIL, {}},
};

class CallListTest : public CallsTest {};

TEST_F(CallListTest, AnswersBecomeCallRecords)
{
    for (const ListCase& c : kLists) {
        SCOPED_TRACE(c.name);
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseGetCallList(c.text, blob, size), c.result);
        // An empty list succeeds but, like a failure, returns no blob, so callers cannot tell the
        // two apart by the pointer.
        if (c.result < 0 || c.records.empty()) {
            EXPECT_EQ(blob, nullptr);
            EXPECT_EQ(size, 0u);
            continue;
        }
        // The records lie back to back with no header, so the count follows from the size alone:
        // two calls give 2144 bytes.
        ASSERT_EQ(size, c.records.size() * 1072);
        const auto* recs = static_cast<const RILCALLINFO*>(blob);
        for (size_t i = 0; i < c.records.size(); ++i) {
            SCOPED_TRACE(i);
            RILCALLINFO want = Build(c.records[i]);
            EXPECT_EQ(std::memcmp(&recs[i], &want, sizeof(want)), 0)
                << "id " << recs[i].dwID << " params " << std::hex << recs[i].dwParams << " status "
                << recs[i].dwStatus << " type " << recs[i].dwType;
        }
        plat::LocalFree(blob);
    }
}

TEST_F(CallListTest, CountersFollowTheList)
{
    struct Row {
        const char* name;
        const char* text;
        // The columns stand in the order of the checks below, and the rows are filled by position,
        // so a new counter has to be added at the same place in each row.
        DWORD voice, in, out, active, held, waiting, vt, vtIn, vtOut, ringOut, vtFlash;
    };
    // A ringing incoming voice call is not counted, but a waiting one is: in the second row the
    // held and the waiting call give 2 voice calls, both incoming. Video calls count while they
    // still ring or alert. RingOut is set for an outgoing call that is dialing or alerting, voice
    // or video.
    const Row rows[] = {
        {"outgoing active, incoming ringing", "+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,4,0,0\r\n0\r",
         1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"held incoming and waiting", "+CLCC: 1,1,1,0,0\r\n+CLCC: 2,1,5,0,0\r\n0\r", 2, 2, 0, 0, 1, 1, 0, 0,
         0, 0, 0},
        {"dialing voice rings out, counts nowhere", "+CLCC: 1,0,2,0,0\r\n0\r", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
         0},
        {"incoming video call flashes", "+CLCC: 1,1,4,1,0\r\n0\r", 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1},
        {"outgoing video call alerting", "+CLCC: 1,0,3,1,0\r\n0\r", 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0},
        {"voice/data mode 4 counts nowhere", "+CLCC: 1,0,0,3,0\r\n0\r", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"empty", "0\r", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        void* blob = nullptr;
        DWORD size = 0;
        // The rows share one fixture with no reset between them, so each list must replace the
        // counters of the one before, not add to them.
        ASSERT_EQ(ParseGetCallList(r.text, blob, size), S_OK);
        plat::LocalFree(blob);
        EXPECT_EQ(Phone(PhoneInfo::VoiceCallCount), r.voice);
        EXPECT_EQ(Phone(PhoneInfo::VoiceInCallCount), r.in);
        EXPECT_EQ(Phone(PhoneInfo::VoiceOutCallCount), r.out);
        EXPECT_EQ(Phone(PhoneInfo::VoiceActiveCallCount), r.active);
        EXPECT_EQ(Phone(PhoneInfo::VoiceCallOnHoldCount), r.held);
        EXPECT_EQ(Phone(PhoneInfo::VoiceWaitingCallCount), r.waiting);
        EXPECT_EQ(Phone(PhoneInfo::VTCallCount), r.vt);
        EXPECT_EQ(Phone(PhoneInfo::VTInCallCount), r.vtIn);
        EXPECT_EQ(Phone(PhoneInfo::VTOutCallCount), r.vtOut);
        EXPECT_EQ(Phone(PhoneInfo::RingOut), r.ringOut);
        EXPECT_EQ(Phone(PhoneInfo::VTInCallFlash), r.vtFlash);
        // The store mirrors its counters to the registry.
        EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"VoiceCallCount"), r.voice);
    }
}

TEST_F(CallListTest, FullFormSetsTheCallFlags)
{
    void* blob = nullptr;
    DWORD size = 0;

    // An incoming call keeps dialling closed; a single incoming call is marked.
    g_fDialAllowed = FALSE;
    ASSERT_EQ(ParseGetCallList("+CLCC: 1,1,4,0,0\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    EXPECT_FALSE(g_fDialAllowed.load());
    EXPECT_TRUE(g_fSingleIncomingCall.load());
    EXPECT_FALSE(g_fWaitingCallPresent.load());

    // Two calls, one waiting: dialling opens, the waiting call is seen, no single incoming call.
    ASSERT_EQ(ParseGetCallList("+CLCC: 1,0,0,0,0\r\n+CLCC: 2,1,5,0,0\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    EXPECT_TRUE(g_fDialAllowed.load());
    EXPECT_FALSE(g_fSingleIncomingCall.load());
    EXPECT_TRUE(g_fWaitingCallPresent.load());
    EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"LEDCount"), 3u);
    EXPECT_TRUE(CallPresent(1));
    EXPECT_TRUE(CallPresent(2));
    EXPECT_FALSE(CallPresent(3));
    RILCALLINFO rec;
    // The table is looked up by call identifier, the first number of the line, and holds the
    // translated status: 5 on the wire is stored as waiting.
    ASSERT_TRUE(CallTable_Get(2, rec));
    EXPECT_EQ(rec.dwStatus, RIL_CALLSTAT_WAITING);

    // The list empties: ringing ends, the video bits go, the long tones are forgotten.
    SetPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
    PhoneInfo_SetValue(PhoneInfo::RingCount, 3);
    g_dwPendingLongDtmf = 2;
    g_dwParseNumber = 1;
    ASSERT_EQ(ParseGetCallList("0\r", blob, size), S_OK);
    // The voice ring bit outlives the empty list, although the ring count goes to 0.
    EXPECT_EQ(PhoneStatusBits(), PHONESTATUS_VOICERING);
    EXPECT_EQ(Phone(PhoneInfo::RingCount), 0u);
    EXPECT_EQ(g_dwPendingLongDtmf.load(), 0u);
    EXPECT_EQ(g_dwParseNumber.load(), 0u);
    EXPECT_FALSE(g_fWaitingCallPresent.load());
    EXPECT_FALSE(CallPresent(1));
    EXPECT_TRUE(plat::test::TraceContains("ParseGetCallList: Clean PhoneStatus flags for VT."));
}

TEST_F(CallListTest, DialTimeFormLeavesTheDialFlags)
{
    // The list below holds one active outgoing call, neither incoming nor waiting, so flags that
    // are still TRUE afterwards were not worked out from it.
    g_fDialAllowed = FALSE;
    g_fWaitingCallPresent = TRUE;
    g_fSingleIncomingCall = TRUE;
    g_dwPendingLongDtmf = 1;
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseDialCallList("+CLCC: 4,0,0,0,0\r\n0\r", blob, size), S_OK);
    ASSERT_EQ(size, 1072u);
    plat::LocalFree(blob);
    EXPECT_FALSE(g_fDialAllowed.load());
    EXPECT_TRUE(g_fWaitingCallPresent.load());
    EXPECT_TRUE(g_fSingleIncomingCall.load());
    EXPECT_EQ(g_dwPendingLongDtmf.load(), 1u);
    // The table and the counters are still brought up to date in this form.
    EXPECT_TRUE(CallPresent(4));
    EXPECT_EQ(Phone(PhoneInfo::VoiceOutCallCount), 1u);
}

TEST_F(CallListTest, BrokenListClearsTheTableAndChangesNothingElse)
{
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetCallList("+CLCC: 1,0,0,0,0\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    // Set after the good list, so that a change made by the broken one would show.
    g_fDialAllowed = FALSE;
    EXPECT_EQ(ParseGetCallList("+CLCC: 1,0\r\n0\r", blob, size), E_FAIL);
    RILCALLINFO rec;
    // The lookup succeeds even for a cleared entry. A cbSize of 0 is what marks it as empty, so
    // the return value alone does not prove that a call exists.
    ASSERT_TRUE(CallTable_Get(1, rec));
    EXPECT_EQ(rec.cbSize, 0u);
    EXPECT_FALSE(g_fDialAllowed.load());
    // The counter keeps the 1 from the good list, because a list that fails to parse is not
    // counted.
    EXPECT_EQ(Phone(PhoneInfo::VoiceOutCallCount), 1u);
    // The identifiers of the last good list stand.
    EXPECT_TRUE(CallPresent(1));
}

TEST_F(CallListTest, RequestQueuesTheListOrAnswersRightAfterARestart)
{
    HRESULT id = Call(&RILDrv_GetCallList, nullptr, 0);
    // A positive result is the request's identifier, and the answer record carries the same one.
    ASSERT_GT(id, 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+CLCC\r");
    EXPECT_EQ(cmds[0].api, 30);
    EXPECT_EQ(cmds[0].options, 0u);
    EXPECT_EQ(cmds[0].parse, &ParseGetCallList);

    // With the hook saying that a restart was recent, the request sends no command. The caller
    // gets an OK record without data at once, which reads as an empty list.
    g_callHooks.RecentlyRebooted = [] { return TRUE; };
    id = Call(&RILDrv_GetCallList, nullptr, 0);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(Commands().empty());
    auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_RESULT_OK);
    EXPECT_EQ(recs[0].id, static_cast<DWORD>(id));
    EXPECT_TRUE(recs[0].data.empty());

    EXPECT_EQ(RILDrv_GetCallList(nullptr, nullptr, 0), E_FAIL);
}

TEST_F(CallListTest, RestartWindowFollowsTheRebootTime)
{
    plat::SystemTime now{};
    plat::GetSystemTime(&now);
    g_stLastRebootTime = now;
    g_fRebootTimeValid = TRUE;
    // The clock steps add up: 9 s after the restart the window is still open, and at 11 s it has
    // closed.
    plat::AdvanceClock(9000);
    EXPECT_TRUE(DefaultCallHooks().RecentlyRebooted());
    plat::AdvanceClock(2000);
    EXPECT_FALSE(DefaultCallHooks().RecentlyRebooted());
    // Asking after the window has closed also clears the valid flag, so the query changes state.
    EXPECT_FALSE(g_fRebootTimeValid.load());
}

}  // namespace
}  // namespace callstest
