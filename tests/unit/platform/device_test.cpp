// Devices: a serial port over a real pty, the built-in recorders, and name mapping.
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace plat;
using Real = std::chrono::steady_clock;

// Exercises the device layer with a pseudo-terminal in place of the modem: the test holds the
// master end, and the driver side opens the slave end under the name "COM6:". Bytes, event waits,
// time-outs and close errors therefore pass through a real tty, while control lines and private
// codes are checked through the journal and test hooks. Blocking waits run in a second thread that
// reports through atomics, and the main thread joins it before reading the final result. Time
// limits are measured on the steady clock, apart from the platform's scalable time. The second
// fixture needs no terminal and covers name mapping and the built-in devices.
long long RealMsSince(Real::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Real::now() - t0).count();
}

// A pty pair; the slave is mapped to "COM6:".
class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::Reset();
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        // The slave end can be opened only after the master has been granted and unlocked.
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slave = ::ptsname(m_master);
        MapDevice(u"COM6:", m_slave);
        m_port = CreateFile(u"COM6:", kGenericRead | kGenericWrite, 0);
        ASSERT_NE(m_port, nullptr);
        LineSettings s;
        // The current settings are read first, so that the fields not set below keep their values.
        ASSERT_TRUE(GetCommState(m_port, &s));
        s.baudRate = 115200;
        s.outxCtsFlow = true;
        s.rtsControl = kRtsControlHandshake;
        s.dtrControl = kDtrControlEnable;
        s.parityCheck = true;
        ASSERT_TRUE(SetCommState(m_port, s));
        CommTimeouts t;
        // An infinite interval makes ReadFile return at once with whatever has arrived, even
        // nothing, so readers have to loop.
        t.readIntervalTimeout = kInfinite;
        t.writeTotalTimeoutConstant = 100;
        ASSERT_TRUE(SetCommTimeouts(m_port, t));
        ASSERT_TRUE(SetCommMask(m_port, kEvErr | kEvBreak | kEvRlsd | kEvRxChar));
    }
    // A failed assertion in SetUp still leads here, perhaps with no port or master open, hence the
    // two checks.
    void TearDown() override {
        if (m_port) CloseHandle(m_port);
        if (m_master >= 0) ::close(m_master);
        test::Reset();
    }
    // An ASSERT in a helper leaves only the helper; the test itself goes on after a short write.
    void MasterWrite(const std::string& s) { ASSERT_EQ(::write(m_master, s.data(), s.size()), ssize_t(s.size())); }
    // Returns once at least n bytes are in or the time is up, so the result can be shorter or
    // longer than n. Polling in 50 ms steps lets the loop notice the deadline when nothing
    // arrives.
    std::string MasterRead(size_t n, int timeoutMs = 5000) {
        std::string out;
        auto t0 = Real::now();
        while (out.size() < n && RealMsSince(t0) < timeoutMs) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t r = ::read(m_master, buf, sizeof buf);
                if (r > 0) out.append(buf, static_cast<size_t>(r));
            }
        }
        return out;
    }
    // Silence counts as no data only after 50 ms, which gives a stray write time to show up.
    bool MasterHasData() {
        pollfd p{m_master, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    int m_master = -1;
    std::string m_slave;
    Handle m_port = nullptr;
};

TEST_F(SerialTest, WritesReachTheModemAndAnswersAreRead) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(m_port, "AT\r", 3, &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(MasterRead(3), "AT\r");
    MasterWrite("0\r");
    DWORD ev = 0;
    ASSERT_TRUE(WaitCommEvent(m_port, &ev));
    EXPECT_EQ(ev, kEvRxChar);
    std::string got;
    auto t0 = Real::now();
    // The two bytes may arrive separately and a read does not wait, so the loop collects them
    // until a deadline.
    while (got.size() < 2 && RealMsSince(t0) < 5000) {
        char buf[16];
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(m_port, buf, sizeof buf, &n));   // returns at once with what is there
        got.append(buf, n);
    }
    EXPECT_EQ(got, "0\r");
    EXPECT_TRUE(test::JournalContains("serial: COM6: settings baud=115200"));
    EXPECT_TRUE(test::JournalContains("serial: COM6: mask 0xE1"));
}

