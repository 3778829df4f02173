#!/usr/bin/env bash
# The record of the Windows build's source packages (scripts/windows-sources.sh)
# against a fake apt whose archive this test lays out: the newest version
# that downloads is taken by dpkg's ordering, the record names every
# downloaded file with its SHA-256 and reads back, a forged record's versions
# that are not on offer are all named, a file whose hash differs is refused,
# and two versions of a package are cached apart.
#   windows-sources-test.sh SCRIPTS_WINDOWS_SOURCES_SH
set -uo pipefail
helpers=${1:?usage: windows-sources-test.sh scripts/windows-sources.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The archive: "NAME VERSION" per line; "NAME VERSION broken" is listed but
# does not download, as when a mirror has dropped it.
archive=$work/archive
cat >"$archive" <<'EOF'
giflib 5.2.1-2.5
giflib 5.2.1-2.5+deb12u1
giflib 5.2.1-10 broken
dcmtk 3.6.7-9~deb12u4
dcmtk 3.6.7-9~deb12u3
libjpeg-turbo 1:2.1.5-2
EOF
mkdir -p "$work/bin"
cat >"$work/bin/apt-cache" <<EOF
#!/usr/bin/env bash
# showsrc --only-source NAME
[ "\$1" = showsrc ] || exit 100
awk -v n="\$3" '\$1 == n { print "Package: " n; print "Version: " \$2; print "" }' "$archive"
EOF
cat >"$work/bin/apt-get" <<EOF
#!/usr/bin/env bash
# source -qq -o OPTION --only-source NAME=VERSION: the files as Debian names
# them, the upstream version unpacked; every call counted.
echo "\$*" >>"$work/apt-get.calls"
wanted=\${@: -1}; name=\${wanted%%=*}; version=\${wanted#*=}
line=\$(awk -v n="\$name" -v v="\$version" '\$1 == n && \$2 == v' "$archive")
[ -n "\$line" ] || { echo "E: Can not find version '\$version' of package '\$name'"; exit 100; }
case "\$line" in *broken) echo "E: Failed to fetch \$name \$version  404  Not Found"; exit 100 ;; esac
plain=\${version#*:}; upstream=\${plain%-*}
printf 'dsc of %s %s\n' "\$name" "\$version" >"\${name}_\$plain.dsc"
printf 'upstream of %s %s\n' "\$name" "\$upstream" >"\${name}_\$upstream.orig.tar.gz"
mkdir "\$name-\$upstream" && echo "\$version" >"\$name-\$upstream/VERSION"
EOF
chmod +x "$work/bin/apt-cache" "$work/bin/apt-get"
export PATH=$work/bin:$PATH
export KELVANE_CACHE_DIR=$work/cache
# shellcheck source=../../scripts/windows-sources.sh
. "$helpers"

passed=0
failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}
same() { [ "$1" = "$2" ] || { printf 'expected: %s\n     got: %s\n' "$2" "$1"; return 1; }; }
sha() { printf "$1" | sha256sum | cut -d ' ' -f 1; }

# dpkg's ordering, not the text's: 1.10 after 1.9, an epoch above all.
check "versions sorted newest first" same "$(printf '1.9\n1.10\n1:0.1\n1.9~rc1\n' | sort_debian_versions | tr '\n' ' ')" \
  "1:0.1 1.10 1.9 1.9~rc1 "

# The newest that downloads: 5.2.1-10 is listed but gone from the mirror.
found=$(newest_source giflib 2>"$work/newest.err")
check "newest downloadable version taken" same "${found%% *}" "5.2.1-2.5+deb12u1"
check "the version that does not download is named" grep -q "giflib 5.2.1-10 does not download" "$work/newest.err"
check "its folder is the unpacked source" same "$(cat "${found#* }/VERSION")" "5.2.1-2.5+deb12u1"

# The record's lines: every downloaded file with its SHA-256.
lines=$(source_record_lines giflib 5.2.1-2.5+deb12u1 "${found#* }")
expected="source giflib 5.2.1-2.5+deb12u1 $(sha 'dsc of giflib 5.2.1-2.5+deb12u1\n') giflib_5.2.1-2.5+deb12u1.dsc
source giflib 5.2.1-2.5+deb12u1 $(sha 'upstream of giflib 5.2.1\n') giflib_5.2.1.orig.tar.gz"
check "record lines hold each file's SHA-256" same "$lines" "$expected"

# Read back, as it comes out of a ZIP: Windows line ends, comments and the
# binary packages' lines around it.
record=$work/versions
{
  printf '# a comment\r\n'
  printf '%s\r\n' "$lines"
  folder=$(fetched_source libjpeg-turbo 1:2.1.5-2)
  source_record_lines libjpeg-turbo 1:2.1.5-2 "$folder" | sed 's/$/\r/'
  printf 'binary libz-mingw-w64-dev 1.2.13+dfsg-1\r\n'
} >"$record"
check "record read back" same "$(record_sources "$record" | tr '\n' ';')" "giflib 5.2.1-2.5+deb12u1;libjpeg-turbo 1:2.1.5-2;"
check "version of one package" same "$(record_version "$record" libjpeg-turbo)" "1:2.1.5-2"
check "no version of a package it lacks" eval '! record_version "$record" dcmtk'
check "a recorded source matches its fetch" record_matches "$record" giflib 5.2.1-2.5+deb12u1 "${found#* }"

# All on offer: nothing named, success.
gone=$(record_gone "$record"); status=$?
check "a record on offer passes" same "$status:$gone" "0:"

# A forged record: one version never published, one no longer listed; every
# gone one is named with what is on offer instead, and the rest are not.
forged=$work/forged
cat "$record" >"$forged"
echo "source dcmtk 3.6.7-1 $(sha x) dcmtk_3.6.7-1.dsc" >>"$forged"
echo "source googletest 1.12.1-0.2 $(sha y) googletest_1.12.1-0.2.dsc" >>"$forged"
gone=$(record_gone "$forged"); status=$?
check "a forged record fails" same "$status" 1
check "every gone version is named" same "$gone" \
  "dcmtk 3.6.7-1 (on offer: 3.6.7-9~deb12u4 3.6.7-9~deb12u3)
googletest 1.12.1-0.2 (on offer: none)"

# The same version with other bytes is refused, and the difference told.
tampered=$work/tampered
sed "s/$(sha 'upstream of giflib 5.2.1\n')/$(sha 'other\n')/" "$record" >"$tampered"
check "another hash is refused" eval '! record_matches "$tampered" giflib 5.2.1-2.5+deb12u1 "${found#* }" 2>"$work/match.err"'
check "the difference is told" grep -q "recorded.*giflib_5.2.1.orig.tar.gz" "$work/match.err"

# Two versions of one package side by side: a rebuild of an older one and
# the newest never share a folder, and a cached one is not fetched again.
older=$(fetched_source dcmtk 3.6.7-9~deb12u3)
newer=$(fetched_source dcmtk 3.6.7-9~deb12u4)
calls=$(wc -l <"$work/apt-get.calls")
again=$(fetched_source dcmtk 3.6.7-9~deb12u3)
check "versions cached apart" same "$(cat "$older/VERSION") $(cat "$newer/VERSION")" "3.6.7-9~deb12u3 3.6.7-9~deb12u4"
check "a cached version is reused" same "$again $(wc -l <"$work/apt-get.calls")" "$older $calls"
# A folder without its hashes (an older cache) is fetched again.
rm "$older.sha256"
fetched_source dcmtk 3.6.7-9~deb12u3 >/dev/null
check "a folder without hashes is fetched again" same "$(wc -l <"$work/apt-get.calls")" "$((calls + 1))"
check "a version not on offer does not fetch" eval '! fetched_source dcmtk 3.6.7-1 2>/dev/null'

echo "windows-sources: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
