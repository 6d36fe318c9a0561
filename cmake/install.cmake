# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]   bin/zorafind, share/man/man1/zorafind.1,
#                                          share/doc/zorafind/{README.md,copyright}
#   cd BUILD && cpack -G DEB               zorafind_<version>_<arch>.deb
include(GNUInstallDirs)

# The README's list of deliberate changes, as man(7) text for the page, so
# that the two never disagree: each "- " item becomes a bulleted paragraph
# and `code` turns bold.
function(zorafind_readme_changes_as_man readme out_var)
  file(READ ${readme} text)
  set(heading "\n## Deliberate changes and mended behaviour\n")
  string(FIND "${text}" "${heading}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${readme} has no section \"Deliberate changes and mended behaviour\"")
  endif()
  string(LENGTH "${heading}" heading_length)
  math(EXPR start "${start} + ${heading_length} - 1")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n#" end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()

  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "${text}")
  string(REGEX REPLACE "\n- " "\n.IP \\\\(bu 2\n" text "${text}")
  string(REGEX MATCH "`[^`]*`" span "${text}")
  while(span)
    string(REGEX REPLACE "^`(.*)`$" "\\1" code "${span}")
    string(REPLACE "-" "\\-" code "${code}")
    string(REPLACE "${span}" "\\fB${code}\\fR" text "${text}")
    string(REGEX MATCH "`[^`]*`" span "${text}")
  endwhile()
  string(STRIP "${text}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

zorafind_readme_changes_as_man(${PROJECT_SOURCE_DIR}/README.md ZORAFIND_MAN_CHANGES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
# The page takes its version and date from the values the help banner shows.
configure_file(${PROJECT_SOURCE_DIR}/man/zorafind.1.in ${PROJECT_BINARY_DIR}/man/zorafind.1 @ONLY)

install(TARGETS zorafind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/zorafind.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian looks for the licence under this name; it serves any system as well.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(ZORAFIND_MAINTAINER "The Zorafind developers <zorafind@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorafind)
set(CPACK_PACKAGE_VERSION ${ZORAFIND_VERSION_TEXT})
set(CPACK_PACKAGE_VENDOR "The Zorafind developers")
set(CPACK_PACKAGE_CONTACT ${ZORAFIND_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "literal text search for the terminal, a screen at a time")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Zorafind searches files for one literal string, or several separated by\n"
    "newlines, and prints every line that holds it under a header per file,\n"
    "pausing at each screen-full. Letters match without regard to ASCII case\n"
    "unless exact case is asked for. Files are read as raw bytes, so binary\n"
    "files can be searched too. Options count the matches, list the files that\n"
    "hold the string, prefix lines with byte offsets or only report success.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZORAFIND_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the binary by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

if(ZORAFIND_TESTS)
  add_test(NAME install_and_package
           COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/install_test.sh
                   ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND})
  # cpack runs the build's install step, which relinks anything out of date:
  # alone, it cannot replace the program under the feet of other tests.
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endif()
