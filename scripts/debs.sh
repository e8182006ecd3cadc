#!/usr/bin/env bash
# Builds the Debian packages (libkodr1, libkodr-dev, kodr-tools, kodr-sim, kodr-programs,
# python3-kodr-can) offline with dpkg-buildpackage: a copy of the source tree is built in
# Release without tests, and the packages land in DIR (default build-debs/), with the
# build's log.
#   scripts/debs.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-debs}")
version=$(sed -n 's/^project(kodr VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ "$changelog" != "$version" ]; then
  echo "debs: debian/changelog is at $changelog, the project at $version" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/kodr-$version
mkdir -p "$src" "$out"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar -cf - --null -T - | tar -xf - -C "$src"
log=$out/dpkg-buildpackage.log
echo "debs: building kodr $version (log: $log)"
# The system's tools only: an interpreter of a user's own on PATH is not what the packages
# are built for.
if ! (cd "$src" && PATH=/usr/sbin:/usr/bin:/sbin:/bin DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck noautodbgsym" \
  dpkg-buildpackage -b -us -uc) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "debs: dpkg-buildpackage failed (the whole log: $log)" >&2
  exit 1
fi
rm -f "$out"/*.deb
mv "$work"/*.deb "$out"/
ls "$out"/*.deb
