// Signal quality: the value mapping, the request answer, the "%CSQ: " and "@VYKCSQ: " reports, the persistent
// record behind registration notifications and the restart window of the maker's report.

#include "tests/unit/network/network_fixture.h"

#include <cstring>

using nettest::NetworkTest;
using rsptest::Record;

namespace {

// Checks how signal readings become the 32-byte RILSIGNALQUALITY record and when that record goes
// out as a notification. The plain tests call the parsing and bar functions directly, while the
// fixture tests feed report text to the driver and look at the records it delivers. A request
// answer, a "%CSQ: " report and a "@VYKCSQ: " report all end in the same record layout. Driver
// state such as the last reading, the phone status and the restart window carries over between
// steps of a test, so the order of the steps matters.
struct ValueCase {
    const char* text;
    bool ok;
    int32_t strength;
    int32_t ber;
};

TEST(SignalValues, RssiAndBerMapToTheRecord)
{
    // Expected strengths follow -113 + 2 * rssi for 0 and 2, but -99 + 2 * rssi from 3 up: 2 gives
    // -109, 3 gives -93 and 31 gives -37. An rssi of 99 or an error rate of 99 or 8 becomes -1.
    // The refused texts have an rssi of 100, a missing number or a letter.
    const ValueCase cases[] = {
        {"99,99", true, -1, -1},  {"2,0", true, -109, 14}, {"3,7", true, -93, 1810}, {"0,1", true, -113, 28},
        {"31,8", true, -37, -1},  {"05,03", true, -89, 113}, {"100,0", false, 0, 0},  {"20", false, 0, 0},
        {",1", false, 0, 0},      {"20,x", false, 0, 0},
    };
    for (const ValueCase& c : cases) {
        RILSIGNALQUALITY rec{};
        const char* rest = nullptr;
        ASSERT_EQ(ParseSignalValues(c.text, rec, rest), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(rec.cbSize, 32u);
        EXPECT_EQ(rec.dwParams, 0x3Fu);
        EXPECT_EQ(rec.nSignalStrength, c.strength) << c.text;
        EXPECT_EQ(rec.dwBitErrorRate, c.ber) << c.text;
        EXPECT_EQ(rec.nMinSignalStrength, -113);
        EXPECT_EQ(rec.nMaxSignalStrength, -51);
        EXPECT_EQ(rec.nLowSignalStrength, -110);
        EXPECT_EQ(rec.nHighSignalStrength, -60);
        // The parser leaves rest just past the second number, which here is the end of the text.
        EXPECT_EQ(*rest, '\0');
    }
}

TEST(SignalValues, BarsTable)
{
    // The values sit on the edges of the ranges: 6 is still one bar and 7 is two, while 23 gives 0
    // bars just as 99 does.
    const DWORD rssi[] = {0, 6, 7, 13, 16, 22, 23, 99};
    const DWORD bars[] = {1, 1, 2, 2, 3, 4, 0, 0};
    for (size_t i = 0; i < sizeof(rssi) / sizeof(rssi[0]); ++i) {
        EXPECT_EQ(SignalBarsFromRssi(rssi[i]), bars[i]) << rssi[i];
    }
    // A count outside 1 to 4 turns into 99, the unknown reading; 4 turns into 22, which maps back
    // to 4.
    EXPECT_EQ(RssiFromSignalBars(0), 99u);
    EXPECT_EQ(RssiFromSignalBars(4), 22u);
    EXPECT_EQ(RssiFromSignalBars(5), 99u);
}

struct AnswerCase {
    const char* text;
    HRESULT hr;
    int32_t strength;
};

TEST_F(NetworkTest, SignalAnswerParse)
{
    // The answer needs the "+CSQ: " prefix, exactly two numbers and a closing line end; a leading
    // blank line and a trailing result code are accepted.
    const AnswerCase cases[] = {
        {"\r\n+CSQ: 20,99\r\n0\r", S_OK, -59},
        {"+CSQ: 99,99\r\n", S_OK, -1},
        {"+CSQ: 100,0\r\n", E_FAIL, 0},
        {"+CSQ: 20,1,3\r\n", E_FAIL, 0},
        {"+CSQ: 20,1", E_FAIL, 0},
        {"%CSQ: 20,1\r\n", E_FAIL, 0},
    };
    for (const AnswerCase& c : cases) {
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseGetSignalQuality(c.text, blob, size), c.hr) << c.text;
        // Only a successful parse hands over a blob, which the caller must release with LocalFree.
        if (c.hr != S_OK) continue;
        ASSERT_EQ(size, 32u);
        RILSIGNALQUALITY rec;
        std::memcpy(&rec, blob, sizeof(rec));
        EXPECT_EQ(rec.nSignalStrength, c.strength) << c.text;
        plat::LocalFree(blob);
    }
    char text[200];
    LastSignalText(text, sizeof(text));
    // The four failing answers after "99,99" leave the remembered text alone, and it holds just
    // the answer line.
    EXPECT_STREQ(text, "+CSQ: 99,99\r\n");
}

TEST_F(NetworkTest, SignalAnswerWithoutSimUsesTheMakerReading)
{
    g_dwPhoneStatus = 2;
    void* blob = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ParseGetSignalQuality("+CSQ: 20,3\r\n0\r", blob, size), S_OK);
    RILSIGNALQUALITY rec;
    std::memcpy(&rec, blob, sizeof(rec));
    EXPECT_EQ(rec.nSignalStrength, -59);
    // With this phone status the error rate 3 is dropped to -1, where the report test below gets
    // 113 for it.
    EXPECT_EQ(rec.dwBitErrorRate, -1);
    plat::LocalFree(blob);
    DWORD bars = 0;
    PhoneInfo_GetValue(PhoneInfo::SignalQuality, &bars);
    EXPECT_EQ(bars, 4u);
}

