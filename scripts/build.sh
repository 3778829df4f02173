#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build).
# Arguments: CMake options (-D...), then optionally -- and the targets to build.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S . -B "$build_dir" ${options[@]+"${options[@]}"} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" ${targets[@]+"${targets[@]}"}
