// Operator requests (the AT texts they queue, what they refuse) and the parses of the operator answers.

#include "tests/unit/network/network_fixture.h"

#include <cstring>

#include "common/regaccess.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/postproc.h"
#include "network/operator.h"
#include "ril/rilmsg.h"

using nettest::NetworkTest;

namespace {

// Checks operator requests by the AT text they leave in the command queue, and operator answers by
// the records and notifications their parses produce. A request test builds a RILOPERATORREQUEST,
// hands its bytes to the driver and drains the queue before the next request, so one case cannot
// hide behind another. A parse test mostly passes the answer text straight to the parse function,
// then reads the returned blob and frees it with LocalFree. The tests share the hook table, the
// globals and the registry, so SetUp puts the hooks and the SIM settings to known values, and
// cases that depend on a registry value or status write it first.
class OperatorTest : public NetworkTest {
protected:
    void SetUp() override
    {
        // The base runs first, so that nothing it resets can undo the operator values set below.
        NetworkTest::SetUp();
        InstallOperatorHooks();
        g_operatorHooks = DefaultOperatorHooks();
        // SIM type 1 makes the last field of an AT+CPOL write 0; the add test sets its own type
        // for each row.
        g_dwSimType = 1;
        // Off by default, because with it on the code 45404 is read as 45403; the decoration test
        // turns it on for that one check.
        g_fImsiPrefixWorkaround = FALSE;
    }
    void TearDown() override
    {
        // The hooks go back before the base teardown, since tests point them at functions of this
        // file.
        g_operatorHooks = DefaultOperatorHooks();
        ResetOperatorState();
        NetworkTest::TearDown();
    }

