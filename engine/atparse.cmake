# Parsing primitives: pure code over modem text (no platform), built on the text encodings. The PIN store uses
# the platform's data protection and is part of the driver core.
add_library(rilparse STATIC
  ${CMAKE_CURRENT_LIST_DIR}/atparse.cpp)
target_include_directories(rilparse PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rilparse PUBLIC rilcommon rilcodec)
target_link_libraries(rildrv_core PUBLIC rilparse)
target_sources(rildrv_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pinprotect.cpp)
