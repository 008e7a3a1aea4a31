#!/usr/bin/env bash
# Installs from Debian's packages what the named jobs need: build, test,
# bench, windows, fuzz, package, and a Linux cross build's architecture (arm64,
# armhf, i386, s390x, ppc64el, riscv64). Quick when everything is there already.
set -euo pipefail
. "$(dirname "$0")/cross-arch.sh"

packages=()
for job in "$@"; do
  case "$job" in
    build) packages+=(cmake make g++ libjpeg62-turbo-dev) ;;
    # nodejs: a Node.js parent gives the tool its standard streams as sockets.
    # A node installed as another vendor's "nodejs" package counts as there.
    # btrfs and exFAT (through FUSE): disks too small for an image; GNU time:
    # a run's peak memory.
    test) packages+=(cmake make g++ libjpeg62-turbo-dev libgtest-dev libjpeg-turbo-progs nasm
                     nodejs btrfs-progs exfatprogs exfat-fuse time) ;;
    bench) packages+=(libjpeg-turbo-progs imagemagick python3 python3-numpy python3-opencv time hyperfine
                      valgrind) ;;
    windows) packages+=(g++-mingw-w64-x86-64-win32 nasm dpkg-dev wine wine64) ;;
    fuzz) packages+=(clang libclang-rt-14-dev llvm valgrind) ;;
    # Packaging (scripts/package.sh) and its checks (scripts/test-package.sh).
    package) packages+=(git dpkg-dev zip unzip lintian faketime groff-base man-db libjpeg-turbo-progs) ;;
    # A cross build and its tests under qemu; GoogleTest is built from
    # libgtest-dev's sources. Never libjpeg-turbo-progs for the target: it
    # would replace the amd64 djpeg the tests use as their oracle.
    arm64|armhf|i386|s390x|ppc64el|riscv64)
      triple=$(cross_triple "$job")
      [[ $job != i386 ]] || packages+=(nasm)
      packages+=("g++-$triple" "binutils-$triple" qemu-user libgtest-dev libjpeg-turbo-progs
                 dpkg-dev file) ;;
    *) echo "install-deps: unknown job '$job'" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# A fresh machine often runs its automatic upgrades in its first minutes:
# while another apt or dpkg holds the package manager's locks, wait for them
# (up to 20 minutes) instead of failing. Any other failure ends at once.
apt_get() {
  local log
  log=$(mktemp)
  for _ in $(seq 120); do
    if $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=10 "$@" 2> >(tee "$log" >&2); then
      rm -f "$log"
      return 0
    fi
    wait  # for tee
    grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' "$log" ||
      { rm -f "$log"; return 1; }
    echo "install-deps: the package manager is busy; waiting for its lock" >&2
    sleep 10
  done
  rm -f "$log"
  return 1
}
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
