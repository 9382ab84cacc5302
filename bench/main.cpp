// ril_bench: the driver's performance figures.
//
//   ril_bench --summary [--scale=F]   every figure briefly, one line each:
//       figure NAME value=V unit=U floor=F ratio=R [key=value ...]
//     (--scale multiplies every figure's measuring time; 1 keeps the whole run under a minute)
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

int Summary(const bench::Budget& budget)
{
    using Run = bench::Figure (*)(const bench::Budget&);
    // In-process figures first: they need no engine threads.
    const Run runs[] = {&bench::RunUnsolicited, &bench::RunPduDecode, &bench::RunPduEncode,
                        &bench::RunRoundTrip,   &bench::RunRssIdle,   &bench::RunRssSoak};
    int failed = 0;
    for (Run run : runs) {
        bench::Figure f = run(budget);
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
        rc = Summary(budget);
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
