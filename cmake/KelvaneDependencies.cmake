# Every outside library of the project, each looked up once, as an imported
# target. The development host's libraries only with KELVANE_BUILD_HOST, so
# that the plugin builds on a machine without them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The plugin's.
pkg_check_modules(JsonCpp REQUIRED IMPORTED_TARGET jsoncpp)
# Scratch-file names and derived UIDs: libuuid, or on Windows its RPC
# runtime and the system's hash provider.
add_library(KelvaneUuid INTERFACE)
add_library(Kelvane::Uuid ALIAS KelvaneUuid)
if(WIN32)
  target_link_libraries(KelvaneUuid INTERFACE rpcrt4 bcrypt)
else()
  pkg_check_modules(Uuid REQUIRED IMPORTED_TARGET uuid)
  target_link_libraries(KelvaneUuid INTERFACE PkgConfig::Uuid)
endif()
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
# The renderer's DICOM toolkit and codecs, and giflib: Kelvane::PluginDicom.
include(${CMAKE_CURRENT_LIST_DIR}/KelvanePluginDicom.cmake)

# CImg is a single header; a missing one would otherwise show up as a
# compile error deep in the plugin's build.
# One header for every target system, so a cross build takes the machine's.
find_path(KELVANE_CIMG_INCLUDE_DIR CImg.h NO_CMAKE_FIND_ROOT_PATH
  DOC "Folder holding CImg.h (Debian package cimg-dev)")
if(NOT KELVANE_CIMG_INCLUDE_DIR)
  message(FATAL_ERROR "CImg.h was not found: run bash scripts/setup.sh plugin (it unpacks the header "
                      "from Debian's cimg-dev), install cimg-dev, or name its folder with "
                      "-DKELVANE_CIMG_INCLUDE_DIR=DIR")
endif()
# The image library as the plugin and the benchmarks use it: no display, no
# console or dialog on errors, libpng and libjpeg instead of outside
# programs, and real locks around its font cache.
add_library(KelvaneCImg INTERFACE)
add_library(Kelvane::CImg ALIAS KelvaneCImg)
target_include_directories(KelvaneCImg SYSTEM INTERFACE ${KELVANE_CIMG_INCLUDE_DIR})
target_compile_definitions(KelvaneCImg INTERFACE
  cimg_display=0 cimg_verbosity=0 cimg_use_png cimg_use_jpeg cimg_use_pthread)
target_link_libraries(KelvaneCImg INTERFACE PNG::PNG JPEG::JPEG Threads::Threads)
# CImg picks its largest buffer by UINTPTR_MAX before <stdint.h> has defined
# it, so a 32-bit build gets the 64-bit limit of 16 GiB, which wraps to 0 in
# a 32-bit unsigned long and refuses every image: give it its 32-bit limit.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_definitions(KelvaneCImg INTERFACE "cimg_max_buf_size=(3ul*1024*1024*1024)")
endif()

# Each optional part names the set that brings its libraries, and the option
# that leaves it out.
if(KELVANE_BUILD_HOST)
  # DCMTK and OpenJPEG are the plugin's too, found above; DCMTK has no JPEG
  # 2000 decoder, so the previews of such objects use OpenJPEG.
  pkg_check_modules(MicroHttpd IMPORTED_TARGET libmicrohttpd)
  if(NOT MicroHttpd_FOUND)
    message(FATAL_ERROR "The development host needs libmicrohttpd: install the run set "
                        "(bash scripts/setup.sh run), or build the plugin alone with -DKELVANE_BUILD_HOST=OFF")
  endif()
endif()

if(KELVANE_BUILD_TESTS)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "The tests need GoogleTest: install the test set (bash scripts/setup.sh test), "
                        "or configure with -DKELVANE_BUILD_TESTS=OFF")
  endif()
endif()

if(KELVANE_BUILD_BENCHMARKS)
  find_package(benchmark)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "The benchmarks need Google Benchmark: install the bench set "
                        "(bash scripts/setup.sh bench), or configure with -DKELVANE_BUILD_BENCHMARKS=OFF")
  endif()
endif()
