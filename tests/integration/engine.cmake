# The AT engine end to end through the driver on the simulator's pty: request records, error mapping, and
# unsolicited results reaching every client.
ril_test(integration_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp LIBS rilharness THREADED
         LABELS integration)
