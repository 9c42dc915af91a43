# Run by ctest before the tests (a TEST_INCLUDE_FILES script of
# sorvane_test_executable): lists the test suites of one GoogleTest program
# and adds one test per suite, which runs the suite's tests in one process.
#
# Input variables: PROGRAM (the test program), LIST_FILE (where the tests
# are written, kept until the program is rebuilt), LABEL, TIMEOUT (seconds a
# suite may run), WORKDIR.
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "The test program ${PROGRAM} is not built")
endif()
if(NOT EXISTS "${LIST_FILE}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST_FILE}")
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
  set(script "")
  foreach(suite IN LISTS suites)
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${TIMEOUT}"
      " SKIP_RETURN_CODE 77 WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
  endforeach()
  file(WRITE "${LIST_FILE}" "${script}")
endif()
include("${LIST_FILE}")
