#!/usr/bin/env bash
# Times the portable float IDCT (decode/sse2_float_idct.c) against
# libjpeg-turbo 2.1.5's C float IDCT (jidctflt.c, from Debian's source
# package) on every block of one JPEG, natively and, where the cross compiler
# and qemu-user are installed, as a static ARM64 program under qemu-aarch64;
# each at -O2 and at -O3 (what a CMake Release build uses). Also counts the
# blocks on which the C routine gives other samples, and prints a hash of
# each routine's samples: the portable one's must be the same everywhere.
#
#   bench/float_idct.sh [JPEG] [ROUNDS]   default: a 2-megapixel photo-like
#                                         JPEG (quality 90), 30 rounds
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${2:-30}

scripts/install-deps.sh build test >&2
src=$(scripts/libjpeg-source.sh)
work=$(mktemp -d "${TMPDIR:-/tmp}/talvirex-idct-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ $# -ge 1 ]; then
  jpeg=$1
else
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench -j"$(nproc)" --target make_fixtures >/dev/null
  jpeg=$work/photo.jpg
  build-bench/tests/support/make_fixtures --photo 1632 1224 90 "$jpeg"
fi

# jidctflt.c outside the library's own build needs its two configuration
# headers; these hold what an 8-bit build of 2.1.5 puts there.
cat >"$work/jconfig.h" <<'H'
#define JPEG_LIB_VERSION 62
#define LIBJPEG_TURBO_VERSION 2.1.5
#define LIBJPEG_TURBO_VERSION_NUMBER 2001005
#define BITS_IN_JSAMPLE 8
H
cat >"$work/jconfigint.h" <<'H'
#define BUILD "bench"
#define INLINE __inline__ __attribute__((always_inline))
#define THREAD_LOCAL __thread
#define PACKAGE_NAME "libjpeg-turbo"
#define VERSION "2.1.5"
#define SIZEOF_SIZE_T 8
#define FALLTHROUGH __attribute__((fallthrough));
H

cc -O2 bench/float_idct_blocks.c -ljpeg -o "$work/float_idct_blocks"
"$work/float_idct_blocks" "$jpeg" "$work/blocks"
sources=(bench/float_idct_bench.c decode/sse2_float_idct.c "$src/jidctflt.c")
includes=(-I"$work" -I"$src" -I.)

for opt in -O2 -O3; do
  echo "== x86-64, $(cc --version | head -1), $opt"
  cc "$opt" "${includes[@]}" "${sources[@]}" -o "$work/bench-x86_64"
  "$work/bench-x86_64" "$work/blocks" "$rounds"
done

if command -v aarch64-linux-gnu-gcc >/dev/null && command -v qemu-aarch64 >/dev/null; then
  for opt in -O2 -O3; do
    echo "== ARM64 under qemu-aarch64, $(aarch64-linux-gnu-gcc --version | head -1), $opt -static"
    aarch64-linux-gnu-gcc "$opt" -static "${includes[@]}" "${sources[@]}" -o "$work/bench-aarch64"
    qemu-aarch64 "$work/bench-aarch64" "$work/blocks" "$rounds"
  done
else
  echo "== ARM64 skipped: needs aarch64-linux-gnu-gcc and qemu-aarch64"
fi
