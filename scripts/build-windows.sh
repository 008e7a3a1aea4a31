#!/usr/bin/env bash
# Cross-builds the Windows talvirex.exe (64-bit, static, MinGW-w64) and the
# Windows helper programs of the tests. Installs what is missing first.
#
# Usage: scripts/build-windows.sh [build directory]   (default: build-win64)
#   Produces <build directory>/talvirex.exe and <build directory>/tests/windows/*.exe.
#   TALVIREX_CACHE  where the static libjpeg-turbo is kept (default: $HOME/.cache/talvirex)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win64}

scripts/install-deps.sh build windows
jpeg_prefix=$(scripts/build-libjpeg.sh mingw64 | tail -n 1)

# The library named outright: a cache directory given earlier stays out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DTALVIREX_MINGW_FIND_ROOTS="$jpeg_prefix" \
  -DJPEG_INCLUDE_DIR="$jpeg_prefix/include" \
  -DJPEG_LIBRARY_RELEASE="$jpeg_prefix/lib/libjpeg.a" >/dev/null
cmake --build "$build" -j"$(nproc)"

# The exe must run from anywhere on its own: only DLLs every Windows has.
imports=$(x86_64-w64-mingw32-objdump -p "$build/talvirex.exe" | awk '/DLL Name:/ { print $3 }')
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *) echo "build-windows: talvirex.exe needs $dll" >&2; exit 1 ;;
  esac
done
echo "Built $build/talvirex.exe (imports: $(echo $imports))"
