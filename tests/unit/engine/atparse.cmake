# Parsing primitives (pure: rilparse only) and the PIN store (driver core, platform data protection).
ril_test(atparse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/atparse_test.cpp LIBS rilparse)
ril_test(pinprotect_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pinprotect_test.cpp LIBS rildrv_core)