    // The value is the selection mode for a register request and the list index for a
    // preferred-operator request. The params bits tell the driver which names count, independently
    // of the texts, so a case can claim a name it leaves empty or fill one it does not claim.
    static RILOPERATORREQUEST Request(DWORD value, DWORD params, const char* lng = "", const char* shrt = "",
                                      const char* num = "")
    {
        RILOPERATORREQUEST r{};
        r.dwValue = value;
        r.ronNames.cbSize = sizeof(RILOPERATORNAMES);
        r.ronNames.dwParams = params;
        // Copying at most size minus one bytes into a zeroed struct keeps the last byte zero. A
        // longer text is cut and stays terminated, so a test that needs an unterminated name has
        // to overwrite the field itself.
        std::strncpy(r.ronNames.szLongName, lng, sizeof r.ronNames.szLongName - 1);
        std::strncpy(r.ronNames.szShortName, shrt, sizeof r.ronNames.szShortName - 1);
        std::strncpy(r.ronNames.szNumName, num, sizeof r.ronNames.szNumName - 1);
        return r;
    }
    // Passes the struct as raw bytes with its size, the form the driver entry takes. A positive
    // result is an accepted request; the refusals checked here are E_INVALIDARG.
    HRESULT Register(const RILOPERATORREQUEST& r)
    {
        return RILDrv_RegisterOnNetwork(m_client, reinterpret_cast<const BYTE*>(&r), sizeof r);
    }
    HRESULT AddPreferred(const RILOPERATORREQUEST& r)
    {
        return RILDrv_AddPreferredOperator(m_client, reinterpret_cast<const BYTE*>(&r), sizeof r);
    }
    // Empties the queue as it reads it, so a second call without a new request gives "<0
    // commands>". A wrong count becomes a text that equals no AT command, and the failed
    // comparison then prints how many were queued.
    std::string OnlyCommand()
    {
        std::vector<std::string> v = Commands();
        return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " commands>";
    }
};

// ---- Requests ---------------------------------------------------------------------------------------------

struct FormatCase {
    DWORD format;
    const char* current;
    const char* preferred;
};

// The driver's formats 1 to 3 go out one lower, as 0 to 2: format 3 gives "AT+COPS=3,2;+COPS?".
// The same command selects the format and reads it back, so no other command can change the format
// in between.
TEST_F(OperatorTest, FormatRequestsQueueTheirTexts)
{
    const FormatCase cases[] = {{1, "AT+COPS=3,0;+COPS?\r", "AT+CPOL=,0;+CPOL?\r"},
                                {2, "AT+COPS=3,1;+COPS?\r", "AT+CPOL=,1;+CPOL?\r"},
                                {3, "AT+COPS=3,2;+COPS?\r", "AT+CPOL=,2;+CPOL?\r"}};
    for (const FormatCase& c : cases) {
        const BYTE* in = reinterpret_cast<const BYTE*>(&c.format);
        EXPECT_GT(RILDrv_GetCurrentOperator(m_client, in, 4), 0);
        EXPECT_EQ(OnlyCommand(), c.current);
        EXPECT_GT(RILDrv_GetPreferredOperatorList(m_client, in, 4), 0);
        EXPECT_EQ(OnlyCommand(), c.preferred);
    }
    // 0 and 4 lie just outside the accepted range of 1 to 3, and the last value is the largest
    // DWORD.
    for (DWORD bad : {0u, 4u, 0xFFFFFFFFu}) {
        const BYTE* in = reinterpret_cast<const BYTE*>(&bad);
        EXPECT_EQ(RILDrv_GetCurrentOperator(m_client, in, 4), E_INVALIDARG);
        EXPECT_EQ(RILDrv_GetPreferredOperatorList(m_client, in, 4), E_INVALIDARG);
    }
    // One check after the loop is enough, because nothing in the loop drains the queue and a
    // command from a refused format would still be there.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(OperatorTest, PlainRequestsQueueTheirTexts)
{
    EXPECT_GT(RILDrv_GetOperatorList(m_client, nullptr, 0), 0);
    EXPECT_EQ(OnlyCommand(), "AT+COPS=?\r");
    EXPECT_GT(RILDrv_UnregisterFromNetwork(m_client, nullptr, 0), 0);
    EXPECT_EQ(OnlyCommand(), "AT+COPS=2\r");
    const DWORD index = 7;
    EXPECT_GT(RILDrv_RemovePreferredOperator(m_client, reinterpret_cast<const BYTE*>(&index), 4), 0);
    EXPECT_EQ(OnlyCommand(), "AT+CPOL=7\r");
    // A missing client is E_FAIL, unlike a bad argument, which is E_INVALIDARG.
    EXPECT_EQ(RILDrv_GetOperatorList(nullptr, nullptr, 0), E_FAIL);
}

struct RegisterCase {
    DWORD mode;
    // Bits 0x01, 0x02 and 0x04 mark the long, short and numeric name; 0x10, 0x20 and 0x40 mark the
    // technologies sent as 0, 1 and 2. So 0x44 is a numeric name on technology 2.
    DWORD params;
    const char* lng;
    const char* shrt;
    const char* num;
    const char* text;  // nullptr: refused with E_INVALIDARG
};

// Modes 1, 2 and 3 become the AT modes 0, 1 and 4. With several names marked the numeric one wins,
// so 0x07 sends "20201" in format 2. Automatic mode sends the format but neither the name nor the
// technology: 0x44 with "20201" gives "AT+COPS=0,2". The refused rows hold names that could end
// the quoted string or the command line, so they must be stopped before the text is composed.
TEST_F(OperatorTest, RegisterOnNetworkComposesTheCommand)
{
    const RegisterCase cases[] = {
        {1, 0, "", "", "", "AT+COPS=0\r"},
        {2, 0, "", "", "", "AT+COPS=1\r"},
        {1, 0x44, "", "", "20201", "AT+COPS=0,2\r"},
        {2, 0x44, "", "", "20201", "AT+COPS=1,2,\"20201\",2\r"},
        {3, 0x14, "", "", "20201", "AT+COPS=4,2,\"20201\",0\r"},
        {2, 0x22, "", "Cosmo", "", "AT+COPS=1,1,\"Cosmo\",1\r"},
        {2, 0x01, "COSMOTE GR", "", "", "AT+COPS=1,0,\"COSMOTE GR\"\r"},
        {2, 0x07, "Long", "Short", "20201", "AT+COPS=1,2,\"20201\"\r"},
        {0, 0, "", "", "", nullptr},
        {4, 0, "", "", "", nullptr},
        {2, 0x40, "", "", "", nullptr},                       // no valid name
        {2, 0x04, "", "", "2020a", nullptr},                  // numeric codes are digits
        {2, 0x01, "A\";+CFUN=0;\"", "", "", nullptr},         // quote and command separator
        {2, 0x01, "Bad\rName", "", "", nullptr},
        {2, 0x02, "", "x\by", "", nullptr},                   // control character
        {2, 0x02, "", "semi;colon", "", nullptr},
        {2, 0x02, "", "esc\\22aped", "", nullptr},           // backslash escapes
        {2, 0x02, "", "del\x7f", "", nullptr},
    };
    for (const RegisterCase& c : cases) {
        const HRESULT hr = Register(Request(c.mode, c.params, c.lng, c.shrt, c.num));
        if (c.text == nullptr) {
            EXPECT_EQ(hr, E_INVALIDARG) << c.mode << " " << c.lng << c.shrt << c.num;
            // The result alone would not show a command that was queued before the refusal.
            EXPECT_TRUE(Commands().empty());
        } else {
            EXPECT_GT(hr, 0) << c.text;
            EXPECT_EQ(OnlyCommand(), c.text);
            char saved[300];
            // An accepted request also leaves its text as the saved registration command, which
            // has to match the queued one to the last character.
            EXPECT_TRUE(SavedRegistrationCommand(saved, sizeof saved));
            EXPECT_STREQ(saved, c.text);
        }
    }
}

// Both requests have to stop at the end of the field and refuse it. Reading on to the next zero
// byte would run into the fields behind it.
TEST_F(OperatorTest, UnterminatedNameIsRefused)
{
    RILOPERATORREQUEST r = Request(2, 0x02);
    // Fills the whole field, including the last byte that Request() keeps at zero. The params bit
    // 0x02 marks this name as the one to use, so the check cannot be passed over.
    std::memset(r.ronNames.szShortName, 'A', sizeof r.ronNames.szShortName);
    EXPECT_EQ(Register(r), E_INVALIDARG);
    EXPECT_EQ(AddPreferred(r), E_INVALIDARG);
    EXPECT_TRUE(Commands().empty());
}

// Three requests in a row: manual, refused, automatic. The state left by one is what the next is
// checked against, so their order matters.
TEST_F(OperatorTest, SelectionStateFollowsAcceptedRequestsOnly)
{
    ASSERT_GT(Register(Request(2, 0x44, "", "", "20201")), 0);
    // The text is covered elsewhere; the queue is emptied here because this test looks at the
    // selection state.
    Commands();
    EXPECT_TRUE(g_fManualSelection.load());
    EXPECT_EQ(g_dwSelectedFormat.load(), 2);
    EXPECT_EQ(g_dwSelectedPlmn.load(), 20201u);
    EXPECT_EQ(g_dwSelectedAct.load(), 2);
    char op[36];
    SelectedOperator(op, sizeof op);
    EXPECT_STREQ(op, "20201");

    // A refused request changes nothing.
    EXPECT_EQ(Register(Request(2, 0x01, "Evil\"", "", "")), E_INVALIDARG);
    // Taking over the mode or name before the request is fully checked would show here as a
    // changed operator text.
    EXPECT_TRUE(g_fManualSelection.load());
    SelectedOperator(op, sizeof op);
    EXPECT_STREQ(op, "20201");

    // Automatic with a numeric name: format and code, but the operator text and technology stay.
    ASSERT_GT(Register(Request(1, 0x04, "", "", "26201")), 0);
    Commands();
    EXPECT_FALSE(g_fManualSelection.load());
    EXPECT_EQ(g_dwSelectedPlmn.load(), 26201u);
    // The request's params are 0x04, with no technology bit, so the 2 of the first request is
    // still there.
    EXPECT_EQ(g_dwSelectedAct.load(), 2);
    SelectedOperator(op, sizeof op);
    EXPECT_STREQ(op, "20201");

    // The post-processing sees the same state.
    NetworkSelectionState sel;
    // Reads the selection through the hook that post-processing uses, so a hook that is not
    // installed or reads another copy of the state shows up.
    g_postHooks.GetNetworkSelection(&sel);
    EXPECT_FALSE(sel.fManual);
    EXPECT_EQ(sel.nFormat, 2);
    EXPECT_STREQ(sel.szOperator, "20201");
}

// Stands in for a SIM profile that forbids manual selection.
BOOL Forbidden() { return TRUE; }

// The ban covers modes 2 and 3 and leaves automatic selection alone. A refused request also sets
// the stored selection option back to 0.
TEST_F(OperatorTest, ManualSelectionForbiddenBySimProfile)
{
    g_operatorHooks.ManualSelectionForbidden = &Forbidden;
    // Starts at 1, so that the 0 found after the refusals must have been written by them.
    WriteRegistryDword(kHKCU, u"ControlPanel\\PhoneNetSelMode", u"Option", 1);
    EXPECT_EQ(Register(Request(2, 0)), E_INVALIDARG);
    EXPECT_EQ(Register(Request(3, 0)), E_INVALIDARG);
    EXPECT_EQ(RegDword(kHKCU, u"ControlPanel\\PhoneNetSelMode", u"Option"), 0u);
    EXPECT_TRUE(Commands().empty());
    EXPECT_GT(Register(Request(1, 0)), 0);
    EXPECT_EQ(OnlyCommand(), "AT+COPS=0\r");
    // This setting lifts the ban: the hook still answers TRUE, yet the manual request that was
    // refused above is now queued.
    WriteRegistryDword(kHKCU, u"Security\\Phone", u"AlwaysShowPLMN", 1);
    EXPECT_GT(Register(Request(2, 0)), 0);
    EXPECT_EQ(OnlyCommand(), "AT+COPS=1\r");
}

struct AddCase {
    // 0xFFFFFFFF stands for no index and leaves the field empty, as in "AT+CPOL=,2,...".
    DWORD index;
    DWORD simType;
    DWORD params;
    const char* lng;
    const char* shrt;
    const char* num;
    const char* text;
};

// The name is chosen as in a register request, numeric before short before long: params 0x03 sends
// "Short" in format 1. The last of the three closing flags follows the SIM type, 1 for type 2 and
// 0 for types 0 and 1, while the two before it stay 1 and 0. A refused row must leave the queue
// empty.
TEST_F(OperatorTest, AddPreferredOperatorComposesTheCommand)
{
    const AddCase cases[] = {
        {3, 2, 0x04, "", "", "20201", "AT+CPOL=3,2,\"20201\",1,0,1\r"},
        {0xFFFFFFFFu, 1, 0x04, "", "", "20201", "AT+CPOL=,2,\"20201\",1,0,0\r"},
        {1, 0, 0x03, "Long", "Short", "", "AT+CPOL=1,1,\"Short\",1,0,0\r"},
        {1, 0, 0x01, "Long", "", "", "AT+CPOL=1,0,\"Long\",1,0,0\r"},
        {1, 0, 0x00, "", "", "", nullptr},
        {1, 0, 0x01, "L\"ng", "", "", nullptr},
        {1, 0, 0x04, "", "", "20 01", nullptr},
    };
    for (const AddCase& c : cases) {
        // Set before the request, because the command text is composed during the call.
        g_dwSimType = c.simType;
        const HRESULT hr = AddPreferred(Request(c.index, c.params, c.lng, c.shrt, c.num));
        if (c.text == nullptr) {
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_TRUE(Commands().empty());
        } else {
            EXPECT_GT(hr, 0);
            EXPECT_EQ(OnlyCommand(), c.text);
        }
    }
}

// ---- Current operator -------------------------------------------------------------------------------------

struct CurrentCase {
    const char* text;
    // A result other than S_OK comes with no blob, so the remaining fields of such a row are not
    // compared.
    HRESULT hr;
    DWORD params;
    const char* lng;
    const char* shrt;
    const char* num;
};

// In the params the long-name bit 0x01 is set on success even where the name is empty.
// "0,2,020201,2" gives 0x45: 0x01, the numeric name 0x04 and 0x40 for technology 2, and the
// leading zero of the code is dropped. An answer that reports no operator has its own error code,
// apart from the E_FAIL of a malformed one. A line without its end counts as malformed, since it
// may have been cut short.
TEST_F(OperatorTest, CurrentOperatorParse)
{
    const CurrentCase cases[] = {
        {"+COPS: 0\r\n0\r", static_cast<HRESULT>(0x8100065Au), 0, "", "", ""},
        {"\r\n+COPS: 0,2,020201,2\r\n0\r", S_OK, 0x45, "", "", "20201"},
        {"+COPS: 0,2,\"20201\"\r\n", S_OK, 0x05, "", "", "20201"},
        {"+COPS: 0,1,\"Cosmo\",0\r\n", S_OK, 0x13, "", "Cosmo", ""},
        {"+COPS: 0,0,\"COSMOTE\",2\r\n", S_OK, 0x41, "", "", ""},  // long name cleared: name data not ready
        {"+COPS: 1,1,\"\"\r\n", S_OK, 0x01, "", "", ""},
        {"+COPS: 0,3,\"x\"\r\n", E_FAIL, 0, "", "", ""},
        {"+COPS: 0,2,\"20201\",2", E_FAIL, 0, "", "", ""},
        {"+COPS: 0,0,\"0123456789012345678901234567890123\"\r\n", E_FAIL, 0, "", "", ""},
        {"+CREG: 0,1\r\n", E_FAIL, 0, "", "", ""},
        {"", E_FAIL, 0, "", "", ""},
    };
    for (const CurrentCase& c : cases) {
        void* blob = nullptr;
        DWORD size = 0;
        EXPECT_EQ(ParseGetCurrentOperator(c.text, blob, size), c.hr) << c.text;
        if (c.hr != S_OK) {
            // Covers the no-operator result as well as E_FAIL: a caller that frees on success
            // alone would leak a blob left here.
            EXPECT_EQ(blob, nullptr);
            continue;
        }
        ASSERT_EQ(size, sizeof(RILOPERATORNAMES));
        const auto* n = static_cast<const RILOPERATORNAMES*>(blob);
        // The literal 80 pins the layout; a comparison with sizeof alone would follow a struct
        // that changed.
        EXPECT_EQ(n->cbSize, 80u);
        EXPECT_EQ(n->dwParams, c.params) << c.text;
        EXPECT_STREQ(n->szLongName, c.lng) << c.text;
        EXPECT_STREQ(n->szShortName, c.shrt) << c.text;
        EXPECT_STREQ(n->szNumName, c.num) << c.text;
        // A successful parse hands the blob over to its caller, who has to free it.
        plat::LocalFree(blob);
    }
    // Answers that name a technology also send notifications; they are taken out here because this
    // test does not look at them.
    Records();
}

struct IconCase {
    const char* text;
    DWORD act;
    DWORD threeG;
    DWORD sysType;
    DWORD csaf;
};

// One answer drives the network type, the 3G flag, the system icon and the stored CSAF value, and
// the row lists what each must become. Technology 2, for example, gives 3G flag 1, icon 0x100 and
// CSAF 0x10. Technologies 7 and 16 share icon 0x08 but differ in the 3G flag, so one cannot be
// worked out from the other.
TEST_F(OperatorTest, CurrentOperatorSetsTheIconAndBroadcastsIt)
{
    const IconCase cases[] = {
        {"+COPS: 0,2,20201,2\r\n", 2, 1, 0x100, 0x10}, {"+COPS: 0,2,20201,0\r\n", 0, 0, 0x10, 1},
        {"+COPS: 0,2,20201,3\r\n", 3, 0, 0x20, 8},     {"+COPS: 0,2,20201,4\r\n", 4, 1, 0x200, 0x40},
        {"+COPS: 0,2,20201,16\r\n", 16, 1, 0x08, 1},   {"+COPS: 0,2,20201,19\r\n", 19, 1, 0x20, 8},
        {"+COPS: 0,2,20201,7\r\n", 7, 0, 0x08, 1},
    };
    for (const IconCase& c : cases) {
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseGetCurrentOperator(c.text, blob, size), S_OK) << c.text;
        plat::LocalFree(blob);
        const std::vector<rsptest::Record> recs = Records();
        // Comparing whole vectors also checks the count: a missing or doubled notification fails
        // just as a wrong value does.
        EXPECT_EQ(Values(recs, 0x80000014u), std::vector<DWORD>{c.act}) << c.text;
        EXPECT_EQ(Values(recs, 0x00040007u), std::vector<DWORD>{c.threeG}) << c.text;
        EXPECT_EQ(Values(recs, 0x00040005u), std::vector<DWORD>{c.sysType}) << c.text;
        EXPECT_EQ(g_dwSysIcon.load(), c.sysType);
        EXPECT_EQ(g_dwNetworkType.load(), c.act);
        EXPECT_EQ(RegDword(kHKLM, u"System\\OEM_State\\RSSI", u"CSAF"), c.csaf) << c.text;
    }
    EXPECT_EQ(g_dwCurrentPlmn.load(), 20201u);
    DWORD nt = 0;
    PhoneInfo_GetValue(PhoneInfo::NetworkType, &nt);
    EXPECT_EQ(nt, 0u);

    // Without an access technology the network type stays and the GSM icon is shown.
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetCurrentOperator("+COPS: 0,2,\"26201\"\r\n", blob, size), S_OK);
    plat::LocalFree(blob);
    // The 7 comes from the last row of the table, so adding a row behind it changes this value.
    EXPECT_EQ(g_dwNetworkType.load(), 7u);
    EXPECT_EQ(g_dwSysIcon.load(), 0x10u);
    EXPECT_EQ(g_dwCurrentPlmn.load(), 26201u);
    Records();
}

