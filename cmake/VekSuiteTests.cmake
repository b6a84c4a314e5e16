# Run after a test program links (cmake -DPARAMS=<file> -P VekSuiteTests.cmake): lists the
# program's GoogleTest cases and writes a ctest file with one test per test suite, named after
# the suite and running its cases (--gtest_filter=Suite.*) in one process. The cases of a suite
# share the process's database and fixture set-up; the output names every case that ran, and a
# failed case fails its suite.
#
# A suite the program names on --vek_database_suites (it said VEK_DATABASE_SUITE beside its
# fixture) carries the label db, every other suite the label unit.
#
# A suite named in CASE_SUITES instead gets one test per case, each in a process of its own, for
# cases that rely on a fresh database or fresh process state.
#
# PARAMS sets PROGRAM, DB (whether the program may have suites that use the database),
# CASE_SUITES, OUT (the ctest file), WORKDIR, LABELS, ENVIRONMENT and TIMEOUT (seconds a listing
# may take).
cmake_minimum_required(VERSION 3.25)
include(${PARAMS})

execute_process(
  COMMAND "${PROGRAM}" --vek_database_suites
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE database_suites
  ERROR_VARIABLE database_suites_err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} --vek_database_suites failed (${rc}):\n${database_suites}"
          "${database_suites_err}")
endif()
string(STRIP "${database_suites}" database_suites)
string(REPLACE "\n" ";" database_suites "${database_suites}")
if(database_suites AND NOT DB)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} has suites that use the database (${database_suites}); "
          "its vek_test call lacks DB")
endif()

execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests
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
foreach(suite IN LISTS suites)
  # A suite is named without the prefix of its instantiation or the number of its type.
  string(REGEX REPLACE "^[^/]*/" "" unprefixed "${suite}")
  string(REGEX REPLACE "/[0-9]+$" "" untyped "${suite}")
  string(REGEX REPLACE "/[0-9]+$" "" bare "${unprefixed}")
  if(unprefixed MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
    continue()
  endif()
  set(labels ${LABELS} unit)
  foreach(name IN ITEMS "${suite}" "${unprefixed}" "${untyped}" "${bare}")
    if(name IN_LIST database_suites)
      set(labels ${LABELS} db)
    endif()
  endforeach()
  set(props "WORKING_DIRECTORY [==[${WORKDIR}]==] LABELS [==[${labels}]==] ENVIRONMENT [==[${ENVIRONMENT}]==]")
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