TEST_F(SerialTest, UnreadBytesEndTheNextEventWaitAtOnce) {
    MasterWrite("RING\r\n");
    DWORD ev = 0;
    ASSERT_TRUE(WaitCommEvent(m_port, &ev));
    EXPECT_EQ(ev, kEvRxChar);
    // The event reflects unread input rather than new arrivals, so a reader that leaves bytes
    // behind is woken again.
    ASSERT_TRUE(WaitCommEvent(m_port, &ev)) << "nothing read yet: the wait ends again";
    EXPECT_EQ(ev, kEvRxChar);
}

TEST_F(SerialTest, AMaskChangeFromAnotherThreadEndsAPendingWaitWithAnEmptySet) {
    std::atomic<int> state{0};
    // The start value differs from 0, so the 0 checked at the end must come from the wait itself.
    std::atomic<DWORD> events{0xFFFF};
    std::thread waiter([&] {
        DWORD ev = 0xFFFF;
        // 1 means the wait succeeded and 2 that it failed; 0 remains while it is pending.
        state = WaitCommEvent(m_port, &ev) ? 1 : 2;
        events = ev;
    });
    // Gives the thread time to enter the wait, so that the mask change meets a pending one.
    Sleep(50);
    EXPECT_EQ(state.load(), 0) << "the wait must block while nothing happens";
    auto t0 = Real::now();
    ASSERT_TRUE(SetCommMask(m_port, 0));
    waiter.join();
    EXPECT_LT(RealMsSince(t0), 3000);
    EXPECT_EQ(state.load(), 1);
    // The interrupted wait succeeds with no events, so a caller must treat an empty set as a
    // wake-up and not as an error.
    EXPECT_EQ(events.load(), 0u);
    DWORD ev = 0;
    EXPECT_FALSE(WaitCommEvent(m_port, &ev)) << "a wait with mask 0 fails at once";
}

TEST_F(SerialTest, ModemLinesAndLineSettingsCallsSucceedOnAPty) {
    EXPECT_TRUE(EscapeCommFunction(m_port, kSetDtr));
    EXPECT_TRUE(test::DtrState(u"COM6:"));
    EXPECT_TRUE(EscapeCommFunction(m_port, kClrDtr));
    EXPECT_FALSE(test::DtrState(u"COM6:"));
    EXPECT_TRUE(EscapeCommFunction(m_port, kSetRts));
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port, &status));
    // A pty has no modem lines, yet CTS and DSR read as on and carrier as off.
    EXPECT_EQ(status & (kMsCtsOn | kMsDsrOn), kMsCtsOn | kMsDsrOn);
    EXPECT_EQ(status & kMsRlsdOn, 0u);
    // Both start at 99, so the zero error count shows that the call wrote its result.
    DWORD errors = 99, queued = 99;
    EXPECT_TRUE(ClearCommError(m_port, &errors, &queued));
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(ClearCommBreak(m_port));
    EXPECT_TRUE(PurgeComm(m_port, kPurgeRxClear | kPurgeTxClear));
    DWORD mask = 0;
    EXPECT_TRUE(GetCommMask(m_port, &mask));
    // The four events chosen in SetUp: 0x80 + 0x40 + 0x20 + 0x01.
    EXPECT_EQ(mask, 0xE1u);
    CommTimeouts t;
    EXPECT_TRUE(GetCommTimeouts(m_port, &t));
    EXPECT_EQ(t.writeTotalTimeoutConstant, 100u);
    LineSettings s;
    // Not a standard line speed, so the settings are refused.
    s.baudRate = 12345;
    EXPECT_FALSE(SetCommState(m_port, s));
}

TEST_F(SerialTest, ACarrierChangeIsACommEvent) {
    std::atomic<DWORD> events{0};
    std::thread waiter([&] {
        DWORD ev = 0;
        if (WaitCommEvent(m_port, &ev)) events = ev;
    });
    Sleep(20);
    // CTS and DSR keep their state, so carrier is the one line that changes and the one event
    // reported.
    test::SetModemStatus(u"COM6:", kMsCtsOn | kMsDsrOn | kMsRlsdOn);
    waiter.join();
    EXPECT_EQ(events.load(), kEvRlsd);
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port, &status));
    EXPECT_TRUE(status & kMsRlsdOn);
}

