# Sourced by scripts/build-windows.sh (and its test): the Debian source
# packages of the Windows libraries, downloaded and unpacked once per
# version into the cache, and the record of what a build took.
#
# A record is a text file, one line per downloaded file of each source
# package, and lines of the installed binary packages that go in as they
# are ('#' starts a comment):
#   source NAME VERSION SHA256 FILE
#   binary NAME VERSION
# By default the newest version that still downloads is taken, so security
# updates flow in; given a record, exactly its versions are taken, and the
# files must have the hashes it names.
#   KELVANE_CACHE_DIR  the cache (default ${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado)

windows_sources_cache() {
  echo "${KELVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane-wado}/sources"
}

# Newest first, by dpkg's ordering of versions.
sort_debian_versions() {
  local versions=() v i j
  while read -r v; do [ -n "$v" ] && versions+=("$v"); done
  for ((i = 0; i < ${#versions[@]}; i++)); do
    for ((j = i + 1; j < ${#versions[@]}; j++)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[i]}"; then
        v=${versions[i]}; versions[i]=${versions[j]}; versions[j]=$v
      fi
    done
  done
  [ ${#versions[@]} -eq 0 ] || printf '%s\n' "${versions[@]}"
}

# The versions of a source package that apt's lists offer, newest first.
offered_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u | sort_debian_versions
}

# Downloads and unpacks NAME=VERSION (Debian's patches applied) unless the
# cache has it, and prints its folder. Beside the folder, FOLDER.sha256
# holds sha256sum's lines of the files downloaded; a folder without them
# (an older cache) is fetched again.
fetched_source() {
  local name=$1 version=$2 cache folder work
  cache=$(windows_sources_cache)
  mkdir -p "$cache"
  folder="$cache/${name}_${version//:/_}"
  if [ -d "$folder" ] && [ -s "$folder.sha256" ]; then
    echo "$folder"
    return 0
  fi
  rm -rf "$folder" "$folder.sha256"
  work=$(mktemp -d "$cache/.fetch.XXXXXX")
  # As the user who runs the build, into its own cache: no folder of apt's
  # sandbox user is needed.
  if ! (cd "$work" && apt-get source -qq -o APT::Sandbox::User="$(id -un)" --only-source "$name=$version" \
          >"$work.log" 2>&1); then
    echo "windows-sources: $name $version does not download: $(tail -n 1 "$work.log")" >&2
    rm -rf "$work" "$work.log"
    return 1
  fi
  # Each step checked: this runs where set -e does not stop it.
  local unpacked
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  if [ -z "$unpacked" ] ||
     ! (cd "$work" && find . -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort |
          xargs -r sha256sum) >"$work.sha256" || [ ! -s "$work.sha256" ] ||
     ! mv "$unpacked" "$folder" || ! mv "$work.sha256" "$folder.sha256"; then
    echo "windows-sources: $name $version downloaded, but did not unpack" >&2
    rm -rf "$work" "$work.log" "$work.sha256" "$folder"
    return 1
  fi
  rm -rf "$work" "$work.log"
  echo "$folder"
}

# The newest version of NAME that still downloads: point releases drop the
# versions they replace, and the security suite serves no sources. Prints
# "VERSION FOLDER".
newest_source() {
  local name=$1 version folder
  for version in $(offered_versions "$name"); do
    if folder=$(fetched_source "$name" "$version"); then
      echo "$version $folder"
      return 0
    fi
  done
  echo "windows-sources: no version of the source package $name downloads" >&2
  return 1
}

# The record's lines of one fetched source package.
source_record_lines() {
  local name=$1 version=$2 folder=$3 hash file
  while read -r hash file; do
    echo "source $name $version $hash $file"
  done <"$folder.sha256"
}

# "NAME VERSION" of each source package in a record, in its order. Tolerates
# Windows line ends (the record travels in a ZIP).
record_sources() {
  tr -d '\r' <"$1" | awk '$1 == "source" && !seen[$2 " " $3]++ { print $2, $3 }'
}

# The version a record names for NAME; fails when it names none, or more
# than one.
record_version() {
  local versions
  versions=$(record_sources "$1" | awk -v name="$2" '$1 == name { print $2 }')
  [ -n "$versions" ] && [ "$(wc -l <<<"$versions")" -eq 1 ] || return 1
  echo "$versions"
}

# Prints, for every source package of the record whose version apt no
# longer offers, "NAME VERSION (on offer: ...)"; fails when there is any.
record_gone() {
  local record=$1 name version offered gone=0
  while read -r name version; do
    offered=$(offered_versions "$name" | paste -sd ' ' -)
    if ! tr ' ' '\n' <<<"$offered" | grep -qxF -- "$version"; then
      echo "$name $version (on offer: ${offered:-none})"
      gone=1
    fi
  done < <(record_sources "$record")
  return $gone
}

# Checks a fetched source package against the record: the same files with
# the same hashes. Prints what differs; fails when anything does.
record_matches() {
  local record=$1 name=$2 version=$3 folder=$4 wanted got
  wanted=$(tr -d '\r' <"$record" | awk -v n="$name" -v v="$version" '$1 == "source" && $2 == n && $3 == v' | sort)
  got=$(source_record_lines "$name" "$version" "$folder" | sort)
  [ "$wanted" = "$got" ] && return 0
  echo "windows-sources: $name $version differs from the record:" >&2
  diff <(echo "$wanted") <(echo "$got") | grep '^[<>]' | sed 's/^</  recorded/; s/^>/  fetched /' >&2
  return 1
}
