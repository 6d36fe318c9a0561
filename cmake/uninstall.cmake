# The uninstall target's script: removes what the installs recorded in
# ZORAFIND_UNINSTALL_MANIFEST.
#   cmake -D ZORAFIND_UNINSTALL_MANIFEST=FILE -P uninstall.cmake
include(${CMAKE_CURRENT_LIST_DIR}/install_manifest.cmake)
if(NOT ZORAFIND_UNINSTALL_MANIFEST)
  message(FATAL_ERROR "ZORAFIND_UNINSTALL_MANIFEST is not set")
endif()
zorafind_manifest_uninstall("${ZORAFIND_UNINSTALL_MANIFEST}")
