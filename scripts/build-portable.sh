#!/usr/bin/env bash
# Builds the x86-64 Linux tool and its tests against libjpeg-turbo built with
# SIMD off (scripts/build-libjpeg.sh x86_64-portable, linked statically), so
# every block goes through the portable reproduction of the SSE2 float IDCT:
# its tests compare whole decodes with Debian's djpeg, which runs the SSE2
# routine itself.
#
# Usage: scripts/build-portable.sh [build directory]   (default: build-portable)
#   Produces <build directory>/talvirex and <build directory>/tests/{unit,e2e}_tests.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-portable}

scripts/install-deps.sh build test
jpeg_prefix=$(scripts/build-libjpeg.sh x86_64-portable | tail -n 1)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DJPEG_INCLUDE_DIR="$jpeg_prefix/include" \
  -DJPEG_LIBRARY_RELEASE="$jpeg_prefix/lib/libjpeg.a" >/dev/null
cmake --build "$build" -j"${TALVIREX_JOBS:-$(nproc)}" --target talvirex unit_tests e2e_tests

# Debian's shared library must not have slipped in.
# (Through a variable: grep -q closing the pipe early would trip pipefail.)
libraries=$(ldd "$build/talvirex")
if grep -q 'libjpeg' <<<"$libraries"; then
  echo "build-portable: $build/talvirex loads a shared libjpeg" >&2
  exit 1
fi
echo "Built $build/talvirex with the SIMD-free libjpeg-turbo in $jpeg_prefix"
