#!/usr/bin/env bash
# Builds the benchmarks and prints the summary figures (one line each). Measures on two cores where the
# machine has them, because the figures are ratios against floors measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build/bench "${gen[@]}" -DRIL_BUILD_BENCH=ON -DRIL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target ril_bench
pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  pin=(taskset -c 0,1)
fi
exec "${pin[@]}" build/bench/bench/ril_bench --summary "$@"
