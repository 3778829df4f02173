#!/usr/bin/env bash
# Builds the Debian packages into build-package/ (or BUILD_DIR):
#   kelvane-wado-plugin   the plugin, under /usr/lib/<multiarch triplet>/kelvane/plugins/
#   kelvane-devhost       kelvane-host and make-sample-store; depends on the plugin package
# With a target named, the packages for it instead:
#   arm64    kelvane-wado-plugin for arm64, cross-built (build-package-arm64/)
#   windows  with CPack's ZIP generator, kelvane-wado-plugin-<version>-windows-x86.zip
#            and -x64.zip: the DLL that scripts/build-windows.sh builds (into
#            WINDOWS_BUILD_DIR, default build-windows), its install text and the
#            licences of what it links in
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = windows ]; then
  build_dir=${BUILD_DIR:-build-package}
  windows_dir=${WINDOWS_BUILD_DIR:-build-windows}
  WINDOWS_TESTS=0 BUILD_DIR="$windows_dir" bash scripts/build-windows.sh
  mkdir -p "$build_dir"
  output=$(cd "$build_dir" && pwd)
  for arch in x86 x64; do
    rm -f "$output"/kelvane-wado-plugin-*-windows-$arch.zip
    (cd "$windows_dir/$arch/plugin" && cpack -G ZIP -B "$output" >/dev/null)
    rm -rf "$output/_CPack_Packages"
    triplet=$([ "$arch" = x86 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32)
    python3 scripts/check-windows-package.py "$triplet-objdump" "$output"/kelvane-wado-plugin-*-windows-$arch.zip
  done
  exit 0
fi
target=${1:-}
case "$target" in
  "")
    bash scripts/setup.sh package
    build_dir=${BUILD_DIR:-build-package}
    preset=release
    configure=()
    ;;
  arm64)
    # The plugin alone: the host stays on the machine's own architecture.
    bash scripts/setup.sh arm64
    bash scripts/setup.sh package
    build_dir=${BUILD_DIR:-build-package-arm64}
    . scripts/foreign-dcmtk.sh
    foreign_dcmtk arm64
    # The preset names the multiarch library folder: GNUInstallDirs gives a
    # cross build none of its own.
    preset=release-arm64
    configure=(-DKELVANE_DCMTK_ROOT="$FOREIGN_DCMTK")
    ;;
  *) echo "usage: scripts/package.sh [arm64|windows]" >&2; exit 2 ;;
esac
# The presets' prefix is /usr, so that the library folder gets Debian's
# multiarch triplet.
BUILD_DIR=$build_dir bash scripts/build.sh "$preset" ${configure[@]+"${configure[@]}"}
rm -f "$build_dir"/*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/*.deb
