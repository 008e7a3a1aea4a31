#!/usr/bin/env bash
# Checks what scripts/package.sh makes from the current commit:
#   - reproducible: two clones in different folders, packaged with clocks two
#     days apart, give the same .deb, zip and talvirex.exe, byte for byte;
#   - cmake --install into a scratch DESTDIR: the installed binary converts a
#     fixture to djpeg's pixels, and the manual page renders without warnings;
#   - the .deb: its files, owners and control fields, lintian without errors
#     or warnings, and its binary, unpacked into a scratch root, converting;
#   - the arm64 and armhf .debs: the same, with one static program that
#     converts under qemu;
#   - both Linux binaries: the C++ runtime linked in, libjpeg the system's;
#   - the zip: its files, its exe converting under Wine, its version resource.
# Only committed work is packaged (git clone of HEAD).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/cross-arch.sh

scripts/install-deps.sh build windows package arm64 armhf

version=$(sed -n 's/^project(talvirex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb_name=talvirex_${version}-1_amd64.deb
zip_dir=talvirex-$version-win64
zip_name=$zip_dir.zip

work=$(mktemp -d "${TMPDIR:-/tmp}/talvirex-package.XXXXXX")
wine_started=0
cleanup() {
  if ((wine_started)); then wine_stop_server; fi
  rm -rf -- "$work"
}
trap cleanup EXIT

fail() { echo "test-package: FAILED: $*" >&2; exit 1; }
pass() { echo "test-package: ok: $*"; }

# The pixels libjpeg-turbo's own decoder gives, as blue, green, red.
oracle_bgr() {
  djpeg -dct float -ppm "$1" | perl -0777 -pe 's/\AP6\s+\d+\s+\d+\s+\d+\s//; s/(...)/reverse $1/gse'
}

# Runs a converter (its command as arguments) on the sample in a fresh folder
# and compares the output with djpeg's pixels and the console with the tool's.
expect_conversion() {
  local what=$1 run=$work/run-${1//[^a-z0-9]/-}
  shift
  mkdir -p -- "$run"
  cp -- "$root/samples/sample.jpg" "$run/"
  (cd -- "$run" && "$@" sample.jpg out.bgr </dev/null >console 2>errors) ||
    fail "$what: exit status $?: $(cat -- "$run/errors")"
  [[ ! -s $run/errors ]] || fail "$what: standard error: $(cat -- "$run/errors")"
  [[ $(tail -c 18 "$run/console") == "Ready. Press ENTER" ]] || fail "$what: console ends wrong"
  oracle_bgr "$run/sample.jpg" >"$run/want.bgr"
  cmp -s "$run/want.bgr" "$run/out.bgr" || fail "$what: pixels differ from djpeg's"
  pass "$what converts the sample to djpeg's pixels"
}

# The C++ runtime is inside the program (binding its symbols would cost a small
# image's start-up as much as its decode); libjpeg stays the system's library.
expect_own_cxx_runtime() {
  local what=$1 needed
  needed=$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
  [[ $needed == *libjpeg.so.62* ]] || fail "$what: libjpeg.so.62 is not among its libraries: $needed"
  [[ $needed != *libstdc++* && $needed != *libgcc_s* ]] || fail "$what: needs the shared C++ runtime: $needed"
  pass "$what needs only $needed"
}

expect_clean_man_page() {
  local what=$1 page=$2 warnings
  warnings=$(zcat -f -- "$page" | groff -man -ww -z 2>&1) || fail "$what: groff failed"
  [[ -z $warnings ]] || fail "$what: groff warns: $warnings"
  lexgrog "$page" >/dev/null || fail "$what: lexgrog finds no name"
  pass "$what renders without warnings"
}

# ---- Two clones, two folders, two clocks.
commit=$(git rev-parse HEAD)
one=$work/one/talvirex
two=$work/second/nested/folder/src
for clone in "$one" "$two"; do
  git clone -q --no-local --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
done
echo "test-package: packaging $commit in $one"
(cd -- "$one" && scripts/package.sh) >"$work/one.log" 2>&1 || { cat -- "$work/one.log"; fail "package.sh"; }
echo "test-package: packaging it again in $two, two days later"
(cd -- "$two" && faketime -f +2d scripts/package.sh) >"$work/two.log" 2>&1 ||
  { cat -- "$work/two.log"; fail "package.sh under faketime"; }
for artefact in "dist/$deb_name" "dist/${deb_name/amd64/arm64}" "dist/${deb_name/amd64/armhf}" \
  "dist/$zip_name" "build-package/zip/$zip_dir/talvirex.exe"; do
  sums=$(cd -- "$one" && sha256sum "$artefact")
  (cd -- "$two" && sha256sum --quiet -c - <<<"$sums") || fail "$artefact differs between the builds"
  echo "test-package: reproducible: $sums ($(stat -c %s -- "$one/$artefact") bytes)"
done

# ---- cmake --install into a scratch DESTDIR.
destdir=$work/destdir
DESTDIR=$destdir cmake --install "$one/build-package/linux-amd64" --prefix /usr/local >/dev/null
for doc in README.md LICENSE THIRD-PARTY-NOTICES.txt; do
  [[ -s $destdir/usr/local/share/doc/talvirex/$doc ]] || fail "install: share/doc/talvirex/$doc missing"
done
expect_conversion "installed bin/talvirex" "$destdir/usr/local/bin/talvirex"
expect_own_cxx_runtime "installed bin/talvirex" "$destdir/usr/local/bin/talvirex"
expect_clean_man_page "installed talvirex.1" "$destdir/usr/local/share/man/man1/talvirex.1"

# ---- The .deb.
deb=$one/dist/$deb_name
listing=$(dpkg-deb -c "$deb")
want_files="./usr/bin/talvirex
./usr/share/doc/talvirex/README.md.gz
./usr/share/doc/talvirex/changelog.Debian.gz
./usr/share/doc/talvirex/copyright
./usr/share/lintian/overrides/talvirex
./usr/share/man/man1/talvirex.1.gz"
have_files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing")
[[ $have_files == "$want_files" ]] || fail ".deb files: have
$have_files
want
$want_files"
awk '$2 != "root/root" { exit 1 }' <<<"$listing" || fail ".deb: files not owned by root"
awk '$6 == "./usr/bin/talvirex" && $1 != "-rwxr-xr-x" { exit 1 }' <<<"$listing" ||
  fail ".deb: usr/bin/talvirex is not 0755"
for field in "Package: talvirex" "Version: $version-1" "Architecture: amd64" "Section: graphics"; do
  grep -qx -- "$field" <(dpkg-deb -f "$deb") || fail ".deb control lacks '$field'"
done
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ (^|, )libjpeg62-turbo\ \(\>=\ [0-9] ]] || fail ".deb Depends: $depends"
[[ $depends != *libstdc++* && $depends != *libgcc-s* ]] || fail ".deb Depends on the C++ runtime: $depends"
pass ".deb holds $(wc -l <<<"$want_files") files owned by root; Depends: $depends"
echo "test-package: lintian:"
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian reports errors or warnings"
pass "lintian: no error, no warning"
deb_root=$work/deb-root
dpkg-deb -x "$deb" "$deb_root"
expect_conversion "the .deb's usr/bin/talvirex" "$deb_root/usr/bin/talvirex"
expect_own_cxx_runtime "the .deb's usr/bin/talvirex" "$deb_root/usr/bin/talvirex"
expect_clean_man_page "the .deb's talvirex.1.gz" "$deb_root/usr/share/man/man1/talvirex.1.gz"

# ---- The ARM .debs: one static program each, with libjpeg-turbo's notices.
for arch in arm64 armhf; do
  deb=$one/dist/${deb_name/amd64/$arch}
  have_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }')
  want_arm_files=$(printf '%s\n' "$want_files" ./usr/share/doc/talvirex/THIRD-PARTY-NOTICES.txt | LC_ALL=C sort)
  [[ $have_files == "$want_arm_files" ]] || fail "$arch .deb files: have
