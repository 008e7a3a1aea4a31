#!/usr/bin/env bash
# Cross-builds the ARM64 Linux talvirex (aarch64, linked statically: one file
# that runs on any aarch64 Linux, here under qemu-aarch64) and, with
# --tests, the unit tests and the fault probe for the same target. Installs
# what is missing first.
#
# Usage: scripts/build-arm64.sh [--tests] [build directory]   (default: build-arm64)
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
build=${1:-build-arm64}

scripts/install-deps.sh build arm64
jpeg_prefix=$(scripts/build-libjpeg.sh aarch64 | tail -n 1)

# The library named outright: a cache directory given earlier stays out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DTALVIREX_AARCH64_FIND_ROOTS="$jpeg_prefix" \
  -DJPEG_INCLUDE_DIR="$jpeg_prefix/include" \
  -DJPEG_LIBRARY_RELEASE="$jpeg_prefix/lib/libjpeg.a" >/dev/null
cmake --build "$build" -j"${TALVIREX_JOBS:-$(nproc)}" --target "${targets[@]}"

# The program must run on its own: a static aarch64 executable.
description=$(file -b "$build/talvirex")
case "$description" in
  *"ARM aarch64"*"statically linked"*) ;;
  *) echo "build-arm64: $build/talvirex is not a static aarch64 program: $description" >&2; exit 1 ;;
esac
echo "Built $build/talvirex ($description)"
