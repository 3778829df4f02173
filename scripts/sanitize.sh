#!/usr/bin/env bash
# Builds and runs the unit and end-to-end suites under a sanitizer, with the
# presets of CMakePresets.json (which also hold the sanitizers' options):
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, leaks checked (asan)
#   scripts/sanitize.sh thread    ThreadSanitizer (tsan)
# Any report fails the run.
#   BUILD_DIR   build folder (default build-address, build-thread)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: scripts/sanitize.sh address|thread}
case "$kind" in
  address) preset=asan ;;
  thread) preset=tsan ;;
  *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
esac
bash scripts/setup.sh test
bash scripts/setup-viewer.sh
build_dir=${BUILD_DIR:-build-$kind}
# The build runs the test programs to list their tests, so it needs the
# sanitizers' options too: the build preset takes them from the configure
# preset, in the preset's folder. In a folder of your own, export them.
bash scripts/build.sh "$preset"
# The test preset leaves out the viewer test: its three minutes are the
# browser's decoders, and every /wado route it asks for is asked for by the
# other end-to-end tests here too.
ctest --preset "$preset" --test-dir "$build_dir" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))"
