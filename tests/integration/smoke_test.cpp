// End-to-end smoke tests: the driver loaded as the device manager loads it, on the simulator's pty.
#include <cstring>

#include "integration/harness.h"
#include "platform/plat.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"

namespace {

using rilit::DriverTest;
using simmodem::Match;

constexpr DWORD kNotifySimInit = 0x8000003Bu;      // "+SIM_INIT"
constexpr DWORD kNotifySimAppReset = 0x8000003Cu;  // "+SIM_APP_RESET"

// ---------------------------------------------------------------------------------------------------------------
// Start-up and the client path

using StartupTest = DriverTest;

TEST_F(StartupTest, DriverConfiguresTheMappedPortAndRegistersTheClient)
{
    std::vector<std::string> log = Modem().Commands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("ATZ", 0), 0u) << log.front();
    EXPECT_EQ(CePlat_NamedEventState("RILDrv_Present"), 1);
    // The client waits on its queue's wake event, which is reset while nothing is queued for it.
    EXPECT_EQ(Host().WakeEventName().rfind("CUnboundedQueue_", 0), 0u) << Host().WakeEventName();
    EXPECT_EQ(Host().PortName(), "COM6:");
}

// Driver-level codes that broadcast: the record reaches the client through its wake event and a fetch.
struct BroadcastCase {
    const char* name;
    DWORD code;
    DWORD notification;
    DWORD value;
};

class BroadcastTest : public DriverTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(BroadcastTest, ReachesTheClient)
{
    const BroadcastCase& c = GetParam();
    DWORD got = 0;
    ASSERT_TRUE(Host().IoControl(c.code, nullptr, 0, nullptr, 0, &got));
    auto rec = AwaitNotification(c.notification);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, 0u);
    ASSERT_EQ(rec->data.size(), 4u);
    EXPECT_EQ(rec->FirstDword(), c.value);
}

