# Helpers shared by every module's CMakeLists.txt.

# Precompiled headers. Most of a unit's compile time is spent parsing the
# standard library's headers, over and over. So two headers are precompiled
# once each and reused:
# - every library's (one header shared by all of them, owned by the target
#   tavio_library_pch; one per library cost more to build than it saved),
#   with clang;
# - every test executable's, in the shared test main (platform/testing), which
#   adds gtest's and gmock's headers, which cost more to parse than most test
#   files themselves.
# Only the standard library's and the test frameworks' headers go in: a header
# of ours there would be seen by every unit, including those that declare a
# name of their own that the header declares too (a test's `Log`, say).
# A header is reused only with the same compile flags: a target whose flags
# change what the headers mean (its own -D or -pthread, say, from a package it
# links) sets TAVIO_OWN_HEADERS and parses its headers itself.
option(TAVIO_PCH "Precompile the common headers once for the libraries and once for the tests" ON)

# The standard headers both precompiled headers hold: those most units include.
set(TAVIO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <functional> <limits> <map> <memory> <mutex> <optional> <ostream> <set>
  <string> <string_view> <thread> <tuple> <utility> <variant> <vector>)

# Called once every module is added (the foundation's tests come before the
# test main that holds the header).
function(tavio_reuse_test_pch)
  get_property(tests GLOBAL PROPERTY TAVIO_TEST_TARGETS)
  if(NOT TAVIO_PCH OR NOT TARGET tavio_testmain)
    return()
  endif()
  foreach(test IN LISTS tests)
    get_target_property(own ${test} TAVIO_OWN_HEADERS)
    if(NOT own)
      target_precompile_headers(${test} REUSE_FROM tavio_testmain)
    endif()
  endforeach()
endfunction()