$have_files
want
$want_arm_files"
  for field in "Package: talvirex" "Version: $version-1" "Architecture: $arch" \
    "Built-Using: libjpeg-turbo (= $(cat -- "$(scripts/libjpeg-source.sh).ready"))"; do
    grep -qx -- "$field" <(dpkg-deb -f "$deb") || fail "$arch .deb control lacks '$field'"
  done
  [[ -z $(dpkg-deb -f "$deb" Depends) ]] || fail "$arch .deb has Depends: $(dpkg-deb -f "$deb" Depends)"
  lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    fail "$arch .deb: lintian reports errors or warnings"
  pass "$arch .deb: its files, fields and lintian"
  dpkg-deb -x "$deb" "$work/deb-$arch"
  program=$work/deb-$arch/usr/bin/talvirex
  [[ $(file -b "$program") == *"statically linked"* ]] || fail "$arch .deb: not static: $(file -b "$program")"
  qemu=$(cross_qemu "$one/build-package/linux-$arch")
  [[ -x $qemu ]] || fail "$arch: no qemu found by its build"
  expect_conversion "the $arch .deb's usr/bin/talvirex under $(basename "$qemu")" "$qemu" "$program"
done

# ---- The zip.
zip=$one/dist/$zip_name
want_entries="$zip_dir/LICENSE
$zip_dir/README.md
$zip_dir/THIRD-PARTY-NOTICES.txt
$zip_dir/talvirex.exe"
[[ $(unzip -Z1 "$zip") == "$want_entries" ]] || fail "zip entries: $(unzip -Z1 "$zip")"
unzip -q "$zip" -d "$work/zip"
exe=$work/zip/$zip_dir/talvirex.exe
grep -q "This software is based in part on the work of the Independent JPEG Group" \
  "$work/zip/$zip_dir/THIRD-PARTY-NOTICES.txt" || fail "zip: the notices lack the IJG sentence"
resource=$(x86_64-w64-mingw32-windres -i "$exe" -O rc) || fail "windres can't read the exe's resources"
numbers="${version//./, }, 0, 0"
text=$version.0.0
for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "VALUE \"FileVersion\", \"$text\"" \
  "VALUE \"ProductVersion\", \"$text\"" "VALUE \"ProductName\", \"TALVIREX\""; do
  grep -qF -- "$line" <<<"$resource" || fail "version resource lacks '$line':
$resource"
done
pass "talvirex.exe's version resource holds $text"
. scripts/wine-env.sh
wine_start_server
wine_started=1
expect_conversion "the zip's talvirex.exe under Wine" "$TALVIREX_WINE" "$exe"

echo "test-package: all checks passed"
