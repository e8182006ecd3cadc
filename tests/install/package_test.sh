#!/usr/bin/env bash
# Builds the Debian packages of a build with `cpack -G DEB` and checks what they hold and
# what they depend on.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
libdir=usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
major=${version%%.*}

# Checks that package $1 lists every path that follows.
expect_files() {
  local deb=$1
  shift
  dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
  for path in "$@"; do
    grep -qxF "./$path" "$work/contents" || { cat "$work/contents"; fail "$(basename "$deb") lacks /$path"; }
  done
}

echo "== kodr"
debs=("$work"/kodr_"$version"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { ls "$work"; fail "no kodr_${version}_*.deb"; }
expect_files "$deb" "$libdir/libkodr.so.$version" "$libdir/libkodr.so.$major" "$libdir/libkodr.so" \
  "$libdir/librnx.so" "$libdir/drivers/kodr.sys" usr/include/kodr.h usr/include/kodr_results.h \
  usr/bin/kodr-sim usr/bin/kodr-dump usr/bin/kodr-send usr/share/man/man1/kodr-sim.1 \
  usr/share/man/man1/kodr-dump.1 usr/share/man/man1/kodr-send.1 \
  "$libdir/cmake/kodr/kodrConfig.cmake" "$libdir/cmake/kodr/kodrConfigVersion.cmake" \
  "$libdir/cmake/kodr/kodrTargets.cmake" "$libdir/pkgconfig/kodr.pc"
grep -q "busprobe" "$work/contents" && fail "the Qt programs belong to kodr-programs"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6; do
  [[ $depends == *"$package "* ]] || fail "kodr does not depend on $package: $depends"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$libdir/pkgconfig/kodr.pc" >"$work/kodr.pc"
grep -qx "prefix=/usr" "$work/kodr.pc" || { cat "$work/kodr.pc"; fail "kodr.pc does not name /usr"; }

if grep -qx "KODR_BUILD_PROGRAMS:BOOL=ON" "$build/CMakeCache.txt"; then
  echo "== kodr-programs"
  debs=("$work"/kodr-programs_"$version"_*.deb)
  deb=${debs[0]}
  [ -f "$deb" ] || { ls "$work"; fail "no kodr-programs_${version}_*.deb"; }
  expect_files "$deb" usr/bin/busprobe usr/bin/BusTalk usr/bin/BusTalkNotify \
    usr/share/man/man1/busprobe.1
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in "kodr (= $version)" libqt6widgets6; do
    [[ $depends == *"$package"* ]] || fail "kodr-programs does not depend on $package: $depends"
  done
fi
echo "package test: passed"
