#!/usr/bin/env bash
# Makes the three Debian packages with CPack and checks each: its name, the
# files it must hold (the library in the multiarch directory, the .pc file
# where pkg-config looks for this architecture), its copyright and
# changelog, its control files, and lintian's verdict: no error and no
# warning.
#   check_packages.sh BUILD_DIR PACKAGES_DIR VERSION
set -euo pipefail
build=$1 out=$2 version=$3
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)

declare -A must_hold=(
  [libbrisalun-dll1]="usr/lib/$multiarch/libbrisalun_dll.so.1.0.0 usr/lib/$multiarch/libbrisalun_dll.so.1"
  [libbrisalun-dll-dev]="usr/include/brisalun_dll.h usr/lib/$multiarch/libbrisalun_dll.so
    usr/lib/$multiarch/pkgconfig/brisalun_dll.pc usr/lib/$multiarch/cmake/brisalun_dll/brisalun_dllConfig.cmake
    usr/share/man/man3/brisalun_dll.3.gz"
  [brisalun]="usr/bin/brisalun usr/share/man/man1/brisalun.1.gz usr/share/brisalun_dll/examples/station.cfg"
)
for package in libbrisalun-dll1 libbrisalun-dll-dev brisalun; do
  deb="$out/${package}_${version}_${arch}.deb"
  [ -f "$deb" ] || fail "cpack made no ${deb##*/}; it made: $(ls "$out")"
  listing=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')
  for file in ${must_hold[$package]} "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"; do
    grep -qx "$file" <<<"$listing" || fail "$package lacks $file"
  done
  if [ "$package" = libbrisalun-dll1 ]; then
    others=$(grep -v -e '/$' -e "^usr/share/doc/$package/" -e "^usr/lib/$multiarch/libbrisalun_dll\.so\.1" <<<"$listing" || true)
    [ -z "$others" ] || fail "$package holds more than the library: $others"
    dpkg-deb --info "$deb" triggers | grep -qx 'activate-noawait ldconfig' || fail "$package has no ldconfig trigger"
    dpkg-deb --info "$deb" shlibs | grep -q "^libbrisalun_dll 1 libbrisalun-dll1 (>= $version)" ||
      fail "$package has no shlibs entry"
  else
    dpkg-deb --field "$deb" Depends | grep -q "libbrisalun-dll1 (= $version)" ||
      fail "$package does not depend on libbrisalun-dll1 (= $version)"
  fi
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" |
    grep -q 'Permission is hereby granted' || fail "$package's copyright lacks the license"

  tags=$(lintian --no-tag-display-limit "$deb" 2>/dev/null || true)
  [ -n "$tags" ] && printf '%s\n' "$tags"
  if grep -qE '^[EW]: ' <<<"$tags"; then
    fail "lintian reports errors or warnings for $package"
  fi
  echo "ok: $package: files, copyright, changelog, control files; lintian clean"
done
