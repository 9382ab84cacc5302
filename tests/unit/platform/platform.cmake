# Unit tests of the platform layer. Most of them run several threads (waiters, the registry writer, comm-event
# waits), so they are also built for ThreadSanitizer.
ril_test(platform_kernel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_test.cpp LIBS ceplat THREADED)
ril_test(platform_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp LIBS ceplat THREADED)
ril_test(platform_device_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp LIBS ceplat THREADED)
ril_test(platform_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp LIBS ceplat)
ril_test(platform_services_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp LIBS ceplat THREADED)
ril_test(platform_capi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ceplat_test_api_test.cpp LIBS ceplat THREADED)
ril_test(platform_regenv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/regenv_test.cpp LIBS ceplat THREADED)
ril_test(platform_debug_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_test.cpp LIBS ceplat)
