// The call reports fed through the dispatcher: ring, caller identity, call waiting, the supplementary-service
// notifications, call progress, the data-call reports and the call meter.
#include "calls/callnotify.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// Modem report lines are fed through the dispatcher, and the tests compare what the client
// receives with the expected code and payload. They also check side effects outside the record:
// registry values, phone status bits, the call table, trace text and journalled process starts.
// Most tests loop over a table inside a single fixture, so state left by one row is still there
// for the next unless the loop resets it. Several expectations depend on that, because a later row
// must put back a value that an earlier one changed.
constexpr char16_t kDriverKey[] = u"Drivers\\BuiltIn\\RIL";

class CallNotifyTest : public CallsTest {
protected:
    // One report as the modem sends it, and what the client received for it.
    std::vector<Record> Report(const std::string& line)
    {
        // The CR LF pairs frame the text as a complete response line. Records() hands over what
        // arrived since the previous call, which is why the table loops can expect exactly one
        // record per row without clearing anything themselves.
        Feed("\r\n" + line + "\r\n");
        return Records();
    }
    static DWORD RingingAddressId() { return RegDword(plat::RegRoot::LocalMachine, kDriverKey, u"RingingAddressId"); }
};

// ---------------------------------------------------------------------------------------------------------------
// +CRING

