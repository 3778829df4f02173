#!/usr/bin/env bash
# Installs, on Debian 12, the packages one purpose needs:
#   plugin   compiler, CMake and the plugin's libraries (KELVANE_BUILD_HOST=OFF)
#   run      plugin, plus the host's libraries (scripts/run.sh)
#   test     run, plus everything the test suites need (the default; scripts/test.sh)
#   fuzz     test, plus clang and its sanitizer runtimes (scripts/fuzz.sh)
#   bench    run, plus the benchmark tools (scripts/bench.sh)
#   package  run, plus what building and checking the Debian packages needs
#   i386     the plugin's libraries and GoogleTest for i386 (scripts/build-i386.sh)
# Safe to run again: it installs only the packages that are missing.
set -euo pipefail

purpose=${1:-test}
purpose=${purpose#--}

# The plugin alone (KELVANE_BUILD_HOST=OFF); CImg's header comes below.
plugin_packages=(
  build-essential cmake pkg-config
  libjsoncpp-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev uuid-dev
)
# The development host and the sample-store writer; OpenJPEG for the previews
# of JPEG 2000 objects, which DCMTK cannot decode.
host_packages=(
  libdcmtk-dev libmicrohttpd-dev libopenjp2-7-dev
)
# The unit, end-to-end and browser suites; g++-multilib for the 32-bit header check.
test_packages=(
  libgtest-dev libgmock-dev g++-multilib python3 python3-pydicom python3-pil curl chromium
  # the viewer test: pydicom's pixels (numpy, GDCM's codecs) and the npm tools that
  # install and bundle its pinned packages (scripts/setup-viewer.sh)
  python3-numpy python3-gdcm nodejs npm
)
fuzz_packages=(
  clang libclang-rt-14-dev
)
bench_packages=(
  libbenchmark-dev python3 wrk nginx-light heaptrack valgrind linux-perf
)
# CPack's DEB generator reads binaries with file and dpkg-shlibdeps (dpkg-dev);
# the install test builds a clean root with debootstrap and reads the JPEG with PIL;
# help2man makes the manual pages.
package_packages=(
  file dpkg-dev lintian debootstrap python3 python3-pil help2man
)
# Multiarch: the host and DCMTK stay 64-bit.
i386_packages=(
  build-essential cmake pkg-config g++-multilib python3-pydicom
  libjsoncpp-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386 zlib1g-dev:i386 uuid-dev:i386
  libgtest-dev:i386 libgmock-dev:i386
)

run_packages=("${plugin_packages[@]}" "${host_packages[@]}")
case "$purpose" in
  plugin) packages=("${plugin_packages[@]}") ;;
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  fuzz) packages=("${run_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${bench_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  i386) packages=("${i386_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [plugin|run|test|fuzz|bench|package|i386]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

update=""
if [ "$purpose" = i386 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture to dpkg"
  $sudo dpkg --add-architecture i386
  update=yes
fi

# CImg is one header, but Debian's cimg-dev depends on OpenCV, Qt and GDAL
# for CImg's optional plugins, over 300 packages that the plugin never uses.
# The header and its copyright file are unpacked from the package into
# /usr/local instead; an installed cimg-dev is used as it is.
cimg_missing() { [ ! -f /usr/include/CImg.h ] && [ ! -f /usr/local/include/CImg.h ]; }
install_cimg_header() {
  local work
  work=$(mktemp -d)
  # apt downloads as its own user where it can.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  (cd "$work" && apt-get download -qq cimg-dev)
  dpkg-deb -x "$work"/cimg-dev_*.deb "$work/unpacked"
  $sudo install -D -m 644 "$work/unpacked/usr/include/CImg.h" /usr/local/include/CImg.h
  $sudo install -D -m 644 "$work/unpacked/usr/share/doc/cimg-dev/copyright" \
    /usr/local/share/doc/cimg/copyright
  rm -rf "$work"
  echo "Unpacked CImg.h from cimg-dev into /usr/local/include"
}
if cimg_missing; then update=yes; fi

missing=()
for p in "${packages[@]}"; do
  # A Node.js installed from elsewhere brings its own npm and conflicts with Debian's.
  case "$p" in nodejs|npm) command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1 && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ -n "$update" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing (${purpose} set): ${missing[*]}"
  # Waits for another apt run to finish rather than failing on its lock.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
if cimg_missing; then install_cimg_header; fi
