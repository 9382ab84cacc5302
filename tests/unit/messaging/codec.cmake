# Message codec and text encodings (pure library rilcodec).
ril_test(textenc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/textenc_test.cpp LIBS rilcodec)
ril_test(smspdu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smspdu_test.cpp LIBS rilcodec THREADED)
