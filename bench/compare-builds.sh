#!/usr/bin/env bash
# Counts, for every build present, the files on which it gives exactly what the
# x86-64 Linux build (build/, Debian's libjpeg-turbo) gives: the same exit
# status and the same output file bytes (or no file). Sources: the test
# fixtures (valid and broken), samples/sample.jpg and photo-like JPEGs of a
# few sizes and qualities. Builds: build-portable (x86-64, SIMD off),
# build-arm64 (under qemu-aarch64), build-win64 (under Wine).
#
#   bench/compare-builds.sh     (make the builds first: scripts/test-arm64.sh,
#                                scripts/build-windows.sh)
#   BENCH_DIR=FOLDER            where the files go (default: /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target talvirex make_fixtures >/dev/null

bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-compare.XXXXXX")
builds=("x86-64 Linux|$root/build/talvirex")
[[ -x build-portable/talvirex ]] && builds+=("x86-64 SIMD off|$root/build-portable/talvirex")
[[ -x build-arm64/talvirex ]] && builds+=("ARM64 (qemu)|$(command -v qemu-aarch64) $root/build-arm64/talvirex")
if [[ -f build-win64/talvirex.exe ]]; then
  . scripts/wine-env.sh
  wine_start_server
  trap 'wine_stop_server; rm -rf "$work"' EXIT
  builds+=("Windows (Wine)|$TALVIREX_WINE $root/build-win64/talvirex.exe")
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
for name, command in builds[1:]:
    differing = [s for s in sources if convert(command, s) != reference[s]]
    print(f"  {name:16} compared {len(sources)}, equal {len(sources) - len(differing)}"
          + (f"; differ: {' '.join(differing)}" if differing else ""))
PYTHON
