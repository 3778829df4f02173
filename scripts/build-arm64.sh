#!/usr/bin/env bash
# Builds the plugin and its unit tests as arm64 (AArch64) binaries with
# Debian's cross-compiler and multiarch arm64 libraries, checks that they are
# AArch64 code, and runs the unit tests under qemu's user-mode emulator. The
# host and the end-to-end suite stay on the machine's own architecture
# (DCMTK's development package installs for one architecture at a time), so
# KELVANE_BUILD_HOST is off here, as in scripts/build-i386.sh, and the
# plugin's arm64 DCMTK is unpacked apart (scripts/foreign-dcmtk.sh).
#   BUILD_DIR          build folder (default build-arm64)
#   KELVANE_CACHE_DIR  where the unpacked DCMTK is kept
#                      (default ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh arm64
build_dir=${BUILD_DIR:-build-arm64}
. scripts/foreign-dcmtk.sh
foreign_dcmtk arm64
cmake -S . -B "$build_dir" --toolchain "$PWD/cmake/aarch64-linux-gnu.cmake" -DKELVANE_DCMTK_ROOT="$FOREIGN_DCMTK" \
  -DKELVANE_BUILD_HOST=OFF -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
for binary in "$build_dir/Sources/libKelvaneWado.so" "$build_dir/Tests/Unit/unit-tests" \
              "$build_dir/Tests/Unit/unit-allocation-tests" "$build_dir/Tests/Unit/unit-exports-tests"; do
  header=$(readelf -h "$binary")
  if ! grep -q 'Class: *ELF64' <<<"$header" || ! grep -q 'Machine: *AArch64' <<<"$header"; then
    echo "build-arm64.sh: $binary is not an arm64 binary" >&2
    exit 1
  fi
done
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
