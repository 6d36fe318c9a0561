# Hardening for the program as people install it: the flags that
# dpkg-buildflags gives a Debian package build (stack protector, fortified
# libc calls, read-only relocations bound at start-up), with every hardening
# feature it knows. Only for the optimised build types, where the fortified
# calls work; the build type, not dpkg-buildflags, chooses the optimisation
# and the debug information. Sanitizer builds go without: they hunt faults,
# and fortified calls would hide some of them from the sanitizers.
option(ZORAFIND_HARDENING "Compile and link with the hardening flags of dpkg-buildflags" ON)
find_program(ZORAFIND_DPKG_BUILDFLAGS dpkg-buildflags)

# The flags dpkg-buildflags gives for FLAG (CPPFLAGS, CXXFLAGS, LDFLAGS) as a
# list. It maps the source directory to "." in the debug information, so that
# builds of the same sources agree wherever they are made.
function(zorafind_dpkg_buildflags flag out_var)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E env
              "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
              "DEB_${flag}_MAINT_STRIP=-g -O2"
              ${ZORAFIND_DPKG_BUILDFLAGS} --get ${flag}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out_var} ${flags} PARENT_SCOPE)
endfunction()

# ZORAFIND_HARDENED tells the tests whether the build is hardened.
set(ZORAFIND_HARDENED OFF)
if(ZORAFIND_HARDENING AND ZORAFIND_DPKG_BUILDFLAGS
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT ZORAFIND_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(ZORAFIND_HARDENED ON)
  zorafind_dpkg_buildflags(CPPFLAGS cppflags)
  zorafind_dpkg_buildflags(CXXFLAGS cxxflags)
  zorafind_dpkg_buildflags(LDFLAGS ldflags)
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
  list(JOIN cppflags " " cppflags)
  list(JOIN cxxflags " " cxxflags)
  list(JOIN ldflags " " ldflags)
  message(STATUS "Hardening (dpkg-buildflags): ${cppflags} ${cxxflags} ${ldflags}")
endif()