// Lets the parse go on to compose a long name; without this answer the long name comes back empty.
BOOL Ready() { return TRUE; }
// Stands in for the name lookup with a fixed name, so that whatever else appears in the result was
// added by the parse.
void ComposeCosmote(RILOPERATORNAMES* n, DWORD)
{
    std::strcpy(n->szLongName, "COSMOTE");
    // The bit is added, not assigned, which keeps the numeric-name and technology bits already in
    // the record.
    n->dwParams |= RIL_PARAM_ON_LONGNAME;
}

struct DecorationCase {
    DWORD rule;
    DWORD cs;
    DWORD ps;
    DWORD act;
    const char* lng;
};

// Under display rule 5, roaming (status 5) on technology 0 puts "GSM " in front of the name, or
// "GPRS " when the packet status is 5 too. Technology 2 or rule 0 leaves the name as composed.
TEST_F(OperatorTest, LongNameDecorations)
{
    g_operatorHooks.OperatorNameDataReady = &Ready;
    g_operatorHooks.ComposeLongOperatorName = &ComposeCosmote;
    const DecorationCase cases[] = {
        {5, 5, 0, 0, "GSM COSMOTE"}, {5, 5, 5, 0, "GPRS COSMOTE"}, {5, 2, 0, 2, "COSMOTE"},
        {5, 5, 0, 2, "COSMOTE"},     {0, 5, 0, 0, "COSMOTE"},
    };
    for (const DecorationCase& c : cases) {
        WriteRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"ONSDisplayRule", c.rule);
        // Sets the two statuses directly; a +CREG report would also queue an operator refresh.
        g_dwRegStatus = c.cs;
        g_dwGPRSRegStatus = c.ps;
        const std::string text = "+COPS: 0,2,\"20201\"," + std::to_string(c.act) + "\r\n";
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseGetCurrentOperator(text.c_str(), blob, size), S_OK);
        EXPECT_STREQ(static_cast<RILOPERATORNAMES*>(blob)->szLongName, c.lng) << c.rule << " " << c.cs;
        plat::LocalFree(blob);
    }
    char name[32];
    // The last row used rule 0, so the name kept for later readers is the plain one.
    CurrentOperatorName(name, sizeof name);
    EXPECT_STREQ(name, "COSMOTE");

    // 45404 read as 45403 with the IMSI-prefix workaround; "3 (2G)" on GSM.
    g_fImsiPrefixWorkaround = TRUE;
    WriteRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"3ONSEnable", 1);
    void* blob = nullptr;
    DWORD size = 0;
    // The display rule is still 0 from the last row, so no "GSM " prefix mixes into the expected
    // text.
    ASSERT_EQ(ParseGetCurrentOperator("+COPS: 0,2,45404,0\r\n", blob, size), S_OK);
    EXPECT_STREQ(static_cast<RILOPERATORNAMES*>(blob)->szNumName, "45403");
    EXPECT_STREQ(static_cast<RILOPERATORNAMES*>(blob)->szLongName, "3 (2G)");
    plat::LocalFree(blob);
    Records();
}

