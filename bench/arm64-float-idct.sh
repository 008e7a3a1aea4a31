#!/usr/bin/env bash
# Times the ARM64 build under qemu-aarch64 with its float IDCT, the portable
# reproduction of the x86-64 SSE2 routine, against the same ARM64 build with
# libjpeg-turbo's own C float IDCT (compiled as Debian compiles it), on a
# photo-like JPEG (4:2:0, quality 90) and samples/sample.jpg. Prints each
# build's median wall time and how many of its output bytes differ from the
# x86-64 Linux build's; then, since wall time under qemu says little about an
# ARM CPU (qemu emulates a fused multiply-add in software), the count of
# aarch64 instructions each executes on samples/sample.jpg (qemu run one
# instruction per block, each block's execution logged).
#
#   bench/arm64-float-idct.sh [RUNS] [WIDTH HEIGHT]   default 9 runs, 1632x1224
#   BENCH_DIR=FOLDER   where the files go (default: /dev/shm)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
width=${2:-1632}
height=${3:-1224}

scripts/install-deps.sh build test arm64 >&2
scripts/build-cross.sh arm64 build-arm64 >&2
TALVIREX_JPEG_FLOAT_IDCT=library scripts/build-cross.sh arm64 build-arm64-library-idct >&2
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target talvirex make_fixtures >/dev/null
root=$PWD

bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-bench-arm64.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/tests/support/make_fixtures" --photo "$width" "$height" 90 photo.jpg >/dev/null
cp -- "$root/samples/sample.jpg" sample.jpg

qemu=$(command -v qemu-aarch64)
python3 - "$runs" "$qemu" "$root" <<'PYTHON'
import statistics, subprocess, sys, time

runs, qemu, root = int(sys.argv[1]), sys.argv[2], sys.argv[3]
builds = {
    "portable routine": f"{root}/build-arm64/talvirex",
    "libjpeg C routine": f"{root}/build-arm64-library-idct/talvirex",
}

def run(command, out):
    subprocess.run(command + [out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True)

for image in ("photo.jpg", "sample.jpg"):
    run([f"{root}/build/talvirex", image], "x86.bgr")
    want = open("x86.bgr", "rb").read()
    times = {name: [] for name in builds}
    # The builds take turns run by run, so a drifting machine slows both alike.
    for _ in range(runs):
        for name, tool in builds.items():
            start = time.perf_counter()
            run([qemu, tool, image], "arm64.bgr")
            times[name].append(time.perf_counter() - start)
    print(f"{image}, median of {runs} runs under qemu-aarch64:")
    for name, tool in builds.items():
        run([qemu, tool, image], "arm64.bgr")
        have = open("arm64.bgr", "rb").read()
        differ = sum(a != b for a, b in zip(have, want)) + abs(len(have) - len(want))
        print(f"  {name:18} {statistics.median(times[name]):7.3f} s   "
              f"bytes differing from x86-64: {differ} of {len(want)}")

# qemu 7 calls it -singlestep, later ones -one-insn-per-tb.
help_text = subprocess.run([qemu, "-h"], capture_output=True, text=True).stdout
step = "-one-insn-per-tb" if "-one-insn-per-tb" in help_text else "-singlestep"
print("sample.jpg, aarch64 instructions executed by the whole run:")
for name, tool in builds.items():
    log = subprocess.Popen([qemu, step, "-d", "exec,nochain", "-D", "/dev/stdout", tool,
                            "sample.jpg", "arm64.bgr"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    count = sum(1 for line in log.stdout if line.startswith(b"Trace"))
    log.wait()
    print(f"  {name:18} {count}")
PYTHON
