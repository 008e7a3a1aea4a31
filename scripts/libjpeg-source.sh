#!/usr/bin/env bash
# Fetches Debian's libjpeg-turbo 2.1.5 source package (upstream release plus
# Debian's patches, applied) once into the cache and prints its folder.
# Every libjpeg-turbo the project builds itself, and the tests that read the
# library's own routines, start from this one tree.
#
# Usage: src=$(scripts/libjpeg-source.sh)
#   TALVIREX_CACHE  cache root (default: $HOME/.cache/talvirex)
# Progress goes to stderr; stdout gets exactly one line, the source folder.
# Callers must not change the tree: they copy what they patch.
set -euo pipefail

readonly upstream_version=2.1.5
readonly cache_root=${TALVIREX_CACHE:-$HOME/.cache/talvirex}
readonly tree=$cache_root/src/libjpeg-turbo-$upstream_version
readonly stamp=$tree.ready

log() { printf '[libjpeg-source] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

if [[ -f $stamp ]]; then
  printf '%s\n' "$tree"
  exit 0
fi

mkdir -p -- "$cache_root/src"
# Serialise concurrent callers sharing the cache.
exec 9>"$tree.lock"
flock 9
if [[ -f $stamp ]]; then
  printf '%s\n' "$tree"
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || die "not root and no sudo: cannot install packages"
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# deb-src entry in its own file, mirroring the main archive entry, so the
# distribution's sources list stays untouched.
readonly src_list=/etc/apt/sources.list.d/talvirex-src.sources
uri=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
main=/etc/apt/sources.list.d/debian.sources
if [[ -r $main ]]; then
  found=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' "$main")
  [[ -n $found ]] && uri=$found
  found=$(awk '/^Signed-By:/ { print $2; exit }' "$main")
  [[ -n $found ]] && keyring=$found
fi
want=$(printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
  "$uri" "$keyring")
updated=0
if [[ ! -f $src_list || "$(cat -- "$src_list")" != "$want" ]]; then
  log "writing $src_list"
  printf '%s\n' "$want" | "${as_root[@]}" tee "$src_list" >/dev/null
  "${as_root[@]}" apt-get -y -q update >&2
  updated=1
fi
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q 'ok installed'; then
  ((updated)) || "${as_root[@]}" apt-get -y -q update >&2
  "${as_root[@]}" apt-get -y -q install --no-install-recommends dpkg-dev >&2
fi

work=$(mktemp -d "$cache_root/src/fetch.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# apt downloads as the unprivileged _apt user; give it the folder so root
# does not fall back to an unsandboxed download (and warn about it).
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chmod 755 -- "$work"
  chown _apt -- "$work"
fi
log "fetching Debian source package libjpeg-turbo"
(cd -- "$work" && apt-get -y -q source libjpeg-turbo >&2) ||
  { ((updated)) || "${as_root[@]}" apt-get -y -q update >&2
    (cd -- "$work" && apt-get -y -q source libjpeg-turbo >&2); }

srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
[[ -n $srcdir ]] || die "apt-get source produced no source tree"
deb_version=$(dpkg-parsechangelog -l "$srcdir/debian/changelog" -S Version)
deb_upstream=${deb_version#*:}
deb_upstream=${deb_upstream%-*}
[[ $deb_upstream == "$upstream_version" ]] \
  || die "Debian ships libjpeg-turbo $deb_version, expected upstream $upstream_version"
grep -Eq "^set\(VERSION $upstream_version\)" "$srcdir/CMakeLists.txt" \
  || die "CMakeLists.txt does not declare version $upstream_version"
# dpkg-source applies the quilt series on extraction; make sure it did.
if [[ -s $srcdir/debian/patches/series ]]; then
  [[ -f $srcdir/.pc/applied-patches ]] || die "Debian patches were not applied"
  log "Debian patches applied: $(tr '\n' ' ' <"$srcdir/.pc/applied-patches")"
fi

rm -rf -- "$tree"
mv -- "$srcdir" "$tree"
printf '%s\n' "$deb_version" >"$stamp"
log "source: libjpeg-turbo $deb_version in $tree"
printf '%s\n' "$tree"
