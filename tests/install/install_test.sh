#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it as another project would: the
# installed files and links, a consumer built with find_package(kodr) and one built with
# pkg-config, both run against the installed kodr-sim, and the installed programs, which
# find libkodr.so without LD_LIBRARY_PATH; and the README's C example, built and run as shown.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=own_address.sh
. "$here/own_address.sh"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}
# Runs a command with its output kept aside and shown only when it fails.
quiet() {
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "failed: $*"; }
}

prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"
libdir=$prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

echo "== installed files"
for file in "$libdir/libkodr.so.$version" "$libdir/kodr/librnx.so" "$libdir/kodr/drivers/kodr.sys" \
  "$prefix/include/kodr.h" "$prefix/include/kodr_results.h" "$prefix/bin/kodr-sim" \
  "$prefix/bin/kodr-dump" "$prefix/bin/kodr-send" "$libdir/cmake/kodr/kodrConfig.cmake" \
  "$libdir/cmake/kodr/kodrConfigVersion.cmake" "$libdir/pkgconfig/kodr.pc" \
  "$prefix/share/man/man1/kodr-sim.1" "$prefix/share/man/man1/kodr-dump.1" \
  "$prefix/share/man/man1/kodr-send.1" "$prefix/bin/kodr-socketcand" "$prefix/bin/kodr-gen" \
  "$prefix/bin/kodr-stat" "$prefix/share/man/man1/kodr-socketcand.1" \
  "$prefix/share/man/man1/kodr-gen.1" "$prefix/share/man/man1/kodr-stat.1" \
  "$prefix/bin/kodr-link" "$prefix/bin/kodr-play" "$prefix/share/man/man1/kodr-link.1" \
  "$prefix/share/man/man1/kodr-play.1"; do
  [ -f "$file" ] || fail "missing $file"
done
major=${version%%.*}
[ "$(readlink "$libdir/libkodr.so")" = "libkodr.so.$major" ] || fail "libkodr.so does not lead to libkodr.so.$major"
[ "$(readlink "$libdir/libkodr.so.$major")" = "libkodr.so.$version" ] ||
  fail "libkodr.so.$major does not lead to libkodr.so.$version"
[ "$(readlink "$libdir/kodr/libkodr.so")" = "../libkodr.so.$major" ] ||
  fail "the system directory's libkodr.so does not lead to ../libkodr.so.$major"
objdump -p "$libdir/libkodr.so.$version" | grep -Eq "SONAME +libkodr\.so\.$major\$" ||
  fail "the SONAME is not libkodr.so.$major"
grep -q "@KODR_RELEASE_VERSION@" "$prefix/share/man/man1/kodr-sim.1" && fail "the manual page lacks its version"

echo "== kodr-sim from the prefix"
own_sim_config "$work/sim.conf"
"$prefix/bin/kodr-sim" --config "$work/sim.conf" --registry "$work/registry.reg" \
  --run-dir "$work/run" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 600); do
  grep -q "kodr-sim ready" "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out"; fail "kodr-sim ended"; }
  sleep 0.1
done
grep -q "kodr-sim ready" "$work/sim.out" || fail "kodr-sim did not start within 60 s"
export KODR_REGISTRY=$work/registry.reg
unset KODR_SYSTEM_DIR LD_LIBRARY_PATH
cd "$work"

echo "== find_package(kodr)"
quiet cmake -S "$here/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DKODR_WANTED="$version"
quiet cmake --build "$work/cmake-consumer"
"$work/cmake-consumer/consumer"
if cmake -S "$here/consumer" -B "$work/wrong-major" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DKODR_WANTED="$((major + 1)).0" >"$work/step.log" 2>&1; then
  fail "find_package(kodr $((major + 1)).0) accepted version $version"
fi

echo "== pkg-config kodr"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kodr)" = "$version" ] || fail "kodr.pc gives version $(pkg-config --modversion kodr)"
[ "$(pkg-config --variable=prefix kodr)" = "$prefix" ] || fail "kodr.pc names the prefix $(pkg-config --variable=prefix kodr)"
# shellcheck disable=SC2046 # one word per flag
quiet cc -std=c11 -Wall -Werror -o "$work/pc-consumer" "$here/consumer.c" $(pkg-config --cflags --libs kodr)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir kodr) "$work/pc-consumer"

echo "== the README's C example"
sed -n '/^```c$/,/^```$/{/^```/d;p}' "$here/../../README.md" >"$work/hello.c"
[ -s "$work/hello.c" ] || fail "README.md has no C example"
# shellcheck disable=SC2046 # one word per flag
quiet cc -std=c11 -Wall -Werror -o "$work/hello" "$work/hello.c" $(pkg-config --cflags --libs kodr)
LC_ALL=C LD_LIBRARY_PATH=$(pkg-config --variable=libdir kodr) "$work/hello" >"$work/hello.out" ||
  { cat "$work/hello.out"; fail "the README's C example failed"; }
sed -n '/^    \$ cc -o hello/,/^$/{/^    [^$]/s/^    //p}' "$here/../../README.md" >"$work/hello.shown"
grep -vxF "..." "$work/hello.shown" | while IFS= read -r line; do
  grep -qxF "$line" "$work/hello.out" || { cat "$work/hello.out"; fail "the README's C example does not print: $line"; }
done

echo "== installed programs"
for program in kodr-sim kodr-dump kodr-send kodr-socketcand kodr-gen kodr-stat kodr-link \
  kodr-play busprobe BusTalk BusTalkNotify; do
  [ -x "$prefix/bin/$program" ] || continue
  [ "$("$prefix/bin/$program" --version)" = "$program $version" ] || fail "$program --version"
done
if [ -x "$prefix/bin/busprobe" ]; then
  # It binds the library at run time, through the usual search from where it lies.
  "$prefix/bin/busprobe" --output "$work/report.txt" NET000 || fail "busprobe --output"
  grep -q "libkodr.so" "$work/report.txt" || fail "the report lacks the library"
  grep -q "NET000" "$work/report.txt" || fail "the report lacks NET000"
  for file in share/icons/hicolor/scalable/apps/kodr.svg share/man/man1/{busprobe,BusTalk,BusTalkNotify}.1 \
    share/applications/{busprobe,BusTalk,BusTalkNotify}.desktop; do
    [ -f "$prefix/$file" ] || fail "missing $file"
  done
fi
echo "install test: passed"
