# Unit tests of the short-message requests and message notifications.
ril_test(sms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sms_test.cpp LIBS rildrv_core)
