# Pure helpers: linked against rilcommon only. Registry access and local-heap helpers: the driver core.
ril_test(strutil_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/strutil_test.cpp LIBS rilcommon)
ril_test(regaccess_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/regaccess_test.cpp LIBS rildrv_core)
ril_test(localheap_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/localheap_test.cpp LIBS rildrv_core)
