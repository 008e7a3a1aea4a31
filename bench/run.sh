#!/usr/bin/env bash
# Times talvirex against djpeg, and ImageMagick and OpenCV where installed, on
# photo-like JPEGs of 24 and 2 megapixels (4:2:0, quality 90). Prints each
# program's median wall time, its ratio to djpeg and its peak memory, then
# checks talvirex's targets on the 24-megapixel image.
#
#   bench/run.sh [RUNS]        RUNS per program and image, default 10
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

scripts/install-deps.sh build test bench >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)" --target talvirex make_fixtures >/dev/null
tool=$PWD/build-bench/talvirex
make_fixtures=$PWD/build-bench/tests/support/make_fixtures

# Files live in memory (tmpfs) by default: on a disk, the file system's
# writeback of the previous run's 72 MB varies more than the programs differ.
# BENCH_DIR=/some/disk/folder measures there instead.
bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-bench.XXXXXX")
echo "Working in $work" >&2
trap 'rm -rf "$work"' EXIT
cd "$work"

"$make_fixtures" --photo 6000 4000 90 photo24.jpg
"$make_fixtures" --photo 1632 1224 90 photo2.jpg

# name, then the command; every command reads the JPEG and writes its pixels to a file.
programs=(
  "talvirex|$tool IN out.bgr </dev/null >console.txt"
  "djpeg|djpeg -dct float -ppm -outfile out.ppm IN"
)
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  programs+=("imagemagick|convert IN -depth 8 BGR:out.bgr")
fi
# Debian's OpenCV belongs to Debian's own Python.
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import cv2' 2>/dev/null; then
    programs+=("opencv|$python -c 'import cv2, sys; cv2.imread(sys.argv[1]).tofile(sys.argv[2])' IN out.bgr")
    break
  fi
done

peak_kib() { /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1; }

status=0
for image in photo24.jpg photo2.jpg; do
  commands=()
  for entry in "${programs[@]}"; do commands+=("${entry#*|}"); done
  hyperfine --style none --warmup 2 --runs "$runs" --export-json times.json \
    "${commands[@]//IN/$image}" >/dev/null

  source_bytes=$(stat -c %s "$image")
  echo
  echo "$image ($source_bytes bytes), median of $runs runs:"
  printf '  %-12s %10s %8s %12s\n' program "wall ms" "/djpeg" "peak MiB"
  medians=($(python3 -c 'import json; print(*[r["median"] for r in json.load(open("times.json"))["results"]])'))
  djpeg_median=${medians[1]}
  for i in "${!programs[@]}"; do
    name=${programs[$i]%%|*}
    command=${programs[$i]#*|}
    peak=$(peak_kib "${command//IN/$image}")
    printf '  %-12s %10.1f %8.3f %12.1f\n' "$name" \
      "$(python3 -c "print(${medians[$i]} * 1000)")" \
      "$(python3 -c "print(${medians[$i]} / $djpeg_median)")" \
      "$(python3 -c "print($peak / 1024)")"
    if [ "$name" = talvirex ] && [ "$image" = photo24.jpg ]; then
      ratio=$(python3 -c "print(${medians[$i]} / $djpeg_median)")
      raster_bytes=$((6000 * 3 * 4000))
      limit_kib=$(( (source_bytes + raster_bytes + 16 * 1024 * 1024) / 1024 ))
      verdict_time=$(python3 -c "print('met' if $ratio <= 1.05 else 'MISSED')")
      verdict_memory=$([ "$peak" -le "$limit_kib" ] && echo met || echo MISSED)
      [ "$verdict_time" = met ] && [ "$verdict_memory" = met ] || status=1
      target_lines="  target: wall time at most 1.05 x djpeg: $verdict_time (${ratio})
  target: peak memory at most source + raster + 16 MiB = $((limit_kib / 1024)) MiB: $verdict_memory ($((peak / 1024)) MiB)"
    fi
  done
done
echo
echo "talvirex on the 24-megapixel image:"
echo "$target_lines"
exit $status
