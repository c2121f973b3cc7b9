# Helpers shared by every module's CMakeLists.txt.

# Precompiled headers: gtest's and gmock's headers cost more to parse than
# most test files themselves, so the shared test main precompiles them once
# (platform/testing) and every test executable reuses that header. Libraries
# take none: a header of their own per library cost more to build than it saved.
option(TAVIO_PCH "Precompile the test headers once for every test executable" ON)

# Called once every module is added (the foundation's tests come before the
# test main that holds the header).
function(tavio_reuse_test_pch)
  get_property(tests GLOBAL PROPERTY TAVIO_TEST_TARGETS)
  if(NOT TAVIO_PCH OR NOT TARGET tavio_testmain)
    return()
  endif()
  foreach(test IN LISTS tests)
    # A test whose flags change what the headers mean says so (TAVIO_OWN_HEADERS).
    get_target_property(own ${test} TAVIO_OWN_HEADERS)
    if(NOT own)
      target_precompile_headers(${test} REUSE_FROM tavio_testmain)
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
endfunction()

# tavio_tests(NAME [SOURCES ...] DEPS ...)
# One gtest executable per module, every case registered with CTest.
# The shared test main gives each test process its own TAVIO_HOME.
function(tavio_tests name)
  if(NOT TAVIO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVIO_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tavio_testmain GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY TAVIO_TEST_TARGETS ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One variable only: test discovery splits every list in PROPERTIES into
    # separate words, so a second variable would silently become a property
    # name (the test main sets the audio sink instead).
    PROPERTIES ENVIRONMENT "TAVIO_RESOURCES=${TAVIO_RESOURCE_DIR}"
               TIMEOUT 300)
endfunction()
