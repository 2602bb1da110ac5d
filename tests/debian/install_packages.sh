#!/usr/bin/env bash
# Installs the three Debian packages on this machine, uses them as a user
# would (the host's tour, a pkg-config consumer, a find_package consumer,
# the manual pages), installs the library's debug symbol package and has
# gdb find a function of the library by name and line through it, removes
# them all, and checks that nothing is left behind.
# Needs root: without it, says so and counts as skipped.
#   install_packages.sh PACKAGES_DIR VERSION SOURCE_DIR WORK_DIR
set -euo pipefail
out=$1 version=$2 source=$3 work=$4
if [ "$(id -u)" != 0 ]; then
  echo "NOT RUN: installing Debian packages needs root"
  exit 77
fi
arch=$(dpkg --print-architecture)
packages=(libbrisalun-dll1 libbrisalun-dll-dev brisalun)
debs=()
for package in "${packages[@]}"; do debs+=("$out/${package}_${version}_${arch}.deb"); done
dbgsym=libbrisalun-dll1-dbgsym
dbgsym_deb="$out/${dbgsym}_${version}_${arch}.ddeb"
fail() { echo "FAIL: $*"; exit 1; }
# grep -q stops at the first match, and under pipefail the writer's SIGPIPE
# then fails the pipeline: read all of the input before matching.
has() { local text; text=$(cat); grep "$@" <<<"$text"; }
remove_all() { dpkg --purge $dbgsym brisalun libbrisalun-dll-dev libbrisalun-dll1 >/dev/null 2>&1 || true; }

remove_all
trap remove_all EXIT
installed_files=$(for deb in "${debs[@]}" "$dbgsym_deb"; do dpkg-deb --contents "$deb"; done |
                  awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||')
dpkg -i "${debs[@]}" >/dev/null
echo "ok: installed ${packages[*]}"

[ "$(command -v brisalun)" = /usr/bin/brisalun ] || fail "brisalun is not on the PATH"
brisalun demo | has -q 'Keyed lookups' || fail "brisalun demo"
ldconfig -p | has -q 'libbrisalun_dll.so.1 ' || fail "the ldconfig trigger did not register the library"
echo "ok: brisalun demo runs from the installed files"

# The installed library checks itself, its hash against the list that its
# package installed, and brisalun its own against the brisalun package's.
report=$(mktemp)
brisalun check --seconds 2 --require-hash --report "$report" >/dev/null ||
  fail "brisalun check fails on the installed library: $(cat "$report")"
python3 - "$report" <<'EOF_PY' || fail "brisalun check did not verify the installed library's hash, or its own"
import json, sys
with open(sys.argv[1]) as f:
    record = json.load(f)
verdict = [c for c in record["checks"] if c["name"] == "release hash"][0]
assert verdict["result"] == "passed" and "libbrisalun-dll1/SHA256SUMS" in verdict["summary"], verdict
own = [c for c in record["checks"] if c["name"] == "brisalun itself"][0]
assert own["result"] == "passed" and "brisalun/SHA256SUMS" in own["summary"], own
assert record["verification"].startswith("VERIFIED"), record["verification"]
assert record["library"]["debian_package"].startswith("libbrisalun-dll1"), record["library"]
EOF_PY
rm -f "$report"
echo "ok: brisalun check passes on the installed library, its hash as libbrisalun-dll1 lists it, its own as brisalun lists it"

rm -rf "$work"
mkdir -p "$work"
expected="consumer: a b 3 .log 12:20:42"
# shellcheck disable=SC2046
cc "$source/tests/consumer/consumer.c" $(pkg-config --cflags --libs brisalun_dll) -o "$work/pkg-consumer"
[ "$("$work/pkg-consumer")" = "$expected" ] || fail "pkg-config consumer"
echo "ok: a pkg-config consumer builds and runs"
cmake -S "$source/tests/consumer" -B "$work/cmake-consumer" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
[ "$("$work/cmake-consumer/consumer")" = "$expected" ] || fail "find_package consumer"
echo "ok: a find_package consumer builds and runs"

[ "$(man -w brisalun)" = /usr/share/man/man1/brisalun.1.gz ] || fail "man -w brisalun: $(man -w brisalun 2>&1)"
[ "$(man -w 3 brisalun_dll)" = /usr/share/man/man3/brisalun_dll.3.gz ] || fail "man -w 3 brisalun_dll"
MANWIDTH=80 MANPAGER=cat man brisalun 2>&1 | has -q '^SUBCOMMANDS' || fail "man brisalun does not render"
MANWIDTH=80 MANPAGER=cat man 3 brisalun_dll 2>&1 | has -q 'GetStringItem_mode' || fail "man 3 brisalun_dll does not render"
warnings=$( { man --warnings -l /usr/share/man/man1/brisalun.1.gz; man --warnings -l /usr/share/man/man3/brisalun_dll.3.gz; } 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual pages have formatting warnings: $warnings"
echo "ok: man finds and renders brisalun(1) and brisalun_dll(3)"

# gdb on the installed library: a function the library does not export
# (its own attach, InitCVIRTEEx) and an export with its source line, which
# only the debug information of the -dbgsym package gives.
library=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libbrisalun_dll.so.1
where() { gdb -nx -batch -ex "info line $1" "$library" 2>&1; }
for function in InitCVIRTEEx GetStringItem_mode; do
  where "$function" | has -q '^Line [0-9]* of "' &&
    fail "gdb finds $function's line without the debug symbol package: $(where "$function")"
done
dpkg -i "$dbgsym_deb" >/dev/null
for function in InitCVIRTEEx GetStringItem_mode; do
  found=$(where "$function")
  grep -qE '^Line [0-9]+ of "[^"]+\.cpp" starts at address' <<<"$found" ||
    fail "gdb does not find $function through $dbgsym: $found"
  echo "ok: gdb through $dbgsym: $(grep -m1 '^Line' <<<"$found")"
done

trap - EXIT
dpkg --purge $dbgsym brisalun libbrisalun-dll-dev libbrisalun-dll1 >/dev/null
for package in "${packages[@]}" $dbgsym; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | has -q installed; then
    fail "$package is still installed"
  fi
done
while IFS= read -r file; do
  [ -z "$file" ] || [ ! -e "$file" ] || fail "left behind: $file"
done <<<"$installed_files"
ldconfig -p | has -q 'libbrisalun_dll.so.1 ' && fail "the library is still in the ldconfig cache"
echo "ok: removed; nothing left behind"
