// SIM security requests: PIN state answers, PIN entry and the stored PIN, facility locks, PIN changes, call
// barring texts with the class filter, the dialer string and the operator rewrites, and refused secrets.
#include "calls/barring.h"
#include "calls/simlock.h"

#include <algorithm>

#include "common/regaccess.h"
#include "engine/pinprotect.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/lifehooks.h"
#include "lifecycle/postproc.h"
#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// SIMState is read and deleted under this key, and MMI_String_from_Dialer is written there. The
// path has to match the one the driver uses, or those checks would look at values nobody touches.
constexpr char16_t kDriverKey[] = u"Drivers\\BuiltIn\\RIL";

// Zeroed in SetUp, so a test sees only the calls made during its own run. A plain global is needed
// because the hook is a bare function pointer and can't carry a fixture object.
int g_smsServiceCalls = 0;
void CountSmsService()
{
    ++g_smsServiceCalls;
}

// The result of UnprotectPin is ignored. The buffer starts out zeroed, so a store without a PIN
// reads as the empty string, which RefusedClientQueuesNothing relies on.
std::string StoredPin()
{
    char pin[64] = {};
    UnprotectPin(pin, sizeof(pin));
    return pin;
}

// Fills a fixed 256-byte text field chosen by member pointer, so one helper serves the different
// request records. The record is passed and returned by value: the caller has to assign the
// result, or the text is lost.
template <class T>
T WithText(T rec, char (T::*field)[256], const std::string& text)
{
    // Clearing first supplies the terminating NUL, because memcpy copies just the characters. The
    // copy is capped at the field size, so a text of 256 bytes or more would leave the field
    // without a NUL.
    std::memset(rec.*field, 0, 256);
    std::memcpy(rec.*field, text.data(), std::min<size_t>(text.size(), 256));
    return rec;
}

// The code under test keeps its state in globals, hook tables, the registry and the protected PIN
// store. This fixture puts the SIM-related part of that into a known state before a test and
// cleans up after it, so the tests don't depend on their order.
class SimLockTest : public CallsTest {
protected:
    void SetUp() override
    {
        CallsTest::SetUp();
        // Both tables are copied before the counter and InstallSimLockHooks go in. Copied later,
        // they would already hold the test's entries, and TearDown would put those back for the
        // tests that follow.
        m_life = g_lifeHooks;
        m_post = g_postHooks;
        g_postHooks.SelectSmsService = &CountSmsService;
        g_smsServiceCalls = 0;
        g_fSmsServiceUpdated = FALSE;
        g_fCBCWOfNoVT = FALSE;
        g_fColdBoot = FALSE;
        g_fDisableFakeCPIN = FALSE;
        g_fSuppressSimStatus = FALSE;
        ResetPostProcessingState();
        ClearProtectedPin();
        InstallSimLockHooks();
    }
    void TearDown() override
    {
        // The SIM state goes first and the base fixture last, the reverse of SetUp, so the base
        // environment is still up while the PIN store and the hooks are put back.
        ClearProtectedPin();
        ResetSimLockState();
        ResetPostProcessingState();
        g_lifeHooks = m_life;
        g_postHooks = m_post;
        g_fCBCWOfNoVT = FALSE;
        CallsTest::TearDown();
    }

    // Runs a parse function; the DWORD result, or the failure code.
    static HRESULT ParseDword(PFN_CMD_PARSE fn, const std::string& text, DWORD& value)
    {
        void* blob = nullptr;
        DWORD size = 0;
        HRESULT hr = fn(text.c_str(), blob, size);
        // A marker that matches no expected value. It stays in place when the parse fails or
        // returns a blob of the wrong size, so a leftover from an earlier call can't pass for a
        // result.
        value = 0xDEAD;
        if (hr >= 0) {
            EXPECT_EQ(size, sizeof(DWORD));
            if (blob != nullptr && size == sizeof(DWORD)) std::memcpy(&value, blob, sizeof(DWORD));
        } else {
            // A failing parse has to leave the output pointer null; otherwise a caller that skips
            // the blob on failure would leak it.
            EXPECT_EQ(blob, nullptr);
        }
        // The parse function allocates the blob and the caller owns it, so it is released here
        // with the matching LocalFree once the value has been copied out.
        if (blob != nullptr) plat::LocalFree(blob);
        return hr;
    }

    // The hook tables as they were before SetUp changed them; TearDown writes them back.
    LifeHooks m_life{};
    PostHooks m_post{};
};

// ---------------------------------------------------------------------------------------------------------------
// Tables and secrets

TEST(SimLockTables, FacilitiesBarringsAndLockedStates)
{
    // The position in the array is the facility number a client sends, so 4 stands for "SC" and 5
    // for "P2". Number 0 is valid and gives an empty text, which differs from the null returned
    // past the end of the table.
    const char* fac[] = {"", "CS", "PS", "PF", "SC", "P2", "FD", "PN", "PU", "PP", "PC"};
    for (DWORD i = 0; i <= 10; ++i) EXPECT_STREQ(LockFacilityText(i), fac[i]) << i;
    EXPECT_EQ(LockFacilityText(11), nullptr);
    const char* bar[] = {"", "AO", "OI", "OX", "AI", "IR", "NS", "AB", "AG", "AC"};
    for (DWORD i = 0; i <= 9; ++i) EXPECT_STREQ(BarringFacilityText(i), bar[i]) << i;
    EXPECT_EQ(BarringFacilityText(10), nullptr);
    // The largest DWORD checks that the bound is compared unsigned. Read as a signed number it
    // would be -1, pass a plain upper limit and index before the table.
    EXPECT_EQ(BarringFacilityText(0xFFFFFFFF), nullptr);
    EXPECT_EQ(LockedStateOfText("READY"), 1u);
    EXPECT_EQ(LockedStateOfText("SIM PUK2"), 8u);
    EXPECT_EQ(LockedStateOfText("PH-CORP PUK"), 16u);
    // Unknown texts give 0. The match is exact: lower case and a trailing blank both count as
    // unknown, so the caller has to cut the text out of the answer precisely.
    EXPECT_EQ(LockedStateOfText("BUSY"), 0u);
    EXPECT_EQ(LockedStateOfText("sim pin"), 0u);
    EXPECT_EQ(LockedStateOfText("SIM PIN "), 0u);
}

