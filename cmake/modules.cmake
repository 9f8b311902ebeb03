# tarven_add_module(NAME SOURCES a.cpp ... DEPS target ...)
# Builds src/NAME as the static library tarven_NAME. Headers are included by
# their path below src/ ("state/store.h").
# Sources listed before they exist are skipped with a warning, so that one
# half-added file never stops the whole tree from configuring.
function(_tarven_existing_sources out)
  set(found)
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE ${src})
      set(full ${src})
    else()
      set(full ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(EXISTS ${full})
      list(APPEND found ${src})
    else()
      message(WARNING "skipping missing source ${full}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(tarven_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _tarven_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  add_library(tarven_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tarven_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tarven_${name} PUBLIC tarven_options ${ARG_DEPS})
endfunction()

# tarven_add_test(NAME SOURCES a_test.cpp ... DEPS target ...)
# One test executable per subsystem, test_NAME, discovered by CTest.
function(tarven_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _tarven_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  set_target_properties(test_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE tarven_options tarven_test_support
    ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TARVEN_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures")
endfunction()

# tarven_add_bench(NAME SOURCES a.cpp ... DEPS target ...)
# A Google Benchmark program, bench_NAME, in build*/bench/. Benchmarks make
# their own inputs; bench/<folder>/run.sh scripts compare with other tools.
function(tarven_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  _tarven_existing_sources(ARG_SOURCES ${ARG_SOURCES})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(bench_${name} ${ARG_SOURCES})
  set_target_properties(bench_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE tarven_options ${ARG_DEPS}
    benchmark::benchmark)
endfunction()
