#!/usr/bin/env bash
# Makes the three Debian packages and the two debug symbol packages with
# CPack and checks each: its name, the files it must hold (the library in
# the multiarch directory, the .pc file where pkg-config looks for this
# architecture, the debug information by build ID), its copyright and
# changelog, its control files, and lintian's verdict: no error and no
# warning.  The library and the host as packaged carry Debian's hardening
# (tests/check_elf.py), and the debug symbol packages hold the debug
# information of exactly those files.
#   check_packages.sh BUILD_DIR PACKAGES_DIR VERSION SOURCE_DIR
set -euo pipefail
build=$1 out=$2 version=$3 source=$4
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fail() { echo "FAIL: $*"; exit 1; }
# grep -q stops at the first match, and under pipefail the writer's SIGPIPE
# then fails the pipeline: read all of the input before matching.
has() { local text; text=$(cat); grep "$@" <<<"$text"; }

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
# The build ID of an ELF file, as readelf shows it.
build_id() { LC_ALL=C readelf -n "$1" | sed -nE 's/^ *Build ID: ([0-9a-f]+)$/\1/p'; }
unpacked=$out/unpacked
for package in libbrisalun-dll1 libbrisalun-dll-dev brisalun libbrisalun-dll1-dbgsym brisalun-dbgsym; do
  deb="$out/${package}_${version}_${arch}.deb"
  case $package in *-dbgsym) deb="$out/${package}_${version}_${arch}.ddeb" ;; esac
  [ -f "$deb" ] || fail "cpack made no ${deb##*/}; it made: $(ls "$out")"
  listing=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')
  # None of the tests' own libraries (the older DLL, the wrong library, ...).
  if grep -iE '(^|/)older(/|$)|brisalun_older|brisalun_wrong|brisalun_probe|cvirte|hold_file' <<<"$listing"; then
    fail "$package holds a test fixture"
  fi
  if [[ $package == *-dbgsym ]]; then
    # The documentation is that of the package whose debug information it holds.
    grep -qx "usr/share/doc/$package" <<<"$listing" || fail "$package lacks usr/share/doc/$package"
  else
    for file in ${must_hold[$package]} "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz" \
                "usr/share/doc/$package/SHA256SUMS"; do
      grep -qx "$file" <<<"$listing" || fail "$package lacks $file"
    done
  fi
  rm -rf "$unpacked/$package" && mkdir -p "$unpacked/$package"
  dpkg-deb -x "$deb" "$unpacked/$package"
  if [[ $package != *-dbgsym ]]; then
    # The list of hashes names every file of the package, rightly.
    sums="usr/share/doc/$package/SHA256SUMS"
    (cd "$unpacked/$package" && sha256sum --check --quiet --strict "$sums") ||
      fail "$package: a file differs from its $sums"
    listed=$(awk '{print $2}' "$unpacked/$package/$sums" | sort)
    files=$(cd "$unpacked/$package" && find . -type f ! -path "./$sums" | sed 's|^\./||' | sort)
    [ "$listed" = "$files" ] || fail "$package: $sums does not list exactly its files"
  fi
  case $package in
    libbrisalun-dll1)
      python3 "$source/tests/check_elf.py" "$unpacked/$package/usr/lib/$multiarch/libbrisalun_dll.so.$version" \
        --kind library --crti "$(cc -print-file-name=crti.o)" \
        --objects "$build/src/CMakeFiles/brisalun_code.dir" "$build/src/CMakeFiles/brisalun_dll.dir" ||
        fail "$package: the library lacks a protection" ;;
    brisalun)
      python3 "$source/tests/check_elf.py" "$unpacked/$package/usr/bin/brisalun" --kind program \
        --crti "$(cc -print-file-name=crti.o)" --objects "$build/tools/CMakeFiles/brisalun.dir" ||
        fail "$package: the host lacks a protection" ;;
  esac
  if [[ $package == *-dbgsym ]]; then
    owner=${package%-dbgsym}
    case $owner in
      libbrisalun-dll1) binary="usr/lib/$multiarch/libbrisalun_dll.so.$version" ;;
      brisalun) binary=usr/bin/brisalun ;;
    esac
    id=$(build_id "$unpacked/$owner/$binary")
    [ -n "$id" ] || fail "$owner's $binary has no build ID"
    debug="usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    grep -qx "$debug" <<<"$listing" || fail "$package lacks $debug, the debug information of $binary"
    [ "$(build_id "$unpacked/$package/$debug")" = "$id" ] || fail "$package: $debug has another build ID"
    LC_ALL=C readelf -S "$unpacked/$package/$debug" | has -q '\.debug_info' ||
      fail "$package: $debug holds no debug information"
    LC_ALL=C readelf -S "$unpacked/$owner/$binary" | has -q '\.debug_info' &&
      fail "$owner: $binary still holds its debug information"
    [ "$(dpkg-deb --field "$deb" Depends)" = "$owner (= $version)" ] ||
      fail "$package does not depend on exactly $owner (= $version)"
    dpkg-deb --field "$deb" Build-Ids | has -qw "$id" || fail "$package's Build-Ids does not name $id"
    echo "ok: $package holds the debug information of $owner's $binary by its build ID $id"
  elif [ "$package" = libbrisalun-dll1 ]; then
    others=$(grep -v -e '/$' -e "^usr/share/doc/$package/" -e "^usr/lib/$multiarch/libbrisalun_dll\.so\.1" <<<"$listing" || true)
    [ -z "$others" ] || fail "$package holds more than the library: $others"
    dpkg-deb --info "$deb" triggers | has -qx 'activate-noawait ldconfig' || fail "$package has no ldconfig trigger"
    dpkg-deb --info "$deb" shlibs | has -q "^libbrisalun_dll 1 libbrisalun-dll1 (>= $version)" ||
      fail "$package has no shlibs entry"
  else
    dpkg-deb --field "$deb" Depends | has -q "libbrisalun-dll1 (= $version)" ||
      fail "$package does not depend on libbrisalun-dll1 (= $version)"
  fi
  if [[ $package != *-dbgsym ]]; then
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" |
      grep -q 'Permission is hereby granted' || fail "$package's copyright lacks the license"
  fi

  tags=$(lintian --no-tag-display-limit "$deb" 2>/dev/null || true)
  [ -n "$tags" ] && printf '%s\n' "$tags"
  if grep -qE '^[EW]: ' <<<"$tags"; then
    fail "lintian reports errors or warnings for $package"
  fi
  echo "ok: $package: files, copyright, changelog, control files; lintian clean"
done
