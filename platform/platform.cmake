# The platform layer: libceplat.so with the C++ API of platform/plat.h and the C test API of
# include/ril/ceplat_test.h.
add_library(ceplat SHARED
  ${CMAKE_CURRENT_LIST_DIR}/ceplat_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services.cpp
)
target_include_directories(ceplat PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ceplat PUBLIC Threads::Threads PRIVATE ${CMAKE_DL_LIBS})