TEST_F(CallNotifyTest, ExtendedRingRecords)
{
    struct Row {
        const char* line;
        DWORD params;
        DWORD type;
        DWORD line2;
        DWORD sync;
        DWORD transparent;
        DWORD ringingAddressId;
    };
    // The data rows expect 0x7 instead of 0x5; the extra 0x2 announces the serial-port block.
    // VOICEX must come out as unknown, so a match on the VOICE prefix alone would fail. The FAX
    // row follows AUX VOICE, which left RingingAddressId at 1, and so proves that a ring on the
    // first line writes the value back to 0.
    const Row rows[] = {
        {"+CRING: VOICE", 0x5, RIL_CALLTYPE_VOICE, 0, 0, 0, 0},
        {"+CRING: AUX VOICE", 0x5, RIL_CALLTYPE_VOICE, 1, 0, 0, 1},
        {"+CRING: FAX", 0x5, RIL_CALLTYPE_FAX, 0, 0, 0, 0},
        {"+CRING: ASYNC", 0x7, RIL_CALLTYPE_DATA, 0, 0, 1, 0},
        {"+CRING: REL ASYNC", 0x7, RIL_CALLTYPE_DATA, 0, 0, 0, 0},
        {"+CRING: REL SYNC", 0x7, RIL_CALLTYPE_DATA, 0, 1, 0, 0},
        {"+CRING: GPRS \"IP\"", 0x5, RIL_CALLTYPE_UNKNOWN, 0, 0, 0, 0},
        {"+CRING: VOICEX", 0x5, RIL_CALLTYPE_UNKNOWN, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        auto recs = Report(r.line);
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(recs[0].code, RIL_NOTIFY_RING);
        RILRINGINFO ri = As<RILRINGINFO>(recs[0].data);
        // Eight DWORDs: four of the ring record itself and four of the nested serial-port block,
        // which reports its own size of 16.
        EXPECT_EQ(ri.cbSize, 32u);
        EXPECT_EQ(ri.dwParams, r.params);
        EXPECT_EQ(ri.dwCallType, r.type);
        EXPECT_EQ(ri.dwAddressId, r.line2);
        // The nested block is meaningful only when its parameter bit is set. Otherwise even its
        // cbSize stays 0, so a reader has to test dwParams first.
        if ((r.params & RIL_PARAM_RI_SERIALPORTINFO) != 0) {
            EXPECT_EQ(ri.rspiSerialPortInfo.cbSize, 16u);
            EXPECT_EQ(ri.rspiSerialPortInfo.dwParams, 0x3u);
            EXPECT_EQ(ri.rspiSerialPortInfo.dwSynchronous, r.sync);
            EXPECT_EQ(ri.rspiSerialPortInfo.dwTransparent, r.transparent);
        } else {
            EXPECT_EQ(ri.rspiSerialPortInfo.cbSize, 0u);
        }
        EXPECT_EQ(RingingAddressId(), r.ringingAddressId);
    }
    // A voice ring marks the alerting voice call for the platform.
    EXPECT_NE(PhoneStatusBits() & PHONESTATUS_VOICERING, 0u);
}

// SYNC without REL takes a different path from the other rings: a video-call record comes first
// and the ring that follows has no payload. The number of records depends on g_dwLastCLIP, two
// when it is 1 and three when it is 0.
TEST_F(CallNotifyTest, SynchronousTransparentRingIsAnIncomingVideoCall)
{
    for (DWORD lastClip : {1u, 0u}) {
        SCOPED_TRACE(lastClip);
        g_dwLastCLIP = lastClip;
        // Both passes expect the same two video bits, so they are cleared here; otherwise the
        // second pass would succeed on what the first one left behind.
        ClearPhoneStatusBits(0xFFFFFFFF);
        auto recs = Report("+CRING: SYNC");
        ASSERT_EQ(recs.size(), lastClip == 0 ? 3u : 2u);
        EXPECT_EQ(recs[0].code, RIL_NOTIFY_INCOMINGVIDEOCALL);
        EXPECT_TRUE(recs[0].data.empty());
        if (lastClip == 0) {
            // Without caller identity presentation no +CLIP follows: an empty caller identity stands in.
            EXPECT_EQ(recs[1].code, RIL_NOTIFY_CALLERID);
            EXPECT_TRUE(recs[1].data.empty());
        }
        // The ring is last in both cases, at index 1 or at index 2 behind the empty caller
        // identity, hence back() and not a fixed index.
        EXPECT_EQ(recs.back().code, RIL_NOTIFY_RING);
        EXPECT_TRUE(recs.back().data.empty());
        EXPECT_EQ(PhoneStatusBits() & (PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL),
                  PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// +CLIP and +COLP

TEST_F(CallNotifyTest, CallerIdentityFields)
{
    struct Row {
        const char* line;
        bool extended;
        DWORD params;
        const char16_t* number;
        const char16_t* sub;
        const char16_t* alpha;
        DWORD validity;
    };
    // In dwParams 0x1 stands for the number, 0x2 for the subaddress, 0x4 for the name and 0x8 for
    // the validity. The validity is the reported value plus one, so 0 gives 1 and 1 gives 2; 3
    // gives 4 with the extended setting but stays 3 without it. A quoted empty number still sets
    // 0x1, whereas a number with nothing behind its comma yields a record with no fields at all.
    // The leading '+' is not part of the stored address.
    const Row rows[] = {
        {"+CLIP: \"0123456\",129", false, 0x1, u"0123456", u"", u"", 0},
        {"+CLIP: \"0123456\",129,,,,3", false, 0x9, u"0123456", u"", u"", 3},
        {"+CLIP: \"0123456\",129,,,,3", true, 0x9, u"0123456", u"", u"", 4},
        {"+CLIP: \"0123456\",129,,,,1", false, 0x9, u"0123456", u"", u"", 2},
        {"+CLIP: \"+4930\",145,\"12\",128,\"Anna\",0", false, 0xF, u"4930", u"12", u"Anna", 1},
        {"+CLIP: \"\",128,,,\"Withheld\",1", false, 0xD, u"", u"", u"Withheld", 2},
        {"+CLIP: \"0123\",", false, 0x0, u"", u"", u"", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        g_fExtendedCliValidity = r.extended ? TRUE : FALSE;
        // The trace has to start empty for each row: the second row leaves the "unavailable" text
        // behind and the third, with the extended setting on, expects it to be absent.
        plat::test::Reset();
        auto recs = Report(r.line);
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(recs[0].code, RIL_NOTIFY_CALLERID);
        RILREMOTEPARTYINFO rp = As<RILREMOTEPARTYINFO>(recs[0].data);
        EXPECT_EQ(rp.cbSize, 1576u);
        EXPECT_EQ(rp.dwParams, r.params);
        EXPECT_EQ(W(rp.raAddress.wszAddress), r.number);
        EXPECT_EQ(W(rp.rsaSubAddress.wszSubAddress), r.sub);
        EXPECT_EQ(W(rp.wszDescription), r.alpha);
        EXPECT_EQ(rp.dwValidity, r.validity);
        // The expectation is derived from the last character of the line. That works because no
        // row ends in 3 for another reason; a new row ending in that digit would need a validity
        // of 3 there.
        EXPECT_EQ(plat::test::TraceContains("ParseRemotePartyInfo: Set to unavailable call type."),
                  !r.extended && std::string(r.line).back() == '3');
        // The call indicator: a caller is presented.
        EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"LEDCount"), 2u);
    }
}

// The line has the same layout as a +CLIP report, but it is delivered under another code, without
// the validity bit, and must leave the call indicator alone.
TEST_F(CallNotifyTest, ConnectedLineHasNoValidityAndNoIndicator)
{
    auto recs = Report("+COLP: \"0123456\",129,,,\"Bob\"");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].code, RIL_NOTIFY_DIALEDID);
    RILREMOTEPARTYINFO rp = As<RILREMOTEPARTYINFO>(recs[0].data);
    // 0x5 is the number (0x1) plus the name (0x4); the empty subaddress fields add no bit.
    EXPECT_EQ(rp.dwParams, 0x5u);
    EXPECT_EQ(W(rp.wszDescription), u"Bob");
    EXPECT_NE(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"LEDCount"), 2u);
}

