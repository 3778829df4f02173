#!/usr/bin/env bash
# Builds the plugin alone (KELVANE_BUILD_HOST=OFF, tests off) in a clean
# minimal Debian 12 root that gets only the plugin set of scripts/setup.sh:
# DCMTK, OpenJPEG and giflib for the renderer, but not the host's HTTP
# library (libmicrohttpd), no GoogleTest, no pydicom. Needs root.
#   BUILD_DIR   keeps the bootstrapped root (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "plugin-alone-test.sh: needs root (debootstrap and chroot)" >&2; exit 2; }
bash scripts/setup.sh package
build_dir=${BUILD_DIR:-build-package}
. scripts/clean-root.sh
trap clean_root_remove EXIT
clean_root_make "$PWD/$build_dir/clean-root"

mkdir "$CLEAN_ROOT/src"
tar --exclude='./build*' --exclude=./.git -cf - . | tar -C "$CLEAN_ROOT/src" -xf -
log=$PWD/$build_dir/clean-root/plugin-alone.log
if ! in_clean_root /bin/bash -c 'cd /src && bash scripts/setup.sh plugin &&
       cmake -S . -B /tmp/plugin -DKELVANE_BUILD_HOST=OFF -DKELVANE_BUILD_TESTS=OFF &&
       cmake --build /tmp/plugin -j "$(nproc)"' >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "plugin-alone-test.sh: the plugin did not build alone (log: $log)" >&2
  exit 1
fi
for p in libmicrohttpd-dev libgtest-dev python3-pydicom; do
  if clean_root_has "$p"; then
    echo "plugin-alone-test.sh: the plugin set installed $p" >&2
    exit 1
  fi
done
if grep -i 'microhttpd' "$log"; then
  echo "plugin-alone-test.sh: the plugin-only configure looked for the host's libraries" >&2
  exit 1
fi
# Without the options, the parts that need more say which set brings it
# (CMake wraps a long message over lines).
for case in "|install the run set" "-DKELVANE_BUILD_HOST=OFF|The tests need GoogleTest"; do
  option=${case%%|*} expected=${case#*|}
  if in_clean_root /bin/bash -c "cd /src && cmake -S . -B /tmp/defaults $option" >"$log.defaults" 2>&1 \
     || ! tr -s ' \n' '  ' <"$log.defaults" | grep -q "$expected"; then
    cat "$log.defaults"
    echo "plugin-alone-test.sh: 'cmake $option' without the host's or the tests' libraries did not stop with '$expected'" >&2
    exit 1
  fi
  rm -rf "$CLEAN_ROOT/tmp/defaults"
done
plugin=$CLEAN_ROOT/tmp/plugin/Sources/libKelvaneWado.so
libraries=$(in_clean_root ldd /tmp/plugin/Sources/libKelvaneWado.so || true)
missing=$(grep 'not found' <<<"$libraries" || true)
[ -f "$plugin" ] && [ -z "$missing" ] || { echo "plugin-alone-test.sh: $plugin unusable: $missing" >&2; exit 1; }
. scripts/plugin-links.sh
plugin_links_check "$plugin" "$CLEAN_ROOT" plugin-alone-test.sh
# The renderer's libraries, from the plugin set's packages.
for library in libdcmdata.so.17 libopenjp2.so.7 libgif.so.7; do
  grep -q "$library => /" <<<"$libraries" \
    || { echo "plugin-alone-test.sh: $plugin does not load $library" >&2; exit 1; }
done
echo "plugin alone: built $(stat -c %s "$plugin") bytes with only CImg.h and: $(sed -n 's/^Installing (plugin set): //p' "$log")"
