# Registers a GoogleTest program's tests with CTest, run after each link (see tarnwick_test_tier in
# tests/CMakeLists.txt) into a file CTest includes:
#   cmake -DPROGRAM=<test program> -DOUTPUT=<CTest file> -DLABEL=<tier> -DPER_SUITE=ON|OFF [-DRULES=<file>]
#         [-DX_SESSIONS=<n>] -P gtest_register.cmake
# A test per case is named "<Suite>.<Test>" and runs that case alone. With PER_SUITE, each suite is one test
# instead, named "<Suite>.*", that runs the whole suite in one process: under the sanitizers a process takes
# long to start and to end, and one per case spent most of the tier's time there. A RULES file decides that per
# suite instead; it defines
#   tarnwick_suite_rules(<suite> <one-per-suite variable> <properties variable>)
# which sets whether the suite runs as one test, and the CTest properties its tests get besides their label
# (resource groups, cost). X_SESSIONS is passed on to it.
# With -DSHARDS=<n>, the program is instead n tests, "<name>.shard<i>of<n>" (NAME, by default the tier), each
# running its share of every case (GoogleTest's sharding) in one process: the sanitized unit tier, where starting
# and ending a process per suite took about two thirds of the tier's processor time. -DSANITIZED=ON gives those
# tests the sanitizers' options: leaks are errors, and a fault ends the run with its stack.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}): ${errors}")
endif()
if(RULES)
  include(${RULES})
else()
  function(tarnwick_suite_rules suite per_suite properties)
    set(${per_suite} ${PER_SUITE} PARENT_SCOPE)
    set(${properties} "" PARENT_SCOPE)
  endfunction()
endif()

set(content "")
if(SHARDS)
  if(NOT NAME)
    set(NAME ${LABEL})
  endif()
  set(sanitizer_options "")
  if(SANITIZED)
    set(sanitizer_options ";ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  math(EXPR last "${SHARDS} - 1")
  foreach(index RANGE ${last})
    set(name "${NAME}.shard${index}of${SHARDS}")
    string(APPEND content "add_test([==[${name}]==] [==[${PROGRAM}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS ${LABEL} "
      "ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${SHARDS};GTEST_SHARD_INDEX=${index}${sanitizer_options}]==])\n")
  endforeach()
  file(WRITE ${OUTPUT} "${content}")
  return()
endif()
# One CTest test: `name` runs the program with `filter`.
function(register name filter extra_properties)
  string(APPEND content "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
  set(properties LABELS ${LABEL} ${extra_properties})
  list(JOIN properties " " properties)
  string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
  if(filter MATCHES "(^|[./])DISABLED_")
    string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
  set(content "${content}" PARENT_SCOPE)
endfunction()

# Suites start at the line's first column and end with a dot ("Suite." or "Prefix/Suite/0.  # TypeParam = …");
# their tests follow, indented ("  Test" or "  Test/Case  # GetParam() = …").
# The names hold neither brackets, semicolons nor backslashes, but a case's printed parameter may
# ("# GetParam() = \"\\x1b[31m\""), and CMake's lists would take them for their own syntax and swallow the lines
# after them: they become blanks before the listing is split into lines.
string(REGEX REPLACE "[][;\\]" " " listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    tarnwick_suite_rules(${suite} per_suite properties)
    if(per_suite)
      register("${suite}.*" "${suite}.*" "${properties}")
    endif()
  elseif(suite AND NOT per_suite AND line MATCHES "^  ([^ #]+)")
    # A suite's case that GoogleTest skips reports "[  SKIPPED ]" and passes; CTest shows it as skipped.
    register("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}"
      "${properties};SKIP_REGULAR_EXPRESSION;[==[\\[  SKIPPED \\]]==]")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${content}")
