#!/usr/bin/env bash
# Installs what is missing (build and test packages), builds talvirex and
# converts the sample JPEG.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTALVIREX_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)"

build-release/talvirex samples/sample.jpg build-release/sample.bgr
echo
echo "Wrote build-release/sample.bgr: 320 x 240 pixels, $(stat -c %s build-release/sample.bgr) bytes"
