# The Windows build's tests, run under wine: the unit tests that need no POSIX system, the
# example, and the Windows side of the seam and of the programs.
add_executable(marlet_tests ${MARLET_PORTABLE_TESTS} windows_test.cpp)
target_link_libraries(marlet_tests PRIVATE marlet_check_core test_support GTest::gtest_main)
marlet_target_options(marlet_tests)
# The programs are started by their paths as wine sees them: the Linux root is drive Z:.
target_compile_definitions(marlet_tests PRIVATE
  MARLET_BINARY="Z:$<TARGET_FILE:marlet>"
  MARLET_LIST_BINARY="Z:$<TARGET_FILE:marlet-list>"
  MARLET_CHECK_BINARY="Z:$<TARGET_FILE:marlet-check>"
  EXAMPLES_DIR="Z:${PROJECT_SOURCE_DIR}/examples")
add_dependencies(marlet_tests marlet marlet-list marlet-check)
gtest_discover_tests(marlet_tests DISCOVERY_TIMEOUT 120 PROPERTIES ENVIRONMENT WINEDEBUG=-all)
# The tests of the code page again under two more ANSI code pages, which wine takes from LANG.
foreach(case "1251;ru_RU.UTF-8" "932;ja_JP.UTF-8")
  list(GET case 0 code_page)
  list(GET case 1 lang)
  foreach(test Windows.JsonReadsAsWindowsProgramsReadIt
               Windows.Utf8AndUtf16EditFilesBecomeTheAnsiCodePagesBytes)
    add_test(NAME ${test}.${code_page} COMMAND marlet_tests --gtest_filter=${test})
    set_tests_properties(${test}.${code_page} PROPERTIES
      ENVIRONMENT "WINEDEBUG=-all;LANG=${lang};LC_ALL=${lang};MARLET_TEST_ACP=${code_page}")
  endforeach()
endforeach()
