# Run at build time, after a test executable is linked: lists its
# GoogleTest suites into OUT as the list kw_suites.
# Variables: EXE, FILTER (a --gtest_filter for the listing, may be empty),
# WORKDIR, OUT.
set(args --gtest_list_tests)
if(FILTER)
  list(APPEND args "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND "${EXE}" ${args}
  WORKING_DIRECTORY "${WORKDIR}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()
# A list separator in a parameter's comment must not split a line.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suite lines start at the margin and end with a dot (before any
  # "# TypeParam = ..." comment); test lines are indented; anything else
  # (a main's greeting) is neither.
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ #]+)\\.$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE "${OUT}" "set(kw_suites [==[${suites}]==])\n")
