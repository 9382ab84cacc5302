# Operator selection end to end, driver and simulator over a pty.
if(RIL_BUILD_TESTS)
  ril_test(integration_operator SOURCES ${CMAKE_CURRENT_LIST_DIR}/operator_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
