# The native tree's tests of the plug-in's lock layer arithmetic
# (dll/LockTimes.h, which holds no platform state): natively with the
# sanitizers, and built as 32-bit code and run under qemu-i386, which runs
# on a machine whose kernel executes no 32-bit code. The 32-bit build's
# time_t and long are 32 bits, as a 32-bit Linux program's are.
set(BRENVIK_LT_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(BRENVIK_LT_SOURCES ${BRENVIK_LT_DIR}/tests/test_lock_times.cpp)
set(BRENVIK_LT_HEADERS ${BRENVIK_LT_DIR}/dll/LockTimes.h ${BRENVIK_LT_DIR}/tests/probe/FarTimes.h)

add_executable(brenvik_lock_times_tests ${BRENVIK_LT_SOURCES})
target_include_directories(brenvik_lock_times_tests PRIVATE ${BRENVIK_LT_DIR}/dll ${BRENVIK_LT_DIR}/tests/probe)
target_link_libraries(brenvik_lock_times_tests PRIVATE GTest::gtest_main Threads::Threads)
add_test(NAME brenvik_lock_times_tests COMMAND brenvik_lock_times_tests)
set_tests_properties(brenvik_lock_times_tests PROPERTIES TIMEOUT 120)

# The same test as a static 32-bit program (package g++-i686-linux-gnu),
# with GoogleTest from Debian's sources; signed overflow in it traps.
find_program(BRENVIK_I386_CXX NAMES i686-linux-gnu-g++)
set(BRENVIK_LT_I386 ${CMAKE_CURRENT_BINARY_DIR}/brenvik_lock_times_tests_i386)
if(BRENVIK_I386_CXX)
  set(gt /usr/src/googletest/googletest)
  set(gtest_i386 ${CMAKE_CURRENT_BINARY_DIR}/gtest_i386.o)
  add_custom_command(OUTPUT ${gtest_i386}
    COMMAND ${BRENVIK_I386_CXX} -std=c++17 -O1 -w -pthread -I${gt}/include -I${gt} -c ${gt}/src/gtest-all.cc -o ${gtest_i386}
    DEPENDS ${gt}/src/gtest-all.cc
    COMMENT "GoogleTest as 32-bit Linux code")
  add_custom_command(OUTPUT ${BRENVIK_LT_I386}
    COMMAND ${BRENVIK_I386_CXX} -std=c++17 -O1 -Wall -Wextra -static -pthread
            -fsanitize=undefined -fsanitize-undefined-trap-on-error
            -I${gt}/include -I${BRENVIK_LT_DIR}/dll -I${BRENVIK_LT_DIR}/tests/probe
            ${BRENVIK_LT_SOURCES} ${gt}/src/gtest_main.cc ${gtest_i386} -o ${BRENVIK_LT_I386}
    DEPENDS ${BRENVIK_LT_SOURCES} ${BRENVIK_LT_HEADERS} ${gtest_i386}
    COMMENT "The lock layer's time test as 32-bit Linux code")
  add_custom_target(brenvik_lock_times_tests_i386 ALL DEPENDS ${BRENVIK_LT_I386})
else()
  message(WARNING "no i686-linux-gnu-g++ (package g++-i686-linux-gnu): brenvik_lock_times_tests_i386 will fail")
endif()
# Skipped (exit 77) only where the emulator is missing, with a line saying so.
add_test(NAME brenvik_lock_times_tests_i386
  COMMAND sh -c "ulimit -c 0
if [ ! -x \"$0\" ]; then echo \"$0 was not built: no i686-linux-gnu-g++ (package g++-i686-linux-gnu)\"; exit 1; fi
for q in qemu-i386-static qemu-i386; do
  if command -v $q >/dev/null 2>&1; then echo \"32-bit run under $q\"; exec timeout 100 $q \"$0\"; fi
done
echo 'brenvik_lock_times_tests_i386 skipped: no qemu-i386-static (package qemu-user-static) to run 32-bit code'; exit 77"
    ${BRENVIK_LT_I386})
set_tests_properties(brenvik_lock_times_tests_i386 PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
