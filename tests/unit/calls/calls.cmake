# Unit tests of the call features (one test file per source file). The call-end popups run on threads of
# their own.
foreach(t activity aoc callctrl callfirewall callline calllist callnotify calltype dtmf)
  ril_test(calls_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp LIBS rildrv_core)
endforeach()
ril_test(calls_callend_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/callend_test.cpp LIBS rildrv_core THREADED)
