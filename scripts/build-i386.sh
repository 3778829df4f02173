#!/usr/bin/env bash
# Builds the plugin and its unit tests as i386 binaries with Debian's
# multiarch i386 libraries, and runs the unit tests: the host interface's
# 32-bit layout checked in a real 32-bit build. The host and the end-to-end
# suite stay 64-bit (DCMTK's development package installs for one
# architecture at a time), so KELVANE_BUILD_HOST is off here; the plugin's
# i386 DCMTK is unpacked apart (scripts/foreign-dcmtk.sh).
#   BUILD_DIR          build folder (default build-i386)
#   KELVANE_CACHE_DIR  where the unpacked DCMTK is kept
#                      (default ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh i386
build_dir=${BUILD_DIR:-build-i386}
. scripts/foreign-dcmtk.sh
foreign_dcmtk i386
cmake -S . -B "$build_dir" --toolchain "$PWD/cmake/i386-linux-gnu.cmake" -DKELVANE_DCMTK_ROOT="$FOREIGN_DCMTK" \
  -DKELVANE_BUILD_HOST=OFF -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
for binary in "$build_dir/Sources/libKelvaneWado.so" "$build_dir/Tests/Unit/unit-tests" \
              "$build_dir/Tests/Unit/unit-exports-tests"; do
  header=$(readelf -h "$binary")
  if ! grep -q 'Class: *ELF32' <<<"$header" || ! grep -q 'Machine: *Intel 80386' <<<"$header"; then
    echo "build-i386.sh: $binary is not an i386 binary" >&2
    exit 1
  fi
done
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
