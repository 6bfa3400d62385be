# Project helpers, after Abseil's absl_cc_library: every library names its
# sources and its dependencies, and every dependency is unconditional, so a
# wrong arrow between folders fails to configure or to link instead of
# disappearing.

include(GoogleTest)

# A cross build runs its test programs through CMAKE_CROSSCOMPILING_EMULATOR
# (cmake/toolchains/); a test that starts a program of the build itself
# (testing::RunSelf, a tool's path) puts these words, ending in a blank,
# before it. Empty for a native build.
set(ZORV_TEST_EMULATOR "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " ZORV_TEST_EMULATOR)
  string(APPEND ZORV_TEST_EMULATOR " ")
endif()

# zorv_library(NAME SOURCES a.cpp b.cpp [DEPS lib ...] [TESTONLY])
# A static library whose users include "<folder>/<Unit>.h" from the
# checkout's root. TESTONLY libraries exist only when the tests are built.
function(zorv_library name)
  cmake_parse_arguments(A "TESTONLY" "" "SOURCES;DEPS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zorv_library(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  if(A_TESTONLY AND NOT ZORV_BUILD_TESTS)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# zorv_test(NAME SOURCES a_test.cpp ... DEPS lib ... LABEL folder [THREADS]
#           [ENVIRONMENT "VAR=value" ...] [DEFINES NAME=value ...] [NEEDS target ...])
# One GoogleTest executable in <build>/test-bin; each of its tests is one
# CTest entry named "NAME.Suite.Case" carrying the folder's label, so
# `ctest -R NAME` runs one unit and `ctest -L folder` one folder. NEEDS
# names targets (test libraries, programs) that must be built before it.
# THREADS marks a test that runs threads: its entries also get the label
# "threads", which the tsan preset runs, and `--target thread_tests` builds it.
function(zorv_test name)
  if(NOT ZORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "THREADS" "LABEL" "SOURCES;DEPS;ENVIRONMENT;DEFINES;NEEDS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS OR NOT A_LABEL)
    message(FATAL_ERROR "zorv_test(${name}): needs SOURCES, DEPS and one LABEL")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} zorv_testing GTest::gtest GTest::gtest_main
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  if(A_NEEDS)
    add_dependencies(${name} ${A_NEEDS})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  set_property(GLOBAL APPEND PROPERTY ZORV_UNIT_TEST_TARGETS ${name})
  # Listed when CTest runs, not after linking: a build never runs its tests.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT 600 ENVIRONMENT "${A_ENVIRONMENT}")
  if(A_THREADS)
    zorv_thread_test_needs(${name})
    # A second label cannot pass through gtest_discover_tests (its PROPERTIES
    # flatten lists), so a file that CTest reads after the discovery adds it.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${A_LABEL};threads\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# zorv_unit_tests(PREFIX p LABEL folder DEPS lib ... [ENVIRONMENT ...]
#                 [DEFINES ...] [NEEDS ...] [TESTS Unit_test.cpp ...]
#                 [THREADS Unit_test.cpp ...])
# One zorv_test per file, named "<p>_<Unit>_test", all with the same
# dependencies: the usual registration of a folder's unit tests. The files
# under THREADS are the ones that run threads (zorv_test's THREADS).
function(zorv_unit_tests)
  cmake_parse_arguments(A "" "PREFIX;LABEL" "TESTS;THREADS;DEPS;ENVIRONMENT;DEFINES;NEEDS"
                        ${ARGN})
  if(A_UNPARSED_ARGUMENTS OR NOT A_PREFIX OR NOT A_LABEL OR NOT (A_TESTS OR A_THREADS))
    message(FATAL_ERROR "zorv_unit_tests: needs PREFIX, LABEL and TESTS or THREADS")
  endif()
  foreach(file ${A_TESTS} ${A_THREADS})
    get_filename_component(unit ${file} NAME_WE)
    set(threads "")
    if(file IN_LIST A_THREADS)
      set(threads THREADS)
    endif()
    zorv_test(${A_PREFIX}_${unit} SOURCES ${file} DEPS ${A_DEPS} LABEL ${A_LABEL} ${threads}
      ENVIRONMENT ${A_ENVIRONMENT} DEFINES ${A_DEFINES} NEEDS ${A_NEEDS})
  endforeach()
endfunction()

# zorv_thread_test_needs(target ...)
# Targets that `ctest -L threads` needs built: `--target thread_tests`
# (the tsan build) builds them and no more. A test registered with THREADS
# adds itself; a test of another kind labelled "threads" adds what it runs.
function(zorv_thread_test_needs)
  set_property(GLOBAL APPEND PROPERTY ZORV_THREAD_TEST_NEEDS ${ARGN})
endfunction()
