// Shared pieces of ril_bench: figure lines, sample statistics, resident size, a monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}
inline double MicrosBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// One line of the summary:
//   figure NAME value=V unit=U floor=F ratio=R [key=value ...]
// The ratio is oriented so that lower is always better: time over floor time, or floor rate over rate.
struct Figure {
    std::string name;
    double value = 0;
    std::string unit;
    std::optional<double> floor;
    std::optional<double> ratio;
    std::vector<std::pair<std::string, std::string>> extras;
    // Remarks printed on stderr after the line (why a figure could not run, which path it took, ...).
    std::vector<std::string> notes;
    bool failed = false;   // the figure could not be measured: value=- and the notes say why

    void Extra(std::string key, std::string value) { extras.emplace_back(std::move(key), std::move(value)); }
    void Extra(std::string key, double value);
    void Note(std::string text) { notes.push_back(std::move(text)); }
};

// Prints the figure line on stdout and its notes on stderr.
void PrintFigure(const Figure& f);
// A number as the summary shows it: integers for large values, three significant digits otherwise.
std::string FormatNumber(double v);

// Median and high percentile of a set of samples (the vector is sorted in place).
struct Distribution {
    double median = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
    size_t count = 0;
};
Distribution Summarise(std::vector<double>& samples);

// Resident set size of this process in KiB (from /proc/self/statm); 0 when unreadable.
uint64_t ResidentKiB();

// Budget of a summary run: the time each figure may spend measuring. Scaled by --scale (default 1).
struct Budget {
    double scale = 1.0;
    double Seconds(double base) const { return base * scale; }
};

}  // namespace bench
