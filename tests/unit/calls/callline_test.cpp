// The voice line: reading it and selecting one.
#include "calls/callline.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// Checks how the voice line is read with "AT+ALS?" and selected with "AT+ALS=n", and how the
// registry value CurrentAddressId ties the two together. The parser stores each line it reads
// there, and the first selection takes the stored line instead of the caller's. That restore works
// once and must be armed again before it has another effect.
constexpr char16_t kDrv[] = u"Drivers\\BuiltIn\\RIL";

class CallLineTest : public CallsTest {
protected:
    HRESULT Select(DWORD line) { return Call(&RILDrv_SetCurrentAddressId, &line, sizeof(line)); }
};

TEST_F(CallLineTest, LineParseStoresTheLine)
{
    struct Row {
        const char* text;
        HRESULT result;
        DWORD line;
    };
    const Row rows[] = {{"+ALS: 1\r\n0\r", S_OK, 1}, {"\r\n+ALS: 0\r\n\r\nOK\r\n", S_OK, 0},
                        {"+ALS: x\r\n0\r", E_FAIL, 0}, {"0\r", E_FAIL, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // 7 appears in no row, so it shows both that a good answer overwrites the value and that a
        // failed one leaves it alone.
        plat::RegSetDword(plat::RegRoot::LocalMachine, kDrv, u"CurrentAddressId", 7);
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseCurrentAddressId(r.text, blob, size), r.result);
        if (r.result < 0) {
            EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kDrv, u"CurrentAddressId"), 7u);
            continue;
        }
        EXPECT_EQ(*static_cast<DWORD*>(blob), r.line);
        // The parser allocates the blob and the caller frees it; the failing rows skip this step.
        plat::LocalFree(blob);
        EXPECT_EQ(RegDword(plat::RegRoot::LocalMachine, kDrv, u"CurrentAddressId"), r.line);
        EXPECT_EQ(g_dwCurrentAddressId.load(), r.line);
    }
}

TEST_F(CallLineTest, FirstSelectionRestoresTheStoredLine)
{
    plat::RegSetDword(plat::RegRoot::LocalMachine, kDrv, u"CurrentAddressId", 1);
    ASSERT_GT(Select(0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].text, "AT+ALS=1\r");
    EXPECT_EQ(cmds[0].api, 124);
    // The notification carries the caller's line.
    EXPECT_EQ(cmds[0].ndCode, RIL_NOTIFY_CURRENTLINECHANGED);
    EXPECT_EQ(cmds[0].ndData, rsptest::Dw({0}));
    EXPECT_EQ(cmds[1].text, "AT+ALS?\r");
    EXPECT_TRUE(cmds[1].internal);
    EXPECT_EQ(cmds[1].parse, &ParseCurrentAddressId);
    // Later selections take the caller's line.
    ASSERT_GT(Select(0), 0);
    EXPECT_EQ(Texts()[0], "AT+ALS=0\r");
    // Minimum functionality arms the restore again.
    CallStateArmRestoreAddressId();
    // Selecting 0 did not overwrite the stored 1, so the armed restore brings it back.
    ASSERT_GT(Select(0), 0);
    EXPECT_EQ(Texts()[0], "AT+ALS=1\r");
}

TEST_F(CallLineTest, LoadTimeMarkIsNoLine)
{
    plat::RegSetDword(plat::RegRoot::LocalMachine, kDrv, u"CurrentAddressId", ADDRESSID_UNKNOWN);
    ASSERT_GT(Select(1), 0);
    EXPECT_EQ(Texts()[0], "AT+ALS=1\r");
    // The restore counts as done even though there was no stored line to use.
    EXPECT_FALSE(g_fRestoreAddressId.load());
}

TEST_F(CallLineTest, ReadQueuesTheQuery)
{
    ASSERT_GT(Call(&RILDrv_GetCurrentAddressId, nullptr, 0), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+ALS?\r");
    EXPECT_EQ(cmds[0].api, 123);
}

}  // namespace
}  // namespace callstest
