# Initialisation strings, start-up and SIM readiness, phone state store.

# The composition of the initialisation strings is pure (no platform): its own library.
add_library(rilinitcompose STATIC ${CMAKE_CURRENT_LIST_DIR}/initcompose.cpp)
target_include_directories(rilinitcompose PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(rildrv_core PUBLIC rilinitcompose)

target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/initstrings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phonestate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifehooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lifetrace.cpp)
