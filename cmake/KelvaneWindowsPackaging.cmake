# The Windows package (bash scripts/package.sh windows): a ZIP with
# KelvaneWado.dll, how to install it into a Kelvane server, and the licence
# texts of everything linked into it, which the Windows build gathers into
# KELVANE_WINDOWS_LICENSE_DIR.
set(KELVANE_WINDOWS_LICENSE_DIR "" CACHE PATH
  "Licence texts of the libraries linked into the DLL (scripts/build-windows.sh gathers them)")
set(KELVANE_WINDOWS_SOURCES_RECORD "" CACHE FILEPATH
  "The record of the Debian source versions built into the DLL (scripts/build-windows.sh writes it)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KELVANE_WINDOWS_ARCH x64)
else()
  set(KELVANE_WINDOWS_ARCH x86)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kelvane-wado-plugin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane WADO plugin developers")
set(CPACK_PACKAGE_FILE_NAME kelvane-wado-plugin-${PROJECT_VERSION}-windows-${KELVANE_WINDOWS_ARCH})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL plugin)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/INSTALL.txt
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/INSTALL.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/INSTALL.txt DESTINATION . COMPONENT plugin)
if(IS_DIRECTORY "${KELVANE_WINDOWS_LICENSE_DIR}")
  install(DIRECTORY ${KELVANE_WINDOWS_LICENSE_DIR}/ DESTINATION licences COMPONENT plugin)
else()
  message(WARNING "KELVANE_WINDOWS_LICENSE_DIR names no folder: the package would lack the licence texts. "
                  "Build with bash scripts/build-windows.sh.")
endif()

# SOURCES/versions names the versions the DLL holds, with their SHA-256:
# scripts/rebuild-windows.sh builds the same again from it.
if(EXISTS "${KELVANE_WINDOWS_SOURCES_RECORD}")
  install(FILES ${KELVANE_WINDOWS_SOURCES_RECORD} DESTINATION SOURCES RENAME versions COMPONENT plugin)
else()
  message(WARNING "KELVANE_WINDOWS_SOURCES_RECORD names no file: the package would not name its versions. "
                  "Build with bash scripts/build-windows.sh.")
endif()

include(CPack)
