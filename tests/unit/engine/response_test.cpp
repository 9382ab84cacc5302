// The framer and the classifier: how the byte stream is cut into responses, final results, numeric result
// codes and the +CME / +CMS / +EXT mapping tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/cmdthread.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/startup.h"
#include "network/registration.h"
#include "platform/plat.h"

namespace {

// One cut response, as a comparable value.
struct Cut {
    // Copied by length, not up to the first NUL, so a stray NUL left in a cut would show up as a
    // difference.
    std::string text;
    DWORD kind;
    DWORD flags;
    bool handled;
    std::vector<BYTE> data;
    // Compares every field, so an expected Cut must also name the right flags, handled mark and
    // payload bytes.
    bool operator==(const Cut&) const = default;
};

// Makes CR and LF visible for failure messages and for comparing two lists of cuts. The payload
// appears only as its byte count, so tests that care about its bytes compare data itself.
std::string Show(const std::vector<Cut>& cuts)
{
    std::string s;
    for (const Cut& c : cuts) {
        std::string t;
        for (char ch : c.text) {
            if (ch == '\r') t += "<cr>";
            else if (ch == '\n') t += "<lf>";
            else t += ch;
        }
        char head[64];
        std::snprintf(head, sizeof(head), "[kind=%08X flags=%X h=%d n=%zu] ", c.kind, c.flags, c.handled,
                      c.data.size());
        s += head + t + "\n";
    }
    return s;
}

// The callback given to Feed and Settle. It owns each response it receives: everything needed is
// copied into the vector behind arg first, then the response is deleted.
void Collect(CAtResponse* rsp, void* arg)
{
    auto* out = static_cast<std::vector<Cut>*>(arg);
    const BYTE* d = static_cast<const BYTE*>(rsp->Data());
    out->push_back(Cut{std::string(rsp->Text(), rsp->Length()), rsp->Kind(), rsp->Flags(), rsp->FHandled(),
                       std::vector<BYTE>(d, d + rsp->DataSize())});
    delete rsp;
}

class FramerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::test::Reset();
        ResetNotifyState();
        // These globals outlive a test. Without clearing them, a check such as "last error is
        // still 0" would depend on which test ran before.
        g_dwReadyState = 0;
        g_dwLastError = 0;
        g_fCme154Seen = false;
    }

    // Feeds the pieces in order into a fresh framer and returns what it cut.
    std::vector<Cut> FeedPieces(const std::vector<std::string>& pieces, CRilDriver* drv = nullptr)
    {
        // The switch that turns error 30 into OK is read before the notify state is reset and put
        // back afterwards, so a test can set it before feeding and still see it take effect.
        bool fake30 = FakeCmeError30ToOkPending();
        ResetNotifyState();
        ResetNetworkState();   // registration repeats are suppressed across feeds otherwise
        SetFakeCmeError30ToOk(fake30);
        g_dwReadyState = 0;
        // A new framer for every call means no partial text carries over from one feed to the
        // next; a test that needs that must hold its own framer.
        CResponseFramer framer;
        CutContext ctx;
        ctx.driver = drv;
        ctx.fHoldBareNumberEnd = fromPort;
        std::vector<Cut> cuts;
        for (const std::string& p : pieces) {
            EXPECT_TRUE(framer.Feed(p.data(), static_cast<DWORD>(p.size()), ctx, &Collect, &cuts));
        }
        // A cut that ends in a bare number may still be held here. Settle stands for the quiet
        // port and releases it, after which nothing may be held back.
        if (fromPort) {
            // The port stays quiet behind the last piece.
            EXPECT_TRUE(framer.Settle(ctx, &Collect, &cuts));
            EXPECT_FALSE(framer.Holding());
        }
        // Taken after Settle, so it counts the bytes that belong to no cut at all. Each feed
        // overwrites it.
        pending = framer.PendingBytes();
        return cuts;
    }
    std::vector<Cut> FeedWhole(const std::string& s, CRilDriver* drv = nullptr) { return FeedPieces({s}, drv); }

    DWORD pending = 0;
    bool fromPort = false;   // feed as the response thread does: cuts ending in a bare number wait for Settle
};

Cut Expect(const std::string& text, DWORD kind, DWORD flags, bool handled = false, std::vector<BYTE> data = {})
{
    return Cut{text, kind, flags, handled, std::move(data)};
}

// Lays the words out as little-endian bytes, the form in which payloads are compared: 300 is 0x12C
// and becomes 2C 01 00 00.
std::vector<BYTE> Dw(std::initializer_list<DWORD> words)
{
    std::vector<BYTE> v;
    for (DWORD w : words) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(w >> (8 * i)));
    }
    return v;
}

// ---------------------------------------------------------------------------------------------------------------
// Split invariance: a captured stream cuts the same whether fed whole, byte by byte, or split anywhere.

struct Capture {
    const char* name;
    std::string bytes;
    // When true the feed gets a driver with DRVFLAG_CMDPENDING set, when false it gets none. The
    // same text can cut differently: information lines join the answer of a waiting command, but
    // stand alone while idle.
    bool commandOutstanding;
};

