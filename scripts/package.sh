#!/usr/bin/env bash
# Makes the installable artefacts of the checked-out commit in dist/:
#   talvirex_<version>-1_amd64.deb  Debian 12 package (uses the system's libjpeg62-turbo)
#   talvirex-<version>-win64.zip    talvirex.exe with README, LICENSE and the notices
#
# Usage: scripts/package.sh
#   TALVIREX_CACHE  where the static libjpeg-turbo for Windows is kept
#
# The same commit gives the same bytes in any folder at any time: every date
# is the commit's (SOURCE_DATE_EPOCH, also the exe's header time), the
# compilers map the folders away, and the archives hold their files in a fixed
# order with fixed times, owners and modes. Builds go to build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh build windows package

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

# ---- The Debian package.

linux=$build/linux
# Debian's own flags: hardening, and the source folder mapped to ".".
cppflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
cflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)
cxxflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DTALVIREX_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$linux" --target talvirex -j"$(nproc)"

deb_root=$build/deb
DESTDIR=$deb_root cmake --install "$linux" >/dev/null
doc=$deb_root/usr/share/doc/talvirex
# The copyright file holds the licence; the Windows notices are for the zip.
rm -- "$doc/LICENSE" "$doc/THIRD-PARTY-NOTICES.txt"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$deb_root/usr/bin/talvirex"
gzip -9n "$deb_root/usr/share/man/man1/talvirex.1" "$doc/README.md"
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: TALVIREX\n\n'
  printf 'Files: *\nCopyright: 2026 The TALVIREX authors\nLicense: Expat\n'
  sed -n '/^Permission is hereby granted/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /'
} >"$doc/copyright"
maintainer="The TALVIREX authors <talvirex@users.noreply.github.com>"
{
  printf 'talvirex (%s-%s) unstable; urgency=medium\n\n' "$version" "$revision"
  printf '  * Release %s.\n\n' "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.Debian.gz"
# The package is not made for Debian's archive: there is no ITP bug to close.
mkdir -p -- "$deb_root/usr/share/lintian/overrides"
printf 'talvirex: initial-upload-closes-no-bugs\n' >"$deb_root/usr/share/lintian/overrides/talvirex"

# The library versions the binary needs, from the system's symbol files.
shlibs=$build/shlibs
mkdir -p -- "$shlibs/debian"
printf 'Source: talvirex\n\nPackage: talvirex\nArchitecture: amd64\n' >"$shlibs/debian/control"
depends=$(cd -- "$shlibs" && dpkg-shlibdeps -O -e"$deb_root/usr/bin/talvirex" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ $depends == *libjpeg62-turbo* ]] || { echo "package: Depends lacks libjpeg62-turbo: $depends" >&2; exit 1; }

normalise_tree "$deb_root" "$deb_root/usr/bin/talvirex"
mkdir -p -- "$deb_root/DEBIAN"
(cd -- "$deb_root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$deb_root/DEBIAN/md5sums"
installed_size=$(du -s -k --apparent-size "$deb_root/usr" | cut -f1)
cat >"$deb_root/DEBIAN/control" <<EOF
Package: talvirex
Version: $version-$revision
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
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
deb=$dist/talvirex_${version}-${revision}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" >/dev/null

# ---- The Windows zip.

win=$build/win64
jpeg_prefix=$(scripts/build-libjpeg-mingw.sh | tail -n 1)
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

sha256sum "$deb" "$zip" "$zip_root/$package/talvirex.exe" | sed "s# $root/# #"
