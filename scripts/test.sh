#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite (the
# presets named test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
bash scripts/setup-viewer.sh
bash scripts/build.sh test
ctest --preset test --test-dir "${BUILD_DIR:-build}" -j "$(nproc)"
