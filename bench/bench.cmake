# Benchmarks: the program ril_bench (Google Benchmark). "ril_bench --summary" prints one line per figure;
# without it the program is a normal Google Benchmark binary. docs/bench.md describes the figures.
find_package(benchmark REQUIRED)
add_executable(ril_bench
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fig_roundtrip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fig_unsolicited.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fig_pdu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fig_rss.cpp)
target_link_libraries(ril_bench PRIVATE rildrv_core rilcodec simmodem benchmark::benchmark Threads::Threads)
target_include_directories(ril_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
