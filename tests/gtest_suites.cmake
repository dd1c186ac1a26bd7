# Registers one CTest test per GoogleTest suite of a test program, each running the whole suite in one
# process: under the sanitizers a process takes long to start and to end, and one per test spent most of the
# tier's time there. Run after each link (see tarnwick_test_tier in tests/CMakeLists.txt):
#   cmake -DPROGRAM=<test program> -DOUTPUT=<CTest file> -DLABEL=<tier> -P gtest_suites.cmake
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}): ${errors}")
endif()

# Suites start at the line's first column and end with a dot ("Suite." or "Prefix/Suite/0.  # TypeParam = …");
# their tests follow, indented.
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    continue()
  endif()
  set(suite ${CMAKE_MATCH_1})
  set(name "${LABEL}.${suite}")
  string(APPEND content "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL})\n")
  if(suite MATCHES "^DISABLED_")
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${content}")
