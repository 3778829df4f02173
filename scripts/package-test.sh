#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and the arm64 plugin
# package, checks them with lintian, then installs the machine's two with
# apt-get into a clean minimal Debian 12 root that has none of the build
# dependencies, starts the installed host over a sample store with the
# installed plugin, and fetches a DICOM and a JPEG answer over loopback.
# Needs root (debootstrap, chroot).
#   BUILD_DIR   where the packages are built (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-test.sh: needs root (debootstrap and chroot)" >&2; exit 2; }
build_dir=${BUILD_DIR:-build-package}
BUILD_DIR=$build_dir bash scripts/package.sh
plugin_deb=$(ls "$build_dir"/kelvane-wado-plugin_*.deb)
devhost_deb=$(ls "$build_dir"/kelvane-devhost_*.deb)

echo "lintian:"
lintian --fail-on error,warning "$plugin_deb" "$devhost_deb"

# The arm64 plugin package: built, its plugin checked to be AArch64 code in
# the arm64 multiarch folder, and checked by lintian; this machine's clean
# root cannot run it.
arm64_dir=$build_dir-arm64
BUILD_DIR=$arm64_dir bash scripts/package.sh arm64
arm64_deb=$(ls "$arm64_dir"/kelvane-wado-plugin_*_arm64.deb)
arm64_unpacked=$arm64_dir/unpacked
rm -rf "$arm64_unpacked"
dpkg-deb -x "$arm64_deb" "$arm64_unpacked"
arm64_header=$(readelf -h "$arm64_unpacked/usr/lib/aarch64-linux-gnu/kelvane/plugins/libKelvaneWado.so")
grep -q 'Machine: *AArch64' <<<"$arm64_header" \
  || { echo "package-test.sh: $arm64_deb holds no AArch64 plugin" >&2; exit 1; }
lintian --fail-on error,warning "$arm64_deb"

# The plugin's Depends, on both architectures, name the libraries of the
# renderer: DCMTK's, OpenJPEG's and giflib's.
for deb in "$plugin_deb" "$arm64_deb"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libdcmtk17 libopenjp2-7 libgif7; do
    grep -Eq "(^|, )$library( |,|$)" <<<"$depends" \
      || { echo "package-test.sh: $(basename "$deb") does not depend on $library: $depends" >&2; exit 1; }
  done
  echo "$(basename "$deb") depends on: $depends"
done

. scripts/clean-root.sh
cache=$PWD/$build_dir/clean-root
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  clean_root_remove
}
trap cleanup EXIT
clean_root_make "$cache"
root=$CLEAN_ROOT

mkdir -p "$root/tmp/debs"
cp "$plugin_deb" "$devhost_deb" "$root/tmp/debs/"
in_clean_root apt-get update -qq
in_clean_root apt-get install -y -qq --no-install-recommends \
  "/tmp/debs/$(basename "$plugin_deb")" "/tmp/debs/$(basename "$devhost_deb")" >"$cache/apt.log" 2>&1 \
  || { tail -n 30 "$cache/apt.log"; exit 1; }

# The root must hold the packages' run-time needs only.
for p in cmake g++ gcc libdcmtk-dev libjsoncpp-dev libpng-dev libjpeg62-turbo-dev uuid-dev cimg-dev \
         libmicrohttpd-dev libopenjp2-7-dev libgif-dev python3; do
  if clean_root_has "$p"; then
    echo "package-test.sh: the clean root has the build dependency $p" >&2
    exit 1
  fi
done

triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
plugin=/usr/lib/$triplet/kelvane/plugins/libKelvaneWado.so
. scripts/plugin-links.sh
plugin_links_check "$root$plugin" "$root" package-test.sh
in_clean_root /usr/bin/make-sample-store /srv/store >"$cache/store.txt"
log=$cache/host.log
# Port 0: the host takes a free loopback port and prints it.
chroot "$root" /bin/sh -c "cd /tmp && exec /usr/bin/kelvane-host --store /srv/store --plugin $plugin --port 0" \
  </dev/null >"$log" 2>&1 &
host_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's|.*Listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "package-test.sh: the installed host did not start:" >&2; cat "$log" >&2; exit 1; }

/usr/bin/python3 - "$port" "$root/srv/store" <<'PY'
import http.client, io, sys
from PIL import Image

port, store = int(sys.argv[1]), sys.argv[2]
S = "2.25.276402151856398417120374983211"
query = f"/wado?requestType=WADO&studyUID={S}.1.1&seriesUID={S}.2.1.1&objectUID={S}.3.1.1.1"

def fetch(path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", path)
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, answer.getheader("Content-Type"), body

status, kind, body = fetch(query + "&contentType=application/dicom")
with open(f"{store}/study1-series1-1.dcm", "rb") as stored:
    expected = stored.read()
assert (status, kind) == (200, "application/dicom"), (status, kind)
assert body == expected, "the DICOM answer differs from the stored file"

status, kind, body = fetch(query)
assert (status, kind) == (200, "image/jpg"), (status, kind)
image = Image.open(io.BytesIO(body))
assert image.format == "JPEG" and image.size == (128, 128), (image.format, image.size)
image.load()
print(f"installed packages serve: DICOM {len(expected)} bytes identical, JPEG {image.size[0]}x{image.size[1]} {image.mode}")
PY
grep -q "Loaded the plugin wado-sample" "$log" || { cat "$log" >&2; exit 1; }
echo "package test: passed"
