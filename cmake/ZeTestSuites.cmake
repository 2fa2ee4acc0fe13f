# Run after a test program is linked (cmake -P): lists its GoogleTest cases and writes one CTest case
# per test suite, named program.Suite, running that suite's cases in one process
# (--gtest_filter=Suite.*).
#
# One process per suite rather than per case: an instrumented test program spends about half a second
# of processor time starting (the sanitizer registers and poisons every global of a 400 MB program),
# which on a suite of two thousand cases was a quarter of the whole run. The shared test main still
# starts every case in its own folders and from fresh shared state, so cases of one suite see nothing
# of each other.
#
# Variables: TEST_EXECUTABLE, TEST_LABEL (the program's name, for ctest -L), TEST_TIMEOUT (seconds a
# case may take), TEST_WORKING_DIR, CTEST_FILE (the file written, included by CTest).

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0 "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# GoogleTest lists "Suite." on a line of its own, then each case indented by two spaces; a
# parameterized suite or case carries a "# TypeParam = ..." or "# GetParam() = ..." comment.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ([^ ]+)$")
    set(case "${CMAKE_MATCH_1}")
    # Disabled cases run only when asked for by name (child-process bodies started by other cases).
    if(NOT suite STREQUAL "" AND NOT case MATCHES "^DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    else()
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    endif()
  endif()
endforeach()

# The suites written and their bounds, for the measured costs the program's include file sets (see
# ze_test).
set(script "set(ze_suites)\nset(ze_bounds)\n")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  # The suite's cases run one after another: its bound is the sum of theirs.
  math(EXPR timeout "${TEST_TIMEOUT} * ${count_${suite}}")
  if(timeout GREATER 1800)
    set(timeout 1800)
  endif()
  # The cost of a suite not measured yet (see tests/TestCosts.txt) is the bound of one case: the
  # programs given longer bounds (those that run the whole application) then start first instead of
  # being left to the end of the run.
  # Programs may share a suite's name (each has its own CalendarTest): the program's name comes first.
  set(name "${TEST_LABEL}.${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout} COST ${TEST_TIMEOUT} LABELS [==[${TEST_LABEL}]==])\n"
    "list(APPEND ze_suites [==[${name}]==])\n"
    "list(APPEND ze_bounds ${timeout})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
