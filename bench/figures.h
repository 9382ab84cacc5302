// The figures of ril_bench. Each Run function measures one figure against its floor within the budget and
// returns the summary line; each Register function adds the Google Benchmark cases of the figure.
#pragma once

#include <string>

#include "bench/bench_common.h"

namespace bench {

Figure RunRoundTrip(const Budget& budget);
Figure RunUnsolicited(const Budget& budget);
Figure RunPduDecode(const Budget& budget);
Figure RunPduEncode(const Budget& budget);
Figure RunRssIdle(const Budget& budget);
Figure RunRssSoak(const Budget& budget);

void RegisterRoundTrip();
void RegisterUnsolicited();
void RegisterPdu();
void RegisterRss();

// The resident-size figures run in a fresh copy of this program (so that nothing measured before counts):
// "ril_bench --rss-child=idle" or "--rss-child=soak:<seconds>" prints key=value lines on stdout.
int RssChildMain(const char* mode);

// Exclusive use of the driver's process-wide engine state: the running driver (round-trip) and the
// in-process feed (unsolicited) cannot share it. UseRunningDriver stops the in-process feed and starts the
// driver; the unsolicited figure stops the driver before it sets up its feed.
bool UseRunningDriver(std::string* error);

}  // namespace bench
