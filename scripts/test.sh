#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test
# The library's source lets the tests assemble its SSE2 float IDCT as an oracle.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DTALVIREX_LIBJPEG_SOURCE="$(scripts/libjpeg-source.sh)" >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/test-windows.sh  # the Windows build, end to end under Wine
# The Linux cross builds under qemu: unit and end-to-end tests, and the same
# bytes as the x86-64 build on every fixture; s390x guards big-endian.
scripts/test-cross.sh arm64
scripts/test-cross.sh armhf
scripts/test-cross.sh i386
scripts/test-cross.sh s390x --unit-and-bytes
scripts/test-portable.sh  # x86-64 with SIMD off, against djpeg
scripts/test-sanitizers.sh  # the whole suite under ASan and UBSan
scripts/test-fuzz.sh  # each fuzz target for FUZZ_SECONDS (60)
scripts/test-memcheck.sh  # every fixture under valgrind memcheck
scripts/test-package.sh  # the .deb and the zip: contents, lintian, reproducibility
