// Operator selection end to end: the driver on the simulator's pty. The operator list, the current operator
// in numeric format, manual and automatic registration and deregistration, and a refused operator name that
// never reaches the modem.
#include <cstring>
#include <string>

#include "integration/harness.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "ril/rilnet.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;

// Fixture whose modem asks for no PIN, so these tests can go straight to the operator requests
// without unlocking the SIM first.
class OperatorIt : public DriverTest {
protected:
    void BeforeStart() override { Modem().SetPinRequired(false); }

    // The params flags tell the driver which name field to use, so they have to match the name
    // that is filled in.
    static RILOPERATORREQUEST Request(DWORD mode, DWORD params, const char* numeric, const char* lng = "")
    {
        // Zeroing the record and copying at most size minus one bytes keeps both names terminated;
        // a longer name is cut.
        RILOPERATORREQUEST r{};
        r.dwValue = mode;
        r.ronNames.cbSize = sizeof(RILOPERATORNAMES);
        r.ronNames.dwParams = params;
        std::strncpy(r.ronNames.szNumName, numeric, sizeof r.ronNames.szNumName - 1);
        std::strncpy(r.ronNames.szLongName, lng, sizeof r.ronNames.szLongName - 1);
        return r;
    }
};

TEST_F(OperatorIt, ListAndCurrentOperator)
{
    RIL_SEND(list, RIL_IOCTL_GETOPERATORLIST);
    ASSERT_TRUE(ExpectAt("AT+COPS=?", Match::Exact));
    auto done = AwaitCompletion(list);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, RIL_RESULT_OK);
    ASSERT_GE(done->data.size(), sizeof(RILOPERATORINFO));
    // The reply carries no count, so its length has to be a whole number of records: two operators
    // of 96 bytes would make 192.
    ASSERT_EQ(done->data.size() % sizeof(RILOPERATORINFO), 0u);
    RILOPERATORINFO first;
    std::memcpy(&first, done->data.data(), sizeof first);
    EXPECT_EQ(first.cbSize, 96u);
    EXPECT_EQ(first.ronNames.cbSize, 80u);
    EXPECT_NE(first.ronNames.dwParams & RIL_PARAM_ON_NUMNAME, 0u);
    const std::string code = first.ronNames.szNumName;
    ASSERT_FALSE(code.empty());

    // In the command, mode 3 sets only the reply format and 2 selects numeric, so the query behind
    // it on the same line does not change the registration.
    const DWORD numeric = 3;
    RIL_SEND(cur, RIL_IOCTL_GETCURRENTOPERATOR, &numeric, sizeof numeric);
    ASSERT_TRUE(ExpectAt("AT+COPS=3,2;+COPS?", Match::Exact));
    done = AwaitCompletion(cur);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, RIL_RESULT_OK);
    ASSERT_EQ(done->data.size(), sizeof(RILOPERATORNAMES));
    RILOPERATORNAMES names;
    std::memcpy(&names, done->data.data(), sizeof names);
    EXPECT_NE(names.dwParams & RIL_PARAM_ON_NUMNAME, 0u);
    // Going through a number drops leading zeros, so "00101" from the list is compared as "101".
    EXPECT_EQ(std::to_string(std::stoul(code)), names.szNumName);
}

TEST_F(OperatorIt, RegisterManualThenAutomaticThenUnregister)
{
    // Request modes and command modes differ: mode 2 here becomes AT+COPS=1, and mode 1 below
    // becomes AT+COPS=0.
    RILOPERATORREQUEST manual = Request(2, RIL_PARAM_ON_NUMNAME, "00101");
    RIL_SEND(reg, RIL_IOCTL_REGISTERONNETWORK, &manual, sizeof manual);
    ASSERT_TRUE(ExpectAt("AT+COPS=1,2,\"00101\"", Match::Exact));
    auto done = AwaitCompletion(reg);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);

    RILOPERATORREQUEST automatic = Request(1, 0, "");
    RIL_SEND(aut, RIL_IOCTL_REGISTERONNETWORK, &automatic, sizeof automatic);
    ASSERT_TRUE(ExpectAt("AT+COPS=0", Match::Exact));
    done = AwaitCompletion(aut);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);

    RIL_SEND(off, RIL_IOCTL_UNREGISTERFROMNETWORK);
    ASSERT_TRUE(ExpectAt("AT+COPS=2", Match::Exact));
    done = AwaitCompletion(off);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
}

TEST_F(OperatorIt, InjectedOperatorNameIsRefused)
{
    // Pasted in unchecked, this name would close the quoted argument and add +CFUN=0 as a second
    // command. The refusal comes back from the request itself, so there is no completion to await.
    RILOPERATORREQUEST evil = Request(2, RIL_PARAM_ON_LONGNAME, "", "X\";+CFUN=0;\"");
    auto r = IssueRecord(RIL_IOCTL_REGISTERONNETWORK, evil);
    EXPECT_EQ(r.value, E_INVALIDARG);
    // A lone semicolon, without a quote, must be enough for a refusal.
    RILOPERATORREQUEST bad = Request(2, RIL_PARAM_ON_NUMNAME, "001;1");
    r = IssueRecord(RIL_IOCTL_ADDPREFERREDOPERATOR, bad);
    EXPECT_EQ(r.value, E_INVALIDARG);
    // Checked after both requests, so one look covers whatever either of them might have sent.
    EXPECT_TRUE(NoAt("AT+CFUN=0", Match::Prefix));
    EXPECT_TRUE(NoAt("AT+CPOL=", Match::Prefix));
}

}  // namespace
