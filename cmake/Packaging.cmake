# Install layout and the Debian package.
#
#   bin/hvexporter, bin/hvexport            the window and the command line
#   lib/hvexport/libdclexplode.so           the explode library; the programs
#                                           load it from ../lib/hvexport
#                                           beside their own directory
#   share/applications/hvexporter.desktop   desktop entry
#   share/icons/hicolor/scalable/apps/      icon
#   share/man/man1/                         manual pages (gzipped)
#   share/doc/hvexporter/                   README, copyright, changelog
#
# Everything installed belongs to the component "hvexporter", and the package
# takes that component only, so install rules of tools, tests or third-party
# code never leak into it. Each rule is guarded so that configuring works
# while a program is still missing from the tree.

set(HV_PACKAGE_COMPONENT hvexporter)
set(HV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(HV_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(HV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/hvexporter)
# Fixed, not CMAKE_INSTALL_LIBDIR: the programs look for the library at
# exactly this place relative to their own directory.
set(HV_PRIVATE_LIB_DIR lib/hvexport)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

foreach(program hvexporter hvexport)
  if(TARGET ${program})
    install(TARGETS ${program}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT ${HV_PACKAGE_COMPONENT})
  endif()
endforeach()

# A library that is only ever dlopen()ed is data to the system: mode 0644.
if(TARGET dclexplode)
  install(TARGETS dclexplode
    LIBRARY DESTINATION ${HV_PRIVATE_LIB_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT ${HV_PACKAGE_COMPONENT})
endif()

install(FILES ${HV_PACKAGING_DIR}/hvexporter.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT ${HV_PACKAGE_COMPONENT})
install(FILES ${HV_PACKAGING_DIR}/hvexporter.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  COMPONENT ${HV_PACKAGE_COMPONENT})

# Manual pages and the changelog carry the version of project(); they are
# installed compressed the way Debian wants them (gzip -9n: no name, no time).
set(HV_GZIPPED)
function(hv_gzip_configured source name)
  configure_file(${HV_PACKAGING_DIR}/${source} ${HV_PACKAGING_OUT}/${name} @ONLY)
  add_custom_command(
    OUTPUT ${HV_PACKAGING_OUT}/${name}.gz
    COMMAND gzip -9n -c ${name} > ${name}.gz
    DEPENDS ${HV_PACKAGING_OUT}/${name}
    WORKING_DIRECTORY ${HV_PACKAGING_OUT}
    VERBATIM)
  set(HV_GZIPPED ${HV_GZIPPED} ${HV_PACKAGING_OUT}/${name}.gz PARENT_SCOPE)
endfunction()

hv_gzip_configured(hvexporter.1 hvexporter.1)
hv_gzip_configured(hvexport.1 hvexport.1)
hv_gzip_configured(changelog.in changelog)
add_custom_target(hv_packaging_files ALL DEPENDS ${HV_GZIPPED})

install(FILES ${HV_PACKAGING_OUT}/hvexporter.1.gz ${HV_PACKAGING_OUT}/hvexport.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${HV_PACKAGE_COMPONENT})
install(FILES ${HV_PACKAGING_OUT}/changelog.gz
    ${HV_PACKAGING_DIR}/copyright
    ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${HV_DOC_DIR}
  COMPONENT ${HV_PACKAGE_COMPONENT})
# Images the README shows.
file(GLOB HV_README_IMAGES ${PROJECT_SOURCE_DIR}/docs/*.png)
if(HV_README_IMAGES)
  install(FILES ${HV_README_IMAGES}
    DESTINATION ${HV_DOC_DIR}/docs
    COMPONENT ${HV_PACKAGE_COMPONENT})
endif()

# The Debian package: cpack -G DEB, or scripts/package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hvexporter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Brennic")
set(CPACK_PACKAGE_CONTACT "Halvestor Exporter Team <hvexporter@brennic.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "export Halvestor archive volumes to plain files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};${HV_PACKAGE_COMPONENT};/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared-library dependencies (Qt 6 widgets, libodbc2, the C++ runtime) are
# added by packaging/deb-depends.cmake from dpkg-shlibdeps; unixodbc brings
# the driver manager's configuration tools that registering a data source
# needs. The drivers are recommended: any one of them, or another product's,
# serves.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-mariadb, odbc-postgresql")
# The summary above is the first line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The Halvestor volume exporter moves a Halvestor document archive out to
ordinary files. It lists the archive's volumes from the catalogue database
over ODBC, and for a chosen volume copies every object out of the volume's
RER image file into a file of its own, expands the objects stored
compressed, and writes one pipe-separated index line per object with its
catalogue data and properties.
.
The package holds the window hvexporter, the command-line front end
hvexport for servers without a desktop, and the explode library they use.")

set(HV_ELF_GENEX)
foreach(target hvexporter hvexport dclexplode)
  if(TARGET ${target})
    list(APPEND HV_ELF_GENEX "$<TARGET_FILE:${target}>")
  endif()
endforeach()
file(GENERATE OUTPUT ${HV_PACKAGING_OUT}/cpack-project.cmake
  CONTENT "set(HV_ELF_FILES \"${HV_ELF_GENEX}\")
set(HV_SHLIBDEPS_DIR \"${HV_PACKAGING_OUT}/shlibdeps\")
include(\"${HV_PACKAGING_DIR}/deb-depends.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${HV_PACKAGING_OUT}/cpack-project.cmake)

include(CPack)
