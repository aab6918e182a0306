# Fails when a test program whose tests all skip is counted as passed, when one whose other tests
# ran and passed is counted as skipped, when a skip goes unlisted, or when a skip passes where the
# run must have what the test needs (tests/support/Skip.h). Runs a program whose X11 tests skip
# without a display (and whose other tests pass):
#   cmake -DPROGRAM=<test_platform_x11> -P SkipsAreReported.cmake
cmake_minimum_required(VERSION 3.25)

set(without_display ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=KELTO_TEST_REQUIRE
    QT_QPA_PLATFORM=offscreen)

execute_process(COMMAND ${without_display} ${PROGRAM} --gtest_brief=1 --gtest_filter=X11PlatformTest.*
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 77)
  message(FATAL_ERROR "when every test skipped the program must exit with 77 (a skip for CTest), not ${status}:\n${out}${err}")
endif()
if(NOT out MATCHES "kelto-skip: test_platform_x11 X11PlatformTest\\.[A-Za-z]+: needs desktop: ")
  message(FATAL_ERROR "each skip must be listed with what it needs:\n${out}")
endif()

execute_process(COMMAND ${without_display} ${PROGRAM} --gtest_brief=1
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a program whose other tests ran and passed must exit with 0 (it ran), not ${status}:\n${out}${err}")
endif()
if(NOT out MATCHES "kelto-skip: test_platform_x11 X11PlatformTest\\.[A-Za-z]+: needs desktop: ")
  message(FATAL_ERROR "its skips must still be listed with what each needs:\n${out}")
endif()

execute_process(COMMAND ${without_display} KELTO_TEST_REQUIRE=sphinx\ desktop ${PROGRAM} --gtest_brief=1
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "where the run must have the desktop, a test that skips for want of it must fail (exit 1), not ${status}:\n${out}${err}")
endif()
if(NOT out MATCHES "this run must have desktop")
  message(FATAL_ERROR "the failure must say why:\n${out}")
endif()

execute_process(COMMAND ${without_display} KELTO_TEST_REQUIRE=desktop ${PROGRAM} --gtest_brief=1
                --gtest_filter=TerminalEmulators.*
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a program whose tests all ran and passed must exit with 0, not ${status}:\n${out}${err}")
endif()

execute_process(COMMAND ${without_display} KELTO_TEST_REQUIRE=no-such-need ${PROGRAM} --gtest_brief=1
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "unknown need")
  message(FATAL_ERROR "an unknown name in KELTO_TEST_REQUIRE must fail the program (${status}):\n${out}${err}")
endif()
