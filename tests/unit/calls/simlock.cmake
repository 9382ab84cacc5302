# Unit tests of the SIM security and call barring requests.
ril_test(calls_simlock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/simlock_test.cpp LIBS rildrv_core)
