// Call control requests: the dial string and its filter, answer, hang-up, call management and transfer.
#include "calls/callctrl.h"

#include "calls/calllist.h"
#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// Checks how call control requests become AT commands. The table tests call the compose functions
// directly for texts and options. The fixture tests send whole requests through the client path
// and inspect the commands queued, their order and the notification attached. Much of the
// behaviour hangs on shared flags, status bits and registry values that one request sets or uses
// up, so several tests repeat a request to show what is left. Commands() also empties the queue,
// so each call shows only what was queued since the last one.
constexpr DWORD kNoFeatures = 0xFFFFFFFF;

struct DialCase {
    const char* name;
    std::string address;
    DWORD type;
    DWORD options;
    DWORD features;   // kNoFeatures: "Features" cannot be read
    HRESULT result;
    std::string text;
    DWORD queueOptions;
};

// Option bit 1 adds I, bit 2 adds i and bit 4 adds G, so 5 gives "GI", and 3 gives only "I". An
// identity prefix turns into the matching suffix if digits follow; *31# stays in the number when
// its feature bit is set or the value is unreadable. From 44 digits the queue options gain
// 0x10000, and a data call gains 0x8000. The limit of 252 applies to the digits alone: the suffix,
// semicolon and CR still fit behind them.
const std::vector<DialCase> kDials = {
    {"*31# presents the identity", "*31#0123456", 1, 0, 0, S_OK, "ATD0123456i;\r", 0x810},
    {"*31# kept with feature bit 0x2000000", "*31#0123456", 1, 0, 0x2000000, S_OK, "ATD*31#0123456;\r", 0x810},
    {"*31# kept without a Features value", "*31#0123456", 1, 0, kNoFeatures, S_OK, "ATD*31#0123456;\r", 0x810},
    {"#31# restricts the identity", "#31#1234", 1, 0, 0, S_OK, "ATD1234I;\r", 0x810},
    {"#31# alone is dialled as it is", "#31#", 1, 0, 0, S_OK, "ATD#31#;\r", 0x810},
    {"spaces, brackets and hyphens are dropped", "+49 (30) 123-45", 1, 0, 0, S_OK, "ATD+493012345;\r", 0x810},
    {"lower-case pauses are dropped, upper-case kept", "12p3w4P5W,!@T", 1, 0, 0, S_OK, "ATD1234P5W,!@T;\r", 0x810},
    {"nothing left", "---", 1, 0, 0, E_INVALIDARG, "", 0},
    {"43 digits", std::string(43, '1'), 1, 0, 0, S_OK, "ATD" + std::string(43, '1') + ";\r", 0x810},
    {"44 digits are a long dial", std::string(44, '1'), 1, 0, 0, S_OK, "ATD" + std::string(44, '1') + ";\r",
     0x10810},
    {"252 digits keep the suffix", std::string(252, '2'), 1, 5, 0, S_OK, "ATD" + std::string(252, '2') + "GI;\r",
     0x10810},
    {"253 digits do not fit", std::string(253, '2'), 1, 0, 0, E_INVALIDARG, "", 0},
    {"data call: no semicolon, connect delay", "123", 2, 0, 0, S_OK, "ATD123\r", 0x8810},
    {"fax call", "123", 3, 0, 0, S_OK, "ATD123\r", 0x810},
    {"voice/data type 4 is a voice dial", "123", 4, 0, 0, S_OK, "ATD123;\r", 0x810},
    {"type 5", "123", 5, 0, 0, S_OK, "ATD123\r", 0x810},
    {"type 0", "123", 0, 0, 0, E_INVALIDARG, "", 0},
    {"type 6", "123", 6, 0, 0, E_INVALIDARG, "", 0},
    {"closed group and restriction", "123", 1, 5, 0, S_OK, "ATD123GI;\r", 0x810},
    {"presentation", "123", 1, 2, 0, S_OK, "ATD123i;\r", 0x810},
    {"restriction wins over presentation", "123", 1, 3, 0, S_OK, "ATD123I;\r", 0x810},
    {"CR ends no command line", "123\r;ATH", 1, 0, 0, E_INVALIDARG, "", 0},
    {"LF", "12\n3", 1, 0, 0, E_INVALIDARG, "", 0},
    {"semicolon", "12;3", 1, 0, 0, E_INVALIDARG, "", 0},
    {"double quote", "12\"3", 1, 0, 0, E_INVALIDARG, "", 0},
    {"Ctrl-Z", "12\x1A", 1, 0, 0, E_INVALIDARG, "", 0},
};

