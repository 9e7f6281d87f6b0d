# kw_library(<target> [LINK <libs>...])
# A subsystem library made of every .cpp below the calling folder.
# Backends that must be chosen live in a folder named "backend" and are
# added by the caller; "registry", "sdl" and "gl" are separate targets of their own.
function(kw_library name)
  cmake_parse_arguments(KW "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(backend|registry|sdl|gl)/")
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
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
