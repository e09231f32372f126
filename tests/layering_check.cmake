# Each floor of the source includes only what lies below it. At the bottom, the root's plain
# helpers (bytes, paths, letter case, hashes, code pages, UTF-16) include nothing of the program;
# above them the root's text of a failure (shown.h, failure.h, messages.h), and at the top of the
# root the programs' own headers (program_main.h, version_text.h, the generated version.h), for
# their mains and what prints their help and version. The root's files include nothing of a
# folder. The file-system seam
# includes nothing of the program; the structure file, the edit file and the naming of files
# neither the seam nor the driver; the driver, marlet's run, nothing of the companions; the
# companions' shared room (reading, output, options) nothing of the programs; marlet-list nothing
# of the driver, and marlet-check only its run, which its dry run is; no floor anything of the
# language server, which stands on marlet-check's core.
#   cmake -DSOURCE_DIR=src -P layering_check.cmake
set(folders "io/ names/ structure_file/ edit_file/ driver/ list/ check/ companions/ lsp/")
set(text "shown.h failure.h messages.h")
set(mains "program_main.h version")
set(rules
  "code_page.*|${folders} ${text} ${mains}"
  "huge_pages.h|${folders} ${text} ${mains}"
  "letter_case.h|${folders} ${text} ${mains}"
  "little_endian.h|${folders} ${text} ${mains}"
  "paths.h|${folders} ${text} ${mains}"
  "utf16.h|${folders} ${text} ${mains}"
  "xxh64.*|${folders} ${text} ${mains}"
  "shown.h|${folders} ${mains}"
  "failure.h|${folders} ${mains}"
  "messages.h|${folders} ${mains}"
  "program_main.h|${folders}"
  "version_text.h|${folders}"
  "io|structure_file/ edit_file/ names/ driver/ list/ check/ companions/ lsp/ ${text} ${mains}"
  "names|io/ structure_file/ edit_file/ driver/ list/ check/ companions/ lsp/ ${mains}"
  "structure_file|io/ driver/ list/ check/ companions/ lsp/ ${mains}"
  "edit_file|io/ driver/ list/ check/ structure_file/merge companions/ lsp/ ${mains}"
  "driver|list/ check/ companions/ lsp/"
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
  if(floor MATCHES "\\.")
    # A header (or a header and its source) of the root.
    file(GLOB sources "${SOURCE_DIR}/${floor}")
    if(NOT sources)
      string(APPEND broken "${SOURCE_DIR}/${floor}: no such file; update the rules\n")
    endif()
  else()
    file(GLOB sources "${SOURCE_DIR}/${floor}/*.h" "${SOURCE_DIR}/${floor}/*.cpp")
  endif()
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
# A header added to the root gets a floor here.
file(GLOB root_files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source ${root_files})
  get_filename_component(name "${source}" NAME)
  set(placed FALSE)
  foreach(rule ${rules})
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 floor)
    if(floor MATCHES "\\." AND name MATCHES "^${floor}$")
      set(placed TRUE)
    endif()
  endforeach()
  if(NOT placed)
    string(APPEND broken "${source}: in no floor of this check\n")
  endif()
endforeach()
if(broken)
  message(FATAL_ERROR "Includes that reach up a floor, or files in none:\n${broken}")
endif()
