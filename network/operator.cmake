# Operator selection and the current operator.
target_sources(rildrv_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/operator.cpp)
