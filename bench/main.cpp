// ril_bench: the driver's performance figures.
//
//   ril_bench --summary [--scale=F] [--figure=NAME]   every figure briefly, one line each:
//       figure NAME value=V unit=U floor=F ratio=R [key=value ...]
//     (--scale multiplies every figure's measuring time; 1 keeps the whole run under a minute;
//      --figure=NAME, repeatable, runs only the figures named)
//   ril_bench [Google Benchmark flags]  the same work as Google Benchmark cases
//
// docs/bench.md explains each figure and its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/driver_host.h"
#include "bench/figures.h"
#include "bench/sim_process.h"

namespace {

int Summary(const bench::Budget& budget, const std::vector<std::string>& only)
{
    using Run = bench::Figure (*)(const bench::Budget&);
    struct Entry {
        const char* name;
        Run run;
    };
    // In the order the figures are listed in docs/bench.md. The round trip runs the driver; the unsolicited
    // figure stops it again before it sets up its in-process feed.
    const Entry runs[] = {{"round-trip", &bench::RunRoundTrip}, {"unsolicited", &bench::RunUnsolicited},
                          {"pdu-decode", &bench::RunPduDecode}, {"pdu-encode", &bench::RunPduEncode},
                          {"rss-idle", &bench::RunRssIdle},     {"rss-soak", &bench::RunRssSoak}};
    for (const std::string& name : only) {
        bool known = false;
        for (const Entry& e : runs) {
            known = known || name == e.name;
        }
        if (!known) {
            std::fprintf(stderr, "ril_bench: no figure %s\n", name.c_str());
            return 2;
        }
    }
    int failed = 0;
    for (const Entry& e : runs) {
        bool wanted = only.empty();
        for (const std::string& name : only) {
            wanted = wanted || name == e.name;
        }
        if (!wanted) {
            continue;
        }
        bench::Figure f = e.run(budget);
        bench::PrintFigure(f);
        if (f.failed) {
            ++failed;
        }
    }
    bench::DriverHost::Instance().Stop();
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool summary = false;
    bench::Budget budget;
    const char* child = nullptr;
    std::vector<std::string> only;
    std::vector<char*> rest;
    rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else if (std::strncmp(argv[i], "--scale=", 8) == 0) {
            budget.scale = std::strtod(argv[i] + 8, nullptr);
            if (!(budget.scale > 0)) {
                std::fprintf(stderr, "ril_bench: --scale needs a positive number\n");
                return 2;
            }
        } else if (std::strncmp(argv[i], "--figure=", 9) == 0) {
            only.emplace_back(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--rss-child=", 12) == 0) {
            child = argv[i] + 12;
        } else {
            rest.push_back(argv[i]);
        }
    }

    // The simulator process is forked before any thread exists.
    std::string error;
    if (!bench::SimProcess::Spawn(&error)) {
        std::fprintf(stderr, "ril_bench: %s\n", error.c_str());
        if (child != nullptr) {
            std::printf("error=%s\n", error.c_str());
        }
        return 1;
    }

    int rc = 0;
    if (child != nullptr) {
        rc = bench::RssChildMain(child);
    } else if (summary) {
        rc = Summary(budget, only);
    } else {
        bench::RegisterUnsolicited();
        bench::RegisterPdu();
        bench::RegisterRoundTrip();
        bench::RegisterRss();
        int n = static_cast<int>(rest.size());
        benchmark::Initialize(&n, rest.data());
        if (benchmark::ReportUnrecognizedArguments(n, rest.data())) {
            rc = 2;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            bench::DriverHost::Instance().Stop();
        }
    }
    bench::SimProcess::StopAll();
    return rc;
}
