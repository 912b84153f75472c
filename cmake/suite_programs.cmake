include(GNUInstallDirs)

# Every program of the suite is declared here, once: bench_add_program makes
# the executable, installs it into bin/ and appends it to the one list of the
# suite's programs (the global property BENCH_SUITE_PROGRAMS) that the tests
# read. The driver's table names the same seven; a test starts each of them.
function(bench_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} bench-options)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY BENCH_SUITE_PROGRAMS ${name})
endfunction()

# The suite's programs declared so far, in the order of their declaration.
function(bench_suite_programs out)
  get_property(programs GLOBAL PROPERTY BENCH_SUITE_PROGRAMS)
  set(${out} ${programs} PARENT_SCOPE)
endfunction()
