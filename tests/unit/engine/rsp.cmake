# Responses: framer, classifier, outcome rules, the unsolicited dispatcher and command completion.
ril_test(response_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/response_test.cpp LIBS rildrv_core)
ril_test(rxdata_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxdata_test.cpp LIBS rildrv_core)
ril_test(notify_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_test.cpp LIBS rildrv_core THREADED)
ril_test(handlersp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/handlersp_test.cpp LIBS rildrv_core)
ril_test(rxthread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rxthread_test.cpp LIBS rildrv_core THREADED)
