# Registration and signal quality.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal.cpp)
