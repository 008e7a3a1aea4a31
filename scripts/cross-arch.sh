# Sourced by the scripts that build for another of Debian's architectures.
# cross_triple ARCH prints the GNU triple of Debian's cross-compiler for ARCH
# (Debian's name: arm64, armhf, i386, s390x, ppc64el, riscv64); it fails for
# any other name. cmake/linux-cross.cmake holds the same table for CMake.
cross_triple() {
  case "$1" in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
    ppc64el) echo powerpc64le-linux-gnu ;;
    s390x | riscv64) echo "$1-linux-gnu" ;;
    *) return 1 ;;
  esac
}

# cross_qemu FOLDER prints the qemu that runs the programs of the cross build
# configured in FOLDER, as its toolchain found it; nothing for another build.
cross_qemu() {
  sed -n 's/^TALVIREX_CROSS_QEMU:FILEPATH=//p' "$1/CMakeCache.txt" 2>/dev/null || true
}