TEST_F(SerialTest, ClosingTheOtherEndEndsTheWaitWithAnError) {
    std::atomic<int> state{0};
    std::atomic<DWORD> error{0};
    std::thread waiter([&] {
        DWORD ev = 0;
        bool ok = WaitCommEvent(m_port, &ev);
        // Read in the waiting thread directly after the wait, before another call there can
        // replace the error.
        error = GetLastError();
        state = ok ? 1 : 2;
    });
    Sleep(20);
    auto t0 = Real::now();
    ::close(m_master);
    // Keeps TearDown from closing the descriptor a second time.
    m_master = -1;
    waiter.join();
    EXPECT_LT(RealMsSince(t0), 3000);
    EXPECT_EQ(state.load(), 2);
    EXPECT_EQ(error.load(), kErrorBrokenPipe);
    DWORD ev = 0;
    t0 = Real::now();
    EXPECT_FALSE(WaitCommEvent(m_port, &ev)) << "later waits fail at once too";
    EXPECT_LT(RealMsSince(t0), 3000);
}

TEST_F(SerialTest, PrivateControlCodesAreRecordedAndNeverWrittenToTheModem) {
    const uint8_t one = 0x81;
    EXPECT_TRUE(DeviceIoControl(m_port, kIoctlSerialPrivate, &one, 1, nullptr, 0, nullptr));
    const char log[] = "<RIL>Cmd timed out?";
    // The size includes the terminating zero, which the journal line does not show; the carriage
    // return of the next entry is written there as a visible escape.
    EXPECT_TRUE(DeviceIoControl(m_port, kIoctlSerialAtLogEvent, log, sizeof log, nullptr, 0, nullptr));
    EXPECT_TRUE(DeviceIoControl(m_port, kIoctlSerialAtLog, "AT+CPIN?\r", 9, nullptr, 0, nullptr));
    EXPECT_FALSE(MasterHasData());
    EXPECT_TRUE(test::JournalContains("serial: COM6: control 0xAAAA5679 in=81"));
    EXPECT_TRUE(test::JournalContains("serial: COM6: atlog 0xAAAA567B \"<RIL>Cmd timed out?\""));
    EXPECT_TRUE(test::JournalContains("serial: COM6: atlog 0xAAAA567A \"AT+CPIN?\\r\""));
}

TEST_F(SerialTest, ReadAndWriteTimeOutsReturnWhatWasTransferred) {
    SetTimeScale(100);
    CommTimeouts t;
    // Only 3 of the 10 bytes ever come, so the read ends by time-out and still succeeds with a
    // count of 3.
    t.readTotalTimeoutConstant = 500;   // wait up to 500 ms for the whole buffer
    t.writeTotalTimeoutConstant = 100;
    ASSERT_TRUE(SetCommTimeouts(m_port, t));
    MasterWrite("abc");
    char buf[10];
    DWORD n = 0;
    auto t0 = Real::now();
    ASSERT_TRUE(ReadFile(m_port, buf, sizeof buf, &n));
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_LT(RealMsSince(t0), 3000);
    // Nobody drains the other end: the write stops after its time-out with what went out.
    std::string big(1 << 20, 'x');
    DWORD written = 0;
    t0 = Real::now();
    // One mebibyte is far more than the terminal buffers, so the write stalls. It still returns
    // true, and the caller has to compare the count to learn that it was cut short.
    ASSERT_TRUE(WriteFile(m_port, big.data(), static_cast<DWORD>(big.size()), &written));
    EXPECT_LT(written, big.size());
    EXPECT_LT(RealMsSince(t0), 3000);
}

TEST_F(SerialTest, APortWithoutSharingCannotBeOpenedTwice) {
    // The first open allowed no sharing, so a second one fails until the first handle is closed.
    EXPECT_EQ(CreateFile(u"COM6:", kGenericRead | kGenericWrite, 0), nullptr);
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    CloseHandle(m_port);
    // Device names ignore case. The new handle goes into m_port so that TearDown closes it.
    m_port = CreateFile(u"com6:", kGenericRead | kGenericWrite, 0);
    EXPECT_NE(m_port, nullptr);
    EXPECT_TRUE(test::JournalContains("device: close \"COM6:\""));
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { test::Reset(); }
    void TearDown() override { test::Reset(); }
};

