#!/usr/bin/env bash
# Builds the Windows DLLs again from the exact Debian source versions that a
# record names: a Windows ZIP package's SOURCES/versions, the package itself,
# or BUILD_DIR/SOURCES/versions of a build (scripts/build-windows.sh writes it).
#   scripts/rebuild-windows.sh RECORD|ZIP            the ZIP packages (scripts/package.sh windows)
#   scripts/rebuild-windows.sh RECORD|ZIP build      the DLLs and their unit tests under wine
# Works while those versions are on offer (apt-get source NAME=VERSION), and
# each downloaded file must have the SHA-256 of the record. When some are
# gone it names every one and exits 3, building nothing. A rebuild's
# libraries are cached apart from those of the newest versions: the cache
# key holds the record's lines. Without a record the builds take the newest
# versions, so that security updates flow in.
set -euo pipefail
given=${1:?usage: scripts/rebuild-windows.sh RECORD|ZIP [build|package]}
what=${2:-package}
case "$what" in build|package) ;; *) echo "usage: scripts/rebuild-windows.sh RECORD|ZIP [build|package]" >&2; exit 2 ;; esac
[ -f "$given" ] || { echo "rebuild-windows: no file $given" >&2; exit 2; }
given=$(cd "$(dirname "$given")" && pwd)/$(basename "$given")
cd "$(dirname "$0")/.."

record=$given
if python3 -c 'import sys, zipfile; sys.exit(0 if zipfile.is_zipfile(sys.argv[1]) else 1)' "$given"; then
  record=$(mktemp)
  trap 'rm -f "$record"' EXIT
  python3 - "$given" "$record" <<'EOF'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = [name for name in archive.namelist() if name.endswith("/SOURCES/versions")]
if len(names) != 1:
    sys.exit(f"rebuild-windows: {sys.argv[1]} holds no SOURCES/versions")
open(sys.argv[2], "wb").write(archive.read(names[0]))
EOF
fi
grep -q '^source ' "$record" || { echo "rebuild-windows: $given names no source package" >&2; exit 2; }

echo "rebuild-windows: the versions that $given names"
export KELVANE_SOURCES_RECORD=$record
if [ "$what" = build ]; then
  bash scripts/build-windows.sh
else
  bash scripts/package.sh windows
fi