// Bytes only, with no expected cuts: each capture is compared with its own unsplit feed. A capture
// containing NULs needs an explicit length, as the line noise one has, because a plain literal
// would end at its first NUL.
const Capture kCaptures[] = {
    {"registration_answer_then_ok", "\r\n+CREG: 1,\"00C3\",\"0010\"\r\n0\r", false},
    {"info_lines_and_ok_with_command", "+CSQ: 20,99\r\n+CPBR: 1,\"123\",129,\"x\"\r\n0\r", true},
    {"errors_in_a_row", "+CME ERROR: 10\r\n+CMS ERROR: 500\r\n4\r0\r", true},
    {"prompt_then_send_answer", "> \r+CMGS: 5\r\n0\r", true},
    {"numeric_codes", "7\r3\r2\r15\r1\rCONNECT 9600\r", false},
    {"readiness_and_packet_reports", "%CSTAT: SMS,1\r\n+PCD: 1,1\r\n+CGEV: NW DETACH\r\n+CGEV: ME DETACH\r\n", false},
    {"toolkit", "+GTKI: D0112233\r\n+GTKN: \r\n+GTKA: \"5\"\r\n+GTKA:\r\n", false},
    {"banner_behind_line_noise", std::string("\0\0\xff", 3) + "AT-Command Interpreter ready\r\n0\r", false},
    {"imsi_answer", "262010184925186\r\n0\r", true},
    {"information_line_that_is_a_digit", "+CPBR: 1\r\n0\r\n4\r\n0\r", true},
    {"modem_debug_lines", "[WCDMA] hello\r\n\r[WCDMA] FATAL: x\r\n+PB_READY\r\n", false},
    {"verbose_results", "\r\nOK\r\n\r\nERROR\r\n", true},
    {"unknown_lines_while_idle", "+XYZ: 1\r\n\r\n+ABC\r\n+SIM_INIT\r\n", false},
    {"error_line_then_report", "+CME ERROR: 3\r\n+PB_READY\r\n", false},
    {"ext_error_and_unparsable", "+EXT ERROR: -1\r+CME ERROR: 010\r\n+SIM_APP_RESET\r\n", true},
    {"network_time", "%CTZV: \"08/12/18,10:20:30+8\"\r\n", false},
    {"maker_reports", "+CHZ: 1F\r\n@VYKMTCID: 7\r\n+VYKCUSD: \"hi\"\r\n+MTVTDISC\r\n+FWREJ: 12345\r\n", false},
};

// FramerTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface rather than TestWithParam, which would bring in a second Test base.
class SplitTest : public FramerTest, public ::testing::WithParamInterface<Capture> {};

TEST_P(SplitTest, CutsTheSameHoweverTheStreamIsSplit)
{
    const Capture& c = GetParam();
    // Needed for the property to hold at all. If "+CPBR: 1\r\n0\r\n4\r\n0\r" is split right behind
    // the first "0\r", that zero looks like a final result until the LF arrives, and only a framer
    // that holds such a cut gives the same result as the unsplit feed.
    fromPort = true;
    CRilDriver drv;
    CRilDriver* d = nullptr;
    if (c.commandOutstanding) {
        drv.SetFlags(DRVFLAG_CMDPENDING);
        d = &drv;
    }
    std::vector<Cut> whole = FeedWhole(c.bytes, d);
    // Saved at once, because the feeds below overwrite pending.
    DWORD wholePending = pending;
    // Setting this environment variable prints the reference cuts, which helps when adding a
    // capture or looking into a mismatch.
    if (std::getenv("RSP_SHOW_CUTS") != nullptr) {
        std::printf("%s:\n%s", c.name, Show(whole).c_str());
    }
    // An empty reference would let a framer that never cuts anything pass every comparison below.
    ASSERT_FALSE(whole.empty()) << c.name;

    std::vector<std::string> bytes;
    // Builds a string of one character by count, so a NUL byte becomes a piece of length 1 and not
    // an empty string.
    for (char ch : c.bytes) bytes.emplace_back(1, ch);
    EXPECT_EQ(Show(FeedPieces(bytes, d)), Show(whole)) << c.name << " byte by byte";
    EXPECT_EQ(pending, wholePending);

    // Starting at 1 and stopping short of the size keeps both pieces non-empty while visiting
    // every split point, including the one between CR and LF.
    for (size_t i = 1; i < c.bytes.size(); ++i) {
        std::vector<Cut> split = FeedPieces({c.bytes.substr(0, i), c.bytes.substr(i)}, d);
        ASSERT_EQ(Show(split), Show(whole)) << c.name << " split at " << i;
        EXPECT_EQ(pending, wholePending);
    }
    // Two split points at a time are only sampled, in strides of 3 and 5, since the number of
    // pairs grows with the square of the length. The bounds keep all three pieces non-empty.
    for (size_t i = 1; i + 1 < c.bytes.size(); i += 3) {
        for (size_t j = i + 1; j < c.bytes.size(); j += 5) {
            std::vector<Cut> split =
                FeedPieces({c.bytes.substr(0, i), c.bytes.substr(i, j - i), c.bytes.substr(j)}, d);
            ASSERT_EQ(Show(split), Show(whole)) << c.name << " split at " << i << " and " << j;
        }
    }
}

// The capture's name becomes part of the test name, so a new capture needs a unique one made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Captures, SplitTest, ::testing::ValuesIn(kCaptures),
                         [](const ::testing::TestParamInfo<Capture>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// What the cuts are.

TEST_F(FramerTest, AnswerWithInformationLinesIsOneResponse)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    // The split falls between the CR and LF of the information line. That CR must not end the
    // response: the line stays in front of the final result and both come out as one cut.
    auto cuts = FeedPieces({"+CSQ: 20,99\r", "\n0\r"}, &drv);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0], Expect("+CSQ: 20,99\r\n0\r", RSPKIND_OK, 0));
}

