#!/usr/bin/env bash
# Builds and runs the unit and end-to-end suites under a sanitizer:
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, leaks checked
#   scripts/sanitize.sh thread    ThreadSanitizer
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: scripts/sanitize.sh address|thread}
case "$kind" in address|thread) ;; *) echo "unknown sanitizer: $kind" >&2; exit 2 ;; esac
bash scripts/setup.sh test
bash scripts/setup-viewer.sh
build_dir=${BUILD_DIR:-build-$kind}
BUILD_DIR=$build_dir bash scripts/build.sh -DKELVANE_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=Debug

supp=$PWD/Tests/Sanitizers
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
# The viewer test is left to the plain run: its three minutes are the
# browser's decoders, and every /wado route it asks for is asked for by the
# other end-to-end tests here too.
ctest --test-dir "$build_dir" --output-on-failure -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" -E '^(bench|fuzz|e2e_viewer$)'
