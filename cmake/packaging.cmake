# The documents and the packages: on Linux the man pages (compressed), the installed files and the
# Debian package; on Windows a ZIP of the programs, the documents and the manuals as text.
# Included from the top CMakeLists.txt once the programs are defined (MARLET_PROGRAMS).
if(NOT WIN32)
  # Man pages carry the version from here, and are installed compressed.
  include(GNUInstallDirs)
  foreach(program ${MARLET_PROGRAMS})
    configure_file(man/${program}.1.in ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${program}.1.gz
      COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/man/${program}.1 > ${CMAKE_BINARY_DIR}/man/${program}.1.gz
      DEPENDS ${CMAKE_BINARY_DIR}/man/${program}.1
      VERBATIM)
    list(APPEND MARLET_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(marlet_documents ALL
    DEPENDS ${MARLET_MAN_PAGES} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

  install(TARGETS ${MARLET_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${MARLET_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The language server takes no file: it has no completion.
  foreach(program marlet marlet-list marlet-check)
    install(FILES completion/marlet.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program})
  endforeach()

  # The vim files: a file type for edit files, their colours, :compiler marlet, and the file
  # type's plugin that sets it.
  install(DIRECTORY vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles)
  # Debian's neovim reads its own site folder, not vim's: the file type there too, for marlet-lsp.
  install(FILES vim/ftdetect/marlet.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/nvim/site/ftdetect)

  set(CPACK_PACKAGE_NAME marlet)
  set(CPACK_PACKAGE_VENDOR "The marlet developers")
  set(CPACK_PACKAGE_CONTACT "The marlet developers <marlet-developers@lists.example.org>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit the settings of compiled structure files in place")
  # CPack puts the summary first, then these lines, each indented by one blank.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "marlet changes the display and link settings that a structure compiler wrote
into a binary structure file (.vrk), as a text file of slash commands asks.
It backs the file up first, locks it against other runs, writes only the
bytes that change, and never loses the original, even across a crash.
.
marlet-list shows a structure file with its settings, exports them as an
edit file to carry them over to a freshly compiled one, and shows what
differs between two files. marlet-check tells what a run would do before it
runs, and marlet-lsp tells it in an editor as an edit file is written.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  include(CPack)
else()
  # The Windows ZIP, in a folder marlet-VERSION-windows-x86_64: the programs, README.txt, the
  # examples, the documents, and the man pages rendered as text, each with CR LF line ends and a
  # note of what differs on Windows. Packed with SOURCE_DATE_EPOCH set, it is the same bytes from
  # two builds of the same sources.
  find_program(MARLET_GROFF groff)
  if(NOT MARLET_GROFF)
    message(WARNING "groff was not found: the Windows ZIP will lack the manuals as text")
  endif()
  set(note ${CMAKE_SOURCE_DIR}/packaging/windows/manual-note.txt)
  foreach(program ${MARLET_PROGRAMS})
    configure_file(man/${program}.1.in ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
    if(MARLET_GROFF)
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${program}.txt
        COMMAND ${MARLET_GROFF} -t -man -Tascii -P-cbou ${CMAKE_BINARY_DIR}/man/${program}.1
                > ${CMAKE_BINARY_DIR}/man/${program}.unix.txt
        COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_BINARY_DIR}/man/${program}.unix.txt
                -DOUT=${CMAKE_BINARY_DIR}/man/${program}.txt -DNOTE=${note}
                -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
        DEPENDS ${CMAKE_BINARY_DIR}/man/${program}.1 ${note}
                ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
        VERBATIM)
      list(APPEND MARLET_MAN_TEXTS ${CMAKE_BINARY_DIR}/man/${program}.txt)
    endif()
  endforeach()
  configure_file(packaging/windows/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  # Every other text of the ZIP gets CR LF line ends too; the example structure file is binary.
  file(GLOB_RECURSE vim_files RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/vim/*.vim)
  foreach(text README.md LICENSE NEWS.md examples/shapes.edits ${vim_files})
    set(out ${CMAKE_BINARY_DIR}/zip-texts/${text})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${text} -DOUT=${out}
              -P ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/${text} ${CMAKE_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    list(APPEND MARLET_ZIP_TEXTS ${out})
    get_filename_component(folder ${text} DIRECTORY)
    if(folder)
      install(FILES ${out} DESTINATION ${folder})
    else()
      install(FILES ${out} DESTINATION .)
    endif()
  endforeach()
  add_custom_target(marlet_documents ALL DEPENDS ${MARLET_MAN_TEXTS} ${MARLET_ZIP_TEXTS})
  install(TARGETS ${MARLET_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${MARLET_MAN_TEXTS} DESTINATION .)
  install(FILES examples/shapes.vrk DESTINATION examples)
  set(CPACK_PACKAGE_NAME marlet)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME marlet-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()

