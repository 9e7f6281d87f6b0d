# kw_library(<target> [LINK <libs>...])
# A subsystem library made of every .cpp below the calling folder.
# Backends that must be chosen live in a folder named "backend" and are
# added by the caller; "registry", "sdl", "gl", "audiokit" and "uikit" are separate targets of their own.
function(kw_library name)
  cmake_parse_arguments(KW "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(backend|registry|sdl|gl|audiokit|uikit)/")
  if(NOT srcs)
    # A layer with headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KW_LINK} Threads::Threads)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KW_LINK} Threads::Threads)
endfunction()

# kw_test(<target> [OWN_MAIN] LINK <libs>...)
# One GoogleTest executable per subsystem, made of every .cpp below the
# calling folder, each test registered with CTest.
# OWN_MAIN: one of the sources defines main (to run the library's start-up
# registration before any test).
function(kw_test name)
  cmake_parse_arguments(KW "OWN_MAIN" "" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${KW_LINK} GTest::gtest)
  if(NOT KW_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  kw_add_test_suites(${name} PROPERTIES TIMEOUT 600)
endfunction()

# kw_add_test_suites(<target> [PREFIX <prefix>] [FILTER <gtest filter>]
#                    [PROPERTIES <name> <value>...])
# Registers one CTest test per GoogleTest suite of <target>, named
# <prefix><suite> and running "<suite>.*" in one process. A process for
# every single test spent most of the test command's time starting large
# sanitized executables; a suite's tests share their fixture's set-up and
# tear-down anyway. The suites are listed after each link, so the tests
# follow the sources without a new configure. FILTER narrows the listing.
# No skip pattern is set: one skipped test would mark its whole suite
# skipped, whatever its other tests did.
function(kw_add_test_suites target)
  cmake_parse_arguments(KW "" "PREFIX;FILTER" "PROPERTIES" ${ARGN})
  get_property(calls TARGET ${target} PROPERTY KW_SUITE_LISTINGS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(TARGET ${target} PROPERTY KW_SUITE_LISTINGS ${calls})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${calls}")
  set(props "WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]")
  list(LENGTH KW_PROPERTIES length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET KW_PROPERTIES ${i} key)
      list(GET KW_PROPERTIES ${j} value)
      string(APPEND props " [==[${key}]==] [==[${value}]==]")
    endforeach()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${target}>" -D "FILTER=${KW_FILTER}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "OUT=${base}_list.cmake"
            -P ${PROJECT_SOURCE_DIR}/cmake/kw_list_suites.cmake
    BYPRODUCTS "${base}_list.cmake"
    VERBATIM)
  # Read by CTest: the listing names the suites; the tests and their
  # properties are made here, so a new configure changes them without a
  # new link.
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS [==[${base}_list.cmake]==])
  include([==[${base}_list.cmake]==])
  set(kw_prefix [==[${KW_PREFIX}]==])
  foreach(suite IN LISTS kw_suites)
    add_test(\"\${kw_prefix}\${suite}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${kw_prefix}\${suite}\" PROPERTIES ${props})
  endforeach()
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# kw_bench(<target> [OWN_MAIN] LINK <libs>...)
# OWN_MAIN: one of the sources defines main (to print ratios after the run).
function(kw_bench name)
  cmake_parse_arguments(KW "OWN_MAIN" "" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${KW_LINK} benchmark::benchmark)
  if(NOT KW_OWN_MAIN)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
