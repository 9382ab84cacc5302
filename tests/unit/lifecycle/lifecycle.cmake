# Tests of the lifecycle folder.
ril_test(initcompose_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/initcompose_test.cpp LIBS rilinitcompose)
ril_test(phonestate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/phonestate_test.cpp LIBS rildrv_core THREADED)
ril_test(initstrings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/initstrings_test.cpp LIBS rildrv_core)
ril_test(startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp LIBS rildrv_core THREADED)
