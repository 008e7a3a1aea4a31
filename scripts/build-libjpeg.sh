#!/usr/bin/env bash
# Builds libjpeg-turbo 2.1.5 as a static library for one target, from
# Debian's own source package (same upstream release, same Debian patches as
# the Linux build's shared library), so every build decodes alike.
#
# Usage: scripts/build-libjpeg.sh TARGET
#   TARGET  mingw64          64-bit Windows (MinGW-w64), SIMD on (SSE2 float IDCT)
#           arm64, armhf     64- and 32-bit ARM Linux, NEON on (it has no float IDCT;
#                            armhf finds NEON at run time, as Debian's own library)
#           i386             32-bit x86 Linux, SSE2 and AVX2 on (SSE2 float IDCT),
#                            SSE2 maths throughout
#           ppc64el          64-bit little-endian POWER Linux, AltiVec on
#           s390x, riscv64   IBM Z and 64-bit RISC-V Linux, which it has no SIMD for
#           x86_64-portable  native x86-64 Linux with SIMD off
#   TALVIREX_CACHE       cache root (default: $HOME/.cache/talvirex)
#   TALVIREX_JPEG_PREFIX install prefix (default: a folder of the cache named
#                        after the target and a hash of what defines the build)
#   TALVIREX_JOBS        parallel build jobs (default: 2)
#   TALVIREX_JPEG_FLOAT_IDCT  portable (default), or library: keep the
#                        library's own C float IDCT, compiled as Debian compiles
#                        it (contraction allowed); for benchmarks only, its
#                        bytes differ from the x86-64 ones
#
# Every target is built the same way on two points:
# - the library's C float IDCT (jidctflt.c) is replaced by
#   decode/libjpeg_float_idct.c, which runs decode/sse2_float_idct.c, the
#   portable reproduction of the x86-64 SSE2 routine, compiled into the
#   library: wherever the SSE2 routine can't run, the bytes stay its bytes;
# - NO_GETENV: the library reads no environment variable (JSIMD_FORCENONE and
#   the other JSIMD_* switches, JPEGMEM), so none changes the output
#   (NO_PUTENV too: without it jinclude.h needs an errno.h that NO_GETENV
#   leaves out; the library never sets one).
# Everything is compiled with -ffp-contract=off: the routine needs it.
#
# All progress goes to stderr; stdout gets exactly one line, the install
# prefix (include/jpeglib.h, lib/libjpeg.a), so callers can do
#   prefix=$(scripts/build-libjpeg.sh arm64)
# A complete install is recognised by its stamp file and not rebuilt; the
# stamp (and the default folder) hash the routine's files, so a changed
# routine gives a new library.
set -euo pipefail

readonly upstream_version=2.1.5
script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd -- "$script_dir/.." && pwd)
readonly script_dir repo_root
. "$script_dir/cross-arch.sh"

log() { printf '[build-libjpeg] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

(($# == 1)) || die "usage: build-libjpeg.sh mingw64|arm64|armhf|i386|ppc64el|s390x|riscv64|x86_64-portable"
readonly target=$1

readonly float_idct=${TALVIREX_JPEG_FLOAT_IDCT:-portable}
case "$float_idct" in
  portable) c_flags="-DNO_GETENV -DNO_PUTENV -ffp-contract=off"; variant= ;;
  library) c_flags="-DNO_GETENV -DNO_PUTENV"; variant=-library-idct ;;
  *) die "TALVIREX_JPEG_FLOAT_IDCT: portable or library, not '$float_idct'" ;;
