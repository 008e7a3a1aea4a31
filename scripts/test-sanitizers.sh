#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan in build-asan and runs the
# whole unit and end-to-end suite there: an invalid access, undefined
# behaviour or a leak in any test or in any run of the tool fails the suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIREX_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$(nproc)"

# A refused allocation comes back as null, as it does without a sanitizer;
# a sanitizer's finding ends the process with a status no test expects.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:halt_on_error=1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