const BroadcastCase kBroadcasts[] = {
    {"Disconnect", RIL_IOCTL_BROADCASTDISCONNECT, RIL_NOTIFY_DISCONNECT, 2},
    {"PhoneValue", RIL_IOCTL_BROADCASTPHONEVALUE, RIL_NOTIFY_PHONE_VALUE, 0xFFFFFFFFu},
    {"RadioOffForMaintenance", RIL_IOCTL_RADIOMAINTENANCEOFF, RIL_NOTIFY_RADIOSTATE, 0},
};
INSTANTIATE_TEST_SUITE_P(Codes, BroadcastTest, ::testing::ValuesIn(kBroadcasts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Unsolicited reports: however the bytes arrive, one report gives one notification.

struct UnsolicitedCase {
    const char* name;
    const char* script;  // simulator script played against the running driver
};

class UnsolicitedTest : public DriverTest, public ::testing::WithParamInterface<UnsolicitedCase> {};

TEST_P(UnsolicitedTest, OneReportOneNotification)
{
    simmodem::Script script;
    std::string error;
    ASSERT_TRUE(simmodem::Script::Parse(GetParam().script, &script, &error)) << error;
    Mark();
    simmodem::ScriptPlayer player;
    player.Start(Modem(), script);
    ASSERT_TRUE(player.Wait(std::chrono::seconds(10))) << player.Error();
    // A second, different report behind the first shows that nothing more of the first is still coming.
    Modem().InjectUnsolicited("+SIM_APP_RESET");
    ASSERT_TRUE(AwaitNotification(kNotifySimInit));
    ASSERT_TRUE(AwaitNotification(kNotifySimAppReset));
    EXPECT_EQ(CountNotifications(kNotifySimInit), 1u);
}

const UnsolicitedCase kUnsolicited[] = {
    {"Whole", "urc +SIM_INIT\n"},
    {"GarbageFirst", "send \\x07\\x7Fzz#\\r\\n\nurc +SIM_INIT\n"},
    {"HalfLines", "send +SIM_\nwait 30\nsend INIT\\r\\n\n"},
    {"ByteByByte", "send +\nsend S\nsend I\nsend M\nsend _\nsend I\nsend N\nsend I\nsend T\nsend \\r\nsend \\n\n"},
    {"EmptyLinesAround", "send \\r\\n\\r\\n\nurc +SIM_INIT\nsend \\r\\n\n"},
};
INSTANTIATE_TEST_SUITE_P(Shapes, UnsolicitedTest, ::testing::ValuesIn(kUnsolicited),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// A request through the whole driver: dispatch, command thread, modem, response thread, completion.

constexpr char kCallListApiTimeoutKey[] = "HKLM\\Software\\Microsoft\\RIL\\APIInfo\\30";

struct RoundTripCase {
    const char* name;
    void (*fault)(simmodem::SimModem& modem);  // applied before the request
    DWORD resultKind;
    DWORD errorCode;  // for RIL_RESULT_ERROR: the exact RIL error, or 0 for any 0x81xxxxxx code
};

class RoundTripTest : public DriverTest, public ::testing::WithParamInterface<RoundTripCase> {
protected:
    void BeforeStart() override { SetRegDword(kCallListApiTimeoutKey, "Timeout", 3000); }
};

TEST_P(RoundTripTest, CallListCompletesOnce)
{
    const RoundTripCase& c = GetParam();
    c.fault(Modem());
    RIL_SEND(id, RIL_IOCTL_GETCALLLIST);
    ASSERT_TRUE(ExpectAt("AT+CLCC", Match::Exact));
    auto done = AwaitCompletion(id);
    ASSERT_TRUE(done) << "the command was sent but never completed";
    EXPECT_EQ(done->code, c.resultKind);
    if (c.resultKind == RIL_RESULT_ERROR) {
        ASSERT_EQ(done->data.size(), 4u);
        if (c.errorCode != 0) {
            EXPECT_EQ(done->FirstDword(), c.errorCode) << std::hex << done->FirstDword();
        } else {
            EXPECT_EQ(done->FirstDword() & 0xFF000000u, 0x81000000u) << std::hex << done->FirstDword();
        }
    }
    // The modem works again afterwards and a second request completes as well: nothing is left stuck.
    Modem().SetSilent(false);
    Modem().ClearScripts();
    RIL_SEND(again, RIL_IOCTL_GETCALLLIST);
    auto second = AwaitCompletion(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, RIL_RESULT_OK);
    size_t completions = 0;
    for (const rilhost::Record& r : Host().Received()) {
        completions += r.id == id ? 1 : 0;
    }
    EXPECT_EQ(completions, 1u) << "command " << id << " completed more than once";
}

const RoundTripCase kRoundTrips[] = {
    {"Answered", [](simmodem::SimModem&) {}, RIL_RESULT_OK, 0},
    {"AnswerInTwoHalves", [](simmodem::SimModem& m) { m.SplitNext(std::chrono::milliseconds(30)); },
     RIL_RESULT_OK, 0},
    {"GarbageBeforeAnswer",
     [](simmodem::SimModem& m) { m.ScriptAnswer("AT+CLCC", "\x01\x02zz\r\n0\r", 1, Match::Exact); }, RIL_RESULT_OK,
     0},
    // A bare ERROR carries no error number: the client gets E_FAIL.
    {"PlainError", [](simmodem::SimModem& m) { m.FailNext(simmodem::ErrorKind::Error, 0, "AT+CLCC"); },
     RIL_RESULT_ERROR, 0x80004005u},
    {"CmeError", [](simmodem::SimModem& m) { m.FailNext(simmodem::ErrorKind::Cme, 30, "AT+CLCC"); },
     RIL_RESULT_ERROR, 0},
    {"SilentModem", [](simmodem::SimModem& m) { m.SetSilent(true); }, RIL_RESULT_ERROR, RIL_E_TIMEDOUT},
};
INSTANTIATE_TEST_SUITE_P(Faults, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
