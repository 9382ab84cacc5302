// Integration harness: simulator on a pty, the driver through rilhost, one registered client.
#include "integration/harness.h"

#include <cstdio>

#include "platform/plat.h"
#include "ril/ceplat_test.h"

namespace rilit {

// Gives eight hex digits and adds a name for the four codes listed; another value stays a bare
// number. The casts to unsigned are there because failure HRESULTs are negative, while the format
// and the case labels work on the bit pattern.
std::string HresultText(HRESULT hr)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", static_cast<unsigned>(hr));
    std::string text = buf;
    switch (static_cast<uint32_t>(hr)) {
    case 0x80004001u: text += " (E_NOTIMPL)"; break;
    case 0x80004005u: text += " (E_FAIL)"; break;
    case 0x80070057u: text += " (E_INVALIDARG)"; break;
    case 0x8007000Eu: text += " (E_OUTOFMEMORY)"; break;
    default: break;
    }
    return text;
}

void DriverTest::SetUp()
{
    // Nothing of an earlier test survives: registry, named events, journal, device maps, time scale.
    plat::test::Reset();
    CePlat_SetTimeScale(TimeScale());
    // A restart request would stall a thread of the driver for seconds; tests that need it turn it back on.
    SetRegDword(kBuiltInKey, "DisableRILRestartRadio", 1);

    std::string error;
    ASSERT_TRUE(m_modem.Start(&error)) << "simulator: " << error;
    // Last chance for a fixture to change registry or modem before the driver starts and reads
    // them.
    BeforeStart();
    // A fatal assertion inside BeforeStart returns only from that function, so SetUp has to check
    // for it, and for a skip, before starting the host.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }

    rilhost::Options options;
    options.port = m_modem.SlavePath();
    options.eventName = "rilit_client";
    ASSERT_TRUE(m_host.Start(options, &error)) << error;

    if (WaitForStartup()) {
        // This command is taken as the end of the driver's start-up sequence. Draining the modem
        // afterwards lets its last answers go out before the test begins.
        ASSERT_TRUE(m_modem.Expect("AT@SYSTEMTIME=", std::chrono::seconds(20)))
            << "the driver did not finish its start-up commands";
        m_modem.WaitDrained(std::chrono::seconds(5));
    }
    // Baseline for ExpectAt's failure listing and for NoAt, which both leave out commands sent
    // before this point.
    m_startupCommands = m_modem.CommandCount();
}

void DriverTest::TearDown()
{
    // A silent or faulty modem must not hold up the driver's shutdown.
    m_modem.SetSilent(false);
    m_modem.ClearScripts();
    // The host stops first, so the modem can still answer whatever the driver sends while it shuts
    // down.
    m_host.Stop();
    m_modem.Stop();
}

void DriverTest::SetRegDword(const char* key, const char* name, uint32_t value)
{
    EXPECT_EQ(CePlat_RegSetDword(key, name, value), 1) << key << " " << name;
}

void DriverTest::SetRegString(const char* key, const char* name, const char* value)
{
    EXPECT_EQ(CePlat_RegSetString(key, name, value), 1) << key << " " << name;
}

rilhost::RequestResult DriverTest::Issue(DWORD code, const void* in, DWORD inLen)
{
    return m_host.Request(code, in, inLen);
}

// A timeout is recorded as a non-fatal failure and the test continues with nullopt, so callers
// must check the result before dereferencing it.
std::optional<rilhost::Record> DriverTest::AwaitCompletion(DWORD id, DWORD timeoutMs)
{
    auto rec = m_host.AwaitCompletion(id, timeoutMs);
    if (!rec) {
        ADD_FAILURE() << "no completion for command id " << id << " within " << timeoutMs << " ms";
    }
    return rec;
}

std::optional<rilhost::Record> DriverTest::AwaitNotification(DWORD code, DWORD timeoutMs)
{
    // Passing m_mark limits the search to records received since the last Mark.
    auto rec = m_host.AwaitNotification(code, timeoutMs, m_mark);
    if (!rec) {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "0x%08X", code);
        ADD_FAILURE() << "no notification " << buf << " within " << timeoutMs << " ms";
    }
    return rec;
}

size_t DriverTest::CountNotifications(DWORD code) const
{
    std::vector<rilhost::Record> all = m_host.Received();
    size_t n = 0;
    for (size_t i = m_mark; i < all.size(); ++i) {
        // Completions carry a non-zero command id. Testing for 0 keeps a completion from being
        // counted when its result code happens to equal the notification's number.
        if (all[i].id == 0 && all[i].code == code) {
            ++n;
        }
    }
    return n;
}

void DriverTest::Mark()
{
    m_mark = m_host.ReceivedCount();
}

::testing::AssertionResult DriverTest::ExpectAt(const std::string& pattern, simmodem::Match match,
                                                std::chrono::milliseconds timeout)
{
    if (m_modem.Expect(pattern, timeout, match)) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the modem did not receive \"" << pattern << "\"; it received since start-up:";
    std::vector<std::string> log = m_modem.Commands();
    // Starts at the baseline so the message lists the test's own commands and not the start-up
    // sequence.
    for (size_t i = m_startupCommands; i < log.size(); ++i) {
        failure << "\n  " << log[i];
    }
    return failure;
}

::testing::AssertionResult DriverTest::NoAt(const std::string& pattern, simmodem::Match match)
{
    // With a zero timeout this judges only commands that have already arrived, so a test should
    // first wait for something that follows the unwanted command. The index found refers to the
    // full command log, which is why it can be used on Commands() directly.
    if (auto at = m_modem.AwaitCommand(pattern, std::chrono::milliseconds(0), m_startupCommands, match)) {
        return ::testing::AssertionFailure() << "the modem received \"" << m_modem.Commands()[*at] << "\"";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace rilit
