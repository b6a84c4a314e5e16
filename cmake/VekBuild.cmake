# Compiler settings and the helpers every folder uses: vek_test, vek_fuzz, vek_bench.

set(VEK_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VekSuiteTests.cmake)

set(VEK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wformat=2)
set(VEK_CXX_WARNINGS -Wnon-virtual-dtor -Wold-style-cast)
if(VEK_WERROR)
  list(APPEND VEK_WARNINGS -Werror)
endif()

add_library(vek_options INTERFACE)
target_compile_options(vek_options INTERFACE
  ${VEK_WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:${VEK_CXX_WARNINGS}>)
target_include_directories(vek_options INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(vek_options INTERFACE _GNU_SOURCE)

if(VEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The fuzz build instruments every target, libraries included, for coverage and for ASan and
# UBSan; only the harnesses link the fuzzing engine. The replay programs find the coverage
# hooks' defaults in the sanitizer runtime.
if(VEK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_custom_target(vek_fuzz_targets)
endif()

# Shared libraries resolve every symbol at link time; in the fuzz build the sanitizer and
# coverage runtimes live in the program, so its libraries leave those to it.
if(VEK_FUZZ)
  set(VEK_SHARED_LINK_OPTIONS "")
else()
  set(VEK_SHARED_LINK_OPTIONS -Wl,--no-undefined)
endif()

# vek_add_folders(dir...): add each folder that has a CMakeLists.txt.
function(vek_add_folders)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vek_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [DB] [CASE_SUITES suite...])
# One GoogleTest program; every test suite becomes a ctest test carrying LABELS that runs the
# suite's cases in one process (see VekSuiteTests.cmake). DB marks programs with suites that use
# the private database; each such suite says so beside its fixture (VEK_DATABASE_SUITE in
# tests/support/test_support.h) and carries the label db, every other suite the label unit, so
# `ctest -L unit` runs all that need no database. CASE_SUITES names the suites whose cases rely
# on a fresh database or process state: each of their cases is a ctest test of its own
# (Suite.Case) in a process of its own. The program is built after the installation tree its
# fixtures copy (TempHome).
function(vek_test)
  cmake_parse_arguments(T "DB" "NAME" "SOURCES;LIBS;LABELS;UNIT_SUITES;CASE_SUITES" ${ARGN})
  if(T_UNIT_SUITES)
    message(FATAL_ERROR "vek_test(${T_NAME}): UNIT_SUITES is gone; a suite that uses the "
            "database says so with VEK_DATABASE_SUITE beside its fixture, the others are unit")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE vek_options vek_test_support ${T_LIBS} vek_test_main
                        GTest::gmock)
  add_dependencies(${T_NAME} vekhome)
  set(environment "VEKHOME_TEMPLATE=${VEK_HOME_DIR}")
  vek_suite_tests(${T_NAME} "${T_DB}" "${T_LABELS}" "${environment}" "${T_CASE_SUITES}")
endfunction()

# vek_suite_tests(target db labels environment case_suites): after target links, writes one
# ctest test per test suite (one per case in case_suites), labelled db or unit as the suite
# says, and has ctest read that list.
function(vek_suite_tests target db labels environment case_suites)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  string(CONCAT params
    "set(PROGRAM [==[$<TARGET_FILE:${target}>]==])\n"
    "set(DB [==[${db}]==])\n"
    "set(CASE_SUITES [==[${case_suites}]==])\n"
    "set(OUT [==[${base}_suites.cmake]==])\n"
    "set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(LABELS [==[${labels}]==])\n"
    "set(ENVIRONMENT [==[${environment}]==])\n"
    "set(TIMEOUT 60)\n")
  file(GENERATE OUTPUT ${base}_params.cmake CONTENT "${params}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${base}_suites.cmake
    COMMAND ${CMAKE_COMMAND} -DPARAMS=${base}_params.cmake -P ${VEK_SUITE_TESTS_SCRIPT}
    VERBATIM)
  file(WRITE ${base}_include.cmake
    "if(EXISTS [==[${base}_suites.cmake]==])\n"
    "  include([==[${base}_suites.cmake]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# vek_fuzz(NAME name SOURCES ... [LIBS ...] SEEDS dir)
# A libFuzzer target (LLVMFuzzerTestOneInput). With VEK_FUZZ it links -fsanitize=fuzzer and
# joins vek_fuzz_targets, and a line "name seeds" in fuzz_targets.txt of the build folder
# tells scripts/fuzz where its seeds are; in every build it also links the replay main, and
# ctest replays the seed folder (labels fuzz and unit).
function(vek_fuzz)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME}_replay ${F_SOURCES})
  target_link_libraries(${F_NAME}_replay PRIVATE vek_options vek_fuzz_replay_main ${F_LIBS})
  add_test(NAME ${F_NAME}.replay COMMAND ${F_NAME}_replay ${F_SEEDS})
  set_tests_properties(${F_NAME}.replay PROPERTIES LABELS "fuzz;unit")
  if(VEK_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE vek_options ${F_LIBS})
    add_dependencies(vek_fuzz_targets ${F_NAME})
    set_property(GLOBAL APPEND PROPERTY VEK_FUZZ_LIST "${F_NAME} ${F_SEEDS}")
  endif()
endfunction()

# Writes the list of fuzz targets and their seed folders (called once, after every folder).
function(vek_write_fuzz_list)
  get_property(list GLOBAL PROPERTY VEK_FUZZ_LIST)
  string(REPLACE ";" "\n" lines "${list}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${lines}\n")
endfunction()

# vek_bench(NAME name SOURCES ... [LIBS ...] [DB])
# A Google Benchmark program; ctest runs it once as a short smoke run (label bench), with
# VEKBENCH_SMOKE=1 in its environment for programs that size their data by it.
function(vek_bench)
  cmake_parse_arguments(B "DB" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE vek_options ${B_LIBS} benchmark::benchmark)
  if(B_DB)
    target_link_libraries(${B_NAME} PRIVATE vek_test_support)
  endif()
  add_test(NAME ${B_NAME}.smoke COMMAND ${B_NAME} --benchmark_min_time=0.001
           --benchmark_repetitions=1)
  set(labels bench)
  set(environment VEKBENCH_SMOKE=1)
  if(B_DB)
    list(APPEND labels db)
    # A benchmark that loads the stored packages copies the installation tree as tests do.
    list(APPEND environment "VEKHOME_TEMPLATE=${VEK_HOME_DIR}")
    add_dependencies(${B_NAME} vekhome)
  endif()
  set_tests_properties(${B_NAME}.smoke PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}")
endfunction()
