# Response post-processing at the hook points of the command completion.
target_sources(rildrv_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/postproc.cpp)