TEST_F(DeviceTest, AnUnmappedNameFailsToOpenWithAClearTrace) {
    EXPECT_EQ(CreateFile(u"COM9:", kGenericRead | kGenericWrite, 0), nullptr);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    EXPECT_TRUE(test::TraceContains("no device \"COM9:\""));
    // The access value is read 0x80000000 plus write 0x40000000.
    EXPECT_TRUE(test::JournalContains("device: open \"COM9:\" access=0xC0000000 share=0x0 failed: not mapped"));
    MapDevice(u"COM9:", "/nonexistent/tty");
    // Here the name is mapped but the host path does not exist, and the trace names that path
    // instead.
    EXPECT_EQ(CreateFile(u"COM9:", kGenericRead, 0), nullptr);
    EXPECT_TRUE(test::TraceContains("/nonexistent/tty"));
}

TEST_F(DeviceTest, RegistryMappingNamesTheHostPath) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string slave = ::ptsname(master);
    // A registry value named after the device works like MapDevice. Widening the path character by
    // character is enough because a pty path is plain ASCII.
    ASSERT_TRUE(RegSetString(RegRoot::LocalMachine, u"Platform\\Devices", u"COM7:",
                             std::u16string(slave.begin(), slave.end())));
    Handle h = CreateFile(u"COM7:", kGenericRead | kGenericWrite, 0);
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
    ::close(master);
}

TEST_F(DeviceTest, BuiltInDevicesRecordTheirControlCalls) {
    Handle wav = CreateFile(u"WAV1:", kGenericRead | kGenericWrite, 0);
    ASSERT_NE(wav, nullptr);
    Handle wav2 = CreateFile(u"WAV1:", kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite);
    ASSERT_NE(wav2, nullptr) << "built-in devices never refuse another open";
    DWORD rec[5] = {0, 7, 0, 3, 0}, out[5] = {};
    DWORD n = 0;
    // The five DWORDs come back in the output, 20 bytes in all, and the journal shows them in
    // memory order: 7 appears as 07000000.
    EXPECT_TRUE(DeviceIoControl(wav2, kIoctlWaveMessage, rec, sizeof rec, out, sizeof out, &n));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(out[1], 7u);
    EXPECT_TRUE(test::JournalContains(
        "device: WAV1: control 0x1D000C in=0000000007000000000000000300000000000000"));
    CloseHandle(wav2);
    CloseHandle(wav);

    Handle led = CreateFile(u"LED1:", kGenericWrite, 0);
    ASSERT_NE(led, nullptr);
    DWORD req[5] = {0x80001, 0, 0, 0, 0};
    EXPECT_TRUE(DeviceIoControl(led, 0x1234, req, sizeof req, nullptr, 0, nullptr));
    // 0x80001 is stored low byte first, as 01 00 08 00, followed by the zeros of the next field.
    EXPECT_TRUE(test::JournalContains("led: LED1: control 0x1234 in=0100080000"));
    CloseHandle(led);

    // The status query answers with this registry value.
    RegSetDword(RegRoot::LocalMachine, u"Platform", u"Dex1Status", 5);
    Handle dex = CreateFile(u"DEX1:", kGenericRead | kGenericWrite, 0);
    DWORD status = 0;
    EXPECT_TRUE(DeviceIoControl(dex, kIoctlDexStatus, nullptr, 0, &status, 4, &n));
    EXPECT_EQ(status, 5u);
    CloseHandle(dex);
}

TEST_F(DeviceTest, MappingABuiltInToAnEmptyPathRemovesIt) {
    MapDevice(u"WAV1:", "");
    EXPECT_EQ(CreateFile(u"WAV1:", kGenericRead | kGenericWrite, 0), nullptr);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    // Reset brings the built-in device back, so removing it lasts only for the current test.
    test::Reset();
    Handle h = CreateFile(u"WAV1:", kGenericRead | kGenericWrite, 0);
    EXPECT_NE(h, nullptr);
    CloseHandle(h);
    // Makes the next open of this name fail although the device is built in.
    test::FailNext("open:DEX1:");
    EXPECT_EQ(CreateFile(u"DEX1:", kGenericRead, 0), nullptr);
}

}  // namespace
