# Debian packages (bash scripts/package.sh): the plugin alone, and the
# development host with the sample-store writer, which needs the plugin.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane WADO plugin developers")
set(KELVANE_PACKAGE_MAINTAINER "Kelvane WADO plugin developers <wado-plugin@kelvane.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${KELVANE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kelvane)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends computed from the binaries by dpkg-shlibdeps. DCMTK unpacked apart
# for another architecture (scripts/foreign-dcmtk.sh) is installed in no
# package here: dpkg-shlibdeps finds its libraries in their folder, and the
# shlibs file beside them names its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KELVANE_DCMTK_ROOT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KELVANE_DCMTK_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A cross build is packaged for the architecture it targets, by Debian's
# name for it; a native one for the machine's (CPack's default).
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE debianArchitecture OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE architectureFound)
  if(architectureFound EQUAL 0)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debianArchitecture})
  endif()
endif()

set(CPACK_COMPONENTS_ALL plugin)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME kelvane-wado-plugin)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION libs)
# First line: the synopsis; CPack indents the rest.
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
  "WADO-URI plugin for the Kelvane DICOM store server
Serves /wado: a stored DICOM object, named by its study, series and SOP
instance UIDs, as its DICOM file or as a JPEG of the server's preview.
The server loads it from /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/kelvane/plugins/.")

if(KELVANE_BUILD_HOST)
  list(APPEND CPACK_COMPONENTS_ALL devhost)
  set(CPACK_DEBIAN_DEVHOST_PACKAGE_NAME kelvane-devhost)
  set(CPACK_COMPONENT_DEVHOST_DEPENDS plugin)
  set(CPACK_COMPONENT_DEVHOST_DESCRIPTION
    "development host for the Kelvane WADO-URI plugin
kelvane-host is a small DICOM store server that loads Kelvane plugins,
serves a folder of DICOM files over HTTP and shows it as a browse page;
make-sample-store writes a synthetic sample store to serve.")
endif()

# The packages' version is the changelog's latest entry: keep the two equal.
set(changelogSource ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelogSource})
file(STRINGS ${changelogSource} changelogTop LIMIT_COUNT 1)
if(NOT changelogTop MATCHES "^kelvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog's latest entry (${changelogTop}) is not version ${PROJECT_VERSION}")
endif()

# Debian's documentation files, only in the packages: a plain cmake --install
# puts nothing under share/.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(docDir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${docDir}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/${component}/changelog.gz)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/${component})
  execute_process(COMMAND gzip -9 -n -c ${changelogSource}
                  OUTPUT_FILE ${changelog} COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${changelog} DESTINATION ${docDir}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# Manual pages for the packaged programs, made from their --help with
# help2man (package set), so that they say what the programs do.
find_program(KELVANE_HELP2MAN help2man DOC "help2man, for the packages' manual pages")
if(KELVANE_BUILD_HOST AND KELVANE_HELP2MAN)
  set(manDir ${CMAKE_CURRENT_BINARY_DIR}/packaging/man)
  file(MAKE_DIRECTORY ${manDir})
  set(manPages)
  foreach(entry "kelvane-host|development DICOM store server that loads Kelvane plugins"
                "make-sample-store|write the synthetic sample DICOM store")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    add_custom_command(OUTPUT ${manDir}/${program}.1.gz
      COMMAND ${KELVANE_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${summary} --output=${manDir}/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9 -n -f ${manDir}/${program}.1
      DEPENDS ${program}
      VERBATIM)
    list(APPEND manPages ${manDir}/${program}.1.gz)
  endforeach()
  add_custom_target(kelvane-man-pages ALL DEPENDS ${manPages})
  install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT devhost EXCLUDE_FROM_ALL)
endif()

include(CPack)
