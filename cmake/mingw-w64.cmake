# What both Windows toolchain files share: Debian's mingw-w64 compilers with
# POSIX threads (GCC's C++ threads need them), a self-contained output (the
# compiler's runtime, libstdc++ and winpthread linked in, so that a program
# or the plugin needs no DLL beyond Windows' own), and libraries looked up
# only in the mingw tree and in the folders the build names with
# CMAKE_FIND_ROOT_PATH. The including file sets KELVANE_MINGW_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KELVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVANE_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KELVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Debian's mingw zlib, by path to its static archive: the import library
# beside it would make every user need zlib1.dll.
set(ZLIB_INCLUDE_DIR /usr/${KELVANE_MINGW_TRIPLET}/include CACHE PATH "mingw zlib headers")
set(ZLIB_LIBRARY /usr/${KELVANE_MINGW_TRIPLET}/lib/libz.a CACHE FILEPATH "mingw zlib, static")

# pkg-config reads only the .pc files of the cross-built libraries. The
# environment is the process's: the compiler checks, which read this file
# again, must see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_FIND_ROOT_PATH)
set(pkgConfigDirs)
foreach(root ${CMAKE_FIND_ROOT_PATH})
  list(APPEND pkgConfigDirs ${root}/lib/pkgconfig)
endforeach()
list(JOIN pkgConfigDirs ":" pkgConfigDirs)
set(ENV{PKG_CONFIG_LIBDIR} "${pkgConfigDirs}")
