# Diagnostics: the AT log, the AT trace and printable copies of modem text.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/atlog.cpp)
