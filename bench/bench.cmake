# Benchmarks: the program ril_bench (Google Benchmark; --summary prints one line per figure).
find_package(benchmark REQUIRED)
add_executable(ril_bench_probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
target_link_libraries(ril_bench_probe PRIVATE rildrv_core simmodem Threads::Threads)
