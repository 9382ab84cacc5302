// The serial channel on a real pty: opening, refused calls on a closed port, command splitting, failure
// counting and the throughput statistics.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmd_fixture.h"
#include "driver/framehooks.h"
#include "engine/comhand.h"
#include "platform/plat.h"

namespace {

using enginetest::ScriptedModem;

// Registry key the tests put their channel settings under. Each test writes its values before it
// creates the channel that is meant to use them.
constexpr char16_t kRil[] = u"Software\\Microsoft\\RIL";

// Joins a CSerialChannel to a scripted modem over a pty. A test maps a device name such as COM6:
// to the modem's slave path, and CSerialChannel::Create then opens that pty as if it were the
// serial port.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::test::Reset();
        // The scale stays at 20 until TearDown puts it back to 1, so the tick comparisons in these
        // tests are made under it.
        plat::SetTimeScale(20);
        g_frameHooks = DefaultFrameHooks();
        // Must follow the assignment of the default hooks, which would overwrite it. The failure
        // limit then only raises g_safeReboots.
        g_frameHooks.SafeRebootRadio = enginetest::CountSafeReboot;
        enginetest::g_safeReboots = 0;
        // A fatal failure here skips the test body, but TearDown still runs and closes the modem.
        ASSERT_TRUE(m_modem.Open());
        m_modem.Start(nullptr);
    }
    void TearDown() override {
        m_modem.Close();
        g_frameHooks = DefaultFrameHooks();
        plat::SetTimeScale(1);
    }
    ScriptedModem m_modem;
};

TEST_F(ChannelTest, OpensTheConfiguredPortAndSetsItUp) {
    plat::MapDevice(u"COM3:", m_modem.SlavePath());
    // COM6: is left unmapped, so Create can only succeed here through the configured name.
    plat::RegSetString(plat::RegRoot::LocalMachine, kRil, u"ComPort", u"COM3:");
    CSerialChannel* ch = CSerialChannel::Create();
    ASSERT_NE(ch, nullptr);
    // Only the two low bits are compared; other flag bits may have any value.
    EXPECT_EQ(ch->Flags() & 0x3u, 0x3u);
    ASSERT_TRUE(ch->Configure());
    DWORD mask = 0;
    ASSERT_TRUE(ch->GetCommMask(&mask));
    EXPECT_EQ(mask, 0xE1u);
    plat::CommTimeouts to;
    ASSERT_TRUE(ch->GetTimeouts(&to));
    EXPECT_EQ(to.readIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(to.writeTotalTimeoutConstant, 100u);
    plat::LineSettings ls;
    ASSERT_TRUE(ch->GetLineSettings(&ls));
    EXPECT_EQ(ls.baudRate, 115200u);
    EXPECT_EQ(ls.rtsControl, plat::kRtsControlHandshake);
    EXPECT_TRUE(ls.outxCtsFlow);
    EXPECT_TRUE(plat::test::DtrState(u"COM3:"));
    EXPECT_EQ(plat::test::NamedEventState(u"RILDrv_DataMode"), 0);
    delete ch;
}

TEST_F(ChannelTest, TooLongPortNameFallsBackToCom6) {
    plat::MapDevice(u"COM6:", m_modem.SlavePath());
    // COM12: itself is never mapped, so a channel can only come from the fallback. For comparison,
    // COM3: takes 6 characters with its NUL and is accepted.
    plat::RegSetString(plat::RegRoot::LocalMachine, kRil, u"ComPort", u"COM12:");   // 7 characters with NUL
    CSerialChannel* ch = CSerialChannel::Create();
    ASSERT_NE(ch, nullptr);
    delete ch;
}

TEST_F(ChannelTest, OpenRetriesAndGivesUp) {
    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"MaxOpenAttempts", 1);
    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"OpenTimeout", 1000);
    // The unsigned difference of two ticks stays right even if the counter wraps between them.
    DWORD start = plat::GetTickCount();
    EXPECT_EQ(CSerialChannel::Create(), nullptr);   // COM6: is not mapped
    // A sleep after the last failed attempt would bring the difference to 1000 and break this
    // bound.
    EXPECT_LT(plat::GetTickCount() - start, 1000u);   // one attempt, no sleep

    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"MaxOpenAttempts", 3);
    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"OpenTimeout", 100);
    start = plat::GetTickCount();
    EXPECT_EQ(CSerialChannel::Create(), nullptr);
    EXPECT_GE(plat::GetTickCount() - start, 200u);   // two sleeps between three attempts
}

