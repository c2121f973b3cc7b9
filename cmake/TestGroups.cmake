# Run by CTest (cmake -P semantics, from the include file tavio_tests writes)
# whenever a test program is newer than its list of tests: asks the program
# for its cases and writes one CTest test for each group of them.
#
# Why groups: under the sanitizers a test process costs about half a second of
# CPU before and after its case does anything (loading some seventy shared
# libraries and relocating a large executable, poisoning the globals' shadow,
# the leak check's scan of memory at exit), more than most cases themselves.
# So the cases of one suite run in one process, GROUP_SIZE at most, and the
# test main gives each case its fresh world (home folder, main run loop,
# observers, defaults, clock) as before. scripts/ctest-costs.txt says what each
# case took in a recent run (and each CTest test, for CTest's order): a case
# that took ALONE_SECONDS or more keeps a process of its own and its own name,
# so that the slowest cases still start first and side by side, and a group
# holds no more than GROUP_SECONDS of cases, so that the groups are of about
# the same length and none ends the run late. So does a case whose module
# says it checks what lasts for the process (tavio_tests' OWN_PROCESS: a
# library once loaded stays loaded, say).
#
# Input variables: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, COSTS_FILE,
# TEST_RESOURCES (TAVIO_RESOURCES of every test), TEST_TIMEOUT, GROUP_SIZE,
# GROUP_SECONDS, ALONE_SECONDS, DISCOVERY_TIMEOUT, OWN_PROCESS (regular expressions: the cases that need a
# process of their own, tavio_tests' OWN_PROCESS).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${listing_errors}")
endif()

