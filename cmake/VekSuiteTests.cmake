# Run after a test program links (cmake -DPARAMS=<file> -P VekSuiteTests.cmake): lists the
# program's GoogleTest cases and writes a ctest file with one test per test suite, named after
# the suite and running its cases (--gtest_filter=Suite.*) in one process. The cases of a suite
# share the process's database and fixture set-up; the output names every case that ran, and a
# failed case fails its suite.
#
# A suite named in CASE_SUITES instead gets one test per case, each in a process of its own, for
# cases that rely on a fresh database or fresh process state.
#
# PARAMS sets PROGRAM, FILTER (the gtest filter of the cases to take), CASE_SUITES, OUT (the
# ctest file), WORKDIR, LABELS, ENVIRONMENT and TIMEOUT (seconds the listing may take).
cmake_minimum_required(VERSION 3.25)
include(${PARAMS})

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${FILTER}"
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${listing_err}")
endif()

# Suite lines start in the first column and end in a dot ("Suite." or "Prefix/Suite.  # ..."),
# the cases follow indented ("  Case" or "  Case/0  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    list(APPEND cases_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(text "")
set(props "WORKING_DIRECTORY [==[${WORKDIR}]==] LABELS [==[${LABELS}]==] ENVIRONMENT [==[${ENVIRONMENT}]==]")
foreach(suite IN LISTS suites)
  # A suite is named without the prefix of its instantiation or the number of its type.
  string(REGEX REPLACE "^[^/]*/" "" unprefixed "${suite}")
  string(REGEX REPLACE "/[0-9]+$" "" untyped "${suite}")
  if(unprefixed MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
    continue()
  endif()
  if(NOT suite IN_LIST CASE_SUITES AND NOT unprefixed IN_LIST CASE_SUITES AND
     NOT untyped IN_LIST CASE_SUITES)
    string(APPEND text
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES ${props})\n")
    continue()
  endif()
  # A suite whose cases each need a process of their own: one test per case, as
  # gtest_discover_tests makes them.
  foreach(case IN LISTS cases_of_${suite})
    set(name "${suite}.${case}")
    if(case MATCHES "^DISABLED_")
      string(APPEND text "add_test([==[${name}]==] [==[${PROGRAM}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
      continue()
    endif()
    string(APPEND text
      "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${name}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ${props}"
      " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  endforeach()
endforeach()
file(WRITE "${OUT}" "${text}")