TEST(DialStringTest, FilterPrefixesAndSuffixes)
{
    for (const DialCase& c : kDials) {
        SCOPED_TRACE(c.name);
        DialCommand d;
        // The marker becomes a null pointer, which is different from a value of 0: with 0 the *31#
        // prefix is converted, with null it is kept.
        const DWORD* features = c.features == kNoFeatures ? nullptr : &c.features;
        ASSERT_EQ(ComposeDialCommand(c.address.c_str(), c.type, c.options, features, d), c.result);
        if (c.result < 0) continue;
        EXPECT_EQ(std::string(d.szText), c.text);
        EXPECT_EQ(d.dwOptions, c.queueOptions);
    }
}

TEST(DialStringTest, AddressIsReadAtMostTo256Bytes)
{
    char address[300];
    std::memset(address, '7', sizeof(address));
    DialCommand d;
    // 256 digits without a terminator: only the record's 256 bytes count, and they are too many.
    EXPECT_EQ(ComposeDialCommand(address, 1, 0, nullptr, d), E_INVALIDARG);
    // The first 255 bytes are dropped as hyphens and the 9 sits in the last byte that may be read.
    // The 7s behind it are still there, so reading one byte too many would show up as "ATD97".
    std::memset(address, '-', 256);
    address[255] = '9';
    ASSERT_EQ(ComposeDialCommand(address, 1, 0, nullptr, d), S_OK);
    EXPECT_STREQ(d.szText, "ATD9;\r");
}

class CallCtrlTest : public CallsTest {
protected:
    HRESULT Dial(const std::string& address, DWORD type = 1, DWORD options = 0)
    {
        RILDIALINPUT in{};
        // The zeroed record supplies the terminator for shorter addresses. One of 256 characters
        // or more fills the field and leaves none.
        std::memcpy(in.szAddress, address.data(), std::min<size_t>(address.size(), 256));
        in.dwCallType = type;
        in.dwOptions = options;
        return Call(&RILDrv_Dial, &in, sizeof(in));
    }
    HRESULT Manage(DWORD cmd, DWORD id)
    {
        RILMANAGECALLSINPUT in{cmd, id};
        return Call(&RILDrv_ManageCalls, &in, sizeof(in));
    }
    // Run for its side effect: the parsed list becomes the known calls that later ManageCalls
    // requests look up. The returned block is not needed and is freed. A failed ASSERT here ends
    // only this helper, not the calling test.
    static void ListCalls(const char* text)
    {
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseGetCallList(text, blob, size), S_OK);
        plat::LocalFree(blob);
    }
};

TEST_F(CallCtrlTest, VoiceDialRefreshesTheCallListAndCarriesTheConnectRecord)
{
    HRESULT id = Dial("0123456");
    ASSERT_GT(id, 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 2u);
    // The dial is of higher priority than the internal call list queued just before it.
    EXPECT_EQ(cmds[0].text, "ATD0123456;\r");
    EXPECT_EQ(cmds[0].options, 0x810u);
    EXPECT_EQ(cmds[0].api, 25);
    EXPECT_FALSE(cmds[0].internal);
    ASSERT_TRUE(cmds[0].hasNotification);
    EXPECT_EQ(cmds[0].ndCode, RIL_NOTIFY_CONNECT);
    // Four DWORDs, the first being their total size of 16 bytes.
    EXPECT_EQ(cmds[0].ndData, rsptest::Dw({16, 1, 1, 0}));
    EXPECT_EQ(cmds[1].text, "AT+CLCC\r");
    EXPECT_TRUE(cmds[1].internal);
    // The list refresh that goes with a dial has its own parser and timeout, unlike a list the
    // client asks for.
    EXPECT_EQ(cmds[1].parse, &ParseDialCallList);
    EXPECT_EQ(cmds[1].timeout, 20000u);
}

