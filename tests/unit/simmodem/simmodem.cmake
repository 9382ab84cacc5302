# Tests of the modem simulator; they talk to the slave side of its pty with plain POSIX I/O.
ril_test(simmodem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/simmodem_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sim_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sms_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/script_test.cpp
  LIBS simmodem
  THREADED)
