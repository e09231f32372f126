# The Windows build's tests, run under wine: the unit tests that need no POSIX system, the
# example, and the Windows side of the seam and of the programs. GoogleTest is built from
# Debian's sources (googletest), as no Windows build of it is packaged.
set(MARLET_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${MARLET_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "The Windows tests build GoogleTest from its sources, which are not in "
                      "${MARLET_GOOGLETEST_SOURCE}: install googletest (apt-get install googletest), "
                      "or configure with -DMARLET_TESTS=OFF to build the programs alone.")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${MARLET_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

add_library(test_support STATIC
  support/vrk_builder.cpp
  support/example_file.cpp
  support/process_win32.cpp
  support/files.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC marlet_core)
marlet_target_options(test_support)
target_compile_options(test_support PUBLIC -Wno-missing-field-initializers)

add_executable(marlet_tests
  layout_test.cpp
  names_test.cpp
  parser_test.cpp
  merge_test.cpp
  unfinished_test.cpp
  example_test.cpp
  windows_test.cpp)
target_link_libraries(marlet_tests PRIVATE marlet_list_core test_support GTest::gtest_main)
marlet_target_options(marlet_tests)
# The programs are started by their paths as wine sees them: the Linux root is drive Z:.
target_compile_definitions(marlet_tests PRIVATE
  MARLET_BINARY="Z:$<TARGET_FILE:marlet>"
  MARLET_LIST_BINARY="Z:$<TARGET_FILE:marlet-list>"
  MARLET_CHECK_BINARY="Z:$<TARGET_FILE:marlet-check>"
  EXAMPLES_DIR="Z:${PROJECT_SOURCE_DIR}/examples")
add_dependencies(marlet_tests marlet marlet-list marlet-check)
gtest_discover_tests(marlet_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT WINEDEBUG=-all)
