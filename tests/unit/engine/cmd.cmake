# Commands and queues, the serial channel and the command thread (against a scripted modem on a pty).
ril_test(atcmd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/atcmd_test.cpp LIBS rildrv_core THREADED)
ril_test(comhand_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/comhand_test.cpp LIBS rildrv_core THREADED)
ril_test(cmdthread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cmdthread_test.cpp LIBS rildrv_core THREADED)
