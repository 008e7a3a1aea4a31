# CMake toolchain for cross-compiling to 64-bit Windows with Debian's MinGW-w64
# packages (g++-mingw-w64-x86-64-win32).
#
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Extra prefixes holding Windows libraries (e.g. the static libjpeg-turbo built
# by scripts/build-libjpeg.sh mingw64) go in TALVIREX_MINGW_FIND_ROOTS, a
# ;-separated list. They become find roots, so find_package/find_library see
# them while never falling back to the host's Linux libraries.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_SYSTEM_VERSION 6.1)

set(TALVIREX_MINGW_TRIPLE x86_64-w64-mingw32)

# Debian ships both thread models behind alternatives; name the win32 ones
# explicitly so a switched alternative cannot silently pull in winpthreads.
find_program(TALVIREX_MINGW_CC
  NAMES ${TALVIREX_MINGW_TRIPLE}-gcc-win32 ${TALVIREX_MINGW_TRIPLE}-gcc REQUIRED)
find_program(TALVIREX_MINGW_CXX
  NAMES ${TALVIREX_MINGW_TRIPLE}-g++-win32 ${TALVIREX_MINGW_TRIPLE}-g++ REQUIRED)
find_program(TALVIREX_MINGW_RC NAMES ${TALVIREX_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_C_COMPILER   "${TALVIREX_MINGW_CC}")
set(CMAKE_CXX_COMPILER "${TALVIREX_MINGW_CXX}")
set(CMAKE_RC_COMPILER  "${TALVIREX_MINGW_RC}")

set(TALVIREX_MINGW_FIND_ROOTS "" CACHE STRING
  "Extra prefixes with Windows libraries, searched like the MinGW sysroot")

include(${CMAKE_CURRENT_LIST_DIR}/cross_sysroot.cmake)
talvirex_cross_sysroot(${TALVIREX_MINGW_TRIPLE} TALVIREX_MINGW_FIND_ROOTS)
