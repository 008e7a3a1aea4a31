#!/usr/bin/env bash
# Cross-builds talvirex for Linux on another of Debian's architectures, linked
# statically (one file that runs on any Linux of that architecture, here
# under qemu-user) and, with --tests, the unit tests and the fault probe for
# the same target. Installs what is missing first.
#
# Usage: scripts/build-cross.sh [--tests] ARCH [build directory]   (default: build-ARCH)
#   ARCH  arm64, armhf, i386, s390x, ppc64el or riscv64 (Debian's names)
#   Produces <build directory>/talvirex (and <build directory>/tests/unit_tests,
#   <build directory>/tests/fault_probe).
#   TALVIREX_CACHE  where the static libjpeg-turbo is kept (default: $HOME/.cache/talvirex)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(talvirex)
if [[ ${1:-} == --tests ]]; then
  targets+=(unit_tests fault_probe)
  shift
fi
(($# >= 1)) || { echo "usage: scripts/build-cross.sh [--tests] ARCH [build directory]" >&2; exit 2; }
arch=$1
build=${2:-build-$arch}
# What `file` calls each architecture's programs.
case "$arch" in
  arm64) machine="ARM aarch64" ;;
  armhf) machine="ARM, EABI5" ;;
  i386) machine="Intel 80386" ;;
  s390x) machine="IBM S/390" ;;
  ppc64el) machine="64-bit PowerPC" ;;
  riscv64) machine="RISC-V" ;;
  *) echo "build-cross: unknown architecture '$arch'" >&2; exit 2 ;;
esac

scripts/install-deps.sh build "$arch"
jpeg_prefix=$(scripts/build-libjpeg.sh "$arch" | tail -n 1)

# The library named outright: a cache directory given earlier stays out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
  -DTALVIREX_CROSS_ARCH="$arch" \
  -DTALVIREX_CROSS_FIND_ROOTS="$jpeg_prefix" \
  -DJPEG_INCLUDE_DIR="$jpeg_prefix/include" \
  -DJPEG_LIBRARY_RELEASE="$jpeg_prefix/lib/libjpeg.a" >/dev/null
cmake --build "$build" -j"${TALVIREX_JOBS:-$(nproc)}" --target "${targets[@]}"

# The program must run on its own: a static executable for the architecture.
description=$(file -b "$build/talvirex")
case "$description" in
  *"$machine"*"statically linked"*) ;;
  *) echo "build-cross: $build/talvirex is not a static $arch program: $description" >&2; exit 1 ;;
esac
echo "Built $build/talvirex ($description)"
