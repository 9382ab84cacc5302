# Commands and queues, the serial channel and the command thread.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/atcmd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comhand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdhooks.cpp)
