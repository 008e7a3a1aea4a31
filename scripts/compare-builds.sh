#!/usr/bin/env bash
# Converts the same sources with the x86-64 Linux build (build/, Debian's
# libjpeg-turbo) and with each named build, and fails unless every build gives
# exactly its exit status and output file bytes (or no file) on every source.
# Sources: the test fixtures (valid and broken), samples/sample.jpg and
# photo-like JPEGs of a few sizes and qualities.
#
# Usage: scripts/compare-builds.sh [BUILD ...]   (default: every build folder present)
#   BUILD  build-portable (x86-64, SIMD off), build-win64 (under Wine), or a
#          Linux cross build, build-<arch> (under its qemu; scripts/build-cross.sh)
#   BENCH_DIR=FOLDER  where the files go (default: /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/cross-arch.sh
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target talvirex make_fixtures >/dev/null

folders=("$@")
if ((${#folders[@]} == 0)); then
  for folder in build-portable build-win64 build-arm64 build-armhf build-i386 build-s390x \
                build-ppc64el build-riscv64; do
    [[ -f $folder/talvirex || -f $folder/talvirex.exe ]] && folders+=("$folder")
  done
fi

builds=("x86-64 Linux|$root/build/talvirex")
wine=0
for folder in "${folders[@]}"; do
  if [[ -f $folder/talvirex.exe ]]; then
    wine=1
    builds+=("Windows (Wine)|WINE $root/$folder/talvirex.exe")
  elif qemu=$(cross_qemu "$folder") && [[ -n $qemu ]]; then
    builds+=("${folder#build-} ($(basename "$qemu"))|$qemu $root/$folder/talvirex")
  elif [[ -x $folder/talvirex ]]; then
    builds+=("$folder|$root/$folder/talvirex")
  else
    echo "compare-builds: no build in $folder" >&2
    exit 2
  fi
done

bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-compare.XXXXXX")
if ((wine)); then
  . scripts/wine-env.sh
  wine_start_server
  trap 'wine_stop_server; rm -rf "$work"' EXIT
  builds=("${builds[@]/WINE/$TALVIREX_WINE}")
else
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
mkdir sources
"$root/build/tests/support/make_fixtures" sources >/dev/null
cp -- "$root/samples/sample.jpg" sources/
for photo in "640 480 50" "640 480 75" "640 480 98" "1000 750 90" "1632 1224 90"; do
  read -r w h q <<<"$photo"
  "$root/build/tests/support/make_fixtures" --photo "$w" "$h" "$q" "sources/photo_${w}x${h}_q$q.jpg" >/dev/null
done

python3 - "${builds[@]}" <<'PYTHON'
import os, subprocess, sys

builds = [entry.split("|", 1) for entry in sys.argv[1:]]
sources = sorted(os.listdir("sources"))

def convert(command, source):
    if os.path.exists("out.bgr"):
        os.remove("out.bgr")
    status = subprocess.run(command.split() + [f"sources/{source}", "out.bgr"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    data = open("out.bgr", "rb").read() if os.path.exists("out.bgr") else None
    return status, data

reference = {source: convert(builds[0][1], source) for source in sources}
decoded = sum(1 for status, data in reference.values() if data is not None)
print(f"{len(sources)} sources, {decoded} of them converted by the x86-64 Linux build")
failed = False
for name, command in builds[1:]:
    differing = [s for s in sources if convert(command, s) != reference[s]]
    failed = failed or bool(differing)
    print(f"  {name:24} compared {len(sources)}, equal {len(sources) - len(differing)}"
          + (f"; differ: {' '.join(differing)}" if differing else ""))
sys.exit(1 if failed else 0)
PYTHON