// Query answers share the prefixes; malformed reports are declined. Neither reaches the client.
TEST_F(CallNotifyTest, QueryAnswersAndBrokenReportsAreNotNotifications)
{
    // Many of these lie just outside something accepted elsewhere in these tests: +CSSU 11 against
    // 10, %CPI message 10 against 9, call type 11 against 10, and +CSSI 4 without the index that
    // "4,3" supplies. Others lack a required field, such as the class in +CCWA, or carry trailing
    // text, as in 12x. Extending an accepted range means moving the matching line here too.
    const char* lines[] = {
        "+CLIP: 1,1",           "+COLP: 0,2",           "+CCWA: 1,1",         "+CLIP: \"0123\",12x",
        "+CLIP: \"0123\",129,,,,4", "+CCWA: \"0123\",129", "+CSSI: 4",          "+CSSI: 9",
        "+CSSU: 11",            "%CPI: 1,10,0,1",        "%CPI: 1,6,0",        "%CPI: 1,6,0,1,0,11",
        "%CPI: 1,6,0,1,0,0,\"1\",129,16,", "+CHSR: 2,1,0,4", "@VYKDIS: zz",
    };
    for (const char* l : lines) {
        SCOPED_TRACE(l);
        // Feed() is used directly because the records may be read only after the final result
        // below has gone through as well.
        Feed("\r\n" + std::string(l) + "\r\n");
        // A final result behind the line completes whatever the framer kept.
        Feed("0\r");
        // The "0" may produce a result record of its own, so that code is tolerated, and so is an
        // empty list. Any notification code fails the test.
        for (const Record& r : Records()) {
            EXPECT_TRUE(r.code == 0 || r.code == RIL_RESULT_OK) << std::hex << r.code;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// +CCWA

TEST_F(CallNotifyTest, CallWaitingClassesAndLines)
{
    struct Row {
        const char* line;
        DWORD type;
        DWORD addressId;
        DWORD ringingAddressId;
        DWORD params;
        DWORD partyParams;
        DWORD validity;
    };
    // Class 89 is voice on address 1 and sets RingingAddressId to 1. Class 256 is also voice on
    // address 1 but must return the registry value to 0, which the row order checks. Class 8 has
    // no known call type and is still delivered. The party fields use the +CLIP rules: "Al" with a
    // final 0 gives 0xD, that is number, name and validity, with a validity of 1.
    const Row rows[] = {
        {"+CCWA: \"0123456\",129,1", RIL_CALLTYPE_VOICE, 0, 0, 0x3, 0x1, 0},
        {"+CCWA: \"0123456\",129,89", RIL_CALLTYPE_VOICE, 1, 1, 0x3, 0x1, 0},
        {"+CCWA: \"0123456\",129,256", RIL_CALLTYPE_VOICE, 1, 0, 0x3, 0x1, 0},
        {"+CCWA: \"0123456\",129,8", RIL_CALLTYPE_UNKNOWN, 0, 0, 0x3, 0x1, 0},
        {"+CCWA: \"0123456\",129,4,\"Fax\"", RIL_CALLTYPE_FAX, 0, 0, 0x3, 0x5, 0},
        {"+CCWA: \"0123456\",129,32,,1", RIL_CALLTYPE_DATA, 0, 0, 0x3, 0x9, 2},
        {"+CCWA: \"0123456\",129,1,\"Al\",0", RIL_CALLTYPE_VOICE, 0, 0, 0x3, 0xD, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        // Cleared for each row so that a TRUE set by an earlier voice row cannot pass for the
        // result of a fax, data or unknown one.
        g_fWaitingCallPresent = FALSE;
        auto recs = Report(r.line);
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(recs[0].code, RIL_NOTIFY_CALLWAITING);
        RILCALLWAITINGINFO cw = As<RILCALLWAITINGINFO>(recs[0].data);
        // Four DWORDs of its own, 16 bytes, plus the embedded caller record of 1576.
        EXPECT_EQ(cw.cbSize, 1592u);
        EXPECT_EQ(cw.dwParams, r.params);
        EXPECT_EQ(cw.dwCallType, r.type);
        EXPECT_EQ(cw.dwAddressId, r.addressId);
        EXPECT_EQ(cw.rrpiCallerInfo.dwParams, r.partyParams);
        EXPECT_EQ(cw.rrpiCallerInfo.dwValidity, r.validity);
        EXPECT_EQ(W(cw.rrpiCallerInfo.raAddress.wszAddress), u"0123456");
        EXPECT_EQ(RingingAddressId(), r.ringingAddressId);
        EXPECT_EQ(g_fWaitingCallPresent.load(), r.type == RIL_CALLTYPE_VOICE ? TRUE : FALSE);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// +CSSU and +CSSI

TEST_F(CallNotifyTest, SupplementaryServiceNotifications)
{
    // Code 5 is turned into a disconnect notification whose payload is a single DWORD naming the
    // remote side, not into the general supplementary-service record.
    auto recs = Report("+CSSU: 5");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_DISCONNECT);
    EXPECT_EQ(recs[0].data, rsptest::Dw({RIL_DISCINIT_REMOTE}));

    // Forwarded calls: a popup only when the operator asks for it, never a notification.
    EXPECT_TRUE(Report("+CSSU: 0").empty());
    // This check has to come before the setting is written, because the same report starts the
    // program afterwards. The pair also shows that a changed setting takes effect without a
    // restart.
    EXPECT_FALSE(plat::test::JournalContains("netmsgui.exe"));
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"SOFTWARE\\OEM\\PhoneSetting", u"EnableCFBMessage", 1);
    EXPECT_TRUE(Report("+CSSU: 0").empty());
    EXPECT_TRUE(plat::test::JournalContains("process: start \"netmsgui.exe\" args=\"78\""));
    EXPECT_TRUE(Report("+CSSU: 10").empty());
    EXPECT_TRUE(plat::test::JournalContains("process: start \"netmsgui.exe\" args=\"70\""));

    recs = Report("+CSSU: 2,7,\"+4930\",145,\"12\",128");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].code, RIL_NOTIFY_UNSOLICITEDSS);
    RILUNSOLICITEDSSINFO us = As<RILUNSOLICITEDSSINFO>(recs[0].data);
    EXPECT_EQ(us.cbSize, 1068u);
    // Code 0x1, index 0x2, address 0x4 and subaddress 0x8. The next report leaves the index and
    // subaddress out, which gives 0x5.
    EXPECT_EQ(us.dwParams, 0xFu);
    EXPECT_EQ(us.dwCode, 2u);
    EXPECT_EQ(us.dwCUGIndex, 7u);
    EXPECT_EQ(W(us.raAddress.wszAddress), u"4930");
    EXPECT_EQ(W(us.rsaSubAddress.wszSubAddress), u"12");
    recs = Report("+CSSU: 3,,\"0123\",129");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(As<RILUNSOLICITEDSSINFO>(recs[0].data).dwParams, 0x5u);

    recs = Report("+CSSI: 4,3");
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].code, RIL_NOTIFY_INTERMEDIATESS);
    EXPECT_EQ(recs[0].data, rsptest::Dw({16, 0x3, 4, 3}));
    recs = Report("+CSSI: 1");
    ASSERT_EQ(recs.size(), 1u);
    // A missing index clears bit 0x2 and leaves 0 in its slot, so the parameter mask is what tells
    // "no index" from index 0.
    EXPECT_EQ(recs[0].data, rsptest::Dw({16, 0x1, 1, 0}));
    EXPECT_TRUE(plat::test::JournalContains("process: start \"netmsgui.exe\" args=\"20\""));
    Report("+CSSI: 0");
    EXPECT_TRUE(plat::test::JournalContains("process: start \"netmsgui.exe\" args=\"19\""));
}

