# rilctl end to end: the program itself, run as an integrator runs it (the demo, JSON lines, errors and exit
# codes, the interactive shell on a pty) against the driver and the built-in simulator.
if(RIL_BUILD_TESTS)
  ril_test(integration_rilctl SOURCES ${CMAKE_CURRENT_LIST_DIR}/rilctl_test.cpp LIBS rilctl_core util THREADED
           LABELS integration)
  if(TARGET integration_rilctl)
    target_compile_definitions(integration_rilctl PRIVATE RILCTL_PROGRAM="$<TARGET_FILE:rilctl>")
    add_dependencies(integration_rilctl rilctl)
  endif()
endif()
