# Response post-processing.
ril_test(postproc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/postproc_test.cpp LIBS rildrv_core THREADED)
