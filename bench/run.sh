#!/usr/bin/env bash
# Times talvirex against djpeg -dct float, side by side in the same run, on
# photo-like JPEGs: 24 megapixels 4:2:0 with a restart marker starting each
# row of MCUs and without markers, 2 megapixels, progressive (on one CPU,
# taskset -c 0, as the tool decodes it on one thread), grayscale on one, two
# and four CPUs (taskset -c 0, 0,1 and 0-3, both programs alike), the
# 24-megapixel ones on one CPU too, on 2, 4 and 8 CPUs (taskset -c 0-1, 0-3,
# 0-7; 4:4:4 without markers too) and into a file that exists already; then
# on a disk (ext4) the 24-megapixel ones and 192 megapixels.
# Whole processes (load, decode, write), files in tmpfs unless the row says
# ext4. Prints per row each program's median wall time, its ratio to djpeg's,
# CPU time, peak memory and the strips (threads) talvirex's decoder chose,
# then checks the targets; ImageMagick and OpenCV are timed on the plain 24
# and 2-megapixel images where installed. Then the start-up, which decides a
# batch of small photographs: the instructions the whole process executes on
# the 320 x 240 sample (callgrind, one CPU), and a folder of 200 small
# photo-like JPEGs converted one process each, on one CPU.
#
#   bench/run.sh [RUNS] [startup]  RUNS per program and image, default 15;
#                              startup: the start-up rows only
#   BENCH_DIR=FOLDER           where the files go (default: /dev/shm)
#   BENCH_DISK=FOLDER          a folder on a disk file system (ext4), for the
#                              rows that write there (default: build-bench)
#   BENCH_LARGE=0              leaves out the 192-megapixel row on the disk
#   TALVIREX=PROGRAM           times this talvirex (the .deb's, say) instead
#                              of the one the script builds
#
# Every run of either program writes a new file (the last run's is removed
# first, outside the timing), as a user converting photographs does; one row
# writes into a file that exists already, which the tool fills in place.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
only=${2:-}
[[ -z $only || $only == startup ]] || { echo "usage: bench/run.sh [RUNS] [startup]" >&2; exit 2; }
large=${BENCH_LARGE:-1}
sample=$PWD/samples/sample.jpg

scripts/install-deps.sh build test bench >&2
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)" --target talvirex make_fixtures strip_probe >/dev/null
tool=${TALVIREX:-$PWD/build-bench/talvirex}
tool=$(realpath "$tool")
make_fixtures=$PWD/build-bench/tests/support/make_fixtures
probe=$PWD/build-bench/tests/strip_probe

# Files live in memory (tmpfs) by default: on a disk, the file system's
# writeback of the previous run's 72 MB varies more than the programs differ.
bench_dir=${BENCH_DIR:-/dev/shm}
[ -d "$bench_dir" ] && [ -w "$bench_dir" ] || bench_dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$bench_dir/talvirex-bench.XXXXXX")
disk=$(mktemp -d "${BENCH_DISK:-$PWD/build-bench}/talvirex-bench-disk.XXXXXX")
trap 'rm -rf "$work" "$disk"' EXIT
cd "$work"
echo "Working in $work, and on the disk in $disk" >&2

if [[ -z $only ]]; then
  "$make_fixtures" --photo 6000 4000 90 photo24.jpg
  "$make_fixtures" --photo 6000 4000 90 photo24-rows.jpg --row-restarts
  djpeg -ppm -outfile photo24.ppm photo24.jpg
  cjpeg -quality 90 -progressive -outfile photo24-progressive.jpg photo24.ppm
  cjpeg -quality 90 -grayscale -outfile photo24-gray.jpg photo24.ppm
  cjpeg -quality 90 -sample 1x1 -outfile photo24-444.jpg photo24.ppm
  rm photo24.ppm
  if [ "$large" = 1 ]; then
    "$make_fixtures" --photo 16000 12000 90 photo192.jpg
  fi
fi
"$make_fixtures" --photo 1632 1224 90 photo2.jpg
cp -- "$sample" sample.jpg

# The small photographs: 200 views of the 2-megapixel image, half 500 x 375,
# half 640 x 480, each at its own place, encoded again 4:2:0 at quality 85.
djpeg -ppm -outfile photo2.ppm photo2.jpg
cjpeg -quality 90 -grayscale -outfile photo2-gray.jpg photo2.ppm
mkdir small
python3 - <<'PYTHON'
with open("photo2.ppm", "rb") as ppm:
    magic, width, height, maximum = ppm.readline(), *map(int, ppm.readline().split()), ppm.readline()
    pixels = ppm.read()
