#!/usr/bin/env bash
# Makes the installable artefacts of the checked-out commit in dist/:
#   talvirex_<version>-1_amd64.deb  Debian 12 package (uses the system's libjpeg62-turbo)
#   talvirex_<version>-1_arm64.deb, talvirex_<version>-1_armhf.deb
#                                   the same for 64- and 32-bit ARM: one static
#                                   program with libjpeg-turbo built in
#   talvirex-<version>-win64.zip    talvirex.exe with README, LICENSE and the notices
#
# Usage: scripts/package.sh
#   TALVIREX_CACHE  where the static libjpeg-turbo builds are kept
#
# The same commit gives the same bytes in any folder at any time: every date
# is the commit's (SOURCE_DATE_EPOCH, also the exe's header time), the
# compilers map the folders away, and the archives hold their files in a fixed
# order with fixed times, owners and modes. Builds go to build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/cross-arch.sh

scripts/install-deps.sh build windows package arm64 armhf

version=$(sed -n 's/^project(talvirex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
readonly version revision=1
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8
umask 022

build=$root/build-package
dist=$root/dist
rm -rf -- "$build"
mkdir -p -- "$build" "$dist"

# Every file and folder of a tree: the commit's time, and modes that do not
# depend on the caller's umask or on how the clone was made.
normalise_tree() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  local executable
  for executable in "${@:2}"; do chmod 0755 "$executable"; done
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# ---- The Debian packages.

maintainer="The TALVIREX authors <talvirex@users.noreply.github.com>"
# libjpeg-turbo's Debian version, for the packages that link it in.
jpeg_source_version=$(cat -- "$(scripts/libjpeg-source.sh).ready")

# make_deb ARCH: amd64 is built here and uses the system's libjpeg62-turbo;
# arm64 and armhf are cross-built, linked statically with libjpeg-turbo built
# from Debian's source, as scripts/build-cross.sh builds them.
make_deb() {
  local arch=$1 linux=$build/linux-$1 deb_root=$build/deb-$1 jpeg_prefix strip
  local build_flags=(env DEB_HOST_ARCH="$arch" DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags)
  local cppflags cflags cxxflags ldflags cross_options=()
  # Debian's own flags for the architecture: hardening, and the source folder
  # mapped to "."; a cross toolchain adds its own (-static) to them.
  cppflags=$("${build_flags[@]}" --get CPPFLAGS)
  cflags=$("${build_flags[@]}" --get CFLAGS)
  cxxflags=$("${build_flags[@]}" --get CXXFLAGS)
  ldflags=$("${build_flags[@]}" --get LDFLAGS)
  if [[ $arch == amd64 ]]; then
    strip=strip
  else
    jpeg_prefix=$(scripts/build-libjpeg.sh "$arch" | tail -n 1)
    strip=$(cross_triple "$arch")-strip
    cross_options=(-DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DTALVIREX_CROSS_ARCH="$arch"
      -DTALVIREX_CROSS_FIND_ROOTS="$jpeg_prefix" -DJPEG_INCLUDE_DIR="$jpeg_prefix/include"
      -DJPEG_LIBRARY_RELEASE="$jpeg_prefix/lib/libjpeg.a")
  fi
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DTALVIREX_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr "${cross_options[@]}" \
    -DCMAKE_C_FLAGS_INIT="$cppflags $cflags" -DCMAKE_CXX_FLAGS_INIT="$cppflags $cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS_INIT="$ldflags" >/dev/null
  cmake --build "$linux" --target talvirex -j"$(nproc)"

  DESTDIR=$deb_root cmake --install "$linux" >/dev/null
  local doc=$deb_root/usr/share/doc/talvirex
  # The copyright file holds the licence. The notices of libjpeg-turbo go
  # with the packages that have it built in; amd64 uses the system's.
  rm -- "$doc/LICENSE"
  [[ $arch != amd64 ]] || rm -- "$doc/THIRD-PARTY-NOTICES.txt"
  "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$deb_root/usr/bin/talvirex"
  gzip -9n "$deb_root/usr/share/man/man1/talvirex.1" "$doc/README.md"
  {
    printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
    printf 'Upstream-Name: TALVIREX\n\n'
    printf 'Files: *\nCopyright: 2026 The TALVIREX authors\nLicense: Expat\n'
    sed -n '/^Permission is hereby granted/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /'
  } >"$doc/copyright"
  {
    printf 'talvirex (%s-%s) unstable; urgency=medium\n\n' "$version" "$revision"
    printf '  * Release %s.\n\n' "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.Debian.gz"
  # The package is not made for Debian's archive: there is no ITP bug to close.
  local overrides=$deb_root/usr/share/lintian/overrides/talvirex
  mkdir -p -- "$(dirname -- "$overrides")"
  printf 'talvirex: initial-upload-closes-no-bugs\n' >"$overrides"

  local relations
  if [[ $arch == amd64 ]]; then
    # The library versions the binary needs, from the system's symbol files.
    local shlibs=$build/shlibs depends
    mkdir -p -- "$shlibs/debian"
    printf 'Source: talvirex\n\nPackage: talvirex\nArchitecture: amd64\n' >"$shlibs/debian/control"
    depends=$(cd -- "$shlibs" && dpkg-shlibdeps -O -e"$deb_root/usr/bin/talvirex" 2>/dev/null |
      sed -n 's/^shlibs:Depends=//p')
    [[ $depends == *libjpeg62-turbo* ]] || { echo "package: Depends lacks libjpeg62-turbo: $depends" >&2; exit 1; }
    relations="Depends: $depends"
  else
    # One static program: it needs nothing installed, and names the source
    # of the library built into it. That library is built in on purpose:
    # Debian's own would decode the float IDCT with other bytes.
    relations="Built-Using: libjpeg-turbo (= $jpeg_source_version)"
    printf '%s\n' "# One static program with libjpeg-turbo built in: its float IDCT gives" \
      "# the x86-64 bytes, where Debian's library would give others." \
      'talvirex: statically-linked-binary [usr/bin/talvirex]' \
      'talvirex: embedded-library libjpeg [usr/bin/talvirex]' >>"$overrides"
  fi

  normalise_tree "$deb_root" "$deb_root/usr/bin/talvirex"
  mkdir -p -- "$deb_root/DEBIAN"
  (cd -- "$deb_root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$deb_root/DEBIAN/md5sums"
  local installed_size
  installed_size=$(du -s -k --apparent-size "$deb_root/usr" | cut -f1)
  cat >"$deb_root/DEBIAN/control" <<EOF
Package: talvirex
Version: $version-$revision
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
$relations
Section: graphics
Priority: optional
Description: JPEG to raw BGR pixel converter
 talvirex converts one JPEG file into a raw pixel file: no header, the top
 row first, each row left to right, three bytes per pixel in the order blue,
 green, red. It decodes with libjpeg-turbo under fixed settings, so every
 byte is what libjpeg-turbo's own decoder gives for the same settings.
EOF
  chmod 0644 "$deb_root/DEBIAN/control" "$deb_root/DEBIAN/md5sums"
  chmod 0755 "$deb_root/DEBIAN"
  touch -h -d "@$SOURCE_DATE_EPOCH" "$deb_root/DEBIAN" "$deb_root/DEBIAN"/*
  dpkg-deb --root-owner-group -Zxz --build "$deb_root" \
    "$dist/talvirex_${version}-${revision}_$arch.deb" >/dev/null
}

for arch in amd64 arm64 armhf; do
  make_deb "$arch"
done

# ---- The Windows zip.

win=$build/win64
jpeg_prefix=$(scripts/build-libjpeg.sh mingw64 | tail -n 1)
# The sources' folder mapped away; the linker takes the exe's time from
# SOURCE_DATE_EPOCH.
cmake -S . -B "$win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DTALVIREX_MINGW_FIND_ROOTS="$jpeg_prefix" \
  -DJPEG_INCLUDE_DIR="$jpeg_prefix/include" \
  -DJPEG_LIBRARY_RELEASE="$jpeg_prefix/lib/libjpeg.a" \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$root=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$root=." \
  >/dev/null
cmake --build "$win" --target talvirex -j"$(nproc)"

package=talvirex-$version-win64
zip_root=$build/zip
mkdir -p -- "$zip_root/$package"
x86_64-w64-mingw32-strip --strip-all -o "$zip_root/$package/talvirex.exe" "$win/talvirex.exe"
cp -- README.md LICENSE THIRD-PARTY-NOTICES.txt "$zip_root/$package/"
normalise_tree "$zip_root" "$zip_root/$package/talvirex.exe"
zip=$dist/$package.zip
rm -f -- "$zip"
# -X: no owner or extra time fields; the names in sorted order.
(cd -- "$zip_root" && find "$package" | LC_ALL=C sort | zip -X -D -9 -q "$zip" -@)

sha256sum "$dist"/talvirex_"$version-$revision"_*.deb "$zip" "$zip_root/$package/talvirex.exe" |
  sed "s# $root/# #"