esac
readonly c_flags variant
readonly common_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DENABLE_SHARED=OFF
  -DENABLE_STATIC=ON
  -DWITH_TURBOJPEG=OFF
  -DWITH_ARITH_DEC=ON
  -DWITH_ARITH_ENC=ON
  -DWITH_JPEG8=OFF
  -DWITH_JPEG7=OFF
  "-DCMAKE_C_FLAGS_INIT=$c_flags"
)
case "$target" in
  mingw64)
    triple=x86_64-w64-mingw32
    toolchain=$repo_root/cmake/mingw-w64-x86_64.cmake
    target_options=(-DREQUIRE_SIMD=ON -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm)
    packages=(nasm g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64)
    nm=x86_64-w64-mingw32-nm
    # The x86-64 kernels, the SSE2 float IDCT among them.
    simd_symbols=(jsimd_idct_islow_avx2 jsimd_idct_float_sse2)
    ;;
  arm64|armhf|i386|ppc64el|s390x|riscv64)
    toolchain=$repo_root/cmake/linux-cross.cmake
    target_options=(-DTALVIREX_CROSS_ARCH="$target" -DREQUIRE_SIMD=ON -DWITH_SIMD=ON)
    triple=$(cross_triple "$target")
    packages=()
    case "$target" in
      arm64|armhf) simd_symbols=(jsimd_idct_islow_neon jsimd_ycc_extbgr_convert_neon) ;;
      i386) simd_symbols=(jsimd_idct_islow_avx2 jsimd_idct_float_sse2)
        packages=(nasm)
        target_options+=(-DCMAKE_ASM_NASM_COMPILER=nasm) ;;
      ppc64el) simd_symbols=(jsimd_idct_islow_altivec jsimd_ycc_extbgr_convert_altivec) ;;
      s390x|riscv64) simd_symbols=()
        target_options=(-DTALVIREX_CROSS_ARCH="$target" -DWITH_SIMD=OFF) ;;
    esac
    packages+=("g++-$triple" "binutils-$triple")
    nm=$triple-nm
    ;;
  x86_64-portable)
    triple=x86_64-linux-gnu
    toolchain=
    target_options=(-DWITH_SIMD=OFF)
    packages=(g++ binutils)
    nm=nm
    simd_symbols=()
    ;;
  *) die "unknown target '$target' (mingw64, arm64, armhf, i386, ppc64el, s390x, riscv64, x86_64-portable)" ;;
esac
readonly triple toolchain nm
cmake_options=("${common_options[@]}" "${target_options[@]}")
readonly cmake_options

# What defines the artefact: changing any of it here, or any added source,
# forces a rebuild instead of silently reusing an old install.
sources_hash="float IDCT: the library's own"
if [[ $float_idct == portable ]]; then
  sources_hash=$(cd -- "$repo_root" && sha256sum decode/libjpeg_float_idct.c \
    decode/sse2_float_idct.c decode/sse2_float_idct.h)
fi
source_patches=
[[ $target != armhf ]] || source_patches="NEON detected by getauxval"
stamp_text="libjpeg-turbo $upstream_version $triple ${cmake_options[*]} $source_patches
$sources_hash"
build_id=$(printf '%s\n' "$stamp_text" | sha256sum | cut -c1-12)
readonly stamp_text build_id
readonly cache_root=${TALVIREX_CACHE:-$HOME/.cache/talvirex}
readonly prefix=${TALVIREX_JPEG_PREFIX:-$cache_root/libjpeg-turbo-$upstream_version-$target$variant-$build_id}
readonly jobs=${TALVIREX_JOBS:-2}
readonly stamp=$prefix/.talvirex-stamp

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

ensure_packages dpkg-dev cmake make "${packages[@]}"
srcdir=$("$script_dir/libjpeg-source.sh")
log "source: $srcdir ($target)"

