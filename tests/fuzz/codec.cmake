# Fuzz targets of the message codec.
ril_fuzz(fuzz_pdu_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdu_decode_fuzz.cpp LIBS rilcodec
         CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pdu)
ril_fuzz(fuzz_broadcast_page SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdu_broadcast_fuzz.cpp LIBS rilcodec
         CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/cbm)