// ---------------------------------------------------------------------------------------------------------------
// %CPI

TEST_F(CallNotifyTest, CallProgressRecords)
{
    struct Row {
        const char* line;
        DWORD id;
        DWORD params;
        DWORD status;
        DWORD direction;
        DWORD type;
        DWORD code;
    };
    // Shared by all rows except the first, which spells out 0x1 because its status bit must be
    // absent. Other rows keep the bit although their status is UNKNOWN, so mask and value are
    // checked separately.
    constexpr DWORD kIdCpi = RIL_PARAM_CI_ID | RIL_PARAM_CI_CPISTATUS;
    // The fourth field decides how cause 16 is reported: with 1 the status is withheld, with 0 the
    // call is disconnected, and both keep code 7. Causes 17 and 21 give codes 5 and 2 and add bit
    // 0x100. In the fifth field 1 becomes direction 1 and 0 becomes direction 2; in the sixth 0
    // becomes type 1, 1 becomes type 2, and 5 or 10 become 0. A line that stops after four fields
    // sets neither 0x2 nor 0x8.
    const Row rows[] = {
        // Normal clearing on a traffic channel: no longer "disconnected".
        {"%CPI: 1,1,0,1,0,0,\"0123456\",129,16", 1, 0x1 | 0x2 | 0x8 | 0x20, RIL_CPISTAT_UNKNOWN, 2, 1, 7},
        {"%CPI: 1,1,0,1,0,0,\"0123456\",129,17", 1, kIdCpi | 0x2 | 0x8 | 0x20 | 0x100, RIL_CPISTAT_DISCONNECTED,
         2, 1, 5},
        {"%CPI: 1,1,0,0,0,0,\"0123456\",129,16", 1, kIdCpi | 0x2 | 0x8 | 0x20, RIL_CPISTAT_DISCONNECTED, 2, 1, 7},
        {"%CPI: 1,1,0,1,0,0,\"0123456\",129,21", 1, kIdCpi | 0x2 | 0x8 | 0x20 | 0x100, RIL_CPISTAT_DISCONNECTED,
         2, 1, 2},
        {"%CPI: 2,6,0,1,1,0", 2, kIdCpi | 0x2 | 0x8, RIL_CPISTAT_CONNECTED, 1, 1, 7},
        {"%CPI: 3,4,0,0,1,1", 3, kIdCpi | 0x2 | 0x8, RIL_CPISTAT_NEW_INCOMING, 1, 2, 7},
        {"%CPI: 3,4,0,0,0,0", 3, kIdCpi | 0x2 | 0x8, RIL_CPISTAT_NEW_OUTGOING, 2, 1, 7},
        {"%CPI: 4,9,0,0,0,5,\"1\",129,,0", 4, kIdCpi | 0x2 | 0x8 | 0x20, RIL_CPISTAT_NEW_OUTGOING, 2, 0, 7},
        {"%CPI: 4,7,0,0,0,0,\"1\",129,,0", 4, kIdCpi | 0x2 | 0x8 | 0x20 | 0x100, RIL_CPISTAT_DISCONNECTED, 2, 1,
         2},
        {"%CPI: 5,2,1,1", 5, kIdCpi, RIL_CPISTAT_UNKNOWN, 0, 0, 7},
        {"%CPI: 5,3,0,1,0,10", 5, kIdCpi | 0x2 | 0x8, RIL_CPISTAT_UNKNOWN, 2, 0, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        auto recs = Report(r.line);
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(recs[0].code, RIL_NOTIFY_CALLPROGRESSINFO);
        RILCALLINFO ci = As<RILCALLINFO>(recs[0].data);
        EXPECT_EQ(ci.cbSize, 1072u);
        EXPECT_EQ(ci.dwID, r.id);
        EXPECT_EQ(ci.dwParams, r.params);
        EXPECT_EQ(ci.dwStatus, r.status);
        EXPECT_EQ(ci.dwDirection, r.direction);
        EXPECT_EQ(ci.dwType, r.type);
        EXPECT_EQ(ci.dwDisconnectCode, r.code);
        // The call table follows the report.
        RILCALLINFO stored;
        ASSERT_TRUE(CallTable_Get(r.id, stored));
        // The comparison covers every byte, unused string space included, so the table has to hold
        // the whole record. Identifiers repeat across rows, which also shows that a later report
        // replaces the earlier entry.
        EXPECT_EQ(std::memcmp(&stored, &ci, sizeof(ci)), 0);
    }
    // A report for an identifier beyond the table still reaches the clients.
    auto recs = Report("%CPI: 12,6,0,1,0,0");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(As<RILCALLINFO>(recs[0].data).dwID, 12u);
}

// ---------------------------------------------------------------------------------------------------------------
// +CR, +CHSR, +CCCM

TEST_F(CallNotifyTest, DataCallReportsAndCallMeter)
{
    struct Row {
        const char* line;
        DWORD code;
        std::vector<BYTE> data;
    };
    // For +CR the last two DWORDs are synchronous and transparent, and REL clears the latter. For
    // +CHSR the third value 9 becomes 0, and the fourth maps 4 to 2, 8 to 4 and 2 to 0, with the
    // mask still 0xF. The meter text is hexadecimal: "00001E" is 0x1E, or 30.
    const Row rows[] = {
        {"+CR: ASYNC", RIL_NOTIFY_DATASVCNEGOTIATED, rsptest::Dw({16, 3, 0, 1})},
        {"+CR: SYNC", RIL_NOTIFY_DATASVCNEGOTIATED, rsptest::Dw({16, 3, 1, 1})},
        {"+CR: REL ASYNC", RIL_NOTIFY_DATASVCNEGOTIATED, rsptest::Dw({16, 3, 0, 0})},
        {"+CR: REL SYNC", RIL_NOTIFY_DATASVCNEGOTIATED, rsptest::Dw({16, 3, 1, 0})},
        {"+CHSR: 2,1,4,4", RIL_NOTIFY_HSCSDPARAMSNEGOTIATED, rsptest::Dw({24, 0xF, 2, 1, 4, 2})},
        {"+CHSR: 2,1,9,8", RIL_NOTIFY_HSCSDPARAMSNEGOTIATED, rsptest::Dw({24, 0xF, 2, 1, 0, 4})},
        {"+CHSR: 3,2,1,2", RIL_NOTIFY_HSCSDPARAMSNEGOTIATED, rsptest::Dw({24, 0xF, 3, 2, 1, 0})},
        {"+CCCM: \"00001E\"", RIL_NOTIFY_CALLMETER, rsptest::Dw({0x1E})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        auto recs = Report(r.line);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].code, r.code);
        EXPECT_EQ(recs[0].data, r.data);
    }
    // Other services and meters are dropped without a notification.
    EXPECT_TRUE(Report("+CR: GPRS").empty());
    // The same amount as in the table, but decimal and without quotes; the quoted form is the one
    // that gets through.
    EXPECT_TRUE(Report("+CCCM: 30").empty());
    // The next report still gets through.
    EXPECT_EQ(Report("+CCCM: \"1\"").size(), 1u);
}

}  // namespace
}  // namespace callstest
