// Test fixture of the command engine: a scripted modem on the master side of a real pty, and a driver record
// with the command queue, the serial channel on the pty's slave side, both engine threads and one registered
// client.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/cmdhooks.h"
#include "engine/cmdthread.h"
#include "engine/comhand.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace enginetest {

// A modem script: the answer bytes for one received command line (the line without its CR, or a PDU without
// its Ctrl-Z); an empty answer leaves the line unanswered.
using Rule = std::function<std::string(const std::string& line)>;

// Gives the numeric form of OK, 0 and a CR, whatever the line says, so an "AT" probe is answered
// too.
inline std::string AnswerOk(const std::string&) { return "0\r"; }

// Call Open, then Start, then Close. One thread reads the master and answers; m_lock guards the
// rule and the logs it shares with the test, while m_writeLock keeps an answer from Serve and a
// Send from the test from mixing their bytes.
class ScriptedModem {
public:
    ~ScriptedModem() { Close(); }

    // On failure the descriptors opened so far stay in the members, and Close releases them.
    bool Open() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return false;
        const char* name = ptsname(m_master);
        if (name == nullptr) return false;
        m_slavePath = name;
        // A slave descriptor stays open so that the master never sees a hang-up between the driver's opens.
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        if (m_slave < 0) return false;
        // Raw mode matters: with the default settings the pty would echo the modem's answers back
        // to the master as if the driver had sent them, and would turn the CR of an answer into a
        // newline.
        termios t{};
        tcgetattr(m_slave, &t);
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
        return ::pipe(m_wake) == 0;
    }

    const std::string& SlavePath() const { return m_slavePath; }

    // The rule is stored before the thread starts, so the first line already finds it. Call this
    // once per Close, because assigning to a std::thread that is still joinable terminates the
    // process.
    void Start(Rule rule) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_rule = std::move(rule);
        }
        m_run = true;
        m_thread = std::thread([this] { Serve(); });
    }

    // Takes effect with the next line Serve picks up; a line whose rule was already copied is
    // still answered by the old one.
    void SetRule(Rule rule) {
        std::lock_guard<std::mutex> g(m_lock);
        m_rule = std::move(rule);
    }

    // Can be called again, as the destructor does after TearDown: the thread is then no longer
    // joinable and the descriptors are -1. The join comes before the closing, so Serve never polls
    // a closed descriptor.
    void Close() {
        if (m_thread.joinable()) {
            m_run = false;
            char c = 0;
            // Serve polls without a time limit, so clearing m_run alone would not wake it; this
            // byte does.
            ssize_t n = ::write(m_wake[1], &c, 1);
            (void)n;
            m_thread.join();
        }
        for (int* fd : {&m_master, &m_slave, &m_wake[0], &m_wake[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    // Writes bytes to the driver as the modem.
    void Send(const std::string& bytes) {
        std::lock_guard<std::mutex> g(m_writeLock);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    // Compares whole lines, so "AT" counts the probes but not "AT+SLOW".
    size_t Count(const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        size_t n = 0;
        for (const auto& l : m_lines) n += (l == line);
        return n;
    }
    // Includes the terminators and the start of a line that is not complete yet, neither of which
    // Lines shows.
    std::string AllBytes() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bytes;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
        m_bytes.clear();
    }
    // Waits (real time) until a line equal to `line` was received `times` times.
    bool WaitFor(const std::string& line, size_t times = 1, int realMs = 5000) {
        std::unique_lock<std::mutex> g(m_lock);
        // Counts the whole log since the last ClearLog, so a line that came in before the call
        // satisfies the wait at once.
        return m_cv.wait_for(g, std::chrono::milliseconds(realMs), [&] {
            size_t n = 0;
            for (const auto& l : m_lines) n += (l == line);
            return n >= times;
        });
    }

private:
    void Serve() {
        std::string pending;
        while (m_run) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) break;
            if (!(fds[0].revents & POLLIN)) {
                // A hang-up makes poll return immediately each time; the pause keeps the loop from
                // spinning.
                if (fds[0].revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            char buf[1024];
            ssize_t n = ::read(m_master, buf, sizeof(buf));
            if (n <= 0) continue;
            // Lines are cut out under the lock but answered after it is released. For example,
            // reading "AT\rAT+C" completes "AT" and leaves "AT+C" in pending until a later read
            // brings its terminator.
            std::vector<std::string> complete;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_bytes.append(buf, static_cast<size_t>(n));
                pending.append(buf, static_cast<size_t>(n));
                size_t cr;
                // A command line ends with CR; the text of a PDU phase with Ctrl-Z.
                while ((cr = pending.find_first_of("\r\x1A")) != std::string::npos) {
                    complete.push_back(pending.substr(0, cr));
                    pending.erase(0, cr + 1);
                }
            }
            for (const auto& line : complete) {
                // The rule is copied so that it runs without m_lock and may itself call Lines or
                // Count.
                Rule rule;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    // Logged before the answer is sent, so WaitFor can return while the answer is
                    // still to come.
                    m_lines.push_back(line);
                    rule = m_rule;
                }
                m_cv.notify_all();
                std::string answer = rule ? rule(line) : std::string();
                if (!answer.empty()) Send(answer);
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_run{false};
    std::mutex m_lock;
    std::mutex m_writeLock;
    std::condition_variable m_cv;
    Rule m_rule;
    std::vector<std::string> m_lines;
    std::string m_bytes;
};

// One completion or notification as the client fetched it.
struct Record {
    DWORD code = 0;
    DWORD id = 0;
    std::vector<BYTE> data;
    // Gives 0 unless the data is exactly four bytes long, so a completion without data reads as no
    // error.
    DWORD Error() const {
        DWORD e = 0;
        if (data.size() == 4) std::memcpy(&e, data.data(), 4);
        return e;
    }
};

// SetUp installs the function below as the reboot hook, so a safe reboot is merely counted here.
inline std::atomic<int> g_safeReboots{0};
inline void CountSafeReboot() { g_safeReboots.fetch_add(1); }

// The engine on a scripted modem.
class EngineTest : public ::testing::Test {
protected:
    // Applies to platform time; the waits that take realMs use the standard clocks and are not
    // scaled.
    static constexpr uint32_t kScale = 20;

    // The modem must be answering and COM6: mapped to its slave path before the channel is
    // configured and the threads start. If an assertion fails here, TearDown still runs and cleans
    // up what exists.
    void SetUp() override {
        plat::test::Reset();
        plat::SetTimeScale(kScale);
        DllMain(nullptr, 1, nullptr);   // opens the event-log channel
        g_cmdHooks = DefaultCmdHooks();
        g_frameHooks = DefaultFrameHooks();
        g_frameHooks.SafeRebootRadio = CountSafeReboot;
        FrameDefaultMarksReset();
        g_safeReboots = 0;
        g_dwConsecutiveTimeouts = 0;
        g_bRadioOff = FALSE;
        ASSERT_TRUE(m_modem.Open());
        m_modem.Start(AnswerOk);
        plat::MapDevice(u"COM6:", m_modem.SlavePath());
        plat::RegSetDword(plat::RegRoot::LocalMachine, u"Software\\Microsoft\\RIL", u"OpenTimeout", 10);

        m_drv = new CRilDriver;
        g_pRilDriver = m_drv;
        // Starts signalled, so commands run at once; a test that needs the driver not ready resets
        // it.
        m_drv->m_hReadyEvent = plat::CreateEvent(true, true);
        m_drv->m_pComDevice = CSerialChannel::Create();
        ASSERT_NE(m_drv->m_pComDevice, nullptr);
        ASSERT_TRUE(m_drv->m_pComDevice->Configure());
        ASSERT_TRUE(LaunchThreads(m_drv));

        m_client = new CRilClientHandle;
        ASSERT_TRUE(m_client->Open(m_drv));
        BYTE out[600];
        DWORD actual = 0;
        const char16_t name[] = u"EngineTestClient";
        // The length is in characters and includes the terminator: 34 bytes / 2 = 17.
        ASSERT_TRUE(m_client->RegisterForNotifications(name, sizeof(name) / 2, out, sizeof(out), &actual));
    }

    void TearDown() override {
        // m_drv is still null when SetUp stopped at the modem.
        if (m_drv != nullptr) {
            // The driver is shut down before it is deleted, and the modem is closed last, so the
            // channel has a live peer until then.
            ShutdownDriver(m_drv);
            g_pRilDriver = nullptr;
            delete m_drv;   // also the client list
            m_drv = nullptr;
        }
        m_modem.Close();
        g_cmdHooks = DefaultCmdHooks();
        g_frameHooks = DefaultFrameHooks();
        DllMain(nullptr, 0, nullptr);
        plat::SetTimeScale(1);
    }

    // Queues a client command.
    HRESULT Queue(const char* text, DWORD options = 0, int apiId = 1, DWORD timeout = 0,
                  PFN_CMD_PARSE parse = nullptr) {
        // Returns the command id, or the negative E_FAIL when queueing fails, so a test can check
        // for a value above 0. A timeout of 0 means none is passed on.
        HRESULT id = 0;
        BOOL ok = timeout != 0
                      ? QueueCmdWithTimeout(m_client, text, nullptr, options, apiId, parse, nullptr, id, timeout)
                      : QueueCmd(m_client, text, options, apiId, parse, nullptr, id);
        return ok ? id : E_FAIL;
    }

    // Waits (real time) for the completion of command id; other records are kept.
    bool WaitCompletion(HRESULT id, Record* rec, int realMs = 5000) {
        // Looks through the kept records first, then fetches one more and looks again. Completions
        // may therefore be awaited in any order: waiting for b first keeps a's record for the next
        // call.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            for (size_t i = 0; i < m_records.size(); ++i) {
                if (m_records[i].id == static_cast<DWORD>(id)) {
                    *rec = m_records[i];
                    // Removed once handed out, so the same completion cannot satisfy a second
                    // wait.
                    m_records.erase(m_records.begin() + static_cast<long>(i));
                    return true;
                }
            }
            BYTE buf[4096];
            auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
            hdr->cbSize = sizeof(buf);
            DWORD actual = 0;
            if (m_client->GetNextNotification(buf, sizeof(buf), &actual)) {
                Record r;
                r.code = hdr->dwCode;
                r.id = hdr->dwID;
                // The data follows a 16-byte header: a cbSizeNeeded of 20 leaves the four bytes
                // that Error reads, and 16 leaves none.
                r.data.assign(buf + 16, buf + hdr->cbSizeNeeded);
                m_records.push_back(r);
                // Skips the deadline check, so records already queued are drained before the wait
                // can give up.
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Journal and trace lines that contain text.
    static bool JournalHas(const std::string& text) { return plat::test::JournalContains(text); }
    static bool TraceHas(const std::string& text) { return plat::test::TraceContains(text); }

    ScriptedModem m_modem;
    CRilDriver* m_drv = nullptr;
    CRilClientHandle* m_client = nullptr;
    // Records fetched but not yet returned by WaitCompletion; a test can also search them for data
    // that must not appear.
    std::vector<Record> m_records;
};

}  // namespace enginetest
