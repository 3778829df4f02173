#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Safe to run again: it installs only the packages that are missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config g++-multilib
  # the plugin
  libjsoncpp-dev cimg-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev uuid-dev
  # the development host
  libdcmtk-dev libcpp-httplib-dev
  # tests
  libgtest-dev libgmock-dev python3 python3-pydicom python3-pil curl chromium
  # fuzzing
  clang libclang-rt-14-dev
)

# Only for benchmarks (scripts/bench.sh passes --bench); the test run stays lean.
bench_packages=(
  libbenchmark-dev wrk nginx-light heaptrack valgrind linux-perf
)
if [ "${1:-}" = "--bench" ]; then
  packages+=("${bench_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