// While roaming, a code found in the list gets "-Bridge" after its name. Entry 1 has a name of its
// own, which replaces the composed one and gives "Partner-Bridge"; entry 0 has none and gives
// "COSMOTE-Bridge". The code 23415 is not listed and stays unmarked.
TEST_F(OperatorTest, BridgeOperatorsAreMarked)
{
    g_dwPreRoamEnable = 1;
    // The count has to match the numbered keys written below, 0 and 1.
    g_dwPreRoamCount = 2;
    g_dwRegStatus = 5;
    WriteRegistryDword(kHKLM, u"Software\\VYK\\PreRoamNetwork\\0", u"OperatorID", 20201);
    WriteRegistryDword(kHKLM, u"Software\\VYK\\PreRoamNetwork\\1", u"OperatorID", 26201);
    WriteRegistryString(kHKLM, u"Software\\VYK\\PreRoamNetwork\\1", u"OperatorName", u"Partner");
    g_operatorHooks.OperatorNameDataReady = &Ready;
    g_operatorHooks.ComposeLongOperatorName = &ComposeCosmote;
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetCurrentOperator("+COPS: 0,2,26201,0\r\n", blob, size), S_OK);
    EXPECT_STREQ(static_cast<RILOPERATORNAMES*>(blob)->szLongName, "Partner-Bridge");
    plat::LocalFree(blob);
    ASSERT_EQ(ParseGetCurrentOperator("+COPS: 0,2,20201,0\r\n", blob, size), S_OK);
    EXPECT_STREQ(static_cast<RILOPERATORNAMES*>(blob)->szLongName, "COSMOTE-Bridge");
    plat::LocalFree(blob);
    ASSERT_EQ(ParseGetCurrentOperator("+COPS: 0,2,23415,0\r\n", blob, size), S_OK);
    EXPECT_STREQ(static_cast<RILOPERATORNAMES*>(blob)->szLongName, "COSMOTE");
    plat::LocalFree(blob);
    // Turned off by hand, so that the list does not mark names in a later test.
    g_dwPreRoamEnable = 0;
    g_dwPreRoamCount = 0;
    Records();
}

