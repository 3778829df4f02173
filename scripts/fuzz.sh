#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (AddressSanitizer, leak checking
# and UndefinedBehaviorSanitizer on) and runs each for a bounded time over a
# copy of its committed corpus. Prints executions and corpus sizes; any crash,
# leak or broken invariant fails the run and leaves its input in
# build-fuzz/artifacts/.
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TARGETS   targets to run (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh fuzz
build_dir=$PWD/build-fuzz
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"wado-request wado-parameters render deidentify transcode sr store-reader"}

# The fuzz preset: clang, libFuzzer's instrumentation, ASan and UBSan.
build_targets=()
for t in $targets; do build_targets+=("fuzz-$t"); done
BUILD_DIR=$build_dir bash scripts/build.sh fuzz -- "${build_targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build_dir/artifacts"
status=0
for t in $targets; do
  seeds=$PWD/Tests/Fuzz/corpus/$t
  work=$build_dir/corpus/$t
  rm -rf "$work" && mkdir -p "$work"
  log=$build_dir/fuzz-$t.log
  # New inputs go to the working copy; the committed seeds stay as they are.
  # Resident memory is capped; a single large allocation is not: DCMTK
  # reserves a value's declared length up front where the stream cannot seek
  # (deflated files), untouched and freed when the read fails
  # (corpus/store-reader/oom-deflated-huge-length).
  if "$build_dir/Tests/Fuzz/fuzz-$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
       -malloc_limit_mb=16384 \
       -max_len=65536 -close_fd_mask=3 -artifact_prefix="$build_dir/artifacts/$t-" \
       "$work" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 60 "$log"
  fi
  runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  echo "fuzz $t: $result, $runs executions in ${seconds} s, corpus $(ls "$seeds" | wc -l) seeds -> $(( $(ls "$work" | wc -l) + $(ls "$seeds" | wc -l) )) inputs (working copy $work)"
done
exit $status
