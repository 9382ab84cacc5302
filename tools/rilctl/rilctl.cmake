# rilhost: loads librildrv.so as the device manager does (static library for rilctl and the integration
# tests). It links the platform layer, which the driver shares with its host, but never the driver itself.
add_library(rilhost STATIC ${CMAKE_CURRENT_LIST_DIR}/rilhost.cpp)
target_include_directories(rilhost PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rilhost PUBLIC ceplat Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(rilhost PRIVATE RILHOST_DRIVER_PATH="$<TARGET_FILE:rildrv>")
add_dependencies(rilhost rildrv)

# rilctl_core: the request table, record decoding, sessions, the demo and the offline PDU commands (everything
# of rilctl but its main and its shell), so that unit tests can link it. The message codec is linked in
# directly: `pdu decode` runs without the driver.
add_library(rilctl_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo.cpp)
target_include_directories(rilctl_core PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rilctl_core PUBLIC rilhost simmodem rilcodec)

find_library(RILCTL_READLINE readline)
if(NOT RILCTL_READLINE)
  message(FATAL_ERROR "rilctl needs libreadline (Debian: libreadline-dev)")
endif()
add_executable(rilctl ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/shell.cpp)
target_link_libraries(rilctl PRIVATE rilctl_core ${RILCTL_READLINE})
# The program lands at tools/rilctl/rilctl in the build tree, where scripts/demo.sh runs it.
set_target_properties(rilctl PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools/rilctl)
