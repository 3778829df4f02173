#!/usr/bin/env bash
# Builds the plugin and its unit tests for another Linux architecture with
# Debian's multiarch libraries (the presets named after it), checks that the
# binaries are that architecture's code, and runs the unit tests:
#   scripts/build-cross.sh i386    32-bit x86, run natively on the 64-bit
#                                  kernel: the host interface's 32-bit layout
#                                  checked in a real 32-bit build
#   scripts/build-cross.sh arm64   AArch64, with Debian's cross-compiler, run
#                                  under qemu's user-mode emulator
# The host and the end-to-end suite stay on the machine's own architecture
# (DCMTK's development package installs for one architecture at a time), so
# KELVANE_BUILD_HOST is off here; the target's DCMTK is unpacked apart
# (scripts/foreign-dcmtk.sh).
#   BUILD_DIR          build folder (default build-i386, build-arm64)
#   KELVANE_CACHE_DIR  where the unpacked DCMTK is kept
#                      (default ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado)
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-}
case "$target" in
  i386) class=ELF32 machine='Intel 80386' ;;
  arm64) class=ELF64 machine=AArch64 ;;
  *) echo "usage: scripts/build-cross.sh i386|arm64" >&2; exit 2 ;;
esac
bash scripts/setup.sh "$target"
build_dir=${BUILD_DIR:-build-$target}
. scripts/foreign-dcmtk.sh
foreign_dcmtk "$target"
BUILD_DIR=$build_dir bash scripts/build.sh "$target" -DKELVANE_DCMTK_ROOT="$FOREIGN_DCMTK"
for binary in "$build_dir/Sources/libKelvaneWado.so" "$build_dir/Tests/Unit/unit-tests" \
              "$build_dir/Tests/Unit/unit-allocation-tests" "$build_dir/Tests/Unit/unit-exports-tests"; do
  header=$(readelf -h "$binary")
  if ! grep -q "Class: *$class" <<<"$header" || ! grep -q "Machine: *$machine" <<<"$header"; then
    echo "build-cross.sh: $binary is not an $target binary" >&2
    exit 1
  fi
done
ctest --preset "$target" --test-dir "$build_dir" -j "$(nproc)"
