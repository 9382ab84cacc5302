# Calls end to end: dial, answer, call management, DTMF, the call list and the dial watcher, driver and
# simulator over a pty.
if(RIL_BUILD_TESTS)
  ril_test(integration_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
