# Unit tests of the call features (one test file per source file).
foreach(t activity aoc callctrl callend callfirewall callline calllist callnotify calltype dtmf)
  ril_test(calls_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp LIBS rildrv_core)
endforeach()