// A secret is put between quotes in an AT command, so a quote, line end or control character could
// end the string early and start another command. Accepting digits alone rules that out.
TEST(SimLockTables, SecretsAreDigitsOnly)
{
    struct Case {
        std::string text;
        size_t max;
        bool ok;
    };
    // The length runs from 4 up to the given maximum: "123" is too short, and "123456789" is too
    // long for 8. The literal "12\x1B" "4" is split because a hex escape takes in every hex digit
    // after it, so a joined 4 would become part of the escape.
    const Case cases[] = {
        {"1234", 8, true},          {"12345678", 8, true},     {"123456789", 8, false},
        {"123", 8, false},          {"", 8, false},            {"1234567890123456", 16, true},
        {"12\"4", 8, false},        {"12\r4", 8, false},       {"12\n4", 8, false},
        {"12;4", 8, false},         {"1234\x1A", 8, false},    {"12\x1B" "4", 8, false},
        {"12\b34", 8, false},       {"12 34", 8, false},       {"abcd", 8, false},
        {"1234\"\r\nATD1;", 16, false},
    };
    for (const Case& c : cases) {
        char field[256] = {};
        std::memcpy(field, c.text.data(), c.text.size());
        EXPECT_EQ(ValidateSecret(field, sizeof(field), c.max), c.ok) << c.text;
    }
    // A field without its NUL is not read past its end.
    char full[256];
    // The limit of 300 is larger than the field, so the digits and the maximum give no reason to
    // refuse. The refusal has to come from finding no NUL within the 256 bytes.
    std::memset(full, '1', sizeof(full));
    EXPECT_FALSE(ValidateSecret(full, sizeof(full), 300));
}

TEST(SimLockTables, BarringClassMapping)
{
    // Bits above 0xFF are dropped first; then 0x8 is dropped if another bit remains. 0x108 becomes
    // 0x8 and stays, since it is alone, while 0xFF becomes 0xF7 and 0x9 becomes 0x1.
    const std::pair<DWORD, DWORD> cases[] = {
        {0x0, 0x0}, {0x1, 0x1}, {0x8, 0x8}, {0x9, 0x1}, {0x7, 0x7}, {0xF, 0x7}, {0xFF, 0xF7}, {0x101, 0x1},
        {0x80, 0x80}, {0x108, 0x8},
    };
    for (auto [in, out] : cases) EXPECT_EQ(BarringClass(in), out) << std::hex << in;
}

// ---------------------------------------------------------------------------------------------------------------
// Parse functions

TEST_F(SimLockTest, PinStateAnswers)
{
    struct Case {
        const char* name;
        std::string rsp;
        bool coldBoot;
        bool disableFake;
        HRESULT hr;
        DWORD value;
        DWORD simState;   // 0xDEAD: not written
        DWORD last;
    };
    // Value is what the client gets, simState is what the registry gets, and the two can differ.
    // After a cold boot "SIM PIN" is reported as 1 while SIMState keeps the true 2, unless
    // g_fDisableFakeCPIN is set. An unknown text still succeeds with value 0, but stores 17.
    // Without a full CR LF after the text the parse fails.
    const Case cases[] = {
        {"SIM PIN", "+CPIN: SIM PIN\r\n0\r", false, false, S_OK, 2, 2, 2},
        {"leading line end", "\r\n+CPIN: READY\r\n\r\nOK\r\n", false, false, S_OK, 1, 1, 1},
        {"PH-NET PUK", "+CPIN: PH-NET PUK\r\n0\r", false, false, S_OK, 10, 10, 10},
        {"cold boot fakes ready", "+CPIN: SIM PIN\r\n0\r", true, false, S_OK, 1, 2, 1},
        {"fake switched off", "+CPIN: SIM PIN\r\n0\r", true, true, S_OK, 2, 2, 2},
        {"unknown text", "+CPIN: BUSY\r\n0\r", false, false, S_OK, 0, 17, 0},
        {"unknown text after a cold boot", "+CPIN: BUSY\r\n0\r", true, false, S_OK, 0, 17, 1},
        {"no prefix", "CPIN: READY\r\n0\r", false, false, E_FAIL, 0, 0xDEAD, 0},
        {"no line end", "+CPIN: READY", false, false, E_FAIL, 0, 0xDEAD, 0},
        {"CR without LF", "+CPIN: READY\r0\r", false, false, E_FAIL, 0, 0xDEAD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each row, so that a failing parse can be shown to write nothing. Otherwise
        // the value from the row before would still be there and look like a fresh write.
        plat::RegDeleteValue(plat::RegRoot::LocalMachine, kDriverKey, u"SIMState");
        g_dwLastPinState = 0;
        g_fColdBoot = c.coldBoot ? TRUE : FALSE;
        g_fDisableFakeCPIN = c.disableFake ? TRUE : FALSE;
        DWORD v = 0;
        ASSERT_EQ(ParseDword(&ParseGetPinState, c.rsp, v), c.hr);
        if (c.hr >= 0) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kDriverKey, u"SIMState"), c.simState);
        EXPECT_EQ(g_dwLastPinState.load(), c.last);
    }
}

TEST_F(SimLockTest, PinStateReportsTheSimAndSelectsTheSmsServiceOnce)
{
    DWORD v = 0;
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: SIM PIN\r\n0\r", v), S_OK);
    // CPINStatus has its own numbering: 1 while the SIM waits for its PIN and 2 once it is ready,
    // whereas the parse results for the same two answers are 2 and 1.
    EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"CPINStatus"), 1u);
    EXPECT_EQ(g_smsServiceCalls, 0);
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: READY\r\n0\r", v), S_OK);
    EXPECT_EQ(RegDword(plat::RegRoot::CurrentUser, kPhoneInfo, u"CPINStatus"), 2u);
    EXPECT_EQ(g_smsServiceCalls, 1);
    EXPECT_TRUE(g_fSmsServiceUpdated.load());
    // A second READY must not select the service again. g_fSmsServiceUpdated was set by the first
    // one and acts as a latch, so the count stays at 1.
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: READY\r\n0\r", v), S_OK);
    EXPECT_EQ(g_smsServiceCalls, 1);
    // The SIM status notification goes out as a text-less command behind the queued ones.
    bool status = false;
    // The whole queue is searched because the parses above may queue other commands too, so the
    // place of the notification isn't fixed.
    for (const QueuedCmd& q : Commands()) status = status || (q.hasNotification && q.ndCode == 0x00400010u);
    EXPECT_TRUE(status);
}

