# Short messages end to end: send, write/read/delete, incoming messages, driver and simulator over a pty.
if(RIL_BUILD_TESTS)
  ril_test(integration_sms SOURCES ${CMAKE_CURRENT_LIST_DIR}/sms_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
