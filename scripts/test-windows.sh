#!/usr/bin/env bash
# Builds the Windows talvirex.exe and runs the end-to-end tests against it
# under Wine: the whole Linux table plus the Windows-only cases.
# Needs the Linux build's tests in build/ (scripts/test.sh makes them first).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh build-win64
cmake --build build --target e2e_tests -j"$(nproc)" >/dev/null

. scripts/wine-env.sh
wine_start_server
trap wine_stop_server EXIT

# Unix file names reach Wine as UTF-8 (the Unicode-name cases), and its ANSI
# code page is then 1252 whatever the machine's locale.
export LC_ALL=C.UTF-8
export TALVIREX_TOOL="$TALVIREX_WINE $PWD/build-win64/talvirex.exe"
export TALVIREX_WINDOWS_HELPERS=$PWD/build-win64/tests/windows
echo "End-to-end tests against build-win64/talvirex.exe under Wine"
build/tests/e2e_tests --gtest_brief=1 </dev/null
