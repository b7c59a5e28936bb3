# Installing and packaging: the manual page of culvane-cli, the software-centre data, and the
# Debian package written by `cpack -G DEB` in a build folder.

# The manual page is made from the program's own --help and --version, so it cannot drift from
# them. Without help2man (a developer's machine) the page is simply not built or installed.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(culvane_man ${CMAKE_BINARY_DIR}/culvane-cli.1.gz)
  add_custom_command(
    OUTPUT ${culvane_man}
    COMMAND ${HELP2MAN} --no-info --section=1
            "--name=delete, replace or keep the lines of a text file that contain chosen words"
            --include=${PROJECT_SOURCE_DIR}/packaging/culvane-cli.h2m
            --output=${CMAKE_BINARY_DIR}/culvane-cli.1 $<TARGET_FILE:culvane-cli>
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/culvane-cli.1
    DEPENDS culvane-cli ${PROJECT_SOURCE_DIR}/packaging/culvane-cli.h2m
    COMMENT "Making the manual page of culvane-cli"
    VERBATIM)
  add_custom_target(culvane_man ALL DEPENDS ${culvane_man})
  install(FILES ${culvane_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(CULVANE_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/culvane.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME example.orvello.culvane.metainfo.xml)
endif()

set(CPACK_PACKAGE_NAME culvane)
set(CPACK_PACKAGE_VENDOR "Orvello")
set(CPACK_PACKAGE_CONTACT "Orvello <culvane@orvello.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Delete, replace or keep the lines of a text file that contain chosen words")
set(CPACK_PACKAGE_DESCRIPTION
    "Culvane loads a plain-text file into an editor pane and deletes, replaces or keeps every
line that contains one or two words or begins with a third, then saves the result next to the
input in the input's encoding. culvane-cli does the same for scripts and pipes.")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvello.example/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # culvane_<version>_<arch>.deb
# Dependencies come from the shared libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
