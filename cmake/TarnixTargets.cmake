# Small helpers so that each module declares its sources in its own folder.
#
# tarnix_module(NAME LAYER L SOURCES ... [DEPS ...])
#   A static library for one folder; the layer's library gathers them.
# tarnix_test(NAME SOURCES ... DEPS ... [LABELS ...] [ENV ...])
#   A GoogleTest executable whose cases ctest discovers.
# tarnix_bench(NAME SOURCES ... DEPS ...)
#   A Google Benchmark program (never run by ctest).

function(tarnix_module name)
  cmake_parse_arguments(M "" "LAYER" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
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

function(tarnix_test name)
  # SERIAL: the test sends simulated input to the shared display, so it runs alone.
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TARNIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}" RUN_SERIAL ${serial})
endfunction()

function(tarnix_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE TARNIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# Adds every existing subfolder that has a CMakeLists.txt, in the given order.
macro(tarnix_add_existing)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
