# ril_test(NAME SOURCES a.cpp b.cpp LIBS lib... [THREADED] [LABELS l...])
#
# One GoogleTest executable registered with CTest. Every test carries the label "unit" unless LABELS says
# otherwise. THREADED marks tests whose code runs several threads: only those are built and run in the
# ThreadSanitizer configuration.
function(ril_test name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT RIL_BUILD_TESTS OR (RIL_SANITIZE STREQUAL "tsan" AND NOT T_THREADED))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(T_THREADED)
    list(APPEND labels threaded)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# ril_fuzz(NAME SOURCES a.cpp LIBS lib... CORPUS dir)
# A libFuzzer target, built only with clang and RIL_BUILD_FUZZ. CTest runs it briefly over its corpus
# under the label "fuzz".
function(ril_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT RIL_BUILD_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  add_dependencies(fuzzers ${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
           COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=15 -timeout=5 '${work}' '${F_CORPUS}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
