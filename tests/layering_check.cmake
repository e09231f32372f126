# Each floor of the source includes only what lies below it: the file-system seam nothing of the
# program; the structure file, the edit file and the naming of files neither the seam nor the
# driver; the companions' shared room (reading, output, options) nothing of the programs;
# marlet-list nothing of the driver, and marlet-check only its run, which its dry run is; no floor
# anything of the language server, which stands on marlet-check's core.
#   cmake -DSOURCE_DIR=src -P layering_check.cmake
set(rules
  "io|structure_file/ edit_file/ names/ driver/ list/ check/ companions/ lsp/"
  "names|io/ structure_file/ edit_file/ driver/ list/ check/ companions/ lsp/"
  "structure_file|io/ driver/ list/ check/ companions/ lsp/"
  "edit_file|io/ driver/ list/ check/ structure_file/merge companions/ lsp/"
  "driver|lsp/"
  "companions|driver/ list/ check/ structure_file/merge lsp/"
  "list|driver/ check/ lsp/"
  "check|driver/main driver/lost_pages driver/unfinished lsp/"
  "lsp|driver/main check/main list/main")
set(broken "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 floor)
  list(GET parts 1 forbidden)
  string(REPLACE " " ";" forbidden "${forbidden}")
  file(GLOB sources "${SOURCE_DIR}/${floor}/*.h" "${SOURCE_DIR}/${floor}/*.cpp")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line ${includes})
      foreach(prefix ${forbidden})
        if(line MATCHES "^#include \"${prefix}")
          string(APPEND broken "${source}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "Includes that reach up a floor:\n${broken}")
endif()
