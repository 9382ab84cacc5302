# Parsing primitives, text-field codecs and address conversion over arbitrary modem text.
ril_fuzz(fuzz_atparse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_atparse.cpp
  LIBS rilparse
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/atparse)
