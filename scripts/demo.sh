#!/usr/bin/env bash
# Builds the driver and its tools and runs the main job: the scripted tour of the driver on the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
cmake -S . -B build/release "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/tools/rilctl/rilctl ]; then
  exec build/release/tools/rilctl/rilctl demo "$@"
fi
echo "rilctl is not built yet: the driver library was built"
ls -l build/release/librildrv.so
