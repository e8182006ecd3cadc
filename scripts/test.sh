#!/usr/bin/env bash
# Sets up, checks that the sources keep their format, then builds and runs the whole test
# suite three times: plain (followed by clang-tidy over that build's sources), under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; builds the
# Debian packages (Release, without tests) and checks them installed; then the Windows
# build's tests under Wine. KODR_PRESETS picks some of these steps: default, tidy, asan,
# tsan, packages, windows, and release (the packager's build alone, without packages).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format-check.sh
jobs=$(nproc)
for preset in ${KODR_PRESETS:-default tidy asan tsan packages windows}; do
  echo "== $preset"
  case $preset in
    windows)
      scripts/wine-test.sh
      ;;
    tidy)
      [ -f build/compile_commands.json ] || cmake --preset default >/dev/null
      scripts/clang-tidy.sh build
      ;;
    packages)
      scripts/package-test.sh
      ;;
    release)
      cmake --preset release >/dev/null
      cmake --build --preset release -j "$jobs"
      ;;
    *)
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset" -j "$jobs"
      ctest --preset "$preset" -j "$jobs"
      ;;
  esac
done
