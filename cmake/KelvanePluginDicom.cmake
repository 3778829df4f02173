# DCMTK, OpenJPEG and giflib as the plugin's renderer uses them, behind one
# target, Kelvane::PluginDicom (included from KelvaneDependencies.cmake):
#   - a native Linux build: Debian's packages installed on the machine;
#   - an i386 or arm64 build: DCMTK from Debian's packages of that
#     architecture, unpacked into KELVANE_DCMTK_ROOT by the build script
#     (scripts/foreign-dcmtk.sh), since its development package installs for
#     one architecture at a time; OpenJPEG and giflib from their multiarch
#     packages;
#   - Windows: the static builds of the superbuild (cmake/windows), in
#     CMAKE_FIND_ROOT_PATH.
# DCMTK's modules: the data set, the image pipeline, its JPEG, JPEG-LS and
# RLE decoders (RLE is dcmdata's own), and its structured reports (dcmsr,
# which needs dcmimage and, on Linux, libxml2). On Linux the libraries are
# named by their files rather than through DCMTK's imported targets, which
# would add the development files of every library DCMTK links against.
# Loading libdcmimage sets a process-wide colour-support pointer that would
# dangle once the library is unloaded: the plugin keeps it loaded
# (Rendering/ColourSupport.h).
set(KELVANE_DCMTK_ROOT "" CACHE PATH
  "Debian's DCMTK packages of the target architecture unpacked (scripts/foreign-dcmtk.sh); empty: the machine's own")

add_library(KelvanePluginDicom INTERFACE)
add_library(Kelvane::PluginDicom ALIAS KelvanePluginDicom)

set(pluginDicomHint "The plugin needs DCMTK, OpenJPEG and giflib: install the plugin set (bash scripts/setup.sh plugin)")

if(KELVANE_DCMTK_ROOT)
  # The packages' own libraries, each linked by its path. Debian's CMake
  # files for DCMTK name the development files of the libraries DCMTK itself
  # links against, which are not unpacked: the shared libraries bring those
  # as their own dependencies, which the linker finds in the same folder.
  set(dcmtkLibraryDir ${KELVANE_DCMTK_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT EXISTS ${KELVANE_DCMTK_ROOT}/usr/include/dcmtk/config/osconfig.h)
    message(FATAL_ERROR "KELVANE_DCMTK_ROOT (${KELVANE_DCMTK_ROOT}) holds no unpacked libdcmtk-dev")
  endif()
  target_include_directories(KelvanePluginDicom SYSTEM INTERFACE ${KELVANE_DCMTK_ROOT}/usr/include)
  foreach(library dcmsr dcmimage dcmjpls dcmtkcharls dcmjpeg ijg8 ijg12 ijg16 dcmimgle dcmdata oflog ofstd)
    find_library(KELVANE_DCMTK_${library} ${library} PATHS ${dcmtkLibraryDir}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT KELVANE_DCMTK_${library})
      message(FATAL_ERROR "lib${library}.so is not in ${dcmtkLibraryDir}")
    endif()
    target_link_libraries(KelvanePluginDicom INTERFACE ${KELVANE_DCMTK_${library}})
  endforeach()
  # Debian 12's packages still put some libraries under /lib.
  target_link_options(KelvanePluginDicom INTERFACE
    LINKER:-rpath-link,${dcmtkLibraryDir}:${KELVANE_DCMTK_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  find_package(DCMTK CONFIG)
  if(NOT DCMTK_FOUND)
    message(FATAL_ERROR "DCMTK was not found. ${pluginDicomHint}")
  endif()
  if(WIN32)
    # The DLL's own static copy: only what the plugin calls is linked in.
    target_link_libraries(KelvanePluginDicom INTERFACE
      DCMTK::dcmsr DCMTK::dcmimage DCMTK::dcmjpls DCMTK::dcmjpeg DCMTK::dcmimgle DCMTK::dcmdata DCMTK::oflog
      DCMTK::ofstd)
  else()
    get_target_property(dcmtkIncludeDirs DCMTK::dcmdata INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(KelvanePluginDicom SYSTEM INTERFACE ${dcmtkIncludeDirs})
    foreach(module dcmsr dcmimage dcmjpls dcmjpeg dcmimgle dcmdata oflog ofstd)
      target_link_libraries(KelvanePluginDicom INTERFACE $<TARGET_FILE:DCMTK::${module}>)
    endforeach()
  endif()
endif()

pkg_check_modules(OpenJpeg IMPORTED_TARGET libopenjp2)
# 5.2.1 or later, which exports its colour quantiser.
find_package(GIF 5.2.1)
if(NOT OpenJpeg_FOUND OR NOT GIF_FOUND)
  message(FATAL_ERROR "OpenJPEG or giflib was not found. ${pluginDicomHint}")
endif()
target_link_libraries(KelvanePluginDicom INTERFACE PkgConfig::OpenJpeg GIF::GIF ZLIB::ZLIB Threads::Threads)
if(WIN32)
  # The static library: without it, openjpeg.h declares its functions as
  # imported from a DLL.
  target_compile_definitions(KelvanePluginDicom INTERFACE OPJ_STATIC)
endif()
