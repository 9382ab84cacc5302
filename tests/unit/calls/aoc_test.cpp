// Advice of charge: the cost answer and the set command.
#include "calls/aoc.h"

#include "tests/unit/calls/calls_fixture.h"

namespace callstest {
namespace {

// Covers both directions of the cost data: modem answers parsed into a RILCOSTINFO, and a
// RILCOSTINFO composed into one command line. The price per unit is a fixed-point number with 16
// fraction bits in the record and decimal text on the line. The request tests at the end check how
// a command is queued, above all that one with a password is marked sensitive.
TEST(AocParseTest, CostAnswers)
{
    struct Row {
        const char* name;
        const char* text;
        HRESULT result;
        DWORD ccm, acm, max, ppu;
        const char16_t* currency;
    };
    // Meters are quoted hexadecimal, so "00001E" is 30 and "0F4240" is 1000000. The price is
    // scaled by 65536: 0.20 gives 13107.2, cut to 0x3333, and 1.5 gives 0x18000. One missing or
    // malformed line fails the whole answer; no partly filled record is returned.
    const Row rows[] = {
        {"full answer",
         "+CAOC: \"00001E\"\r\n+CACM: \"000100\"\r\n+CAMM: \"0F4240\"\r\n+CPUC: \"EUR\",\"0.20\"\r\n0\r", S_OK, 0x1E,
         0x100, 0xF4240, 0x3333, u"EUR"},
        {"verbose", "\r\n+CAOC: \"0\"\r\n+CACM: \"1\"\r\n+CAMM: \"2\"\r\n+CPUC: \"\",\"1.5\"\r\n\r\nOK\r\n", S_OK, 0,
         1, 2, 0x18000, u""},
        {"price missing", "+CAOC: \"0\"\r\n+CACM: \"1\"\r\n+CAMM: \"2\"\r\n+CPUC: \"EUR\"\r\n0\r", E_FAIL, 0, 0, 0, 0,
         nullptr},
        {"maximum missing", "+CAOC: \"0\"\r\n+CACM: \"1\"\r\n+CPUC: \"EUR\",\"1\"\r\n0\r", E_FAIL, 0, 0, 0, 0,
         nullptr},
        {"meter not quoted", "+CAOC: 0\r\n+CACM: \"1\"\r\n+CAMM: \"2\"\r\n+CPUC: \"EUR\",\"1\"\r\n0\r", E_FAIL, 0, 0,
         0, 0, nullptr},
        {"meter not hexadecimal", "+CAOC: \"G\"\r\n+CACM: \"1\"\r\n+CAMM: \"2\"\r\n+CPUC: \"EUR\",\"1\"\r\n0\r", E_FAIL,
         0, 0, 0, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        void* blob = nullptr;
        DWORD size = 0;
        ASSERT_EQ(ParseAdviceOfCharge(r.text, blob, size), r.result);
        if (r.result < 0) {
            EXPECT_EQ(blob, nullptr);
            continue;
        }
        ASSERT_EQ(size, 536u);
        const auto* ci = static_cast<const RILCOSTINFO*>(blob);
        EXPECT_EQ(ci->cbSize, 536u);
        // All five value fields must be marked as present, even when the currency is an empty
        // string.
        EXPECT_EQ(ci->dwParams, 0x1Fu);
        EXPECT_EQ(ci->dwCCM, r.ccm);
        EXPECT_EQ(ci->dwACM, r.acm);
        EXPECT_EQ(ci->dwMaxACM, r.max);
        EXPECT_EQ(ci->dwCostPerUnit, r.ppu);
        EXPECT_EQ(W(ci->wszCurrency), r.currency);
        plat::LocalFree(blob);
    }
}

TEST(AocSetTest, CommandParts)
{
    struct Row {
        const char* name;
        DWORD params;
        const char* password;
        const char16_t* currency;
        HRESULT result;
        const char* text;
    };
    // Bit 0x2 resets the accumulated meter, 0x4 sets the maximum, and 0x8 with 0x10 sets price and
    // currency, which share one command, so 0x8 alone is refused. With 0x1E the three parts are
    // joined by semicolons and each carries the password. Quotes, semicolons and line ends are
    // refused because they would end the string or the command early.
    const Row rows[] = {
        {"price only is not enough", 0x8, "", u"EUR", E_INVALIDARG, ""},
        {"accumulated meter reset with password", 0x2, "1234", u"", S_OK, "AT+CACM=1234\r"},
        {"accumulated meter reset without password", 0x2, "", u"", S_OK, "AT+CACM=\r"},
        {"maximum with password", 0x4, "1234", u"", S_OK, "AT+CAMM=500,\"1234\"\r"},
        {"price and currency", 0x18, "", u"EUR", S_OK, "AT+CPUC=\"EUR\",\"1.5000\"\r"},
        {"everything", 0x1E, "99", u"EUR", S_OK,
         "AT+CACM=99;+CAMM=500,\"99\";+CPUC=\"EUR\",\"1.5000\",\"99\"\r"},
        {"password with a semicolon", 0x2, "1;+CFUN=0", u"", E_INVALIDARG, ""},
        {"password with a quote", 0x4, "1\"", u"", E_INVALIDARG, ""},
        {"password with CR", 0x2, "1\r", u"", E_INVALIDARG, ""},
        {"currency with a quote", 0x18, "", u"E\"R", E_INVALIDARG, ""},
        {"currency with LF", 0x18, "", u"E\nR", E_INVALIDARG, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RILCOSTINFO ci{};
        ci.cbSize = 536;
        ci.dwParams = r.params;
        // Written in decimal in the command, although the modem's answers give the meters in
        // hexadecimal.
        ci.dwMaxACM = 500;
        // 0x18000 divided by 65536 is 1.5, printed with four decimals as 1.5000.
        ci.dwCostPerUnit = 0x00018000;
        StrCopy(ci.wszCurrency, 256, r.currency);
        char out[600] = {};
        ASSERT_EQ(ComposeSetAdviceOfCharge(ci, r.password, out, sizeof(out)), r.result);
        if (r.result >= 0) {
            EXPECT_STREQ(out, r.text);
        }
    }
}

class AocTest : public CallsTest {};

TEST_F(AocTest, PasswordCommandsAreNeverTraced)
{
    RILSETCOSTINPUT in{};
    in.rciCost.cbSize = 536;
    in.rciCost.dwParams = 0x2;
    StrCopy(in.szPassword, sizeof(in.szPassword), "4321");
    ASSERT_GT(Call(&RILDrv_SetAdviceOfCharge, &in, sizeof(in)), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].text, "AT+CACM=4321\r");
    // The option follows from the password being there: the same request with an empty one is
    // queued with no options.
    EXPECT_EQ(cmds[0].options, CMDOPT_SENSITIVE);
    EXPECT_EQ(cmds[0].api, 90);
    in.szPassword[0] = 0;
    ASSERT_GT(Call(&RILDrv_SetAdviceOfCharge, &in, sizeof(in)), 0);
    EXPECT_EQ(Commands()[0].options, 0u);
    // A password without its terminator inside the record is refused.
    std::memset(in.szPassword, '1', sizeof(in.szPassword));
    // The array is now filled with '1' to its last byte, so reading on for a terminator would
    // leave the field.
    EXPECT_EQ(Call(&RILDrv_SetAdviceOfCharge, &in, sizeof(in)), E_INVALIDARG);
    EXPECT_TRUE(Commands().empty());

    ASSERT_GT(Call(&RILDrv_GetAdviceOfCharge, nullptr, 0), 0);
    cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    // All four queries go out on one line, so a single result code closes the set of answers that
    // ParseAdviceOfCharge needs complete.
    EXPECT_EQ(cmds[0].text, "AT+CAOC=0;+CACM?;+CAMM?;+CPUC?\r");
    EXPECT_EQ(cmds[0].api, 89);
}

}  // namespace
}  // namespace callstest