TEST_F(SimLockTest, PukAnswerMovesTheWaitingPukReset)
{
    DWORD v = 0;
    // 1 means a PUK reset is waiting, and a "SIM PUK" answer moves it on to 2. The same answer
    // leaves 0 alone, and a "SIM PIN" answer leaves 1 alone, so both the waiting state and the
    // right answer are needed.
    g_dwPukResetState = 1;
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: SIM PUK\r\n0\r", v), S_OK);
    EXPECT_EQ(g_dwPukResetState.load(), 2u);
    g_dwPukResetState = 0;
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: SIM PUK\r\n0\r", v), S_OK);
    EXPECT_EQ(g_dwPukResetState.load(), 0u);
    g_dwPukResetState = 1;
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: SIM PIN\r\n0\r", v), S_OK);
    EXPECT_EQ(g_dwPukResetState.load(), 1u);
}

TEST_F(SimLockTest, HooksCarryThePinErrorsAndTheSimLockState)
{
    EXPECT_EQ(g_lifeHooks.ParseSimPinState, &ParseGetPinState);
    // The hook has to set both variables. g_dwLastPinState holds what was last reported, which a
    // cold boot can turn into 1, while g_dwModemPinState follows the modem; an error from the
    // modem counts for both.
    g_rxHooks.SetLastPinState(3);
    EXPECT_EQ(g_dwLastPinState.load(), 3u);
    EXPECT_EQ(g_dwModemPinState.load(), 3u);
    g_rxHooks.SetSimLockState(0x21);
    EXPECT_EQ(g_dwSimLockState.load(), 0x21u);
}

TEST_F(SimLockTest, LockAnswers)
{
    struct Case {
        std::string rsp;
        HRESULT facility;   // result of the facility-lock parse (value when S_OK)
        DWORD facilityValue;
        HRESULT barring;
        DWORD barringValue;
    };
    // Both parsers get the same answers and return the digit plus 1, so 0 gives 1 (off) and 1
    // gives 2 (on), the same numbers the set requests use for status. The facility parser refuses
    // a class after the digit. The barring parser accepts it and goes by the first line: "0,13"
    // followed by "1,2" gives 1.
    const Case cases[] = {
        {"+CLCK: 1\r\n0\r", S_OK, 2, S_OK, 2},
        {"\r\n+CLCK: 0\r\n\r\nOK\r\n", S_OK, 1, S_OK, 1},
        {"+CLCK: 1,1\r\n0\r", E_FAIL, 0, S_OK, 2},
        {"+CLCK: 0,13\r\n+CLCK: 1,2\r\n0\r", E_FAIL, 0, S_OK, 1},
        {"+CLCK: 2\r\n0\r", E_FAIL, 0, E_FAIL, 0},
        {"+CLCK: 1,\r\n0\r", E_FAIL, 0, E_FAIL, 0},
        {"+CLCK: \r\n0\r", E_FAIL, 0, E_FAIL, 0},
        {"+CLCK: 1", E_FAIL, 0, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rsp);
        DWORD v = 0;
        ASSERT_EQ(ParseDword(&ParseGetFacilityLock, c.rsp, v), c.facility);
        if (c.facility >= 0) {
            EXPECT_EQ(v, c.facilityValue);
        }
        ASSERT_EQ(ParseDword(&ParseGetCallBarringStatus, c.rsp, v), c.barring);
        if (c.barring >= 0) {
            EXPECT_EQ(v, c.barringValue);
        }
    }
}

TEST_F(SimLockTest, ImsiAnswer)
{
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetImsi("\r\n001010123456789\r\n\r\nOK\r\n", blob, size), S_OK);
    // The record has a fixed size of 256 bytes whatever the length of the number. Everything after
    // the 15 digits has to be zero, so no stale heap content remains in it.
    ASSERT_EQ(size, 256u);
    const char* text = static_cast<const char*>(blob);
    EXPECT_STREQ(text, "001010123456789");
    for (size_t i = 15; i < 256; ++i) ASSERT_EQ(text[i], 0) << i;
    plat::LocalFree(blob);
    // Reset so that the null check at the end says something about the two failing parses and not
    // about the freed block.
    blob = nullptr;
    EXPECT_EQ(ParseGetImsi("001010123456789", blob, size), E_FAIL);
    EXPECT_EQ(ParseGetImsi("001010123456789\r0\r", blob, size), E_FAIL);
    EXPECT_EQ(blob, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Requests

TEST_F(SimLockTest, ImsiAndPinStateRequests)
{
    HRESULT id = Call(&RILDrv_GetImsi, nullptr, 0);
    // A request that was queued returns a positive id and a refused one a negative code, so S_OK,
    // which is 0, would not count as success here.
    ASSERT_GT(id, 0);
    id = Call(&RILDrv_GetPinState, nullptr, 0);
    ASSERT_GT(id, 0);
    std::vector<QueuedCmd> q = Commands();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].text, "AT+CIMI\r");
    EXPECT_EQ(q[0].options, 0x20000u);
    EXPECT_EQ(q[0].api, 63);
    // The parser travels with the queued command, since the answer arrives later. A wrong pointer
    // would have the answer read as another type of record.
    EXPECT_EQ(q[0].parse, &ParseGetImsi);
    EXPECT_EQ(q[1].text, "AT+CPIN?\r");
    EXPECT_EQ(q[1].options, 0u);
    EXPECT_EQ(q[1].api, 64);
    EXPECT_EQ(q[1].parse, &ParseGetPinState);
    // Called directly rather than through Call, to pass a null first argument.
    EXPECT_EQ(RILDrv_GetPinState(nullptr, nullptr, 0), E_FAIL);
}