TEST_F(CallCtrlTest, DialRefusalsQueueNothing)
{
    plat::RegSetString(plat::RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"MMI_String_from_Dialer", u"*43#");
    // This is the flag that the activity status parser clears and sets. While it is off, even a
    // valid number is refused.
    g_fDialAllowed = FALSE;
    EXPECT_EQ(Dial("123"), E_FAIL);
    EXPECT_TRUE(Commands().empty());
    // The dialer's MMI string is gone once a dial got past the client check.
    std::u16string mmi;
    EXPECT_FALSE(plat::RegGetString(plat::RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"MMI_String_from_Dialer",
                                    &mmi));
    // Dialling has to be allowed again first, or the E_FAIL of that check would hide the argument
    // errors tested next.
    g_fDialAllowed = TRUE;
    EXPECT_EQ(Dial("---"), E_INVALIDARG);
    EXPECT_EQ(Dial("12\r;+CFUN=0"), E_INVALIDARG);
    EXPECT_EQ(Dial("123", 0), E_INVALIDARG);
    // An empty address gives E_FAIL, whereas one that only becomes empty after filtering, such as
    // "---", gives E_INVALIDARG.
    EXPECT_EQ(Dial(""), E_FAIL);
    EXPECT_EQ(RILDrv_Dial(nullptr, nullptr, 0), E_FAIL);
    // Covers all the refusals since the last check, as none of them was followed by a read of the
    // queue.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(CallCtrlTest, DataDialSetsThePortAndTheBearer)
{
    constexpr char16_t kExt[] = u"ControlPanel\\PhoneExtendFunction";
    struct Row {
        DWORD isdn, speed, name, ce;
        bool bearer;
    };
    // A bearer command is sent only if CSDISDNEnable is 1 and the speed is 14: speed 7 or a
    // disabled setting leaves it out. The middle row's values 14, 0 and 1 then appear in that
    // order in AT+CBST.
    const Row rows[] = {{1, 7, 0, 1, false}, {1, 14, 0, 1, true}, {0, 14, 0, 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.speed);
        plat::RegSetDword(plat::RegRoot::CurrentUser, kExt, u"CSDISDNEnable", r.isdn);
        plat::RegSetDword(plat::RegRoot::CurrentUser, kExt, u"CBSTSpeed", r.speed);
        plat::RegSetDword(plat::RegRoot::CurrentUser, kExt, u"CBSTName", r.name);
        plat::RegSetDword(plat::RegRoot::CurrentUser, kExt, u"CBSTCe", r.ce);
        ASSERT_GT(Dial("123", 2), 0);
        auto cmds = Commands();
        ASSERT_EQ(cmds.size(), r.bearer ? 3u : 2u);
        EXPECT_EQ(cmds[0].text, r.bearer ? "AT+CBST=14,0,1\r" : "ATD123\r");
        if (r.bearer) {
            EXPECT_EQ(cmds[0].api, 48);
            EXPECT_EQ(cmds[0].timeout, 10000u);
            EXPECT_EQ(cmds[1].text, "ATD123\r");
        }
        // The bearer has to be set before the call is made, so when it is sent the dial moves from
        // first place to second.
        const QueuedCmd& dial = cmds[r.bearer ? 1 : 0];
        EXPECT_EQ(dial.options, 0x8810u);
        // Unlike a voice dial, a data dial carries no connect record.
        EXPECT_FALSE(dial.hasNotification);
        std::u16string port;
        ASSERT_TRUE(plat::RegGetString(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"DataPort", &port));
        EXPECT_EQ(port, u"SMD9:");
    }
}

TEST_F(CallCtrlTest, ToolkitVideoAndLongToneMarksAreConsumedByTheNextDial)
{
    // Three separate marks are set at once. The first replaces the dial text with AT+GTKD=1, the
    // second sets the video call bit, and the tone state adds a command that stops the tone '5'.
    g_frameHooks.SetToolkitDialPending();
    g_fVideoCallArmed = TRUE;
    g_fEnableDTMFSupport = TRUE;
    g_fLongDtmfActive = TRUE;
    g_chLongDtmf = '5';
    g_dwPendingLongDtmf = 3;
    ASSERT_GT(Dial("123"), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "AT+GTKD=1\r");
    EXPECT_EQ(texts[1], "AT$VTS=5,0\r");
    EXPECT_EQ(texts[2], "AT+CLCC\r");
    EXPECT_EQ(PhoneStatusBits() & PHONESTATUS_VIDEOCALL, PHONESTATUS_VIDEOCALL);
    EXPECT_FALSE(g_fVideoCallArmed.load());
    EXPECT_FALSE(g_fLongDtmfActive.load());
    EXPECT_EQ(g_chLongDtmf.load(), LONGDTMF_IDLE);
    EXPECT_EQ(g_dwPendingLongDtmf.load(), 0u);

    // The same request again gives a plain dial and the list refresh, which proves that each mark
    // works for one dial only.
    ASSERT_GT(Dial("123"), 0);
    texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "ATD123;\r");

    // Without long-tone support a sounding tone is not stopped.
    g_fEnableDTMFSupport = FALSE;
    g_fLongDtmfActive = TRUE;
    ASSERT_GT(Dial("123"), 0);
    EXPECT_EQ(Texts().size(), 2u);
    // The tone is not stopped, and its flag is not cleared either, so the state still tells that
    // it is sounding.
    EXPECT_TRUE(g_fLongDtmfActive.load());
}

