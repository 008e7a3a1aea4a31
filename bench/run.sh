#!/usr/bin/env bash
# Times talvirex against djpeg, and ImageMagick and OpenCV where installed, on
# photo-like JPEGs of 24 and 2 megapixels (4:2:0, quality 90). Prints each
# program's median wall time, its ratio to djpeg and its peak memory
# (/usr/bin/time -v), then checks talvirex's targets on the 24-megapixel image.
#
#   bench/run.sh [RUNS]        RUNS per program and image, default 15
#   BENCH_DIR=FOLDER           where the files go (default: /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}

scripts/install-deps.sh build test bench >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)" --target talvirex make_fixtures >/dev/null
tool=$PWD/build-bench/talvirex
make_fixtures=$PWD/build-bench/tests/support/make_fixtures

# Files live in memory (tmpfs) by default: on a disk, the file system's
# writeback of the previous run's 72 MB varies more than the programs differ.
bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Working in $work" >&2

"$make_fixtures" --photo 6000 4000 90 photo24.jpg
"$make_fixtures" --photo 1632 1224 90 photo2.jpg

# name|command; each reads the JPEG (IN) and writes its pixels to a file of its own.
programs=(
  "talvirex|$tool IN talvirex.bgr </dev/null >console.txt"
  "djpeg|djpeg -dct float -ppm -outfile djpeg.ppm IN"
)
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  programs+=("imagemagick|convert IN -depth 8 BGR:imagemagick.bgr")
fi
# Debian's OpenCV belongs to Debian's own Python.
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import cv2' 2>/dev/null; then
    programs+=("opencv|$python -c 'import cv2, sys; cv2.imread(sys.argv[1]).tofile(sys.argv[2])' IN opencv.bgr")
    break
  fi
done

status=0
for image in photo24.jpg photo2.jpg; do
  source_bytes=$(stat -c %s "$image")
  for entry in "${programs[@]}"; do
    command=${entry#*|}
    printf '%s\t%s\t%s\n' "${entry%%|*}" "${command//IN/$image}" \
      "$(/usr/bin/time -v sh -c "${command//IN/$image}" 2>&1 >/dev/null |
         awk -F': ' '/Maximum resident set size/ { print $2 }')"
  done >programs.tsv
  echo
  echo "$image ($source_bytes bytes), median wall time of $runs runs:"
  # The programs take turns run by run, so that a machine whose speed drifts
  # slows them all alike.
  python3 - "$runs" "$source_bytes" "$image" <<'PYTHON' || status=1
import statistics, subprocess, sys, time
runs, source_bytes, image = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
programs = [line.rstrip("\n").split("\t") for line in open("programs.tsv")]
times = {name: [] for name, _, _ in programs}
for run in range(runs + 1):  # the first round warms the caches and is not counted
    for name, command, _ in programs:
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True)
        if run:
            times[name].append(time.perf_counter() - start)
median = {name: statistics.median(t) for name, t in times.items()}
print(f"  {'program':<12} {'wall ms':>9} {'/djpeg':>8} {'peak MiB':>9}")
for name, _, peak_kib in programs:
    print(f"  {name:<12} {median[name] * 1000:9.1f} {median[name] / median['djpeg']:8.3f}"
          f" {int(peak_kib) / 1024:9.1f}")
if image == "photo24.jpg":
    ratio = median["talvirex"] / median["djpeg"]
    peak = int(dict((n, p) for n, _, p in programs)["talvirex"]) * 1024
    limit = source_bytes + 6000 * 3 * 4000 + 16 * 2**20
    print(f"  target: talvirex at most 1.05 x djpeg's wall time: "
          f"{'met' if ratio <= 1.05 else 'MISSED'} ({ratio:.3f})")
    print(f"  target: talvirex's peak memory at most source + raster + 16 MiB "
          f"({limit / 2**20:.1f} MiB): {'met' if peak <= limit else 'MISSED'} ({peak / 2**20:.1f} MiB)")
    sys.exit(0 if ratio <= 1.05 and peak <= limit else 1)
PYTHON
done
exit $status
