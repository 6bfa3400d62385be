# Project helpers: one static library per folder with its dependencies spelled
# out, and one test executable per unit test file group.

# zorv_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
function(zorv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# zorv_test(NAME SOURCES a_test.cpp DEPS lib ... [LABELS l ...])
# Builds a GoogleTest executable into <build>/test-bin and registers it with CTest;
# a test named in ZORV_THREAD_TESTS also gets the label "threads".
function(zorv_test name)
  if(NOT ZORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(name IN_LIST ZORV_THREAD_TESTS)
    list(APPEND A_LABELS threads)
  endif()
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# zorv_add_components(): adds every subfolder of the current folder that has a
# CMakeLists.txt, in name order; components may refer to each other's targets.
macro(zorv_add_components)
  file(GLOB _zorv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zorv_children)
  foreach(_zorv_child ${_zorv_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_zorv_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_zorv_child}/CMakeLists.txt)
      add_subdirectory(${_zorv_child})
    endif()
  endforeach()
endmacro()