// ---- Lists ------------------------------------------------------------------------------------------------

TEST_F(OperatorTest, OperatorListParse)
{
    // Five operators go in and four come out: the two entries for 20201 differ in technology alone
    // and are merged. The empty field after the last one ends the operators, so the ranges (0-4)
    // and (0-2) behind it are not read as entries.
    const char* text =
        "+COPS: (2,\"COSMOTE\",\"COSMO\",\"20201\",0),(1,\"Vodafone\",\"VF\",\"20205\",2),"
        "(2,\"COSMOTE\",\"COSMO\",\"20201\",2),(3,\"\",\"\",\"20210\"),(9,\"X\",\"X\",\"20299\",0),,(0-4),(0-2)\r\n0\r";
    // With these two settings on, the technologies found for an operator are written after its
    // long name.
    WriteRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"ShowRATOnGetOperatorList", 1);
    WriteRegistryDword(kHKLM, u"SOFTWARE\\OEM\\PhoneSetting", u"EnableMSFTShowRAT", 1);
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetOperatorList(text, blob, size), S_OK);
    ASSERT_EQ(size, 4u * sizeof(RILOPERATORINFO));
    const auto* e = static_cast<const RILOPERATORINFO*>(blob);
    // The suffix joins technologies 0 and 2 of the two merged entries.
    EXPECT_STREQ(e[0].ronNames.szLongName, "COSMOTE (2G/3G)");
    EXPECT_EQ(e[0].dwStatus, 2u);
    EXPECT_EQ(e[0].dwParams, 0x6u);
    // 0x07 for the three names plus 0x10 for technology 0: the merged record keeps the technology
    // bit of its first entry.
    EXPECT_EQ(e[0].ronNames.dwParams, 0x17u);
    EXPECT_STREQ(e[1].ronNames.szNumName, "20205");
    EXPECT_EQ(e[1].ronNames.dwParams, 0x47u);
    EXPECT_EQ(e[2].dwStatus, 3u);
    // Empty names get no bit and this entry has no technology field, so the numeric-name bit
    // stands alone.
    EXPECT_EQ(e[2].ronNames.dwParams, 0x4u);
    EXPECT_EQ(e[3].dwStatus, 0u) << "a status above 3 is unknown";
    plat::LocalFree(blob);

    // One entry with an unreadable technology fails the whole answer; the entries before it are
    // not handed out as a partial list.
    const char* badRat = "+COPS: (2,\"A\",\"B\",\"20201\",x)\r\n";
    EXPECT_EQ(ParseGetOperatorList(badRat, blob, size), E_FAIL);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(ParseGetOperatorList("+COPS: (2,\"A\",\"B\",\"20201\",0)", blob, size), E_FAIL);
    // An answer with just the final result is an empty list and not an error.
    EXPECT_EQ(ParseGetOperatorList("0\r", blob, size), S_OK);
    EXPECT_EQ(size, 0u);
}

