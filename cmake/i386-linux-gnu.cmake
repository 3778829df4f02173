# 32-bit x86 on a 64-bit Debian, with the multiarch i386 libraries
# (scripts/build-cross.sh i386). The binaries run natively on the 64-bit kernel.
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config must read the i386 .pc files, not the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# DCMTK's i386 libraries unpacked apart (scripts/foreign-dcmtk.sh): the unit
# tests, and GoogleTest's listing of them, find them through the loader's path.
if(KELVANE_DCMTK_ROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR env
      LD_LIBRARY_PATH=${KELVANE_DCMTK_ROOT}/usr/lib/i386-linux-gnu:${KELVANE_DCMTK_ROOT}/lib/i386-linux-gnu)
endif()