TEST_F(CallCtrlTest, AnswerEndsTheRingingAndTakesTheKnownCallType)
{
    SetPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
    PhoneInfo_SetValue(PhoneInfo::RingCount, 2);
    g_fSingleIncomingCall = TRUE;
    ASSERT_GT(Call(&RILDrv_Answer, nullptr, 0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "ATA\r");
    EXPECT_EQ(cmds[0].options, 0x20u);
    EXPECT_EQ(cmds[0].api, 26);
    EXPECT_EQ(cmds[0].ndCode, RIL_NOTIFY_CONNECT);
    EXPECT_EQ(cmds[0].ndData, rsptest::Dw({16, 1, 1, 0}));
    // Answering ends the ringing but keeps the video call bit, as the call goes on; hanging up
    // clears that one too.
    EXPECT_EQ(PhoneStatusBits(), PHONESTATUS_VIDEOCALL);
    EXPECT_EQ(Phone(PhoneInfo::RingCount), 0u);
    EXPECT_FALSE(g_fSingleIncomingCall.load());
}

TEST_F(CallCtrlTest, HangupNotifiesLocalDisconnectOrTheOwnersHangup)
{
    SetPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEORING | PHONESTATUS_VIDEOCALL);
    // Fixes the clock so that the release time can be compared. The check allows for later ticks.
    plat::test::SetTick(5000);
    ASSERT_GT(Call(&RILDrv_Hangup, nullptr, 0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "ATH\r");
    EXPECT_EQ(cmds[0].options, 0x8u);
    EXPECT_EQ(cmds[0].api, 27);
    EXPECT_EQ(cmds[0].ndCode, RIL_NOTIFY_DISCONNECT);
    EXPECT_EQ(cmds[0].ndData, rsptest::Dw({1}));
    EXPECT_EQ(PhoneStatusBits(), 0u);
    EXPECT_GE(g_dwLastReleaseTick.load(), 5000u);

    // Set to 0 so that the check below can tell that this kind of hang-up records no release time.
    g_dwLastReleaseTick = 0;
    // An exclusive client's hang-up is announced as the owner's, with no data, instead of as a
    // disconnect with the value 1. The toolkit mark set next changes only the command text.
    m_client->SetFlags(CRilClientHandle::FLAG_EXCLUSIVE);
    g_frameHooks.SetToolkitHangupPending();
    ASSERT_GT(Call(&RILDrv_Hangup, nullptr, 0), 0);
    cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+GTKD=0\r");
    EXPECT_EQ(cmds[0].ndCode, RIL_NOTIFY_OWNERHANGUP);
    EXPECT_TRUE(cmds[0].ndData.empty());
    EXPECT_EQ(g_dwLastReleaseTick.load(), 0u);
    m_client->ClearFlags(CRilClientHandle::FLAG_EXCLUSIVE);
    ASSERT_GT(Call(&RILDrv_Hangup, nullptr, 0), 0);
    // The toolkit mark was used up by the hang-up before, so the normal command is back.
    EXPECT_EQ(Texts()[0], "ATH\r");
}

TEST(ManageCallsTest, CommandTexts)
{
    struct Row {
        DWORD cmd, id;
        bool present;
        HRESULT result;
        const char* text;
        DWORD options;
        bool notify;
    };
    // Command 3 releases one call and 5 singles one out: their CHLD value is the digit 1 or 2
    // followed by the identifier, so 3 with 5 gives 15. If the call is not in the list, the same
    // digits travel in a CUSD string, with a different queue option and no notification. Command 3
    // with identifier 0 sends a bare AT that still carries the notification.
    const Row rows[] = {
        {1, 0, false, S_OK, "AT+CHLD=0\r", 0x8, true},
        {2, 0, false, S_OK, "AT+CHLD=1\r", 0, true},
        {3, 0, true, S_OK, "AT\r", 0x108, true},
        {3, 5, true, S_OK, "AT+CHLD=15\r", 0, true},
        {3, 5, false, S_OK, "AT+CUSD=1,\"15\",15\r", 0x20000, false},
        {4, 0, false, S_OK, "AT+CHLD=2\r", 0, true},
        {5, 2, true, S_OK, "AT+CHLD=22\r", 0, false},
        {5, 2, false, S_OK, "AT+CUSD=1,\"22\",15\r", 0x20000, false},
        {6, 0, false, S_OK, "AT+CHLD=3\r", 0, false},
        {7, 0, false, S_OK, "AT+CHLD=4\r", 0, true},
        {8, 0, false, S_OK, "AT+CUSD=1,\"2A333723\",15\r", 0, false},
        {0, 0, false, E_INVALIDARG, "", 0, false},
        {9, 1, true, E_INVALIDARG, "", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cmd << "/" << r.id << "/" << r.present);
        ManageCallsCommand mc;
        ASSERT_EQ(ComposeManageCalls(r.cmd, r.id, r.present, mc), r.result);
        if (r.result < 0) continue;
        EXPECT_STREQ(mc.szText, r.text);
        EXPECT_EQ(mc.dwOptions, r.options);
        EXPECT_EQ(mc.fNotify, r.notify);
    }
}

TEST_F(CallCtrlTest, ManageCallsUsesTheLastCallList)
{
    // Makes identifiers 1 and 2 known; 3 stays unknown for the second request.
    ListCalls("+CLCC: 1,0,1,0,0\r\n+CLCC: 2,1,0,0,0\r\n0\r");
    SetPhoneStatusBits(PHONESTATUS_VOICERING | PHONESTATUS_VIDEOCALL);
    g_fSBMFeatures = TRUE;
    ASSERT_GT(Manage(3, 2), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 2u);
    // The reject goes out ahead of the release while a voice call is ringing. The request also
    // clears the ringing bits, so the next one queues no reject although the feature flag is still
    // on.
    EXPECT_EQ(cmds[0].text, "AT+CALLREJECT=1\r");
    EXPECT_EQ(cmds[0].options, CMDOPT_INIT | CMDOPT_INTERNAL);
    EXPECT_EQ(cmds[1].text, "AT+CHLD=12\r");
    EXPECT_EQ(cmds[1].api, 31);
    EXPECT_EQ(cmds[1].ndCode, RIL_NOTIFY_CALLSTATECHANGED);
    EXPECT_EQ(PhoneStatusBits(), 0u);

    // Identifier 3 is not in the list: released through the network, without the notification.
    ASSERT_GT(Manage(3, 3), 0);
    cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+CUSD=1,\"13\",15\r");
    EXPECT_FALSE(cmds[0].hasNotification);

    // An unknown command still ends the ringing.
    PhoneInfo_SetValue(PhoneInfo::RingCount, 4);
    // The refusal comes after the ringing state has been cleared, so an error result does not mean
    // that nothing changed.
    EXPECT_EQ(Manage(11, 1), E_INVALIDARG);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Phone(PhoneInfo::RingCount), 0u);
}

