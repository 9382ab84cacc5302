# rilctl's request table, record building and decoding, and the offline PDU commands. The driver's own request
# table is linked in to check that every request code has exactly one row with a record the driver accepts.
ril_test(rilctl_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/rilctl_table_test.cpp LIBS rilctl_core rildrv_core)
