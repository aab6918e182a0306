# Fails when a test waits for a fixed time (a sleep, then an assertion that something did or did
# not happen: on a loaded machine it passes or fails by luck) or writes a waiting loop of its own.
# Tests wait for events with tests/support/Wait.h (waitUntil, the shared deadline kEventDeadlineMs).
# A sleep that is no wait (a pace, a random instant to kill a child at) says so on its line with
# the words "not a wait".
#   cmake -DTESTS_DIR=<tests> -P EventWaitsOnly.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files ${TESTS_DIR}/*.cpp ${TESTS_DIR}/*.h)
list(FILTER files EXCLUDE REGEX "/support/Wait\\.h$")
list(LENGTH files file_count)
if(file_count EQUAL 0)
  message(FATAL_ERROR "no test sources under ${TESTS_DIR}")
endif()

set(violations "")
set(pattern "(msleep|usleep|sleep_for|sleep_until|qSleep|QTest::qWait\\(|bool (waitFor|pumpUntil)\\()")
foreach(file IN LISTS files)
  file(READ ${file} text)
  # One list element per line (a semicolon would split a line).
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "${pattern}" AND NOT line MATCHES "not a wait")
      file(RELATIVE_PATH name ${TESTS_DIR} ${file})
      string(STRIP "${line}" line)
      list(APPEND violations "${name}: ${line}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "fixed-time waits or waiting loops of their own in tests (use waitUntil from "
                      "tests/support/Wait.h):\n  ${text}")
endif()
