# Call control, the call list, the call reports and the call-type and firewall state.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/activity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aoc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callctrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callfirewall.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calllist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callnotify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/callstate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calltype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dtmf.cpp)
