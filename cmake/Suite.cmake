# Helpers shared by the components' CMakeLists.

# The loopback update server and the python3 that runs it, handed to every
# test program as Unix paths (SUITE_PYTHON3, SUITE_UPDATE_SERVER).
find_program(SUITE_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SUITE_PYTHON3)
  find_program(SUITE_PYTHON3 NAMES python3)
endif()
set(SUITE_UPDATE_SERVER ${CMAKE_SOURCE_DIR}/Outside/UpdateServer/update_server.py)

option(SUITE_TEST_PCH "Precompile the common headers of the test programs" ON)

# The test programs' own sources (the cases, not the code they test) are built
# with -O1: they run once per case, and their gtest-heavy bodies take about a
# third less compile time than at -O2. The libraries under test keep the
# tree's flags.
set(SUITE_TEST_CXX_OPTIONS $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-O1>)

# Every test source starts with the same large headers (the platform's and the
# test framework's): they are compiled once per tree, into the header of this
# empty library, which every test program reuses.
if(SUITE_TEST_PCH AND TARGET gtest AND TARGET gmock)
  set(_pch_source ${CMAKE_BINARY_DIR}/suite_test_pch.cpp)
  if(NOT EXISTS ${_pch_source})
    file(WRITE ${_pch_source} "// The test programs' precompiled header is built with this file.\n")
  endif()
  add_library(suite_test_pch STATIC ${_pch_source})
  target_link_libraries(suite_test_pch PRIVATE gmock gtest)
  target_compile_options(suite_test_pch PRIVATE ${SUITE_TEST_CXX_OPTIONS})
  target_precompile_headers(suite_test_pch PRIVATE <windows.h> <gtest/gtest.h> <gmock/gmock.h>
                            <string> <vector> <map> <thread> <chrono>)
endif()

# suite_add_wine_test(<name> SOURCES ... LIBS ... [DEPENDS ...] [TIMEOUT s]
#                     [PARTS <gtest filter> ...] [COST n])
# A GoogleTest program run under Wine through the repo's runner.
# PARTS splits a long program into several ctest entries that run side by
# side, each in its own prefix: <name>-1 ... runs the cases of each filter
# (e.g. "UpdateRoad.*"), <name>-rest every other case. COST (about the
# program's seconds) starts the long ones first on a fresh tree, where ctest
# has no times of its own yet.
function(suite_add_wine_test name)
  cmake_parse_arguments(T "" "TIMEOUT;COST" "SOURCES;LIBS;DEPENDS;PARTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} SuiteCaseWatchdog gmock gtest)
  target_compile_options(${name} PRIVATE ${SUITE_TEST_CXX_OPTIONS})
  if(TARGET suite_test_pch)
    target_precompile_headers(${name} REUSE_FROM suite_test_pch)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(tests)
  if(T_PARTS)
    set(i 0)
    set(others)
    foreach(filter IN LISTS T_PARTS)
      math(EXPR i "${i} + 1")
      add_test(NAME ${name}-${i} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND tests ${name}-${i})
      string(APPEND others ":${filter}")
    endforeach()
    string(SUBSTRING "${others}" 1 -1 others)
    add_test(NAME ${name}-rest COMMAND ${name} --gtest_filter=-${others})
    list(APPEND tests ${name}-rest)
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  foreach(t IN LISTS tests)
    set_tests_properties(${t} PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "SUITE_BUILD_DIR=${CMAKE_BINARY_DIR};SUITE_BIN_DIR=${SUITE_BIN_DIR};SUITE_TEST_TIMEOUT=${T_TIMEOUT}")
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
      "SUITE_PYTHON3=${SUITE_PYTHON3}" "SUITE_UPDATE_SERVER=${SUITE_UPDATE_SERVER}")
    if(T_COST)
      set_tests_properties(${t} PROPERTIES COST ${T_COST})
    endif()
  endforeach()
endfunction()

# The Wine runner takes the tree's prefix architecture from this file: win32
# for 32-bit code (run under 32-bit Wine), win64 for 64-bit code.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(SUITE_WINEARCH win32)
  else()
    set(SUITE_WINEARCH win64)
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/wine-arch "${SUITE_WINEARCH}\n")
endif()

# The Wine runner's and make test's own checks under faults
# (scripts/check-runner.sh, in scratch trees of its own under this tree):
# the 64-bit tree's CTest runs the short ones, once: a file-size limit while
# a template is made and while a prefix is copied, a program writing the
# files its prefix shares, and a SIGTERM to CTest. All of them (a damaged
# template made again, CTest's limit, a SIGTERM while a template is made and
# to make test, a SIGKILL to CTest's and to make test's process group too)
# take several minutes more: "make check-runner".
if(CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME runner_checks COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-runner.sh ${CMAKE_BINARY_DIR}/runner-check
           template-limit copy-limit shared-write ctest-term)
  set_tests_properties(runner_checks PROPERTIES TIMEOUT 900 COST 400)
endif()
