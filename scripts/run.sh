#!/usr/bin/env bash
# Installs the run set (no test tools), builds the plugin and the host with
# the tests off, writes the sample store and starts the development host
# with the WADO plugin on it. Extra arguments go to the host
# (for instance --port 0 or --store DIR to serve your own folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/build.sh run -- KelvaneWado kelvane-host make-sample-store
build_dir=${BUILD_DIR:-build}
store=$build_dir/sample-store
rm -rf "$store"
"$build_dir/Tools/make-sample-store" "$store"
echo
S=2.25.276402151856398417120374983211
echo "Open the address the host prints below in a browser for the browse page, or try (default port):"
echo "  curl -o ct.dcm 'http://127.0.0.1:8042/wado?requestType=WADO&studyUID=$S.1.1&seriesUID=$S.2.1.1&objectUID=$S.3.1.1.1&contentType=application/dicom'"
echo "  curl -o ct.jpg 'http://127.0.0.1:8042/wado?requestType=WADO&studyUID=$S.1.1&seriesUID=$S.2.1.1&objectUID=$S.3.1.1.1'"
echo "Stop with Ctrl-C."
exec "$build_dir/Host/kelvane-host" --store "$store" --plugin "$build_dir/Sources/libKelvaneWado.so" "$@"