TEST_F(NetworkTest, SignalRequestQueuesCsq)
{
    EXPECT_GT(RILDrv_GetSignalQuality(m_client, nullptr, 0), 0);
    EXPECT_EQ(Commands(), std::vector<std::string>{"AT+CSQ\r"});
    EXPECT_EQ(m_parses.back(), &ParseGetSignalQuality);
}

TEST_F(NetworkTest, SignalReportIsDeliveredAndFollowsEveryRegistration)
{
    BYTE rec[32];
    // Nothing is cached until a first report has arrived.
    EXPECT_FALSE(CachedSignalRecord(rec, sizeof(rec)));
    Feed("\r\n%CSQ: 20,3\r\n");
    std::vector<Record> recs = Of(Records(), RIL_NOTIFY_SIGNALQUALITY);
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(recs[0].data.size(), 32u);
    EXPECT_EQ(recs[0].Word(0), 32u);
    EXPECT_EQ(static_cast<int32_t>(recs[0].Word(2)), -59);
    EXPECT_EQ(static_cast<int32_t>(recs[0].Word(5)), 113);

    Feed("\r\n+CREG: 1\r\n");
    recs = Records();
    // The first signal record was already collected, so these two come from the registration
    // alone: its own notification first, then the cached signal.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].code, RIL_NOTIFY_REGSTATUSCHANGED);
    EXPECT_EQ(recs[1].code, RIL_NOTIFY_SIGNALQUALITY);

    // Malformed reports are not signal reports.
    Feed("\r\n%CSQ: 20,3,1\r\n");
    Feed("\r\n%CSQ: 100,0\r\n");
    EXPECT_TRUE(Of(Records(), RIL_NOTIFY_SIGNALQUALITY).empty());
}

TEST_F(NetworkTest, MakerSignalReportFillsAWholeRecord)
{
    Feed("\r\n@VYKCSQ: 4\r\n");
    std::vector<Record> recs = Of(Records(), RIL_NOTIFY_SIGNALQUALITY);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Word(0), 32u) << "the record carries its size";
    EXPECT_EQ(recs[0].Word(1), 0x3Fu);
    // Four bars stand for rssi 22, and -99 + 2 * 22 is -55.
    EXPECT_EQ(static_cast<int32_t>(recs[0].Word(2)), -55);
    EXPECT_EQ(LastCsqRssi(), 22u);
    Feed("\r\n@VYKCSQ: 7\r\n");
    recs = Of(Records(), RIL_NOTIFY_SIGNALQUALITY);
    ASSERT_EQ(recs.size(), 1u);
    // Seven is no valid bar count, so it becomes rssi 99; the record is still delivered, with
    // strength -1.
    EXPECT_EQ(static_cast<int32_t>(recs[0].Word(2)), -1);
}

struct RestartCase {
    const char* name;
    DWORD setting;
    std::vector<std::string> reports;
    size_t delivered;
};

class MakerSignalRestart : public NetworkTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(MakerSignalRestart, HidesOnlyTheFirstZeroReport)
{
    const RestartCase& c = GetParam();
    g_dwEnableRestartSkipSearchingFunction = c.setting;
    // Once armed, the window swallows at most one report: "0", "0" delivers the second, and a
    // leading "3" closes the window so that the "0" after it gets through.
    ArmSignalRestartWindow();
    for (const std::string& r : c.reports) Feed("\r\n@VYKCSQ: " + r + "\r\n");
    EXPECT_EQ(Of(Records(), RIL_NOTIFY_SIGNALQUALITY).size(), c.delivered) << c.name;
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MakerSignalRestart,
                         ::testing::Values(RestartCase{"zero_then_three", 1, {"0", "3"}, 1},
                                           RestartCase{"zero_zero", 1, {"0", "0"}, 1},
                                           RestartCase{"three_ends_the_window", 1, {"3", "0"}, 2},
                                           RestartCase{"setting_off", 0, {"0", "3"}, 2}),
                         [](const ::testing::TestParamInfo<RestartCase>& i) { return std::string(i.param.name); });

}  // namespace
