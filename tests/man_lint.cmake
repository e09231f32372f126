# Every man page renders without a warning: `groff -man -ww -z` prints nothing.
#   cmake -DGROFF=PATH -DPAGES="a.1;b.1" -P man_lint.cmake
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to check the man pages (apt-get install groff)")
endif()
foreach(page ${PAGES})
  execute_process(COMMAND ${GROFF} -man -ww -z ${page} OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "${page}: ${out}${err}")
  endif()
endforeach()
