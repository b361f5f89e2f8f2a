# Helpers shared by the components' CMakeLists.

# The loopback update server and the python3 that runs it, handed to every
# test program as Unix paths (SUITE_PYTHON3, SUITE_UPDATE_SERVER).
find_program(SUITE_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SUITE_PYTHON3)
  find_program(SUITE_PYTHON3 NAMES python3)
endif()
set(SUITE_UPDATE_SERVER ${CMAKE_SOURCE_DIR}/Outside/UpdateServer/update_server.py)

option(SUITE_TEST_PCH "Precompile the common headers of each test program" ON)

# suite_add_wine_test(<name> SOURCES ... LIBS ...)
# A GoogleTest program run under Wine through the repo's runner.
function(suite_add_wine_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest)
  # Every test source starts with the same large headers (the platform's and
  # the test framework's): they are compiled once per test program.
  if(SUITE_TEST_PCH)
    target_precompile_headers(${name} PRIVATE <windows.h> <gtest/gtest.h> <gmock/gmock.h>
                              <string> <vector> <map> <thread> <chrono>)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SUITE_BUILD_DIR=${CMAKE_BINARY_DIR};SUITE_BIN_DIR=${SUITE_BIN_DIR}")
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "SUITE_PYTHON3=${SUITE_PYTHON3}" "SUITE_UPDATE_SERVER=${SUITE_UPDATE_SERVER}")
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
