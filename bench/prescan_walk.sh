#!/usr/bin/env bash
# Times the pre-scan's MCU walk on one CPU (taskset -c 0): the walk alone
# over all of a restart-free 24-megapixel photo-like JPEG at quality 90, in
# 4:2:0 and in 4:4:4, as milliseconds and scan data per second, and the whole
# pre-scan on one thread (tests/walk_probe.cpp, medians of ROUNDS). Each line
# ends with the walk's end bit and a digest of every MCU's end and the DC
# sums: a change to the walk must leave those as they are.
#
#   bench/prescan_walk.sh [ROUNDS]   default 21
#   BENCH_DIR=FOLDER                 where the files go (default: /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}

scripts/install-deps.sh build test bench >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)" --target walk_probe make_fixtures >/dev/null
probe=$PWD/build-bench/tests/walk_probe
make_fixtures=$PWD/build-bench/tests/support/make_fixtures

bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-walk.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$make_fixtures" --photo 6000 4000 90 photo24.jpg
djpeg -ppm -outfile photo24.ppm photo24.jpg
cjpeg -quality 90 -sample 1x1 -outfile photo24-444.jpg photo24.ppm
rm photo24.ppm
for jpeg in photo24.jpg photo24-444.jpg; do
  printf '%-16s ' "$jpeg"
  taskset -c 0 "$probe" "$jpeg" "$rounds"
done
