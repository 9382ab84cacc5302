# Diagnostics end to end: the AT trace to one client and the AT log, with secrets hidden.
ril_test(integration_diag SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_test.cpp LIBS rilharness THREADED
         LABELS integration)
