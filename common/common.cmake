# Pure string and table helpers (no platform) form rilcommon. The registry access rules and the local-heap
# helpers need the platform and therefore go into the driver core.
add_library(rilcommon STATIC
  ${CMAKE_CURRENT_LIST_DIR}/strutil.cpp)
target_include_directories(rilcommon PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rildrv_core PUBLIC rilcommon)
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/regaccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localheap.cpp)
