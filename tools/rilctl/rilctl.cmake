# rilhost: loads librildrv.so as the device manager does (static library for rilctl and the integration
# tests). It links the platform layer, which the driver shares with its host, but never the driver itself.
add_library(rilhost STATIC ${CMAKE_CURRENT_LIST_DIR}/rilhost.cpp)
target_include_directories(rilhost PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rilhost PUBLIC ceplat Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(rilhost PRIVATE RILHOST_DRIVER_PATH="$<TARGET_FILE:rildrv>")
add_dependencies(rilhost rildrv)
