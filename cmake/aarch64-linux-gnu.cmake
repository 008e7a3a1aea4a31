# CMake toolchain for cross-compiling to 64-bit ARM Linux with Debian's
# aarch64 cross-compiler (g++-aarch64-linux-gnu).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Every program is linked statically, so that one file runs on any aarch64
# Linux (and here under qemu-aarch64) with nothing beside it. Extra prefixes
# holding aarch64 libraries (e.g. the static libjpeg-turbo built by
# scripts/build-libjpeg.sh aarch64) go in TALVIREX_AARCH64_FIND_ROOTS, a
# ;-separated list; the host's x86-64 libraries are never searched.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TALVIREX_AARCH64_TRIPLE aarch64-linux-gnu)
find_program(TALVIREX_AARCH64_CC NAMES ${TALVIREX_AARCH64_TRIPLE}-gcc REQUIRED)
find_program(TALVIREX_AARCH64_CXX NAMES ${TALVIREX_AARCH64_TRIPLE}-g++ REQUIRED)
set(CMAKE_C_COMPILER "${TALVIREX_AARCH64_CC}")
set(CMAKE_CXX_COMPILER "${TALVIREX_AARCH64_CXX}")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built for the target run through qemu (try_run, test discovery).
find_program(TALVIREX_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(TALVIREX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TALVIREX_QEMU_AARCH64}")
endif()

set(TALVIREX_AARCH64_FIND_ROOTS "" CACHE STRING
  "Extra prefixes with aarch64 libraries, searched like the cross sysroot")

include(${CMAKE_CURRENT_LIST_DIR}/cross_sysroot.cmake)
talvirex_cross_sysroot(${TALVIREX_AARCH64_TRIPLE} TALVIREX_AARCH64_FIND_ROOTS)
