# Sourced by the scripts that need a clean minimal Debian 12 root (needs root).
#   clean_root_make CACHE   unpacks a fresh root into a new folder under CACHE
#                           and sets CLEAN_ROOT; the base system is
#                           bootstrapped once with debootstrap and kept there
#   in_clean_root CMD...    runs CMD in it with a clean environment
#   clean_root_remove       unmounts and removes it
# The mirror is the one this machine's apt uses, read at run time.

CLEAN_ROOT=""

clean_root_make() {
  local cache=$1 base=$1/bookworm-minbase.tar mirror boot
  mkdir -p "$cache"
  if [ ! -f "$base" ]; then
    mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
    [ -n "$mirror" ] || { echo "no Debian mirror in /etc/apt" >&2; return 1; }
    boot=$(mktemp -d "$cache/boot.XXXX")
    echo "Bootstrapping a minimal Debian 12 root (once; log in $cache/debootstrap.log)"
    if ! debootstrap --variant=minbase bookworm "$boot" "$mirror" >"$cache/debootstrap.log" 2>&1; then
      rm -rf "$boot"
      echo "debootstrap failed, see $cache/debootstrap.log" >&2
      return 1
    fi
    tar -C "$boot" -cf "$base.tmp" . && mv "$base.tmp" "$base" && rm -rf "$boot"
  fi
  CLEAN_ROOT=$(mktemp -d "$cache/run.XXXX")
  tar -C "$CLEAN_ROOT" -xf "$base"
  # After tar, which gives the folder the archived mode; apt's own user reads it.
  chmod 755 "$CLEAN_ROOT"
  cp /etc/resolv.conf "$CLEAN_ROOT/etc/resolv.conf"
  # The same archive sections as this machine, so that the updated libraries
  # a build here was made against can be had there.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$CLEAN_ROOT/etc/apt/sources.list.d/"
    : >"$CLEAN_ROOT/etc/apt/sources.list"
  elif [ -f /etc/apt/sources.list ]; then
    cp /etc/apt/sources.list "$CLEAN_ROOT/etc/apt/sources.list"
  fi
  # debootstrap made the device nodes the root needs; only /proc is mounted.
  mount -t proc proc "$CLEAN_ROOT/proc"
}

in_clean_root() {
  chroot "$CLEAN_ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

clean_root_remove() {
  [ -n "$CLEAN_ROOT" ] || return 0
  umount "$CLEAN_ROOT/proc" 2>/dev/null || umount -l "$CLEAN_ROOT/proc" 2>/dev/null || true
  # Never remove through a file system still mounted inside the root.
  if grep -q " $CLEAN_ROOT/" /proc/mounts; then
    echo "clean root $CLEAN_ROOT still has mounts; left in place" >&2
    return 1
  fi
  rm -rf "$CLEAN_ROOT"
  CLEAN_ROOT=""
}

# True when the root has PACKAGE installed.
clean_root_has() {
  in_clean_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
