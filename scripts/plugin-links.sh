# Sourced by the scripts that check a built plugin.
#   plugin_links_check PLUGIN ROOT WHO
# Reads the libraries PLUGIN needs from its dynamic section (objdump -p) and
# fails, naming WHO, when one of them is an HTTP server library, when DCMTK's
# libdcmdata is not among them, or when a DCMTK library it needs is not from
# DCMTK's run-time package (libdcmtk17) in the root ROOT (/ for this machine).
# Which DCMTK modules the plugin uses may change; where they come from may not.
plugin_links_check() {
  local plugin=$1 root=$2 who=$3 needed library owner
  needed=$(objdump -p "$plugin" | awk '$1 == "NEEDED" {print $2}')
  [ -n "$needed" ] || { echo "$who: $plugin names no libraries it needs" >&2; return 1; }
  if grep -iE 'httpd|httplib|civetweb|mongoose|pistache|crow|beast|restbed|served' <<<"$needed"; then
    echo "$who: $plugin links an HTTP server library: the host does HTTP" >&2
    return 1
  fi
  grep -q '^libdcmdata\.so\.' <<<"$needed" \
    || { echo "$who: $plugin does not link DCMTK's libdcmdata: $needed" >&2; return 1; }
  for library in $(grep -E '^lib(dcm|of|ijg|i2d|cmr)[a-z0-9]*\.so' <<<"$needed"); do
    owner=$(dpkg --admindir="$root/var/lib/dpkg" -S "/usr/lib/*/$library" 2>/dev/null | cut -d: -f1 | sort -u)
    [ "$owner" = "libdcmtk17" ] \
      || { echo "$who: $plugin needs $library, not from libdcmtk17 (from: ${owner:-no package})" >&2; return 1; }
  done
  echo "$who: $(basename "$plugin") links: $(tr '\n' ' ' <<<"$needed")"
}
