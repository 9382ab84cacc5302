# Unit tests of registration and signal quality.
ril_test(network_registration_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp LIBS rildrv_core)
ril_test(network_signal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/signal_test.cpp LIBS rildrv_core)