TEST_F(SimLockTest, EnterPin)
{
    struct Case {
        const char* name;
        DWORD lastState;
        std::string pin;
        bool newPin;
        std::string newText;
        HRESULT hr;
        std::string text;
        DWORD options;
        std::string stored;   // after the request ("old" was stored before)
    };
    // The secret is stored when the modem state is 2 (the PIN entered) or 3 (the new PIN, not the
    // PUK), and exactly those accepted rows have 0x100000 in their options: 0x160000 against
    // 0x60000. States 7 to 9 concern other codes, so storing those would overwrite the SIM PIN
    // with a wrong one. State 9 also accepts 16 digits.
    const Case cases[] = {
        {"PIN", 2, "1234", false, "", S_OK, "AT+CPIN=\"1234\"\r", 0x160000, "1234"},
        {"PIN before any state answer", 0, "1234", false, "", S_OK, "AT+CPIN=\"1234\"\r", 0x60000, "9999"},
        {"while ready", 1, "1234", false, "", S_OK, "AT+CPIN=\"1234\"\r", 0x60000, "9999"},
        {"PUK and new PIN", 3, "12345678", true, "4321", S_OK, "AT+CPIN=\"12345678\",\"4321\"\r", 0x160000, "4321"},
        {"PIN2 keeps the SIM PIN", 7, "5678", false, "", S_OK, "AT+CPIN=\"5678\"\r", 0x60000, "9999"},
        {"PUK2 keeps the SIM PIN", 8, "87654321", true, "5678", S_OK, "AT+CPIN=\"87654321\",\"5678\"\r", 0x60000,
         "9999"},
        {"phone-lock code", 9, "1234567890123456", false, "", S_OK, "AT+CPIN=\"1234567890123456\"\r", 0x60000, "9999"},
        {"new PIN flag off ignores the text", 2, "1234", false, "\"\r", S_OK, "AT+CPIN=\"1234\"\r", 0x160000, "1234"},
        {"quote", 2, "12\"34", false, "", E_INVALIDARG, "", 0, "9999"},
        {"line end and command", 2, "1234\r\nATD123;", false, "", E_INVALIDARG, "", 0, "9999"},
        {"semicolon", 2, "1234;+CFUN=0", false, "", E_INVALIDARG, "", 0, "9999"},
        {"Ctrl-Z", 2, "1234\x1A", false, "", E_INVALIDARG, "", 0, "9999"},
        {"bad new PIN", 3, "12345678", true, "43\"21", E_INVALIDARG, "", 0, "9999"},
        {"new PIN too long", 3, "12345678", true, "123456789", E_INVALIDARG, "", 0, "9999"},
        {"empty new PIN", 3, "12345678", true, "", E_INVALIDARG, "", 0, "9999"},
        {"empty PIN", 2, "", false, "", E_INVALIDARG, "", 0, "9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored afresh for each row, so finding "9999" afterwards proves that the request left
        // the stored PIN alone.
        ASSERT_TRUE(ProtectPin("9999"));
        // Entry goes by the modem's state and not by the last reported one, because the reported
        // one can be the 1 given out after a cold boot.
        g_dwModemPinState = c.lastState;
        RILENTERPININPUT in{};
        in = WithText(in, &RILENTERPININPUT::szPin, c.pin);
        in = WithText(in, &RILENTERPININPUT::szNewPin, c.newText);
        in.fNewPin = c.newPin ? 1 : 0;
        HRESULT hr = Call(&RILDrv_EnterPin, &in, sizeof(in));
        std::vector<QueuedCmd> q = Commands();
        if (c.hr < 0) {
            EXPECT_EQ(hr, c.hr);
            // A refused secret must not reach the queue in any form. Reading the queue also
            // empties it, so the next row starts from nothing.
            EXPECT_TRUE(q.empty());
        } else {
            ASSERT_GT(hr, 0);
            ASSERT_EQ(q.size(), 1u);
            EXPECT_EQ(q[0].text, c.text);
            EXPECT_EQ(q[0].options, c.options);
            EXPECT_EQ(q[0].api, 65);
            EXPECT_EQ(q[0].parse, nullptr);
        }
        // The test feeds in no modem answer, so the stored PIN changes as soon as the request is
        // queued.
        EXPECT_EQ(StoredPin(), c.stored);
    }
}

TEST_F(SimLockTest, PinAfterTheColdBootReadyIsStillTheSimPin)
{
    // The client is told 1 although the modem waits for its PIN. If EnterPin went by the reported
    // state, "2580" would be sent but not stored, as in the "while ready" row of the EnterPin
    // test.
    g_fColdBoot = TRUE;
    DWORD v = 0;
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: SIM PIN\r\n0\r", v), S_OK);
    ASSERT_EQ(v, 1u);
    RILENTERPININPUT in{};
    std::strcpy(in.szPin, "2580");
    ASSERT_GT(Call(&RILDrv_EnterPin, &in, sizeof(in)), 0);
    EXPECT_EQ(StoredPin(), "2580");
    // A PIN2 request after that leaves it alone; an unknown answer too.
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: SIM PIN2\r\n0\r", v), S_OK);
    std::strcpy(in.szPin, "5678");
    ASSERT_GT(Call(&RILDrv_EnterPin, &in, sizeof(in)), 0);
    // An unknown answer replaces the earlier modem state too. The PIN field still holds "5678", so
    // storing it here would show up in the check below.
    ASSERT_EQ(ParseDword(&ParseGetPinState, "+CPIN: BUSY\r\n0\r", v), S_OK);
    ASSERT_GT(Call(&RILDrv_EnterPin, &in, sizeof(in)), 0);
    EXPECT_EQ(StoredPin(), "2580");
    std::vector<QueuedCmd> q = Commands();
    // The parses queue a status notification as well, so the exact count is left open. The last
    // entry is still the last PIN request, because no parse follows it, and its options lack
    // 0x100000.
    ASSERT_GE(q.size(), 3u);
    EXPECT_EQ(q[q.size() - 1].options, 0x60000u);
}

TEST_F(SimLockTest, PinFieldWithoutItsNulIsRefused)
{
    RILENTERPININPUT in{};
    std::memset(in.szPin, '1', sizeof(in.szPin));
    EXPECT_EQ(Call(&RILDrv_EnterPin, &in, sizeof(in)), E_INVALIDARG);
    EXPECT_TRUE(Commands().empty());
    // One byte short gives E_FAIL although the field is still unterminated, so the size is checked
    // before the contents are read.
    EXPECT_EQ(Call(&RILDrv_EnterPin, &in, sizeof(in) - 1), E_FAIL);
}

TEST_F(SimLockTest, FacilityLocks)
{
    struct Case {
        const char* name;
        bool set;
        DWORD facility;
        bool password;
        std::string text;
        DWORD status;
        HRESULT hr;
        std::string command;
        DWORD options;
        std::string stored;
    };
    // The digit sent is the status minus 1, so 2 locks and 1 unlocks. Status 0 has to be refused:
    // code that tests for 2 alone would send it as an unlock. The PIN is stored just for facility
    // 4 ("SC") when it is enabled with a password, and that row alone has 0x100000 in its options.
    // A password behind a cleared flag is neither sent nor checked.
    const Case cases[] = {
        {"query SC", false, 4, false, "", 0, S_OK, "AT+CLCK=\"SC\",2\r", 0x20000, "9999"},
        {"query FD with PIN2", false, 6, true, "5678", 0, S_OK, "AT+CLCK=\"FD\",2,\"5678\"\r", 0x20000, "9999"},
        {"query without facility", false, 0, false, "", 0, S_OK, "AT+CLCK=\"\",2\r", 0x20000, "9999"},
        {"query with the flag off", false, 4, false, "\"", 0, S_OK, "AT+CLCK=\"SC\",2\r", 0x20000, "9999"},
        {"query facility 11", false, 11, false, "", 0, E_INVALIDARG, "", 0, "9999"},
        {"query bad password", false, 4, true, "12\r\n", 0, E_INVALIDARG, "", 0, "9999"},
        {"enable SC stores the PIN", true, 4, true, "1234", 2, S_OK, "AT+CLCK=\"SC\",1,\"1234\"\r", 0x120000,
         "1234"},
        {"disable SC", true, 4, true, "1234", 1, S_OK, "AT+CLCK=\"SC\",0,\"1234\"\r", 0x20000, "9999"},
        {"enable SC without a password", true, 4, false, "", 2, S_OK, "AT+CLCK=\"SC\",1\r", 0x20000, "9999"},
        {"phone lock", true, 2, true, "12345678", 2, S_OK, "AT+CLCK=\"PS\",1,\"12345678\"\r", 0x20000, "9999"},
        {"FD PIN2 of 9 digits", true, 6, true, "123456789", 2, E_INVALIDARG, "", 0, "9999"},
        {"status 0 is no unlock", true, 4, true, "1234", 0, E_INVALIDARG, "", 0, "9999"},
        {"status 3", true, 4, true, "1234", 3, E_INVALIDARG, "", 0, "9999"},
        {"facility 12", true, 12, true, "1234", 2, E_INVALIDARG, "", 0, "9999"},
        {"injection", true, 4, true, "1234\",0\r", 2, E_INVALIDARG, "", 0, "9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ProtectPin("9999"));
        HRESULT hr;
        if (c.set) {
            // The initialiser follows the field order of the record: in the set record the status
            // comes after the password array, and the query record has no status.
            RILSETFACILITYLOCKINPUT in{c.facility, c.password ? 1u : 0u, {}, c.status};
            in = WithText(in, &RILSETFACILITYLOCKINPUT::szPassword, c.text);
            hr = Call(&RILDrv_SetFacilityLock, &in, sizeof(in));
        } else {
            RILGETFACILITYLOCKINPUT in{c.facility, c.password ? 1u : 0u, {}};
            in = WithText(in, &RILGETFACILITYLOCKINPUT::szPassword, c.text);
            hr = Call(&RILDrv_GetFacilityLock, &in, sizeof(in));
        }
        std::vector<QueuedCmd> q = Commands();
        if (c.hr < 0) {
            EXPECT_EQ(hr, c.hr);
            EXPECT_TRUE(q.empty());
        } else {
            ASSERT_GT(hr, 0);
            ASSERT_EQ(q.size(), 1u);
            EXPECT_EQ(q[0].text, c.command);
            EXPECT_EQ(q[0].options, c.options);
            EXPECT_EQ(q[0].api, c.set ? 67 : 66);
            // A query has an answer line to read, while a set request depends on the result code
            // alone and so has no parser.
            EXPECT_EQ(q[0].parse, c.set ? nullptr : &ParseGetFacilityLock);
        }
        EXPECT_EQ(StoredPin(), c.stored);
    }
}

TEST_F(SimLockTest, ChangePin)
{
    struct Case {
        const char* name;
        DWORD facility;
        DWORD type;
        DWORD lastState;
        std::string oldText;
        std::string newText;
        HRESULT hr;
        std::string command;
        DWORD options;
        std::string stored;
    };
    // Type 1 sends AT+CPWD with the facility text and type 2 sends AT+CPIN with the PUK. The PUK
    // form ends in 0 for facility 4 and 1 for facility 5, but that argument is left out when the
    // last state is 3. Only the type 1 change of "SC" stores the new PIN. An empty text gives
    // E_FAIL, a malformed one E_INVALIDARG.
    const Case cases[] = {
        {"SIM PIN", 4, 1, 1, "1234", "4321", S_OK, "AT+CPWD=\"SC\",\"1234\",\"4321\"\r", 0x120000, "4321"},
        {"PIN2", 5, 1, 1, "5678", "8765", S_OK, "AT+CPWD=\"P2\",\"5678\",\"8765\"\r", 0x20000, "9999"},
        {"barring facility 0", 0, 1, 1, "0000", "1111", S_OK, "AT+CPWD=\"\",\"0000\",\"1111\"\r", 0x20000, "9999"},
        {"PUK2 for P2", 5, 2, 8, "87654321", "5678", S_OK, "AT+CPIN=\"87654321\",\"5678\",1\r", 0x60000, "9999"},
        {"PUK while ready", 4, 2, 1, "12345678", "4321", S_OK, "AT+CPIN=\"12345678\",\"4321\",0\r", 0x60000,
         "9999"},
        {"PUK while blocked", 4, 2, 3, "12345678", "4321", S_OK, "AT+CPIN=\"12345678\",\"4321\"\r", 0x60000, "9999"},
        {"type 3", 4, 3, 1, "1234", "4321", E_INVALIDARG, "", 0, "9999"},
        {"type 0", 4, 0, 1, "1234", "4321", E_INVALIDARG, "", 0, "9999"},
        {"facility 11", 11, 1, 1, "1234", "4321", E_INVALIDARG, "", 0, "9999"},
        {"old text missing", 4, 1, 1, "", "4321", E_FAIL, "", 0, "9999"},
        {"new text missing", 4, 1, 1, "1234", "", E_FAIL, "", 0, "9999"},
        {"quote in the new PIN", 4, 1, 1, "1234", "43\"21", E_INVALIDARG, "", 0, "9999"},
        {"line end in the old PIN", 4, 1, 1, "1234\r", "4321", E_INVALIDARG, "", 0, "9999"},
        {"new SIM PIN of 9 digits", 4, 1, 1, "1234", "123456789", E_INVALIDARG, "", 0, "9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ProtectPin("9999"));
        // Unlike PIN entry, this request looks at the last reported state to pick the form of the
        // PUK command.
        g_dwLastPinState = c.lastState;
        RILCHANGEPININPUT in{c.facility, c.type, {}, {}};
        in = WithText(in, &RILCHANGEPININPUT::szOldPassword, c.oldText);
        in = WithText(in, &RILCHANGEPININPUT::szNewPassword, c.newText);
        HRESULT hr = Call(&RILDrv_ChangePin, &in, sizeof(in));
        std::vector<QueuedCmd> q = Commands();
        if (c.hr < 0) {
            EXPECT_EQ(hr, c.hr);
            EXPECT_TRUE(q.empty());
        } else {
            ASSERT_GT(hr, 0);
            ASSERT_EQ(q.size(), 1u);
            EXPECT_EQ(q[0].text, c.command);
            EXPECT_EQ(q[0].options, c.options);
            EXPECT_EQ(q[0].api, 68);
        }
        EXPECT_EQ(StoredPin(), c.stored);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Call barring

struct BarringCase {
    // In the rows below, password stands for the flag alone, since the text is the same for each
    // row. The cbcw field goes into g_fCBCWOfNoVT, and dialer is handed to the composer as its
    // argument.
    const char* name;
    DWORD type;
    DWORD infoClass;
    bool password;
    bool cbcw;
    bool dialer;
    HRESULT hr;
    std::string query;   // the query text (status 0: not a set case)
};

TEST_F(SimLockTest, BarringQueryTexts)
{
    // Class 7 is sent as 13, and so is class 0 when the filter is on. A dialer string drops that
    // 13 but leaves a single class such as 1 in place. Without a password its slot stays empty, as
    // in 2,,13, so that the class isn't taken for the password. Class 0 without a password or
    // filter still ends in a comma.
    const BarringCase cases[] = {
        {"all classes, no password", 1, 0x0, false, false, false, S_OK, "AT+CLCK=\"AO\",2,\r"},
        {"all classes with the video filter", 1, 0x0, false, true, false, S_OK, "AT+CLCK=\"AO\",2,,13\r"},
        {"all classes, filter, dialer string", 1, 0x0, false, true, true, S_OK, "AT+CLCK=\"AO\",2,\r"},
        {"voice", 4, 0x1, false, false, false, S_OK, "AT+CLCK=\"AI\",2,,1\r"},
        {"short messages alone", 4, 0x8, false, false, false, S_OK, "AT+CLCK=\"AI\",2,,8\r"},
        {"short messages dropped", 4, 0x9, false, false, false, S_OK, "AT+CLCK=\"AI\",2,,1\r"},
        {"voice data fax", 2, 0x7, false, false, false, S_OK, "AT+CLCK=\"OI\",2,,13\r"},
        {"voice data fax, dialer string", 2, 0x7, false, false, true, S_OK, "AT+CLCK=\"OI\",2\r"},
        {"voice data fax, password", 2, 0x7, true, false, false, S_OK, "AT+CLCK=\"OI\",2,\"0000\",13\r"},
        {"voice data fax, password, dialer", 2, 0x7, true, false, true, S_OK, "AT+CLCK=\"OI\",2,\"0000\"\r"},
        {"password all classes", 5, 0x0, true, false, false, S_OK, "AT+CLCK=\"IR\",2,\"0000\"\r"},
        {"password all classes filter", 5, 0x0, true, true, false, S_OK, "AT+CLCK=\"IR\",2,\"0000\",13\r"},
        {"password voice", 5, 0x1, true, false, false, S_OK, "AT+CLCK=\"IR\",2,\"0000\",1\r"},
        {"high bits dropped", 3, 0x301, false, false, false, S_OK, "AT+CLCK=\"OX\",2,,1\r"},
        {"type 0", 0, 0x0, false, false, false, S_OK, "AT+CLCK=\"\",2,\r"},
        {"type 10", 10, 0x1, false, false, false, E_INVALIDARG, ""},
    };
    for (const BarringCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_fCBCWOfNoVT = c.cbcw ? TRUE : FALSE;
        RILGETCALLBARRINGINPUT in{c.type, c.infoClass, c.password ? 1u : 0u, {}};
        in = WithText(in, &RILGETCALLBARRINGINPUT::szPassword, "0000");
        char buf[600];
        ASSERT_EQ(ComposeGetCallBarring(in, c.dialer, buf, sizeof(buf)), c.hr);
        if (c.hr >= 0) {
            EXPECT_EQ(std::string(buf), c.query);
        }
    }
}

TEST_F(SimLockTest, BarringSetTexts)
{
    struct Case {
        const char* name;
        DWORD type;
        DWORD infoClass;
        bool password;
        DWORD status;
        bool cbcw;
        bool dialer;
        HRESULT hr;
        std::string text;
    };
    // The status minus 1 is the digit, as for the facility locks. The class rules match the query,
    // with one difference: class 0 without a password or filter ends right after the digit, where
    // the query adds a comma.
    const Case cases[] = {
        {"lift AO for voice", 1, 0x1, false, 1, false, false, S_OK, "AT+CLCK=\"AO\",0,,1\r"},
        {"set AO for voice", 1, 0x1, false, 2, false, false, S_OK, "AT+CLCK=\"AO\",1,,1\r"},
        {"all classes no password", 1, 0x0, false, 2, false, false, S_OK, "AT+CLCK=\"AO\",1\r"},
        {"all classes password", 1, 0x0, true, 2, false, false, S_OK, "AT+CLCK=\"AO\",1,\"0000\"\r"},
        {"AI all classes, filter, password", 4, 0x0, true, 2, true, false, S_OK, "AT+CLCK=\"AI\",1,\"0000\",13\r"},
        {"AI all classes, filter", 4, 0x0, false, 2, true, false, S_OK, "AT+CLCK=\"AI\",1,,13\r"},
        {"voice data fax", 4, 0x7, false, 1, false, false, S_OK, "AT+CLCK=\"AI\",0,,13\r"},
        {"voice data fax, dialer", 4, 0x7, false, 1, false, true, S_OK, "AT+CLCK=\"AI\",0\r"},
        {"voice data fax, password, dialer", 4, 0x7, true, 1, false, true, S_OK, "AT+CLCK=\"AI\",0,\"0000\"\r"},
        {"sms", 6, 0x8, true, 2, false, false, S_OK, "AT+CLCK=\"NS\",1,\"0000\",8\r"},
        {"status 0", 1, 0x1, false, 0, false, false, E_INVALIDARG, ""},
        {"status 3", 1, 0x1, false, 3, false, false, E_INVALIDARG, ""},
        {"type 10", 10, 0x1, false, 2, false, false, E_INVALIDARG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fCBCWOfNoVT = c.cbcw ? TRUE : FALSE;
        RILSETCALLBARRINGINPUT in{c.type, c.infoClass, c.password ? 1u : 0u, {}, c.status};
        in = WithText(in, &RILSETCALLBARRINGINPUT::szPassword, "0000");
        char buf[600];
        ASSERT_EQ(ComposeSetCallBarring(in, c.dialer, buf, sizeof(buf)), c.hr);
        if (c.hr >= 0) {
            EXPECT_EQ(std::string(buf), c.text);
        }
    }
}

TEST_F(SimLockTest, BarringLiftRewrites)
{
    struct Case {
        const char* name;
        const char* imsi;
        bool tmo;
        bool voda;
        bool ao, oi, ox, ai, ir;
        DWORD type;
        DWORD status;
        const char* facility;
    };
    // A combined type is replaced by one barring that is active, and just when lifting: status 2
    // keeps "AG". AO goes before OI, OI before OX, and AI before IR, so type 8 with OI and OX
    // active is sent as "OI". With none active the type stays. Both the switch and the IMSI prefix
    // must fit: 26202 for one, 26201 for the other, and the latter leaves "AC" alone.
    const Case cases[] = {
        {"Voda AG with OX alone", "262021234567890", false, true, false, false, true, false, false, 8, 1, "OX"},
        {"Voda AG enabling is kept", "262021234567890", false, true, false, false, true, false, false, 8, 2, "AG"},
        {"Voda AO with AO and OI", "262021234567890", false, true, true, true, false, false, false, 1, 1, "AO"},
        {"Voda AG with OI", "262021234567890", false, true, false, true, true, false, false, 8, 1, "OI"},
        {"Voda AC with IR", "262021234567890", false, true, false, false, false, false, true, 9, 1, "IR"},
        {"Voda AC with AI and IR", "262021234567890", false, true, false, false, false, true, true, 9, 1, "AI"},
        {"Voda AC with nothing", "262021234567890", false, true, false, false, false, false, false, 9, 1, "AC"},
        {"Voda switch on, other SIM", "262011234567890", false, true, false, false, true, false, false, 8, 1, "AG"},
        {"TMO AG with OI", "262011234567890", true, false, false, true, false, false, false, 8, 1, "OI"},
        {"TMO AO with OI and AO", "262011234567890", true, false, true, true, false, false, false, 1, 1, "AO"},
        {"TMO does not touch AC", "262011234567890", true, false, false, true, false, false, true, 9, 1, "AC"},
        {"TMO switch off", "262011234567890", false, false, false, true, false, false, false, 8, 1, "AG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetImsiPrefix(c.imsi);
        g_fEnableTMODECallBarring = c.tmo ? TRUE : FALSE;
        g_fEnableVodaDECallBarring = c.voda ? TRUE : FALSE;
        // All five flags are written for each row, so none carries over from the row before and
        // changes the choice.
        g_fCbAO = c.ao;
        g_fCbOI = c.oi;
        g_fCbOX = c.ox;
        g_fCbAI = c.ai;
        g_fCbIR = c.ir;
        // Class 1 without a password keeps the end of the command at ,,1 in each row, leaving the
        // facility and the digit as the parts that vary.
        RILSETCALLBARRINGINPUT in{c.type, 0x1, 0, {}, c.status};
        char buf[600];
        ASSERT_EQ(ComposeSetCallBarring(in, false, buf, sizeof(buf)), S_OK);
        const std::string expected = std::string("AT+CLCK=\"") + c.facility + "\"," + (c.status == 2 ? "1" : "0") +
                                     ",,1\r";
        EXPECT_EQ(std::string(buf), expected);
    }
    // Cleared here because the SetUp and TearDown of this fixture don't touch the two switches.
    g_fEnableTMODECallBarring = FALSE;
    g_fEnableVodaDECallBarring = FALSE;
}

TEST_F(SimLockTest, BarringRequestsUseAndDeleteTheDialerString)
{
    // What counts for the query is that the string is present: class 7 is then left out. It is
    // deleted with the request, so it affects one request and the next one sends 13 again.
    ASSERT_TRUE(WriteRegistryString(kHKLM, kDriverKey, u"MMI_String_from_Dialer", u"*33*0000#"));
    RILGETCALLBARRINGINPUT get{1, 0x7, 0, {}};
    ASSERT_GT(Call(&RILDrv_GetCallBarringStatus, &get, sizeof(get)), 0);
    DWORD type = 0;
    std::vector<uint8_t> data;
    EXPECT_FALSE(plat::RegGetValue(plat::RegRoot::LocalMachine, kDriverKey, u"MMI_String_from_Dialer", &type, &data));
    // Without the string the class is sent again.
    ASSERT_GT(Call(&RILDrv_GetCallBarringStatus, &get, sizeof(get)), 0);
    ASSERT_TRUE(WriteRegistryString(kHKLM, kDriverKey, u"MMI_String_from_Dialer", u"#33#"));
    // Class 1 is still sent although a dialer string is present, as only the 13 is dropped. The
    // string is used up all the same.
    RILSETCALLBARRINGINPUT set{1, 0x1, 1, {}, 1};
    set = WithText(set, &RILSETCALLBARRINGINPUT::szPassword, "0000");
    ASSERT_GT(Call(&RILDrv_SetCallBarringStatus, &set, sizeof(set)), 0);
    EXPECT_FALSE(plat::RegGetValue(plat::RegRoot::LocalMachine, kDriverKey, u"MMI_String_from_Dialer", &type, &data));
    std::vector<QueuedCmd> q = Commands();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].text, "AT+CLCK=\"AO\",2\r");
    EXPECT_EQ(q[0].api, 69);
    EXPECT_EQ(q[0].options, 0x20000u);
    EXPECT_EQ(q[0].parse, &ParseGetCallBarringStatus);
    EXPECT_EQ(q[1].text, "AT+CLCK=\"AO\",2,,13\r");
    EXPECT_EQ(q[2].text, "AT+CLCK=\"AO\",0,\"0000\",1\r");
    EXPECT_EQ(q[2].api, 70);
    EXPECT_EQ(q[2].options, 0x20000u);
    EXPECT_EQ(q[2].parse, nullptr);
}

TEST_F(SimLockTest, RefusedBarringInputKeepsTheDialerString)
{
    // The input has to be checked before the string is deleted. In the other order a refused
    // request would use it up, and a corrected retry would go out with a class it should leave
    // out.
    ASSERT_TRUE(WriteRegistryString(kHKLM, kDriverKey, u"MMI_String_from_Dialer", u"*33#"));
    RILSETCALLBARRINGINPUT set{1, 0x1, 1, {}, 2};
    set = WithText(set, &RILSETCALLBARRINGINPUT::szPassword, "00\"0");
    EXPECT_EQ(Call(&RILDrv_SetCallBarringStatus, &set, sizeof(set)), E_INVALIDARG);
    EXPECT_TRUE(Commands().empty());
    DWORD type = 0;
    std::vector<uint8_t> data;
    EXPECT_TRUE(plat::RegGetValue(plat::RegRoot::LocalMachine, kDriverKey, u"MMI_String_from_Dialer", &type, &data));
}

TEST_F(SimLockTest, BarringPasswordChange)
{
    struct Case {
        DWORD type;
        std::string oldText;
        std::string newText;
        HRESULT hr;
        std::string text;
    };
    // The type is looked up in the barring table, where 7 is "AB", and not among the lock
    // facilities, where 7 is "PN". An empty password gives E_INVALIDARG here, while ChangePin
    // answers E_FAIL to a missing text.
    const Case cases[] = {
        {7, "0000", "1234", S_OK, "AT+CPWD=\"AB\",\"0000\",\"1234\"\r"},
        {0, "0000", "1234", S_OK, "AT+CPWD=\"\",\"0000\",\"1234\"\r"},
        {10, "0000", "1234", E_INVALIDARG, ""},
        {7, "", "1234", E_INVALIDARG, ""},
        {7, "0000", "12\r\n", E_INVALIDARG, ""},
        {7, "00;0", "1234", E_INVALIDARG, ""},
        {7, "0000", "123456789", E_INVALIDARG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RILCHANGEBARRINGPASSWORDINPUT in{c.type, {}, {}};
        in = WithText(in, &RILCHANGEBARRINGPASSWORDINPUT::szOldPassword, c.oldText);
        in = WithText(in, &RILCHANGEBARRINGPASSWORDINPUT::szNewPassword, c.newText);
        HRESULT hr = Call(&RILDrv_ChangeBarringPassword, &in, sizeof(in));
        std::vector<QueuedCmd> q = Commands();
        if (c.hr < 0) {
            EXPECT_EQ(hr, c.hr);
            EXPECT_TRUE(q.empty());
            continue;
        }
        ASSERT_GT(hr, 0);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].text, c.text);
        EXPECT_EQ(q[0].options, 0x20000u);
        EXPECT_EQ(q[0].api, 71);
    }
}

TEST_F(SimLockTest, RefusedClientQueuesNothing)
{
    RILENTERPININPUT pin{};
    std::strcpy(pin.szPin, "1234");
    // The PIN and the record size are valid, so the null first argument is the one reason to
    // refuse. The check has to come before the PIN is stored, which is why the store is read at
    // the end.
    EXPECT_EQ(RILDrv_EnterPin(nullptr, reinterpret_cast<const BYTE*>(&pin), sizeof(pin)), E_FAIL);
    RILGETCALLBARRINGINPUT get{1, 1, 0, {}};
    EXPECT_EQ(RILDrv_GetCallBarringStatus(nullptr, reinterpret_cast<const BYTE*>(&get), sizeof(get)), E_FAIL);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(StoredPin(), "");
}

}  // namespace
}  // namespace callstest