TEST_F(FramerTest, ResponseSplitAcrossReadsCompletesWithItsFinalResult)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    CResponseFramer framer;
    CutContext ctx;
    ctx.driver = &drv;
    std::vector<Cut> cuts;
    const char first[] = "+COPS: 0,2,\"26201\"\r\n";
    // The line is complete, but a command is waiting, so it is kept until the final result
    // arrives. While idle the same kind of line would be cut on its own.
    framer.Feed(first, sizeof(first) - 1, ctx, &Collect, &cuts);
    EXPECT_TRUE(cuts.empty());
    EXPECT_EQ(framer.PendingBytes(), sizeof(first) - 1);
    framer.Feed("0\r", 2, ctx, &Collect, &cuts);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].kind, RSPKIND_OK);
    EXPECT_EQ(framer.PendingBytes(), 0u);
}

// An information line that is only a number looks like a final result until its LF arrives: read from the
// port, such a cut waits for the next bytes, and is taken once the port stays quiet.
TEST_F(FramerTest, BareNumberLineWaitsForItsLfFromThePort)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    CResponseFramer framer;
    CutContext ctx;
    ctx.driver = &drv;
    ctx.fHoldBareNumberEnd = true;
    std::vector<Cut> cuts;
    framer.Feed("+CPBR: 1\r\n0\r", 13, ctx, &Collect, &cuts);
    EXPECT_TRUE(cuts.empty());
    EXPECT_TRUE(framer.Holding());
    // The LF shows that the held zero was an information line. The new "0\r" is again a bare
    // number at the end of the bytes, so the framer goes on holding until Settle takes all three
    // lines as one answer.
    framer.Feed("\n0\r", 3, ctx, &Collect, &cuts);
    EXPECT_TRUE(cuts.empty());
    ASSERT_TRUE(framer.Settle(ctx, &Collect, &cuts));
    ASSERT_EQ(cuts.size(), 1u) << Show(cuts);
    EXPECT_EQ(cuts[0], Expect("+CPBR: 1\r\n0\r\n0\r", RSPKIND_OK, 0));
    EXPECT_FALSE(framer.Holding());
    EXPECT_EQ(framer.PendingBytes(), 0u);

    // Nothing to wait for: a final result alone, or one that ends an error line, or one with text behind it.
    cuts.clear();
    // Four cuts come from these three texts. The last one gives two: its "0\r" is followed by "+"
    // and not by LF, so the answer is final at once and the report behind it is cut separately.
    for (const char* text : {"0\r", "+CME ERROR: 3\r", "+CSQ: 1\r\n0\r+SIM_INIT\r\n"}) {
        framer.Feed(text, static_cast<DWORD>(std::strlen(text)), ctx, &Collect, &cuts);
        EXPECT_FALSE(framer.Holding()) << text;
    }
    EXPECT_EQ(cuts.size(), 4u) << Show(cuts);
}

// A numeric code or error line ends on CR; the LF the modem may send behind it belongs to it, also when it
// arrives with the next read, so the line behind it is still recognised.
TEST_F(FramerTest, LfBehindCrTerminatedCutIsSkippedAcrossReads)
{
    // The same bytes in three partitions, among them one where the LF arrives as a read of its
    // own. The cut text ends at the CR each time; an LF left over would stand in front of the
    // +PB_READY line.
    for (auto pieces : std::vector<std::vector<std::string>>{
             {"+CME ERROR: 3\r\n+PB_READY\r\n"}, {"+CME ERROR: 3\r", "\n+PB_READY\r\n"},
             {"+CME ERROR: 3\r", "\n", "+PB_READY\r\n"}}) {
        auto cuts = FeedPieces(pieces);
        ASSERT_EQ(cuts.size(), 2u) << Show(cuts);
        EXPECT_EQ(cuts[0].text, "+CME ERROR: 3\r");
        EXPECT_EQ(cuts[1], Expect("+PB_READY\r\n", RSPKIND_NONE, RSPFLAG_UNSOLICITED, true));
    }
}

TEST_F(FramerTest, MalformedReportWhileIdleDoesNotBlockLaterLines)
{
    // Registration reports are not parsed by this engine yet; a line its parser declines is noise.
    auto cuts = FeedWhole("+CREG: x\r\n+SIM_INIT\r\n");
    // The declined line is cut through its LF and flagged as noise. If it stayed in the buffer
    // instead, the +SIM_INIT behind it would never reach the front.
    ASSERT_EQ(cuts.size(), 2u) << Show(cuts);
    EXPECT_EQ(cuts[0], Expect("+CREG: x\r\n", RSPKIND_NONE, RSPFLAG_NOISE));
    EXPECT_EQ(cuts[1], Expect("+SIM_INIT\r\n", 0x8000003Bu, RSPFLAG_UNSOLICITED));
}

TEST_F(FramerTest, IncompleteLineWaitsWhileIdle)
{
    auto cuts = FeedWhole("+XYZ: 1");
    EXPECT_TRUE(cuts.empty());
    // All 7 characters stay buffered: without a line end the framer can't tell whether more of the
    // line is coming.
    EXPECT_EQ(pending, 7u);
}