# What each case took in a recent run, in hundredths of a second (CMake's
# arithmetic is in integers); group names (Suite.*) are costs of groups, not
# of cases. A case no run has timed counts as UNTIMED_COST.
set(UNTIMED_COST 50)
math(EXPR alone_cost "${ALONE_SECONDS} * 100")
math(EXPR group_budget "${GROUP_SECONDS} * 100")
if(EXISTS "${COSTS_FILE}")
  file(STRINGS "${COSTS_FILE}" cost_lines REGEX "^[^ ]+ [0-9]+ [0-9.]+$")
  foreach(line IN LISTS cost_lines)
    if(line MATCHES "^([^ *]+) [0-9]+ ([0-9]+)\\.?([0-9]?)([0-9]?)[0-9]*$")
      set(cost_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
      # A number written with fewer than two decimals.
      if(CMAKE_MATCH_4 STREQUAL "")
        string(APPEND cost_of_${CMAKE_MATCH_1} "0")
      endif()
      if(CMAKE_MATCH_3 STREQUAL "")
        string(APPEND cost_of_${CMAKE_MATCH_1} "0")
      endif()
      math(EXPR cost_of_${CMAKE_MATCH_1} "${cost_of_${CMAKE_MATCH_1}}")
    endif()
  endforeach()
endif()
# case_cost(VAR NAME): the case's cost, UNTIMED_COST if no run timed it.
macro(case_cost var name)
  if(DEFINED "cost_of_${name}")
    set(${var} "${cost_of_${name}}")
  else()
    set(${var} ${UNTIMED_COST})
  endif()
endmacro()

set(script "# Written by cmake/TestGroups.cmake from ${TEST_EXECUTABLE} --gtest_list_tests\n")
set(common_properties
  "ENVIRONMENT [==[TAVIO_RESOURCES=${TEST_RESOURCES}]==] WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]")

# add_group_test(NAME FILTER SKIPPABLE): one CTest test running the cases FILTER names.
# A group's time: TEST_TIMEOUT, what a case alone has, for its first case and
# a fifth of it for each other (a case the costs do not name took under a
# second when last measured), so that a slow machine does not fail a group of
# slowish cases, and a case that hangs still ends its group within minutes.
macro(add_group_test name filter skippable)
  string(REGEX MATCHALL ":" separators "${filter}")
  list(LENGTH separators others)
  math(EXPR timeout "${TEST_TIMEOUT} + ${others} * ${TEST_TIMEOUT} / 5")
  string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${common_properties} TIMEOUT ${timeout}")
  # A single case that skips itself shows as skipped; in a group the others
  # ran, so the group passes and gtest's output names the skipped case.
  if(${skippable})
    string(APPEND script " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND script ")\n")
endmacro()

# flush_suite(): the groups of the suite read so far. As few groups as hold
# the suite within GROUP_SIZE cases and GROUP_SECONDS each, filled in the
# suite's order, each closed once it has its share of the cases or of their
# time, so that they come out of about the same length.
macro(flush_suite)
  list(LENGTH members member_count)
  if(member_count GREATER 0)
    set(suite_cost 0)
    foreach(member IN LISTS members)
      case_cost(cost "${suite}.${member}")
      math(EXPR suite_cost "${suite_cost} + ${cost}")
    endforeach()
    math(EXPR group_count "(${member_count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
    math(EXPR by_cost "(${suite_cost} + ${group_budget} - 1) / ${group_budget}")
    if(by_cost GREATER group_count)
      set(group_count ${by_cost})
    endif()
    if(group_count GREATER member_count)
      set(group_count ${member_count})
    endif()
    set(group 0)
    set(in_group 0)
    set(group_cost 0)
    set(done_cost 0)
    set(index 0)
    foreach(member IN LISTS members)
      case_cost(cost "${suite}.${member}")
      # A group closes once it holds its share of the cases or of their cost
      # (so far: the cases before it and its own), unless it is the last one
      # planned; any group once it holds GROUP_SIZE cases.
      math(EXPR last_group "${group_count} - 1")
      math(EXPR share_cost "${suite_cost} * (${group} + 1) / ${group_count}")
      math(EXPR share_count "(${member_count} * (${group} + 1) + ${group_count} - 1) / ${group_count}")
      math(EXPR with_it "${done_cost} + ${group_cost} + ${cost}")
      if(in_group GREATER 0 AND (in_group GREATER_EQUAL GROUP_SIZE OR (group LESS last_group AND
         (index GREATER_EQUAL share_count OR with_it GREATER share_cost))))
        math(EXPR group "${group} + 1")
        math(EXPR done_cost "${done_cost} + ${group_cost}")
        set(in_group 0)
        set(group_cost 0)
      endif()
      if(in_group EQUAL 0)
        set(group_filter_${group} "${suite}.${member}")
      else()
        string(APPEND group_filter_${group} ":${suite}.${member}")
      endif()
      math(EXPR in_group "${in_group} + 1")
      math(EXPR group_cost "${group_cost} + ${cost}")
      math(EXPR index "${index} + 1")
    endforeach()
    # As many groups as were filled.
    math(EXPR group_count "${group} + 1")
    math(EXPR last "${group_count} - 1")
    foreach(group RANGE ${last})
      if(member_count EQUAL 1)
        add_group_test("${group_filter_${group}}" "${group_filter_${group}}" TRUE)
      elseif(group_count EQUAL 1)
        add_group_test("${suite}.*" "${group_filter_${group}}" FALSE)
      else()
        math(EXPR number "${group} + 1")
        add_group_test("${suite}.*${number}" "${group_filter_${group}}" FALSE)
      endif()
    endforeach()
  endif()
  set(members)
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(members)
foreach(line IN LISTS lines)
  # gtest's comments (a parameter's or a type's print-out) are not part of names.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    flush_suite()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    continue()
  endif()
  string(STRIP "${line}" case)
  set(full "${suite}.${case}")
  set(own_process FALSE)
  foreach(pattern IN LISTS OWN_PROCESS)
    if(full MATCHES "${pattern}")
      set(own_process TRUE)
    endif()
  endforeach()
  if(case MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
    # As gtest_discover_tests shows them: listed, never run.
    string(APPEND script "add_test([==[${full}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${full}]==])\n")
    string(APPEND script "set_tests_properties([==[${full}]==] PROPERTIES DISABLED TRUE)\n")
  else()
    case_cost(cost "${full}")
    if(own_process OR cost GREATER_EQUAL alone_cost)
      add_group_test("${full}" "${full}" TRUE)
    else()
      list(APPEND members "${case}")
    endif()
  endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")

cmake_policy(POP)
