#!/usr/bin/env bash
# Builds the Debian packages into build-package/ (or BUILD_DIR):
#   kelvane-wado-plugin   the plugin, under /usr/lib/<multiarch triplet>/kelvane/plugins/
#   kelvane-devhost       kelvane-host and make-sample-store; depends on the plugin package
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh package
build_dir=${BUILD_DIR:-build-package}
# Prefix /usr, so that the library folder gets Debian's multiarch triplet.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVANE_BUILD_HOST=ON -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/*.deb
