# Small helpers so that each module declares its sources in its own folder.
#
# tarnix_module(NAME LAYER L SOURCES ... [DEPS ...])
#   A library for one folder (static, or shared with TARNIX_SHARED_MODULES);
#   the layer's library gathers them.
# tarnix_test(NAME SOURCES ... DEPS ... [LABELS ...] [ENV ...] [SERIAL] [PER_CASE] [SHARDS n])
#   A GoogleTest executable run by ctest as a whole (or in shards, or a
#   process per case).
# tarnix_bench(NAME SOURCES ... DEPS ...)
#   A Google Benchmark program (never run by ctest).

function(tarnix_module name)
  cmake_parse_arguments(M "" "LAYER" "SOURCES;DEPS" ${ARGN})
  if(TARNIX_SHARED_MODULES)
    add_library(${name} SHARED ${M_SOURCES})
  else()
    add_library(${name} STATIC ${M_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY TARNIX_${M_LAYER}_MODULES ${name})
endfunction()

# The layer's library: every module of the layer declared so far. Modules are
# static libraries of their own so that a test links only what it exercises.
function(tarnix_layer layer libname)
  get_property(mods GLOBAL PROPERTY TARNIX_${layer}_MODULES)
  add_library(${libname} INTERFACE)
  target_link_libraries(${libname} INTERFACE ${mods} ${ARGN})
endfunction()

# Gives a test or benchmark target TARNIX_SOURCE_DIR (tests/support/source_dir.hpp).
# The tree's path lives in one generated object instead of a definition on
# every file, and __FILE__ (gtest's failure locations) is written relative to
# the tree, so that nothing in these targets' preprocessed files names the
# tree's location: with a cache base_dir, two copies of the tree then share
# their test objects in the compiler cache.
function(tarnix_use_source_dir target)
  if(NOT TARGET tarnix_test_source_dir)
    set(source ${CMAKE_BINARY_DIR}/generated/tests/source_dir.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT [=[
#include "tests/support/source_dir.hpp"

const char* tarnix_source_dir_path() { return R"tarnix_path(@CMAKE_SOURCE_DIR@)tarnix_path"; }
]=] @ONLY)
    add_library(tarnix_test_source_dir STATIC ${source})
    target_include_directories(tarnix_test_source_dir PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
  target_link_libraries(${target} PRIVATE tarnix_test_source_dir)
  target_compile_options(${target} PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/source_dir.hpp"
                                           "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
endfunction()

function(tarnix_test name)
  # SERIAL: the test sends simulated input to the shared display, so it runs alone.
  # PER_CASE: each case in a process of its own (cases that need a fresh
  # toolkit or program state); otherwise see tarnix_add_gtest.
  cmake_parse_arguments(T "SERIAL;PER_CASE" "SHARDS" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tarnix_use_source_dir(${name})
  set(serial)
  if(T_SERIAL)
    set(serial SERIAL)
  endif()
  if(T_PER_CASE)
    set(serial_property FALSE)
    if(T_SERIAL)
      set(serial_property TRUE)
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}" RUN_SERIAL ${serial_property})
  else()
    tarnix_add_gtest(${name} ${serial} SHARDS "${T_SHARDS}" LABELS ${T_LABELS} ENV ${T_ENV})
  endif()
endfunction()

# Registers a GoogleTest executable with ctest as one test that runs all its
# cases in one process (or as SHARDS tests, each running its share of the
# cases). Under the sanitizers a process start costs far more than most cases,
# so this is much cheaper than a process per case. A failing case shows by
# name in the test's output, and every run writes its cases' results to
# test-results/ for the summary that scripts/test prints.
function(tarnix_add_gtest name)
  cmake_parse_arguments(G "SERIAL" "SHARDS" "LABELS;ENV" ${ARGN})
  if(NOT G_SHARDS)
    set(G_SHARDS 1)
  endif()
  set(results ${CMAKE_BINARY_DIR}/test-results)
  math(EXPR last "${G_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(env GTEST_BRIEF=1 ${G_ENV})
    if(G_SHARDS EQUAL 1)
      set(test_name ${name})
    else()
      set(test_name ${name}.${shard})
      list(APPEND env GTEST_TOTAL_SHARDS=${G_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${test_name} COMMAND ${name} --gtest_output=xml:${results}/${test_name}.xml)
    set_tests_properties(${test_name} PROPERTIES
      LABELS "${G_LABELS}" ENVIRONMENT "${env}" RUN_SERIAL ${G_SERIAL}
      TIMEOUT 1800)
  endforeach()
endfunction()

function(tarnix_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${CMAKE_SOURCE_DIR}/bench/support/heap_setup.cpp)
  target_link_libraries(${name} PRIVATE ${B_DEPS} tarnix_platform_base benchmark::benchmark)
  tarnix_use_source_dir(${name})
endfunction()

# Adds every existing subfolder that has a CMakeLists.txt, in the given order.
macro(tarnix_add_existing)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
