# Responses: framer, classification, the response thread, the unsolicited dispatcher and command completion.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rxdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_pending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlersp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rsp_util.cpp)
