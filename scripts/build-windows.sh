#!/usr/bin/env bash
# Builds KelvaneWado.dll for 32-bit (x86) and 64-bit (x64) Windows with
# Debian's mingw-w64, and runs the plugin's unit tests, cross-built with the
# fake host, under wine. libpng, libjpeg-turbo, JsonCpp, GoogleTest, DCMTK,
# OpenJPEG and giflib are
# cross-built static from Debian's source packages by the superbuild in
# cmake/windows/ and kept in a cache folder, keyed by architecture and by
# every input, so that a fresh clone reuses them.
#   BUILD_DIR          build folder (default build-windows)
#   NATIVE_BUILD_DIR   a native build whose unit test programs list the
#                      tests to expect (default: built in BUILD_DIR/native)
#   WINDOWS_TESTS=0    build only, run no test (scripts/package.sh windows)
#   KELVANE_CACHE_DIR  the cache (default ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started=$SECONDS
lap=$SECONDS
timing() {
  echo "build-windows: $1 took $(( SECONDS - lap )) s"
  lap=$SECONDS
}

bash scripts/setup.sh windows
timing "the windows set"

build_dir=${BUILD_DIR:-build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
cache=${KELVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado}
mkdir -p "$cache/sources"

. scripts/windows-sources.sh
libs=(png jpeg jsoncpp gtest dcmtk openjpeg gif)
declare -A source_of=([png]=libpng1.6 [jpeg]=libjpeg-turbo [jsoncpp]=libjsoncpp [gtest]=googletest
                      [dcmtk]=dcmtk [openjpeg]=openjpeg2 [gif]=giflib)
declare -A source_dir
record_in=${KELVANE_SOURCES_RECORD:-}
if [ -n "$record_in" ]; then
  [ -f "$record_in" ] || { echo "build-windows: no record $record_in" >&2; exit 2; }
  record_in=$(cd "$(dirname "$record_in")" && pwd)/$(basename "$record_in")
  echo "build-windows: the versions of $record_in"
  for lib in "${libs[@]}"; do
    record_version "$record_in" "${source_of[$lib]}" >/dev/null ||
      { echo "build-windows: $record_in names no one version of ${source_of[$lib]}" >&2; exit 2; }
  done
  if ! gone=$(record_gone "$record_in"); then
    echo "build-windows: these versions of the record are no longer on offer:" >&2
    sed 's/^/  /' <<<"$gone" >&2
    exit 3
  fi
fi
record=$build_dir/SOURCES/versions
mkdir -p "$build_dir/SOURCES"
{
  echo "# The Debian source packages built into KelvaneWado.dll, with the SHA-256 of"
  echo "# each file downloaded, and the binary packages linked in as they are."
  echo "# Rebuild from it: bash scripts/rebuild-windows.sh versions"
} >"$record.new"
failed=""
for lib in "${libs[@]}"; do
  name=${source_of[$lib]}
  if [ -n "$record_in" ]; then
    version=$(record_version "$record_in" "$name")
    if ! folder=$(fetched_source "$name" "$version"); then
      failed+="  $name $version (listed, but does not download)"$'\n'
      continue
    fi
    record_matches "$record_in" "$name" "$version" "$folder" || { failed+="  $name $version (other files)"$'\n'; continue; }
  else
    found=$(newest_source "$name") || exit 1
    read -r version folder <<<"$found"
  fi
  source_dir[$lib]=$folder
  source_record_lines "$name" "$version" "$folder" >>"$record.new"
done
if [ -n "$failed" ]; then
  printf 'build-windows: these versions of the record cannot be rebuilt:\n%s' "$failed" >&2
  rm -f "$record.new"
  exit 3
fi
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
echo "binary libz-mingw-w64-dev $zlib_version" >>"$record.new"
for compiler in g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix; do
  echo "binary $compiler $(dpkg-query -W -f='${Version}' "$compiler")" >>"$record.new"
done
if [ -n "$record_in" ]; then
  # Binary packages are those installed: a difference is told, not refused.
  while read -r kind name version; do
    [ "$kind" = binary ] || continue
    grep -qxF "binary $name $version" "$record.new" ||
      echo "build-windows: note: the record names $name $version; installed is $(awk -v n="$name" '$1 == "binary" && $2 == n { print $3 }' "$record.new")"
  done < <(tr -d '\r' <"$record_in")
fi
mv "$record.new" "$record"
# The record, in the log too.
grep -v '^#' "$record" | sed 's/^/build-windows: /'
key_input=$(grep '^source ' "$record")
timing "the source packages"

# One wine prefix, kept in the cache: making one takes a while. DCMTK's
# configure runs its checks' programs in it, and the unit tests run in it. A
# server that stays up for the whole run, ended at the end when this run
# started it (one already running for the prefix is used as it is).
wine_ready=""
wine_prefix() {
  [ -z "$wine_ready" ] || return 0
  export WINEPREFIX=$cache/wine
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  if wineserver -p 2>/dev/null; then
    trap 'wineserver -k 2>/dev/null || true' EXIT
  fi
  wineboot -i >/dev/null 2>&1
  wine_ready=yes
  timing "the wine prefix"
}

declare -A triplet=([x86]=i686-w64-mingw32 [x64]=x86_64-w64-mingw32)
for arch in x86 x64; do
  toolchain=$repo/cmake/mingw-w64-${triplet[$arch]%%-*}.cmake
  # Everything that goes into the libraries: their sources, zlib, the
  # compiler, the superbuild and the toolchain files.
  key=$( { echo "$key_input"; echo "$zlib_version"; "${triplet[$arch]}-g++-posix" --version | head -n 1
           cat cmake/windows/CMakeLists.txt cmake/windows/giflib/CMakeLists.txt cmake/mingw-w64.cmake \
               "$toolchain"; } | sha256sum | cut -c 1-16)
  libraries=$cache/windows-$arch-$key
  if [ -f "$libraries/complete" ]; then
    echo "build-windows: $arch libraries from $libraries"
  else
    echo "build-windows: $arch libraries are built into $libraries"
    wine_prefix
  fi
  sources=()
  for lib in "${libs[@]}"; do sources+=("-DKELVANE_SOURCE_$lib=${source_dir[$lib]}"); done
  cmake -S cmake/windows -B "$build_dir/$arch" \
    -DKELVANE_WINDOWS_TOOLCHAIN="$toolchain" -DKELVANE_WINDOWS_LIBRARIES="$libraries" \
    -DKELVANE_PLUGIN_BINARY_DIR="$build_dir/$arch/plugin" -DKELVANE_WINEPREFIX="${WINEPREFIX:-}" \
    -DKELVANE_WINDOWS_SOURCES_RECORD="$record" -DKELVANE_WINDOWS_PRESET="windows-$arch" \
    "${sources[@]}" >/dev/null
  cmake --build "$build_dir/$arch" -j "$(nproc)" > "$build_dir/$arch/build.log" 2>&1 ||
    { tail -n 60 "$build_dir/$arch/build.log"; echo "build-windows: the $arch build failed" >&2; exit 1; }
  # The project's own warnings, not those of the libraries' builds.
  grep -E "warning:" "$build_dir/$arch/build.log" | grep -F "$repo/" || true
  timing "the $arch build"
done

programs=(unit-tests unit-allocation-tests unit-exports-tests)

# What the DLLs import and export.
for arch in x86 x64; do
  dll=$build_dir/$arch/plugin/Sources/KelvaneWado.dll
  python3 scripts/check-windows-dll.py "${triplet[$arch]}-objdump" "$dll"
done

if [ "${WINDOWS_TESTS:-1}" = 0 ]; then
  echo "build-windows: built in $build_dir, tests not run; all took $(( SECONDS - started )) s"
  exit 0
fi

# The tests each program must hold, listed by its native build.
native=${NATIVE_BUILD_DIR:-$build_dir/native}
if [ -z "${NATIVE_BUILD_DIR:-}" ]; then
  cmake --preset test -B "$native" -DKELVANE_BUILD_HOST=OFF >/dev/null
fi
cmake --build "$native" -j "$(nproc)" --target "${programs[@]}" > "$build_dir/native.log" 2>&1 ||
  { tail -n 40 "$build_dir/native.log"; echo "build-windows: the native build failed" >&2; exit 1; }
for program in "${programs[@]}"; do
  "$native/Tests/Unit/$program" --gtest_list_tests > "$build_dir/$program.linux-list"
done
timing "the native test lists"

wine_prefix

# Wine gives 0 even when a program crashes: each run is judged by its
# GoogleTest report alone.
failed=0
for arch in x86 x64; do
  unit=$build_dir/$arch/plugin/Tests/Unit
  for program in "${programs[@]}"; do
    report=$unit/$program.xml
    rm -f "$report"
    (cd "$unit" && wine "$program.exe" --gtest_output="xml:$program.xml" > "$program.log" 2>&1) || true
    python3 scripts/judge-gtest-report.py "$arch $program" "$build_dir/$program.linux-list" "$report" \
      || { failed=1; tail -n 30 "$unit/$program.log"; }
  done
  timing "the $arch tests under wine"
done
echo "build-windows: all took $(( SECONDS - started )) s"
exit $failed
