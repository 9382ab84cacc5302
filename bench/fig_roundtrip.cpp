// round-trip: one client request through the whole driver (RIL_IOControl, command queue, command thread, pty,
// simulator, response thread, completion, the client's wake event and fetch), against the floor of the same
// bytes written and answered over a bare pty by a minimal responder thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "bench/driver_host.h"
#include "bench/figures.h"
#include "bench/sim_process.h"

namespace bench {
namespace {

// A pty whose master side answers every command line with the round-trip answer, from its own thread.
class BarePty {
public:
    BarePty(std::string command, std::string answer) : m_command(std::move(command)), m_answer(std::move(answer)) {}

    // Opens both ends, puts the slave in raw mode and starts the responder last, so the thread
    // sees descriptors that no longer change. After a failure the destructor closes whatever was
    // opened.
    bool Open(std::string* error)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            *error = std::string("posix_openpt: ") + std::strerror(errno);
            return false;
        }
        const char* name = ::ptsname(m_master);
        m_slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        if (m_slave < 0) {
            *error = std::string("open slave: ") + std::strerror(errno);
            return false;
        }
        // Raw mode passes the bytes through as they are. In the default mode the terminal layer
        // would echo the answer back to the master, turn CR into LF and hold input until a line is
        // complete.
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
        m_responder = std::thread([this] { Serve(); });
        return true;
    }