TEST_F(CallCtrlTest, EndKeyOnARingingCallRejectsIt)
{
    constexpr char16_t kOem[] = u"SOFTWARE\\OEM\\RIL";
    // A value of 1 makes the next command 1 send a reject first. The request sets it back to 0, so
    // the second one queues only the release.
    plat::RegSetDword(plat::RegRoot::LocalMachine, kOem, u"MTCallReject", 1);
    ASSERT_GT(Manage(1, 0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].text, "AT+CALLREJECT=1\r");
    EXPECT_EQ(cmds[0].timeout, 10000u);
    EXPECT_EQ(cmds[1].text, "AT+CHLD=0\r");
    EXPECT_EQ(cmds[1].options, 0x8u);
    EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kOem, u"MTCallReject"), 0u);
    EXPECT_TRUE(plat::test::TraceContains("ManageCalls: press END Key."));
    ASSERT_GT(Manage(1, 0), 0);
    EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(CallCtrlTest, TransferRefusesSubaddressesThatBreakTheCommand)
{
    // Builds a valid international address each time and varies only the subaddress, so a refused
    // row can be blamed on that text.
    auto make = [](const char16_t* sub, DWORD subParams) {
        RILTRANSFERINPUT in{};
        in.raAddress.cbSize = 528;
        in.raAddress.dwParams = RIL_PARAM_A_TYPE | RIL_PARAM_A_NUMPLAN | RIL_PARAM_A_ADDRESS;
        in.raAddress.dwType = RIL_ADDRTYPE_INTERNATIONAL;
        in.raAddress.dwNumPlan = RIL_NUMPLAN_TELEPHONE;
        StrCopy(in.raAddress.wszAddress, 256, u"441234");
        in.rsaSubAddress.cbSize = 524;
        in.rsaSubAddress.dwParams = subParams;
        in.rsaSubAddress.dwType = 128;
        StrCopy(in.rsaSubAddress.wszSubAddress, 256, sub);
        return in;
    };
    struct Row {
        const char16_t* sub;
        DWORD params;
        HRESULT result;
        const char* text;
    };
    // Both low parameter bits must be set for the subaddress to be sent: with 2 alone, "12" is
    // left out and the transfer still succeeds. The 145 is the address type byte 0x91: 0x80, plus
    // 1 shifted left by four for international, plus 1 for the telephone plan.
    const Row rows[] = {
        {u"", 0, S_OK, "AT+CTFR=\"441234\",145\r"},
        {u"12", 3, S_OK, "AT+CTFR=\"441234\",145,\"12\",128\r"},
        {u"12", 2, S_OK, "AT+CTFR=\"441234\",145\r"},
        {u"1\"2", 3, E_INVALIDARG, nullptr},
        {u"1\r2", 3, E_INVALIDARG, nullptr},
        {u"1;ATH", 3, E_INVALIDARG, nullptr},
        {u"1\n", 3, E_INVALIDARG, nullptr},
    };
    for (const Row& r : rows) {
        // The refused rows have no text, and streaming a null pointer must be avoided.
        SCOPED_TRACE(testing::Message() << r.params << " " << (r.text != nullptr ? r.text : "refused"));
        RILTRANSFERINPUT in = make(r.sub, r.params);
        HRESULT hr = Call(&RILDrv_TransferCall, &in, sizeof(in));
        // Read before the branch, so the queue is emptied for accepted and refused rows alike and
        // nothing carries over to the next one.
        auto cmds = Commands();
        if (r.result < 0) {
            EXPECT_EQ(hr, r.result);
            EXPECT_TRUE(cmds.empty());
            continue;
        }
        ASSERT_GT(hr, 0);
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].text, r.text);
        EXPECT_EQ(cmds[0].api, 32);
    }
    RILTRANSFERINPUT bad = make(u"", 0);
    // With only the address bit left, type and numbering plan count as absent although their
    // fields are still filled in, and the transfer is refused.
    bad.raAddress.dwParams = RIL_PARAM_A_ADDRESS;
    EXPECT_EQ(Call(&RILDrv_TransferCall, &bad, sizeof(bad)), E_INVALIDARG);
}

}  // namespace
}  // namespace callstest
