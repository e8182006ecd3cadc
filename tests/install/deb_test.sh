#!/usr/bin/env bash
# Checks the Debian packages of scripts/debs.sh as a user of a Debian 12 system meets them:
# lintian finds no error and no warning; installed with apt, a CMake consumer, a pkg-config
# consumer, Debian's own python3 with the interface `kodr`, and every tool work against the
# packaged kodr-sim; the socketcand unit is installed but not enabled; purged, the packages
# leave none of their files behind. Needs root (it installs into the system).
#   deb_test.sh DEB_DIR VERSION
set -euo pipefail
debs=$(realpath "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=own_address.sh
. "$here/own_address.sh"
packages=(libkodr1 libkodr-dev kodr-tools kodr-sim kodr-programs python3-kodr-can)
TEST_NAME="deb test"
# shellcheck source=script_support.sh
. "$here/script_support.sh"
quiet() {
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "failed: $*"; }
}
[ "$(id -u)" -eq 0 ] || fail "needs root to install the packages"

echo "== lintian"
for package in "${packages[@]}"; do
  files=("$debs/${package}_${version}_"*.deb)
  [ -f "${files[0]}" ] || fail "no ${package}_${version}_*.deb in $debs"
done
lintian --fail-on error,warning --tag-display-limit 0 "$debs"/*.deb || fail "lintian reports the above"

echo "== apt-get install"
quiet apt-get install -y -o DPkg::Lock::Timeout=600 "$debs"/*.deb
for package in "${packages[@]}"; do
  dpkg -L "$package" >>"$work/installed"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -f "/usr/lib/$multiarch/kodr/librnx.so" ] || fail "librnx.so is not in the library's system directory"
[ -f /usr/lib/systemd/system/kodr-socketcand.service ] || [ -f /lib/systemd/system/kodr-socketcand.service ] ||
  fail "kodr-socketcand.service is not installed"
[ -e /etc/systemd/system/multi-user.target.wants/kodr-socketcand.service ] &&
  fail "kodr-socketcand.service is enabled"

echo "== the packaged kodr-sim"
own_sim_config "$work/sim.conf"
kodr-sim --config "$work/sim.conf" --registry "$work/registry.reg" --run-dir "$work/run" \
  >"$work/sim.out" 2>&1 &
pids+=($!)
wait_for "$work/sim.out" "kodr-sim ready"
export KODR_REGISTRY=$work/registry.reg
unset KODR_SYSTEM_DIR LD_LIBRARY_PATH PYTHONPATH KODR_LIBRARY
cd "$work"

echo "== consumers"
quiet cmake -S "$here/consumer" -B "$work/cmake-consumer" -G Ninja -DKODR_WANTED="$version"
quiet cmake --build "$work/cmake-consumer"
"$work/cmake-consumer/consumer"
# shellcheck disable=SC2046 # one word per flag
quiet cc -std=c11 -Wall -Werror -o "$work/pc-consumer" "$here/consumer.c" $(pkg-config --cflags --libs kodr)
"$work/pc-consumer"

echo "== /usr/bin/python3"
/usr/bin/python3 -c "import can; can.Bus(interface='kodr', channel='CAN000:0').shutdown()"
[ "$(/usr/bin/python3 -c 'import kodr_can; print(kodr_can.__version__)')" = "$version" ] ||
  fail "kodr_can's version is not $version"
sed -n '/^```python$/,/^```$/{/^```/d;p}' "$here/../../README.md" >"$work/example.py"
/usr/bin/python3 "$work/example.py" | grep -q "ID: 0123.*de ad" || fail "the README's python example"

echo "== tools"
for program in kodr-sim kodr-dump kodr-send kodr-socketcand kodr-gen kodr-stat busprobe BusTalk \
  BusTalkNotify; do
  [ "$("$program" --version)" = "$program $version" ] || fail "$program --version"
  man -w "$program" >/dev/null || fail "no manual page for $program"
done
kodr-dump -n 2 NET000:1 >"$work/dump.out" 2>"$work/dump.err" &
pids+=($!)
wait_for "$work/dump.err" "listening on"
kodr-send CAN000:0 123#DEAD
kodr-gen -n 1 -I 321 -L 1 -D 42 CAN000:0
wait "${pids[-1]}" || fail "kodr-dump failed"
grep -q "123 *\[2\] *DE AD" "$work/dump.out" || { cat "$work/dump.out"; fail "kodr-dump missed kodr-send's frame"; }
grep -q "321 *\[1\] *42" "$work/dump.out" || { cat "$work/dump.out"; fail "kodr-dump missed kodr-gen's frame"; }
kodr-stat -n 1 NET000:0 >"$work/stat.out" 2>&1 || { cat "$work/stat.out"; fail "kodr-stat"; }
grep -q "^NET000:0@" "$work/stat.out" || { cat "$work/stat.out"; fail "kodr-stat printed no report"; }
kodr-socketcand -p 0 CAN000:1 >"$work/socketcand.out" 2>&1 &
pids+=($!)
wait_for "$work/socketcand.out" "listening on 127.0.0.1:"
busprobe --output "$work/report.txt" NET000 || fail "busprobe --output"
grep -Eq "(/usr)?/lib/$multiarch/kodr/libkodr.so +: Ver$version" "$work/report.txt" ||
  { cat "$work/report.txt"; fail "the report does not name the installed library"; }
kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true
pids=()

echo "== apt-get purge"
cd /
quiet apt-get purge -y -o DPkg::Lock::Timeout=600 "${packages[@]}"
while IFS= read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && fail "$path is left after the purge"
done <"$work/installed"
[ -e /etc/default/kodr-socketcand ] && fail "/etc/default/kodr-socketcand is left after the purge"
[ -e "/usr/lib/$multiarch/kodr" ] && fail "/usr/lib/$multiarch/kodr is left after the purge"
echo "deb test: passed"
