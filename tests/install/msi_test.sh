#!/usr/bin/env bash
# The Windows installer's cycle under Wine, run by scripts/wine-test.sh in its prefix (whose
# registry lists the devices of the Linux kodr-sim it started, tests/win32/wine_sim.conf):
# `msiexec /i /qn` installs the files, the menu entries and the libraries in the system
# folder; the installed programs answer --version; each installed tool works against
# kodr-sim; the README's C example, built against the installed headers and kodr.lib, opens
# the board; `msiexec /x` takes everything it installed away again.
#   msi_test.sh WINE MSI VERSION
set -euo pipefail
wine=$1
msi=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${WINEPREFIX:-}" ] || { echo "msi test: WINEPREFIX is not set" >&2; exit 1; }
unset KODR_SYSTEM_DIR
TEST_NAME="msi test"
# shellcheck source=script_support.sh
. "$here/script_support.sh"
windows_path() { echo "Z:${1//\//\\}"; }
# Runs an installed program; its output without the CRs of the console.
run() {
  local program=$1
  shift
  "$wine" "$prefix/bin/$program.exe" "$@" | tr -d '\r'
}

drive=$WINEPREFIX/drive_c
prefix="$drive/Program Files/kodr"
system=$drive/windows/system32
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/kodr"
programs=(busprobe BusTalk BusTalkNotify kodr-sim kodr-dump kodr-send kodr-socketcand kodr-gen kodr-stat
  kodr-play kodr-link)
installed=("$system/kodr.dll" "$system/RNX.DLL" "$system/drivers/kodr.sys" "$prefix/include/kodr.h"
  "$prefix/include/kodr_results.h" "$prefix/lib/kodr.lib" "$prefix/lib/libkodr.dll.a"
  "$prefix/lib/cmake/kodr/kodrConfig.cmake" "$prefix/lib/cmake/kodr/kodrConfigVersion.cmake"
  "$prefix/python/kodr_can-$version-py3-none-any.whl")
for program in "${programs[@]}"; do installed+=("$prefix/bin/$program.exe"); done

echo "== msiexec /i"
"$wine" msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i failed"
# The common Start menu; Wine's installer puts a per-machine package's entries into the
# user's.
if [ ! -d "$menu" ]; then
  user_menus=("$drive"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/kodr)
  menu=${user_menus[0]}
fi
installed+=("$menu/busprobe.lnk" "$menu/BusTalk.lnk" "$menu/BusTalkNotify.lnk")
for file in "${installed[@]}"; do
  [ -f "$file" ] || fail "not installed: $file"
done
for program in "${programs[@]}"; do
  [ "$(run "$program" --version)" = "$program $version" ] || fail "$program.exe --version"
done

echo "== installed tools against kodr-sim"
cd "$work"
run kodr-dump -n 2 NET000:1 >"$work/dump.out" 2>"$work/dump.err" &
pids+=($!)
wait_for "$work/dump.err" "listening on"
run kodr-send CAN000:0 123#DEAD
run kodr-gen -n 1 -I 321 -L 1 -D 42 CAN000:0
wait "${pids[-1]}" || fail "kodr-dump.exe failed"
grep -q "123 *\[2\] *DE AD" "$work/dump.out" || { cat "$work/dump.out"; fail "kodr-dump.exe missed kodr-send.exe's frame"; }
grep -q "321 *\[1\] *42" "$work/dump.out" || { cat "$work/dump.out"; fail "kodr-dump.exe missed kodr-gen.exe's frame"; }
run kodr-stat -n 1 NET000:0 >"$work/stat.out" 2>&1 || { cat "$work/stat.out"; fail "kodr-stat.exe"; }
grep -q "^NET000:0@" "$work/stat.out" || { cat "$work/stat.out"; fail "kodr-stat.exe printed no report"; }
# Started without the pipe of `run`, so that its process id is the tool's own.
"$wine" "$prefix/bin/kodr-socketcand.exe" -p 0 CAN000:1 >"$work/socketcand.out" 2>&1 &
pids+=($!)
wait_for "$work/socketcand.out" "listening on 127.0.0.1:"
kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true
pids=()

echo "== the README's C example against the installed kodr.lib"
sed -n '/^```c$/,/^```$/{/^```/d;p}' "$here/../../README.md" >"$work/hello.c"
x86_64-w64-mingw32-gcc -std=c11 -Wall -Werror -I"$prefix/include" -o "$work/hello.exe" "$work/hello.c" \
  "$prefix/lib/kodr.lib" || fail "the C example does not build against the installed files"
"$wine" "$work/hello.exe" | tr -d '\r' >"$work/hello.out" || { cat "$work/hello.out"; fail "hello.exe failed"; }
grep -qx "received 123 \[2\] DE AD" "$work/hello.out" || { cat "$work/hello.out"; fail "hello.exe received nothing"; }

echo "== msiexec /x"
"$wine" msiexec /x "$(windows_path "$msi")" /qn || fail "msiexec /x failed"
for file in "${installed[@]}"; do
  [ -e "$file" ] && fail "left after msiexec /x: $file"
done
[ -e "$prefix" ] && fail "left after msiexec /x: $prefix"
[ -e "$menu" ] && fail "left after msiexec /x: $menu"
echo "msi test: passed"
