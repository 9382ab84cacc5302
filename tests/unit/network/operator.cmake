# Unit tests of operator selection and the current operator.
ril_test(network_operator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/operator_test.cpp LIBS rildrv_core)