# Called once every module (and the fuzz harnesses) is added: the libraries'
# shared header, compiled in a target of its own with the libraries' flags
# (the directory's, no more).
function(tavio_reuse_library_pch)
  # And the programs built with the libraries' flags (the fuzz harnesses).
  get_property(libraries GLOBAL PROPERTY TAVIO_LIBRARY_TARGETS)
  get_property(programs GLOBAL PROPERTY TAVIO_LIBRARY_PCH_USERS)
  list(APPEND libraries ${programs})
  # Clang only: GCC 12, given the standard headers precompiled, no longer
  # keeps its optimiser's warnings about them (-Warray-bounds on std::string
  # copies inlined at -O2) to itself, and the ordinary build must stay quiet.
  # CI's build is clang's.
  if(NOT TAVIO_PCH OR NOT libraries OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/tavio_library_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The libraries' precompiled header is compiled with this empty unit.\n")
  endif()
  add_library(tavio_library_pch STATIC ${source})
  target_precompile_headers(tavio_library_pch PRIVATE ${TAVIO_PCH_HEADERS})
  foreach(library IN LISTS libraries)
    get_target_property(own ${library} TAVIO_OWN_HEADERS)
    if(NOT own)
      target_precompile_headers(${library} REUSE_FROM tavio_library_pch)
    endif()
  endforeach()
endfunction()

# Test code is compiled for the compiler's time, not the program's: gtest's
# macros and the tests' lambdas cost two to three times as much to build at -O2
# with full debug information as at -Og with line tables, and the tests spend
# their time in the libraries, which keep the build type's flags. The test
# main, whose precompiled header every test reuses, takes the same options, so
# the header always matches (the sanitizer build uses -O0).
set(TAVIO_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING "Extra compile options of test code (after the build type's)")

# Batches. What remains of a unit's time after the precompiled header is our
# own headers and the template code they instantiate (gtest's matchers,
# std::function, lambdas), which the sanitizers make large and which every
# unit parses and emits again. A module's files are compiled a batch at a
# time, a batch being one of those cmake/UnityGroups.cmake lists: about half
# the compile time of those files. scripts/unity-groups writes the batches
# and checks each one as this function builds it (the same files included in
# the same order), so what was checked is what is built. A file no batch
# names (new, or one that clashed wherever it was put) is compiled on its
# own, so a new file never breaks the build; run the script again to let it
# join. Checked with clang, CI's compiler, so on by default with clang only.
# A batch includes its files by their path from the source root, so that its
# text, and so its cache entry, is the same in every checkout.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(tavio_unity_default ON)
else()
  set(tavio_unity_default OFF)
endif()
option(TAVIO_UNITY "Compile the files of each batch cmake/UnityGroups.cmake lists as one unit" ${tavio_unity_default})
include(${CMAKE_CURRENT_LIST_DIR}/UnityGroups.cmake OPTIONAL)

# Called by tavio_library and tavio_tests once the target has its sources.
function(tavio_unity target)
  # The targets scripts/unity-groups makes batches for (tavio_list_unity_targets).
  set_property(GLOBAL APPEND PROPERTY TAVIO_UNITY_TARGETS ${target})
  if(NOT TAVIO_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(relatives)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    list(APPEND relatives ${relative})
  endforeach()
  set(number 1)
  while(DEFINED TAVIO_UNITY_${target}_${number})
    # The batch's files that the target still has, in the batch's order.
    set(members)
    set(text)
    foreach(relative IN LISTS TAVIO_UNITY_${target}_${number})
      if(relative IN_LIST relatives)
        list(APPEND members ${relative})
        string(APPEND text "#include \"${relative}\"\n")
      endif()
    endforeach()
    list(LENGTH members count)
    if(count GREATER 1)
      foreach(relative IN LISTS members)
        set_source_files_properties(${CMAKE_SOURCE_DIR}/${relative} PROPERTIES HEADER_FILE_ONLY ON)
      endforeach()
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${number}.cpp)
      # Written only when it changes, so that a new configure rebuilds nothing.
      file(WRITE ${unit}.new "// A batch of ${target} compiled together (cmake/Tavio.cmake).\n${text}")
      configure_file(${unit}.new ${unit} COPYONLY)
      target_sources(${target} PRIVATE ${unit})
    endif()
    math(EXPR number "${number} + 1")
  endwhile()
endfunction()

# Called once every module is added: the targets that compile in batches, for
# scripts/unity-groups.
function(tavio_list_unity_targets)
  get_property(targets GLOBAL PROPERTY TAVIO_UNITY_TARGETS)
  string(REPLACE ";" "\n" text "${targets}")
  file(WRITE ${CMAKE_BINARY_DIR}/unity-targets.txt.new "${text}\n")
  configure_file(${CMAKE_BINARY_DIR}/unity-targets.txt.new ${CMAKE_BINARY_DIR}/unity-targets.txt COPYONLY)
endfunction()

# tavio_library(NAME [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# One static library per module. Without SOURCES, every .cpp in the folder
# (not in tests/) is taken.
function(tavio_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavio_unity(${name})
  set_property(GLOBAL APPEND PROPERTY TAVIO_LIBRARY_TARGETS ${name})
endfunction()

# tavio_tests(NAME [SOURCES ...] DEPS ... [OWN_PROCESS REGEX ...])
# OWN_PROCESS: the cases (Suite.Case, matched by any REGEX) that each need a
# process of their own, because what they check lasts for the process (a
# library once loaded stays mapped, say).
# One gtest executable per module, its cases registered with CTest in groups
# (cmake/TestGroups.cmake). The shared test main gives each case its own
# TAVIO_HOME and a fresh main run loop.
function(tavio_tests name)
  if(NOT TAVIO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;OWN_PROCESS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVIO_TEST_COMPILE_OPTIONS})
  tavio_unity(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavio_testmain GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY TAVIO_TEST_TARGETS ${name})
  # The cases are listed when the program is newer than its list (before the
  # tests run, as gtest_discover_tests' PRE_TEST does) and run in groups
  # (cmake/TestGroups.cmake says why and how). The listing is a script of its
  # own, so that scripts/test can list every program side by side before
  # CTest reads the lists one after another.
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake)
  set(list_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_list.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  set(script ${CMAKE_SOURCE_DIR}/cmake/TestGroups.cmake)
  set(costs ${CMAKE_SOURCE_DIR}/scripts/ctest-costs.txt)
  file(GENERATE OUTPUT ${list_script} CONTENT
"set(exe [==[$<TARGET_FILE:${name}>]==])
if(EXISTS \"\${exe}\" AND (NOT EXISTS [==[${list_file}]==] OR \"\${exe}\" IS_NEWER_THAN [==[${list_file}]==]
   OR [==[${script}]==] IS_NEWER_THAN [==[${list_file}]==] OR [==[${costs}]==] IS_NEWER_THAN [==[${list_file}]==]))
  set(TEST_EXECUTABLE \"\${exe}\")
  set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
  set(CTEST_FILE [==[${list_file}]==])
  set(COSTS_FILE [==[${costs}]==])
  set(TEST_RESOURCES [==[${TAVIO_RESOURCE_DIR}]==])
  set(TEST_TIMEOUT 300)
  # A group of sub-second cases stays well inside the timeout on a busy machine.
  set(GROUP_SIZE 12)
  # A case that took this long alone keeps a process of its own, and a group
  # holds about this long of cases at most (cmake/TestGroups.cmake).
  set(ALONE_SECONDS 15)
  set(GROUP_SECONDS 30)
  set(OWN_PROCESS [==[${ARG_OWN_PROCESS}]==])
  # Listing a program's cases takes a fraction of a second alone, but
  # starting a sanitizer build's program on a busy machine took over 5 s.
  set(DISCOVERY_TIMEOUT 120)
  include([==[${script}]==])
endif()
")
  file(GENERATE OUTPUT ${include_file} CONTENT
"include([==[${list_script}]==])
if(EXISTS [==[${list_file}]==] AND EXISTS [==[$<TARGET_FILE:${name}>]==])
  include([==[${list_file}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
