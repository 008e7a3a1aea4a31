# CMake toolchain for cross-compiling to Linux on another of Debian's
# architectures, with Debian's cross-compilers (g++-<triple>):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DTALVIREX_CROSS_ARCH=armhf
#
# TALVIREX_CROSS_ARCH, by Debian's name: arm64, armhf, i386, s390x, ppc64el or
# riscv64. Every program is linked statically, so that one file runs on any
# Linux of that architecture (and here under qemu-user) with nothing beside
# it. Extra prefixes holding libraries for the target (e.g. the static
# libjpeg-turbo built by scripts/build-libjpeg.sh) go in
# TALVIREX_CROSS_FIND_ROOTS, a ;-separated list; the host's libraries are
# never searched.

set(TALVIREX_CROSS_ARCH "" CACHE STRING
  "Debian architecture to build for: arm64, armhf, i386, s390x, ppc64el or riscv64")
set(_talvirex_flags "")
if(TALVIREX_CROSS_ARCH STREQUAL "arm64")
  set(_talvirex_triple aarch64-linux-gnu)
  set(_talvirex_processor aarch64)
  set(_talvirex_qemu qemu-aarch64)
elseif(TALVIREX_CROSS_ARCH STREQUAL "armhf")
  set(_talvirex_triple arm-linux-gnueabihf)
  set(_talvirex_processor arm)
  set(_talvirex_qemu qemu-arm)
elseif(TALVIREX_CROSS_ARCH STREQUAL "i386")
  set(_talvirex_triple i686-linux-gnu)
  set(_talvirex_processor i686)
  set(_talvirex_qemu qemu-i386)
  # The x87 unit rounds every step to its own 80-bit precision: the float
  # IDCT's bytes are those of SSE2 arithmetic only.
  set(_talvirex_flags "-msse2 -mfpmath=sse")
elseif(TALVIREX_CROSS_ARCH STREQUAL "s390x")
  set(_talvirex_triple s390x-linux-gnu)
  set(_talvirex_processor s390x)
  set(_talvirex_qemu qemu-s390x)
elseif(TALVIREX_CROSS_ARCH STREQUAL "ppc64el")
  set(_talvirex_triple powerpc64le-linux-gnu)
  set(_talvirex_processor ppc64le)
  set(_talvirex_qemu qemu-ppc64le)
elseif(TALVIREX_CROSS_ARCH STREQUAL "riscv64")
  set(_talvirex_triple riscv64-linux-gnu)
  set(_talvirex_processor riscv64)
  set(_talvirex_qemu qemu-riscv64)
else()
  message(FATAL_ERROR "TALVIREX_CROSS_ARCH: arm64, armhf, i386, s390x, ppc64el or riscv64, "
                      "not '${TALVIREX_CROSS_ARCH}'")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_talvirex_processor})

find_program(TALVIREX_CROSS_CC NAMES ${_talvirex_triple}-gcc REQUIRED)
find_program(TALVIREX_CROSS_CXX NAMES ${_talvirex_triple}-g++ REQUIRED)
set(CMAKE_C_COMPILER "${TALVIREX_CROSS_CC}")
set(CMAKE_CXX_COMPILER "${TALVIREX_CROSS_CXX}")
# Added to flags a caller may start from (-DCMAKE_C_FLAGS_INIT=...).
string(APPEND CMAKE_C_FLAGS_INIT " ${_talvirex_flags}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${_talvirex_flags}")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")

# Programs built for the target run through qemu (try_run, test discovery).
find_program(TALVIREX_CROSS_QEMU NAMES ${_talvirex_qemu} ${_talvirex_qemu}-static)
if(TALVIREX_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TALVIREX_CROSS_QEMU}")
endif()

set(TALVIREX_CROSS_FIND_ROOTS "" CACHE STRING
  "Extra prefixes with the target's libraries, searched like the cross sysroot")

# try_compile() projects re-read this file: hand them the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALVIREX_CROSS_ARCH)
include(${CMAKE_CURRENT_LIST_DIR}/cross_sysroot.cmake)
talvirex_cross_sysroot(${_talvirex_triple} TALVIREX_CROSS_FIND_ROOTS)
