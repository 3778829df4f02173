# 64-bit Arm (AArch64) with Debian's cross-compiler and the multiarch arm64
# libraries (scripts/build-cross.sh arm64). The binaries run under qemu's user-mode
# emulator, which finds the arm64 loader and libraries in their multiarch
# folders of this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config must read the arm64 .pc files, not the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# ctest (and GoogleTest's test discovery) run every test program through the
# emulator; -L / is the root that holds the multiarch arm64 loader and
# libraries, and DCMTK's arm64 libraries, unpacked apart
# (scripts/foreign-dcmtk.sh), are on the loader's path.
find_program(KELVANE_QEMU_AARCH64 qemu-aarch64-static DOC "qemu's user-mode emulator for arm64 (qemu-user-static)")
if(KELVANE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVANE_QEMU_AARCH64} -L /)
  if(KELVANE_DCMTK_ROOT)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
         -E LD_LIBRARY_PATH=${KELVANE_DCMTK_ROOT}/usr/lib/aarch64-linux-gnu:${KELVANE_DCMTK_ROOT}/lib/aarch64-linux-gnu)
  endif()
endif()
