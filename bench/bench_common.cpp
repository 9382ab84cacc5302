/*
 * Turns measurements into the text lines of a benchmark summary. Raw samples are reduced to a few
 * order statistics, numbers become short strings, and a filled figure is printed as one line of
 * key=value pairs, with its remarks going to stderr. Memory use is read from the proc file system.
 */
#include "bench/bench_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace bench {

// Whole numbers print without decimals, and smaller fractions keep more of them: 1234.6 gives
// 1235, 150.26 gives 150.3, 12 gives 12 and 0.012345 gives 0.0123.
std::string FormatNumber(double v)
{
    char buf[64];
    double a = std::fabs(v);
    if (a >= 1000 || (a == std::floor(a) && a < 1e15)) {
        std::snprintf(buf, sizeof(buf), "%.0f", v);
    } else if (a >= 100) {
        std::snprintf(buf, sizeof(buf), "%.1f", v);
    } else if (a >= 1) {
        std::snprintf(buf, sizeof(buf), "%.2f", v);
    } else {
        std::snprintf(buf, sizeof(buf), "%.3g", v);
    }
    return buf;
}

void Figure::Extra(std::string key, double v)
{
    extras.emplace_back(std::move(key), FormatNumber(v));
}

void PrintFigure(const Figure& f)
{
    std::string line = "figure " + f.name;
    line += " value=" + (f.failed ? std::string("-") : FormatNumber(f.value));
    line += " unit=" + f.unit;
    line += " floor=" + (f.floor && !f.failed ? FormatNumber(*f.floor) : std::string("-"));
    if (f.ratio && !f.failed) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%.2f", *f.ratio);
        line += std::string(" ratio=") + buf;
    } else {
        line += " ratio=-";
    }
    for (const auto& [k, v] : f.extras) {
        line += " " + k + "=" + v;
    }
    std::printf("%s\n", line.c_str());
    // Flushed before the notes so that they follow the line when both streams share a terminal.
    std::fflush(stdout);
    for (const std::string& n : f.notes) {
        std::fprintf(stderr, "  %s: %s\n", f.name.c_str(), n.c_str());
    }
    std::fflush(stderr);
}

Distribution Summarise(std::vector<double>& samples)
{
    Distribution d;
    d.count = samples.size();
    if (samples.empty()) {
        return d;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // Rounds to the nearest rank without interpolating: for 4 samples the median is index 0.5
        // * 3 + 0.5 = 2, for 100 samples p99 is index 98.
        size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    d.median = at(0.5);
    d.p99 = at(0.99);
    d.min = samples.front();
    d.max = samples.back();
    return d;
}

uint64_t ResidentKiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    unsigned long long size = 0;
    unsigned long long resident = 0;
    int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    if (n != 2) {
        return 0;
    }
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

}  // namespace bench
