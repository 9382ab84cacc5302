# The modem simulator: library `simmodem` (plain C++ and POSIX, no driver, no platform layer) and the
# program `simmodem` (target simmodem_tool, since a library and a program cannot share a target name).
add_library(simmodem STATIC
  ${CMAKE_CURRENT_LIST_DIR}/simmodem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers_basic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers_sim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers_net.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers_sms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/script.cpp)
target_include_directories(simmodem PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(simmodem PUBLIC Threads::Threads)

add_executable(simmodem_tool ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(simmodem_tool PRIVATE simmodem)
set_target_properties(simmodem_tool PROPERTIES OUTPUT_NAME simmodem)
