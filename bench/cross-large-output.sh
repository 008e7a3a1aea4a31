#!/usr/bin/env bash
# A 32-bit build converting an image whose output passes 2 GiB and whose
# raster would pass any 32-bit address space: by default 30000 x 30000
# (2.7 GB of pixels) with build-armhf under qemu-arm, into a new file. Checks
# that its bytes are the x86-64 build's and prints both programs' wall time
# and peak memory (/usr/bin/time -v; qemu's own included): the output goes
# straight to the file from every strip, so the peak stays that of a small
# image, whatever the image's size.
#
#   bench/cross-large-output.sh [ARCH [WIDTH HEIGHT]]   (default: armhf 30000 30000)
#   BENCH_DISK=FOLDER  where the source and the two outputs go (default:
#                      build-bench; it needs about 2 x 2.7 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-armhf}
width=${2:-30000}
height=${3:-30000}

scripts/install-deps.sh build test bench "$arch" >&2
scripts/build-cross.sh "$arch" "build-$arch" >&2
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target talvirex make_fixtures >/dev/null
. scripts/cross-arch.sh
qemu=$(cross_qemu "build-$arch")
root=$PWD

disk=${BENCH_DISK:-$root/build-bench}
mkdir -p -- "$disk"
work=$(mktemp -d "$disk/talvirex-large.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
cd -- "$work"
"$root/build/tests/support/make_fixtures" --photo "$width" "$height" 90 large.jpg >/dev/null
echo "large.jpg: $width x $height, $(stat -c %s large.jpg) bytes"

# Runs a converter into a new file; prints its wall time and peak memory.
convert() {
  local name=$1 out=$2
  shift 2
  /usr/bin/time -v -o "$name.time" "$@" large.jpg "$out" </dev/null >/dev/null
  printf '%-28s %8s s  %8d KiB peak\n' "$name" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$name.time")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$name.time")"
}
convert "x86-64" x86.bgr "$root/build/talvirex"
convert "$arch ($(basename "$qemu"))" cross.bgr "$qemu" "$root/build-$arch/talvirex"
want=$((width * height * 3))
[[ $(stat -c %s cross.bgr) == "$want" ]] || { echo "cross.bgr is not $want bytes" >&2; exit 1; }
cmp x86.bgr cross.bgr && echo "the same $want bytes"
