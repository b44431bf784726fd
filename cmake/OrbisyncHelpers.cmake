# orbisync_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LONG <label>])
# One GoogleTest executable per subsystem folder; every TEST becomes its own ctest
# entry, discovered when ctest runs so that a build never has to execute tests.
function(orbisync_add_gtest name)
  cmake_parse_arguments(ARG "" "LONG;PREFIX" "SOURCES;LIBS" ${ARGN})
  # LONG: the tests of the executable run for minutes each; they get this label and a
  # two-hour limit instead of the usual five minutes.
  set(properties TIMEOUT 300)
  if(ARG_LONG)
    set(properties TIMEOUT 7200 LABELS ${ARG_LONG})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    ORBISYNC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORBISYNC_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # PREFIX: put before each test's name, for a second program built from the same tests.
  set(prefix "")
  if(ARG_PREFIX)
    set(prefix TEST_PREFIX ${ARG_PREFIX})
  endif()
  gtest_discover_tests(${name}
    ${prefix}
    DISCOVERY_MODE PRE_TEST
    # Listing the tests of a large sanitizer build can take seconds on a loaded machine;
    # the default five would fail the whole run.
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# orbisync_library(<name> <sources...>): a static library of one subsystem with the
# project root on its include path (headers are included as "foundation/XStr.h").
function(orbisync_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()