// The three flags after the name stand for GSM, compact GSM and UTRAN, and a technology bit is set
// when exactly one of them is 1. So 0,0,1 adds 0x40, 0,1,0 adds 0x20 and 1,0,0 adds 0x10. The line
// "+CPOL: x" is skipped without losing the lines around it, so six lines give five records.
TEST_F(OperatorTest, PreferredListParse)
{
    const char* text =
        "+CPOL: 1,2,\"020201\",1,0,1\r\n+CPOL: 2,0,\"Long\",0,0,1\r\n+CPOL: 3,1,\"Sh\",0,1,0\r\n"
        "+CPOL: 4,2,\"26201\"\r\n+CPOL: x\r\n+CPOL: 5,2,\"23415\",1,0,0\r\n0\r";
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetPreferredOperatorList(text, blob, size), S_OK);
    ASSERT_EQ(size, 5u * sizeof(RILOPERATORINFO));
    const auto* e = static_cast<const RILOPERATORINFO*>(blob);
    EXPECT_STREQ(e[0].ronNames.szNumName, "20201");
    EXPECT_EQ(e[0].ronNames.dwParams, 0x4u) << "GSM and UTRAN together: no single technology";
    EXPECT_EQ(e[0].dwParams, 0x5u);
    EXPECT_EQ(e[0].dwIndex, 1u);
    EXPECT_EQ(e[1].ronNames.dwParams, 0x41u);
    EXPECT_EQ(e[2].ronNames.dwParams, 0x22u);
    // This line has no flags at all, which also leaves the technology open.
    EXPECT_EQ(e[3].ronNames.dwParams, 0x4u);
    EXPECT_EQ(e[4].ronNames.dwParams, 0x14u);
    EXPECT_EQ(e[4].dwIndex, 5u);
    plat::LocalFree(blob);

    // An unknown name format is treated more strictly than the unreadable line above: it fails the
    // whole answer although the second line is well formed.
    EXPECT_EQ(ParseGetPreferredOperatorList("+CPOL: 1,3,\"x\"\r\n+CPOL: 2,2,\"1\"\r\n", blob, size), E_FAIL);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(ParseGetPreferredOperatorList("+CPOL: 1,2,\"1\"", blob, size), E_FAIL);
}

}  // namespace

