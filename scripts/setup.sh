#!/usr/bin/env bash
# Installs, on Debian 12, the packages one purpose needs:
#   plugin   compiler, CMake and the plugin's libraries (KELVANE_BUILD_HOST=OFF)
#   run      plugin, plus the host's libraries (scripts/run.sh)
#   test     run, plus everything the test suites need (the default; scripts/test.sh)
#   fuzz     test, plus clang and its sanitizer runtimes (scripts/fuzz.sh)
#   bench    run, plus the benchmark tools (scripts/bench.sh)
#   package  run, plus what building and checking the Debian packages needs
#   i386     the plugin's libraries and GoogleTest for i386 (scripts/build-cross.sh i386)
#   windows  the mingw-w64 cross compilers, wine, and the source packages'
#            list (scripts/build-windows.sh, scripts/package.sh windows)
#   arm64    the arm64 cross-compiler, qemu, and the plugin's libraries and
#            GoogleTest for arm64 (scripts/build-cross.sh arm64)
# Safe to run again: it installs only the packages that are missing.
set -euo pipefail

purpose=${1:-test}
purpose=${purpose#--}

# The plugin alone (KELVANE_BUILD_HOST=OFF); CImg's header comes below.
# DCMTK draws the rendered answers, OpenJPEG decodes JPEG 2000 data (which
# DCMTK cannot), giflib writes the GIFs.
plugin_packages=(
  build-essential cmake pkg-config
  libjsoncpp-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev uuid-dev
  libdcmtk-dev libopenjp2-7-dev libgif-dev
)
# The development host and the sample-store writer; OpenJPEG for the previews
# of JPEG 2000 objects.
host_packages=(
  libdcmtk-dev libmicrohttpd-dev libopenjp2-7-dev
)
# The unit, end-to-end and browser suites; g++-12-multilib for the 32-bit header check
# (not g++-multilib, which conflicts with every cross-compiler, the arm64 set's too).
test_packages=(
  libgtest-dev libgmock-dev g++-12-multilib python3 python3-pydicom python3-pil curl chromium
  # the viewer test: pydicom's pixels (numpy, GDCM's codecs) and the npm tools that
  # install and bundle its pinned packages (scripts/setup-viewer.sh)
  python3-numpy python3-gdcm nodejs npm
  # the document test reads the PDF answer's text with pdftotext
  poppler-utils
  # the transcoding test checks every answer with dciodvfy
  dicom3tools
)
fuzz_packages=(
  clang libclang-rt-14-dev
)
bench_packages=(
  libbenchmark-dev python3 wrk nginx-light heaptrack valgrind linux-perf
)
# CPack's DEB generator reads binaries with file and dpkg-shlibdeps (dpkg-dev);
# the install test builds a clean root with debootstrap and reads the JPEG with PIL;
# help2man makes the manual pages; objdump (binutils) reads what the built
# plugin links.
package_packages=(
  file dpkg-dev lintian debootstrap python3 python3-pil help2man binutils
)
# Multiarch: the host stays 64-bit. g++-12-multilib, for the reason above.
# DCMTK's development package installs for one architecture at a time: the
# build unpacks the i386 one, with the libraries it needs, into a folder of
# its own (scripts/foreign-dcmtk.sh), with apt and dpkg alone.
i386_packages=(
  build-essential cmake pkg-config g++-12-multilib python3-pydicom
  libjsoncpp-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386 zlib1g-dev:i386 uuid-dev:i386
  libopenjp2-7-dev:i386 libgif-dev:i386
  libgtest-dev:i386 libgmock-dev:i386
)
# Debian has no mingw builds of libpng, libjpeg-turbo, JsonCpp, GoogleTest,
# DCMTK, OpenJPEG or giflib: they are built from Debian's source packages
# (dpkg-source unpacks them).
# zlib is Debian's own mingw build. The native plugin and unit tests give
# the list of tests that the Windows runs are judged against; wine32 runs
# the 32-bit programs, wine64 the 64-bit ones.
windows_packages=(
  "${plugin_packages[@]}" libgtest-dev libgmock-dev python3 python3-pydicom dpkg-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools nasm
  wine wine64 wine32:i386
)
# Cross-built on this machine, the unit tests run under qemu's user-mode
# emulator. DCMTK is unpacked as in the i386 set.
arm64_packages=(
  build-essential cmake pkg-config g++-aarch64-linux-gnu qemu-user-static python3-pydicom
  libjsoncpp-dev:arm64 libpng-dev:arm64 libjpeg62-turbo-dev:arm64 zlib1g-dev:arm64 uuid-dev:arm64
  libopenjp2-7-dev:arm64 libgif-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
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
  windows) packages=("${windows_packages[@]}") ;;
  arm64) packages=("${arm64_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [plugin|run|test|fuzz|bench|package|i386|arm64|windows]" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

update=""
# The multiarch sets install another architecture's libraries beside the
# machine's own; wine runs 32-bit Windows programs with i386 libraries.
foreign=""
case "$purpose" in
  i386|arm64) foreign=$purpose ;;
  windows) foreign=i386 ;;
