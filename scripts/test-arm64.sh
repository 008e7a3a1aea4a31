#!/usr/bin/env bash
# The builds whose float IDCT is the portable reproduction of libjpeg-turbo's
# x86-64 SSE2 routine, tested against the x86-64 oracle (Debian's djpeg, which
# runs the SSE2 routine, started natively even from under qemu):
#  - ARM64: the unit tests cross-built and run under qemu-aarch64, and the
#    end-to-end tests against build-arm64/talvirex (and its fault probe)
#    under qemu-aarch64;
#  - x86-64 with SIMD off (build-portable): the unit and end-to-end tests, the
#    whole-decode check of the routine against the SSE2 one.
# Uses the Linux build's end-to-end tests in build/ (configured if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test arm64
scripts/build-arm64.sh --tests build-arm64
scripts/build-portable.sh build-portable
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target e2e_tests -j"$(nproc)" >/dev/null

qemu=$(command -v qemu-aarch64)
echo "Unit tests of build-arm64 under qemu-aarch64"
"$qemu" build-arm64/tests/unit_tests --gtest_brief=1 </dev/null
echo "End-to-end tests against build-arm64/talvirex under qemu-aarch64"
TALVIREX_TOOL="$qemu $PWD/build-arm64/talvirex" \
  TALVIREX_ARM64_FAULT_PROBE=$PWD/build-arm64/tests/fault_probe \
  build/tests/e2e_tests --gtest_brief=1 </dev/null
echo "Unit tests of build-portable (x86-64, SIMD off)"
build-portable/tests/unit_tests --gtest_brief=1 </dev/null
echo "End-to-end tests against build-portable/talvirex"
build-portable/tests/e2e_tests --gtest_brief=1 </dev/null
