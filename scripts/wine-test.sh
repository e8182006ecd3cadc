#!/usr/bin/env bash
# Cross-builds the Windows binaries (cmake/mingw-w64.cmake) and runs the Windows test
# suite under Wine against the Linux kodr-sim: the export lists of kodr.dll and RNX.DLL,
# then tests/win32's suites in English and in Japanese, in a fresh Wine prefix whose
# registry holds the simulator's devices, on an Xvfb display of its own, then the
# installer's cycle with the installed tools (tests/install/msi_test.sh); the dialog
# suites leave screenshots in $KODR_WIN_BUILD/screenshots. Skips, saying why, where the cross compiler or
# Wine is missing.
#   KODR_WIN_BUILD   cross build folder (default build-win)
#   KODR_HOST_BUILD  Linux build folder that has or gets bin/kodr-sim (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win_build=${KODR_WIN_BUILD:-build-win}
host_build=${KODR_HOST_BUILD:-build}

wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "wine-test: SKIPPED: $tool is missing (scripts/setup.sh installs it)"
    exit 0
  fi
done
if [ -z "$wine" ]; then
  echo "wine-test: SKIPPED: wine64 is missing (scripts/setup.sh installs it)"
  exit 0
fi

echo "== cross-build ($win_build)"
cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DKODR_WERROR=ON \
  >/dev/null
cmake --build "$win_build" -j "$(nproc)"
if [ ! -x "$host_build/bin/kodr-sim" ]; then
  [ -f "$host_build/CMakeCache.txt" ] || cmake --preset default >/dev/null
  cmake --build "$host_build" --target kodr-sim -j "$(nproc)"
fi

echo "== export lists"
cmake -DLIBRARY="$win_build/bin/kodr.dll" -DEXPECTED=tests/dll/exports.txt \
  -P tests/win32/check_pe_exports.cmake
cmake -DLIBRARY="$win_build/bin/RNX.DLL" -DEXPECTED=tests/win32/rnx_exports.txt \
  -P tests/win32/check_pe_exports.cmake

# Wine takes the user-interface language and the ANSI code page from the locale.
for locale in en_US ja_JP; do
  locale -a | grep -qi "^$locale.utf-\?8$" || localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
done

work=$(mktemp -d)
sim_pid=""
xvfb_pid=""
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || wait "$sim_pid" 2>/dev/null || true
  [ ! -d "$WINEPREFIX" ] || wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The display must exist before the first Wine process: the wineserver keeps the one
# it started with.
echo "== Xvfb"
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  read -r -t 0.1 -u "$display_fd" display && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; exit 1; }
done
[ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=:$display

# A Windows path for a Linux one: Wine maps / to drive Z:.
windows_path() { echo "Z:${1//\//\\}"; }

echo "== kodr-sim and the Wine prefix"
"$host_build/bin/kodr-sim" --config tests/win32/wine_sim.conf --registry "$work/sim.reg" \
  --run-dir "$work/run" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q "kodr-sim ready" "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out"; exit 1; }
  sleep 0.1
done
grep -q "kodr-sim ready" "$work/sim.out" || { echo "kodr-sim did not start"; exit 1; }
"$wine" regedit /S "$(windows_path "$work/sim.reg")"
# The dialogs' fonts, which a fresh prefix lacks, drawn with installed ones, and window
# frames drawn by Wine itself.
"$wine" regedit /S "$(windows_path "$root/tests/win32/wine_desktop.reg")"

export KODR_SYSTEM_DIR KODR_SCREENSHOT_DIR
KODR_SYSTEM_DIR=$(windows_path "$root/$win_build/bin")
mkdir -p "$work/shots"
KODR_SCREENSHOT_DIR=$(windows_path "$work/shots")
cd "$work"
for language in en ja; do
  [ "$language" = en ] && LANG=en_US.UTF-8 || LANG=ja_JP.UTF-8
  for suite in kodr_win_platform_tests kodr_win_library_tests kodr_win_bustalk_tests \
    kodr_win_busprobe_tests; do
    [ -f "$root/$win_build/bin/$suite.exe" ] || continue
    echo "== $suite ($LANG)"
    LANG=$LANG LC_ALL="" KODR_EXPECT_LANGUAGE=$language timeout 300 \
      "$wine" "$root/$win_build/bin/$suite.exe" --gtest_brief=1
  done
done

# The installer is made where wixl is installed (cmake/WindowsInstaller.cmake).
if [ -f "$root/$win_build/msi/kodr.wxs" ]; then
  echo "== the installer"
  version=$(sed -n 's/^project(kodr VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")
  cmake --build "$root/$win_build" --target msi >/dev/null
  LANG=en_US.UTF-8 LC_ALL="" bash "$root/tests/install/msi_test.sh" "$wine" \
    "$root/$win_build/kodr-$version-x64.msi" "$version"
else
  echo "== the installer: SKIPPED (wixl is missing; scripts/setup.sh installs it)"
fi

shots=$root/$win_build/screenshots
mkdir -p "$shots"
for bmp in "$work"/shots/*.bmp; do
  [ -f "$bmp" ] || continue
  name=$(basename "$bmp" .bmp)
  python3 "$root/scripts/bmp2png.py" "$bmp" "$shots/$name.png"
done
echo "wine-test: passed (screenshots in $shots)"
