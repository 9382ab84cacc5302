# The integration harness (library rilharness: the driver through rilhost, the simulator on a pty, a
# GoogleTest fixture) and its own smoke test. Other integration tests link rilharness from their fragments.
if(RIL_BUILD_TESTS)
  add_library(rilharness STATIC ${CMAKE_CURRENT_LIST_DIR}/harness.cpp)
  target_include_directories(rilharness PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(rilharness PUBLIC rilhost simmodem GTest::gtest Threads::Threads)

  ril_test(integration_smoke SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