    ~BarePty()
    {
        // The order matters: closing the slave ends the responder's read, which lets join return,
        // and only then is the master closed, so the thread does not read a closed descriptor.
        if (m_slave >= 0) {
            ::close(m_slave);   // the responder's read ends with EIO
        }
        if (m_responder.joinable()) {
            m_responder.join();
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    // One exchange from the client side: write the command, read until the whole answer is in.
    bool Exchange()
    {
        const size_t cmdLen = m_command.size();
        const size_t ansLen = m_answer.size();
        if (::write(m_slave, m_command.data(), cmdLen) != static_cast<ssize_t>(cmdLen)) {
            return false;
        }
        // The whole answer has to fit in here; the one for AT+CSQ takes 15 bytes.
        char buf[64];
        size_t got = 0;
        // The answer can arrive in pieces, so reads add up until it is complete. Surplus bytes
        // read along with it make the final comparison fail, which shows an exchange that has lost
        // step.
        while (got < ansLen) {
            ssize_t n = ::read(m_slave, buf + got, sizeof(buf) - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return got == ansLen;
    }

private:
    void Serve()
    {
        // A read can end in the middle of a line or hold several, so carriage returns are counted
        // instead of reads: AT+CSQ split over two reads still gets one answer. m_answer is const
        // and needs no lock.
        char buf[256];
        for (;;) {
            ssize_t n = ::read(m_master, buf, sizeof(buf));
            if (n <= 0) {
                return;
            }
            // One answer per command line (a line ends at CR).
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\r') {
                    const size_t len = m_answer.size();
                    if (::write(m_master, m_answer.data(), len) != static_cast<ssize_t>(len)) {
                        return;
                    }
                }
            }
        }
    }

    const std::string m_command;
    const std::string m_answer;
    int m_master = -1;
    int m_slave = -1;
    std::thread m_responder;
};

// The bench's own client on the second simulator's pty: the same exchange as the floor, answered by the
// simulator instead of the minimal responder (what the simulator alone costs).
class SimClient {
public:
    explicit SimClient(std::string command) : m_command(std::move(command)) {}

    bool Open(std::string* error)
    {
        // Index 1 asks for a simulator other than the one the driver uses, so the two clients do
        // not take each other's answers.
        SimProcess* sim = SimProcess::Get(1);
        if (sim == nullptr) {
            *error = "no second simulator";
            return false;
        }
        m_fd = ::open(sim->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        if (m_fd < 0) {
            *error = std::string("open simulator pty: ") + std::strerror(errno);
            return false;
        }
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
        // Echo off, as the driver's initialisation leaves the modem.
        if (!Send("ATE0\r") || !ReadFinal()) {
            *error = "the simulator did not answer ATE0";
            return false;
        }
        return true;
    }
    ~SimClient()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool Exchange() { return Send(m_command.c_str()) && ReadFinal(); }

private:
    bool Send(const char* text)
    {
        size_t len = std::strlen(text);
        return ::write(m_fd, text, len) == static_cast<ssize_t>(len);
    }
    // Reads until the answer ends with the numeric OK.
    bool ReadFinal()
    {
        m_buf.clear();
        char b[256];
        while (m_buf.size() < 2 || m_buf.compare(m_buf.size() - 2, 2, "0\r") != 0) {
            ssize_t n = ::read(m_fd, b, sizeof(b));
            if (n <= 0) {
                return false;
            }
            m_buf.append(b, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string m_command;
    int m_fd = -1;
    std::string m_buf;
};

// Starts the driver and chooses the request, so that the floors exchange the same bytes.
DriverHost* ChosenRequest(std::string* error)
{
    // The driver has to run before it can be probed, and the probe fixes what Command and Answer
    // return. The pointer is to the singleton, so callers do not free it; null means that error is
    // set.
    if (!UseRunningDriver(error) || !DriverHost::Instance().Probe(error)) {
        return nullptr;
    }
    return &DriverHost::Instance();
}

// Exchanges made before timing starts, so that thread start-up and cold caches do not weigh on the
// samples.
constexpr int kWarmup = 300;

double MeasureSimFloor(const DriverHost& host, double seconds, std::string* error)
{
    SimClient c(host.Command());
    if (!c.Open(error)) {
        return 0;
    }
    for (int i = 0; i < kWarmup; ++i) {
        if (!c.Exchange()) {
            *error = "simulator exchange failed";
            return 0;
        }
    }
    std::vector<double> samples;
    Clock::time_point start = Clock::now();
    // Stops at the time budget or at 50000 samples, whichever comes first, which bounds memory and
    // sorting.
    while (SecondsSince(start) < seconds && samples.size() < 50000) {
        Clock::time_point a = Clock::now();
        if (!c.Exchange()) {
            *error = "simulator exchange failed";
            return 0;
        }
        samples.push_back(MicrosBetween(a, Clock::now()));
    }
    return Summarise(samples).median;
}

// CPU time of the whole process (every thread), in microseconds.
double ProcessCpuMicros()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system time are added: 2 s and 500000 us in total give 2500000.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// What one hand-over between two threads costs on this machine: half the round trip of a ping-pong through
// a mutex and a condition variable (median).
double MeasureHandoff(double seconds)
{
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;   // 0: main's turn, 1: partner's, -1: stop
    // The partner holds the mutex except while waiting or notifying. The condition checks turn
    // under the lock, so a notification sent before the wait is not lost and a spurious wake-up
    // does no harm.
    std::thread partner([&] {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return turn != 0; });
            if (turn < 0) {
                return;
            }
            turn = 0;
            // Unlocking before the notification lets the woken thread take the mutex at once
            // instead of blocking on it.
            l.unlock();
            cv.notify_all();
            l.lock();
        }
    });
    std::vector<double> samples;
    Clock::time_point start = Clock::now();
    while (SecondsSince(start) < seconds && samples.size() < 200000) {
        Clock::time_point a = Clock::now();
        std::unique_lock<std::mutex> l(m);
        turn = 1;
        l.unlock();
        cv.notify_all();
        l.lock();
        cv.wait(l, [&] { return turn == 0; });
        l.unlock();
        // A round has two hand-overs, there and back, so a round of 12 us counts as 6.
        samples.push_back(MicrosBetween(a, Clock::now()) / 2);
    }
    {
        // The last round left turn at 0, so the partner is waiting or about to wait and no turn is
        // overwritten. It must be joined before m, cv and turn go out of scope, as it uses them by
        // reference.
        std::lock_guard<std::mutex> l(m);
        turn = -1;
    }
    cv.notify_all();
    partner.join();
    return Summarise(samples).median;
}

// Appends one time per exchange to out and sets cpuPer to the process's CPU time per exchange.
// When it returns false, cpuPer is not set and out may be partly filled.
bool MeasureFloor(const DriverHost& host, double seconds, size_t maxSamples, std::vector<double>& out,
                  double& cpuPer, std::string* error)
{
    BarePty pty(host.Command(), host.Answer());
    if (!pty.Open(error)) {
        return false;
    }
    for (int i = 0; i < kWarmup; ++i) {
        if (!pty.Exchange()) {
            *error = "bare pty exchange failed";
            return false;
        }
    }
    // Taken after the warm-up, so only the timed exchanges are charged. It covers both the client
    // and the responder thread, plus whatever the driver's own threads use meanwhile.
    double cpu0 = ProcessCpuMicros();
    Clock::time_point start = Clock::now();
    while (out.size() < maxSamples && SecondsSince(start) < seconds) {
        Clock::time_point a = Clock::now();
        if (!pty.Exchange()) {
            *error = "bare pty exchange failed";
            return false;
        }
        out.push_back(MicrosBetween(a, Clock::now()));
    }
    // The maximum avoids a division by zero when the budget allows no sample.
    cpuPer = (ProcessCpuMicros() - cpu0) / static_cast<double>(std::max<size_t>(out.size(), 1));
    return true;
}

// Follows the same steps and limits as MeasureFloor, so that the two medians can be compared; only
// the exchange differs. Client 0 sends the requests one after another.
bool MeasureDriver(double seconds, size_t maxSamples, std::vector<double>& out, double& cpuPer, std::string* error)
{
    if (!UseRunningDriver(error)) {
        return false;
    }
    DriverHost& host = DriverHost::Instance();
    for (int i = 0; i < kWarmup; ++i) {
        if (!host.Request(0, error)) {
            return false;
        }
    }
    double cpu0 = ProcessCpuMicros();
    Clock::time_point start = Clock::now();
    while (out.size() < maxSamples && SecondsSince(start) < seconds) {
        Clock::time_point a = Clock::now();
        if (!host.Request(0, error)) {
            return false;
        }
        out.push_back(MicrosBetween(a, Clock::now()));
    }
    cpuPer = (ProcessCpuMicros() - cpu0) / static_cast<double>(std::max<size_t>(out.size(), 1));
    return true;
}

void BM_RoundTripDriver(benchmark::State& state)
{
    std::string error;
    if (!UseRunningDriver(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    DriverHost& host = DriverHost::Instance();
    for (auto _ : state) {
        if (!host.Request(0, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // Set after the loop, because the path is known only once a request has been probed.
    state.SetLabel(std::string("path=") + host.Path() + " ready=" + host.Readiness());
}

void BM_RoundTripSimulator(benchmark::State& state)
{
    std::string error;
    // The driver is not timed here, but its probe decides which command to send.
    DriverHost* host = ChosenRequest(&error);
    if (host == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    SimClient c(host->Command());
    if (!c.Open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!c.Exchange()) {
            state.SkipWithError("simulator exchange failed");
            return;
        }
    }
}

void BM_RoundTripBarePty(benchmark::State& state)
{
    std::string error;
    DriverHost* host = ChosenRequest(&error);
    if (host == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    BarePty pty(host->Command(), host->Answer());
    if (!pty.Open(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!pty.Exchange()) {
            state.SkipWithError("bare pty exchange failed");
            return;
        }
    }
}

}  // namespace

Figure RunRoundTrip(const Budget& budget)
{
    Figure f;
    f.name = "round-trip";
    f.unit = "us";
    std::vector<double> floorSamples;
    std::vector<double> driverSamples;
    std::string error;
    double floorCpu = 0;
    double driverCpu = 0;
    DriverHost* chosen = ChosenRequest(&error);
    // Evaluated left to right and stopped at the first failure, so error holds the reason of the
    // step that failed. The request is chosen first because the floor copies its bytes.
    if (chosen == nullptr || !MeasureFloor(*chosen, budget.Seconds(1.5), 50000, floorSamples, floorCpu, &error) ||
        !MeasureDriver(budget.Seconds(3.0), 50000, driverSamples, driverCpu, &error)) {
        f.failed = true;
        f.Note(error);
        return f;
    }
    Distribution fl = Summarise(floorSamples);
    Distribution dr = Summarise(driverSamples);
    DriverHost& host = DriverHost::Instance();
    f.value = dr.median;
    f.floor = fl.median;
    // Time over floor time: 90 us against 60 us gives 1.50. An empty floor set has median 0, which
    // yields 0 instead of a division by zero.
    f.ratio = fl.median > 0 ? dr.median / fl.median : 0;
    f.Extra("p99", dr.p99);
    f.Extra("floor_p99", fl.p99);
    f.Extra("p99_ratio", fl.p99 > 0 ? dr.p99 / fl.p99 : 0);
    f.Extra("n", static_cast<double>(dr.count));
    f.Extra("cpu", driverCpu);
    f.Extra("floor_cpu", floorCpu);
    f.Extra("handoff", MeasureHandoff(budget.Seconds(0.3)));
    // A separate string, since a missing simulator floor only adds a note; the figure itself stays
    // valid.
    std::string simError;
    double simFloor = MeasureSimFloor(host, budget.Seconds(1.0), &simError);
    if (simFloor > 0) {
        f.Extra("sim_floor", simFloor);
        f.Extra("sim_ratio", dr.median / simFloor);
    } else {
        f.Note("no simulator floor: " + simError);
    }
    // A string literal picks the text overload, so it prints as 1.5; as a number it would become
    // 1.50.
    f.Extra("target", "1.5");
    f.Extra("path", host.Path());
    f.Extra("ready", host.Readiness());
    if (std::string(host.Path()) == "queuecmd") {
        f.Note("no request the host tries is served yet (E_NOTIMPL): AT+CSQ was queued with QueueCmd on the client "
               "handle");
    }
    std::string cmd = host.Command();
    // Cuts off the closing CR, which would send the cursor back to the start of the line on a
    // terminal.
    f.Note("request " + cmd.substr(0, cmd.size() - 1) + " via " + host.Path() + "; the floors exchange the same bytes");
    if (host.NonOkCompletions() != 0) {
        f.Note(std::to_string(host.NonOkCompletions()) + " completions were not OK");
    }
    return f;
}

void RegisterRoundTrip()
{
    // Wall-clock time, because the calling thread mostly waits while other threads or the
    // simulator work; its own CPU time would leave that out.
    benchmark::RegisterBenchmark("round-trip/driver", BM_RoundTripDriver)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("round-trip/floor-bare-pty", BM_RoundTripBarePty)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("round-trip/simulator-direct", BM_RoundTripSimulator)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