esac
if [ -n "$foreign" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  echo "Adding the $foreign architecture to dpkg"
  $sudo dpkg --add-architecture "$foreign"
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

# A name without an architecture is the machine's own package (or an
# architecture-independent one): another architecture's copy, from a
# multiarch set, does not count.
native=$(dpkg --print-architecture)
installed() {
  case "$1" in
    *:*) dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "^install ok installed$" ;;
    *) dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
         grep -Eq "^install ok installed ($native|all)$" ;;
  esac
}
missing=()
for p in "${packages[@]}"; do
  # A Node.js installed from elsewhere brings its own npm and conflicts with Debian's.
  case "$p" in nodejs|npm) command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1 && continue ;; esac
  installed "$p" || missing+=("$p")
done

# The source packages of Debian's own archive, as the machine's own lists
# name it (and with their keys). The security suite serves no sources, so
# it is left out.
source_list=/etc/apt/sources.list.d/kelvane-deb-src.sources
write_source_list() {
  local debian
  debian=$(apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' 'Origin: Debian' | sort -u | tr '\n' ' ')
  # One-line lists become stanzas too: one format for both.
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    awk '$1 == "deb" {
           options = ""; i = 2
           if ($2 ~ /^\[/) { while ($i !~ /\]$/) { options = options " " $i; i++ } options = options " " $i; i++ }
           signed = ""
           if (match(options, /signed-by=[^] ]+/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
           printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
           for (j = i + 2; j <= NF; j++) printf " %s", $j
           printf "\n"; if (signed != "") printf "Signed-By: %s\n", signed; printf "\n"
         }' "$list"
  done | cat - /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk -v debian="$debian" 'BEGIN { RS = ""; FS = "\n" }
      {
        delete field; key = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^[ \t]/ && key != "") { field[key] = field[key] "\n" $i; continue }
          key = tolower(substr($i, 1, index($i, ":") - 1)); field[key] = substr($i, index($i, ":") + 2)
        }
        if (field["enabled"] == "no" || (" " field["types"] " ") !~ / deb /) next
        count = split(field["uris"], uris, " "); wanted = ""
        for (u = 1; u <= count; u++) { uri = uris[u]; sub(/\/?$/, "/", uri); if (index(" " debian, " " uri " ")) wanted = wanted " " uris[u] }
        count = split(field["suites"], suites, " "); kept = ""
        for (n = 1; n <= count; n++) if (suites[n] !~ /-security$/) kept = kept " " suites[n]
        if (wanted == "" || kept == "") next
        printf "Types: deb-src\nURIs:%s\nSuites:%s\nComponents: %s\n", wanted, kept, field["components"]
        if ("signed-by" in field) printf "Signed-By: %s\n", field["signed-by"]
        printf "\n"
      }'
}
if [ "$purpose" = windows ]; then
  sources=$(write_source_list)
  # Which archive is Debian's shows only once apt has read its lists.
  if [ -z "$sources" ]; then
    $sudo apt-get update -qq
    sources=$(write_source_list)
  fi
  if [ -z "$sources" ]; then
    echo "setup.sh: no Debian archive in apt's lists to take the source packages from" >&2
    exit 1
  fi
  if [ "$sources" != "$(cat "$source_list" 2>/dev/null)" ]; then
    echo "Writing $source_list for the source packages the Windows build needs"
    printf '%s\n' "$sources" | $sudo tee "$source_list" >/dev/null
    update=yes
  fi
fi

if [ ${#missing[@]} -gt 0 ] || [ -n "$update" ]; then
  $sudo apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing (${purpose} set): ${missing[*]}"
  if [ "$purpose" = windows ]; then
    # A Multi-Arch: same library must have one version in both architectures:
    # wine32's i386 libraries pull the amd64 copies up to their versions.
    upgrades=$(apt-get install -s -qq --no-install-recommends "${missing[@]}" 2>/dev/null |
                 awk '/^Inst / && $3 ~ /^\[/ { print $2 }' | tr '\n' ' ')
    if [ -n "$upgrades" ]; then
      echo "Note: installing wine upgrades these installed libraries to the versions of their i386 copies: $upgrades"
    fi
  fi
  # Waits for another apt run to finish rather than failing on its lock.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
if cimg_missing; then install_cimg_header; fi
