# The response framer and classifier on arbitrary modem bytes, fed in arbitrary pieces.
ril_fuzz(fuzz_framer SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_framer.cpp LIBS rildrv_core
         CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/framer)