TEST_F(ChannelTest, ClosedChannelRefusesEveryCall) {
    CSerialChannel ch;   // never opened
    char buf[4];
    // The count starts at 7 so that the zero checked below must have been stored by the refused
    // Read.
    DWORD n = 7, mask = 0;
    EXPECT_FALSE(ch.Read(buf, sizeof(buf), &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ch.Write("AT\r", 3, &n));
    EXPECT_FALSE(ch.SetCommMask(0xE1));
    EXPECT_FALSE(ch.GetCommMask(&mask));
    EXPECT_FALSE(ch.WaitCommEvent(&mask));
    EXPECT_FALSE(ch.Configure());
    EXPECT_FALSE(ch.ClosePort());
    EXPECT_FALSE(ch.WriteCommand(nullptr, "AT\r", 3));
    // With zero bytes there is nothing to send, so the call succeeds even though the port is
    // closed.
    EXPECT_TRUE(ch.WriteAll(nullptr, "", 0));
}

TEST_F(ChannelTest, MultiLineCommandsGoOutInPiecesFiftyMsApart) {
    plat::MapDevice(u"COM6:", m_modem.SlavePath());
    CSerialChannel* ch = CSerialChannel::Create();
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(ch->Configure());
    // The pieces end after each carriage return: 7 bytes, 7 bytes, then the 4 bytes of PDU with
    // its closing 0x1A, 18 in all.
    const std::string text = "AT+A=1\rAT+B=2\rPDU\x1A";
    DWORD start = plat::GetTickCount();
    ASSERT_TRUE(ch->WriteCommand(nullptr, text.c_str(), static_cast<DWORD>(text.size())));
    EXPECT_GE(plat::GetTickCount() - start, 2 * CSerialChannel::kPieceGapMs);   // three pieces, two gaps
    ASSERT_TRUE(m_modem.WaitFor("AT+B=2"));
    // The wait above ends with the second piece, so the third may still be on its way. This polls
    // for up to 500 times 2 ms of real time, which the time scale does not touch.
    for (int i = 0; i < 500 && m_modem.AllBytes().size() < text.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(m_modem.AllBytes(), text);

    // A single line is one piece: no pause.
    start = plat::GetTickCount();
    ASSERT_TRUE(ch->WriteCommand(nullptr, "AT\r", 3));
    EXPECT_LT(plat::GetTickCount() - start, CSerialChannel::kPieceGapMs);
    // Closing leaves the object alive but refusing commands, just like a channel that was never
    // opened.
    ASSERT_TRUE(ch->ClosePort());
    EXPECT_FALSE(ch->WriteCommand(nullptr, "AT\r", 3));
    delete ch;
}

TEST_F(ChannelTest, WatchdogEndsAQuietWait) {
    plat::MapDevice(u"COM6:", m_modem.SlavePath());
    CSerialChannel* ch = CSerialChannel::Create();
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(ch->Configure());
    DWORD events = 0;
    EXPECT_FALSE(ch->WaitCommEventWithWatchdog(100, &events));   // nothing arrives
    // Sent only after the first wait has run out, so the byte cannot end that one early.
    m_modem.Send("0\r");
    EXPECT_TRUE(ch->WaitCommEventWithWatchdog(5000, &events));
    // Tests the single bit because other events may be reported in the same mask.
    EXPECT_TRUE(events & plat::kEvRxChar);
    delete ch;
}

TEST_F(ChannelTest, FailureLimitRaisesSafeRebootEveryTimeFromTheLimitOn) {
    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"MaxTimeouts", 3);
    // Counting failures needs no open port. With a limit of 3, failures one and two raise nothing,
    // and the third and fourth raise one reboot each because raising does not reset the count.
    CSerialChannel ch;
    ch.CountFailure(TRUE);
    ch.CountFailure(TRUE);
    EXPECT_EQ(enginetest::g_safeReboots.load(), 0);
    ch.CountFailure(TRUE);
    EXPECT_EQ(enginetest::g_safeReboots.load(), 1);
    ch.CountFailure(TRUE);
    EXPECT_EQ(enginetest::g_safeReboots.load(), 2);
    // A success sets the run of failures back to zero, so the next failure is the first of three
    // again and raises nothing.
    ch.CountFailure(FALSE);
    EXPECT_EQ(ch.ConsecutiveFailures(), 0u);
    ch.CountFailure(TRUE);
    EXPECT_EQ(enginetest::g_safeReboots.load(), 2);
}

TEST_F(ChannelTest, ThroughputStatistics) {
    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"DataModeInteruptionQuantum", 100);
    plat::RegSetDword(plat::RegRoot::LocalMachine, kRil, u"BaudRate", 0);   // zero counts as missing
    CSerialChannel ch;
    EXPECT_EQ(ch.BaudRate(), 115200u);
    EXPECT_EQ(ch.Quantum(), 100u);
    // Lets the clock move on between construction and the first counted bytes.
    plat::Sleep(5);
    ch.AccountBytes(CSerialChannel::Direction::Receive, 550);
    ch.AccountBytes(CSerialChannel::Direction::Receive, 550);   // same millisecond or later: never negative
    DWORD rx = 0, tx = 0;
    ch.GetRates(&rx, &tx);
    EXPECT_GT(rx, 0u);
    // Only received bytes were counted, so the send rate must stay zero: the directions are kept
    // apart.
    EXPECT_EQ(tx, 0u);
    EXPECT_LE(ch.AvailableQuantum(), 100u);
    // A long idle time must bring both rates down to zero and make the full quantum available
    // again.
    plat::Sleep(20 * 100);   // 20 quanta without traffic
    ch.GetRates(&rx, &tx);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(tx, 0u);
    EXPECT_EQ(ch.AvailableQuantum(), 100u);
}

TEST_F(ChannelTest, AbortFlag) {
    CSerialChannel ch;
    EXPECT_FALSE(ch.TestAndClearAbort());
    ch.SetAbort();
    // FAbort only looks at the flag, which is why TestAndClearAbort still finds it set on the next
    // line and is the call that clears it.
    EXPECT_TRUE(ch.FAbort());
    EXPECT_TRUE(ch.TestAndClearAbort());
    EXPECT_FALSE(ch.FAbort());
}

}  // namespace
