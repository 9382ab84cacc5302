# SIM identity and security requests: PIN state and entry, facility locks, PIN changes and call barring.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/barring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simlock.cpp)
