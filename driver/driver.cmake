# Driver frame: entry points, driver record, client handles and notification queues, request dispatch,
# settings catalogue, traces.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exclusive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framehooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rilclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rildebug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rilexports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rilhand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rilinit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp)
