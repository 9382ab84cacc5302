# Start-up end to end: initialisation strings, their switches and outcome, phone-state registry values.
if(RIL_BUILD_TESTS)
  ril_test(integration_init SOURCES ${CMAKE_CURRENT_LIST_DIR}/init_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
# Radio-on in one process (the driver linked in): re-initialisation and SIM readiness over the pty.
if(RIL_BUILD_TESTS)
  ril_test(integration_init_radio SOURCES ${CMAKE_CURRENT_LIST_DIR}/init_radio_test.cpp
           LIBS rildrv_core simmodem THREADED LABELS integration)
endif()