TEST_F(FramerTest, PartialTextIsBounded)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    CResponseFramer framer;
    CutContext ctx;
    ctx.driver = &drv;
    std::vector<Cut> cuts;
    // 40 pieces of 1000 characters without a line end, 40000 in all. The check allows one piece
    // above RSP_MAX_PENDING, so the framer may append a read before it trims.
    std::string junk(1000, 'x');
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(framer.Feed(junk.data(), static_cast<DWORD>(junk.size()), ctx, &Collect, &cuts));
        EXPECT_LE(framer.PendingBytes(), RSP_MAX_PENDING + 1000u);
    }
    EXPECT_TRUE(cuts.empty());
    // Cutting goes on normally afterwards.
    framer.Reset();
    framer.Feed("0\r", 2, ctx, &Collect, &cuts);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].kind, RSPKIND_OK);
}

TEST_F(FramerTest, DiscardRequestDropsPendingText)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    CResponseFramer framer;
    CutContext ctx;
    ctx.driver = &drv;
    std::vector<Cut> cuts;
    framer.Feed("+CSQ: 1", 7, ctx, &Collect, &cuts);
    EXPECT_EQ(framer.PendingBytes(), 7u);
    // By the next Feed the text from before the request is gone, while the bytes which that Feed
    // brings are kept: the cut is exactly "0\r", without "+CSQ: 1".
    framer.RequestDiscard();
    framer.Feed("0\r", 2, ctx, &Collect, &cuts);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].text, "0\r");
}

TEST_F(FramerTest, LeftoverOfTimedOutCommandIsFilteredOnce)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    CResponseFramer framer;
    CutContext ctx;
    ctx.driver = &drv;
    std::vector<Cut> cuts;
    framer.Feed("+CPBR: 1,\"1", 11, ctx, &Collect, &cuts);
    drv.SetFlags(DRVFLAG_PARTIALTIMEOUT);   // the command timed out with these bytes pending
    framer.Feed("23\"\r\n0\r", 7, ctx, &Collect, &cuts);
    ASSERT_EQ(cuts.size(), 2u) << Show(cuts);
    // The rest of the old command's line completes the pending bytes and is cut as dropped up to
    // its CR. The "0\r" behind it then counts as a normal OK, and the cleared flag means later
    // answers are not filtered.
    EXPECT_EQ(cuts[0], Expect("+CPBR: 1,\"123\"\r", RSPKIND_NONE, RSPFLAG_DROP));
    EXPECT_EQ(cuts[1].kind, RSPKIND_OK);
    EXPECT_FALSE(drv.FFlag(DRVFLAG_PARTIALTIMEOUT));
}

TEST_F(FramerTest, NulBytesAreLineNoise)
{
    // The length of 12 counts the NUL inside the name. With it removed the line reads +SIM_INIT
    // and gives the same kind as an undisturbed one.
    auto cuts = FeedWhole(std::string("+SIM\0_INIT\r\n", 12));
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].kind, 0x8000003Bu);
}

// ---------------------------------------------------------------------------------------------------------------
// Final results.

struct FinalCase {
    const char* name;
    const char* text;
    bool ok;          // which recogniser is asked
    bool adc;
    bool accepted;
    // Counts from the start of the text through the end of the final result, so leading
    // information lines are included: "+CSQ: 1,2" is 9 characters, CR LF makes 11 and "0\r" makes
    // 13.
    DWORD consumed;
    DWORD kind;
};

// Accepted and refused texts come in near pairs. A "0\r" counts when it stands on a line of its
// own, but not as the tail of "10", nor with an LF behind it. Refused rows carry 0 for consumed
// and kind, which are not checked.
const FinalCase kFinalCases[] = {
    {"numeric_ok", "0\r", true, false, true, 2, RSPKIND_OK},
    {"numeric_ok_behind_line", "+CSQ: 1,2\r\n0\r", true, false, true, 13, RSPKIND_OK},
    {"zero_inside_field_is_no_result", "+CSQ: 10\r\n", true, false, false, 0, 0},
    {"zero_line_with_lf_is_information", "0\r\n", true, false, false, 0, 0},
    {"numeric_error", "+CPIN: x\r\n4\r", false, false, true, 12, RSPKIND_ERROR},
    {"verbose_ok", "\r\n+CSQ: 1\r\n\r\nOK\r\n", true, false, true, 17, RSPKIND_OK},
    {"verbose_error", "\r\nERROR\r\n", false, false, true, 9, RSPKIND_ERROR},
    {"prompt", "> \r", true, false, true, 3, RSPKIND_OK},
    {"prompt_only_at_start", "x> \r", true, false, false, 0, 0},
    {"adc_error_counts_as_ok_for_adc_read", "ADC 1 = 512\r\n4\r", true, true, true, 15, RSPKIND_OK},
    {"adc_text_in_other_answer_stays_error", "+CRSM: 144,0,0ADC\r\n4\r", true, false, false, 0, 0},
};

TEST_F(FramerTest, FinalResultRecognition)
{
    for (const FinalCase& c : kFinalCases) {
        // A new response for each row, because the recogniser writes the kind and error into the
        // object it is given.
        CAtResponse rsp;
        rsp.AppendText(c.text, static_cast<DWORD>(std::strlen(c.text)));
        DWORD consumed = 0;
        BOOL got = RecogniseFinalResult(&rsp, c.ok ? RSP_NUMERIC_OK : RSP_NUMERIC_ERROR, c.adc, consumed);
        EXPECT_EQ(got != FALSE, c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(consumed, c.consumed) << c.name;
            EXPECT_EQ(rsp.Kind(), c.kind) << c.name;
            if (c.kind == RSPKIND_ERROR) {
                // A bare error result carries no code of its own, so the generic E_FAIL is
                // expected.
                EXPECT_EQ(rsp.ErrorCode(), E_FAIL) << c.name;
            }
        }
    }
}