namespace {

// Kept outside the fixture because the hook is a plain function pointer and cannot carry a test
// object.
std::vector<std::string> OwnNumbers;
void RecordOwnNumber(const char* n) { OwnNumbers.push_back(n); }

TEST_F(OperatorTest, SubscriberNumbersParse)
{
    // The list outlives a test, so numbers from an earlier run in the same process must go first.
    OwnNumbers.clear();
    g_operatorHooks.SaveOwnerNumber = &RecordOwnNumber;
    EXPECT_GT(RILDrv_GetSubscriberNumbers(m_client, nullptr, 0), 0);
    EXPECT_EQ(OnlyCommand(), "AT+CNUM\r");
    const char* text =
        "\r\n+CNUM: \"\",\"+306912345678\",145\r\n"
        "+CNUM: ,\"\",129\r\n"                         // no number, no alpha tag: dropped, no id used
        "+CNUM: \"\",\"6912345\",129,4\r\n"            // speed without service: dropped
        "+CNUM: \"\",\"2101234567\",129,7,4,1\r\n"
        "+CNUM: \"\",\"2109999999\",129,999,9\r\n0\r";
    void* blob = nullptr;
    DWORD size = 0;
    // Of the five lines two are dropped. The empty number uses no address id, but the one dropped
    // at its speed has already taken id 1, so the records carry 0, 2 and 3.
    ASSERT_EQ(ParseGetSubscriberNumbers(text, blob, size), S_OK);
    ASSERT_EQ(size, 3u * sizeof(RILSUBSCRIBERINFO));
    const auto* r = static_cast<const RILSUBSCRIBERINFO*>(blob);
    EXPECT_EQ(r[0].cbSize, 1064u);
    // The record with speed, service and ITC has 0x3F; this one lacks those three fields and their
    // bits 0x1C, which leaves 0x23.
    EXPECT_EQ(r[0].dwParams, 0x23u);
    EXPECT_EQ(r[0].dwAddressId, 0u);
    AddressRecord a;
    // The address is held as bytes in the record, so it is copied into a proper struct before its
    // fields are read.
    std::memcpy(&a, r[0].raAddress, sizeof a);
    EXPECT_EQ(a.cbSize, 528u);
    // The plus sign of the international number is not kept in the address text.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(a.wszAddress)), u"306912345678");
    EXPECT_EQ(r[1].dwParams, 0x3Fu);
    EXPECT_EQ(r[1].dwAddressId, 2u) << "the line dropped at its speed already used an id";
    // The modem values 7, 4 and 1 for speed, service and ITC become 15, 5 and 2 in the record.
    EXPECT_EQ(r[1].dwSpeed, 15u);
    EXPECT_EQ(r[1].dwService, 5u);
    EXPECT_EQ(r[1].dwITC, 2u);
    // Speed 999 and service 9 have no mapping; they read as 0 and the record is kept.
    EXPECT_EQ(r[2].dwSpeed, 0u);
    EXPECT_EQ(r[2].dwService, 0u);
    EXPECT_EQ(r[2].dwAddressId, 3u);
    plat::LocalFree(blob);
    // One more than the records: the number is passed to the hook before its speed is read, so the
    // line dropped there still counts. The empty number is not passed on.
    EXPECT_EQ(OwnNumbers.size(), 4u);

    EXPECT_EQ(ParseGetSubscriberNumbers("0\r", blob, size), S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ParseGetSubscriberNumbers("+CNUM: \"\",\"1\",129", blob, size), E_FAIL);
    EXPECT_EQ(blob, nullptr);
}

}  // namespace

namespace {

struct CotaCase {
    const char* line;
    DWORD value;
    // Whether the line must set the event that asks for the operator names to be read again.
    bool reread;
};

// Some file ids are sent to clients as small negative codes and others unchanged, such as 0x6F14.
// 6FC7 and FFFF both give -4, yet FFFF alone of the two sets the event, so the event cannot be
// derived from the code that was sent.
TEST_F(OperatorTest, SimFileChangeReports)
{
    plat::Handle ev = plat::CreateEvent(true, false);
    plat::Handle saved = g_hOtaEonsEvent;
    // The report sets whichever event this global holds, so the test puts in its own and can watch
    // it.
    g_hOtaEonsEvent = ev;
    const CotaCase cases[] = {
        {"+COTA: 6F3A", static_cast<DWORD>(-3), false}, {"+COTA: 6F40", static_cast<DWORD>(-1), false},
        {"+COTA: 6FC7", static_cast<DWORD>(-4), false}, {"+COTA: FFFF", static_cast<DWORD>(-4), true},
        {"+COTA: 6F14", 0x6F14, true},                  {"+COTA: 2F05", 0x2F05, false},
    };
    for (const CotaCase& c : cases) {
        // Cleared before each line; otherwise a row that expects no event would see the one set by
        // an earlier row.
        plat::ResetEvent(ev);
        Feed(std::string("\r\n") + c.line + "\r\n");
        EXPECT_EQ(Values(Records(), 0x00400008u), std::vector<DWORD>{c.value}) << c.line;
        // A timeout of 0 just polls the event, so rows that expect nothing do not hold up the
        // test.
        EXPECT_EQ(plat::WaitForOne(ev, 0) == plat::kWaitObject0, c.reread) << c.line;
    }
    // The setting stops the event but not the notification: FFFF still sends -4 to the clients.
    WriteRegistryDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"DisableCOTAReadONS", 1);
    plat::ResetEvent(ev);
    Feed("\r\n+COTA: FFFF\r\n");
    EXPECT_EQ(Values(Records(), 0x00400008u), std::vector<DWORD>{static_cast<DWORD>(-4)});
    EXPECT_NE(plat::WaitForOne(ev, 0), plat::kWaitObject0);

