# The names ctest gives the unit tests: each test's own name, nothing printed from a parameter
# (a structure prints as its bytes, pointers among them, which change from run to run) and no
# comment of the listing. Run with -DBUILD_DIR=the build tree.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N -L unit WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${err}")
endif()
string(REPLACE ";" "<semicolon>" out "${out}")
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" lines "${out}")
set(bad "")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  list(APPEND names "${name}")
  if(NOT name MATCHES "^[A-Za-z0-9_./-]+$")
    string(APPEND bad "\n  ${name}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names that are not plain names:${bad}")
endif()
# The parameterized suites are named by their cases.
foreach(want "Table/ProfileRules.AcceptsOrRefuses/not_json" "Table/RemarksRule.SwitchesBackupFallback/white_list"
             "Paths/RelayTest.SlowReaderLosesNothing/Copied")
  if(NOT want IN_LIST names)
    message(FATAL_ERROR "no test named ${want}")
  endif()
endforeach()
