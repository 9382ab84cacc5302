#!/usr/bin/env bash
# Builds and runs every test: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests again under ThreadSanitizer, and a short smoke run of each fuzz target when clang is present.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

cmake -S . -B build/asan "${gen[@]}" -DRIL_SANITIZE=asan >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build/tsan "${gen[@]}" -DRIL_SANITIZE=tsan >/dev/null
cmake --build build/tsan -j "$jobs"
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest --output-on-failure -j "$jobs" -L threaded --no-tests=ignore --timeout 300)

if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz "${gen[@]}" -DRIL_BUILD_TESTS=OFF \
    -DRIL_BUILD_FUZZ=ON >/dev/null
  cmake --build build/fuzz -j "$jobs" --target fuzzers
  (cd build/fuzz && ctest --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore)
else
  echo "clang++ not found: fuzz smoke skipped"
fi
echo "all tests passed"
