ril_test(diag_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_test.cpp LIBS rildrv_core)
