// DTMF digits on one command line, the long-tone and mute paths, and the hidden in-call codes.
#include "calls/dtmf.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// DTMF digits are turned into one AT command line, queued by the send request and then drained
// from the queue for inspection. The first test checks the text alone; the later ones go through
// RILDrv_SendDtmf and cover the time-out, the pending long-tone counter and the microphone mute,
// while the last feeds single digits to the hidden-code collector. Each Commands() or Texts() call
// empties the queue, so the next look shows just what was sent since.
TEST(DtmfTextTest, OneCommandLineCarriesAllDigits)
{
    struct Row {
        const char* digits;
        HRESULT result;
        const char* text;
    };
    // Only the first digit gets the AT prefix; the others are chained with ';'. That character in
    // the input would therefore add a command of its own, and a CR would end the line early. A
    // refused string must leave the text empty.
    const Row rows[] = {
        {"12#", S_OK, "AT+VTS=1;+VTS=2;+VTS=#\r"},
        {"*", S_OK, "AT+VTS=*\r"},
        {"AD", S_OK, "AT+VTS=A;+VTS=D\r"},
        {"", E_INVALIDARG, ""},
        {"1\r2", E_INVALIDARG, ""},
        {"1\n", E_INVALIDARG, ""},
        {"1;2", E_INVALIDARG, ""},
        {"\"", E_INVALIDARG, ""},
        {"1\x1A", E_INVALIDARG, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.digits);
        std::string text;
        ASSERT_EQ(ComposeDtmfCommand(r.digits, std::strlen(r.digits), text), r.result);
        EXPECT_EQ(text, r.text);
    }
}

class DtmfTest : public CallsTest {
protected:
    HRESULT Send(const std::string& digits, DWORD len = 0)
    {
        // The default length counts the terminator, so Send("") passes one zero byte, not an empty
        // buffer.
        return Call(&RILDrv_SendDtmf, digits.data(), len != 0 ? len : static_cast<DWORD>(digits.size() + 1));
    }
};

TEST_F(DtmfTest, TimeOutGrowsWithTheDigitsAndTheTextIsNeverTraced)
{
    ASSERT_GT(Send("12#"), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+VTS=1;+VTS=2;+VTS=#\r");
    // The fixture sets its default time-outs to 10000; the three digits account for the 1800 on
    // top.
    EXPECT_EQ(cmds[0].timeout, 10000u + 1800u);
    EXPECT_EQ(cmds[0].options, CMDOPT_SENSITIVE);
    EXPECT_EQ(cmds[0].api, 28);

    // A digit string without its terminator is read up to the input length only.
    const char raw[4] = {'4', '5', '6', '7'};
    ASSERT_GT(Call(&RILDrv_SendDtmf, raw, 2), 0);
    EXPECT_EQ(Commands()[0].text, "AT+VTS=4;+VTS=5\r");

    EXPECT_EQ(Send("1\r;+CFUN=0"), E_INVALIDARG);
    EXPECT_EQ(Send(""), E_INVALIDARG);
    // The queue was drained above, so this proves that a refused string queues nothing, not even
    // its valid leading digit.
    EXPECT_TRUE(Commands().empty());
}

TEST_F(DtmfTest, DigitOfALongToneIsNotSentAgain)
{
    g_fEnableDTMFSupport = TRUE;
    g_dwPendingLongDtmf = 1;
    ASSERT_GT(Send("5"), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    // The request still queues a command, one marked as a no-op, so its caller gets a request
    // result although no digit goes out. The counter drops to 0, and the next digit is sent
    // normally.
    EXPECT_EQ(cmds[0].options, CMDOPT_NOOP);
    EXPECT_EQ(g_dwPendingLongDtmf.load(), 0u);
    ASSERT_GT(Send("5"), 0);
    EXPECT_EQ(Commands()[0].options, CMDOPT_SENSITIVE);
    // Without long-tone support the counter is not consulted.
    g_fEnableDTMFSupport = FALSE;
    g_dwPendingLongDtmf = 1;
    ASSERT_GT(Send("5"), 0);
    EXPECT_EQ(Commands()[0].options, CMDOPT_SENSITIVE);
    EXPECT_EQ(g_dwPendingLongDtmf.load(), 1u);
}

// These sit at file level because the hook lambdas capture nothing. They outlive a single test, so
// the test sets both before it installs the hooks.
std::atomic<int> g_unmuteTimers{0};
std::atomic<BOOL> g_requested{FALSE};

TEST_F(DtmfTest, MicrophoneIsMutedOnceWhileDigitsAreSent)
{
    g_unmuteTimers = 0;
    g_requested = FALSE;
    g_callHooks.SignalDtmfUnmute = [] { ++g_unmuteTimers; };
    g_callHooks.MuteRequested = [] { return g_requested.load(); };
    g_fEnableMuteWhileDTMF = TRUE;
    ASSERT_GT(Send("1"), 0);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    // The microphone is muted before the tones go out.
    EXPECT_EQ(texts[0], "AT+CMUT=1\r");
    EXPECT_EQ(texts[1], "AT+VTS=1\r");
    EXPECT_TRUE(g_callHooks.MicMuted());
    EXPECT_EQ(g_unmuteTimers.load(), 1);
    ASSERT_GT(Send("2"), 0);
    EXPECT_EQ(Texts().size(), 1u);
    // The timer is signalled for each digit, even when the mute mark is already set and no second
    // mute command is queued.
    EXPECT_EQ(g_unmuteTimers.load(), 2);
    // Muted by the user already: no mute command, but the mark is set.
    g_callHooks.SetMicMuted(FALSE);
    g_requested = TRUE;
    ASSERT_GT(Send("3"), 0);
    EXPECT_EQ(Texts().size(), 1u);
    EXPECT_TRUE(g_callHooks.MicMuted());
}

TEST_F(DtmfTest, HiddenInCallCodes)
{
    struct Row {
        const char* digits;
        bool audioDebug;
        bool sequenceTest;
    };
    const Row rows[] = {
        {"*#5170#", true, false},
        {"*#8025#", false, true},
        {"12*#5170#", true, false},   // '*' starts afresh
        {"*#5171#", false, false},
        {"1234567890#", false, false},  // the eleventh digit is dropped and starts afresh
        {"123456789#", false, false},   // a '#' in the last place fits
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.digits);
        plat::test::Reset();
        // Digits left over from the preceding row would otherwise run into this one and change
        // where the ten-digit limit falls.
        ResetInCallDigits();
        for (const char* d = r.digits; *d != 0; ++d) CollectInCallDigit(*d);
        EXPECT_EQ(plat::test::JournalContains("process: start \"audiodbg.exe\" args=\"_VYK_INCALLINFO\""),
                  r.audioDebug);
        EXPECT_EQ(plat::test::TraceContains("DTMF Sequence test"), r.sequenceTest);
        // Expected in every row, including those that match no code and the one that overflows.
        EXPECT_TRUE(plat::test::TraceContains("DTMF Sequence Get DTMF"));
    }
}

}  // namespace
}  // namespace callstest
