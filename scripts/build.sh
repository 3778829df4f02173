#!/usr/bin/env bash
# Configures with a preset of CMakePresets.json and builds.
#   scripts/build.sh [PRESET] [CMake options (-D...)] [-- targets]
# PRESET defaults to test: the plugin, the host and every test suite.
#   BUILD_DIR   build folder (default: the preset's, build/ for test)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=test
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then preset=$1; shift; fi
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
if [ -n "${BUILD_DIR:-}" ]; then
  cmake --preset "$preset" -B "$BUILD_DIR" ${options[@]+"${options[@]}"} >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" ${targets[@]+"${targets[@]}"}
else
  cmake --preset "$preset" ${options[@]+"${options[@]}"} >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" ${targets[@]+"${targets[@]}"}
fi
