// Integration harness: the real librildrv.so, loaded through rilhost as the device manager loads it, talking
// to the modem simulator over a pty.
//
// Every test of a fixture derived from DriverTest gets a fresh platform (registry, named objects, journal), a
// fresh simulator on a new pty mapped to the driver's "COM6:", and a fresh driver with one registered client.
// SetUp waits until the start-up commands have reached the modem (the last one is "AT@SYSTEMTIME="), so a test
// begins with a configured modem and an empty expectation cursor behind start-up.
//
//   class DialTest : public DriverTest {
//     void BeforeStart() override { Modem().SetPinRequired(false); SetRegDword(kRilKey, "x", 1); }
//   };
//   TEST_F(DialTest, OutgoingCallCompletes) {
//     RILDIALINPUT dial{}; ...
//     RIL_SEND(id, RIL_IOCTL_DIAL, &dial, sizeof(dial));       // skips while the request is not built
//     ASSERT_TRUE(ExpectAt("ATD+441234567;", simmodem::Match::Exact));
//     auto done = AwaitCompletion(id);
//     ASSERT_TRUE(done);
//     EXPECT_EQ(done->code, RIL_RESULT_OK);
//     ASSERT_TRUE(AwaitNotification(RIL_NOTIFY_CALLPROGRESSINFO));
//   }
//
// Time: the driver runs on the platform's time base at TimeScale() (default kDefaultTimeScale), so its
// ten-second time-outs pass in a fraction of a second. Await time-outs are in driver milliseconds; AT
// expectations wait in real time (the simulator's clock) and only bound a failing test.
//
// Threads: the driver's threads, the simulator's serving thread and rilhost's receiver run beside the test;
// tests using this harness are THREADED.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ril/ril.h"
#include "tools/rilctl/rilhost.h"
#include "tools/simmodem/simmodem.h"

namespace rilit {

inline constexpr char kRilKey[] = "HKLM\\Software\\Microsoft\\RIL";
inline constexpr char kBuiltInKey[] = "HKLM\\Drivers\\BuiltIn\\RIL";
inline constexpr uint32_t kDefaultTimeScale = 20;
inline constexpr DWORD kDefaultAwaitMs = 60000;            // driver time
inline constexpr std::chrono::milliseconds kDefaultAtWait{5000};  // real time

// "0x80004001 (E_NOTIMPL)" and the like.
std::string HresultText(HRESULT hr);

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Called after the platform is reset and the simulator runs, before the driver starts: set registry
    // values and modem state here. The default sets nothing.
    virtual void BeforeStart() {}
    // Time-base factor for this fixture.
    virtual uint32_t TimeScale() const { return kDefaultTimeScale; }
    // Whether SetUp waits for the start-up commands (a fixture that starts on a silent modem says false).
    virtual bool WaitForStartup() const { return true; }

    simmodem::SimModem& Modem() { return m_modem; }
    rilhost::Host& Host() { return m_host; }

    // Registry values (keys as "HKLM\\Software\\Microsoft\\RIL").
    static void SetRegDword(const char* key, const char* name, uint32_t value);
    static void SetRegString(const char* key, const char* name, const char* value);

    // A request code with its input record; the raw result (use RIL_SEND to skip unbuilt requests).
    rilhost::RequestResult Issue(DWORD code, const void* in = nullptr, DWORD inLen = 0);
    template <typename T>
    rilhost::RequestResult IssueRecord(DWORD code, const T& record)
    {
        return Issue(code, &record, static_cast<DWORD>(sizeof(T)));
    }

    // The completion of command id, or nullopt (with a test failure) when none came in time.
    std::optional<rilhost::Record> AwaitCompletion(DWORD id, DWORD timeoutMs = kDefaultAwaitMs);
    // The first notification with this code received since the last Mark() (or since start).
    std::optional<rilhost::Record> AwaitNotification(DWORD code, DWORD timeoutMs = kDefaultAwaitMs);
    // Notifications of this code received since the last Mark().
    size_t CountNotifications(DWORD code) const;
    // Later AwaitNotification / CountNotifications calls only see records received from now on.
    void Mark();

    // The modem received a command line matching pattern behind the previous match (or behind start-up).
    ::testing::AssertionResult ExpectAt(const std::string& pattern, simmodem::Match match = simmodem::Match::Prefix,
                                        std::chrono::milliseconds timeout = kDefaultAtWait);
    // No command line matching pattern was received since start-up.
    ::testing::AssertionResult NoAt(const std::string& pattern, simmodem::Match match = simmodem::Match::Prefix);

private:
    simmodem::SimModem m_modem;
    rilhost::Host m_host;
    size_t m_mark = 0;
    size_t m_startupCommands = 0;
};

}  // namespace rilit

// Issues a request and declares `id` with its command id. Skips the test while the request answers E_NOTIMPL
// (its feature is not built yet); fails when the driver refuses it or answers another error.
#define RIL_SEND(id, code, ...)                                                                        \
    DWORD id = 0;                                                                                      \
    do {                                                                                               \
        rilhost::RequestResult rilSendResult_ = Issue((code) __VA_OPT__(,) __VA_ARGS__);                     \
        if (rilSendResult_.accepted && rilSendResult_.value == E_NOTIMPL) {                            \
            GTEST_SKIP() << "request " << #code << " answers E_NOTIMPL: its feature is not built yet"; \
        }                                                                                              \
        ASSERT_TRUE(rilSendResult_.accepted) << "RIL_IOControl refused " << #code;                     \
        ASSERT_GT(rilSendResult_.value, 0) << #code << " answered " << rilit::HresultText(rilSendResult_.value); \
        id = static_cast<DWORD>(rilSendResult_.value);                                                 \
    } while (0)