TEST_F(FramerTest, AdcRuleAppliesOnlyToTheAdcRead)
{
    // Feeds the same answer with a different current command each time, so a difference between
    // the results can only come from the command text.
    auto run = [](const char* cmdText) {
        CRilDriver drv;
        CAtCommand cmd;
        cmd.Init(nullptr, cmdText, nullptr, CMDOPT_INTERNAL, 1000, 25, nullptr, nullptr, 0, 0, 0, 93);
        drv.SetCurrentCommand(&cmd, false);
        drv.SetFlags(DRVFLAG_CMDPENDING);
        CResponseFramer framer;
        CutContext ctx;
        ctx.driver = &drv;
        std::vector<Cut> cuts;
        const char text[] = "ADC 1 = 512\r\n4\r";
        framer.Feed(text, sizeof(text) - 1, ctx, &Collect, &cuts);
        // The driver still refers to cmd, and cmd is destroyed first because it is declared later,
        // so the driver has to let go of it before the lambda returns.
        drv.ClearCurrentCommand();
        return cuts;
    };
    auto adc = run("AT%A0\r");
    ASSERT_EQ(adc.size(), 1u);
    EXPECT_EQ(adc[0].kind, RSPKIND_OK);
    // Here the "4" keeps its meaning as an error although the answer contains the ADC text: the
    // exception depends on the command that was sent, not on the answer alone.
    auto other = run("AT+CRSM=176,28486,0,0,17\r");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].kind, RSPKIND_ERROR);
    EXPECT_EQ(other[0].data, Dw({static_cast<DWORD>(E_FAIL)}));
}

// ---------------------------------------------------------------------------------------------------------------
// Numeric result codes.

struct NumericCase {
    const char* text;
    DWORD kind;
    DWORD flags;
    std::vector<BYTE> data;
};

