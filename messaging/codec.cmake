# Message codec and text encodings: pure code, no platform.
add_library(rilcodec STATIC
  ${CMAKE_CURRENT_LIST_DIR}/textenc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smspdu.cpp)
target_include_directories(rilcodec PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rilcodec PUBLIC rilcommon Threads::Threads)
target_link_libraries(rildrv_core PUBLIC rilcodec)
