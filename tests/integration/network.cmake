# Registration and signal quality end to end, driver and simulator over a pty.
if(RIL_BUILD_TESTS)
  ril_test(integration_network SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
