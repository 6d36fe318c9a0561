# Install rules, the uninstall target and the Debian package.
#
#   cmake --install BUILD [--prefix DIR]   bin/zorafind, share/man/man1/zorafind.1.gz,
#                                          share/doc/zorafind/{README.md,docs/*.md,copyright,changelog.gz}
#   cmake --build BUILD --target uninstall removes what the installs wrote
#   cd BUILD && cpack -G DEB               zorafind_<version>_<arch>.deb, the same
#                                          files below /usr and lintian's overrides
include(GNUInstallDirs)

# The lists of docs/behaviour.md, as man(7) text for the page's DETAILS
# section, so that the two never disagree: each "## " heading below the
# page's title and introduction becomes a subsection, each "- " item a
# bulleted paragraph, and `code` turns bold.
function(zorafind_behaviour_as_man page out_var)
  file(READ ${page} text)
  string(FIND "${text}" "\n## " start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${page} has no section (a line beginning with \"## \")")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)

  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "${text}")
  string(REGEX REPLACE "\n## ([^\n]*)" "\n.SS \\1" text "${text}")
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

# The licence as a machine-readable Debian copyright file: the holder from
# its copyright line, the text after that line as the Expat licence.
function(zorafind_copyright_file license template out)
  file(READ ${license} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n(.*)$")
    message(FATAL_ERROR "${license} has no line \"Copyright (c) ...\"")
  endif()
  set(ZORAFIND_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  set(ZORAFIND_LICENSE_BODY " ${body}")
  configure_file(${template} ${out} @ONLY)
endfunction()

# Compressed as Debian wants manual pages and changelogs: the most, and
# without the name and time stamp, so that the bytes depend on the text alone.
find_program(ZORAFIND_GZIP gzip REQUIRED)
function(zorafind_gzip in out)
  get_filename_component(out_dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${out_dir})
  execute_process(COMMAND ${ZORAFIND_GZIP} -9nc ${in} OUTPUT_FILE ${out} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
zorafind_behaviour_as_man(${PROJECT_SOURCE_DIR}/docs/behaviour.md ZORAFIND_MAN_DETAILS)
# The page takes its version and date from the values the help banner shows.
configure_file(${PROJECT_SOURCE_DIR}/man/zorafind.1.in ${PROJECT_BINARY_DIR}/man/zorafind.1 @ONLY)
zorafind_gzip(${PROJECT_BINARY_DIR}/man/zorafind.1 ${PROJECT_BINARY_DIR}/man/zorafind.1.gz)
zorafind_gzip(${packaging_dir}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
zorafind_copyright_file(${PROJECT_SOURCE_DIR}/LICENSE ${packaging_dir}/copyright.in
                        ${PROJECT_BINARY_DIR}/packaging/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/docs/behaviour.md ${PROJECT_SOURCE_DIR}/LICENSE ${packaging_dir}/changelog)

# Every install but the package's staging one keeps a record of what it wrote
# (see install_manifest.cmake): the first and the last install rules, in a
# component of their own that cpack leaves out. The first lists every
# destination directory, so that the uninstall can remove those it created.
set(ZORAFIND_UNINSTALL_MANIFEST ${PROJECT_BINARY_DIR}/uninstall_manifest.txt)
set(man1_dir ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/install_manifest.cmake\")
  zorafind_manifest_begin(\"${CMAKE_INSTALL_BINDIR}\" \"${man1_dir}\" \"${CMAKE_INSTALL_DOCDIR}/docs\")"
  COMPONENT uninstall_record)

install(TARGETS zorafind RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/zorafind.1.gz DESTINATION ${man1_dir})
# Debian looks for the licence under the name copyright, and for the changelog
# of a package whose version has no Debian revision under changelog.gz.
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_BINARY_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README links, in a folder of the same name so that its links
# hold where it is installed; the manual page names that place.
file(GLOB doc_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${doc_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zorafind COMPONENT debian EXCLUDE_FROM_ALL)

install(CODE "zorafind_manifest_end(\"${ZORAFIND_UNINSTALL_MANIFEST}\")" COMPONENT uninstall_record)

add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -D ZORAFIND_UNINSTALL_MANIFEST=${ZORAFIND_UNINSTALL_MANIFEST}
            -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
    COMMENT "Removing what the installs recorded in ${ZORAFIND_UNINSTALL_MANIFEST}"
    VERBATIM)

set(ZORAFIND_MAINTAINER "The Zorafind developers <zorafind@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
# The package holds the program's files and lintian's overrides, not the
# install record.
set(CPACK_INSTALL_CMAKE_PROJECTS
    ${PROJECT_BINARY_DIR} zorafind Unspecified /
    ${PROJECT_BINARY_DIR} zorafind debian /)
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
