// rss-idle: resident size of a host process after the driver started and 16 clients registered and went idle,
// against the same process before RIL_Init. rss-soak: growth of the resident size over a long run of
// requests (after a warm-up that lets the heap reach its working size); no growth is expected.
//
// Both run in a fresh copy of this program, so that nothing another figure allocated counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/driver_host.h"
#include "bench/figures.h"
#include "platform/plat.h"

// Measures memory use by re-running the executable and passing numbers back as text. A figure
// function calls RunChild, which spawns the program with an --rss-child argument. In the new
// process RssChildMain picks the idle or soak measurement, which drives the shared DriverHost and
// prints key=value lines. RunChild reads them from a pipe into a map, and the figure function
// turns that map into a Figure. The Google Benchmark cases go through the same figure functions,
// so both ways of running share one measurement. A key printed by the child must match the key its
// figure function looks up.
extern char** environ;

namespace bench {
namespace {

constexpr size_t kClients = 16;
constexpr uint64_t kSoakMaxRequests = 1000000;
// The soak's time cap in a summary run (scaled by --scale); the Google Benchmark case allows 300 s.
constexpr double kSummarySoakSeconds = 15.0;
constexpr int kBenchmarkSoakSeconds = 300;

using Values = std::map<std::string, std::string>;

// Runs this program with the child argument and collects its key=value lines.
bool RunChild(const std::string& arg, Values& out, std::string* error)
{
    char self[4096];
    // readlink does not add a terminating zero, so one byte of the buffer is held back for the
    // zero stored below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        *error = "cannot find this program";
        return false;
    }
    self[n] = 0;
    int fds[2];
    if (::pipe(fds) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, which is how the printf calls in the child
    // functions reach this process.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // argv needs writable char pointers, hence the copy of the const argument.
    std::string a = arg;
    char* argv[] = {self, a.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error number, so the message is built from rc and not from errno.
    if (rc != 0) {
        ::close(fds[0]);
        *error = std::string("posix_spawn: ") + std::strerror(rc);
        return false;
    }
    std::string text;
    char buf[512];
    // Reads until end of file, which comes once no process holds the write end. This process
    // therefore has to close its own copy first, or the loop would never finish. Reading before
    // waitpid also keeps a child with much output from blocking on a full pipe.
    for (;;) {
        ssize_t r = ::read(fds[0], buf, sizeof(buf));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    size_t pos = 0;
    // Splits at the first '=', so "idle=5120" stores "5120" under "idle" and a value may itself
    // contain '='. Lines without '=' are skipped, a repeated key keeps its last value, and a last
    // line without a newline still counts.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        pos = end + 1;
    }
    // Checked before the exit status because ChildFail both prints an error line and exits with 1;
    // the child's own message says more than the general one below.
    if (out.count("error") != 0) {
        *error = out["error"];
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "the measuring process failed";
        return false;
    }
    return true;
}

// A missing key reads as 0, the same as a printed zero.
double Num(const Values& v, const char* key)
{
    auto it = v.find(key);
    return it == v.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

// Reports through stdout, where RunChild looks for the "error" key, and stops the host, which may
// be only partly set up by then.
int ChildFail(const std::string& error)
{
    std::printf("error=%s\n", error.c_str());
    DriverHost::Instance().Stop();
    return 1;
}

bool StartWithClients(std::string* error)
{
    DriverHost& host = DriverHost::Instance();
    if (!host.Start(error)) {
        return false;
    }
    // Counts from the host's own total, so clients it already has are included in the 16.
    while (host.ClientCount() < kClients) {
        if (!host.AddClient(error)) {
            return false;
        }
    }
    return true;
}

int ChildIdle()
{
    std::string error;
    // Has to be read before StartWithClients, since this is the baseline that the driver's share
    // is subtracted from.
    uint64_t before = ResidentKiB();
    if (!StartWithClients(&error)) {
        return ChildFail(error);
    }
    // Let start-up finish whatever it does in the background.
    plat::Sleep(500);
    uint64_t idle = ResidentKiB();
    DriverHost& host = DriverHost::Instance();
    std::printf("before=%llu\nidle=%llu\nclients=%zu\nready=%s\n", static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(idle), host.ClientCount(), host.Readiness());
    host.Stop();
    return 0;
}

int ChildSoak(double seconds)
{
    std::string error;
    if (!StartWithClients(&error)) {
        return ChildFail(error);
    }
    DriverHost& host = DriverHost::Instance();
    // Warm-up: a tenth of the run (at most 3 s), at least 2000 requests.
    uint64_t warm = 0;
    // A 15 s run warms up for 1.5 s; a 300 s run would give 30 s and is held to 3 s.
    const double warmSeconds = std::min(seconds / 10, 3.0);
    Clock::time_point start = Clock::now();
    while (warm < 2000 || SecondsSince(start) < warmSeconds) {
        if (!host.Request(0, &error)) {
            return ChildFail(error);
        }
        // Emptying the journal during warm-up too keeps its lines from swelling the heap before
        // the baseline is read.
        if (++warm % 1000 == 0) {
            plat::test::JournalTake();
        }
    }
    // The platform stand-in keeps the last 100000 journal lines in memory for tests (a real platform keeps
    // none); the host takes them as they come so that only the driver's own memory counts.
    uint64_t journalLines = plat::test::JournalTake().size();
    uint64_t rss0 = ResidentKiB();
    uint64_t mid = 0;
    uint64_t count = 0;
    // Drops the lines left from warm-up, so that the journal count covers the same requests as
    // count.
    journalLines = 0;
    start = Clock::now();
    while (count < kSoakMaxRequests && SecondsSince(start) < seconds) {
        if (!host.Request(0, &error)) {
            return ChildFail(error);
        }
        ++count;
        if (count % 1000 == 0) {
            journalLines += plat::test::JournalTake().size();
        }
        // Zero means the midpoint has not been sampled yet. It is taken once, at 500000 requests
        // or at half the time, whichever comes first, matching the two limits that end the loop.
        if (mid == 0 && (count == kSoakMaxRequests / 2 || SecondsSince(start) >= seconds / 2)) {
            mid = ResidentKiB();
        }
    }
    double elapsed = SecondsSince(start);
    uint64_t rss1 = ResidentKiB();
    // Adds the lines written since the last multiple of 1000 requests.
    journalLines += plat::test::JournalTake().size();
    std::printf("journal=%llu\n", static_cast<unsigned long long>(journalLines));
    std::printf("requests=%llu\nwarmup=%llu\nseconds=%.1f\nstart=%llu\nmid=%llu\nend=%llu\npath=%s\nready=%s\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(warm), elapsed,
                static_cast<unsigned long long>(rss0), static_cast<unsigned long long>(mid),
                static_cast<unsigned long long>(rss1), host.Path(), host.Readiness());
    host.Stop();
    return 0;
}

void BM_RssIdle(benchmark::State& state)
{
    for (auto _ : state) {
        Figure f = RunRssIdle(Budget{});
        if (f.failed) {
            state.SkipWithError(f.notes.empty() ? "failed" : f.notes[0].c_str());
            return;
        }
        state.counters["rss_KiB"] = f.value;
        state.counters["before_KiB"] = f.floor.value_or(0);
    }
}

void BM_RssSoak(benchmark::State& state)
{
    // Budget takes a scale, not seconds: 300 / 15 gives 20, which RunRssSoak multiplies by its 15
    // s to get back to 300 s.
    for (auto _ : state) {
        // The time cap in seconds; the run ends earlier once it has made 1 M requests.
        Figure f = RunRssSoak(Budget{static_cast<double>(state.range(0)) / kSummarySoakSeconds});
        if (f.failed) {
            state.SkipWithError(f.notes.empty() ? "failed" : f.notes[0].c_str());
            return;
        }
        state.counters["growth_KiB"] = f.value;
        for (const auto& [k, v] : f.extras) {
            // Counters hold numbers, so text extras such as path and ready are left out.
            if (k == "requests" || k == "start" || k == "mid" || k == "end" || k == "second_half") {
                state.counters[k] = std::strtod(v.c_str(), nullptr);
            }
        }
    }
}

}  // namespace

int RssChildMain(const char* mode)
{
    std::string m = mode;
    if (m == "idle") {
        return ChildIdle();
    }
    // rfind from position 0 tests for a prefix; "soak:15.0" then has its 5 leading characters
    // skipped and yields 15.0.
    if (m.rfind("soak:", 0) == 0) {
        return ChildSoak(std::strtod(m.c_str() + 5, nullptr));
    }
    std::printf("error=unknown child mode %s\n", mode);
    return 2;
}

// The budget is unused because the idle measurement has a fixed length.
Figure RunRssIdle(const Budget&)
{
    Figure f;
    f.name = "rss-idle";
    f.unit = "KiB";
    Values v;
    std::string error;
    if (!RunChild("--rss-child=idle", v, &error)) {
        f.failed = true;
        f.Note(error);
        return f;
    }
    double before = Num(v, "before");
    double idle = Num(v, "idle");
    f.value = idle;
    f.floor = before;
    // With 6000 KiB before and 9000 KiB idle, the ratio is 1.5 and driver is 3000. A zero baseline
    // gives ratio 0 instead of a division by zero.
    f.ratio = before > 0 ? idle / before : 0;
    f.Extra("driver", idle - before);
    f.Extra("clients", Num(v, "clients"));
    f.Extra("ready", v["ready"]);
    f.Note("floor: the same host process before RIL_Init; driver: what start-up and the clients added");
    return f;
}

Figure RunRssSoak(const Budget& budget)
{
    Figure f;
    f.name = "rss-soak";
    f.unit = "KiB";
    Values v;
    std::string error;
    char arg[64];
    std::snprintf(arg, sizeof(arg), "--rss-child=soak:%.1f", budget.Seconds(kSummarySoakSeconds));
    if (!RunChild(arg, v, &error)) {
        f.failed = true;
        f.Note(error);
        return f;
    }
    double start = Num(v, "start");
    double end = Num(v, "end");
    double requests = Num(v, "requests");
    // Subtracted as doubles, so a process that shrank shows a negative growth.
    f.value = end - start;
    f.Extra("requests", requests);
    f.Extra("start", start);
    f.Extra("mid", Num(v, "mid"));
    f.Extra("end", end);
    // Separates early growth from steady growth: start 9000, mid 9200 and end 9210 give a growth
    // of 210 but a second_half of 10.
    f.Extra("second_half", end - Num(v, "mid"));
    f.Extra("journal_per_request", requests > 0 ? Num(v, "journal") / requests : 0);
    f.Extra("path", v["path"]);
    f.Extra("ready", v["ready"]);
    f.Note("the platform stand-in's in-memory journal (up to 100000 lines) was taken by the host as it grew");
    // Fewer requests than the maximum means that the time cap ended the run.
    if (requests < static_cast<double>(kSoakMaxRequests)) {
        f.Note("ran " + FormatNumber(requests) + " requests in " + v["seconds"] +
               " s (the run is time-boxed; second_half is the growth after its middle)");
    }
    return f;
}

void RegisterRss()
{
    // One iteration is fixed because each one spawns a process and starts the driver; otherwise
    // the library would choose the count itself.
    benchmark::RegisterBenchmark("rss-idle", BM_RssIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rss-soak", BM_RssSoak)->Arg(kBenchmarkSoakSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace bench
