/*
 * Runs modem simulators in forked child processes and keeps the parent's hold on them in a fixed
 * table. For an empty slot, Spawn forks a child that starts its simulator and sends one line back
 * through a report pipe: the slave path, or '!' and an error text. The child then waits on a
 * control pipe and leaves when that pipe reaches end of file. The table has no lock.
 */
#include "bench/sim_process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/simmodem/simmodem.h"

namespace bench {
namespace {

constexpr size_t kInstances = 2;
SimProcess* g_instances[kInstances] = {};

bool SpawnOne(SimProcess*& out, std::string* error);

// write may take part of the string or be interrupted by a signal, so this goes on from the count
// done; an error or a zero count gives false.
bool WriteAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Leaves through _exit, so exit handlers and buffered output inherited from the parent by the fork
// are not run or written a second time.
[[noreturn]] void ChildMain(int report, int control)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    simmodem::SimModem modem;
    std::string error;
    if (!modem.Start(&error)) {
        WriteAll(report, "!" + error + "\n");
        ::_exit(1);
    }
    WriteAll(report, modem.SlavePath() + "\n");
    ::close(report);
    for (;;) {
        pollfd p{control, POLLIN, 0};
        int r = ::poll(&p, 1, 1000);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // The one-second timeout is also the clock for clearing the log. A byte that arrives is
        // read and ignored; end of file ends the loop.
        if (r == 0) {
            modem.ClearLog();
            continue;
        }
        char c;
        ssize_t n = ::read(control, &c, 1);
        if (n <= 0) {
            break;
        }
    }
    modem.Stop();
    ::_exit(0);
}

// Blocks until the child has reported. On failure out stays null, so a later Spawn tries this slot
// again.
bool SpawnOne(SimProcess*& out, std::string* error)
{
    int report[2];
    int control[2];
    if (::pipe(report) != 0 || ::pipe(control) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        ::close(report[0]);
        ::close(control[1]);
        ChildMain(report[1], control[0]);
    }
    ::close(report[1]);
    ::close(control[0]);
    ::fcntl(control[1], F_SETFD, FD_CLOEXEC);   // programs this process starts do not hold it open
    std::string line;
    char c;
    // The parent's copy of the write end is closed by now, so a child that dies before reporting
    // gives end of file and an empty line instead of a read that blocks.
    while (::read(report[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(report[0]);
    if (line.empty() || line[0] == '!') {
        *error = "simulator did not start" + (line.empty() ? std::string() : ": " + line.substr(1));
        ::close(control[1]);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    out = SimProcess::Make(pid, control[1], line);
    return true;
}

}  // namespace

bool SimProcess::Spawn(std::string* error)
{
    for (SimProcess*& p : g_instances) {
        if (p == nullptr && !SpawnOne(p, error)) {
            return false;
        }
    }
    return true;
}

SimProcess* SimProcess::Get(size_t index)
{
    return index < kInstances ? g_instances[index] : nullptr;
}

void SimProcess::StopAll()
{
    // A later child holds copies of the earlier children's control pipes: close every pipe before waiting.
    for (SimProcess* p : g_instances) {
        if (p != nullptr && p->m_control >= 0) {
            ::close(p->m_control);
            p->m_control = -1;
        }
    }
    // The pipes are closed and marked -1 by now, so Stop just waits for each child here.
    for (SimProcess* p : g_instances) {
        if (p != nullptr) {
            p->Stop();
        }
    }
}

SimProcess* SimProcess::Make(pid_t pid, int control, const std::string& slave)
{
    auto* p = new SimProcess;
    p->m_pid = pid;
    p->m_control = control;
    p->m_slave = slave;
    return p;
}

// Closes before waiting, because the child leaves its loop on end of file. Both fields go back to
// -1, so a second call does nothing.
void SimProcess::Stop()
{
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
    }
    if (m_pid > 0) {
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

}  // namespace bench
