# Sourced by the builds for another architecture (scripts/build-cross.sh,
# scripts/package.sh arm64). Debian's libdcmtk-dev
# installs for one architecture at a time, and the machine's own is the
# host's: the target architecture's DCMTK is unpacked into a folder of its
# own instead, with libdcmtk17 and every library it needs in turn that is
# not installed for that architecture (the multiarch sets of
# scripts/setup.sh install the others). The development packages that
# libdcmtk-dev names are not taken: the plugin links DCMTK's shared
# libraries only, and they bring their own dependencies.
#   foreign_dcmtk ARCH   sets FOREIGN_DCMTK to the folder, kept in the cache
#                        (KELVANE_CACHE_DIR, default
#                        ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado) and
#                        keyed by the packages' files, so a new version of
#                        any of them gets a folder of its own
# The folder's DEBIAN/shlibs holds the unpacked packages' shlibs files, where
# dpkg-shlibdeps looks for a library that no installed package holds: a
# package of the plugin depends on libdcmtk17 as it would on the machine.

FOREIGN_DCMTK=""

foreign_dcmtk() {
  local arch=$1 attempt
  # Lists older than the archive name files it no longer has: read them
  # again once (as root; the build scripts' setup.sh runs as root or sudo).
  for attempt in first again; do
    if [ "$attempt" = again ]; then
      [ "$(id -u)" -eq 0 ] || return 1
      echo "foreign-dcmtk: reading apt's lists again"
      apt-get update -qq || return 1
    fi
    foreign_dcmtk_unpack "$arch" && return 0
  done
  return 1
}

foreign_dcmtk_unpack() {
  local arch=$1 cache candidates=() packages=() files key root work p deb
  cache=${KELVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado}
  mkdir -p "$cache/debs"
  mapfile -t candidates < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
                              --no-breaks --no-replaces --no-enhances "libdcmtk17:$arch" |
                            grep -E '^[a-z0-9]' | sort -u)
  for p in "${candidates[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || packages+=("$p")
  done
  packages+=("libdcmtk-dev:$arch")
  # The file names carry each package's version and architecture.
  files=$(apt-get download --print-uris "${packages[@]}" | awk '{ print $2 }' | sort)
  [ -n "$files" ] || { echo "foreign-dcmtk: apt names no files for ${packages[*]}" >&2; return 1; }
  key=$(printf '%s\n' "$files" | sha256sum | cut -c 1-16)
  root=$cache/dcmtk-$arch-$key
  if [ -f "$root/complete" ]; then
    FOREIGN_DCMTK=$root
    echo "foreign-dcmtk: $arch DCMTK from $root"
    return 0
  fi
  echo "foreign-dcmtk: unpacking the $arch DCMTK into $root: $(printf '%s\n' "$files" | sed 's/_.*//' | tr '\n' ' ')"
  work=$(mktemp -d "$cache/debs/.fetch.XXXXXX")
  # As the user who runs the build, into its own cache: no folder of apt's
  # sandbox user is needed.
  if ! (cd "$work" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "${packages[@]}" >"$work.log" 2>&1); then
    echo "foreign-dcmtk: the $arch packages do not download: $(tail -n 1 "$work.log")" >&2
    rm -rf "$work" "$work.log"
    return 1
  fi
  rm -rf "$root" "$work.log"
  mkdir -p "$root/DEBIAN"
  : >"$root/DEBIAN/shlibs"
  # Each step checked: this runs where set -e does not stop it.
  for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$root" || { echo "foreign-dcmtk: $deb does not unpack" >&2; rm -rf "$work"; return 1; }
    dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./shlibs 2>/dev/null >>"$root/DEBIAN/shlibs" || true
  done
  rm -rf "$work"
  touch "$root/complete"
  FOREIGN_DCMTK=$root
}
