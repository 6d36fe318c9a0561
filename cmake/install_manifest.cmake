# The record of what `cmake --install` wrote, from which the uninstall target
# removes it. CMake's own install_manifest.txt cannot serve: every cpack run
# rewrites it with the paths of the package's staging install, and it leaves
# DESTDIR out. This record is kept in a file of its own, holds the absolute
# paths actually written (DESTDIR included), adds up over installs to several
# places, and also names the directories that the installs created, so that
# they can go once they are empty again.
#
# One path a line: a file, or a directory when the line ends in "/".
# Included by the install script at install time and by uninstall.cmake.

# The absolute path that an install writes for PATH: CMake puts DESTDIR in
# front of the prefix as it stands, and resolves what is relative from the
# directory the install runs in.
function(zorafind_written_path path out_var)
  if(NOT IS_ABSOLUTE "${path}")
    get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    set(path "${prefix}/${path}")
  endif()
  get_filename_component(path "$ENV{DESTDIR}${path}" ABSOLUTE)
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# Run first in an install: notes which of the DESTINATIONS (directories
# relative to the prefix, or absolute) and of their parents do not exist yet,
# as those are the directories that the install will create.
function(zorafind_manifest_begin)
  set(missing)
  foreach(destination IN LISTS ARGN)
    zorafind_written_path("${destination}" directory)
    while(NOT EXISTS "${directory}" AND NOT IS_SYMLINK "${directory}")
      list(APPEND missing "${directory}/")
      get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
  endforeach()
  set_property(GLOBAL PROPERTY ZORAFIND_MISSING_DIRECTORIES ${missing})
endfunction()

# Run last in an install: adds the files it wrote, and the directories noted
# as missing that it did create, to the record in MANIFEST.
function(zorafind_manifest_end manifest)
  set(written)
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(file "$ENV{DESTDIR}${file}" ABSOLUTE)
    list(APPEND written "${file}")
  endforeach()
  get_property(missing GLOBAL PROPERTY ZORAFIND_MISSING_DIRECTORIES)
  foreach(directory IN LISTS missing)
    if(IS_DIRECTORY "${directory}")
      list(APPEND written "${directory}")
    endif()
  endforeach()
  if(EXISTS "${manifest}")
    file(STRINGS "${manifest}" recorded)
    list(APPEND written ${recorded})
  endif()
  list(REMOVE_DUPLICATES written)
  list(SORT written)
  zorafind_manifest_write("${manifest}" "${written}")
endfunction()

# Writes PATHS to MANIFEST, or removes MANIFEST when there are none.
function(zorafind_manifest_write manifest paths)
  if(paths)
    list(JOIN paths "\n" text)
    file(WRITE "${manifest}" "${text}\n")
  else()
    file(REMOVE "${manifest}")
  endif()
endfunction()

# Removes what MANIFEST names, and nothing else: each file, then each
# directory once it is empty, the deepest first. What could not go stays in
# the record; the record goes when it is empty. Refuses a record that holds
# anything but absolute paths before it removes anything.
function(zorafind_manifest_uninstall manifest)
  if(NOT EXISTS "${manifest}")
    message(STATUS "Nothing to uninstall: no record ${manifest}")
    return()
  endif()
  file(STRINGS "${manifest}" recorded)
  foreach(path IN LISTS recorded)
    if(NOT IS_ABSOLUTE "${path}")
      message(FATAL_ERROR "${manifest}: not an absolute path: ${path}")
    endif()
  endforeach()

  set(kept)
  set(failed FALSE)
  set(directories ${recorded})
  list(FILTER directories INCLUDE REGEX "/$")
  set(files ${recorded})
  list(FILTER files EXCLUDE REGEX "/$")
  foreach(file IN LISTS files)
    if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
      message(STATUS "Already gone: ${file}")
    elseif(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
      message(WARNING "Left in place, a directory now: ${file}")
      list(APPEND kept "${file}")
    else()
      file(REMOVE "${file}")
      if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(WARNING "Could not remove: ${file}")
        list(APPEND kept "${file}")
        set(failed TRUE)
      else()
        message(STATUS "Removed: ${file}")
      endif()
    endif()
  endforeach()

  list(SORT directories ORDER DESCENDING)
  foreach(directory IN LISTS directories)
    if(NOT IS_DIRECTORY "${directory}" OR IS_SYMLINK "${directory}")
      continue()
    endif()
    # rmdir removes nothing but an empty directory.
    execute_process(COMMAND rmdir -- "${directory}" RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      message(STATUS "Removed directory: ${directory}")
    else()
      message(STATUS "Kept directory, not empty: ${directory}")
      list(APPEND kept "${directory}")
    endif()
  endforeach()

  list(SORT kept)
  zorafind_manifest_write("${manifest}" "${kept}")
  if(failed)
    message(FATAL_ERROR "Some files could not be removed; they stay in ${manifest}")
  endif()
endfunction()