    // A malformed complete line is dropped and does not hold up the line behind it.
    Feed("\r\n+COTA: 06F3A\r\n\r\n+COTA: 6F40\r\n");
    EXPECT_EQ(Values(Records(), 0x00400008u), std::vector<DWORD>{static_cast<DWORD>(-1)});
    // The global gets its old handle back before this one is closed, so it does not point to a
    // closed event.
    g_hOtaEonsEvent = saved;
    plat::CloseHandle(ev);
}

}  // namespace

namespace {

struct RejectCase {
    const char* line;
    // The same line can end differently by this setting: "0,3" starts message 103 with it on and
    // is broadcast with it off.
    bool att;
    bool broadcast;
    const char* popup;  // message number started, or nullptr
};

// A reject ends as a message, as a broadcast or as neither, by its class, cause and the setting.
// The cause is hexadecimal, so "5,7E" starts message 126, while 7F, one higher, is broadcast.
TEST_F(OperatorTest, RejectReports)
{
    const RejectCase cases[] = {
        {"+VYKerror: 0,3", true, false, "103"}, {"+VYKerror: 0,3", false, true, nullptr},
        {"+VYKerror: 0,B", true, false, nullptr}, {"+VYKerror: 4,2", false, true, nullptr},
        {"+VYKerror: 4,3", false, false, "9"},  {"+VYKerror: 5,7E", false, false, "126"},
        {"+VYKerror: 5,7F", false, true, nullptr}, {"+VYKerror: 9,0", true, false, "190"},
        {"+VYKerror: 2,1", true, true, nullptr},
    };
    for (const RejectCase& c : cases) {
        // Written for both values, since the rows switch back and forth and the setting would
        // otherwise carry over.
        WriteRegistryDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"EnableATTRejectMsg", c.att ? 1 : 0);
        // Throws away earlier journal lines, so that a message started by the row before cannot
        // satisfy this one.
        plat::test::JournalTake();
        Feed(std::string("\r\n") + c.line + "\r\n");
        const auto recs = Of(Records(), 0x80000037u);
        EXPECT_EQ(recs.size(), c.broadcast ? 1u : 0u) << c.line;
        std::string journal;
        for (const std::string& l : plat::test::JournalTake()) journal += l + "\n";
        if (c.popup != nullptr) {
            // The quotes belong to the search text: without them "9" would also be found in "190".
            EXPECT_NE(journal.find(std::string("args=\"") + c.popup + "\""), std::string::npos) << c.line;
        } else {
            EXPECT_EQ(journal.find("netmsgui"), std::string::npos) << c.line;
        }
    }
    Feed("\r\n+VYKerror: 3,22\r\n");
    Records();
    // The cause 22 is hexadecimal, so 0x22 is stored as 34; the 19 further down becomes 25 in the
    // same way.
    EXPECT_EQ(RegDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"PDPDeactiveCause"), 34u);
    EXPECT_EQ(RegDword(kHKLM, u"SOFTWARE\\OEM\\RIL", u"VYKERROR_Class"), 3u);
    EXPECT_EQ(RegDword(kHKLM, u"SOFTWARE\\OEM\\RIL", u"VYKERROR_Cause"), 0x22u);
    Feed("\r\n+VYKerror: 3,19\r\n");
    Records();
    EXPECT_EQ(RegDword(kHKLM, u"Drivers\\BuiltIn\\RIL", u"PDPDeactiveCause"), 25u);
}

}  // namespace

namespace {

// With the maker's features on, each own number is also written into the owner record at offset 516; a
// record stored shorter than that grows to hold it, keeping what was there.
TEST_F(OperatorTest, OwnNumberExtendsAShortOwnerRecord)
{
    const BOOL savedSbm = g_fSBMFeatures.load();
    g_fSBMFeatures = TRUE;
    const BYTE shortOwner[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Stores 8 bytes, which end far before offset 516, so the parse has to lengthen the record
    // before it can write the number.
    ASSERT_TRUE(plat::RegSetValue(plat::RegRoot::CurrentUser, u"ControlPanel\\Owner", u"Owner", plat::kRegBinary,
                                  shortOwner, sizeof shortOwner));
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetSubscriberNumbers("+CNUM: \"\",\"+306912345678\",145\r\n0\r", blob, size), S_OK);
    plat::LocalFree(blob);
    // Put back before the record is examined, so a failed check below does not leave the features
    // on for other tests.
    g_fSBMFeatures = savedSbm;

    DWORD type = 0;
    std::vector<uint8_t> owner;
    ASSERT_TRUE(plat::RegGetValue(plat::RegRoot::CurrentUser, u"ControlPanel\\Owner", u"Owner", &type, &owner));
    // 516 bytes up to the number plus 50 for the number field itself.
    ASSERT_EQ(owner.size(), 566u);
    EXPECT_EQ(std::memcmp(owner.data(), shortOwner, sizeof shortOwner), 0);
    // Takes the 12 digits by length, so the check does not depend on what follows them in the
    // field.
    std::u16string number(reinterpret_cast<const char16_t*>(owner.data() + 516), 12);
    EXPECT_EQ(number, u"306912345678");
    // Removes the record, so that later tests do not find an owner left by this one.
    plat::RegDeleteKey(plat::RegRoot::CurrentUser, u"ControlPanel\\Owner");
}

}  // namespace
