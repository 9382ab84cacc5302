# Short-message requests and unsolicited message results.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sms.cpp)
