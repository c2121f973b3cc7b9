# Run by CTest (cmake -P semantics, from the include file tavio_tests writes)
# whenever a test program is newer than its list of tests: asks the program
# for its cases and writes one CTest test for each group of them.
#
# Why groups: under the sanitizers a test process costs about half a second of
# CPU before and after its case does anything (loading some seventy shared
# libraries and relocating a large executable, poisoning the globals' shadow,
# the leak check's scan of memory at exit), more than most cases themselves.
# So the cases of one suite run in one process, a few dozen at most, and the
# test main gives each case its fresh world (home folder, main run loop,
# observers, defaults, clock) as before. A case that a recent run found slow
# (it is named in scripts/ctest-costs.txt) keeps a process of its own and its
# own name, so that the slowest cases still start first and side by side; so
# does a case whose module says it checks what lasts for the process
# (tavio_tests' OWN_PROCESS: a library once loaded stays loaded, say).
#
# Input variables: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, COSTS_FILE,
# TEST_RESOURCES (TAVIO_RESOURCES of every test), TEST_TIMEOUT, GROUP_SIZE,
# DISCOVERY_TIMEOUT, OWN_PROCESS (regular expressions: the cases that need a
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

# The cases that run alone: those a recent run found slow.
set(alone)
if(EXISTS "${COSTS_FILE}")
  file(STRINGS "${COSTS_FILE}" cost_lines REGEX "^[^ ]+ [0-9]+ [0-9.]+$")
  foreach(line IN LISTS cost_lines)
    string(REGEX REPLACE " .*" "" name "${line}")
    # Group names (Suite.*) are costs of groups, not cases.
    if(NOT name MATCHES "\\*")
      list(APPEND alone "${name}")
    endif()
  endforeach()
endif()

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

# flush_suite(): the groups of the suite read so far.
macro(flush_suite)
  list(LENGTH members member_count)
  if(member_count GREATER 0)
    math(EXPR group_count "(${member_count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
    set(index 0)
    set(group_filter_0 "")
    foreach(member IN LISTS members)
      # Groups of about the same size, in the suite's order.
      math(EXPR group "${index} * ${group_count} / ${member_count}")
      if(index EQUAL 0 OR NOT group EQUAL previous_group)
        set(group_filter_${group} "${suite}.${member}")
      else()
        string(APPEND group_filter_${group} ":${suite}.${member}")
      endif()
      set(previous_group ${group})
      math(EXPR index "${index} + 1")
    endforeach()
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
  elseif(own_process OR full IN_LIST alone)
    add_group_test("${full}" "${full}" TRUE)
  else()
    list(APPEND members "${case}")
  endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")

cmake_policy(POP)
