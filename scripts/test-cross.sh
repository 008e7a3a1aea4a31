#!/usr/bin/env bash
# A Linux cross build (scripts/build-cross.sh) tested under its qemu:
#  - the unit tests, cross-built, under qemu;
#  - the end-to-end tests of the x86-64 build (build/, configured if missing)
#    against the cross-built talvirex and fault probe under qemu, with
#    Debian's x86-64 djpeg as their oracle;
#  - every fixture converted by it and by the x86-64 build: the same status
#    and bytes (scripts/compare-builds.sh).
#
# Usage: scripts/test-cross.sh ARCH [--unit-and-bytes]
#   ARCH  arm64, armhf, i386, s390x, ppc64el or riscv64
#   --unit-and-bytes  the unit tests and the byte comparison only
set -euo pipefail
cd "$(dirname "$0")/.."
(($# >= 1)) || { echo "usage: scripts/test-cross.sh ARCH [--unit-and-bytes]" >&2; exit 2; }
arch=$1
end_to_end=1
[[ ${2:-} == --unit-and-bytes ]] && end_to_end=0
build=build-$arch

scripts/install-deps.sh build test "$arch"
scripts/build-cross.sh --tests "$arch" "$build"
[[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target talvirex e2e_tests make_fixtures -j"$(nproc)" >/dev/null

. scripts/cross-arch.sh
qemu=$(cross_qemu "$build")
[[ -x $qemu ]] || { echo "test-cross: no qemu for $arch" >&2; exit 1; }
echo "Unit tests of $build under $(basename "$qemu")"
"$qemu" "$build/tests/unit_tests" --gtest_brief=1 </dev/null
if ((end_to_end)); then
  echo "End-to-end tests against $build/talvirex under $(basename "$qemu")"
  TALVIREX_TOOL="$qemu $PWD/$build/talvirex" \
    TALVIREX_CROSS_FAULT_PROBE=$PWD/$build/tests/fault_probe \
    build/tests/e2e_tests --gtest_brief=1 </dev/null
fi
echo "Byte comparison of $build with the x86-64 build"
scripts/compare-builds.sh "$build"
