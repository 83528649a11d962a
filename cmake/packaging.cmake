# Installation and packages.
#
# `cmake --install` puts the program and its manual page where GNUInstallDirs
# says (bin/, share/man/man1/). CPack makes a Debian package of the Linux
# program and a zip of the Windows program (celdump.exe beside a short
# README.txt and LICENSE.txt). Both take their version from project(VERSION)
# in the top CMakeLists.txt, as does the manual page's footer.
include(GNUInstallDirs)

option(CELDUMP_GZIP_MANPAGE
       "Install the manual page and the changelog compressed (celdump.1.gz), as Debian wants" OFF)

# Installs `file` into `destination`, compressed when CELDUMP_GZIP_MANPAGE is on.
function(celdump_install_doc file destination)
  if(CELDUMP_GZIP_MANPAGE)
    get_filename_component(name ${file} NAME)
    set(packed ${PROJECT_BINARY_DIR}/gz/${name}.gz)
    # -n: no name or time stamp inside, so the package is the same from build to build.
    # VERBATIM: the paths reach gzip as they are, whatever they hold ($, spaces,
    # quotes); CMake leaves the redirection `>` to the shell.
    add_custom_command(OUTPUT ${packed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gz
                       COMMAND gzip -9 -n -c ${file} > ${packed}
                       DEPENDS ${file}
                       COMMENT "Compressing ${name}"
                       VERBATIM)
    add_custom_target(gzip_${name} ALL DEPENDS ${packed})
    install(FILES ${packed} DESTINATION ${destination})
  else()
    install(FILES ${file} DESTINATION ${destination})
  endif()
endfunction()

if(WIN32)
  # The zip holds one flat folder: the program, the README and the licence,
  # with Windows line ends.
  configure_file(packaging/README-windows.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE DOS)
  configure_file(LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE DOS)
  install(TARGETS celdump RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  set(CELDUMP_MANPAGE ${PROJECT_BINARY_DIR}/celdump.1)
  configure_file(docs/celdump.1.in ${CELDUMP_MANPAGE} @ONLY)
  install(TARGETS celdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  celdump_install_doc(${CELDUMP_MANPAGE} ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian keeps the licence of a package as /usr/share/doc/<package>/copyright,
  # beside the changelog.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  celdump_install_doc(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR})

  if(CELDUMP_TESTS)
    # The manual page must pass the linter without a warning.
    find_program(CELDUMP_MANDOC mandoc)
    if(CELDUMP_MANDOC)
      add_test(NAME manual_page_lint COMMAND ${CELDUMP_MANDOC} -T lint -W warning ${CELDUMP_MANPAGE})
      set_tests_properties(manual_page_lint PROPERTIES FAIL_REGULAR_EXPRESSION ".")
    else()
      message(STATUS "mandoc not found: the manual page lint is not run (Debian: mandoc)")
    endif()
  endif()
endif()

set(CPACK_PACKAGE_NAME celdump)
set(CPACK_PACKAGE_VENDOR "the celdump developers")
set(CPACK_PACKAGE_CONTACT "the celdump developers <celdump@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Folder modes that do not depend on the umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-staging.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Library dependencies (libc6, libstdc++6, ...) as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # The package is for the program's architecture, not for this machine's
    # (which CPack would ask dpkg for). dpkg-shlibdeps must then read the
    # libraries and symbols files of that architecture: those of Debian's own
    # arm64 packages (dpkg --add-architecture arm64; apt-get install
    # libc6:arm64 libstdc++6:arm64). The cross compiler's copies of the
    # libraries are no help there: their packages (libc6-arm64-cross, ...)
    # carry no symbols files for libc and libstdc++ and name themselves, not
    # the packages an arm64 machine has.
    if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      message(FATAL_ERROR "No Debian architecture is known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    set(CELDUMP_DEBIAN_ARCHITECTURE arm64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CELDUMP_DEBIAN_ARCHITECTURE})
    # CPack reads this file when it runs, and dpkg-shlibdeps inherits CPack's
    # environment: DEB_HOST_ARCH makes it take the arm64 objdump and search
    # the arm64 library folders.
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-host-architecture.cmake)
    file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
         "set(ENV{DEB_HOST_ARCH} ${CELDUMP_DEBIAN_ARCHITECTURE})\n")
  endif()
  # The long description; CPack puts the summary above it.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "celdump reads the resource volume ressci.000 in the working directory,\n"
         "prints one line per entry (offset, packed size, unpacked size) and writes\n"
         "every cel of every picture as an 8-bit palettised BMP file.")
endif()

include(CPack)
