// Registration and signal quality end to end: the driver on the simulator's pty. Registration reports and the
// operator refresh they queue, the registration query, roaming, a malformed report followed by the re-query,
// and the signal request and reports.
#include <cstring>
#include <string>

#include "integration/harness.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "ril/rilnet.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;
using namespace std::chrono_literals;

constexpr char kPhoneInfoKey[] = "HKCU\\ControlPanel\\Phone\\VYKPhoneInfo";

uint32_t RegStatus()
{
    uint32_t v = 0xDEAD;
    CePlat_RegGetDword(kPhoneInfoKey, "RegStatus", &v);
    return v;
}

class NetworkIt : public DriverTest {
protected:
    void BeforeStart() override { Modem().SetPinRequired(false); }

    // Waits for a circuit registration notification carrying status, behind the one found last (start-up
    // included: the simulator registers while the driver starts).
    bool AwaitRegistration(DWORD status) { return AwaitRegistration(status, status); }
    bool AwaitRegistration(DWORD status, DWORD alternative)
    {
        for (;;) {
            size_t index = 0;
            auto n = Host().AwaitNotification(RIL_NOTIFY_REGSTATUSCHANGED, rilit::kDefaultAwaitMs, m_next, &index);
            if (!n) {
                ADD_FAILURE() << "no registration " << status << ", the modem has " << Modem().Registration();

                return false;
            }
            m_next = index + 1;
            if (n->FirstDword() == status || n->FirstDword() == alternative) return true;
        }
    }
    size_t m_next = 0;

    // The simulator registered before the driver enabled the reports: the network goes away and comes back,
    // so that the driver hears both.
    bool Register()
    {
        Modem().SetNetworkAvailable(false);
        if (!AwaitRegistration(RIL_REGSTAT_ATTEMPTING)) return false;
        Modem().SetNetworkAvailable(true);
        return AwaitRegistration(RIL_REGSTAT_HOME);
    }
};

TEST_F(NetworkIt, RegistrationIsReportedAndQueried)
{
    ASSERT_TRUE(Register());
    EXPECT_TRUE(ExpectAt("AT+COPS=3,2;+COPS?", Match::Prefix));
    EXPECT_EQ(RegStatus(), RIL_REGSTAT_HOME);

    RIL_SEND(id, RIL_IOCTL_GETREGISTRATIONSTATUS);
    ASSERT_TRUE(ExpectAt("AT+CREG?", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    ASSERT_EQ(done->data.size(), 4u);
    EXPECT_EQ(done->FirstDword(), RIL_REGSTAT_HOME);
}

TEST_F(NetworkIt, RoamingAndLossReachTheClient)
{
    ASSERT_TRUE(Register());
    Modem().SetRoaming(true);
    ASSERT_TRUE(AwaitRegistration(RIL_REGSTAT_ROAMING));
    EXPECT_EQ(RegStatus(), RIL_REGSTAT_ROAMING);
    // Denied shows as unregistered until the SIM is known to be unlocked.
    Modem().SetRegistrationDenied(true);
    EXPECT_TRUE(AwaitRegistration(RIL_REGSTAT_DENIED, RIL_REGSTAT_UNREGISTERED));
    EXPECT_EQ(RegStatus(), RIL_REGSTAT_DENIED);
}

TEST_F(NetworkIt, MalformedReportIsFollowedByTheRequery)
{
    ASSERT_TRUE(Register());
    // Both lines in one write: the second follows well within the re-query window even on a loaded machine.
    Modem().SendRaw("\r\n+CREG: 1,ZZ,\"1\"\r\n\r\n+CREG: 1,\"00C3\",\"0010\"\r\n", true);
    EXPECT_TRUE(ExpectAt("AT+CREG?", Match::Exact));
    // The channel keeps working behind the malformed line.
    Modem().InjectUnsolicited("+CREG: 5");
    EXPECT_TRUE(AwaitRegistration(RIL_REGSTAT_ROAMING));
}

TEST_F(NetworkIt, SignalRequestAndReports)
{
    ASSERT_TRUE(Register());
    Modem().SetSignal(20, 3);
    RIL_SEND(id, RIL_IOCTL_GETSIGNALQUALITY);
    ASSERT_TRUE(ExpectAt("AT+CSQ", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, RIL_RESULT_OK);
    ASSERT_EQ(done->data.size(), sizeof(RILSIGNALQUALITY));
    RILSIGNALQUALITY rec;
    std::memcpy(&rec, done->data.data(), sizeof(rec));
    EXPECT_EQ(rec.cbSize, 32u);
    EXPECT_EQ(rec.dwParams, 0x3Fu);
    EXPECT_EQ(rec.nSignalStrength, -59);
    EXPECT_EQ(rec.dwBitErrorRate, 113);

    Mark();
    Modem().InjectUnsolicited("%CSQ: 10,0");
    auto n = AwaitNotification(RIL_NOTIFY_SIGNALQUALITY);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->data.size(), 32u);
    std::memcpy(&rec, n->data.data(), sizeof(rec));
    EXPECT_EQ(rec.cbSize, 32u);
}

}  // namespace
