# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it builds a package.
# For the Debian package, adds the shared-library dependencies of the
# programs and the explode library, as dpkg-shlibdeps finds them, to the
# fixed Depends. CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS would do the same
# but also adds ldconfig calls in postinst and postrm for any library below
# /usr/lib, and the private lib/hvexport directory is none of ldconfig's
# business; the package needs no maintainer scripts.
#
# Set before this file is included: HV_ELF_FILES, the built programs and
# library, and HV_SHLIBDEPS_DIR, a scratch directory.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT HV_ELF_FILES)
  return()
endif()

set(_hv_dir "${HV_SHLIBDEPS_DIR}")
file(MAKE_DIRECTORY "${_hv_dir}/debian")
file(TOUCH "${_hv_dir}/debian/control")
execute_process(
  COMMAND dpkg-shlibdeps -O ${HV_ELF_FILES}
  WORKING_DIRECTORY "${_hv_dir}"
  RESULT_VARIABLE _hv_result
  OUTPUT_VARIABLE _hv_output
  ERROR_VARIABLE _hv_errors)
if(NOT _hv_result EQUAL 0 OR NOT _hv_output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${HV_ELF_FILES}:\n${_hv_errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
