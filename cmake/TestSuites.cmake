# Run by ctest before the tests (a TEST_INCLUDE_FILES script of
# sorvane_test_executable): lists the test suites of one GoogleTest program
# and adds one test per suite, which runs the suite's tests in one process.
#
# Input variables: PROGRAM (the test program), LIST_FILE (where the tests
# are written, kept until the program is rebuilt), LABEL, WORKDIR, TIMES_FILE
# (cmake/SuiteTimes.txt: the seconds the longer suites take) and SANITIZED
# (ON in a sanitizer's build, whose tests run several times slower).
#
# Every suite gets a timeout of its own, so that a hung suite fails with its
# name within minutes: four times its time in TIMES_FILE, at least 150 s (the
# time of every suite not listed there) and at most 300 s; under a sanitizer
# twelve times its time, at least 150 s. Suites marked "jack" there run one
# at a time (RESOURCE_LOCK jack) with 300 s. The program is told its
# timeout (SORVANE_TEST_TIMEOUT): 30 s before it, it prints the case that
# runs and every thread's stacks, and aborts (tests/support/TestMain.cpp);
# so a suite not listed has 120 s to run, longer than an end-to-end test's
# patience with a program that does not end (60 s), so that the test says
# so with the program's stacks first.
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "The test program ${PROGRAM} is not built")
endif()
if(NOT EXISTS "${LIST_FILE}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST_FILE}" OR
   "${TIMES_FILE}" IS_NEWER_THAN "${LIST_FILE}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LIST_FILE}")
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${WORKDIR}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                  TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${errors}")
  endif()
  # "Suite." lines, each followed by "  Test" lines; typed and value-
  # parameterised ones carry a "  # TypeParam = ..." comment. A suite or test
  # named DISABLED_... does not run unless asked; it is left out.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite "")
      endif()
    elseif(suite AND line MATCHES "^  ([^ ]+)$" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      # (list(FIND): ctest reads this under old policies, without IN_LIST)
      list(FIND suites "${suite}" known)
      if(known EQUAL -1)
        list(APPEND suites "${suite}")
      endif()
    endif()
  endforeach()
  if(SANITIZED)
    set(floor 150)
    set(factor 12)
  else()
    set(floor 150)
    set(factor 4)
  endif()
  if(EXISTS "${TIMES_FILE}")
    file(STRINGS "${TIMES_FILE}" times REGEX "^[^#]")
    foreach(line IN LISTS times)
      if(line MATCHES "^([^ ]+) +([0-9]+)( +jack)?$")
        set("seconds_${CMAKE_MATCH_1}" ${CMAKE_MATCH_2})
        if(CMAKE_MATCH_3)
          set("jack_${CMAKE_MATCH_1}" ON)
        endif()
      endif()
    endforeach()
  endif()
  set(script "")
  foreach(suite IN LISTS suites)
    set(timeout ${floor})
    if(DEFINED "seconds_${suite}")
      math(EXPR scaled "${seconds_${suite}} * ${factor}")
      if(scaled GREATER timeout)
        set(timeout ${scaled})
      endif()
    endif()
    set(lock "")
    if(DEFINED "jack_${suite}")
      set(timeout 300)
      set(lock " RESOURCE_LOCK jack")
    endif()
    if(timeout GREATER 300)
      set(timeout 300)
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${timeout}${lock}"
      " SKIP_RETURN_CODE 77 WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " ENVIRONMENT [==[SORVANE_TEST_TIMEOUT=${timeout}]==])\n")
  endforeach()
  file(WRITE "${LIST_FILE}" "${script}")
endif()
include("${LIST_FILE}")
