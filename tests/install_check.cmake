# Installs the build into a fresh prefix and builds the Debian package, then checks that both hold
# every program, man page, completion and document, and that the package unpacks with them.
set(expected bin/marlet bin/marlet-list bin/marlet-check bin/marlet-lsp
    share/man/man1/marlet.1.gz share/man/man1/marlet-list.1.gz share/man/man1/marlet-check.1.gz
    share/man/man1/marlet-lsp.1.gz share/nvim/site/ftdetect/marlet.vim
    share/bash-completion/completions/marlet share/bash-completion/completions/marlet-list
    share/bash-completion/completions/marlet-check
    share/vim/vimfiles/ftdetect/marlet.vim share/vim/vimfiles/syntax/marlet.vim
    share/vim/vimfiles/compiler/marlet.vim share/vim/vimfiles/ftplugin/marlet.vim
    share/doc/marlet/copyright share/doc/marlet/changelog.gz)

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path ${expected})
  if(NOT EXISTS ${WORK_DIR}/prefix/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

execute_process(COMMAND cpack -G DEB -B ${WORK_DIR}/package --config ${BUILD_DIR}/CPackConfig.cmake
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "cpack -G DEB failed:\n${log}")
endif()
file(GLOB package ${WORK_DIR}/package/*.deb)
execute_process(COMMAND dpkg-deb --contents ${package} OUTPUT_VARIABLE contents RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list ${package}")
endif()
foreach(path ${expected})
  string(FIND "${contents}" "./usr/${path}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "not in the package: ${path}\n${contents}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -x ${package} ${WORK_DIR}/root RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot unpack ${package}")
endif()
foreach(path ${expected})
  if(NOT EXISTS ${WORK_DIR}/root/usr/${path})
    message(FATAL_ERROR "not unpacked: ${path}")
  endif()
endforeach()

# The version is the same everywhere: the programs, the package, the man pages. marlet prints
# its banner first.
foreach(program marlet marlet-list marlet-check marlet-lsp)
  execute_process(COMMAND ${WORK_DIR}/root/usr/bin/${program} --version OUTPUT_VARIABLE said)
  if(NOT said MATCHES "(^|\n)${program} \\(marlet\\) ${VERSION}\n")
    message(FATAL_ERROR "${program} --version says: ${said}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb -f ${package} Version OUTPUT_VARIABLE package_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT package_version STREQUAL VERSION)
  message(FATAL_ERROR "the package's version is ${package_version}, not ${VERSION}")
endif()
foreach(page marlet marlet-list marlet-check marlet-lsp)
  execute_process(COMMAND gzip -dc ${WORK_DIR}/root/usr/share/man/man1/${page}.1.gz
                  OUTPUT_VARIABLE text)
  if(NOT text MATCHES "\"marlet ${VERSION}\"")
    message(FATAL_ERROR "the man page of ${page} does not give version ${VERSION}")
  endif()
endforeach()