work=$(mktemp -d "${TMPDIR:-/tmp}/talvirex-libjpeg.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# The cached tree stays untouched: build from a copy with the float IDCT
# swapped and the portable routine added to the library's sources.
src=$work/src
mkdir -p -- "$src"
(cd -- "$srcdir" && tar --exclude=./.pc --exclude=./debian -cf - .) | tar -xf - -C "$src"
if [[ $float_idct == portable ]]; then
  cp -- "$repo_root/decode/libjpeg_float_idct.c" "$src/jidctflt.c"
  mkdir -p -- "$src/decode"
  cp -- "$repo_root/decode/sse2_float_idct.c" "$repo_root/decode/sse2_float_idct.h" "$src/decode/"
  sed -i 's| jidctflt\.c | jidctflt.c decode/sse2_float_idct.c |' "$src/CMakeLists.txt"
  grep -q ' jidctflt\.c decode/sse2_float_idct\.c ' "$src/CMakeLists.txt" \
    || die "could not add sse2_float_idct.c to the library's sources"
fi

if [[ $target == armhf ]]; then
  # NEON is found from the kernel's hardware capabilities, not from the text
  # of /proc/cpuinfo, which a process without /proc can't read and which
  # qemu-arm fills with the host's CPU: the tests under qemu then run the
  # NEON routines that users' boards run.
  jsimd=$src/simd/arm/aarch32/jsimd.c
  perl -0pi -e 's|  while \(!parse_proc_cpuinfo\(bufsize\)\) \{\n.*?\n  \}\n|  (void)bufsize;\n  if (getauxval(AT_HWCAP) & HWCAP_ARM_NEON)\n    simd_support \|= JSIMD_NEON;\n|s; s|#include <ctype.h>\n|#include <ctype.h>\n#include <sys/auxv.h>\n|' "$jsimd"
  grep -q 'getauxval(AT_HWCAP) & HWCAP_ARM_NEON' "$jsimd" && ! grep -q 'while (!parse_proc_cpuinfo' "$jsimd" \
    || die "could not make NEON's detection read the hardware capabilities"
fi

builddir=$work/build
toolchain_option=()
[[ -z $toolchain ]] || toolchain_option=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
# libjpeg-turbo's own GNUInstallDirs resolves relative install dirs against
# the current directory, not the prefix: pass them absolute and build from
# the scratch directory so nothing can land in the caller's tree.
cd -- "$work"
# Same sources, same library bytes, whatever the folder and the time: nasm
# leaves the time out of its objects, and the C objects name no build folder.
# They change no code, so they stay out of the stamp (the later
# CMAKE_C_FLAGS_INIT wins over the one in cmake_options; a cross toolchain
# adds its CPU's flags to it).
reproducible_options=(
  -DCMAKE_ASM_NASM_FLAGS=--reproducible
  "-DCMAKE_C_FLAGS_INIT=$c_flags -ffile-prefix-map=$src=libjpeg-turbo -ffile-prefix-map=$work=."
)
log "configuring"
cmake -S "$src" -B "$builddir" \
  "${toolchain_option[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_BINDIR="$prefix/bin" \
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
  -DCMAKE_INSTALL_INCLUDEDIR="$prefix/include" \
  "${cmake_options[@]}" "${reproducible_options[@]}" >&2

log "building with $jobs jobs"
cmake --build "$builddir" --parallel "$jobs" --target jpeg-static >&2

# An interrupted earlier install may have left anything behind; clear it.
rm -rf -- "$prefix"
mkdir -p -- "$prefix/lib" "$prefix/include"
: >"$owned"
# Only the library and its headers: the programs (cjpeg, djpeg, ...) are not
# built, and the tests' oracle is always the system's djpeg.
cp -- "$builddir/libjpeg.a" "$prefix/lib/"
cp -- "$builddir/jconfig.h" "$src/jerror.h" "$src/jmorecfg.h" "$src/jpeglib.h" "$prefix/include/"
cp -- "$srcdir/LICENSE.md" "$srcdir/README.ijg" "$prefix/"

jconfig=$prefix/include/jconfig.h
grep -Eq '^#define[[:space:]]+JPEG_LIB_VERSION[[:space:]]+62$' "$jconfig" \
  || die "jconfig.h: JPEG_LIB_VERSION is not 62"
grep -Eq '^#define[[:space:]]+D_ARITH_CODING_SUPPORTED' "$jconfig" \
  || die "jconfig.h: D_ARITH_CODING_SUPPORTED missing"
grep -Eq '^#define[[:space:]]+C_ARITH_CODING_SUPPORTED' "$jconfig" \
  || die "jconfig.h: C_ARITH_CODING_SUPPORTED missing"
if ((${#simd_symbols[@]})); then
  grep -Eq '^#define[[:space:]]+WITH_SIMD' "$jconfig" || die "jconfig.h: WITH_SIMD missing"
else
  ! grep -Eq '^#define[[:space:]]+WITH_SIMD' "$jconfig" || die "jconfig.h: WITH_SIMD set"
fi
# (Through a variable: grep -q closing a pipe early would trip pipefail.)
symbols=$("$nm" "$prefix/lib/libjpeg.a" 2>/dev/null)
routine=()
[[ $float_idct == library ]] || routine=(talvirex_sse2_float_idct)
for symbol in "${simd_symbols[@]}" "${routine[@]}" jpeg_idct_float; do
  grep -Eq " T _?$symbol\$" <<<"$symbols" || die "lib/libjpeg.a lacks $symbol"
done
if grep -Eq ' U _?(getenv|getenv_s)$' <<<"$symbols"; then
  die "lib/libjpeg.a still reads the environment"
fi

# Written last: its presence means the install above is complete.
printf '%s\n' "$stamp_text" >"$stamp"
log "installed: $prefix"
printf '%s\n' "$prefix"
