#!/usr/bin/env bash
# Sets up, checks that the sources keep their format, then builds and runs the whole test
# suite three times: plain (followed by clang-tidy over that build's sources), under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer; builds the
# library, kodr-sim and the tools as a packager would (Release, nothing else); then the
# Windows build's tests under Wine. KODR_PRESETS picks some of these steps: default, tidy,
# asan, tsan, release, windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format-check.sh
jobs=$(nproc)
for preset in ${KODR_PRESETS:-default tidy asan tsan release windows}; do
  echo "== $preset"
  case $preset in
    windows)
      scripts/wine-test.sh
      ;;
    tidy)
      [ -f build/compile_commands.json ] || cmake --preset default >/dev/null
      scripts/clang-tidy.sh build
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