TEST_F(FramerTest, NumericResultCodes)
{
    // The first word of a payload equals its size in bytes: these 8 words give 32, the 4 words of
    // a CONNECT row give 16. A CONNECT row with a speed has 3 in its second word and the speed in
    // its last; without one they are 1 and 0.
    const std::vector<BYTE> ring = Dw({32, 1, 0, 0, 0, 0, 0, 0});
    const NumericCase cases[] = {
        {"1\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 1, 2, 0})},
        {"2\r", RSPKIND_RING, RSPFLAG_UNSOLICITED, ring},
        {"3\r", RSPKIND_NOCARRIER, 0, {}},
        {"5\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 1, 2, 0})},
        {"6\r", RSPKIND_NODIALTONE, 0, {}},
        {"7\r", RSPKIND_BUSY, RSPFLAG_UNSOLICITED, {}},
        {"8\r", RSPKIND_NOANSWER, 0, {}},
        {"10\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 300})},
        {"11\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 1200})},
        {"12\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 1200})},
        {"13\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 2400})},
        {"14\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 4800})},
        {"15\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 9600})},
        {"16\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 1, 2, 0})},
        {"99\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 1, 2, 0})},
        {"CONNECT 9600\r", RSPKIND_CONNECT, RSPFLAG_UNSOLICITED, Dw({16, 3, 2, 9600})},
        {"+++3\r", RSPKIND_NOCARRIER, 0, {}},
    };
    for (const NumericCase& c : cases) {
        // No driver is passed, so these codes are classified as arriving while no command waits.
        auto cuts = FeedWhole(c.text);
        ASSERT_EQ(cuts.size(), 1u) << c.text;
        EXPECT_EQ(cuts[0], Expect(c.text, c.kind, c.flags, false, c.data)) << c.text;
    }
}

TEST_F(FramerTest, NumbersThatAreNoResultCodes)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    // An IMSI would wrap to a result code if it were read as a number; a leading zero and "9" are none.
    for (const char* text : {"262010184925186\r\n0\r", "05\r\n0\r", "9\r\n0\r", "123\r\n0\r"}) {
        // Taken modulo 2^32 the IMSI 262010184925186 leaves 2, which is the ring code. It must
        // stay an information line, so that the whole text is a single OK answer.
        auto cuts = FeedWhole(text, &drv);
        ASSERT_EQ(cuts.size(), 1u) << text;
        EXPECT_EQ(cuts[0].kind, RSPKIND_OK) << text;
        EXPECT_EQ(cuts[0].text, text);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Error tables, row by row.

struct Row {
    DWORD code;
    DWORD error;
};

// Codes found in no table fall back to 0x80004005, which is E_FAIL; 8 and 999 check that inside
// and beyond the listed range. Several codes may share one error, as 3 and 257 do.
const Row kCme[] = {
    {0, 0x81000501},   {1, 0x81000502},   {2, 0x81000503},   {3, 0x81000704},   {4, 0x81000705},
    {5, 0x81000106},   {6, 0x81000107},   {7, 0x81000108},   {10, 0x81000209},  {11, 0x8100010A},
    {12, 0x8100010B},  {13, 0x8100020C},  {14, 0x8100020D},  {15, 0x8100020E},  {16, 0x8100010F},
    {17, 0x81000110},  {18, 0x81000111},  {20, 0x81000912},  {21, 0x81000913},  {22, 0x81000914},
    {23, 0x81000915},  {24, 0x81000816},  {25, 0x81000817},  {26, 0x81000818},  {27, 0x81000819},
    {30, 0x8100031A},  {31, 0x8100041B},  {32, 0x8100031C},  {40, 0x8100011D},  {41, 0x8100011E},
    {42, 0x8100011F},  {43, 0x81000120},  {44, 0x81000121},  {45, 0x81000122},  {46, 0x81000123},
    {47, 0x81000124},  {100, 0x81000501}, {257, 0x81000704}, {350, 0x810000F0}, {351, 0x810000F1},
    {352, 0x810000F2}, {353, 0x810000F3}, {354, 0x810000F4}, {355, 0x810000F5}, {356, 0x810000F6},
    {512, 0x81000057}, {515, 0x81000056},
    // packet service
    {103, 0x81000E61}, {106, 0x81000E62}, {107, 0x81000E63}, {111, 0x81000E64}, {112, 0x81000E65},
    {113, 0x81000E66}, {132, 0x81000E67}, {133, 0x81000E68}, {134, 0x81000E69}, {148, 0x81000E6C},
    {149, 0x81000E6A}, {150, 0x81000E6B},
    // not in either table; 154 reads as 15
    {8, 0x80004005},   {154, 0x8100020E}, {999, 0x80004005},
};

// The final row, code 2, lies between the known codes 1 and 8 and checks that a gap gives E_FAIL
// and not a neighbour's error.
const Row kCms[] = {
    {1, 0x81000B3F},   {8, 0x81000340},   {10, 0x81000341},  {21, 0x81000B42},  {27, 0x81000B43},
    {28, 0x81000344},  {29, 0x81000645},  {30, 0x81000346},  {38, 0x81000447},  {41, 0x81000448},
    {42, 0x81000449},  {43, 0x8100004A},  {50, 0x8100064B},  {69, 0x8100064C},  {81, 0x8100084D},
    {95, 0x8100084E},  {96, 0x8100084F},  {97, 0x81000650},  {98, 0x81000651},  {99, 0x81000652},
    {111, 0x81000453}, {127, 0x81000454}, {128, 0x81000625}, {129, 0x81000A26}, {130, 0x81000A27},
    {143, 0x81000A28}, {144, 0x81000A29}, {145, 0x81000A2A}, {159, 0x81000A2B}, {160, 0x81000A2C},
    {161, 0x81000A2D}, {175, 0x81000A2E}, {176, 0x81000A2F}, {192, 0x81000A30}, {193, 0x81000A31},
    {194, 0x81000A32}, {195, 0x81000A33}, {196, 0x81000A34}, {197, 0x81000A35}, {198, 0x81000A36},
    {199, 0x81000A37}, {208, 0x81000938}, {209, 0x81000239}, {210, 0x81000501}, {211, 0x81000912},
    {212, 0x8100023A}, {213, 0x8100023B}, {300, 0x81000501}, {301, 0x8100063C}, {302, 0x81000704},
    {303, 0x81000705}, {304, 0x8100083D}, {305, 0x8100083D}, {310, 0x81000209}, {311, 0x8100010A},
    {312, 0x81000106}, {313, 0x8100020C}, {314, 0x8100020D}, {315, 0x8100020E}, {316, 0x8100010B},
    {317, 0x81000110}, {318, 0x81000111}, {320, 0x81000915}, {321, 0x81000913}, {322, 0x81000912},
    {330, 0x81000A3E}, {331, 0x8100031A}, {332, 0x8100041B}, {512, 0x81000455}, {513, 0x81000455},
    {514, 0x81000455}, {515, 0x81000056}, {600, 0x81000258},
    {2, 0x80004005},
};

struct ExtRow {
    // Signed, unlike the code in Row, because +EXT ERROR also reports negative codes.
    int32_t code;
    DWORD error;
};
// The unmapped rows 15 and -2 sit directly beside the mapped 14 and -1, so a lookup that is off by
// one at either end shows up.
const ExtRow kExt[] = {
    {0, 0x81000704},  {1, 0x81000704},  {2, 0x81000704},  {3, 0x81000704},  {4, 0x81000704},
    {5, 0x81000819},  {6, 0x81000819},  {7, 0x81000819},  {8, 0x81000819},  {9, 0x81000819},
    {10, 0x81000819}, {11, 0x81000819}, {12, 0x81000704}, {13, 0x81000704}, {14, 0x81000704},
    {-1, 0x81000704}, {20, 0x80004005}, {15, 0x80004005}, {-2, 0x80004005},
};

class ErrorTableTest : public FramerTest {
protected:
    // Classifies one error line as the answer of a waiting command.
    Cut Classify(const std::string& line)
    {
        // With a command pending the line is taken as its answer. No current command is set, so no
        // rule tied to a command's text applies.
        CRilDriver drv;
        drv.SetFlags(DRVFLAG_CMDPENDING);
        auto cuts = FeedWhole(line, &drv);
        EXPECT_EQ(cuts.size(), 1u) << line;
        // An ASSERT can't be used in a function that returns a value, so a missing cut is reported
        // by the EXPECT above and an empty Cut is returned instead of indexing an empty vector.
        return cuts.empty() ? Cut{} : cuts[0];
    }
};

TEST_F(ErrorTableTest, CmeRows)
{
    for (const Row& r : kCme) {
        std::string line = "+CME ERROR: " + std::to_string(r.code) + "\r";
        Cut c = Classify(line);
        EXPECT_EQ(c.kind, RSPKIND_ERROR) << line;
        EXPECT_EQ(c.data, Dw({r.error})) << line;
        EXPECT_EQ(c.flags & RSPFLAG_UNSOLICITED, 0u) << line;
        // The high word names the error class, 2 for CME, and the low word holds the code as
        // received: 30 gives 0x0002001E. Code 154 is stored as 154 here, even though its error is
        // that of 15.
        EXPECT_EQ(g_dwLastError.load(), 0x00020000u | r.code) << line;
    }
}

TEST_F(ErrorTableTest, CmsRows)
{
    for (const Row& r : kCms) {
        std::string line = "+CMS ERROR: " + std::to_string(r.code) + "\r";
        Cut c = Classify(line);
        EXPECT_EQ(c.kind, RSPKIND_ERROR) << line;
        EXPECT_EQ(c.data, Dw({r.error})) << line;
        EXPECT_EQ(g_dwLastError.load(), 0x00030000u | r.code) << line;
        // Only "service not allowed" is dropped with its popup (the other popup error needs a switch).
        EXPECT_EQ(c.flags, r.code == 208 ? (RSPFLAG_UNSOLICITED | RSPFLAG_DROP) : 0u) << line;
    }
}

TEST_F(ErrorTableTest, ExtRows)
{
    // A negative code must be masked to 16 bits before the class is added: -1 becomes 0xFFFF and
    // the word 0x0001FFFF. Unmasked, its upper bits would overwrite the class.
    for (const ExtRow& r : kExt) {
        std::string line = "+EXT ERROR: " + std::to_string(r.code) + "\r";
        Cut c = Classify(line);
        EXPECT_EQ(c.kind, RSPKIND_ERROR) << line;
        EXPECT_EQ(c.data, Dw({r.error})) << line;
        // The last-error word keeps the class for negative codes.
        EXPECT_EQ(g_dwLastError.load(), 0x00010000u | (static_cast<DWORD>(r.code) & 0xFFFF)) << line;
    }
}

TEST_F(ErrorTableTest, TablesAreSortedForBisection)
{
    for (auto get : {&CmeErrorTable, &CmePacketErrorTable, &CmsErrorTable, &ExtErrorTable}) {
        size_t n = 0;
        const ExtErrorEntry* t = get(n);
        ASSERT_GT(n, 0u);
        // Strictly ascending, so a duplicate code fails as well; with two equal entries, which one
        // a bisection finds would depend on the table's size.
        for (size_t i = 1; i < n; ++i) EXPECT_LT(t[i - 1].dwCode, t[i].dwCode);
    }
}

TEST_F(FramerTest, WhileIdleTextFurtherOnIsSearchedInTheFirstLineOnly)
{
    // The error text on the second line is not taken for the first line; within its own line it is found
    // behind other text.
    auto cuts = FeedWhole("+XYZ: 1\r\nnoise +CME ERROR: 3\r");
    ASSERT_EQ(cuts.size(), 2u) << Show(cuts);
    EXPECT_EQ(cuts[0], Expect("+XYZ: 1\r\n", RSPKIND_NONE, RSPFLAG_NOISE)) << Show(cuts);
    EXPECT_EQ(cuts[1].text, "noise +CME ERROR: 3\r") << Show(cuts);
    EXPECT_EQ(cuts[1].kind, RSPKIND_ERROR) << Show(cuts);
}

TEST_F(ErrorTableTest, UnparsableCodeIsDroppedThroughItsLine)
{
    auto cuts = FeedWhole("+CME ERROR: 010\r\n+SIM_INIT\r\n");
    ASSERT_EQ(cuts.size(), 2u) << Show(cuts);
    // A leading zero makes the code unreadable, so the line is dropped instead of being guessed as
    // 10. The report behind it is still recognised, and the last error stays untouched.
    EXPECT_EQ(cuts[0], Expect("+CME ERROR: 010\r", RSPKIND_NONE, RSPFLAG_DROP));
    EXPECT_EQ(cuts[1].kind, 0x8000003Bu);
    EXPECT_EQ(g_dwLastError.load(), 0u);
}

TEST_F(ErrorTableTest, ErrorLineWithoutCrWaits)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    // Without the CR, more digits could still follow 512, so nothing is cut. The second feed uses
    // a new framer, which is why it passes the whole line again.
    EXPECT_TRUE(FeedWhole("+CME ERROR: 512", &drv).empty());
    auto cuts = FeedWhole("+CME ERROR: 512\r", &drv);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].text, "+CME ERROR: 512\r");
    EXPECT_EQ(cuts[0].data, Dw({0x81000057}));
}

TEST_F(ErrorTableTest, Code154ReadsAs15AndIsMarked)
{
    Cut c = Classify("+CME ERROR: 154\r");
    EXPECT_EQ(c.data, Dw({0x8100020E}));
    EXPECT_TRUE(g_fCme154Seen.load());
}

TEST_F(ErrorTableTest, FakeError30BecomesOkOnce)
{
    SetFakeCmeError30ToOk(true);
    Cut c = Classify("+CME ERROR: 30\r");
    EXPECT_EQ(c.kind, RSPKIND_OK);
    EXPECT_TRUE(c.data.empty());
    // The error is still recorded, 0x1E being 30, although the command sees OK. The switch is used
    // up by that one answer, so the next error 30 is reported as an error.
    EXPECT_EQ(g_dwLastError.load(), 0x0002001Eu);
    EXPECT_FALSE(FakeCmeError30ToOkPending());
    EXPECT_EQ(Classify("+CME ERROR: 30\r").kind, RSPKIND_ERROR);
}

TEST_F(ErrorTableTest, ErrorLineBehindInformationLinesAnswersTheCommand)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    auto cuts = FeedWhole("+CPBR: 1,\"1\",129,\"a\"\r\n+CME ERROR: 22\r", &drv);
    // The phonebook line belongs to the waiting command's answer, so it is cut together with the
    // error line, and the code is found behind it.
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].data, Dw({0x81000914}));
}

// A report in front of an error line is its own response, not swallowed by the error.
TEST_F(ErrorTableTest, ReportInFrontOfErrorLineIsKept)
{
    CRilDriver drv;
    drv.SetFlags(DRVFLAG_CMDPENDING);
    auto cuts = FeedWhole("+PCD: 1,1\r\n+CME ERROR: 3\r", &drv);
    ASSERT_EQ(cuts.size(), 2u) << Show(cuts);
    EXPECT_EQ(cuts[0].text, "+PCD: 1,1\r\n");
    EXPECT_EQ(cuts[1].data, Dw({0x81000704}));
}

TEST_F(ErrorTableTest, CauseNoCliSwitchRewritesMessageErrors)
{
    // With the switch on, 38 gives the error that 69 has in the table, while 41 keeps its own. The
    // fixture's SetUp doesn't name this switch, so the test turns it off itself.
    g_fCauseNoCLIEM = TRUE;
    EXPECT_EQ(Classify("+CMS ERROR: 38\r").data, Dw({0x8100064C}));
    EXPECT_EQ(Classify("+CMS ERROR: 41\r").data, Dw({0x81000448}));
    g_fCauseNoCLIEM = FALSE;
    EXPECT_EQ(Classify("+CMS ERROR: 38\r").data, Dw({0x81000447}));
}

TEST_F(ErrorTableTest, SbmSwitchDropsError600AndLocksBarringPassword)
{
    g_fSBMFeatures = TRUE;
    Cut c = Classify("+CMS ERROR: 600\r");
    // With the switch on, 600 is treated like 208: flagged as unsolicited and dropped.
    EXPECT_EQ(c.flags, RSPFLAG_UNSOLICITED | RSPFLAG_DROP);
    // The mark works once: the first 257 gives E_FAIL and clears it, the second gets its table
    // error again.
    g_fBarringPasswordMark = TRUE;
    EXPECT_EQ(Classify("+CME ERROR: 257\r").data, Dw({static_cast<DWORD>(E_FAIL)}));
    EXPECT_FALSE(g_fBarringPasswordMark.load());
    EXPECT_EQ(Classify("+CME ERROR: 257\r").data, Dw({0x81000704}));
    g_fSBMFeatures = FALSE;
}

// ---------------------------------------------------------------------------------------------------------------

TEST_F(FramerTest, InjectedAnswersClassifyLikeModemText)
{
    struct {
        const char* text;
        DWORD kind;
        HRESULT error;
    } cases[] = {
        {"0\r", RSPKIND_OK, 0},
        {"+CRSM: 144,0,55\r\n0\r", RSPKIND_OK, 0},
        {"+CRSM: 148,4\r\n4\r", RSPKIND_ERROR, E_FAIL},
        {"+CME ERROR: 30\r", RSPKIND_ERROR, static_cast<HRESULT>(0x8100031Au)},
    };
    for (const auto& c : cases) {
        // The caller owns the returned response and must delete it. No framer is involved, yet
        // kind and error have to match what the same text from the modem would give.
        CAtResponse* rsp = MakeInjectedResponse(c.text);
        ASSERT_NE(rsp, nullptr);
        EXPECT_STREQ(rsp->Text(), c.text);
        EXPECT_EQ(rsp->Kind(), c.kind) << c.text;
        EXPECT_EQ(rsp->ErrorCode(), c.error) << c.text;
        EXPECT_FALSE(rsp->FUnsolicited());
        delete rsp;
    }
}

TEST(ResponseObject, TextGrowsInStepsAndStaysTerminated)
{
    CAtResponse rsp;
    EXPECT_STREQ(rsp.Text(), "");
    std::string big(1500, 'a');
    ASSERT_TRUE(rsp.AppendText(big.data(), 1500));
    // 1500 characters and the NUL need 1501 bytes, but 2048 are allocated. The spare room is not
    // part of Length.
    EXPECT_EQ(rsp.Allocated(), 2048u);
    EXPECT_EQ(rsp.Length(), 1500u);
    EXPECT_EQ(rsp.Text()[1500], '\0');
    // Shortening must also move the terminator, or Text would still read as the longer string.
    rsp.Truncate(3);
    EXPECT_STREQ(rsp.Text(), "aaa");
    ASSERT_TRUE(rsp.SetError(static_cast<HRESULT>(0x81000057u)));
    EXPECT_EQ(rsp.ErrorCode(), static_cast<HRESULT>(0x81000057u));
    // Turning an error into OK has to remove the stored error payload too, otherwise a reader of
    // the data would still find the old code.
    rsp.SetOK();
    EXPECT_EQ(rsp.ErrorCode(), 0);
    EXPECT_EQ(rsp.DataSize(), 0u);
}

}  // namespace
