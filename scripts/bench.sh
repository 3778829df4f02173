#!/usr/bin/env bash
# The bench command: installs what benchmarking needs, builds in Release in
# build-bench, runs every benchmark and prints one table of figures, floors
# and ratios. Raw results stay in build-bench/results. Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench
build_dir=build-bench
BUILD_DIR=$build_dir bash scripts/build.sh bench -- \
  bench-walk bench-dicom bench-jpeg bench-render bench-index bench-deidentify bench-transcode make-bench-store kelvane-host KelvaneWado

results=$build_dir/results
rm -rf "$results"
mkdir -p "$results"
# JPEG requests write their scratch files in the working directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for bench in bench-walk bench-dicom bench-jpeg bench-render bench-index bench-deidentify; do
  echo "Running $bench" >&2
  (cd "$scratch" && "$OLDPWD/$build_dir/Benchmarks/$bench" \
     --benchmark_min_time=0.3 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
     --benchmark_report_aggregates_only=true \
     --benchmark_out="$OLDPWD/$results/$bench.json" --benchmark_out_format=json >/dev/null)
done

echo "Running bench-transcode" >&2
"$build_dir/Benchmarks/bench-transcode" | tee "$results/bench-transcode.txt" >&2

echo "Running the HTTP benchmarks" >&2
/usr/bin/python3 Benchmarks/http_bench.py --host "$build_dir/Host/kelvane-host" \
  --plugin "$build_dir/Sources/libKelvaneWado.so" --make-store "$build_dir/Benchmarks/make-bench-store" \
  --output "$results/http.json"

echo "Measuring the browse page's image bytes" >&2
/usr/bin/python3 Benchmarks/browse_bytes.py --host "$build_dir/Host/kelvane-host" \
  --plugin "$build_dir/Sources/libKelvaneWado.so" --make-store "$build_dir/Benchmarks/make-bench-store" \
  --output "$results/browse.json"

/usr/bin/python3 Benchmarks/report.py "$results" | tee "$results/table.txt"
