#!/usr/bin/env bash
# Build libjpeg-turbo 2.1.5 as a static library for 64-bit Windows (MinGW-w64),
# from Debian's own source package so the Windows build decodes exactly like
# the Debian one (same upstream release, same Debian patches).
#
# Usage: scripts/build-libjpeg-mingw.sh
#   TALVIREX_CACHE       cache root (default: $HOME/.cache/talvirex)
#   TALVIREX_JPEG_PREFIX install prefix
#                        (default: $TALVIREX_CACHE/libjpeg-turbo-2.1.5-mingw64)
#   TALVIREX_JOBS        parallel build jobs (default: 2)
#
# All progress goes to stderr; stdout gets exactly one line, the install
# prefix (include/jpeglib.h, lib/libjpeg.a), so callers can do
#   prefix=$(scripts/build-libjpeg-mingw.sh)
# A complete install is recognised by its stamp file and not rebuilt.
set -euo pipefail

readonly upstream_version=2.1.5
script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd -- "$script_dir/.." && pwd)
readonly script_dir repo_root
readonly toolchain=$repo_root/cmake/mingw-w64-x86_64.cmake
readonly cache_root=${TALVIREX_CACHE:-$HOME/.cache/talvirex}
readonly prefix=${TALVIREX_JPEG_PREFIX:-$cache_root/libjpeg-turbo-$upstream_version-mingw64}
readonly jobs=${TALVIREX_JOBS:-2}
readonly stamp=$prefix/.talvirex-stamp

# Options that define the artefact; part of the stamp so changing them here
# forces a rebuild instead of silently reusing an old install.
readonly cmake_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DENABLE_SHARED=OFF
  -DENABLE_STATIC=ON
  -DWITH_TURBOJPEG=OFF
  -DWITH_ARITH_DEC=ON
  -DWITH_ARITH_ENC=ON
  -DWITH_JPEG8=OFF
  -DWITH_JPEG7=OFF
  -DREQUIRE_SIMD=ON
  -DWITH_SIMD=ON
  -DCMAKE_ASM_NASM_COMPILER=nasm
)
readonly stamp_text="libjpeg-turbo $upstream_version x86_64-w64-mingw32 ${cmake_options[*]}"

log() { printf '[build-libjpeg-mingw] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

stamp_ok() { [[ -f $stamp && "$(cat -- "$stamp")" == "$stamp_text" ]]; }

if stamp_ok; then
  log "cached: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  die "not root and no sudo: cannot install packages"
fi
export DEBIAN_FRONTEND=noninteractive

apt_updated=0
apt_update() {
  log "apt-get update"
  "${as_root[@]}" apt-get -y -q update >&2
  apt_updated=1
}

# Install only what is missing, so a provisioned machine pays nothing.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    [[ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" == "install ok installed" ]] \
      || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  ((apt_updated)) || apt_update
  log "installing: ${missing[*]}"
  "${as_root[@]}" apt-get -y -q install --no-install-recommends "${missing[@]}" >&2
}

mkdir -p -- "$(dirname -- "$prefix")"
# Serialise concurrent callers (parallel CI jobs sharing a cache).
exec 9>"$prefix.lock"
flock 9
if stamp_ok; then
  log "cached: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

# The prefix gets wiped before installing: never one this script did not
# create (TALVIREX_JPEG_PREFIX could point anywhere).
readonly owned=$prefix/.talvirex-owned
if [[ -e $prefix && ! -f $owned && -n "$(ls -A -- "$prefix")" ]]; then
  die "$prefix exists and was not made by this script; not overwriting"
fi

ensure_packages dpkg-dev cmake make nasm g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
srcdir=$("$script_dir/libjpeg-source.sh")
log "source: $srcdir"

work=$(mktemp -d "${TMPDIR:-/tmp}/talvirex-libjpeg.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
builddir=$work/build
# libjpeg-turbo's own GNUInstallDirs resolves relative install dirs against
# the current directory, not the prefix: pass them absolute and build from
# the scratch directory so nothing can land in the caller's tree.
cd -- "$work"
# Same sources, same library bytes, whatever the folder and the time: nasm
# leaves the time out of its objects, and the C objects name no build folder.
# They change no code, so they stay out of the stamp: a cached library built
# without them is still the same library.
reproducible_options=(
  -DCMAKE_ASM_NASM_FLAGS=--reproducible
  "-DCMAKE_C_FLAGS=-ffile-prefix-map=$srcdir=libjpeg-turbo -ffile-prefix-map=$work=."
)
log "configuring"
cmake -S "$srcdir" -B "$builddir" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_BINDIR="$prefix/bin" \
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
  -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include" \
  "${cmake_options[@]}" "${reproducible_options[@]}" >&2

log "building with $jobs jobs"
cmake --build "$builddir" --parallel "$jobs" >&2

# An interrupted earlier install may have left anything behind; clear it.
rm -rf -- "$prefix"
mkdir -p -- "$prefix"
: >"$owned"
cmake --install "$builddir" >&2

jconfig=$prefix/include/jconfig.h
[[ -f $prefix/lib/libjpeg.a ]] || die "lib/libjpeg.a was not installed"
[[ -f $prefix/include/jpeglib.h ]] || die "include/jpeglib.h was not installed"
grep -Eq '^#define[[:space:]]+JPEG_LIB_VERSION[[:space:]]+62$' "$jconfig" \
  || die "jconfig.h: JPEG_LIB_VERSION is not 62"
grep -Eq '^#define[[:space:]]+D_ARITH_CODING_SUPPORTED' "$jconfig" \
  || die "jconfig.h: D_ARITH_CODING_SUPPORTED missing"
grep -Eq '^#define[[:space:]]+C_ARITH_CODING_SUPPORTED' "$jconfig" \
  || die "jconfig.h: C_ARITH_CODING_SUPPORTED missing"
grep -Eq '^#define[[:space:]]+WITH_SIMD' "$jconfig" || die "jconfig.h: WITH_SIMD missing"
# REQUIRE_SIMD already fails the configure without nasm; also check the
# archive really carries the x86-64 kernels. (Through a variable: grep -q
# closing a pipe early would trip pipefail.)
symbols=$(x86_64-w64-mingw32-nm -g "$prefix/lib/libjpeg.a")
grep -q ' T jsimd_idct_islow_avx2$' <<<"$symbols" \
  || die "lib/libjpeg.a lacks the x86-64 SIMD code"

# Written last: its presence means the install above is complete.
printf '%s\n' "$stamp_text" >"$stamp"
log "installed: $prefix"
printf '%s\n' "$prefix"
