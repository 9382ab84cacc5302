# SIM security end to end: PIN state and entry, wrong PIN and PUK, facility locks, call barring and refused
# secrets, driver and simulator over a pty.
if(RIL_BUILD_TESTS)
  ril_test(integration_simlock SOURCES ${CMAKE_CURRENT_LIST_DIR}/simlock_test.cpp LIBS rilharness THREADED
           LABELS integration)
endif()