for n in range(200):
    w, h = (500, 375) if n % 2 == 0 else (640, 480)
    x, y = (n * 37) % (width - w), (n * 53) % (height - h)
    rows = b"".join(pixels[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3] for r in range(h))
    with open(f"small/{n:03}.ppm", "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (w, h) + rows)
PYTHON
for ppm in small/*.ppm; do
  cjpeg -quality 85 -sample 2x2 -outfile "${ppm%.ppm}.jpg" "$ppm"
  rm -- "$ppm"
done
rm photo2.ppm

peers=()
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  peers+=("imagemagick|convert IN -depth 8 BGR:imagemagick.bgr")
fi
# Debian's OpenCV belongs to Debian's own Python.
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import cv2' 2>/dev/null; then
    peers+=("opencv|$python -c 'import cv2, sys; cv2.imread(sys.argv[1]).tofile(sys.argv[2])' IN opencv.bgr")
    break
  fi
done
printf '%s\n' "${peers[@]}" >peers.txt

python3 - "$runs" "$tool" "$probe" "$only" "$disk" <<'PYTHON'
import os, shlex, statistics, subprocess, sys, time
runs, tool, probe, only, disk = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
peers = [line.rstrip("\n").split("|", 1) for line in open("peers.txt") if "|" in line]
one_cpu = ["taskset", "-c", "0"]
two_cpus = ["taskset", "-c", "0,1"]
four_cpus = ["taskset", "-c", "0-3"]
cpus_here = len(os.sched_getaffinity(0))

# name, image, prefix (CPU affinity), target ratio to djpeg's wall time,
# where both write (None: tmpfs), and whether the tool's file exists already.
# The tool quantizes grayscale to its 236-entry palette with Floyd-Steinberg
# dithering (the 8-bit path's palette): djpeg does the same work there.
rows = [
    ("24 MP 4:2:0, a marker each row", "photo24-rows.jpg", [], 0.60, None, False),
    ("24 MP 4:2:0, no markers", "photo24.jpg", [], 0.72, None, False),
    ("2 MP 4:2:0, no markers", "photo2.jpg", [], 0.90, None, False),
    # Sources the tool decodes on one thread, both programs on the same CPU:
    # the two CPUs of a virtual machine may differ in speed by a fifth, and a
    # run left to land on either times the CPU.
    ("24 MP progressive, taskset -c 0", "photo24-progressive.jpg", one_cpu, 0.97, None, False),
    # Grayscale decodes in strips with one serial dither: on one, two and
    # four CPUs, djpeg beside it on the same ones.
    ("24 MP grayscale, taskset -c 0", "photo24-gray.jpg", one_cpu, 0.80, None, False),
    ("24 MP, a marker each row, taskset -c 0", "photo24-rows.jpg", one_cpu, 0.97, None, False),
    ("24 MP, no markers, taskset -c 0", "photo24.jpg", one_cpu, 0.97, None, False),
]
# Strips on a given number of CPUs: without markers each strip starts where a
# pre-scan of the data found its row.
for cpus, targets in ((2, (0.55, 0.55, 0.60)), (4, (0.40, 0.33, 0.40)), (8, (0.25, 0.25, 0.40))):
    prefix = ["taskset", "-c", f"0-{cpus - 1}"]
    rows += [
        (f"24 MP, a marker each row, taskset -c 0-{cpus - 1}", "photo24-rows.jpg", prefix, targets[0], None, False),
        (f"24 MP, no markers, taskset -c 0-{cpus - 1}", "photo24.jpg", prefix, targets[1], None, False),
        (f"24 MP 4:4:4, no markers, taskset -c 0-{cpus - 1}", "photo24-444.jpg", prefix, targets[2], None, False),
    ]
rows += [
    # Filled in place after a whole decode into memory, as before.
    ("24 MP, a marker each row, existing file", "photo24-rows.jpg", [], 0.75, None, True),
    ("24 MP, no markers, existing file", "photo24.jpg", [], 0.85, None, True),
    ("ext4: 24 MP, a marker each row", "photo24-rows.jpg", [], 0.60, disk, False),
    ("ext4: 24 MP, no markers", "photo24.jpg", [], 0.72, disk, False),
]
if cpus_here >= 2:
    rows.append(("24 MP grayscale, taskset -c 0,1", "photo24-gray.jpg", two_cpus, 0.50, None, False))
if cpus_here >= 4:
    rows.append(("24 MP grayscale, taskset -c 0-3", "photo24-gray.jpg", four_cpus, 0.40, None, False))
if os.path.exists("photo192.jpg"):
    rows.append(("ext4: 192 MP, no markers", "photo192.jpg", [], 0.80, disk, False))
    rows.append(("ext4: 192 MP, no markers, existing file", "photo192.jpg", [], 0.85, disk, True))
# Sources whose rows go to the file as they decode: their peak is the
# source, the library's buffers and the rows in flight, whatever the image's size.
sequential = {"photo24.jpg", "photo24-rows.jpg", "photo24-444.jpg", "photo2.jpg", "photo24-gray.jpg",
              "photo192.jpg"}
if only == "startup":
    rows = []

def run(argv, output=None):
    """Wall seconds and CPU seconds of one whole process; output, when given,
    is removed first, outside the timing."""
    if output and os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return wall, usage.ru_utime + usage.ru_stime

def peak_kib(argv, output=None):
    """The largest resident set of three runs, in KiB, as GNU time reports it: a
    child of this script would count the script's own resident set, copied
    into it before the program starts, as its floor."""
    largest = 0
    for _ in range(3):
        if output and os.path.exists(output):
            os.remove(output)
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt"] + argv,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        largest = max(largest, int(open("peak.txt").read().split()[-1]))
    return largest

def timed(commands, count):
    """Median wall, median CPU and largest peak of each command, taking turns run by run
    so that a machine whose speed drifts slows them all alike. commands: name ->
    (argv, file to remove before each run or None)."""
    walls = {n: [] for n in commands}
    cpus = {n: [] for n in commands}
    for r in range(count + 1):  # the first round warms the caches and is not counted
        for name, (argv, output) in commands.items():
            wall, cpu = run(argv, output)
            if r:
                walls[name].append(wall)
                cpus[name].append(cpu)
    return {n: (statistics.median(walls[n]), statistics.median(cpus[n]), peak_kib(*commands[n]))
            for n in commands}

status = 0
print(f"median of {runs} runs; CPU: user + system; peak: largest resident set")
print(f"{'source':<42} {'program':<12} {'wall ms':>8} {'/djpeg':>7} {'CPU ms':>7} {'peak MiB':>8} {'strips':>6}")
available = os.sched_getaffinity(0)
for label, image, prefix, target, folder, existing in rows:
    if prefix[:2] == ["taskset", "-c"] and "-" in prefix[2]:
        first, last = map(int, prefix[2].split("-"))
        if not set(range(first, last + 1)) <= available:
            print(f"{label:<42} not run: CPUs {prefix[2]} are not all this process's ({len(available)})")
            continue
    where = folder or "."
    ours = os.path.join(where, "talvirex.bgr")
    theirs = os.path.join(where, "djpeg.ppm")
    djpeg = ["djpeg", "-dct", "float"]
    if image.endswith("-gray.jpg"):
        theirs = os.path.join(where, "djpeg.bmp")
        djpeg += ["-colors", "236", "-dither", "fs", "-bmp", "-outfile", theirs, image]
    else:
        djpeg += ["-ppm", "-outfile", theirs, image]
    if existing:
        open(ours, "wb").close()
    commands = {"talvirex": (prefix + [tool, image, ours], None if existing else ours),
                "djpeg": (prefix + djpeg, theirs)}
    strips = subprocess.run(prefix + [probe, image], capture_output=True, text=True,
                            check=True).stdout.strip()
    result = timed(commands, min(runs, 5) if image == "photo192.jpg" else runs)
    # The other decoders take their own turns, after the pair: hundreds of
    # megabytes freed between the pair's runs would make the next run's fresh
    # pages dearer on a virtual machine, and the tool touches more than djpeg.
    if not prefix and not folder and not existing and image in ("photo24.jpg", "photo2.jpg"):
        result.update(timed({name: (["sh", "-c", command.replace("IN", shlex.quote(image))], None)
                             for name, command in peers}, runs))
    djpeg_wall = result["djpeg"][0]
    for name, (wall, cpu, peak) in result.items():
        print(f"{label if name == 'talvirex' else '':<42} {name:<12} {wall * 1000:8.1f} "
              f"{wall / djpeg_wall:7.3f} {cpu * 1000:7.1f} {peak / 1024:8.1f} "
              f"{strips if name == 'talvirex' else '':>6}")
    ratio = result["talvirex"][0] / djpeg_wall
    # A decode that fell back ("1 after N strips") had its N strips' threads.
    tried = int(strips.split()[-2]) if " after " in strips else int(strips)
    peak = result["talvirex"][2] * 1024
    if image in sequential:
        # The source, 16 MiB for the library and the rows in flight, and 4 MiB
        # for each thread beyond the first.
        limit = os.path.getsize(image) + 16 * 2**20 + 4 * 2**20 * (tried - 1)
    else:
        # The whole decode's peak on one CPU, and 8 MiB per extra thread; the
        # resident set of one and the same run moves by a few hundred KiB.
        serial_peak = peak_kib(one_cpu + [tool, image, ours], None if existing else ours) * 1024
        limit = serial_peak + 8 * 2**20 * (tried - 1) + 2**20
    for output in (ours, theirs):
        if os.path.exists(output):
            os.remove(output)
    met = ratio <= target and peak <= limit
    status |= not met
    print(f"{'':<42} target: wall at most {target:.2f} x djpeg ({ratio:.3f}), peak at most "
          f"{limit / 2**20:.1f} MiB ({peak / 2**20:.1f}): {'met' if met else 'MISSED'}")

# Instructions are counted over the whole process, the loader included;
# callgrind's count moves by a handful from run to run.
def instructions(argv):
    subprocess.run(one_cpu + ["valgrind", "--tool=callgrind", "--callgrind-out-file=callgrind.out"]
                   + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with open("callgrind.out") as counts:
        return next(int(line.split()[1]) for line in counts if line.startswith("totals:"))

# Grayscale's floor is its dither, one pixel after the other: the whole
# conversion of a 2-megapixel grayscale photograph on one CPU, against djpeg
# doing the same work.
def fresh_instructions(argv, output):
    """instructions(argv) of a run that writes a new file, as a user's does."""
    if os.path.exists(output):
        os.remove(output)
    return instructions(argv)

if not only:
    counts = {name: statistics.median(fresh_instructions(argv, argv[-1 if name == "talvirex" else -2])
                                      for _ in range(3)) for name, argv in
              {"talvirex": [tool, "photo2-gray.jpg", "talvirex.bgr"],
               "djpeg": ["djpeg", "-dct", "float", "-colors", "236", "-dither", "fs", "-bmp",
                         "-outfile", "djpeg.bmp", "photo2-gray.jpg"]}.items()}
    ratio = counts["talvirex"] / counts["djpeg"]
    met = ratio <= 0.85
    status |= not met
    print(f"\n2 MP grayscale under callgrind, taskset -c 0: talvirex {counts['talvirex'] / 1e6:.2f} M "
          f"instructions, djpeg {counts['djpeg'] / 1e6:.2f} M")
    print(f"{'':<42} target: at most 0.85 x djpeg's instructions ({ratio:.3f}): "
          f"{'met' if met else 'MISSED'}")

# The start-up.
counts = {name: statistics.median(instructions(argv) for _ in range(3)) for name, argv in
          {"talvirex": [tool, "sample.jpg", "talvirex.bgr"],
           "djpeg": ["djpeg", "-dct", "float", "-ppm", "-outfile", "djpeg.ppm", "sample.jpg"]}.items()}
ratio = counts["talvirex"] / counts["djpeg"]
met = ratio <= 1.10
status |= not met
print(f"\nthe 320 x 240 sample under callgrind, taskset -c 0: talvirex {counts['talvirex'] / 1e6:.2f} M "
      f"instructions, djpeg {counts['djpeg'] / 1e6:.2f} M")
print(f"{'':<42} target: at most 1.10 x djpeg's instructions ({ratio:.3f}): "
      f"{'met' if met else 'MISSED'}")

# A batch job's way with small photographs: the whole folder, a process a
# file, each into a new file of an emptied folder, from a shell loop; the two
# programs take turns folder by folder, both loops on the same CPU. Small
# images decode on one thread either way, and the two CPUs of a virtual
# machine may differ in speed by a fifth (seen here, which one changing over
# the hour): a loop left to land on either would time the CPU, not the program.
files = len(os.listdir("small"))
# Into new files (the folder emptied first), then again into the files the
# first round left, as a batch job run twice does.
for again, start, target in (("", "rm -rf out && mkdir out", 1.05),
                             (", again into its outputs", "mkdir -p out", 1.10)):
    result = timed({
        "talvirex": (one_cpu + ["sh", "-c", start + ' && for f in small/*.jpg; do '
                                '"$0" "$f" "out/${f#small/}.bgr" || exit 1; done', tool], None),
        "djpeg": (one_cpu + ["sh", "-c", start + ' && for f in small/*.jpg; do '
                             'djpeg -dct float -ppm -outfile "out/${f#small/}.ppm" "$f" || exit 1; done'],
                  None),
    }, runs)
    label = f"{files} small files, a process each, CPU 0{again}"
    for name, (wall, cpu, _) in result.items():
        print(f"{label if name == 'talvirex' else '':<42} {name:<12} {wall * 1000:8.1f} "
              f"{wall / result['djpeg'][0]:7.3f} {cpu * 1000:7.1f}")
    ratio = result["talvirex"][0] / result["djpeg"][0]
    met = ratio <= target
    status |= not met
    print(f"{'':<42} target: wall at most {target:.2f} x djpeg ({ratio:.3f}): {'met' if met else 'MISSED'}")
sys.exit(status)
PYTHON
